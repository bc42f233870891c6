// The shipped prompts of the repository-wide workflows run as the program in
// a temporary repository, doing what each answer says: analyze-project for
// both scopes from its first stage to "Analysis Complete", with a report
// written to the shape its prompts ask for passing the report gate; and
// wikiforge, understand and generate-guidelines from stage 1 to their end.
#include "core/analysis/git.hpp"
#include "core/workflow/configs/registry.hpp"
#include "support/support.hpp"
#include "util/json_text.hpp"
#include "util/pytext.hpp"
#include "util/regex.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quenz_brolt {
namespace {

using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;
using core::workflow::StageDefinition;
using core::workflow::configs::get_workflow;
using testing::RunResult;

// What is left unfilled in an answer: each "{{...}}", once.
std::set<std::string> unfilled(const std::string& text) {
  static const util::Regex placeholder(R"(\{\{[^{}]*\}\})");
  std::set<std::string> left;
  for (const auto& m : placeholder.find_all(text)) left.emplace(m.group());
  return left;
}

// The arguments of a printed command line after "quenz-brolt", its "#"
// comment included: the program drops it, as a shell would.
Args arguments_of(const std::string& command) {
  Args words = util::py_split_ws(command);
  EXPECT_FALSE(words.empty());
  EXPECT_EQ(words.front(), "quenz-brolt");
  return Args(words.begin() + 1, words.end());
}

class RepoWorkflows : public ::testing::Test {
 protected:
  RepoWorkflows() {
    repo.write("memory/config.json",
               R"({"tools": {"vektan": {"mode": "none", "detected_at": "2026-01-02T03:04:05+00:00"}}})");
    repo.write("src/app.py", "def main():\n    return 0\n");
    repo.commit("initial");
  }

  RunResult run(const Args& args) const {
    testing::RunOptions options;
    options.cwd = repo.path();
    options.env = testing::git_env(repo.home());
    return testing::run_program(args, options);
  }

  // A JSON answer that must be a complete "ok" answer: exit 0, nothing left
  // unfilled anywhere in it.
  Json answer(const Args& args) const {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << util::join(args, " ") << "\n" << r.out << r.err;
    EXPECT_EQ(unfilled(r.out), std::set<std::string>{}) << util::join(args, " ");
    Json doc = util::parse_json(r.out);
    EXPECT_EQ(doc["meta"]["status"], "ok") << util::join(args, " ") << "\n" << r.out;
    return doc;
  }

  testing::GitRepo repo;
  testing::EnvGuard branch_env{core::analysis::git::ANALYSIS_BRANCH_ENV, std::nullopt};
};

// ---- analyze-project ----------------------------------------------------------

// The nine phase headings the report rules prescribe, taken from a rendered
// report prompt; phase 8 has one heading per scope.
std::vector<std::string> phase_headings(const std::string& prompt, const std::string& scope) {
  static const util::Regex heading(R"(`(## Phase (\d): [^`]+)`)");
  std::map<std::string, std::vector<std::string>> by_number;
  for (const auto& m : heading.find_all(prompt)) by_number[std::string(m.group(2))].emplace_back(m.group(1));
  std::vector<std::string> out;
  for (const auto& [number, texts] : by_number) out.push_back(number == "8" && scope == "B" ? texts.back() : texts[0]);
  return out;
}

// A report as the report prompts ask for it: the header, then each phase
// with a findings table, one finding per row with its evidence and severity.
std::string report_of(const std::vector<std::string>& headings) {
  static const char* SEVERITIES[] = {"HIGH", "MEDIUM", "LOW"};
  std::string text = "# Analysis Report: demo\n\nCommit abc1234, scope and inputs as recorded.\n";
  for (std::size_t p = 0; p < headings.size(); ++p) {
    text += "\n" + headings[p] + "\n\nSources: notes and data files of the analysis.\n\n";
    text += "| # | finding | evidence | severity |\n|---|---|---|---|\n";
    for (int row = 1; row <= 340; ++row) {
      text += "| " + std::to_string(p + 1) + "." + std::to_string(row) + " | Handler returns early | src/app.py:" +
              std::to_string(row) + " | " + SEVERITIES[row % 3] + " |\n";
    }
  }
  return text;
}

struct AnalysisRun {
  std::string scope;
  Args inputs;       // the options stage 2 stores
  int middle_chunks;  // of stage 9 (scope A) or 10 (scope B)
  int last_chunk;     // of stage 16
};

class AnalysisWalk : public RepoWorkflows {
 protected:
  // Follows the answers from stage 1 as the prompts say: stage 2 is called
  // again with every input, the report is written once stage 13 asks for
  // its last phases, and the call of the last chunk adds --verify. Checks
  // every answer and the end.
  void walk(const AnalysisRun& run) const {
    Args args{"analyze-project"};
    std::vector<std::string> titles;
    bool stored = false;
    for (int call = 0; call < 60; ++call) {
      const bool verify = std::find(args.begin(), args.end(), "--verify") != args.end();
      const RunResult r = RepoWorkflows::run(args);
      const Json a = util::parse_json(r.out);
      EXPECT_EQ(unfilled(r.out), std::set<std::string>{}) << util::join(args, " ");
      EXPECT_EQ(a["meta"]["status"], "ok") << util::join(args, " ") << "\n" << r.out;
      titles.push_back(a["meta"]["title"]);
      const std::string prompt = a["prompt"]["rendered_content"];
      if (verify) {
        // The report gate's lines follow the answer (on stderr in JSON mode).
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("VERIFICATION PASSED"), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.status, 0) << util::join(args, " ") << "\n" << r.err;
      }
      if (titles.back() == "Input Collection" && !stored) {
        // The first answer of stage 2 shows the inputs this call lacked.
        EXPECT_NE(prompt.find("| $NONE |"), std::string::npos);
        Args again{"analyze-project", "--stage=2", "--path=" + repo.path().string()};
        again.insert(again.end(), run.inputs.begin(), run.inputs.end());
        EXPECT_EQ(answer(again)["prompt"]["rendered_content"].get<std::string>().find("| $NONE |"),
                  std::string::npos);
        stored = true;
      }
      if (titles.back() == "Report Chunks 7-9") {
        const std::vector<std::string> headings = phase_headings(prompt, run.scope);
        EXPECT_EQ(headings.size(), 9u);
        repo.write(".analysis/" + repo.current_branch().substr(9) + "/reports/analysis-report.md",
                   report_of(headings));
      }
      if (a["next"]["workflow_complete"] == true) {
        EXPECT_TRUE(verify) << "the last chunk ran without the report gate";
        break;
      }
      args = arguments_of(a["next"]["command"]);
      if (a["next"]["stage"] == 16 && args.at(2) == "--chunk=" + std::to_string(run.last_chunk)) {
        args.insert(args.begin() + 3, "--verify");
      }
    }
    // Stages 1 to 8, the scope's chunked stage with its chunks, 11 to 15,
    // stage 16 with its chunks.
    EXPECT_EQ(titles.size(), static_cast<std::size_t>(8 + 1 + run.middle_chunks + 5 + 1 + run.last_chunk));
    EXPECT_EQ(titles.back(), "Scope Artifacts - Chunk " + std::to_string(run.last_chunk));
    const Json state = util::parse_json(repo.dir().read(".analysis/" + repo.current_branch().substr(9) + "/state.json"));
    EXPECT_EQ(state["workflow_complete"], true);
    EXPECT_EQ(state["inputs"]["scope"], run.scope);
  }
};

TEST_F(AnalysisWalk, ScopeAFromFirstStageToAnalysisCompletePassingTheGate) {
  walk({"A",
        {"--scope=A", "--context=move to the cloud", "--concern-type=", "--current-impl=Python 2 scripts",
         "--target-impl=Python 3 service"},
        4,
        13});
}

TEST_F(AnalysisWalk, ScopeBFromFirstStageToAnalysisCompletePassingTheGate) {
  walk({"B",
        {"--scope=B", "--context=replace the logging", "--concern-type=logging", "--current-impl=print calls",
         "--target-impl=structured logging"},
        3,
        1});
}

// ---- wikiforge, understand, generate-guidelines ---------------------------------

const Args TABLE_WORKFLOWS{"wikiforge", "understand", "generate-guidelines"};

// From stage 1, following each answer's next command (and recording each
// wiki stage with its completion command), every stage of the table is met
// once, in order, up to the last one; then the wiki reports itself complete.
TEST_F(RepoWorkflows, EachTableWorkflowWalksFromFirstToLastStage) {
  for (const std::string& workflow : TABLE_WORKFLOWS) {
    SCOPED_TRACE(workflow);
    Args args{workflow, "--stage=1", "--json"};
    std::vector<std::string> titles;
    for (int call = 0; call < 20; ++call) {
      const Json a = answer(args);
      titles.push_back(a["meta"]["title"]);
      if (a.contains("output") && a["output"].contains("completion_command")) {
        const RunResult recorded = run(arguments_of(a["output"]["completion_command"]));
        EXPECT_EQ(recorded.status, 0) << recorded.out << recorded.err;
      }
      if (a["next"]["workflow_complete"] == true) break;
      args = arguments_of(a["next"]["command"]);
      args.push_back("--json");
    }
    std::vector<std::string> expected;
    for (const StageDefinition& stage : get_workflow(workflow)->stages()) expected.push_back(stage.title);
    EXPECT_EQ(titles, expected);
  }
  const RunResult done = run({"wikiforge"});
  EXPECT_NE(done.out.find("Wikiforge Complete"), std::string::npos) << done.out;
  EXPECT_EQ(util::parse_json(repo.dir().read("wiki/state.json"))["workflow_complete"], true);
}

// A run limited to the core wiki ends after stage 7, as that stage tells:
// with its stages recorded, the wiki command at that priority is complete.
TEST_F(RepoWorkflows, CoreWikiRunEndsAfterStageSeven) {
  for (int stage = 1; stage <= 7; ++stage) {
    const Json a = answer({"wikiforge", "--stage=" + std::to_string(stage), "--json", "--priority=P1"});
    EXPECT_EQ(run(arguments_of(a["output"]["completion_command"])).status, 0);
    if (stage == 7) {
      EXPECT_EQ(a["next"]["auto_continue"], false);
      EXPECT_NE(a["prompt"]["rendered_content"].get<std::string>().find("Priority of this run: P1"),
                std::string::npos);
    }
  }
  const RunResult done = run({"wikiforge", "--priority=P1"});
  EXPECT_NE(done.out.find("Wikiforge Complete"), std::string::npos) << done.out;
}

}  // namespace
}  // namespace quenz_brolt
