/*
 * Checks how a stage of a workflow is chosen and run, from the path of a state file up to whole
 * runs through run_staged_command. The detection tests call the detail functions directly, with a
 * state file written beforehand. The run tests go through the text road, which prints boxes and
 * records progress, or the JSON road, which answers with one document and leaves the state alone.
 * The fixtures share a temporary repository as the working folder, so relative paths land in it.
 * Their streams keep growing, so a test that runs twice calls clear() before it reads the second
 * answer.
 */
#include "core/stage/stages.hpp"

#include "core/assets/prompts.hpp"
#include "core/stage/stages_fixture.hpp"
#include "util/errors.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenz_brolt::core::stage {
namespace {

using Strings = std::vector<std::string>;

// Makes the ids "01-s", "02-s" and so on. The zero is put in front as it stands and not padded to
// a width, so keep count at 9 or below: the tenth id would be "010-s".
Strings ids(int count) {
  Strings out;
  for (int i = 1; i <= count; ++i) out.push_back("0" + std::to_string(i) + "-s");
  return out;
}

Json parse(const std::string& text) { return util::parse_json(text); }

// An absent or empty value gives the placeholder path, and a bare name is put under specs/. A
// value that already starts with specs and either separator, or that is absolute in the POSIX,
// drive or share form, keeps its own start. "specsx/001" shows that the prefix counts only with
// its separator. The tail is joined with forward slashes even after backslashes.
TEST(BuildStatePath, Forms) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "specs/<feature-dir>/.state/state.json"},
      {"", "specs/<feature-dir>/.state/state.json"},
      {"001-auth", "specs/001-auth/.state/state.json"},
      {"specs/001-auth", "specs/001-auth/.state/state.json"},
      {"specs\\001-auth", "specs\\001-auth/.state/state.json"},
      {"/work/specs/001", "/work/specs/001/.state/state.json"},
      {"C:\\work\\001", "C:\\work\\001/.state/state.json"},
      {"\\\\server\\share", "\\\\server\\share/.state/state.json"},
      {"specsx/001", "specs/specsx/001/.state/state.json"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.value_or("<none>"));
    EXPECT_EQ(detail::build_state_path(value), expected);
  }
}

// ---- feature detection -----------------------------------------------------------

class FeatureDetection : public StagesFixture {
 protected:
  // Fixes the workflow to specify and sends notices to the captured console, so that a test varies
  // just the stage list and the folder. The default folder is a bare name, without specs/.
  std::int64_t detect(const Strings& stages, std::optional<std::string> feature_dir = "001-x") {
    return detail::auto_detect_stage("specify", feature_dir, stages, console);
  }
};

// A completed record answers the last stage, so 02 of 4 gives 4. A record in progress answers the
// stage after the recorded one, held at the end of the list: 02 of 5 gives 3, and 05 of 5 stays 5.
// An empty stage, a pending status, a record of another workflow, a value that is no object and an
// absent file all give 1.
TEST_F(FeatureDetection, FromTheRecord) {
  struct Case {
    const char* state;  // none: no state file
    int stage_count;
    std::int64_t expected;
  };
  const Case cases[] = {
      {R"({"specify": {"status": "completed", "current_stage": "02-s"}})", 4, 4},
      {R"({"specify": {"status": "in_progress", "current_stage": "02-s"}})", 5, 3},
      {R"({"specify": {"status": "in_progress", "current_stage": "05-s"}})", 5, 5},
      {R"({"specify": {"status": "in_progress", "current_stage": ""}})", 5, 1},
      {R"({"specify": {"status": "pending"}})", 5, 1},
      {R"({"plan": {"status": "in_progress", "current_stage": "03-s"}})", 5, 1},  // no record of its own
      {R"({"specify": "not a record"})", 5, 1},
      {nullptr, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state ? c.state : "<no state>");
    // The feature folder exists in each row, so the row without a state tests an absent file and
    // not an absent folder.
    repo.write("specs/001-x/spec.md", "");
    if (c.state) {
      feature_state("001-x", c.state);
    } else {
      // Rows share one repository, so the state of the row before has to go. The relative path
      // works because the fixture made the repository the working folder.
      std::filesystem::remove("specs/001-x/.state/state.json");
    }
    EXPECT_EQ(detect(ids(c.stage_count)), c.expected);
  }
  // None of these records deserves a notice, not even the malformed one. One check after the loop
  // covers the rows together because the stream gathers their output.
  EXPECT_EQ(console_out.str(), "");
}

// A loop whose run is finished (its last stage recorded, so the workflow is
// completed) starts again at stage 1; any other completed workflow answers
// its last stage.
TEST_F(FeatureDetection, AFinishedLoopStartsItsNextRun) {
  feature_state("001-x", R"({"review": {"status": "completed", "current_stage": "02-remediation"},
                             "plan": {"status": "completed", "current_stage": "04-design"}})");
  EXPECT_EQ(detail::auto_detect_stage("review", "001-x", {"01-review", "02-remediation"}, console), 1);
  // The list from ids(4) holds "04-s" and not the recorded "04-design", so the answer 4 rests on
  // the completed status and the length of the list, not on finding the recorded stage.
  EXPECT_EQ(detail::auto_detect_stage("plan", "001-x", ids(4), console), 4);
}

// The state records stage 1, so an answer of 2 means that this state was found and an answer of 1
// means that no state was used.
TEST_F(FeatureDetection, FolderOfTheArgumentOrOfTheBranch) {
  feature_state("001-x", R"({"specify": {"status": "in_progress", "current_stage": "01-s"}})");
  EXPECT_EQ(detect(ids(5), "specs/001-x"), 2);
  // Detection treats a folder outside the repository like one without a state and starts at 1.
  // Refusing such a folder is left to the run itself, which the tests of both roads cover.
  EXPECT_EQ(detect(ids(5), "/outside/the/repository"), 1);
  EXPECT_EQ(detect(ids(5), std::nullopt), 1);  // on main: no feature folder
  // From here the branch names the feature, so an absent and an empty argument both lead to
  // specs/001-x. The same call with no argument gave 1 on main just above.
  repo.branch("001-x");
  EXPECT_EQ(detect(ids(5), std::nullopt), 2);
  EXPECT_EQ(detect(ids(5), ""), 2);
}

TEST_F(FeatureDetection, UnknownRecordedStageWarnsAndRestarts) {
  // The brackets look like console markup. The expected text holds them unchanged, so a recorded
  // id has to be printed literally, whatever it contains.
  feature_state("001-x", R"({"specify": {"status": "in_progress", "current_stage": "[bold]99-gone"}})");
  EXPECT_EQ(detect(ids(7)), 1);
  // The list in the notice stops after five ids: seven stages show five and three dots, while four
  // stages are shown whole and without dots. Both notices stay in the stream and are compared
  // together below.
  EXPECT_EQ(detect(ids(4)), 1);
  EXPECT_EQ(console_out.str(),
            "Warning: Stage '[bold]99-gone' not found in available stages\n"
            "  Available stages: 01-s, 02-s, 03-s, 04-s, 05-s...\n"
            "  Restarting workflow from stage 1\n"
            "Warning: Stage '[bold]99-gone' not found in available stages\n"
            "  Available stages: 01-s, 02-s, 03-s, 04-s\n"
            "  Restarting workflow from stage 1\n");
}

// Detection lets the parse error through to its caller instead of guessing a stage. The JSON road
// catches this case and starts at 1, so the decision belongs to the caller.
TEST_F(FeatureDetection, CorruptStatePassesOn) {
  feature_state("001-x", "{not json");
  EXPECT_THROW(detect(ids(3)), util::JsonParseError);
}

// ---- wiki detection -------------------------------------------------------------

class WikiDetection : public StagesFixture {};

// An expected nullopt means that no stage is left within the priority. A pending current stage is
// answered itself, and one in progress or without a status moves on by one, from 06 to 7.
// Otherwise the highest completed number counts, gaps or not: 01 and 05 give 6. With the current
// stage 06 completed but not listed, this again gives 5 + 1 = 6. P1 ends at 7 and P2 at 12, so 07
// done leaves nothing for P1 but gives 8 without a priority.
TEST_F(WikiDetection, FromTheWikiState) {
  const char* first_five = R"("01-check-vektan", "02-business-context", "03-quickstart", "04-overview", "05-diagrams")";
  struct Case {
    std::string state;  // "": no state file
    std::optional<std::string> priority;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt, 1},
      {"", "P2", 1},
      {std::string(R"({"stages_complete": [)") + first_five +
           R"(], "current_stage": "06-flows", "current_status": "pending"})",
       std::nullopt, 6},
      {std::string(R"({"stages_complete": [)") + first_five +
           R"(], "current_stage": "06-flows", "current_status": "in_progress"})",
       std::nullopt, 7},
      {std::string(R"({"stages_complete": [)") + first_five + R"(], "current_stage": "06-flows"})", std::nullopt, 7},
      {std::string(R"({"stages_complete": [)") + first_five +
           R"(], "current_stage": "06-flows", "current_status": "completed"})",
       std::nullopt, 6},
      {R"({"stages_complete": ["01-check-vektan", "05-diagrams"]})", std::nullopt, 6},
      {R"({"stages_complete": ["07-components"]})", "P1", std::nullopt},
      {R"({"stages_complete": ["07-components"]})", std::nullopt, 8},
      {R"({"stages_complete": ["07-components"], "current_stage": "13-errors", "current_status": "pending"})",
       "P2", 8},  // a current stage beyond the cut-off is ignored
      // A wiki marked complete starts its next run.
      {R"({"workflow_complete": true})", std::nullopt, 1},
      {R"({"workflow_complete": true})", "P1", 1},
      {R"({"stages_complete": ["16-summary"]})", "p3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state + " / " + c.priority.value_or("<none>"));
    if (c.state.empty()) {
      // An absent file and an empty one are different cases, and the file of an earlier row could
      // still be there, so an empty state text removes it.
      std::filesystem::remove("wiki/state.json");
    } else {
      repo.write("wiki/state.json", c.state);
    }
    EXPECT_EQ(detail::auto_detect_wikiforge_stage(c.priority, std::nullopt), c.expected);
  }
}

TEST_F(WikiDetection, OtherFolderAndCorruptState) {
  repo.write("docs/wiki/state.json", R"({"stages_complete": ["01-check-vektan"]})");
  EXPECT_EQ(detail::auto_detect_wikiforge_stage(std::nullopt, "docs/wiki"), 2);
  // The state under docs/wiki would give 2, so the answer 1 proves that an empty folder name falls
  // back to wiki, where no state exists yet. The corrupt file written next is read from that same
  // default folder.
  EXPECT_EQ(detail::auto_detect_wikiforge_stage(std::nullopt, ""), 1);  // the default folder, without a state
  repo.write("wiki/state.json", "[1, 2");
  EXPECT_THROW(detail::auto_detect_wikiforge_stage(std::nullopt, std::nullopt), util::JsonParseError);
}

// ---- the text road --------------------------------------------------------------

class TextRoad : public StagesFixture {
 protected:
  // The context stands for the options given to the command. The result tells whether the stage
  // succeeded, and its boxes are appended to out.
  bool run(const std::string& command, std::optional<std::int64_t> stage, std::optional<std::string> feature_dir,
           const Json& context = Json::object(), const StagedOptions& options = {}) {
    return run_staged_command(command, stage, feature_dir, context, "text", options, io());
  }
};

TEST_F(TextRoad, DetectedStageRunsAndIsRecordedInProgress) {
  feature_state("001-x", R"({"feature": {"short_name": "auth"}, "plan": {"status": "in_progress", "current_stage": "01-initialization"}})");
  // Two of these names belong to the runner and must lose, or an option could point the prompt at
  // another workflow or folder. The third is unknown to the runner and passes through to the
  // prompt.
  const Json context = parse(R"({"command": "evil", "feature_dir": "elsewhere", "note": "hi"})");
  EXPECT_TRUE(run("plan", std::nullopt, "001-x", context));
  // The runner's own values win over the options; the state's prompt values fill the rest.
  EXPECT_NE(out.str().find("| command=plan feature_dir=specs/001-x short_name=auth             |\n"
                           "| stage_id=02-setup note=hi "),
            std::string::npos)
      << out.str();
  // The folder was given as a bare name, yet the command carries specs/001-x, so the path is
  // resolved before the command is built. Stage 2 was detected from the recorded stage 1, hence 3
  // here.
  EXPECT_NE(out.str().find("| NEXT: quenz-brolt plan --stage=3 --feature=specs/001-x"), std::string::npos);
  const Json state = parse(state_text("001-x"));
  EXPECT_EQ(state["plan"]["status"], "in_progress");
  EXPECT_EQ(state["plan"]["current_stage"], "02-setup");
}

// Completes the order of precedence: the runner's own values first, then the options, then the
// state. The name is in both of the last two here, and "mine" has to replace "auth" in the prompt.
TEST_F(TextRoad, CommandOptionsWinOverStateValues) {
  feature_state("001-x", R"({"feature": {"short_name": "auth"}})");
  EXPECT_TRUE(run("plan", 2, "001-x", parse(R"({"short_name": "mine"})")));
  EXPECT_NE(out.str().find("short_name=mine"), std::string::npos) << out.str();
}

// Showing the last stage records it in progress like any other; its
// completion command completes the workflow once the work is done.
TEST_F(TextRoad, TerminalStageIsRecordedInProgressUntilItsCompletionCommand) {
  feature_state("001-x", R"({"plan": {"status": "in_progress", "current_stage": "03-research"}})");
  EXPECT_TRUE(run("plan", std::nullopt, "001-x"));
  EXPECT_NE(out.str().find("| STAGE: 4/4 - Design"), std::string::npos) << out.str();
  // The status is still in_progress although no stage follows. If showing the stage completed the
  // workflow, unfinished work would count as done.
  const Json state = parse(state_text("001-x"));
  EXPECT_EQ(state["plan"]["status"], "in_progress");
  EXPECT_EQ(state["plan"]["current_stage"], "04-design");
}

TEST_F(TextRoad, FailedStageLeavesTheStateAsItWas) {
  const std::string before = R"({"specify": {"status": "in_progress", "current_stage": "02-input-collection"}})";
  feature_state("001-x", before);
  EXPECT_FALSE(run("specify", std::nullopt, "001-x"));  // stage 3 needs a feature description
  EXPECT_NE(out.str().find("| ERROR: Missing --feature"), std::string::npos) << out.str();
  // The comparison is of the raw text, so even a rewrite with the same values in another layout
  // would fail.
  EXPECT_EQ(state_text("001-x"), before);
  // The recorded stage is still 02, so detection answers 3 again and a retry meets the stage that
  // failed.
  EXPECT_EQ(detail::auto_detect_stage("specify", "001-x", assets::get_stage_order("specify"), console), 3);
}

TEST_F(TextRoad, NothingIsRecordedWithoutAStateOrOnADryRun) {
  // Creates the feature folder without a state file. The stage runs there, but recording needs an
  // existing state and must not create one.
  repo.write("specs/001-x/spec.md", "");
  EXPECT_TRUE(run("specify", 1, "001-x"));
  EXPECT_FALSE(repo.dir().exists("specs/001-x/.state/state.json"));

  const std::string before = R"({"plan": {"status": "in_progress", "current_stage": "01-initialization"}})";
  feature_state("001-x", before);
  // Drops the boxes of the first run, so that the search below sees just the dry run. Stage 4
  // would otherwise be recorded over stage 1, which the comparison of the state text rules out.
  clear();
  EXPECT_TRUE(run("plan", 4, "001-x", Json::object(), StagedOptions{.dry_run = true}));
  EXPECT_NE(out.str().find("[Dry run - prompt not loaded]"), std::string::npos);
  EXPECT_EQ(state_text("001-x"), before);
}

TEST_F(TextRoad, BranchAgnosticAndStandaloneWorkflowsNeedNoFeatureFolder) {
  // There is no feature on main, and specify can start without one. The option max_items reaches
  // the prompt as a value, and the next command carries no --feature because no folder was
  // resolved.
  EXPECT_TRUE(run("specify", std::nullopt, std::nullopt, parse(R"({"max_items": 3})")));
  EXPECT_NE(out.str().find("| STAGE: 1/6 - Initialization"), std::string::npos);
  EXPECT_NE(out.str().find("list at most 3 open questions"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("| NEXT: quenz-brolt specify --stage=2 "), std::string::npos);
  // Starting a workflow without a feature must not leave an empty specs folder behind.
  EXPECT_FALSE(repo.dir().exists("specs"));

  clear();
  // A standalone workflow does not resolve the feature: the name matches no folder, the stage
  // still runs, and the next command passes the name on as it was given.
  EXPECT_TRUE(run("wikiforge", std::nullopt, "ignored-for-standalone"));
  EXPECT_NE(out.str().find("| STAGE: 1/16 - Check quenz-vektan"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("| NEXT: quenz-brolt wikiforge --stage=2 --feature=ignored-for-standalone"),
            std::string::npos)
      << out.str();
}

// Both failures return false and print a box instead of throwing. There is no clear() between the
// calls, so the expected text also fixes their order. The JSON road throws for the same outside
// folder.
TEST_F(TextRoad, ErrorBoxesOnlyTheLibraryCanReach) {
  EXPECT_FALSE(run("constitution", 1, std::nullopt));
  EXPECT_FALSE(run("plan", 1, "/outside/the/repository"));
  EXPECT_EQ(out.str(), R"(+------------------------------------------------------------------+
| ERROR: Unknown workflow                                          |
|                                                                  |
| No workflow configuration found for command: constitution        |
|                                                                  |
| RECOVERY: quenz-brolt --help                                     |
+------------------------------------------------------------------+
+------------------------------------------------------------------+
| ERROR: Invalid feature folder                                    |
|                                                                  |
| Feature folder lies outside the repository:                      |
| '/outside/the/repository'                                        |
|                                                                  |
| RECOVERY: quenz-brolt create-feature 'your feature description'  |
+------------------------------------------------------------------+
)");
}

TEST_F(TextRoad, WikiCompletionMarksOnlyAFullRunComplete) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"P3", true}, {"p3", true}, {"P2", false}};
  for (const auto& [priority, marked] : cases) {
    SCOPED_TRACE(priority.value_or("<none>"));
    // Written anew in each round, because a wiki marked complete by the round before would start
    // again at stage 1 and not reach the completion box. Stage 16 stands first in the list to show
    // that the order of the entries does not matter.
    repo.write("wiki/state.json", R"({"stages_complete": ["16-summary", "12-decisions"]})");
    Json context = Json::object();
    if (priority) context["priority"] = *priority;
    clear();
    EXPECT_TRUE(run("wikiforge", std::nullopt, std::nullopt, context));
    EXPECT_NE(out.str().find("| COMPLETE: Wikiforge Complete"), std::string::npos);
    // A P2 run ends at stage 12, so its completion says nothing about the whole wiki and the mark
    // stays unset. An absent mark reads as false here.
    EXPECT_EQ(parse(repo.dir().read("wiki/state.json")).value("workflow_complete", false), marked);
  }
}

// ---- the JSON road --------------------------------------------------------------

class JsonRoad : public StagesFixture {
 protected:
  // Parses the whole of out, so the stream must hold exactly one document. A second call in the
  // same test needs clear() first, and a notice printed into out would break the parse. A failed
  // stage is expected to answer with a document too.
  Json answer(const std::string& command, std::optional<std::int64_t> stage, std::optional<std::string> feature_dir,
              bool expected_ok = true) {
    const bool ok = run_staged_command(command, stage, feature_dir, Json::object(), "json", {}, io());
    EXPECT_EQ(ok, expected_ok);
    return parse(out.str());
  }
};

TEST_F(JsonRoad, FolderResolvedAndStageDetected) {
  feature_state("001-x", R"({"specify": {"status": "in_progress", "current_stage": "01-initialization"}})");
  const Json doc = answer("specify", std::nullopt, "001-x");
  EXPECT_EQ(doc["meta"]["stage"], 2);
  EXPECT_EQ(doc["next"]["command"], "quenz-brolt specify --stage=3 --feature=specs/001-x");
  // The text road would have recorded 02 here. The JSON road reads the state for its choice and
  // leaves the file exactly as it was.
  EXPECT_EQ(state_text("001-x"), R"({"specify": {"status": "in_progress", "current_stage": "01-initialization"}})");
}

TEST_F(JsonRoad, NoticesGoToStandardErrorAndCorruptStateStartsAtOne) {
  feature_state("001-x", R"({"specify": {"status": "in_progress", "current_stage": "42-gone"}})");
  EXPECT_EQ(answer("specify", std::nullopt, "001-x")["meta"]["stage"], 1);
  // A notice on standard output would mix with the JSON and make it unreadable for the caller, so
  // it goes to the error console.
  EXPECT_EQ(console_out.str(), "");
  EXPECT_NE(err_out.str().find("Warning: Stage '42-gone' not found"), std::string::npos);

  feature_state("001-x", "{corrupt");
  clear();
  // The capture has to exist before the run, or the record would be missed. Only records of the
  // stage logger are counted, so that messages from elsewhere cannot upset the expected count of
  // one.
  util::log::Capture logs;
  EXPECT_EQ(answer("specify", std::nullopt, "001-x")["meta"]["stage"], 1);
  std::size_t own = 0;
  for (const auto& record : logs.records()) own += record.logger == "quenz_brolt.core.stages" ? 1 : 0;
  EXPECT_EQ(own, 1u);
}

// wikiforge --json picks its stage from the wiki state as the text road
// does, names the run's wiki folder in its commands and values, and answers
// the completion of a wiki with no stage left.
TEST_F(JsonRoad, WikiStageFromTheWikiState) {
  repo.write("docs/wiki/state.json", R"({"stages_complete": ["01-check-vektan"]})");
  const Json context = parse(R"({"wiki_dir": "docs/wiki"})");
  ASSERT_TRUE(run_staged_command("wikiforge", std::nullopt, std::nullopt, context, "json", {}, io()));
  const Json doc = parse(out.str());
  EXPECT_EQ(doc["meta"]["stage"], 2);
  // The fixture tree's next wiki fragment is 07.
  EXPECT_EQ(doc["next"]["command"], "quenz-brolt wikiforge --stage=7 --wiki-dir=docs/wiki");
  // The same state is now read by the text road, which must come to the same stage 2. Without the
  // reset its boxes would follow the JSON document.
  clear();
  ASSERT_TRUE(run_staged_command("wikiforge", std::nullopt, std::nullopt, context, "text", {}, io()));
  EXPECT_NE(out.str().find("| STAGE: 2/16 - "), std::string::npos) << out.str();

  clear();
  // Stage 7 is the last one of a P1 run, so nothing is left and the answer is the completion. It
  // reports stage 7 and still counts 16 stages in total.
  repo.write("docs/wiki/state.json", R"({"stages_complete": ["07-components"]})");
  ASSERT_TRUE(run_staged_command("wikiforge", std::nullopt, std::nullopt, parse(R"({"wiki_dir": "docs/wiki",
                                 "priority": "P1"})"), "json", {}, io()));
  Json done = parse(out.str());
  // The time differs from run to run, so a fixed text replaces it before the whole answer is
  // compared, key order included.
  done["meta"]["timestamp"] = "<timestamp>";
  EXPECT_EQ(util::to_json(done), R"json({
  "meta": {
    "version": "1.0.0",
    "skill": "wikiforge",
    "stage": 7,
    "stage_id": "07",
    "title": "Wikiforge Complete",
    "total_stages": 16,
    "status": "ok",
    "timestamp": "<timestamp>"
  },
  "context": {},
  "pre_validation": {
    "status": "passed",
    "checks": []
  },
  "execution_flow": [],
  "prompt": {
    "rendered_content": "All (priority P1) stages have been completed.\n\nNext steps:\n  - Review generated documentation in docs/wiki/\n  - Run with higher priority to generate more docs (e.g., --priority=P3)"
  },
  "post_validation": {
    "status": "passed",
    "checks": []
  },
  "next": {
    "workflow_complete": true,
    "auto_continue": false
  }
})json");
  EXPECT_EQ(repo.dir().read("docs/wiki/state.json"), R"({"stages_complete": ["07-components"]})")
      << "the JSON road writes no state";
}

// Separates two kinds of failure. A guard that fails still gives a JSON answer with an error code
// and the result false, as for stage 4 without a feature. A request that makes no sense, such as
// stage 0 or a folder outside the repository, throws.
TEST_F(JsonRoad, ErrorAnswersAndRefusedRequests) {
  const Json failed = answer("specify", 4, std::nullopt, false);
  EXPECT_EQ(failed["meta"]["error_code"], "PRE_VALIDATION_FAILED");
  EXPECT_THROW(run_staged_command("specify", 0, std::nullopt, Json::object(), "json", {}, io()),
               util::InvalidValueError);
  // The message matters here as well as the type, so the exception is caught by hand. FAIL()
  // covers the case in which nothing is thrown.
  try {
    run_staged_command("specify", 1, "/outside/the/repository", Json::object(), "json", {}, io());
    FAIL();
  } catch (const util::InvalidValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid feature_dir path: /outside/the/repository");
  }
}


// ---- the commands an answer carries, in its prompt ------------------------------

// The text of the boxes in the output: border and padding gone, lines joined
// by one blank as the box wrapped them.
std::string box_text(const std::string& out) {
  std::string text;
  for (const std::string& line : util::py_splitlines(out)) {
    // Borders begin with a plus sign and drop out here. The length test also keeps the subtraction
    // below from wrapping around for a short line.
    if (line.size() < 4 || line.front() != '|') continue;
    // Two characters go from each end: "| ab |" has six, and the two from position 2 are "ab". The
    // padding that fills the box is stripped after that.
    const std::string inner = util::py_rstrip(line.substr(2, line.size() - 4));
    // Blank lines are skipped, so paragraphs are joined by a single blank too, and a command that
    // was wrapped at a blank can be found as one string.
    if (!inner.empty()) text += (text.empty() ? "" : " ") + inner;
  }
  return text;
}

class AnswerCommands : public StagesFixture {
 protected:
  // The rendered prompt of a review stage on the given road.
  std::string prompt(const std::string& road, std::int64_t stage, const std::optional<std::string>& feature) {
    // A test calls this several times, and the JSON road needs a stream with a single document. On
    // the text road the result covers the whole box, title and NEXT line included, not just the
    // prompt.
    clear();
    EXPECT_TRUE(run_staged_command("review", stage, feature, Json::object(), road, {}, io())) << out.str();
    if (road == "json") return parse(out.str())["prompt"]["rendered_content"].get<std::string>();
    return box_text(out.str());
  }
};

// The body shows the finished completion command (values quoted, the run's
// --feature added), the next call and the loop's exit, the same on both
// command-line roads; a run that records nothing reads the "none" texts.
TEST_F(AnswerCommands, BothCommandLineRoadsFillThem) {
  feature_state("001 it's", R"({"review": {"status": "in_progress", "current_stage": "01-review"}})");
  // The folder as one shell word. A single quote cannot stand inside single quotes, so the word
  // closes, adds the quote in double quotes and opens again. The blank alone would already require
  // quoting.
  const std::string folder = "'specs/001 it'\"'\"'s'";
  for (const std::string road : {"json", "text"}) {
    SCOPED_TRACE(road);
    const std::string with_folder = prompt(road, 1, "specs/001 it's");
    EXPECT_NE(with_folder.find("Record: quenz-brolt update-stage review 01 --status completed --artifacts "
                               "'specs/001 it'\"'\"'s'/review.md --feature=" + folder),
              std::string::npos)
        << with_folder;
    EXPECT_NE(with_folder.find("Then: quenz-brolt review --stage=2 --feature=" + folder), std::string::npos)
        << with_folder;
    EXPECT_NE(with_folder.find("Done: quenz-brolt update-stage review 02 --status skipped --feature=" + folder),
              std::string::npos)
        << with_folder;

    // With no folder given and none on the branch there is no state to record into, so both
    // recording commands give way to a text. The next call is still usable and just lacks
    // --feature.
    const std::string without = prompt(road, 1, std::nullopt);
    EXPECT_NE(without.find("Record: (none: this run records no progress)"), std::string::npos) << without;
    EXPECT_NE(without.find("Then: quenz-brolt review --stage=2"), std::string::npos) << without;
    EXPECT_NE(without.find("Done: (none: this run records no progress)"), std::string::npos) << without;
  }
  // The text road shows the completion command on a line of its own, whole.
  prompt("text", 1, "specs/001 it's");
  EXPECT_NE(out.str().find("| RECORD: quenz-brolt update-stage review 01 --status completed --artifacts "
                           "'specs/001 it'\"'\"'s'/review.md --feature=" + folder + " |\n| NEXT: "),
            std::string::npos)
      << out.str();
  // The JSON road's preamble is filled as the body is, and its artifacts name the folder.
  clear();
  ASSERT_TRUE(run_staged_command("review", 1, "specs/001 it's", Json::object(), "json", {}, io()));
  const Json doc = parse(out.str());
  EXPECT_EQ(doc["prompt"]["preamble"], "Review the change of specs/001 it's; record with quenz-brolt update-stage "
                                       "review 01 --status completed --artifacts 'specs/001 it'\"'\"'s'/review.md "
                                       "--feature=" + folder + ".");
  // This is data and not a command line, so the path stands without the shell quoting that the
  // same path has in the preamble.
  EXPECT_EQ(doc["output"]["artifacts_expected"], Json::array({"specs/001 it's/review.md"}));
}

// Up to the stage that creates the feature (specify 1 to 3) the feature of
// the branch is not the run's: nothing is recorded into it, and no command
// names it.
TEST_F(AnswerCommands, StagesBeforeTheFeatureExistsLeaveTheBranchsFeatureAlone) {
  const std::string alpha = R"({"specify": {"status": "completed", "current_stage": "06-complete"}})";
  feature_state("001-alpha", alpha);
  repo.commit("feature");
  // The prefix before the slash is not part of the feature's name: the last check of this test
  // finds specs/001-alpha from this branch.
  repo.branch("feature/001-alpha");
  ASSERT_TRUE(run_staged_command("specify", 2, std::nullopt, Json::object(), "json", {}, io()));
  EXPECT_EQ(parse(out.str())["next"]["command"], "quenz-brolt specify --stage=3");
  clear();
  // The text road is the one that records, so it is the real test of the rule. Had stage 3 been
  // written into this feature, its completed record would have changed and the comparison below
  // would fail.
  ASSERT_TRUE(run_staged_command("specify", 3, std::nullopt, parse(R"({"feature": "Users log in"})"), "text", {}, io()));
  EXPECT_NE(out.str().find("| NEXT: quenz-brolt specify --stage=4 "), std::string::npos) << out.str();
  EXPECT_EQ(state_text("001-alpha"), alpha);
  clear();
  ASSERT_TRUE(run_staged_command("specify", 4, std::nullopt, Json::object(), "json", {}, io()));
  EXPECT_EQ(parse(out.str())["next"]["command"], "quenz-brolt specify --stage=5 --feature=specs/001-alpha")
      << "from the stage that works on it, the feature is the branch's";
}

// On the text road too, a guard's recovery names the stage it recovers, and
// the next command carries the run: the input, the arguments, the loop's
// next round.
TEST_F(AnswerCommands, TextRoadRecoveryAndNextCarryTheRun) {
  // Without a description stage 3 fails its guard. The recovery repeats that same stage, with a
  // quoted sample text where --feature takes the description and not a folder.
  EXPECT_FALSE(run_staged_command("specify", 3, std::nullopt, Json::object(), "text", {}, io()));
  EXPECT_NE(out.str().find("| RECOVERY: quenz-brolt specify --stage=3 --feature='your feature description' |"),
            std::string::npos)
      << out.str();
  clear();
  StagedOptions options;
  // The input travels with the run as --input and is quoted for its blank, while the focus needs
  // no quotes. Stage 2 ends the loop, so the next call is stage 1 with the count raised from 3 to
  // 4.
  options.user_input = "look again";
  ASSERT_TRUE(run_staged_command("review", 2, std::nullopt, parse(R"({"iterations": 3, "focus": "security"})"), "text",
                                 options, io()));
  EXPECT_NE(out.str().find("| NEXT: quenz-brolt review --stage=1 --input='look again' --iterations=4 --focus=security |"),
            std::string::npos)
      << out.str();
}

}  // namespace
}  // namespace quenz_brolt::core::stage
