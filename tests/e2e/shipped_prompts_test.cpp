// The shipped prompts through the built program, in temporary repositories:
// every stage's JSON answer, a walk of specify from its first stage to the
// end, the constitution's boxes and its completion.
#include "core/workflow/configs/registry.hpp"
#include "setup/agent_config.hpp"
#include "support/support.hpp"
#include "util/files.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/process.hpp"
#include "util/pytext.hpp"
#include "util/regex.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace quenz_brolt {
namespace {

using core::workflow::StageDefinition;
using core::workflow::configs::get_workflow;
using testing::GitRepo;
using testing::RunResult;
using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

const fs::path ASSETS = fs::path(QB_SOURCE_DIR) / "assets";

RunResult run(const GitRepo& repo, const std::vector<std::string>& args) {
  testing::RunOptions options;
  options.cwd = repo.path();
  options.env = testing::git_env(repo.home());
  options.env.emplace_back("NO_COLOR", "1");
  return testing::run_program(args, options);
}

// One line of a 68-column box.
std::string box_line(const std::string& text) {
  return "| " + text + std::string(text.size() < 64 ? 64 - text.size() : 0, ' ') + " |";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// A repository with the indexer mode cached and the feature specs/001-demo
// with its state, as create-feature leaves it.
class ShippedStages : public ::testing::Test {
 protected:
  ShippedStages() {
    repo.write("memory/config.json",
               R"({"tools": {"vektan": {"mode": "none", "detected_at": "2026-01-02T03:04:05+00:00"}}})");
    repo.commit("initial");
  }
  void demo_feature() const {
    repo.write("specs/001-demo/.state/state.json",
               R"({"schema_version": "1.0", "feature": {"short_name": "demo", "description": "Users export reports", "jira": null}, "specify": {"status": "in_progress", "current_stage": "03-branch-setup"}})");
  }
  // Runs a stage command with --json and parses its answer.
  Json answer(Args args, int expected_status = 0) const {
    args.push_back("--json");
    const RunResult r = run(repo, args);
    EXPECT_EQ(r.status, expected_status) << util::join(args, " ") << "\n" << r.err;
    EXPECT_EQ(r.err, "") << util::join(args, " ");
    return util::parse_json(r.out);
  }

  GitRepo repo;
};

const Args SWEPT_WORKFLOWS{"specify", "clarify",   "plan",  "tasks",     "implement", "checklist",
                           "analyze", "review",    "tests", "sync-docs", "rapid"};

// A swept stage's command line, as the demo feature's guards expect it.
Args swept_stage(const std::string& wf, const StageDefinition& stage) {
  Args args{wf, "--stage=" + std::to_string(stage.stage_num)};
  if (stage.requires_folder) args.push_back("--feature=specs/001-demo");
  if (wf == "specify" && stage.stage_num == 3) args.push_back("--feature=Users export reports");
  return args;
}

const util::Regex& unfilled_variable() {
  static const util::Regex re(R"(\{\{[A-Za-z0-9_:./-]+\}\})");
  return re;
}

// Every stage answers "ok" in a repository set up as its guards expect:
// title and number of its table, no unfilled variable, the shipped template
// of its first artifact. The text road fills the same variables and shows
// that template in a box of its own after the stage box.
TEST_F(ShippedStages, EveryStageAnswersCompletely) {
  demo_feature();
  const util::Regex& variable = unfilled_variable();
  for (const auto& wf : SWEPT_WORKFLOWS) {
    for (const StageDefinition& stage : get_workflow(wf)->stages()) {
      SCOPED_TRACE(wf + " " + stage.id);
      const Args args = swept_stage(wf, stage);
      const Json a = answer(args);
      ASSERT_EQ(a["meta"]["status"], "ok") << a.dump(2);
      EXPECT_EQ(a["meta"]["title"], stage.title);
      const std::string prompt = a["prompt"]["rendered_content"].get<std::string>();
      EXPECT_FALSE(variable.contains(prompt)) << prompt;

      const RunResult text = run(repo, args);
      ASSERT_EQ(text.status, 0) << text.out;
      EXPECT_FALSE(variable.contains(text.out)) << text.out;
      const std::vector<std::string> lines = lines_of(text.out);
      const std::string stage_line = box_line("STAGE: " + std::to_string(stage.stage_num) + "/" +
                                              std::to_string(get_workflow(wf)->total_stages()) + " - " + stage.title);
      const auto boxes = std::count(lines.begin(), lines.end(), stage_line);

      const Json* artifacts = util::member(a, "output", "artifacts_expected");
      if (artifacts == nullptr || artifacts->empty()) {
        EXPECT_EQ(util::member(a, "template"), nullptr);
        EXPECT_EQ(boxes, 1);
        continue;
      }
      const std::string first = (*artifacts)[0].get<std::string>();
      const auto name = util::replace_all(fs::path(first).filename().string(), ".md", "-template.md");
      ASSERT_NE(util::member(a, "template"), nullptr) << name;
      EXPECT_EQ(a["template"]["output_file"], first);
      EXPECT_EQ(a["template"]["content"], util::read_file(ASSETS / "templates" / name).value_or("")) << name;
      EXPECT_EQ(boxes, 2);
      EXPECT_NE(std::find(lines.begin(), lines.end(), box_line("Create file: " + first)), lines.end());
    }
  }
}

struct RefusalCase {
  Args args;
  std::vector<std::string> failed_checks;
};

// The guards the stages rely on refuse through the program as well.
TEST_F(ShippedStages, GuardsRefuseWhatTheStagesCannotRun) {
  const RefusalCase cases[] = {
      {{"specify", "--stage=3"}, {"requires_feature"}},
      {{"specify", "--stage=4"}, {"requires_folder_exists", "requires_state_exists"}},
      {{"plan", "--stage=1"}, {"requires_folder_exists", "requires_state_exists"}},
      {{"review", "--stage=1", "--iterations=10"}, {"requires_max_iterations_not_exceeded"}},
      {{"tests", "--stage=2", "--iterations=10"}, {"requires_max_iterations_not_exceeded"}},
      {{"sync-docs", "--stage=1", "--iterations=12"}, {"requires_max_iterations_not_exceeded"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(util::join(c.args, " "));
    const Json a = answer(c.args, 1);
    EXPECT_EQ(a["meta"]["error_code"], "PRE_VALIDATION_FAILED");
    std::vector<std::string> failed;
    for (const Json& check : a["pre_validation"]["checks"]) {
      if (check["status"] == "failed") failed.push_back(check["check"].get<std::string>());
    }
    EXPECT_EQ(failed, c.failed_checks);
  }
}

// The loop stages hand the iteration count on: below the limit they answer,
// and remediation leads back to the review.
TEST_F(ShippedStages, LoopStagesCountTheirIterations) {
  const Json review = answer({"review", "--stage=2", "--iterations=3"});
  EXPECT_EQ(review["next"]["command"], "quenz-brolt review --stage=1 --iterations=4");
  EXPECT_EQ(review["context"]["dynamic"]["iterations"], 3);
  EXPECT_NE(review["prompt"]["rendered_content"].get<std::string>().find("(iteration 3)"), std::string::npos);
  EXPECT_EQ(util::member(review, "output", "completion_command"), nullptr);

  demo_feature();
  const Json with_feature = answer({"tests", "--stage=1", "--feature=specs/001-demo", "--iterations=9"});
  EXPECT_EQ(with_feature["output"]["completion_command"],
            "quenz-brolt update-stage tests 01 --status completed --artifacts tmp/tests/coverage-report.md "
            "--feature=specs/001-demo");
}

// The words of a printed command line after "quenz-brolt", as a shell
// splits them; the line must be one plain command.
Args words_after_program(const std::string& command) {
  const testing::ShellLine line = testing::shell_words(command);
  EXPECT_EQ(line.problem, std::nullopt) << command;
  EXPECT_FALSE(line.words.empty());
  if (line.words.empty()) return {};
  EXPECT_EQ(line.words.front(), "quenz-brolt");
  return Args(line.words.begin() + 1, line.words.end());
}

// The commands of the first line of the prompt's Next section that begins
// with `lead`, in their order.
std::vector<std::string> commands_of_next_line(const std::string& prompt, const std::string& lead) {
  const util::Regex span("`(quenz-brolt [^`]*)`");
  const std::size_t next = prompt.find("\n## Next\n");
  if (next == std::string::npos) return {};
  for (const std::string& line : lines_of(prompt.substr(next))) {
    if (!util::starts_with(line, lead)) continue;
    std::vector<std::string> found;
    for (const auto& m : span.find_all(line)) found.emplace_back(m.group(1));
    return found;
  }
  return {};
}

// A loop whose exit rule holds ends through the commands its first stage
// prints, run as printed on a branch of another feature: the loop is recorded
// completed in the feature the run is for.
TEST_F(ShippedStages, LoopExitIsRecordedAsCompleted) {
  demo_feature();
  repo.write("specs/002-other/.state/state.json", R"({"schema_version": "1.0", "feature": {"short_name": "other"}})");
  repo.git({"checkout", "-q", "-b", "feature/002-other"});
  for (const std::string wf : {"review", "tests", "sync-docs"}) {
    SCOPED_TRACE(wf);
    const Json a = answer({wf, "--stage=1", "--feature=specs/001-demo"});
    const std::string prompt = a["prompt"]["rendered_content"].get<std::string>();
    // The first case of the Next section is the exit rule's.
    const std::vector<std::string> commands = commands_of_next_line(prompt, "- ");
    ASSERT_EQ(commands.size(), 2u) << prompt;
    EXPECT_EQ(commands[0], a["output"]["completion_command"]);
    EXPECT_EQ(commands[1], "quenz-brolt update-stage " + wf + " 02 --status skipped --feature=specs/001-demo");
    for (const std::string& command : commands) {
      const RunResult r = run(repo, words_after_program(command));
      EXPECT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
    }
    const Json state = util::parse_json(util::read_file(repo.path() / "specs/001-demo/.state/state.json").value());
    EXPECT_EQ(state[wf]["status"], "completed");
    const Json other = util::parse_json(util::read_file(repo.path() / "specs/002-other/.state/state.json").value());
    EXPECT_EQ(util::member(other, wf), nullptr);
  }
}

struct LoopRun {
  std::string workflow;
  std::string setting;  // a run setting the printed commands must carry on
  std::string key;
  Json value;
};

// A loop runs to its end by what its answers print: each answer's completion
// command, then the next command of its body (the count already advanced,
// the run's settings kept), until the iteration guard refuses, within the
// bound the limit sets; progress lands in the feature the run is for.
TEST_F(ShippedStages, LoopsRunToTheirGuardByThePrintedCommands) {
  demo_feature();
  repo.write("memory/config.json",
             R"({"tools": {"vektan": {"mode": "none", "detected_at": "2026-01-02T03:04:05+00:00"}}, )"
             R"("workflows": {"max_iterations": 3}})");
  repo.write("specs/002-other/.state/state.json", R"({"schema_version": "1.0", "feature": {"short_name": "other"}})");
  repo.git({"checkout", "-q", "-b", "feature/002-other"});
  const LoopRun runs[] = {
      {"review", "--focus=security", "focus", "security"},
      {"tests", "--target-coverage=90", "target_coverage", 90},
      {"sync-docs", "", "", nullptr},
  };
  for (const auto& loop : runs) {
    SCOPED_TRACE(loop.workflow);
    Args call{loop.workflow, "--stage=1", "--feature=specs/001-demo"};
    if (!loop.setting.empty()) call.push_back(loop.setting);
    std::vector<long long> counts;
    bool refused = false;
    for (int step = 0; step < 10 && !refused; ++step) {
      SCOPED_TRACE(util::join(call, " "));
      Args json_call = call;
      json_call.push_back("--json");
      const RunResult r = run(repo, json_call);
      const Json a = util::parse_json(r.out);
      if (a["meta"]["status"] == "error") {
        EXPECT_EQ(a["meta"]["error_code"], "PRE_VALIDATION_FAILED");
        EXPECT_EQ(a["pre_validation"]["checks"][0]["check"], "requires_max_iterations_not_exceeded");
        refused = true;
        break;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      const long long stage = a["meta"]["stage"].get<long long>();
      EXPECT_EQ(stage, step % 2 + 1);
      counts.push_back(a["context"]["dynamic"]["iterations"].get<long long>());
      if (!loop.key.empty()) EXPECT_EQ(a["context"]["dynamic"][loop.key], loop.value);
      const std::string prompt = a["prompt"]["rendered_content"].get<std::string>();
      const std::vector<std::string> commands =
          commands_of_next_line(prompt, stage == 1 ? "- Otherwise" : "Record this iteration");
      ASSERT_EQ(commands.size(), 2u) << prompt;
      const RunResult recorded = run(repo, words_after_program(commands[0]));
      EXPECT_EQ(recorded.status, 0) << commands[0] << "\n" << recorded.out << recorded.err;
      call = words_after_program(commands[1]);
    }
    EXPECT_TRUE(refused) << "the iteration guard ends the loop";
    EXPECT_EQ(counts, (std::vector<long long>{0, 0, 1, 1, 2, 2}));
    const Json other = util::parse_json(util::read_file(repo.path() / "specs/002-other/.state/state.json").value());
    EXPECT_EQ(util::member(other, loop.workflow), nullptr);
    const Json state = util::parse_json(util::read_file(repo.path() / "specs/001-demo/.state/state.json").value());
    EXPECT_EQ(state[loop.workflow]["current_stage"], "02-" + std::string(loop.workflow == "review"   ? "remediation"
                                                                           : loop.workflow == "tests" ? "implement-tests"
                                                                                                      : "update"));
  }
}

// Specify from stage 1 to the end, doing what each answer says: the next
// call (stage 3 with the description, as stage 2 asks), create-feature at
// stage 3, the artifacts and the completion command of each stage.
TEST_F(ShippedStages, SpecifyWalksFromTheFirstStageToCompleted) {
  const std::string description = "Users export reports";
  Args call{"specify", "--input", description};
  std::string folder;
  for (int expected = 1; expected <= 6; ++expected) {
    SCOPED_TRACE("stage " + std::to_string(expected));
    const Json a = answer(call);
    ASSERT_EQ(a["meta"]["status"], "ok") << a.dump(2);
    ASSERT_EQ(a["meta"]["stage"], expected);
    if (expected == 3) {
      const RunResult made = run(repo, {"create-feature", "--json", "--", description});
      ASSERT_EQ(made.status, 0) << made.err;
      folder = util::parse_json(made.out)["folder"].get<std::string>();
      EXPECT_EQ(repo.current_branch(), "feature/001-users-export-reports");
    }
    if (const Json* artifacts = util::member(a, "output", "artifacts_expected")) {
      for (const Json& artifact : *artifacts) repo.write(artifact.get<std::string>(), "# written by the stage\n");
    }
    if (const Json* command = util::member(a, "output", "completion_command")) {
      const RunResult recorded = run(repo, words_after_program(command->get<std::string>()));
      EXPECT_EQ(recorded.status, 0) << recorded.out << recorded.err;
    } else {
      EXPECT_LT(expected, 3) << "stages from 3 on record their progress";
    }
    if (expected == 6) {
      EXPECT_EQ(a["next"]["workflow_complete"], true);
      break;
    }
    ASSERT_EQ(a["next"]["stage"], expected + 1);
    call = words_after_program(a["next"]["command"].get<std::string>());
    if (expected == 2) call.push_back("--feature=" + description);
  }
  const Json state = util::parse_json(util::read_file(fs::path(folder) / ".state/state.json").value_or("{}"));
  EXPECT_EQ(state["specify"]["status"], "completed");
  EXPECT_EQ(state["specify"]["current_stage"], "06-complete");
}

struct ConstitutionCase {
  std::vector<std::string> args;
  const char* title;
  const char* next;
};

TEST(ShippedConstitution, EachStagePrintsOneCompleteBox) {
  const std::string border = "+" + std::string(66, '-') + "+";
  const ConstitutionCase cases[] = {
      {{"constitution", "--stage=1"},
       "STAGE: 1/3 - Constitution - Agents Guide",
       "NEXT: quenz-brolt constitution --stage=2 --defaults  # or --principles='...'"},
      {{"constitution", "--stage=2", "--principles", "Tests MUST run offline"},
       "STAGE: 2/3 - Constitution - Principles",
       "NEXT: quenz-brolt constitution --stage=3"},
      {{"constitution", "--stage=3"},
       "STAGE: 3/3 - Constitution - Generate",
       "NEXT: Workflow complete - Run /quenz-brolt.specify next"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const GitRepo repo;
    const RunResult r = run(repo, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(), border);
    EXPECT_EQ(lines[1], box_line(c.title));
    EXPECT_EQ(lines[lines.size() - 2], box_line(c.next));
    EXPECT_EQ(lines.back(), border);
    EXPECT_EQ(r.out.find("{{"), std::string::npos) << r.out;
    // The prompt, not the fragment's front matter.
    EXPECT_EQ(r.out.find("estimated_tokens"), std::string::npos) << r.out;
    EXPECT_FALSE(repo.dir().exists("memory/constitution.md"));
  }
}

TEST(ShippedConstitution, PrinciplesGivenAtStageTwoAreShownWithTheirSource) {
  const GitRepo repo;
  const RunResult given = run(repo, {"constitution", "--stage=2", "--principles", "Tests MUST run offline"});
  EXPECT_NE(given.out.find(box_line("- Source of the principles: User input (CLI)")), std::string::npos) << given.out;
  EXPECT_NE(given.out.find(box_line("Tests MUST run offline")), std::string::npos);
  const RunResult defaults = run(repo, {"constitution", "--stage=2", "--defaults"});
  EXPECT_NE(defaults.out.find(box_line("- Source of the principles: Defaults (--defaults flag)")), std::string::npos);
  EXPECT_NE(defaults.out.find("Zero Warnings: MUST resolve all build errors"), std::string::npos);
}

// Stage 3 writes the template with every bracketed upper-case placeholder
// replaced and the guidance comments removed; that is all the completeness
// check asks. The template as shipped is not complete.
TEST(ShippedConstitution, TheTemplateFilledAsStageThreeSaysIsComplete) {
  const std::string tpl = util::read_file(ASSETS / "templates" / "constitution-template.md").value();
  const GitRepo repo;
  repo.write("memory/constitution.md", tpl);
  EXPECT_NE(run(repo, {"constitution", "--stage=1"}).out.find("STAGE: 1/3"), std::string::npos);

  const util::Regex comment(R"(<!--.*?-->\n?)", util::Regex::DOTALL);
  const util::Regex placeholder(R"(\[[A-Z][A-Z0-9_]+\])");
  const std::string filled = placeholder.sub(comment.sub(tpl, ""), "filled in");
  repo.write("memory/constitution.md", filled);
  const RunResult r = run(repo, {"constitution", "--stage=1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Constitution already complete: " + (repo.path() / "memory/constitution.md").string() +
                       " (edit it to change the principles)\n");
}

// Stage 3's leftover search finds what the completeness check refuses and
// nothing else: silent on a finished constitution with Markdown links and
// check boxes, loud on a placeholder left.
TEST(ShippedConstitution, TheLeftoverSearchOfStageThreeFindsOnlyPlaceholders) {
  const std::string fragment = util::read_file(ASSETS / "prompts/constitution/03-generate.md").value();
  const util::Regex search("`(grep -E '[^`]*' memory/constitution.md)`");
  const auto m = search.search(fragment);
  ASSERT_TRUE(m.has_value());
  const std::string command(m->group(1));
  const std::string finished =
      "# Demo Constitution\n\nSee [API](docs/api.md), [API][1] and the [X] box.\n\n[REF]: docs/ref.md\n";
  struct Case {
    std::string text;
    std::string found;
  } cases[] = {
      {finished, ""},
      {finished + "- [PRINCIPLE_NAME] left\nends with [LAST]\n", "- [PRINCIPLE_NAME] left\nends with [LAST]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const GitRepo repo;
    repo.write("memory/constitution.md", c.text);
    util::ProcessOptions options;
    options.cwd = repo.path();
    const util::ProcessResult r = util::run_process({"sh", "-c", command}, options);
    ASSERT_TRUE(r.ran()) << r.error;
    EXPECT_EQ(r.out, c.found);
  }
}

// Shell words: blanks separate, single quotes group (all the launchers use).
Args shell_words(const std::string& line) {
  Args words;
  std::string word;
  bool quoted = false;
  bool any = false;
  for (const char c : line) {
    if (c == '\'') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word.push_back(c);
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// Every command line a launcher names, with the user's text where it shows
// the placeholder, is one the program accepts: no usage error.
TEST(ShippedLaunchers, EveryCommandLineTheyNameIsAccepted) {
  const util::Regex span("`(quenz-brolt [^`]*|--[a-z-]+ '<user input>')`");
  for (const auto& command : setup::WORKFLOW_COMMANDS()) {
    SCOPED_TRACE(std::string(command.id));
    const GitRepo repo;
    repo.write("memory/config.json",
               R"({"tools": {"vektan": {"mode": "none", "detected_at": "2026-01-02T03:04:05+00:00"}}})");
    repo.commit("initial");
    const std::string text = setup::get_launcher_content(command.id, command.description, setup::LauncherFormat::Markdown);
    std::vector<Args> lines;
    for (const auto& m : span.find_all(text)) {
      const std::string found = util::replace_all(m.group(1), "<user input>", "for \"teams\"; $(no) &");
      if (util::starts_with(found, "quenz-brolt ")) {
        lines.push_back(shell_words(found.substr(12)));
      } else {
        // The option that carries the user's text belongs to the first command.
        ASSERT_FALSE(lines.empty());
        for (std::string& word : shell_words(found)) lines.front().push_back(std::move(word));
      }
    }
    ASSERT_FALSE(lines.empty());
    for (const Args& args : lines) {
      const RunResult r = run(repo, args);
      EXPECT_NE(r.status, 2) << util::join(args, " ") << "\n" << r.err;
    }
  }
}

}  // namespace
}  // namespace quenz_brolt
