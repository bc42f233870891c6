// The staged workflow commands, update-stage and list-stages run as a
// program in a temporary git repository, over the stage fixture asset tree
// (tests/data/stages) installed beside a copy of the program.
#include "support/support.hpp"
#include "util/json_text.hpp"
#include "util/process.hpp"
#include "util/pytext.hpp"
#include "util/regex.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quenz_brolt {
namespace {

using testing::RunResult;
using testing::TempDir;
using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;

// The expected texts and stage counts in these tests belong to this fixture tree, so a change of a
// title, prompt or stage there must be matched here.
const std::filesystem::path ASSETS = std::filesystem::path(QB_TEST_DATA_DIR) / "stages";

// Each TEST_F gets a new object of this class, and with it a new repository and a new installed
// copy of the program. Tests can therefore change files and branches without disturbing one
// another, but within one test the calls build on what earlier calls left on disk.
class StagesE2e : public ::testing::Test {
 protected:
  // The members declared below are already built when this body runs. The mode "none" written here
  // is what the JSON answers show as vektan_mode, together with vektan_available false.
  StagesE2e() {
    repo.write("memory/config.json",
               R"({"tools": {"vektan": {"mode": "none", "detected_at": "2026-01-02T03:04:05+00:00"}}})");
    repo.commit("initial");
  }

  RunResult run(const Args& args) const { return run_in(repo, args); }
  // Takes the repository as a parameter so that a test can use one of its own while still sharing
  // the one installed program. Folder and environment both come from that repository, so the two
  // cannot be mixed up.
  RunResult run_in(const testing::GitRepo& where, const Args& args) const {
    testing::RunOptions options;
    options.cwd = where.path();
    options.env = testing::git_env(where.home());
    options.program = program;
    return testing::run_program(args, options);
  }

  // The output with the repository root and the answer's time stamp (checked
  // for its form) replaced by fixed words.
  std::string normalised(const std::string& text) const {
    // Accepts a UTC stamp in whole seconds or with exactly six decimals. A stamp of any other form
    // is not replaced, so it stays in the text and makes the comparison with the expected document
    // fail.
    static const util::Regex stamp(R"("timestamp": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00")");
    return stamp.sub(util::replace_all(text, repo.path().string(), "<root>"), R"("timestamp": "<timestamp>")");
  }

  // The spec file is written in either case, so the folder exists even without a state. An empty
  // `state` means that no state.json is made at all, which is different from a state file holding
  // an empty object.
  void feature(const std::string& name, const std::string& state = "") const {
    repo.write("specs/" + name + "/spec.md", "# Spec\n");
    if (!state.empty()) repo.write("specs/" + name + "/.state/state.json", state);
  }
  // Reads the file again at each call, so it shows what the program has stored by then. A result
  // kept from before a later run is out of date.
  Json state_of(const std::string& name) const {
    return util::parse_json(repo.dir().read("specs/" + name + "/.state/state.json"));
  }

  testing::GitRepo repo;
  TempDir install;
  // The initialiser uses install.path(), and members are initialised in the order they are
  // declared, so `install` must stay above this line.
  std::filesystem::path program = testing::install_program_with_assets(ASSETS, install.path());
};

// ---- the JSON road --------------------------------------------------------------

TEST_F(StagesE2e, JsonAnswerIsOneDocument) {
  // No feature and no --max-items are given. That is why {{feature}} stays unfilled in the prompt,
  // the limit shows its default of 10, and the next command repeats neither of them.
  const RunResult r = run({"specify", "--stage=1", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Comparing the text rather than parsed values also fixes the order of the keys, the indentation
  // and the newline at the end.
  EXPECT_EQ(normalised(r.out), R"({
  "meta": {
    "version": "1.0.0",
    "skill": "specify",
    "stage": 1,
    "stage_id": "01",
    "title": "Initialization",
    "total_stages": 6,
    "status": "ok",
    "timestamp": "<timestamp>",
    "scope": "A"
  },
  "context": {
    "static": {},
    "dynamic": {
      "max_items": 10
    },
    "computed": {
      "repo_root": "<root>",
      "skill": "specify",
      "feature_dir": null
    },
    "user_provided": {},
    "tool_state": {
      "vektan_mode": "none",
      "vektan_available": false
    }
  },
  "pre_validation": {
    "status": "skipped",
    "checks": []
  },
  "execution_flow": [],
  "prompt": {
    "rendered_content": "# Initialization\n\nRead the request of {{feature}} and list at most 10 open questions.\n"
  },
  "post_validation": {
    "status": "skipped",
    "checks": []
  },
  "next": {
    "workflow_complete": false,
    "stage": 2,
    "stage_id": "02",
    "auto_continue": false,
    "command": "quenz-brolt specify --stage=2"
  },
  "output": {
    "completion_command": "quenz-brolt update-stage specify 01 --status completed"
  }
}
)");
}

TEST_F(StagesE2e, JsonAnswerOfAFailedGuardEndsWithOne) {
  // Stage 4 is asked for without a feature, so both guards fail, and both are listed rather than
  // just the first. The refusal is still a full JSON document on standard output. It has an empty
  // prompt, no "output" member, and a "next" without stage or command, so a caller has nothing to
  // go on with.
  const RunResult r = run({"specify", "--stage=4", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(normalised(r.out), R"({
  "meta": {
    "version": "1.0.0",
    "skill": "specify",
    "stage": 4,
    "stage_id": "04",
    "title": "Pre-validation Failed",
    "total_stages": 6,
    "status": "error",
    "timestamp": "<timestamp>",
    "error_code": "PRE_VALIDATION_FAILED"
  },
  "context": {
    "static": {},
    "dynamic": {},
    "computed": {
      "repo_root": "<root>",
      "skill": "specify",
      "feature_dir": null
    },
    "user_provided": {},
    "tool_state": {
      "vektan_mode": "none",
      "vektan_available": false
    }
  },
  "pre_validation": {
    "status": "failed",
    "checks": [
      {
        "check": "requires_folder_exists",
        "status": "failed",
        "message": "Feature folder must exist before this stage can run.",
        "severity": "error",
        "recovery": "quenz-brolt create-feature 'feature description'"
      },
      {
        "check": "requires_state_exists",
        "status": "failed",
        "message": "State file not found. The feature workflow has not been initialized.",
        "severity": "error",
        "recovery": "quenz-brolt create-feature 'feature description'"
      }
    ]
  },
  "execution_flow": [],
  "prompt": {
    "rendered_content": ""
  },
  "post_validation": {
    "status": "skipped",
    "checks": []
  },
  "next": {
    "workflow_complete": true,
    "auto_continue": false
  }
}
)");
}

TEST_F(StagesE2e, OptionsReachTheStage) {
  feature("001-auth");
  // A folder name resolves under specs/; further options are typed workflow arguments.
  RunResult r = run({"specify", "--stage", "1", "--json", "--feature", "001-auth", "--max-items=5", "--input",
                     "hello", "#", "->", "next"});
  EXPECT_EQ(r.status, 0) << r.err;
  const Json doc = util::parse_json(r.out);
  EXPECT_EQ(doc["context"]["dynamic"]["max_items"], 5);
  // The words from "#" on are accepted and do not become part of the input, although a stray word
  // after the workflow name is a usage error in UsageErrorsEndWithTwo. The next command below
  // lists feature, input and limit in an order of its own, not in the order given here.
  EXPECT_EQ(doc["context"]["user_provided"]["input"], "hello");
  // The next call carries what this one was given.
  EXPECT_EQ(doc["next"]["command"], "quenz-brolt specify --stage=2 --feature=specs/001-auth --input=hello --max-items=5");

  // Any other --feature value is the feature description.
  r = run({"specify", "--stage=3", "--feature=user login", "--max-items", "7", "--verbose"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("| Create the branch for user login."), std::string::npos) << r.out;

  r = run({"specify", "--stage=1", "--dry-run", "--json"});
  EXPECT_EQ(r.status, 0);
  // A dry run still answers with status 0 and a normal document; just the prompt is replaced by
  // this fixed text.
  EXPECT_EQ(util::parse_json(r.out)["prompt"]["rendered_content"], "[Dry run - prompt not loaded]");
}

// Every form of a folder inside the repository is carried as specs/<name>.
TEST_F(StagesE2e, FeatureFolderFormsAreCarriedRelative) {
  // The state file is needed because the loop also runs a plan stage and update-stage, which work
  // on the feature's state.
  feature("001-auth", R"({"feature": {"short_name": "auth"}})");
  const std::string root = repo.path().string();
  // The folder's own name allows a path that leaves the repository and comes back in. For a root
  // /tmp/x the first form is ../x/specs/001-auth, the second /tmp/x/specs/001-auth, and the third
  // takes a detour through ".." and ends in a slash. All of them must come out as specs/001-auth.
  const std::string name = repo.path().filename().string();
  for (const std::string& given : Args{"../" + name + "/specs/001-auth", root + "/specs/001-auth",
                                        root + "/specs/../specs/001-auth/", "./specs/001-auth", "001-auth"}) {
    SCOPED_TRACE(given);
    RunResult r = run({"specify", "--stage=1", "--json", "--feature=" + given});
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc = util::parse_json(r.out);
    EXPECT_EQ(doc["context"]["computed"]["feature_dir"], "specs/001-auth");
    EXPECT_EQ(doc["next"]["command"], "quenz-brolt specify --stage=2 --feature=specs/001-auth");
    EXPECT_EQ(doc["output"]["completion_command"],
              "quenz-brolt update-stage specify 01 --status completed --feature=specs/001-auth");

    r = run({"plan", "--stage=2", "--json", "--feature=" + given});
    doc = util::parse_json(r.out);
    // The blanks around the text matter: without them a path with something added, such as a
    // trailing slash, would match too.
    EXPECT_NE(doc["prompt"]["rendered_content"].get<std::string>().find(" feature_dir=specs/001-auth "),
              std::string::npos);

    // The same stage on the text road, where the folder must be reduced in the prompt as well as
    // in the NEXT line.
    r = run({"plan", "--stage=2", "--feature=" + given});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("| command=plan feature_dir=specs/001-auth "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| NEXT: quenz-brolt plan --stage=3 --feature=specs/001-auth "), std::string::npos) << r.out;

    // Stage 2 of 4 does not finish the plan workflow, so "completed" is stored as in_progress. The
    // loop records the same stage once for each form of the path, and the message must be the same
    // each time.
    r = run({"update-stage", "plan", "02", "--status", "completed", "--feature=" + given});
    EXPECT_EQ(r.out,
              "[ok] plan stage 02-setup: completed (recorded as in_progress in specs/001-auth/.state/state.json)\n");
  }
}

// ---- the text road --------------------------------------------------------------

TEST_F(StagesE2e, StageBox) {
  // The input holds a blank, so the NEXT line has to quote it to stay one shell word, while the
  // prompt shows it bare. The box is 68 columns wide, which leaves 64 for text between the
  // borders.
  const RunResult r = run({"specify", "--stage=2", "--input=two words"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, R"(+------------------------------------------------------------------+
| STAGE: 2/6 - Input Collection                                    |
|                                                                  |
| # Input Collection                                               |
|                                                                  |
| Ask the user for the feature description (given: two words).     |
|                                                                  |
| NEXT: quenz-brolt specify --stage=3 --input='two words'          |
+------------------------------------------------------------------+
)");
}

TEST_F(StagesE2e, ErrorBoxes) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get the
    // repository as their argument. Null means the case needs no preparation.
    void (*setup)(const testing::GitRepo& repo);
    Args args;
    const char* box;
  };
  // Messages wrap at 64 columns, but a RECOVERY line stays in one piece and pushes the right
  // border out, so its command can be run as printed. The same broken state gives two titles:
  // "Corrupted state file" when plan has to detect its stage, "State file error" when --stage=2 is
  // given. The invalid stage case has no state file, which shows that the stage number is refused
  // before the missing state is.
  const Case cases[] = {
      {"no fragments", nullptr, {"clarify", "--stage=1"}, R"(+------------------------------------------------------------------+
| ERROR: No fragments found                                        |
|                                                                  |
| No prompt fragments found for command: clarify                   |
|                                                                  |
| RECOVERY: quenz-brolt clarify --stage=1                          |
+------------------------------------------------------------------+
)"},
      {"no feature branch", nullptr, {"plan"}, R"(+------------------------------------------------------------------+
| ERROR: No feature branch detected                                |
|                                                                  |
| You must be on a feature branch to run this command. The current |
| branch does not match any feature directory in specs/.           |
|                                                                  |
| RECOVERY: quenz-brolt create-feature 'your feature'  OR  git checkout <feature-branch> |
+------------------------------------------------------------------+
)"},
      {"corrupt feature state",
       [](const testing::GitRepo& git) {
         // An empty array is valid JSON, so parsing succeeds and it is the check for an object
         // that has to refuse it.
         git.write("specs/001-auth/.state/state.json", "[]");
         // The call names no feature, so the branch is what leads the program to this state file.
         git.branch("001-auth");
       },
       {"plan"}, R"(+------------------------------------------------------------------+
| ERROR: Corrupted state file                                      |
|                                                                  |
| Feature state file is corrupted:                                 |
| specs/001-auth/.state/state.json: the state is not a JSON object |
|                                                                  |
| RECOVERY: rm specs/001-auth/.state/state.json && quenz-brolt plan --stage=1 |
+------------------------------------------------------------------+
)"},
      {"corrupt wiki state", [](const testing::GitRepo& git) { git.write("wiki/state.json", "[]"); },
       {"wikiforge"}, R"(+------------------------------------------------------------------+
| ERROR: Corrupted state file                                      |
|                                                                  |
| Wiki state file is corrupted: wiki/state.json: the state is not  |
| a JSON object                                                    |
|                                                                  |
| RECOVERY: rm wiki/state.json && quenz-brolt wikiforge --stage=1  |
+------------------------------------------------------------------+
)"},
      {"corrupt wiki state elsewhere",
       [](const testing::GitRepo& git) { git.write("docs/my wiki/state.json", "[]"); },
       {"wikiforge", "--wiki-dir", "docs/my wiki"}, R"(+------------------------------------------------------------------+
| ERROR: Corrupted state file                                      |
|                                                                  |
| Wiki state file is corrupted: docs/my wiki/state.json: the state |
| is not a JSON object                                             |
|                                                                  |
| RECOVERY: rm 'docs/my wiki/state.json' && quenz-brolt wikiforge --stage=1 --wiki-dir='docs/my wiki' |
+------------------------------------------------------------------+
)"},
      {"invalid stage", [](const testing::GitRepo& git) { git.write("specs/001-auth/spec.md", ""); },
       {"plan", "--stage=5", "--feature=001-auth"}, R"(+------------------------------------------------------------------+
| ERROR: Invalid stage                                             |
|                                                                  |
| Stage 5 is not valid. Command 'plan' has 4 stages.               |
|                                                                  |
| RECOVERY: quenz-brolt plan --stage=1                             |
+------------------------------------------------------------------+
)"},
      {"state file error", [](const testing::GitRepo& git) { git.write("specs/001-auth/.state/state.json", "[]"); },
       {"plan", "--stage=2", "--feature=001-auth"}, R"(+------------------------------------------------------------------+
| ERROR: State file error                                          |
|                                                                  |
| specs/001-auth/.state/state.json: the state is not a JSON object |
|                                                                  |
| RECOVERY: quenz-brolt create-feature 'your feature description'  |
+------------------------------------------------------------------+
)"},
      {"wiki folder outside", nullptr, {"wikiforge", "--wiki-dir=../elsewhere"}, R"(+------------------------------------------------------------------+
| ERROR: Invalid wiki folder                                       |
|                                                                  |
| Wiki folder lies outside the repository: ../elsewhere            |
|                                                                  |
| RECOVERY: quenz-brolt wikiforge                                  |
+------------------------------------------------------------------+
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new repository per case, because a branch or a broken state file left by one case would
    // change what the next one detects.
    testing::GitRepo fresh;
    fresh.write("memory/config.json", R"({"tools": {"vektan": {"mode": "none"}}})");
    fresh.commit("initial");
    // Calling a null function pointer is undefined behaviour, so cases without preparation must be
    // skipped here.
    if (c.setup) c.setup(fresh);
    const RunResult r = run_in(fresh, c.args);
    // These refusals end with 1 and print their box on standard output. Usage errors end with 2
    // and write to standard error instead.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.box);
  }
}

TEST_F(StagesE2e, WikiCompletion) {
  // One stage in the list is enough for priority P1 to count as done; the stages before it need
  // not be listed.
  repo.write("wiki/state.json", R"({"workflow_complete": false, "stages_complete": ["07-components"]})");
  RunResult r = run({"wikiforge", "--priority=P1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"(+------------------------------------------------------------------+
| COMPLETE: Wikiforge Complete                                     |
|                                                                  |
| All (priority P1) stages have been completed.                    |
|                                                                  |
| Next steps:                                                      |
|   - Review generated documentation in wiki/                      |
|   - Run with higher priority to generate more docs (e.g., --priority=P3) |
+------------------------------------------------------------------+
)");
  // Finishing the stages of one priority must not mark the whole workflow complete, since a run
  // with a higher priority still has stages to do.
  EXPECT_EQ(util::parse_json(repo.dir().read("wiki/state.json"))["workflow_complete"], false);

  // Replaces the state of the first half of the test. This time no priority is given, so the last
  // stage of the whole workflow is what counts.
  repo.write("wiki/state.json", R"({"workflow_complete": false, "stages_complete": ["16-summary"]})");
  r = run({"wikiforge"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"(+------------------------------------------------------------------+
| COMPLETE: Wikiforge Complete                                     |
|                                                                  |
| All stages have been completed.                                  |
|                                                                  |
| Next steps:                                                      |
|   - Review generated documentation in wiki/                      |
|   - Start new wiki: rm wiki/state.json && quenz-brolt wikiforge  |
+------------------------------------------------------------------+
)");
  // The file was written with false, so it is the wikiforge call itself that stored true when it
  // found all stages done.
  EXPECT_EQ(util::parse_json(repo.dir().read("wiki/state.json"))["workflow_complete"], true);
}

// ---- progress -------------------------------------------------------------------

TEST_F(StagesE2e, RecordedProgressMovesDetectionOn) {
  feature("001-auth", R"({"schema_version": "1.0", "feature": {"short_name": "auth"}})");
  // The short number 01 is resolved to the id 01-initialization. The status is stored for the
  // workflow as a whole, so it stays in_progress until the last stage is completed, as the call
  // with 06-complete further down shows.
  RunResult r = run({"update-stage", "specify", "01", "--status", "completed", "--feature=001-auth"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "[ok] specify stage 01-initialization: completed (recorded as in_progress in "
            "specs/001-auth/.state/state.json)\n");
  // Without --stage the program picks the stage after the recorded one: 01 is recorded as done, so
  // the answer is stage 2.
  r = run({"specify", "--json", "--feature=001-auth"});
  EXPECT_EQ(util::parse_json(r.out)["meta"]["stage"], 2);

  // The hook form, on the feature's branch.
  repo.branch("001-auth");
  // No --feature here: the branch checked out above is what names the feature to record into.
  r = run({"update-stage", "--prompt=specify", "--stage=2", "--status=completed"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run({"specify", "--json"});
  EXPECT_EQ(util::parse_json(r.out)["meta"]["stage"], 3);

  // The full stage id is accepted as well as a number, and stages 3 to 5 may be passed over.
  // Completing the last stage sets the workflow to completed.
  r = run({"update-stage", "specify", "06-complete", "--status", "completed", "--artifacts", "specs/001-auth/spec.md"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(state_of("001-auth")["specify"]["status"], "completed");
  EXPECT_EQ(state_of("001-auth")["specify"]["artifacts"], Json::parse(R"(["specs/001-auth/spec.md"])"));
  // There is no stage after the last one, so detection stays at 6 rather than counting on.
  r = run({"specify", "--json"});
  EXPECT_EQ(util::parse_json(r.out)["meta"]["stage"], 6);

  // Stages 3 to 5 were never recorded one by one. They are listed as completed because the
  // workflow as a whole is.
  r = run({"list-stages", "specify", "--json"});
  EXPECT_EQ(r.status, 0);
  const Json listed = util::parse_json(r.out);  // a loop over a member of a temporary would outlive it
  for (const Json& stage : listed["stages"]) EXPECT_EQ(stage["status"], "completed");
}

// The analysis stage the hooks name is recorded in the current analysis:
// the one of the analysis branch, else the newest.
TEST_F(StagesE2e, AnalysisStagesAreRecordedInTheCurrentAnalysis) {
  // There is no .analysis folder yet, so there is nothing to record into and the call must be
  // refused.
  RunResult r = run({"update-stage", "--prompt=analyze-project", "--stage=9", "--status=completed"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("| ERROR: No analysis found"), std::string::npos) << r.out;

  // Writes an analysis with a single stage in progress. Its current_chunk is set to 2 so that a
  // later check can tell whether completing the stage clears it.
  const auto analysis = [&](const std::string& folder, const std::string& scope, const std::string& stage,
                            int number) {
    repo.write(".analysis/" + folder + "/state.json",
               R"({"schema_version": "1.0", "workflow_complete": false, "current_stage": ")" + stage +
                   R"(", "current_stage_num": )" + std::to_string(number) + R"(, "inputs": {"scope": ")" + scope +
                   R"("}, "stages_complete": [], "stages": {")" + stage + R"(": {"status": "in_progress", )" +
                   R"("artifacts": [], "stage_num": )" + std::to_string(number) + R"(, "current_chunk": 2}}})");
  };
  const auto state = [&](const std::string& folder) {
    return util::parse_json(repo.dir().read(".analysis/" + folder + "/state.json"));
  };
  // Two analyses with different scopes and stages, so a record that lands in the wrong one is
  // noticed. The time in the folder name makes the second the newer.
  analysis("demo-20260101-000000", "A", "03a-full-app", 9);
  analysis("demo-20260102-000000", "B", "03b-cross-cutting", 10);

  // No analysis branch: the newest analysis, in its scope.
  r = run({"update-stage", "--prompt=analyze-project", "--stage=10", "--status=completed"});
  // An analysis keeps a status for each stage, so "completed" is stored as completed here, where
  // specify and plan store in_progress before their last stage.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "[ok] analyze-project stage 03b-cross-cutting: completed (recorded as completed in "
            ".analysis/demo-20260102-000000/state.json)\n");
  Json newest = state("demo-20260102-000000");
  EXPECT_EQ(newest["stages_complete"], Json::parse(R"(["03b-cross-cutting"])"));
  EXPECT_EQ(newest["stages"]["03b-cross-cutting"]["status"], "completed");
  // Holds for a null value and for a missing key alike, because operator[] on a non-const object
  // adds a missing key as null.
  EXPECT_EQ(newest["stages"]["03b-cross-cutting"]["current_chunk"], nullptr);

  // The analysis branch names the older one; without a stage the recorded one is meant.
  testing::RunOptions on_branch;
  // The options are built by hand because the fixture's run() has no way to add a variable to the
  // environment. The variable applies to this one call, so later calls go back to the newest
  // analysis.
  on_branch.cwd = repo.path();
  on_branch.env = testing::git_env(repo.home());
  on_branch.env.emplace_back("TALLWEN_ANALYSIS_BRANCH", "analysis/demo-20260101-000000");
  on_branch.program = program;
  r = testing::run_program({"update-stage", "analyze-project", "--status", "skipped", "--artifacts", "a.md"}, on_branch);
  EXPECT_EQ(r.status, 0) << r.out;
  const Json older = state("demo-20260101-000000");
  // The call gave no stage, so the current_stage of the older analysis, 03a-full-app, was used. A
  // skipped stage is stored as completed.
  EXPECT_EQ(older["stages"]["03a-full-app"]["status"], "completed");
  EXPECT_EQ(older["stages"]["03a-full-app"]["artifacts"], Json::parse(R"(["a.md"])"));

  // What cannot be mapped is refused; a failed stage changes nothing.
  const std::string before = repo.dir().read(".analysis/demo-20260102-000000/state.json");
  // The newest analysis is current again, with scope B. Stage 9 is the scope A stage of the older
  // one, so the number alone does not make it valid here.
  for (const Args& args : {Args{"update-stage", "analyze-project", "9", "--status", "completed"},
                           Args{"update-stage", "analyze-project", "17", "--status", "completed"},
                           Args{"update-stage", "analyze-project", "03a2-questions-part2", "--status", "completed"}}) {
    SCOPED_TRACE(util::join(args, " "));
    r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("| ERROR: Unknown stage"), std::string::npos) << r.out;
  }
  r = run({"update-stage", "analyze-project", "11", "--status", "failed"});
  EXPECT_EQ(r.status, 0);
  // `before` was taken ahead of the refused calls, so this comparison shows that neither they nor
  // the failed stage changed a byte of the file.
  EXPECT_EQ(repo.dir().read(".analysis/demo-20260102-000000/state.json"), before);
}

TEST_F(StagesE2e, TextRoadRecordsAndDetects) {
  feature("001-auth", R"({"feature": {"short_name": "auth"}})");
  repo.branch("001-auth");
  // The text road writes down the stage it shows. The first call shows stage 1 and records it, and
  // the second takes that one as done and moves on to stage 2. Repeating a call without --stage is
  // therefore not without effect.
  RunResult r = run({"plan"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("| STAGE: 1/4 - Initialization"), std::string::npos);
  EXPECT_EQ(state_of("001-auth")["plan"]["current_stage"], "01-initialization");
  r = run({"plan"});
  EXPECT_NE(r.out.find("| STAGE: 2/4 - Setup"), std::string::npos);
  // The list follows from the one recorded stage: those before 02-setup are completed, that stage
  // is in progress, and those after it are pending.
  r = run({"list-stages", "plan"});
  EXPECT_EQ(r.out,
            "plan: 4 stages, state specs/001-auth/.state/state.json\n"
            "  1  01-initialization  Initialization           completed\n"
            "  2  02-setup           Setup                    in_progress\n"
            "  3  03-research        Research & Initial Plan  pending\n"
            "  4  04-design          Design                   pending\n");
}

// A --feature value that is a path names the feature folder, existing or
// not: a missing one is refused, and nothing is recorded into the feature of
// the branch checked out. The folder of all features is none of them. Only a
// value that cannot be a path is a description.
TEST_F(StagesE2e, AFeatureValueThatIsAPathIsAFolder) {
  // The checked-out feature already has a plan at stage 1. If a refused call fell back to the
  // branch and recorded stage 2, this text would change.
  const std::string alpha = R"({"feature": {"short_name": "alpha"}, "plan": {"status": "in_progress", "current_stage": "01-initialization"}})";
  feature("001-alpha", alpha);
  feature("002-beta", R"({"feature": {"short_name": "beta"}})");
  repo.commit("features");
  repo.branch("feature/001-alpha");
  // The missing folder, "." and "specs" are each tried with update-stage and on at least one of
  // the roads that show a stage, because all of these must refuse before anything is written.
  for (const Args& args : {Args{"plan", "--stage=2", "--feature=specs/002-typo", "--json"},
                           Args{"plan", "--stage=2", "--feature=specs/002-typo"},
                           Args{"update-stage", "plan", "02", "--status", "completed", "--feature=specs/002-typo"},
                           Args{"plan", "--stage=2", "--feature=.", "--json"},
                           Args{"plan", "--stage=2", "--feature=specs"},
                           Args{"update-stage", "plan", "02", "--status", "completed", "--feature=."},
                           Args{"update-stage", "plan", "02", "--status", "completed", "--feature=specs"}}) {
    SCOPED_TRACE(util::join(args, " "));
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(repo.dir().read("specs/001-alpha/.state/state.json"), alpha);
    EXPECT_FALSE(repo.dir().exists("specs/.state")) << "the folder of all features got a state";
  }
  // The text holds blanks and names no path, so it is taken as a description and appears in the
  // prompt, even though the branch of another feature is checked out.
  const RunResult described = run({"specify", "--stage=3", "--feature=Users log in"});
  EXPECT_EQ(described.status, 0) << described.out;
  EXPECT_NE(described.out.find("| Create the branch for Users log in."), std::string::npos) << described.out;
}

// The update-stage line remind-state prints, run as printed, records the
// stage the agent is on: on the JSON road, which records nothing when it
// answers, the one after the stage recorded done; on the text road the stage
// it shows.
TEST_F(StagesE2e, TheHooksUpdateLineRecordsTheStageTheAgentIsOn) {
  feature("001-auth", R"({"feature": {"short_name": "auth"}, "specify": {"status": "in_progress", "current_stage": "03-branch-setup"}})");
  repo.commit("feature");
  repo.branch("feature/001-auth");
  // Runs the hook with an edited file of the feature on its standard input, and returns the
  // command it prints, from the program's name to the end of that line.
  const auto remind = [this] {
    testing::RunOptions options;
    options.cwd = repo.path();
    options.env = testing::git_env(repo.home());
    options.program = program;
    options.input = R"({"tool_input": {"file_path": "specs/001-auth/spec.md"}})";
    const RunResult r = testing::run_program({"hooks", "remind-state", "--agent", "cursor-agent"}, options);
    const std::size_t at = r.out.find("quenz-brolt update-stage");
    // A fatal assertion cannot be used in a function that returns a value, so a missing line is
    // reported here and the empty string returned below.
    EXPECT_NE(at, std::string::npos) << r.out;
    // If no newline follows, find() gives npos and the length becomes very large; substr() then
    // simply takes the rest of the output.
    return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
  };
  ASSERT_EQ(run({"update-stage", "specify", "03", "--status", "completed"}).status, 0);
  // The JSON answer shows stage 4 but records nothing, so the state still names stage 3 when the
  // hook runs next. The hook has to count on by one to name the right stage.
  ASSERT_EQ(util::parse_json(run({"specify", "--json"}).out)["meta"]["stage"], 4);
  const std::string line = remind();
  EXPECT_EQ(line, "quenz-brolt update-stage --prompt=specify --stage=4 --status=completed --feature=specs/001-auth");
  const testing::ShellLine words = testing::shell_words(line);
  // The first word is the program's own name, which run() supplies itself, so it is left out.
  ASSERT_EQ(run(Args(words.words.begin() + 1, words.words.end())).status, 0);
  EXPECT_EQ(util::parse_json(run({"specify", "--json"}).out)["meta"]["stage"], 5);

  // The text road records the stage it shows; the line names that stage.
  ASSERT_EQ(run({"specify", "--stage=5"}).status, 0);
  // Stage 5 was recorded by being shown, not by being completed, so the hook must name 5 and not
  // go on to 6.
  EXPECT_EQ(remind(), "quenz-brolt update-stage --prompt=specify --stage=5 --status=completed --feature=specs/001-auth");
}

// Stage 0 is the stage's own refusal on each road, not a usage error.
TEST_F(StagesE2e, StageZeroIsRefusedByTheStage) {
  RunResult r = run({"specify", "--stage=0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("| ERROR: Invalid stage "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| Stage 0 is not valid. Command 'specify' has 6 stages. "), std::string::npos) << r.out;
  r = run({"specify", "--stage=0", "--json"});
  EXPECT_EQ(r.status, 1);
  // The JSON road writes no document for this refusal: standard output stays empty and the message
  // goes to standard error, while the text road prints a box.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: stage must be a positive integer\n");
}

// An answer that cannot be written is a failure: status 1 and one line on
// standard error, for a full disk and a closed standard output alike; a
// hook keeps status 0.
TEST_F(StagesE2e, AnAnswerThatCannotBeWrittenFails) {
  // The path becomes part of a line that sh reads, so it must be quoted in case it holds blanks or
  // other special characters.
  const std::string quoted = util::shell_quote(program.string());
  // The number is the expected exit status. /dev/full accepts being opened but fails on writing,
  // and >&- starts the program with standard output closed.
  const std::pair<std::string, int> cases[] = {
      {quoted + " specify --stage=1 --json > /dev/full", 1},
      {quoted + " specify --stage=1 >&-", 1},
      {quoted + " list-stages specify > /dev/full", 1},
      {quoted + " list-stages specify --json >&-", 1},
      {quoted + " update-stage specify 01 --status completed --feature=001-auth > /dev/full", 1},
      {quoted + " hooks session-start < /dev/null > /dev/full", 0},
  };
  // With the feature in place, the update-stage case has a valid target, so the failed write is
  // what its status 1 stands for.
  feature("001-auth", R"({"feature": {"short_name": "auth"}})");
  for (const auto& [line, status] : cases) {
    SCOPED_TRACE(line);
    util::ProcessOptions options;
    options.cwd = repo.path();
    options.env = testing::git_env(repo.home());
    const util::ProcessResult r = util::run_process({"sh", "-c", line}, options);
    EXPECT_EQ(r.exit_code, status) << r.err;
    // The hook must stay silent about the failed write too, so its standard error is expected to
    // be empty.
    EXPECT_EQ(r.err, status == 0 ? "" : "Error: the answer could not be written to standard output\n");
  }
}

TEST_F(StagesE2e, UsageErrorsEndWithTwo) {
  // In order: a stage that is not a number, a word that belongs to no option, a missing status, an
  // unknown status, a workflow named twice with different values, and no workflow at all for
  // update-stage and for list-stages.
  const Args cases[] = {
      {"specify", "--stage", "two"},
      {"specify", "stray-word"},
      {"update-stage", "specify", "01"},
      {"update-stage", "specify", "01", "--status=done"},
      {"update-stage", "specify", "01", "--prompt=plan", "--status", "completed"},
      {"update-stage", "--status", "completed"},
      {"list-stages"},
  };
  for (const Args& args : cases) {
    SCOPED_TRACE(util::join(args, " "));
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // rfind() with position 0 can match at the very start only, so this checks the beginning of
    // the text.
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    // The first newline must also be the last character, which means exactly one line. For empty
    // output both sides would be npos and agree, but the check above already fails in that case.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

}  // namespace
}  // namespace quenz_brolt
