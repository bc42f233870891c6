// The hooks as an agent runs them: the built program in a project folder,
// the event on standard input, the answer on standard output.
#include "support/support.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

namespace quenz_brolt {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::RunOptions;
using testing::TempDir;

using Files = std::vector<std::pair<const char*, const char*>>;

// Project folders by name; "<root>" in a file stands for the folder.
const std::map<std::string, Files>& fixtures() {
  // Built on the first call and shared by all tests, so entries are read-only. A fixture with an
  // in_progress step has an active workflow; in "stage5" the completed specify step must be passed
  // over for implement. The "hostile analysis" text needs the J delimiter because its `$(touch
  // pwned)"` contains the two characters that would end a plain raw string. The last two entries
  // hold state of the wrong shape: a list where an object is expected, and plain files where
  // folders are expected.
  static const std::map<std::string, Files> FIXTURES = {
      {"none", {}},
      {"created",
       {{"specs/001-user-auth/.state/state.json",
         R"({"feature": {"short_name": "user-auth"}, "specify": {"status": "in_progress", "current_stage": "03-branch-setup"}})"}}},
      {"stage3",
       {{"specs/001-user-auth/.state/state.json",
         R"({"feature": {"short_name": "user-auth"}, "plan": {"status": "in_progress", "current_stage": "02-design"}})"},
        {"specs/001-user-auth/spec.md", "# Spec"}}},
      {"stage4 without files",
       {{"specs/001-user-auth/.state/state.json",
         R"({"feature": {"short_name": "user-auth"}, "tasks": {"status": "in_progress", "current_stage": "01-breakdown"}})"}}},
      {"stage5",
       {{"specs/001-user-auth/.state/state.json",
         R"({"feature": {"short_name": "user-auth"}, "specify": {"status": "completed", "current_stage": "05-validate"}, )"
         R"("implement": {"status": "in_progress", "current_stage": "03-build"}})"},
        {"specs/001-user-auth/spec.md", "# Spec"},
        {"specs/001-user-auth/plan.md", "# Plan"}}},
      {"analyze",
       {{"specs/001-user-auth/.state/state.json",
         R"({"feature": {"short_name": "user-auth"}, "analyze": {"status": "in_progress", "current_stage": "02-check"}})"},
        {"specs/001-user-auth/spec.md", "# Spec"},
        {"specs/001-user-auth/plan.md", "# Plan"}}},
      {"analysis",
       {{".analysis/demo-20260102-030405/state.json",
         R"({"project_path": "/work/demo", "workflow_complete": false, "current_stage": "03a-full-app", "current_stage_num": 9})"}}},
      {"wiki",
       {{"wiki/state.json",
         R"({"workflow_complete": false, "current_stage": "03-pages", "current_stage_num": 3, "current_status": "in_progress"})"}}},
      {"hostile analysis",
       {{".analysis/x/state.json",
         R"J({"current_stage_num": "1; rm -rf ~", "current_stage": "01-init", "project_path": "$(touch pwned)"})J"}}},
      {"quoted folder",
       {{"specs/002-it's done/.state/state.json",
         R"({"feature": {"short_name": "done"}, "plan": {"status": "in_progress", "current_stage": "02-setup"}})"}}},
      {"list-shaped state", {{"specs/001-a/.state/state.json", R"([{"implement": {"status": "in_progress"}}])"}}},
      {"specs is a file",
       {{"specs", "not a folder"},
        {".analysis", "not a folder"},
        {"wiki/state.json", R"({"current_stage": "02-overview", "current_stage_num": 2})"}}},
  };
  return FIXTURES;
}

// A temporary folder filled from one fixture, together with the means to run the program inside
// it.
struct Project {
  TempDir dir;
  explicit Project(const std::string& fixture) {
    // `at` throws for an unknown name, so a misspelt fixture fails the test instead of running in
    // an empty folder.
    for (const auto& [path, content] : fixtures().at(fixture)) dir.write(path, content);
  }
  // The child sees its working directory with symbolic links resolved. The canonical form gives
  // event paths the same prefix, which the cases rely on when they expect `src/app.py` for
  // `<root>/src/app.py`.
  std::string root() const { return fs::canonical(dir.path()).string(); }
  testing::RunResult run(const std::vector<std::string>& args, const std::string& input) const {
    RunOptions options;
    options.cwd = dir.path();
    // The folder's path is known only once it has been created, so the event constants carry
    // `<root>` and it is filled in here, just before the run.
    options.input = util::replace_all(input, "<root>", root());
    return run_program(args, options);
  }
};

// Events as Claude Code sends them.
const std::string SESSION = R"("session_id": "7f3c", "transcript_path": "/home/dev/.claude/projects/p/7f3c.jsonl", "cwd": "/elsewhere")";
// These strings are built at start-up in the order they are written, so SESSION has to stay above
// them. Its "cwd" is `/elsewhere`, while the expected answers come from the folder the program
// runs in; a hook that followed the event's "cwd" would miss the fixture.
const std::string STARTUP = "{" + SESSION + R"(, "hook_event_name": "SessionStart", "source": "startup"})";
const std::string RESUME = "{" + SESSION + R"(, "hook_event_name": "SessionStart", "source": "resume"})";
const std::string COMPACT = "{" + SESSION + R"(, "hook_event_name": "SessionStart", "source": "compact"})";
// An event with no source must be answered like a startup, which is also why unreadable input
// yields the reminder.
const std::string NO_SOURCE = "{" + SESSION + R"(, "hook_event_name": "SessionStart"})";
// A path outside the project, which the answer repeats unchanged, in contrast to the next event,
// whose path is shortened to `src/app.py`.
const std::string READ_ABS = "{" + SESSION +
                             R"(, "hook_event_name": "PreToolUse", "tool_name": "Read", "tool_input": {"file_path": "/abs/src/app.py"}})";
const std::string READ_IN_ROOT =
    "{" + SESSION + R"(, "hook_event_name": "PreToolUse", "tool_name": "Read", "tool_input": {"file_path": "<root>/src/app.py"}})";
// Reading the spec itself must bring no reminder to look at the spec, so the matching case expects
// empty output.
const std::string READ_SPEC = "{" + SESSION +
                              R"(, "hook_event_name": "PreToolUse", "tool_name": "Read", )"
                              R"("tool_input": {"file_path": "<root>/specs/001-user-auth/spec.md"}})";
// In the raw string `\"x\"` keeps its backslashes, as JSON needs; the decoded command is `git
// commit -m "x"`.
const std::string BASH_COMMIT = "{" + SESSION +
                                R"(, "hook_event_name": "PreToolUse", "tool_name": "Bash", )"
                                R"("tool_input": {"command": "git commit -m \"x\"", "description": "Commit"}})";
// The counterpart of BASH_COMMIT: the same tool and hook, but a git command that must stay
// unanswered.
const std::string BASH_STATUS = "{" + SESSION +
                                R"(, "hook_event_name": "PreToolUse", "tool_name": "Bash", )"
                                R"("tool_input": {"command": "git status", "description": "Status"}})";
const std::string STOP = "{" + SESSION + R"(, "hook_event_name": "Stop", "stop_hook_active": false})";

// A Write with a large content, or an Edit, of a file below the project.
std::string write_event(const std::string& rel) {
  std::string content;
  // The doubled backslashes leave JSON escapes in the text, so a line decodes to an accented
  // letter, quotes and a newline. A line takes 45 bytes plus its digits, and 2000 of them come to
  // 96,890 bytes. A reader that stopped after 64 KiB would hold a cut-off document and lose the
  // path, although the path comes first.
  for (int i = 0; i < 2000; ++i) content += "Line " + std::to_string(i) + " of the document, caf\\u00e9 \\\"quoted\\\"\\n";
  return "{" + SESSION + R"(, "hook_event_name": "PostToolUse", "tool_name": "Write", "tool_input": {"file_path": "<root>/)" +
         rel + R"(", "content": ")" + content + R"("}, "tool_response": {"filePath": "<root>/)" + rel +
         R"(", "success": true}})";
}
std::string edit_event(const std::string& rel) {
  // Unlike a Write, this event has no "tool_response", so the hook has to find the path in
  // "tool_input".
  return "{" + SESSION + R"(, "hook_event_name": "PostToolUse", "tool_name": "Edit", "tool_input": {"file_path": "<root>/)" + rel +
         R"(", "old_string": "a", "new_string": "b"}})";
}

// The text both starts and ends with a newline. Plain answers are expected as REMINDER plus one
// more newline, so they close with an empty line.
const std::string REMINDER =
    "\n### Quenz Brolt Workflow Reminder\n\n"
    "- Update workflow state after completing stages: `quenz-brolt update-stage`\n"
    "- Check spec/plan before implementing code changes\n"
    "- Run quality checks before committing\n";

// The 5 stands for the implement step, not for the recorded "03-build". There is no newline at the
// end because the cases put different spacing after the block.
const std::string STAGE5_BLOCK =
    "## Active Workflow: implement\n\n**Feature**: user-auth\n**Spec**: specs/001-user-auth/spec.md\n"
    "**Plan**: specs/001-user-auth/plan.md\n**Stage**: 5/?";

const std::string PRE_COMMIT =
    "## Pre-Commit Quality Checks\n\nBefore committing, ensure:\n\n1. **Linting**: `ruff check --fix .`\n"
    "2. **Formatting**: `ruff format .`\n3. **Type checking**: `mypy .` (if applicable)\n4. **Tests**: Run relevant tests\n"
    "\nIf any issues found, fix them before committing.";

// One run: the fixture's key in fixtures(), the arguments after `hooks`, the standard input and
// the exact standard output. An empty `out` means that the hook must stay silent.
struct Case {
  const char* fixture;
  std::vector<std::string> args;
  std::string input;
  std::string out;
};

// The expected texts show two stage numbers that must not be mixed up. The session hooks number a
// feature's workflow step: plan is 3, tasks 4, implement 5 and analyze 0. The remind-state hook
// takes the number from the recorded stage, so implement at "03-build" gives `--stage=3` while
// session-stop prints 5 for the same state. For the ".analysis" and "wiki" fixtures both come from
// "current_stage_num", such as 9, though session-start prints the stage's name.
std::vector<Case> cases() {
  // The same text as REMINDER, already written as a JSON string: the quotes are part of it and
  // `\n` is a backslash and an n. A change to one needs the same change to the other. Output is
  // compared byte by byte, so even the space after a colon counts.
  const std::string REMINDER_JSON =
      R"("\n### Quenz Brolt Workflow Reminder\n\n- Update workflow state after completing stages: `quenz-brolt update-stage`\n)"
      R"(- Check spec/plan before implementing code changes\n- Run quality checks before committing\n")";
  // Expected for startup, resume and a missing source; compact and clear give nothing in an idle
  // project. Copilot and unrecognised agent names share this form, whereas windsurf, cursor-agent
  // and antigravity get plain text.
  const std::string reminder_claude =
      R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": )" + REMINDER_JSON + "}}\n";
  // Values that end up in a printed command must survive a shell as one word. The folder
  // `specs/002-it's done` is printed by closing the single quotes, adding the apostrophe in double
  // quotes and opening them again; the stage `1; rm -rf ~` just gets single quotes. Silence also
  // depends on the path: `wiki/index.md` is answered but `wiki/sub/page.md` is not, and
  // `specs/001-user-auth/spec.md` is ignored when no workflow is active.
  return {
      // session-start without a workflow: the reminder for startup, resume or no source.
      {"none", {"session-start"}, STARTUP, reminder_claude},
      {"none", {"session-start", "-a", "claude"}, RESUME, reminder_claude},
      {"none", {"session-start", "--agent", "claude"}, NO_SOURCE, reminder_claude},
      {"none", {"session-start"}, COMPACT, ""},
      {"none", {"session-start"}, R"({"source": "clear"})", ""},
      // session-start with a workflow.
      {"stage5", {"session-start", "-a", "windsurf"}, STARTUP,
       STAGE5_BLOCK +
           "\n\n\n### Before Implementing\n\nReview these files before making code changes:\n\n"
           "- `specs/001-user-auth/spec.md`\n\n- `specs/001-user-auth/plan.md`\n\n" +
           REMINDER + "\n"},
      {"stage3", {"session-start", "--agent=cursor-agent"}, RESUME,
       "## Active Workflow: plan\n\n**Feature**: user-auth\n**Spec**: specs/001-user-auth/spec.md\n**Stage**: 3/?\n\n" +
           REMINDER + "\n"},
      {"stage4 without files", {"session-start", "-a", "antigravity"}, COMPACT,
       "## Active Workflow: tasks\n\n**Feature**: user-auth\n**Stage**: 4/?\n\n\n### Before Implementing\n\n"
       "Review these files before making code changes:\n"},
      {"analyze", {"session-start", "-a", "windsurf"}, COMPACT,
       "## Active Workflow: analyze\n\n**Feature**: user-auth\n**Spec**: specs/001-user-auth/spec.md\n"
       "**Plan**: specs/001-user-auth/plan.md\n**Stage**: 0/?\n"},
      {"analysis", {"session-start", "-a", "windsurf"}, COMPACT,
       "## Active Workflow: analyze-project\n\n**Project**: /work/demo\n**Stage**: 03a-full-app\n"},
      {"wiki", {"session-start", "-a", "copilot"}, COMPACT,
       R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": )"
       R"("## Active Workflow: wikiforge\n\n**Stage**: 03-pages"}})"
       "\n"},
      // restore-compact reads no input.
      {"stage5", {"restore-compact", "-a", "windsurf"}, "not json at all",
       "## Context Restored After Compaction\n\n" + STAGE5_BLOCK +
           "\n\n\n**IMPORTANT**: Review spec/plan before continuing implementation.\n"},
      {"stage5", {"restore-compact"}, "",
       R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": "## Context Restored After Compaction\n\n)"
       R"(## Active Workflow: implement\n\n**Feature**: user-auth\n**Spec**: specs/001-user-auth/spec.md\n)"
       R"(**Plan**: specs/001-user-auth/plan.md\n**Stage**: 5/?\n\n\n**IMPORTANT**: Review spec/plan before continuing implementation."}})"
       "\n"},
      {"analyze", {"restore-compact", "-a", "windsurf"}, "",
       "## Context Restored After Compaction\n\n## Active Workflow: analyze\n\n**Feature**: user-auth\n"
       "**Spec**: specs/001-user-auth/spec.md\n**Plan**: specs/001-user-auth/plan.md\n**Stage**: 0/?\n"},
      {"none", {"restore-compact"}, "", ""},
      // check-spec-plan before a read.
      {"stage5", {"check-spec-plan"}, READ_ABS,
       R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "additionalContext": "## Implementation Reminder\n\n)"
       R"(Before modifying `/abs/src/app.py`, ensure alignment with:\n- **Spec**: specs/001-user-auth/spec.md\n)"
       R"(- **Plan**: specs/001-user-auth/plan.md\n\nUse `understand(action=\"recall\")` if quenz-vektan is available."}})"
       "\n"},
      {"stage5", {"check-spec-plan", "-a", "windsurf"}, READ_IN_ROOT,
       "## Implementation Reminder\n\nBefore modifying `src/app.py`, ensure alignment with:\n"
       "- **Spec**: specs/001-user-auth/spec.md\n- **Plan**: specs/001-user-auth/plan.md\n\n"
       "Use `understand(action=\"recall\")` if quenz-vektan is available.\n"},
      {"stage4 without files", {"check-spec-plan", "-a", "windsurf"}, READ_IN_ROOT,
       "## Implementation Reminder\n\nBefore modifying `src/app.py`, ensure alignment with:\n\n"
       "Use `understand(action=\"recall\")` if quenz-vektan is available.\n"},
      {"stage5", {"check-spec-plan"}, READ_SPEC, ""},
      {"stage5", {"check-spec-plan"}, BASH_COMMIT, ""},
      {"stage3", {"check-spec-plan"}, READ_ABS, ""},
      {"analysis", {"check-spec-plan"}, READ_ABS, ""},
      {"none", {"check-spec-plan"}, READ_ABS, ""},
      // remind-state after a write: the stage is the workflow's own recorded stage.
      {"stage5", {"remind-state"}, edit_event("specs/001-user-auth/plan.md"),
       R"({"hookSpecificOutput": {"hookEventName": "PostToolUse", "additionalContext": "## Workflow Artifact Created\n\n)"
       R"(Created: `specs/001-user-auth/plan.md` (implementation_plan)\n\n**Update state** when stage is complete:\n)"
       R"(```bash\nquenz-brolt update-stage --prompt=implement --stage=3 --status=completed --feature=specs/001-user-auth\n```"}})"
       "\n"},
      {"created", {"remind-state", "-a", "windsurf"}, write_event("specs/001-user-auth/spec.md"),
       "## Workflow Artifact Created\n\nCreated: `specs/001-user-auth/spec.md` (specification)\n\n"
       "**Update state** when stage is complete:\n```bash\n"
       "quenz-brolt update-stage --prompt=specify --stage=3 --status=completed --feature=specs/001-user-auth\n```\n"},
      {"analyze", {"remind-state", "-a", "windsurf"}, write_event("docs/tasks.md"),
       "## Workflow Artifact Created\n\nCreated: `docs/tasks.md` (task_breakdown)\n\n"
       "**Update state** when stage is complete:\n```bash\n"
       "quenz-brolt update-stage --prompt=analyze --stage=2 --status=completed --feature=specs/001-user-auth\n```\n"},
      {"wiki", {"remind-state", "-a", "windsurf"}, write_event("wiki/index.md"),
       "## Workflow Artifact Created\n\nCreated: `wiki/index.md` (wiki_page)\n\n"
       "**Update state** when stage is complete:\n```bash\n"
       "quenz-brolt update-stage --prompt=wikiforge --stage=3 --status=completed\n```\n"},
      {"analysis", {"remind-state", "-a", "copilot"}, write_event(".analysis/demo-20260102-030405/reports/analysis-report.md"),
       R"({"hookSpecificOutput": {"hookEventName": "PostToolUse", "additionalContext": "## Workflow Artifact Created\n\n)"
       R"(Created: `.analysis/demo-20260102-030405/reports/analysis-report.md` )"
       R"((analysis_report)\n\n**Update state** when stage is complete:\n```bash\n)"
       R"(quenz-brolt update-stage --prompt=analyze-project --stage=9 --status=completed\n```"}})"
       "\n"},
      {"hostile analysis", {"remind-state", "-a", "windsurf"}, write_event("x-artifacts.md"),
       "## Workflow Artifact Created\n\nCreated: `x-artifacts.md` (modernization_artifacts)\n\n"
       "**Update state** when stage is complete:\n```bash\n"
       "quenz-brolt update-stage --prompt=analyze-project --stage='1; rm -rf ~' --status=completed\n```\n"},
      {"quoted folder", {"remind-state", "-a", "windsurf"}, edit_event("specs/002-it's done/plan.md"),
       "## Workflow Artifact Created\n\nCreated: `specs/002-it's done/plan.md` (implementation_plan)\n\n"
       "**Update state** when stage is complete:\n```bash\n"
       "quenz-brolt update-stage --prompt=plan --stage=2 --status=completed --feature='specs/002-it'\"'\"'s done'\n```\n"},
      {"quoted folder", {"session-stop", "-a", "windsurf"}, STOP,
       "## Session Summary\n\n**Workflow**: plan\n**Stage**: 3\n\nIf you completed work, update state before ending:\n"
       "```bash\nquenz-brolt update-stage --prompt=plan --status=completed --feature='specs/002-it'\"'\"'s done'\n```\n"},
      {"stage5", {"remind-state"}, write_event("src/app.py"), ""},
      {"wiki", {"remind-state"}, write_event("wiki/sub/page.md"), ""},
      {"none", {"remind-state"}, write_event("specs/001-user-auth/spec.md"), ""},
      // pre-commit-check before a shell command, whatever the workflow.
      {"none", {"pre-commit-check", "-a", "windsurf"}, BASH_COMMIT, PRE_COMMIT + "\n"},
      {"stage5", {"pre-commit-check", "-a", "windsurf"}, R"({"command": "git commit -am fix"})", PRE_COMMIT + "\n"},
      {"stage5", {"pre-commit-check"}, BASH_STATUS, ""},
      {"none", {"pre-commit-check"}, R"({"tool_input": {"command": "git push"}})", ""},
      // session-stop.
      {"stage5", {"session-stop", "-a", "windsurf"}, STOP,
       "## Session Summary\n\n**Workflow**: implement\n**Stage**: 5\n\nIf you completed work, update state before ending:\n"
       "```bash\nquenz-brolt update-stage --prompt=implement --status=completed --feature=specs/001-user-auth\n```\n"},
      {"analysis", {"session-stop", "-a", "windsurf"}, STOP,
       "## Session Summary\n\n**Workflow**: analyze-project\n**Stage**: 9\n\n"},
      // A Stop answer is a system message alone.
      {"analysis", {"session-stop"}, STOP,
       R"({"systemMessage": "## Session Summary\n\n**Workflow**: analyze-project\n**Stage**: 9\n"})"
       "\n"},
      {"analysis", {"session-stop", "-a", "copilot"}, STOP,
       R"({"systemMessage": "## Session Summary\n\n**Workflow**: analyze-project\n**Stage**: 9\n"})"
       "\n"},
      {"hostile analysis", {"session-stop", "-a", "windsurf"}, "",
       "## Session Summary\n\n**Workflow**: analyze-project\n**Stage**: 1; rm -rf ~\n\n"},
      {"hostile analysis", {"session-start", "-a", "windsurf"}, COMPACT,
       "## Active Workflow: analyze-project\n\n**Project**: $(touch pwned)\n**Stage**: 01-init\n"},
      {"none", {"session-stop"}, STOP, ""},
      // Unknown and capitalised agents get the claude form.
      {"none", {"session-start", "-a", "gemini"}, STARTUP, reminder_claude},
      {"none", {"session-start", "--agent", "Copilot"}, STARTUP, reminder_claude},
      {"none", {"session-start", "--agent", ""}, STARTUP, reminder_claude},
      {"stage5", {"session-stop", "-awindsurf"}, "",
       "## Session Summary\n\n**Workflow**: implement\n**Stage**: 5\n\nIf you completed work, update state before ending:\n"
       "```bash\nquenz-brolt update-stage --prompt=implement --status=completed --feature=specs/001-user-auth\n```\n"},
      {"none", {"session-start", "--agent=copilot"}, R"({"source": "resume"})", reminder_claude},
      // State that cannot be used is passed over.
      {"list-shaped state", {"session-stop"}, "", ""},
      {"specs is a file", {"session-stop", "-a", "windsurf"}, "",
       "## Session Summary\n\n**Workflow**: wikiforge\n**Stage**: 2\n\n"},
  };
}

// Runs the whole table and compares output exactly. The checks are EXPECTs, so one wrong answer
// does not hide the cases after it.
TEST(HooksProgram, AnswersAsAgentsExpect) {
  for (const Case& c : cases()) {
    // A new folder for each case keeps anything a run leaves behind away from the next one.
    Project project(c.fixture);
    std::vector<std::string> args{"hooks"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = project.run(args, c.input);
    // Names the fixture and the arguments in a failure, since all cases share the same three
    // checks.
    const std::string what = std::string(c.fixture) + ": " + util::join(c.args, " ");
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(r.status, 0) << what;
  }
}

// What Claude Code (and VS Code for Copilot) accepts per event: SessionStart,
// PreToolUse and PostToolUse take only hookSpecificOutput with the event's
// name and the context; Stop takes no hookSpecificOutput, only a message.
std::string shape_problem(const std::string& line, const std::string& event) {
  // The result is an empty string when the shape fits and otherwise the first problem found, so a
  // caller compares with "" and a failure prints the reason.
  util::Json answer;
  try {
    // The line may keep its final newline, which JSON treats as white space.
    answer = util::parse_json(line);
  } catch (const util::JsonParseError& e) {
    return std::string("not JSON: ") + e.what();
  }
  // Exactly one member is allowed, so a "systemMessage" next to "hookSpecificOutput" is already a
  // problem, whatever the event.
  if (!answer.is_object() || answer.size() != 1) return "not an object with one member";
  if (event == "Stop") {
    const auto message = answer.find("systemMessage");
    return message != answer.end() && message->is_string() ? "" : "no systemMessage text";
  }
  const auto inner = answer.find("hookSpecificOutput");
  // A size of two, together with the two lookups below, means exactly these two keys; a third key
  // is turned down here.
  if (inner == answer.end() || !inner->is_object() || inner->size() != 2) return "no hookSpecificOutput pair";
  const auto name = inner->find("hookEventName");
  const auto context = inner->find("additionalContext");
  // A name that is not a string also compares unequal, so no separate type check is needed.
  if (name == inner->end() || *name != event) return "hookEventName is not " + event;
  if (context == inner->end() || !context->is_string()) return "no additionalContext text";
  return "";
}

TEST(HooksProgram, ClaudeAndCopilotAnswersFitTheirEventShapes) {
  // Pairs a hook with the event it answers. The two are not one to one: session-start and
  // restore-compact both answer as SessionStart.
  struct Hook {
    const char* name;
    const char* event;
    std::string input;
  };
  // The inputs are picked so that each hook has something to say in "stage5". READ_SPEC or
  // BASH_STATUS would give empty output and stop the test at its ASSERT.
  const Hook hooks[] = {
      {"session-start", "SessionStart", STARTUP},
      {"restore-compact", "SessionStart", ""},
      {"check-spec-plan", "PreToolUse", READ_IN_ROOT},
      {"pre-commit-check", "PreToolUse", BASH_COMMIT},
      {"remind-state", "PostToolUse", edit_event("specs/001-user-auth/plan.md")},
      {"session-stop", "Stop", STOP},
  };
  // One folder serves all twelve runs, six hooks for two agents, so a hook that altered the state
  // would disturb the runs after it.
  const Project project("stage5");
  for (const char* agent : {"claude", "copilot"}) {
    for (const Hook& hook : hooks) {
      SCOPED_TRACE(std::string(hook.name) + " -a " + agent);
      const auto r = project.run({"hooks", hook.name, "-a", agent}, hook.input);
      EXPECT_EQ(r.status, 0);
      // This has to be an ASSERT, because calling `back()` on an empty string is undefined.
      ASSERT_FALSE(r.out.empty());
      EXPECT_EQ(r.out.back(), '\n');
      // The first newline is also the last character, so line breaks inside the context must have
      // been written as `\n` escapes.
      EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
      EXPECT_EQ(shape_problem(r.out, hook.event), "") << r.out;
    }
  }
}

// The README's Claude Code configuration is a complete JSON document whose
// commands are the six hooks, each answering its event in that event's shape.
TEST(HooksProgram, TheReadmesClaudeConfigurationRunsEveryHook) {
  // An unreadable README becomes an empty string and then fails at the heading check below.
  const std::string readme = util::read_file(fs::path(QB_SOURCE_DIR) / "README.md").value_or("");
  const auto section = readme.find("\n## Agent hooks\n");
  ASSERT_NE(section, std::string::npos);
  // Searching from the heading skips any JSON block that stands earlier in the README.
  const auto open = readme.find("\n```json\n", section);
  ASSERT_NE(open, std::string::npos);
  // The search starts past the opening fence's first newline. The newline that ends that fence may
  // also begin the closing one, so an empty block is still found.
  const auto close = readme.find("\n```\n", open + 1);
  ASSERT_NE(close, std::string::npos);
  util::Json doc;
  // The opening marker is 9 characters long, so the text starts at open + 9. `close` is the
  // newline before the closing fence; the length close - open - 8 includes that newline and is 0
  // for an empty block.
  ASSERT_NO_THROW(doc = util::parse_json(readme.substr(open + 9, close - open - 8)));
  ASSERT_TRUE(doc.is_object() && doc.size() == 1 && doc.contains("hooks"));

  // One input per hook that makes it answer in "stage5". The keys double as the list of hooks the
  // README has to cover.
  const std::map<std::string, std::string> inputs = {
      {"session-start", STARTUP}, {"restore-compact", ""}, {"check-spec-plan", READ_IN_ROOT},
      {"pre-commit-check", BASH_COMMIT}, {"remind-state", edit_event("specs/001-user-auth/plan.md")},
      {"session-stop", STOP}};
  // Collects the hook names met in the README; a hook configured under two matchers counts once.
  std::set<std::string> run;
  const Project project("stage5");
  for (const auto& [event, groups] : doc["hooks"].items()) {
    ASSERT_TRUE(groups.is_array()) << event;
    for (const auto& group : groups) {
      ASSERT_TRUE(group.is_object() && group.contains("hooks")) << group.dump();
      for (const auto& hook : group["hooks"]) {
        // A missing key reads as an empty string, which then fails the check.
        EXPECT_EQ(hook.value("type", ""), "command");
        const auto words = util::py_split_ws(hook.value("command", ""));
        // The five words are `quenz-brolt hooks <name> --agent claude`. The ASSERT guards the
        // indexing that follows.
        ASSERT_EQ(words.size(), 5u) << hook.dump();
        EXPECT_EQ(words[0], "quenz-brolt");
        EXPECT_EQ(words[1], "hooks");
        EXPECT_EQ(words[3] + " " + words[4], "--agent claude");
        // Stops on a hook name without an input, before `at` would throw for it.
        ASSERT_EQ(inputs.count(words[2]), 1u) << words[2];
        run.insert(words[2]);
        // The first word is dropped because the run supplies the program itself. The answer is
        // then checked against the event the README lists the hook under, so a hook placed under
        // the wrong event fails too.
        const auto r = project.run({words.begin() + 1, words.end()}, inputs.at(words[2]));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(shape_problem(r.out, event), "") << words[2] << ": " << r.out;
      }
    }
  }
  // Names outside `inputs` were stopped above, so equal sizes mean that all of its hooks were run.
  EXPECT_EQ(run.size(), inputs.size());
}

// Uses the difference between two outcomes in an idle project: an event read as "compact" prints
// nothing, while one read as empty counts as a startup and prints the reminder.
TEST(HooksProgram, MalformedEventsReadAsEmpty) {
  // Valid JSON of 1,000,032 bytes that is expected to be dropped for its size alone. If it were
  // parsed, its "compact" source would silence the hook and the check would fail.
  const std::string over_limit = R"({"source": "compact", "pad": ")" + std::string(1000000, 'x') + R"("})";
  // 21 bytes of JSON and 999,000 spaces make 999,021 bytes, which must still be read. Together the
  // two inputs place the limit between these sizes.
  const std::string within_limit = R"({"source": "compact"})" + std::string(999000, ' ');
  // Besides broken text, the list holds `[]` and a bare string, which are valid JSON but no
  // objects, and a byte that is not valid UTF-8.
  const std::pair<std::string, const char*> cases[] = {
      {"", "reminder"},
      {" \n\t ", "reminder"},
      {"[]", "reminder"},
      {"\"compact\"", "reminder"},
      {"{\"source\": \"compact\xFF\"}", "reminder"},
      {"{\"source\": \"compact\"", "reminder"},
      {over_limit, "reminder"},
      {within_limit, ""},
  };
  Project project("none");
  for (const auto& [input, want] : cases) {
    const auto r = project.run({"hooks", "session-start", "-a", "windsurf"}, input);
    // Converting `want` to a string compares its text rather than its pointer. The message shows
    // 40 characters because two of the inputs are close to a megabyte.
    EXPECT_EQ(r.out, std::string(want) == "reminder" ? REMINDER + "\n" : "") << input.substr(0, 40);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  // The same events give no path and no command.
  for (const auto& [input, want] : cases) {
    for (const char* hook : {"check-spec-plan", "remind-state", "pre-commit-check"}) {
      // An active implement step is needed here: without a workflow the first two hooks are silent
      // anyway, and their silence would prove nothing about the input.
      Project stage5("stage5");
      const auto r = stage5.run({"hooks", hook}, input);
      EXPECT_EQ(r.out + r.err, "") << hook << " " << input.substr(0, 40);
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST(HooksProgram, GroupHelpAndParseErrorsEndWithZero) {
  TempDir dir;
  RunOptions options;
  options.cwd = dir.path();
  const auto help = run_program({"hooks"}, options);
  // Compared in full, so adding, renaming or reordering a hook means changing this text as well.
  // The group without a subcommand counts as a request for help, not as an error.
  EXPECT_EQ(help.out,
            "AI agent hook handlers for workflow integration\n"
            "Usage: quenz-brolt hooks [OPTIONS] [SUBCOMMAND]\n\n"
            "Options:\n"
            "  -h,--help                   Print this help message and exit\n\n"
            "Subcommands:\n"
            "  session-start               Handle SessionStart - inject workflow context.\n"
            "  restore-compact             Handle context restoration after compaction.\n"
            "  check-spec-plan             Handle PreToolUse:Read - remind to check spec/plan.\n"
            "  remind-state                Handle PostToolUse:Write - remind to update state.\n"
            "  pre-commit-check            Handle PreToolUse:Bash - quality gate for git commit.\n"
            "  session-stop                Handle Stop - summarize session and remind about state.\n\n");
  EXPECT_EQ(help.status, 0);
  const auto command_help = run_program({"hooks", "remind-state", "--help"}, options);
  EXPECT_NE(command_help.out.find("-a,--agent TEXT=claude      AI agent identifier\n"), std::string::npos);
  EXPECT_NE(command_help.out.find("Called after AI writes/edits a file. If the file is a workflow\n"
                                  "artifact, reminds to update workflow state."),
            std::string::npos);
  EXPECT_EQ(command_help.status, 0);

  // An unknown hook, an option without its value, an unknown option, a surplus argument and an
  // option given to the group instead of to a hook.
  const std::vector<std::vector<std::string>> broken = {
      {"hooks", "bogus"}, {"hooks", "session-start", "-a"}, {"hooks", "session-stop", "--bogus"},
      {"hooks", "session-stop", "extra"}, {"hooks", "--agent", "claude"},
  };
  for (const auto& args : broken) {
    // The input is a valid startup event, so a session-start that ran despite its broken arguments
    // would show up as output.
    options.input = STARTUP;
    const auto r = run_program(args, options);
    const std::string what = util::join(args, " ");
    // Other commands end with 2 on bad arguments. Claude Code takes status 2 from a hook as a
    // blocking error, so a wrong hook line must not end that way.
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << what;
    // Exactly one line. On an empty string both sides would be `npos` and match, so the prefix
    // check above is what rules out a missing message.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what;
  }
  // The top-level help lists the group.
  EXPECT_NE(run_program({"--help"}).out.find("hooks                       AI agent hook handlers for workflow integration\n"),
            std::string::npos);
}

// Runs the program with the given descriptors as standard input and output;
// stderr is captured. Kills it after ten seconds. Returns (wait status, stderr).
std::pair<int, std::string> run_with(const std::vector<std::string>& args, const fs::path& cwd, int in, int out) {
  int err_pipe[2];
  // A wait status of -1 does not count as a normal exit, so the callers' WIFEXITED checks fail on
  // it.
  if (::pipe(err_pipe) != 0) return {-1, "pipe"};
  const std::string program = testing::program_path().string();
  // The array only points into `program` and `args`, which must stay alive until the exec. It is
  // built before the fork so that the child need not allocate memory. `execv` does not change the
  // strings, which makes the casts acceptable.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // `execv` finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  // The child puts the given descriptors in place of its standard streams. SIGPIPE goes back to
  // its default because an ignored signal stays ignored across an exec, which would hide how the
  // program copes with a closed output.
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err_pipe[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    // `_exit` leaves without running the test process's exit handlers or flushing its copied
    // buffers a second time.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  // The parent has closed its own copy of the write end by now. While that copy was open, the
  // reads below could never reach end of file and each run would last until the deadline.
  std::string err;
  char buffer[4096];
  pollfd p{err_pipe[0], POLLIN, 0};
  // A fixed end time on a clock that does not jump: the ten seconds cover the whole loop, not each
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A failed poll is handled like a timeout. The child is killed and the marker added to its
    // error text, so a test expecting an empty text fails with a visible cause.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(pid, SIGKILL);
      err += "<timed out>";
      break;
    }
    // Zero means that the last writer has closed the pipe, normally because the program has ended.
    const ssize_t n = ::read(err_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    err.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(err_pipe[0]);
  // Reaps the child, also after a kill, so no zombie is left. The status stays in its raw form for
  // the WIFEXITED and WEXITSTATUS macros.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {status, err};
}

// Nobody types into the terminal, so a hook that tried to read it would wait until run_with kills
// it.
TEST(HooksProgram, TerminalOnStandardInputIsNotRead) {
  TempDir dir;
  testing::PseudoTerminal pty;
  ASSERT_GE(pty.terminal(), 0);
  // A file takes the output without anyone having to drain it while the program runs.
  const fs::path out_file = dir / "out.txt";
  const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto [status, err] = run_with({"hooks", "session-start", "-a", "windsurf"}, dir.path(), pty.terminal(), out);
  ::close(out);
  // Covers two things at once: the program reported no error, and run_with added no timeout
  // marker.
  EXPECT_EQ(err, "");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The full reminder shows that the hook carried on as if it had received an empty event.
  EXPECT_EQ(dir.read("out.txt"), REMINDER + "\n");
}

// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. The
// program must outlast this and still exit normally.
TEST(HooksProgram, ClosedStandardOutputKeepsStatusZero) {
  Project project("stage5");
  // All three runs have something to write: two answers for the active workflow and the group's
  // help. The inputs reach the program unchanged, so an event containing `<root>` would not work
  // here.
  const std::pair<std::vector<std::string>, std::string> runs[] = {
      {{"hooks", "restore-compact"}, ""},
      {{"hooks", "session-start", "-a", "windsurf"}, STARTUP},
      {{"hooks"}, ""},
  };
  for (const auto& [args, input] : runs) {
    // run_with takes descriptors rather than text, so the input goes through a file that is
    // overwritten for each run.
    const fs::path in_file = project.dir.write("event.json", input);
    const int in = ::open(in_file.c_str(), O_RDONLY);
    int out_pipe[2];
    ASSERT_EQ(::pipe(out_pipe), 0);
    ::close(out_pipe[0]);  // nobody reads the answer
    // Only the write end is handed over. With the read end already closed in this process, the
    // child cannot inherit a reader that would keep the pipe alive.
    const auto [status, err] = run_with(args, project.dir.path(), in, out_pipe[1]);
    ::close(out_pipe[1]);
    ::close(in);
    const std::string what = util::join(args, " ");
    // Fails if a signal ended the program, which a zero exit status alone would not reveal.
    ASSERT_TRUE(WIFEXITED(status)) << what;
    EXPECT_EQ(WEXITSTATUS(status), 0) << what;
    EXPECT_EQ(err, "") << what;
  }
}

}  // namespace
}  // namespace quenz_brolt
