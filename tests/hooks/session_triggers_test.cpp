/*
 * Table-driven tests of the two ends of a session hook, reading an event and writing an answer. On
 * the input side, text or a descriptor becomes a JSON object, from which the file path and the
 * command are taken and the command is tested for being a git commit. On the output side, a
 * message is framed for the agent, and a workflow record is turned into a text block and a stage
 * argument. The tables expect exact strings, so a change of spacing, wording or fallback fails a
 * row.
 */
#include "hooks/session_triggers.hpp"

#include "support/support.hpp"
#include "util/errors.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace quenz_brolt::hooks {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A non-empty string in tool_input wins over the top-level member; an empty one, or a tool_input
// that is not an object, falls through to it. Values of the wrong type are skipped, not converted:
// with 7 and ["x"] at the top level, the path comes from tool_info. The command has no such last
// resort, so a command in tool_info alone gives none.
TEST(HookInput, FilePathAndCommand) {
  struct Case {
    const char* event;
    const char* file_path;  // nullptr: none
    const char* command;
  };
  const Case cases[] = {
      {R"({"tool_input": {"file_path": "src/a.py"}, "file_path": "b.py"})", "src/a.py", nullptr},
      {R"({"tool_input": {"file_path": ""}, "file_path": "b.py"})", "b.py", nullptr},
      {R"({"tool_info": {"file_path": "c.py"}})", "c.py", nullptr},
      {R"({"tool_input": "src/a.py", "file_path": "b.py", "command": "ls"})", "b.py", "ls"},
      {R"({"filePath": "d.ts"})", "d.ts", nullptr},
      {R"({"file_path": 7, "filePath": ["x"], "tool_info": {"file_path": "e.py"}})", "e.py", nullptr},
      {R"({"tool_input": {"command": "git status"}, "command": "ls"})", nullptr, "git status"},
      {R"({"tool_input": {"command": ""}, "command": "ls"})", nullptr, "ls"},
      {R"({"tool_info": {"command": "ls"}, "command": 3})", nullptr, nullptr},
      {R"({})", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const Json event = detail::parse_event(c.event);
    EXPECT_EQ(extract_file_path(event).value_or("<none>"), c.file_path ? c.file_path : "<none>") << c.event;
    EXPECT_EQ(extract_command(event).value_or("<none>"), c.command ? c.command : "<none>") << c.event;
  }
}

// The match is on the start of the command, ignoring case and leading spaces. One word may stand
// between git and commit, whichever it is, so "git show commit" counts, while the two words in
// "git -C repo commit" do not. A path before git, a command chained after cd, a tab as separator
// and the longer word commit-tree all give false.
TEST(HookInput, GitCommit) {
  const std::pair<const char*, bool> cases[] = {
      {"git commit -m x", true},   {"  GIT Commit --amend", true},  {"git --no-pager commit", true},
      {"git.exe commit", true},    {"git show commit", true},       {"git commit -am fix", true},
      {"git -C repo commit", false}, {"git commit-tree x", false},  {"cd repo && git commit", false},
      {"/usr/bin/git commit", false}, {"gitk commit", false},       {"", false},
      {"git status", false},       {"git push", false},             {"git\tcommit", false},
  };
  for (const auto& [command, commit] : cases) EXPECT_EQ(is_git_commit(std::string(command)), commit) << command;
  // An event without a command yields nullopt, which must read as "not a commit".
  EXPECT_FALSE(is_git_commit(std::nullopt));
}

// Anything but one whole JSON object gives an empty object, never an exception: other JSON types,
// truncated text, trailing text, an invalid UTF-8 byte and a leading byte order mark. Callers can
// therefore look up members without checking the type first.
TEST(HookInput, UnusableEventsReadAsEmpty) {
  const char* cases[] = {"", " \n\t ", "[]", "[{\"file_path\": \"a.py\"}]", "\"text\"", "42", "null", "{",
                         "{\"file_path\": \"a.py\"} x", "{\"file_path\": \"\xFF.py\"}", "\xEF\xBB\xBF{}"};
  for (const char* text : cases) EXPECT_EQ(detail::parse_event(text), Json::object()) << text;
  // The bytes C2 A0 are a no-break space, which JSON does not accept as white space, so it must be
  // stripped before parsing.
  EXPECT_EQ(detail::parse_event(" \xC2\xA0{\"source\": \"resume\"}\n"), (Json{{"source", "resume"}}));
}

TEST(HookInput, TerminalIsNotRead) {
  testing::PseudoTerminal pty;
  ASSERT_GE(pty.terminal(), 0);
  EXPECT_EQ(read_json_input(pty.terminal()), Json::object());  // would block if it read
}

// Everything an EventReader gives for the content, `piece` bytes at a time.
std::string read_through(const std::string& content, std::size_t max_chars, std::size_t piece) {
  TempDir dir;
  const fs::path file = dir.write("event.json", content);
  const int fd = ::open(file.c_str(), O_RDONLY);
  // A fresh reader per call, because the limit applies to the total over all reads of one reader,
  // not to each read.
  detail::EventReader reader(fd, max_chars);
  std::string got;
  char buffer[64];
  while (const std::size_t n = reader.read(buffer, std::min(piece, sizeof buffer))) got.append(buffer, n);
  ::close(fd);
  return got;
}

TEST(HookInput, ReadsAtMostTheLimitInCodePoints) {
  // "a", "é", "€", "😀": 1, 2, 3 and 4 bytes.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  // Pairs of character limit and expected bytes. A limit of 3 takes 1 + 2 + 3 = 6 bytes, 4 adds
  // the four-byte character for 10, and 9 exceeds the five characters present, so all 11 bytes
  // come back.
  const std::pair<std::size_t, std::size_t> limits[] = {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 10}, {5, 11}, {9, 11}};
  for (const auto& [chars, bytes] : limits) {
    // Pieces of 1 to 3 bytes are smaller than the longest character, so the count has to survive a
    // character split across reads.
    for (const std::size_t piece : {1, 2, 3, 64}) {
      EXPECT_EQ(read_through(text, chars, piece), text.substr(0, bytes)) << chars << " " << piece;
    }
  }
  // The braces lie just past the limit, so only the spaces come back and the size equals the limit
  // exactly.
  const std::string big = std::string(MAX_EVENT_CHARS, ' ') + "{}";
  EXPECT_EQ(read_through(big, MAX_EVENT_CHARS, 64).size(), MAX_EVENT_CHARS);
}

// Descriptor -1 makes the read fail. The low-level reader reports that as OsError, while
// read_json_input turns it into an empty object, so a hook sees the same result as for an unusable
// event.
TEST(HookInput, ReadErrorIsRaised) {
  detail::EventReader reader(-1);
  char buffer[8];
  EXPECT_THROW(reader.read(buffer, sizeof buffer), util::OsError);
  EXPECT_EQ(read_json_input(-1), Json::object());
}

TEST(HookOutput, AnswerFormPerAgent) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"claude", "PreToolUse",
       R"({"hookSpecificOutput": {"hookEventName": "PreToolUse", "additionalContext": "## Caf\u00e9\n\n\"x\"\n"}})"
       "\n"},
      {"copilot", "PostToolUse",
       R"({"hookSpecificOutput": {"hookEventName": "PostToolUse", "additionalContext": "## Caf\u00e9\n\n\"x\"\n"}})"
       "\n"},
      {"claude", "Stop", R"({"systemMessage": "## Caf\u00e9\n\n\"x\"\n"})"
                         "\n"},
      {"copilot", "Stop", R"({"systemMessage": "## Caf\u00e9\n\n\"x\"\n"})"
                          "\n"},
      {"cursor-agent", "PreToolUse", "## Caf\xC3\xA9\n\n\"x\"\n\n"},
      {"windsurf", "Stop", "## Caf\xC3\xA9\n\n\"x\"\n\n"},
  };
  for (const auto& [agent, event, want] : cases) {
    std::ostringstream out;
    output_response(agent, event, "## Caf\xC3\xA9\n\n\"x\"\n", out);
    EXPECT_EQ(out.str(), want) << agent;
  }
  EXPECT_EQ(detail::known_agent("windsurf"), "windsurf");
  // Names match case-sensitively, and an unrecognised one falls back to claude.
  EXPECT_EQ(detail::known_agent("Copilot"), "claude");
  EXPECT_EQ(detail::known_agent("gemini"), "claude");
}

TEST(HookOutput, WorkflowBlock) {
  TempDir dir;
  testing::CwdGuard cwd(dir.path());
  // Read back after the directory change, so the absolute paths in the records start with the
  // directory as the process reports it, even if the temporary path runs through a symbolic link.
  const std::string root = fs::current_path().string();
  dir.write("specs/001-user-auth/spec.md", "# Spec");
  dir.write("specs/001-user-auth/plan.md", "# Plan");
  // Only spec.md and plan.md exist on disk, so passing missing.md shows that the line of a file
  // that is not there is left out.
  const auto feature = [&](const char* spec, const char* plan) {
    return Json{{"type", "feature"},
                {"command", "implement"},
                {"stage", 5},
                {"feature_name", "user-auth"},
                {"spec_path", root + "/specs/001-user-auth/" + spec},
                {"plan_path", root + "/specs/001-user-auth/" + plan}};
  };
  // Absent and null members get the same fallbacks: "unknown" for names, "." for the project, and
  // "?" for an absent total, as in 5/?. Absolute paths are shown relative to the working
  // directory, and the boolean command prints as True.
  const std::pair<Json, const char*> cases[] = {
      {feature("spec.md", "plan.md"),
       "## Active Workflow: implement\n\n**Feature**: user-auth\n**Spec**: specs/001-user-auth/spec.md\n"
       "**Plan**: specs/001-user-auth/plan.md\n**Stage**: 5/?"},
      {feature("missing.md", "plan.md"),
       "## Active Workflow: implement\n\n**Feature**: user-auth\n**Plan**: specs/001-user-auth/plan.md\n**Stage**: 5/?"},
      {Json{{"type", "feature"}, {"total_stages", 9}, {"feature_name", nullptr}, {"spec_path", ""}},
       "## Active Workflow: unknown\n\n**Feature**: unknown\n**Stage**: 0/9"},
      {Json{{"type", "analyze-project"}, {"command", "analyze-project"}, {"current_stage", "02-scan"}},
       "## Active Workflow: analyze-project\n\n**Project**: .\n**Stage**: 02-scan"},
      {Json{{"type", "analyze-project"}, {"project_path", nullptr}, {"current_stage", nullptr}},
       "## Active Workflow: unknown\n\n**Project**: .\n**Stage**: unknown"},
      {Json{{"type", "wikiforge"}, {"command", "wikiforge"}, {"current_stage", "03-pages"}},
       "## Active Workflow: wikiforge\n\n**Stage**: 03-pages"},
      {Json{{"type", "understand"}, {"command", "understand"}}, "## Active Workflow: understand"},
      {Json{{"command", true}}, "## Active Workflow: True"},
  };
  for (const auto& [record, want] : cases) EXPECT_EQ(format_flow_sensing(record), want) << record.dump();
}

// For a feature, the leading digits of current_stage decide, without leading zeros: "01b-input"
// gives 1. Text without them gives 1, not the record's stage 5. A completed stage 3 gives 4
// whether current_stage still names it or has already moved to 04, so the step is not added twice.
// The other workflows use stage itself, plus one when the status is completed. Free text comes
// back in single quotes, so a shell would take "1; rm -rf ~" as one word rather than as two
// commands.
TEST(HookOutput, StageOfTheUpdateCommand) {
  const std::pair<Json, const char*> cases[] = {
      {Json{{"type", "feature"}, {"stage", 5}, {"current_stage", "03-branch-setup"}}, "3"},
      {Json{{"type", "feature"}, {"stage", 1}, {"current_stage", "01b-input"}}, "1"},
      {Json{{"type", "feature"}, {"stage", 5}, {"current_stage", "00-x"}}, "0"},
      {Json{{"type", "feature"}, {"stage", 5}, {"current_stage", 12}}, "12"},
      {Json{{"type", "feature"}, {"stage", 5}, {"current_stage", "build; rm -rf ~"}}, "1"},
      {Json{{"type", "feature"}, {"stage", 0}, {"current_stage", nullptr}}, "1"},
      // A stage update-stage recorded done is behind the agent, which is on the next.
      {Json{{"type", "feature"}, {"stage", 1}, {"current_stage", "03-branch-setup"},
            {"completed_stage", "03-branch-setup"}}, "4"},
      {Json{{"type", "feature"}, {"stage", 1}, {"current_stage", "04-generate-spec"},
            {"completed_stage", "03-branch-setup"}}, "4"},
      {Json{{"type", "wikiforge"}, {"stage", 3}, {"status", "completed"}}, "4"},
      {Json{{"type", "wikiforge"}, {"stage", 3}, {"status", "in_progress"}}, "3"},
      {Json{{"type", "analyze-project"}, {"stage", 9}}, "9"},
      {Json{{"type", "analyze-project"}, {"stage", "1; rm -rf ~"}}, "'1; rm -rf ~'"},
      {Json{{"type", "wikiforge"}, {"stage", nullptr}}, "unknown"},
      {Json{{"type", "wikiforge"}, {"stage", 2.5}}, "2.5"},
      {Json{{"type", "wikiforge"}, {"stage", true}}, "True"},
      {Json{{"type", "wikiforge"}}, "0"},
  };
  for (const auto& [record, want] : cases) EXPECT_EQ(detail::stage_argument(record), want) << record.dump();
}

}  // namespace
}  // namespace quenz_brolt::hooks
