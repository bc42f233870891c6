/*
 * Exercises how workflow progress is derived, recorded and listed. Pure checks first turn a
 * feature record or a wiki state into one status word per stage, then fixture tests run the update
 * and list commands against a scratch repository and compare state files and printed text. Feature
 * workflows share a state.json under their specs folder with one entry per workflow, while the
 * wiki keeps its own file. Successful updates and text listings appear on console_out, whereas
 * error boxes and JSON listings appear on out, so many tests check one stream or both.
 */
#include "core/stage/stage_status.hpp"

#include "core/stage/stages_fixture.hpp"
#include "util/errors.hpp"
#include "util/json_text.hpp"

#include "core/workflow/configs/wikiforge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenz_brolt::core::stage {
using Json = nlohmann::ordered_json;
namespace {

using Strings = std::vector<std::string>;

// Ordered JSON objects compare key by key in sequence, so an equality check on a whole object also
// pins the order of its keys.
Json parse(const std::string& text) { return util::parse_json(text); }

// A feature record names only one stage, so the statuses of the others are inferred from their
// position: earlier ones count as completed, later ones as pending.
TEST(StageStatuses, FromAFeatureRecord) {
  const Strings ids{"01-a", "02-b", "03-c"};
  struct Case {
    std::optional<store::WorkflowProgress> record;
    Strings expected;
  };
  // With {"in_progress", "02-b"}, 01-a lies before the named stage and is completed, 02-b takes
  // the recorded word, and 03-c is pending. A "completed" record marks every stage, even though it
  // names 01-a. No record, an empty stage or an id not in the list gives no position to infer
  // from, so everything is pending.
  const std::vector<Case> cases = {
      {std::nullopt, {"pending", "pending", "pending"}},
      {store::WorkflowProgress{"completed", "01-a"}, {"completed", "completed", "completed"}},
      {store::WorkflowProgress{"in_progress", "02-b"}, {"completed", "in_progress", "pending"}},
      {store::WorkflowProgress{"pending", "03-c"}, {"completed", "completed", "pending"}},
      {store::WorkflowProgress{"in_progress", ""}, {"pending", "pending", "pending"}},
      {store::WorkflowProgress{"in_progress", "09-gone"}, {"pending", "pending", "pending"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record ? c.record->status + " " + c.record->current_stage : "<none>");
    EXPECT_EQ(detail::feature_statuses(ids, c.record), c.expected);
  }
}

// Unlike a feature record, the wiki state lists finished stages by id, so gaps are possible: 03-c
// is completed while 02-b before it is still in progress and 04-d is pending.
TEST(StageStatuses, FromTheWikiState) {
  const Strings ids{"01-a", "02-b", "03-c", "04-d"};
  store::WikiState state;
  state.stages_complete = {"01-a", "03-c"};
  state.current_stage = "02-b";
  EXPECT_EQ(detail::wiki_statuses(ids, state), (Strings{"completed", "in_progress", "completed", "pending"}));
  // The current stage shows the state's current_status; until this assignment the default made it
  // in_progress.
  state.current_status = "pending";
  EXPECT_EQ(detail::wiki_statuses(ids, state)[1], "pending");
  // The workflow flag outranks the per-stage data: 04-d was never listed as complete and 02-b is
  // still marked pending, yet all four come out completed.
  state.workflow_complete = true;
  EXPECT_EQ(detail::wiki_statuses(ids, state), Strings(4, "completed"));
}

// ---- update-stage -------------------------------------------------------------

class UpdateStage : public StagesFixture {
 protected:
  bool update(stage::UpdateStageArgs args) { return stage::run_update_stage(args, io()); }
  // Rereads the file on each call, so it reflects the latest update. A workflow missing from the
  // file yields a null value instead of an exception, and the comparisons that follow then fail.
  // The result is returned by value because the parsed document is a temporary.
  Json record(const std::string& workflow = "specify") { return parse(state_text("001-x"))[workflow]; }
};

// The word given on the command line and the word stored differ: finishing a stage that is not the
// last leaves the workflow in_progress, and only finishing the last one stores completed.
TEST_F(UpdateStage, StatusWordsAndTheRecordTheyLeave) {
  struct Case {
    const char* stage;
    const char* status;
    const char* recorded_status;  // none: the record stays as it was
    const char* recorded_stage;
  };
  // Skipping is recorded just like completing: "3" skipped stores in_progress, "6" skipped stores
  // completed. Stages may be given as "3", "01" or the full id, and all resolve to the full id in
  // the record. A failed stage writes nothing, which the null pointers mark.
  const Case cases[] = {
      {"01", "completed", "in_progress", "01-initialization"},
      {"3", "skipped", "in_progress", "03-branch-setup"},
      {"04-generate-spec", "pending", "pending", "04-generate-spec"},
      {"05", "in_progress", "in_progress", "05-validate-spec"},
      {"06", "completed", "completed", "06-complete"},
      {"6", "skipped", "completed", "06-complete"},
      {"02", "failed", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stage) + " " + c.status);
    const std::string before = R"({"specify": {"status": "in_progress", "current_stage": "02-input-collection"}})";
    // Rewritten for every case, so each starts from stage 02 and no case sees the record left by
    // the one before.
    feature_state("001-x", before);
    clear();
    EXPECT_TRUE(update({.workflow = "specify", .stage = c.stage, .status = c.status, .feature_dir = "001-x"}));
    if (c.recorded_status) {
      EXPECT_EQ(record()["status"], c.recorded_status);
      EXPECT_EQ(record()["current_stage"], c.recorded_stage);
      EXPECT_EQ(console_out.str(), "[ok] specify stage " + std::string(c.recorded_stage) + ": " + c.status +
                                       " (recorded as " + c.recorded_status +
                                       " in specs/001-x/.state/state.json)\n");
    } else {
      // Compares the raw text rather than parsed JSON, so even a rewrite with the same content but
      // other formatting would fail.
      EXPECT_EQ(state_text("001-x"), before);
      EXPECT_EQ(console_out.str(),
                "[!] specify stage 02-input-collection: failed (state left as it was in "
                "specs/001-x/.state/state.json)\n");
    }
    EXPECT_EQ(out.str(), "");
  }
}

TEST_F(UpdateStage, FolderOfTheBranchRecordedStageAndArtifacts) {
  // Creates the feature folder; no feature_dir is passed below, so the folder has to come from the
  // branch name.
  repo.write("specs/001-x/spec.md", "");
  repo.branch("001-x");
  // The artifact list is split at commas, trimmed, and blank entries are dropped: three pieces go
  // in and two paths are stored.
  EXPECT_TRUE(update({.workflow = "plan", .stage = "2", .status = "completed", .artifacts = " plan.md, ,specs/001-x/research.md"}));
  // The timestamp cannot be predicted, so it is copied from the record into the expected text.
  // This checks that it is present, is a string and sits in the right place, but not its value.
  EXPECT_EQ(record("plan"), parse(R"({"status": "in_progress", "current_stage": "02-setup",
                                       "completed_stage": "02-setup", "updated_at": ")" +
                                  record("plan")["updated_at"].get<std::string>() +
                                  R"(", "artifacts": ["plan.md", "specs/001-x/research.md"]})"));
  // Without a stage: the one the agent is on, the one after a stage recorded
  // done, else the one recorded as current.
  EXPECT_TRUE(update({.workflow = "plan", .status = "pending"}));
  // Stage 02-setup was recorded done, so an update without a stage moves on to 03-research, and
  // completed_stage still remembers 02-setup.
  EXPECT_EQ(record("plan")["status"], "pending");
  EXPECT_EQ(record("plan")["current_stage"], "03-research");
  EXPECT_EQ(record("plan")["completed_stage"], "02-setup");
  // The record now points at 03-research, which is not done, so a second update without a stage
  // stays there instead of advancing to 04-design.
  EXPECT_TRUE(update({.workflow = "plan", .status = "in_progress"}));
  EXPECT_EQ(record("plan")["current_stage"], "03-research");
  // Shown again, a stage recorded done is no longer done.
  EXPECT_TRUE(update({.workflow = "plan", .stage = "2", .status = "in_progress"}));
  EXPECT_FALSE(record("plan").contains("completed_stage"));
}

// Wiki updates need neither a branch nor a feature folder. Completing a stage adds it to
// stages_complete and is recorded as completed, where a feature record would say in_progress for a
// stage that is not the last.
TEST_F(UpdateStage, WikiState) {
  EXPECT_TRUE(update({.workflow = "wikiforge", .stage = "05", .status = "completed", .artifacts = "wiki/diagrams.md"}));
  EXPECT_TRUE(update({.workflow = "wikiforge", .stage = "6", .status = "in_progress"}));
  const Json wiki = parse(repo.dir().read("wiki/state.json"));
  EXPECT_EQ(wiki["stages_complete"], parse(R"(["05-diagrams"])"));
  EXPECT_EQ(wiki["current_stage"], "06-flows");
  EXPECT_EQ(wiki["current_stage_num"], 6);
  // The streams are not cleared between the two updates, so this is the output of both in order.
  // Passing artifacts only adds a warning after the first line; the update itself still succeeds.
  EXPECT_EQ(console_out.str(),
            "[ok] wikiforge stage 05-diagrams: completed (recorded as completed in wiki/state.json)\n"
            "[!] The wiki state keeps no artifacts: they are not recorded\n"
            "[ok] wikiforge stage 06-flows: in_progress (recorded as in_progress in wiki/state.json)\n");

  EXPECT_TRUE(update({.workflow = "wikiforge", .stage = "01", .status = "completed", .wiki_dir = "docs/wiki"}));
  EXPECT_TRUE(repo.dir().exists("docs/wiki/state.json"));
}

// Recording stage 1 of a finished wiki (marked complete, or every stage
// finished) begins its next run; stage 1 of a wiki in progress does not.
TEST_F(UpdateStage, StageOneOfAFinishedWikiBeginsItsNextRun) {
  // Builds the quoted id list from the workflow definition itself, giving "01-check-vektan",
  // "02-business-context" and so on. A list written by hand would stop being complete once a stage
  // was added, and the second case below depends on it being complete.
  std::string all;
  for (const auto& stage : workflow::configs::WIKIFORGE_WORKFLOW().stages()) {
    all += (all.empty() ? "\"" : ", \"") + stage.id + "\"";
  }
  // The second case sets the flag to false, so only the full stage list can show that the wiki is
  // finished.
  const std::string cases[] = {R"({"workflow_complete": true, "stages_complete": [)" + all + "]}",
                               R"({"workflow_complete": false, "stages_complete": [)" + all + "]}"};
  for (const std::string& finished : cases) {
    SCOPED_TRACE(finished);
    repo.write("wiki/state.json", finished);
    EXPECT_TRUE(update({.workflow = "wikiforge", .stage = "01", .status = "completed"}));
    const Json wiki = parse(repo.dir().read("wiki/state.json"));
    // The flag is cleared and the old list is replaced, leaving just the stage that was recorded
    // now.
    EXPECT_EQ(wiki["workflow_complete"], false);
    EXPECT_EQ(wiki["stages_complete"], parse(R"(["01-check-vektan"])"));
  }
  // Only two stages are listed here, so the wiki is unfinished. Recording stage 1 again must keep
  // 02-business-context and must not list 01-check-vektan twice.
  repo.write("wiki/state.json", R"({"stages_complete": ["01-check-vektan", "02-business-context"]})");
  EXPECT_TRUE(update({.workflow = "wikiforge", .stage = "01", .status = "completed"}));
  EXPECT_EQ(parse(repo.dir().read("wiki/state.json"))["stages_complete"],
            parse(R"(["01-check-vektan", "02-business-context"])"));
}

// Each refused update returns false, prints an error box, reports nothing on the console and
// leaves the files alone.
TEST_F(UpdateStage, Refusals) {
  feature_state("001-x", R"({"specify": {"status": "in_progress", "current_stage": "01-initialization"}})");
  struct Case {
    // Designated initializers must follow the declaration order of the fields, so entries in the
    // table cannot be rearranged freely.
    stage::UpdateStageArgs args;
    const char* box;  // the error type and message lines
  };
  // No branch is set in this test, so the entry without a feature_dir finds no feature. In the
  // artifact entry one bad path refuses the whole list, though spec.md is fine, and its recovery
  // line shows stage "1" already resolved to 01-initialization.
  const std::vector<Case> cases = {
      {{.workflow = "rapid", .stage = "1", .status = "completed"},
       "| ERROR: Stateless workflow                                        |\n"
       "|                                                                  |\n"
       "| Workflow 'rapid' keeps no stage state; there is nothing to       |\n"
       "| update.                                                          |\n"
       "|                                                                  |\n"
       "| RECOVERY: quenz-brolt list-stages rapid                          |\n"},
      {{.workflow = "no-such", .stage = "1", .status = "completed"},
       "| ERROR: Unknown workflow                                          |\n"
       "|                                                                  |\n"
       "| No workflow configuration found for command: no-such             |\n"
       "|                                                                  |\n"
       "| RECOVERY: quenz-brolt --help                                     |\n"},
      {{.workflow = "specify", .stage = "07", .status = "completed", .feature_dir = "001-x"},
       "| ERROR: Unknown stage                                             |\n"
       "|                                                                  |\n"
       "| Stage '07' is not a stage of specify.                            |\n"
       "|                                                                  |\n"
       "| RECOVERY: quenz-brolt list-stages specify                        |\n"},
      {{.workflow = "plan", .status = "completed", .feature_dir = "001-x"},
       "| ERROR: Unknown stage                                             |\n"
       "|                                                                  |\n"
       "| No stage given and none is recorded for plan.                    |\n"
       "|                                                                  |\n"
       "| RECOVERY: quenz-brolt list-stages plan                           |\n"},
      {{.workflow = "specify", .stage = "1", .status = "completed"},
       "| ERROR: No feature branch detected                                |\n"},
      {{.workflow = "specify", .stage = "1", .status = "completed", .feature_dir = "002-missing"},
       "| ERROR: Feature folder not found                                  |\n"
       "|                                                                  |\n"
       "| Feature folder does not exist: specs/002-missing                 |\n"
       "|                                                                  |\n"
       "| RECOVERY: quenz-brolt create-feature 'your feature description'  |\n"},
      {{.workflow = "specify", .stage = "1", .status = "completed", .artifacts = "spec.md,../../etc/passwd",
        .feature_dir = "001-x"},
       "| ERROR: Invalid artifact path                                     |\n"
       "|                                                                  |\n"
       "| Artifact path lies outside the repository: ../../etc/passwd      |\n"
       "|                                                                  |\n"
       "| RECOVERY: quenz-brolt update-stage specify 01-initialization --status completed |\n"},
      {{.workflow = "wikiforge", .stage = "1", .status = "completed", .wiki_dir = "/tmp"},
       "| ERROR: Invalid wiki folder                                       |\n"
       "|                                                                  |\n"
       "| Wiki folder lies outside the repository: /tmp                    |\n"
       "|                                                                  |\n"
       "| RECOVERY: quenz-brolt list-stages wikiforge                      |\n"},
  };
  const std::string before = state_text("001-x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.workflow + " " + c.args.stage.value_or("<none>"));
    clear();
    EXPECT_FALSE(update(c.args));
    EXPECT_NE(out.str().find(c.box), std::string::npos) << out.str();
    EXPECT_EQ(console_out.str(), "");
  }
  // Checked once after the loop, this covers all the cases together: the feature record is
  // unchanged, and the refused wiki update did not create the default folder.
  EXPECT_EQ(state_text("001-x"), before);
  EXPECT_FALSE(repo.dir().exists("wiki"));
  // A status word outside the known set is reported by an exception, not by an error box and a
  // false result.
  EXPECT_THROW(update({.workflow = "specify", .stage = "1", .status = "done", .feature_dir = "001-x"}),
               util::InvalidValueError);
}

TEST_F(UpdateStage, CorruptStateIsLeftAndReported) {
  // Text after a NUL byte is no valid state either: a rewrite would drop it.
  const std::string nul_tail("{\"specify\": {\"status\": \"in_progress\"}}\0rest", 43);
  // The length of 43 given above counts 38 characters of JSON, the NUL and "rest"; without it the
  // string would end at the NUL and be valid JSON.
  for (const std::string& text : {std::string("{broken"), nul_tail}) {
    // Emptied for each text, otherwise the box from the first one would satisfy the searches for
    // the second.
    out.str("");
    feature_state("001-x", text);
    EXPECT_FALSE(update({.workflow = "specify", .stage = "2", .status = "completed", .feature_dir = "001-x"}));
    EXPECT_EQ(state_text("001-x"), text);
    EXPECT_NE(out.str().find("| ERROR: Corrupted state file"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("| RECOVERY: rm specs/001-x/.state/state.json && quenz-brolt specify"), std::string::npos)
        << out.str();
  }
}

// ---- list-stages --------------------------------------------------------------

class ListStages : public StagesFixture {};

// The recorded stage is 02-setup, so 01-initialization is listed as completed although the file
// never mentions it.
TEST_F(ListStages, TextAndJson) {
  feature_state("001-x", R"({"plan": {"status": "in_progress", "current_stage": "02-setup"}})");
  EXPECT_TRUE(stage::run_list_stages({.workflow = "plan", .feature_dir = "001-x"}, io()));
  EXPECT_EQ(console_out.str(),
            "plan: 4 stages, state specs/001-x/.state/state.json\n"
            "  1  01-initialization  Initialization           completed\n"
            "  2  02-setup           Setup                    in_progress\n"
            "  3  03-research        Research & Initial Plan  pending\n"
            "  4  04-design          Design                   pending\n");
  EXPECT_TRUE(stage::run_list_stages({.workflow = "checklist", .json = true}, io()));
  // Compared as text, so key order, indentation and the final newline are all part of the
  // contract. With no feature folder given, state_file is null and the stages are all pending, yet
  // the listing succeeds.
  EXPECT_EQ(out.str(), R"({
  "workflow": "checklist",
  "total_stages": 3,
  "state_file": null,
  "stages": [
    {
      "stage": 1,
      "stage_id": "01-initialization",
      "title": "Initialization",
      "status": "pending"
    },
    {
      "stage": 2,
      "stage_id": "02-clarify",
      "title": "Clarify Requirements",
      "status": "pending"
    },
    {
      "stage": 3,
      "stage_id": "03-generate",
      "title": "Generate Checklist",
      "status": "pending"
    }
  ]
}
)");
}

TEST_F(ListStages, WikiStatelessAndUnknownWorkflows) {
  repo.write("wiki/state.json", R"({"stages_complete": ["01-check-vektan"], "current_stage": "02-business-context"})");
  EXPECT_TRUE(stage::run_list_stages({.workflow = "wikiforge"}, io()));
  // Only the header and the first three of the 16 rows are compared, which covers one row of each
  // status.
  EXPECT_NE(console_out.str().find("wikiforge: 16 stages, state wiki/state.json\n"
                                   "  1  01-check-vektan      Check quenz-vektan          completed\n"
                                   "  2  02-business-context  Business Context Discovery  in_progress\n"
                                   "  3  03-quickstart        Quick Start Guide           pending\n"),
            std::string::npos)
      << console_out.str();

  clear();
  // A workflow without stage state can be listed, although updating it is refused.
  EXPECT_TRUE(stage::run_list_stages({.workflow = "rapid"}, io()));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(console_out.str().rfind("rapid: ", 0), 0u);
  EXPECT_NE(console_out.str().find(", no state file\n"), std::string::npos);

  clear();
  EXPECT_FALSE(stage::run_list_stages({.workflow = "no-such"}, io()));
  EXPECT_NE(out.str().find("| ERROR: Unknown workflow"), std::string::npos);
}

}  // namespace
}  // namespace quenz_brolt::core::stage
