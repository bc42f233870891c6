/*
 * Drives the managers that keep feature, analysis and wiki workflow state in JSON files, then the
 * check that a constitution is filled in. Tests typically make updates under a fixed clock and
 * look at the result both as raw file content and through load(), which gives typed fields and
 * puts defaults in place of values of the wrong type. An update starts from the file on disk and
 * keeps what it does not change. Order matters: an analysis must be initialized before its stages
 * are updated, while feature and wiki updates create a missing file themselves. A refused update
 * must leave the file as it was.
 */
#include "core/store/state.hpp"

#include "support/support.hpp"
#include "util/clock.hpp"
#include "util/errors.hpp"
#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace quenz_brolt::core::store {
namespace {

using testing::CwdGuard;
using testing::TempDir;
using util::Json;

// 2026-01-02T03:04:05 UTC and one minute later.
const util::TimePoint T0{std::chrono::seconds(1767323045)};
// Moving the clock between two writes lets a stamp show which of them set it: 03:04:05 for the
// first, 03:05:05 for the second.
const util::TimePoint T1 = T0 + std::chrono::minutes(1);

// Goes past the managers to the file itself, so a test sees what was stored and not what load()
// makes of it.
Json parse_file(const TempDir& t, std::string_view rel) { return util::parse_json(t.read(rel)); }

// ---------------------------------------------------------------- feature

TEST(FeatureState, CreateFeatureDocument) {
  TempDir t;
  util::FixedClock clock(T0);
  FeatureStateManager m(t / "specs/004-user-auth");
  // Constructing a manager writes nothing; the file appears with the first write.
  EXPECT_FALSE(m.exists());
  m.initialize({"user-auth", "Users log in", std::nullopt});
  m.update_prompt("specify", "03-branch-setup", "in_progress");
  ASSERT_TRUE(m.exists());
  EXPECT_EQ(m.state_file(), t / "specs/004-user-auth/.state/state.json");
  // The whole text is compared, which fixes the key order, the two-space indent and the final line
  // break. The workflow's record sits at the top level beside "feature", under its own name.
  EXPECT_EQ(t.read("specs/004-user-auth/.state/state.json"), R"({
  "schema_version": "1.0",
  "feature": {
    "short_name": "user-auth",
    "description": "Users log in",
    "jira": null,
    "created_at": "2026-01-02T03:04:05+00:00"
  },
  "last_updated": "2026-01-02T03:04:05+00:00",
  "specify": {
    "status": "in_progress",
    "current_stage": "03-branch-setup",
    "updated_at": "2026-01-02T03:04:05+00:00"
  }
}
)");
}

TEST(FeatureState, ReadersViewAndRoundTrip) {
  TempDir t;
  util::FixedClock clock(T0);
  FeatureStateManager m(t / "feat");
  m.initialize({"user-auth", "Ünïcode", std::string("C12345-7890")});
  m.update_prompt("specify", "03-branch-setup", "in_progress");
  // Both updates below are made a minute later, so last_updated must move on to 03:05:05.
  clock.set(T1);
  m.update_prompt("plan", "01-setup", "in_progress");
  // A second update of the same workflow replaces its status and stage and leaves the record where
  // it stands in the document.
  m.update_prompt("specify", "06-complete", "completed");

  // What the hooks, the context loader and the stage detection read raw.
  const Json doc = parse_file(t, "feat/.state/state.json");
  EXPECT_EQ(doc["schema_version"], "1.0");
  EXPECT_EQ(doc["feature"]["short_name"], "user-auth");
  EXPECT_EQ(doc["specify"]["status"], "completed");
  EXPECT_EQ(doc["specify"]["current_stage"], "06-complete");
  EXPECT_EQ(doc["plan"]["status"], "in_progress");
  EXPECT_EQ(doc["plan"]["current_stage"], "01-setup");
  EXPECT_EQ(doc["last_updated"], "2026-01-02T03:05:05+00:00");
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  // specify was updated last but was added first, so it stays ahead of plan.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "feature", "last_updated", "specify", "plan"}));

  const FeatureState s = m.load();
  EXPECT_EQ(s.schema_version, "1.0");
  EXPECT_EQ(s.feature.short_name, "user-auth");
  EXPECT_EQ(s.feature.description, "Ünïcode");
  EXPECT_EQ(s.feature.jira, "C12345-7890");
  ASSERT_TRUE(s.workflow("specify"));
  EXPECT_EQ(s.workflow("specify")->status, "completed");
  EXPECT_EQ(s.workflow("plan")->current_stage, "01-setup");
  // A workflow without a record gives an empty result, not an error. "feature" gives the same: it
  // is an object at the top level too, but not a workflow.
  EXPECT_FALSE(s.workflow("tasks"));
  EXPECT_FALSE(s.workflow("feature"));

  // stage_id repeats the stage asked for, while current_stage is the one recorded, so the two can
  // differ. This text has non-ASCII letters escaped and no final line break.
  EXPECT_EQ(util::to_json(m.get_prompt_context("plan", "02-design")), R"({
  "short_name": "user-auth",
  "description": "\u00dcn\u00efcode",
  "jira": "C12345-7890",
  "stage_id": "02-design",
  "workflow_status": "in_progress",
  "current_stage": "01-setup"
})");
  // A workflow that has not started still gets a context, with the status "pending" and an empty
  // stage.
  const Json other = m.get_prompt_context("tasks", "01-x");
  EXPECT_EQ(other["workflow_status"], "pending");
  EXPECT_EQ(other["current_stage"], "");
}

TEST(FeatureState, InitializeKeepsRecordsAndUnknownKeys) {
  TempDir t;
  util::FixedClock clock(T0);
  FeatureStateManager m(t / "feat");
  m.initialize({"old", "old text", std::nullopt});
  m.update_prompt("specify", "03-branch-setup", "in_progress");
  // Adds a key that the manager does not know, to show that a later write carries it along.
  Json doc = parse_file(t, "feat/.state/state.json");
  doc["notes"] = {{"kept", true}};
  t.write("feat/.state/state.json", util::to_json(doc));

  clock.set(T1);
  m.initialize({"new", "new text", std::string("J-1")});
  const Json after = parse_file(t, "feat/.state/state.json");
  // Initializing again replaces the name, description and ticket but keeps created_at: it still
  // reads 03:04:05 although the clock is at 03:05:05.
  EXPECT_EQ(after["feature"], Json::parse(R"({"short_name": "new", "description": "new text", "jira": "J-1",
                                               "created_at": "2026-01-02T03:04:05+00:00"})"));
  EXPECT_EQ(after["specify"]["current_stage"], "03-branch-setup");
  EXPECT_EQ(after["notes"]["kept"], true);
}

TEST(FeatureState, UpdateWithoutStateCreatesIt) {
  TempDir t;
  FeatureStateManager m(t / "feat");
  // No initialize comes first. The update makes a full document with a schema version and an empty
  // feature, unlike a stage update of an analysis, which throws when there is no state.
  m.update_prompt("review", "01-scope", "in_progress");
  const FeatureState s = m.load();
  EXPECT_EQ(s.schema_version, "1.0");
  EXPECT_EQ(s.feature.short_name, "");
  EXPECT_EQ(s.workflow("review")->status, "in_progress");
}

TEST(FeatureState, ArtifactsReplaceTheRecordedList) {
  TempDir t;
  FeatureStateManager m(t / "feat");
  m.update_prompt("specify", "04-generate-spec", "in_progress", std::vector<std::string>{"a.md", "b.md"});
  m.update_prompt("specify", "05-validate-spec", "in_progress");  // no list given: the old one stays
  EXPECT_EQ(parse_file(t, "feat/.state/state.json")["specify"]["artifacts"], Json::parse(R"(["a.md", "b.md"])"));
  // An empty list is still a given list, so it replaces the two names with []. Leaving the
  // argument out is what keeps them.
  m.update_prompt("specify", "05-validate-spec", "completed", std::vector<std::string>{});
  EXPECT_EQ(parse_file(t, "feat/.state/state.json")["specify"]["artifacts"], Json::array());
}

TEST(FeatureState, SnapshotRestoresTheFileByteForByte) {
  TempDir t;
  FeatureStateManager m(t / "feat");
  // Without a file there is nothing to restore, and the snapshot says so with an empty optional
  // rather than an error.
  EXPECT_EQ(m.snapshot(), std::nullopt);
  // Written on one line without a final line break, a layout the manager does not produce itself.
  // Getting it back exactly shows that the text was kept and not parsed and written anew.
  const std::string original = "{\"specify\": {\"status\": \"in_progress\", \"current_stage\": \"01-a\"}, \"x\": 1}";
  t.write("feat/.state/state.json", original);
  const auto before = m.snapshot();
  ASSERT_EQ(before, std::optional<std::string>(original));
  m.update_prompt("specify", "02-b", "in_progress");
  EXPECT_NE(t.read("feat/.state/state.json"), original);
  m.restore(*before);
  EXPECT_EQ(t.read("feat/.state/state.json"), original);
}

// A manager that keeps its reads reads its file once; its updates still
// start from the file as it is, and later reads see what they wrote.
TEST(FeatureState, KeptReadsAndFreshUpdates) {
  TempDir t;
  util::FixedClock clock(T0);
  t.write("feat/.state/state.json", R"({"feature": {"short_name": "x"}, "plan": {"status": "pending"}})");
  FeatureStateManager m(t / "feat");
  m.keep_reads();
  EXPECT_EQ(m.get_prompt_context("plan", "01-a")["workflow_status"], "pending");
  // Changes the file behind the manager's back; the kept read must not notice.
  t.write("feat/.state/state.json", R"({"feature": {"short_name": "y"}, "plan": {"status": "completed"}})");
  EXPECT_EQ(m.get_prompt_context("plan", "01-a")["workflow_status"], "pending") << "read once";
  // The snapshot comes from the kept text too, so it still holds "pending".
  EXPECT_EQ(m.snapshot()->find("completed"), std::string::npos);
  // If this update started from the kept text, it would write "x" back over the newer "y".
  m.update_prompt("plan", "02-b", "in_progress");
  const std::string written = t.read("feat/.state/state.json");
  EXPECT_NE(written.find("\"short_name\": \"y\""), std::string::npos) << "the update read the file afresh";
  // The update also renews the kept text, so a later read matches what was just written and not
  // the first read.
  EXPECT_EQ(m.snapshot(), std::optional<std::string>(written));
  EXPECT_EQ(m.load().feature.short_name, "y");
  // A restore renews the kept text in the same way.
  m.restore(R"({"feature": {"short_name": "z"}})");
  EXPECT_EQ(m.load().feature.short_name, "z");

  // Without keeping, every read goes to the file.
  FeatureStateManager plain(t / "feat");
  EXPECT_EQ(plain.load().feature.short_name, "z");
  t.write("feat/.state/state.json", R"({"feature": {"short_name": "w"}})");
  EXPECT_EQ(plain.load().feature.short_name, "w");
}

TEST(FeatureState, RefusesBadStatusAndWorkflowNames) {
  TempDir t;
  FeatureStateManager m(t / "feat");
  // Names and statuses must match exactly, so "Completed" and "Plan" fail on their capitals.
  // "feature" is refused because that key holds the feature's own data, which a workflow record
  // under the same name would replace.
  struct Case {
    const char* prompt;
    const char* status;
  } cases[] = {{"specify", "done"}, {"specify", ""}, {"specify", "Completed"},
               {"feature", "in_progress"}, {"../x", "in_progress"}, {"", "in_progress"}, {"Plan", "completed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prompt) + " " + c.status);
    EXPECT_THROW(m.update_prompt(c.prompt, "01-x", c.status), util::InvalidValueError);
  }
  // The values are refused before anything is written, so not even an empty state file is left.
  EXPECT_FALSE(m.exists());
}

TEST(FeatureState, MissingAndCorruptFiles) {
  TempDir t;
  FeatureStateManager m(t / "feat");
  EXPECT_FALSE(m.exists());
  EXPECT_THROW(m.load(), util::NotFoundError);
  EXPECT_THROW(m.get_prompt_context("specify", "01"), util::NotFoundError);

  // The texts are, in order, cut off, valid JSON but not an object, empty, spoiled by a trailing
  // comma, and a string with a byte that is not UTF-8. exists() looks for the file alone and stays
  // true for all of them, while both reads and writes fail.
  for (const char* text : {"{\"specify\": ", "[1, 2]", "", "{\"a\": 1,}", "\"\xff\""}) {
    SCOPED_TRACE(text);
    t.write("feat/.state/state.json", text);
    EXPECT_TRUE(m.exists());
    EXPECT_THROW(m.load(), util::JsonParseError);
    EXPECT_THROW(m.get_prompt_context("specify", "01"), util::JsonParseError);
    // A corrupt state is never overwritten.
    EXPECT_THROW(m.update_prompt("specify", "01-x", "in_progress"), util::JsonParseError);
    EXPECT_THROW(m.initialize({"x", "y", std::nullopt}), util::JsonParseError);
    EXPECT_EQ(t.read("feat/.state/state.json"), text);
  }
  try {
    // The last broken text of the loop is still on disk, so this load throws as well.
    m.load();
    FAIL();
  } catch (const util::JsonParseError& e) {
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the file's path.
    EXPECT_EQ(std::string(e.what()).rfind((t / "feat/.state/state.json").string() + ": ", 0), 0u) << e.what();
  }
}

TEST(FeatureState, LenientView) {
  TempDir t;
  t.write("feat/.state/state.json",
          R"({"feature": "text", "specify": {"status": 3, "current_stage": null}, "plan": [], "tests": {}})");
  const FeatureState s = FeatureStateManager(t / "feat").load();
  EXPECT_EQ(s.feature.short_name, "");
  EXPECT_EQ(s.workflow("specify")->status, "");
  EXPECT_EQ(s.workflow("specify")->current_stage, "");
  EXPECT_FALSE(s.workflow("plan"));
  EXPECT_TRUE(s.workflow("tests"));
}

TEST(FeatureFolder, Resolution) {
  TempDir t;
  // Makes "repo" a repository; the paths refused further down lead out of it.
  fs::create_directories(t / "repo/.git");
  fs::create_directories(t / "repo/docs/features/007-x");
  fs::create_directories(t / "repo/specs/001-x");
  CwdGuard cwd(t / "repo");
  // A bare name is put below specs, and a value that already starts with specs is not given it
  // twice. "docs/features/007-x" exists from the working folder and stays as it is, while
  // "feature/004-y" does not exist and goes below specs despite its slash. A trailing slash and a
  // leading "./" are dropped, and an absolute path inside the repository stays absolute.
  struct Case {
    std::string value;
    fs::path folder;
  } cases[] = {
      {"001-x", "specs/001-x"},
      {"002-new", "specs/002-new"},  // need not exist
      {"specs/001-x", "specs/001-x"},
      {"specs/001-x/", "specs/001-x"},
      {"./specs/001-x", "specs/001-x"},
      {"feature/004-y", "specs/feature/004-y"},
      {"docs/features/007-x", "docs/features/007-x"},
      {(t / "repo/specs/001-x").string(), t / "repo/specs/001-x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(resolve_feature_folder(c.value), c.folder);
  }
  // A second argument takes the place of the default specs folder, so the result is absolute like
  // that argument.
  EXPECT_EQ(resolve_feature_folder("001-x", t / "repo/specs"), t / "repo/specs/001-x");
  // Where a value leads is judged after its ".." parts are resolved: "../../outside" below specs
  // would land beside the repository. The length 3 is needed to make the zero byte part of the
  // string, which would otherwise end at "a".
  for (const std::string& bad : {std::string(), std::string("../../outside"), std::string("specs/../../../outside"),
                                (t / "elsewhere").string(), std::string("/etc"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(resolve_feature_folder(bad), util::NotFoundError);
  }
}

// --------------------------------------------------------------- analysis

TEST(AnalysisState, DocumentThroughAStageRun) {
  TempDir t;
  // The manager gets a relative folder below, which resolves against the working folder.
  CwdGuard cwd(t.path());
  util::FixedClock clock(T0);
  AnalysisStateManager m(".analysis/demo-20260102-030405");
  EXPECT_FALSE(m.exists());
  // The returned state matches what was just written, so a caller need not load it again.
  const AnalysisState fresh = m.initialize("/work/demo", "analysis/demo-20260102-030405");
  EXPECT_TRUE(m.exists());
  EXPECT_FALSE(fresh.workflow_complete);
  EXPECT_EQ(fresh.current_stage_num, 1);
  EXPECT_EQ(fresh.git_branch, "analysis/demo-20260102-030405");

  // The calls of the analysis command: inputs, then stage 1, then stage 2,
  // then the chunks of stage 9.
  m.update_inputs({.scope = "A", .context = "legacy app", .concern_type = "", .current_impl = "", .target_impl = ""});
  m.update_stage("01-initialization", "in_progress", {.artifacts = std::vector<std::string>{}, .stage_num = 1});
  clock.set(T1);
  // With no options given, the artifacts and stage number recorded a moment ago stay. Completing
  // the stage also adds its name to stages_complete.
  m.update_stage("01-initialization", "completed");
  m.update_stage("01b-input-collection", "in_progress", {.artifacts = std::vector<std::string>{}, .stage_num = 2});
  m.update_stage("01b-input-collection", "completed");
  m.update_stage("03a-full-app", "in_progress",
                 {.artifacts = std::vector<std::string>{}, .stage_num = 9, .current_chunk = 1});
  // The next chunk updates the same record: current_chunk goes from 1 to 2, and the artifact list
  // stays because none is given.
  m.update_stage("03a-full-app", "in_progress", {.stage_num = 9, .current_chunk = 2});

  // Stages stand in the order they were first recorded, and only the two completed ones are in
  // stages_complete. Their updated_at is 03:05:05, since they were completed after the clock
  // moved, while created_at keeps 03:04:05.
  EXPECT_EQ(t.read(".analysis/demo-20260102-030405/state.json"), R"({
  "schema_version": "1.0",
  "project_path": "/work/demo",
  "git_branch": "analysis/demo-20260102-030405",
  "created_at": "2026-01-02T03:04:05+00:00",
  "last_updated": "2026-01-02T03:05:05+00:00",
  "workflow_complete": false,
  "current_stage": "03a-full-app",
  "current_stage_num": 9,
  "inputs": {
    "scope": "A",
    "context": "legacy app",
    "concern_type": "",
    "current_impl": "",
    "target_impl": ""
  },
  "stages_complete": [
    "01-initialization",
    "01b-input-collection"
  ],
  "stages": {
    "01-initialization": {
      "status": "completed",
      "artifacts": [],
      "stage_num": 1,
      "updated_at": "2026-01-02T03:05:05+00:00"
    },
    "01b-input-collection": {
      "status": "completed",
      "artifacts": [],
      "stage_num": 2,
      "updated_at": "2026-01-02T03:05:05+00:00"
    },
    "03a-full-app": {
      "status": "in_progress",
      "artifacts": [],
      "stage_num": 9,
      "current_chunk": 2,
      "updated_at": "2026-01-02T03:05:05+00:00"
    }
  }
}
)");

  const AnalysisState s = m.load();
  EXPECT_EQ(s.current_stage, "03a-full-app");
  EXPECT_EQ(s.current_stage_num, 9);
  EXPECT_EQ(s.inputs.context, "legacy app");
  EXPECT_TRUE(s.is_stage_complete("01b-input-collection"));
  ASSERT_EQ(s.stages.size(), 3u);
  // The stages form a list of name and record pairs in file order, so the third entry is the one
  // added last.
  EXPECT_EQ(s.stages[2].first, "03a-full-app");
  EXPECT_EQ(s.stage("03a-full-app")->current_chunk, 2);
  EXPECT_EQ(s.stage("01-initialization")->current_chunk, std::nullopt);
  // A lookup by name gives a null pointer for an unknown stage, so callers must check before they
  // dereference.
  EXPECT_EQ(s.stage("missing"), nullptr);

  // The last chunk completes the stage with a null chunk; the last stage
  // completes the analysis.
  m.update_stage("03a-full-app", "completed", {.stage_num = 9, .clear_chunk = true});
  m.mark_complete();
  const Json doc = parse_file(t, ".analysis/demo-20260102-030405/state.json");
  EXPECT_TRUE(doc["stages"]["03a-full-app"]["current_chunk"].is_null());
  EXPECT_EQ(doc["stages_complete"].size(), 3u);
  EXPECT_EQ(doc["workflow_complete"], true);
  EXPECT_TRUE(m.load().workflow_complete);
  // A null chunk in the file reads the same as a chunk that was not recorded.
  EXPECT_EQ(m.load().stage("03a-full-app")->current_chunk, std::nullopt);
}

// Several stage records written at once give the file the calls one by one
// give (at one time).
TEST(AnalysisState, StageChangesAtOnce) {
  TempDir t;
  CwdGuard cwd(t.path());
  // Both rounds run at the same fixed time, otherwise their stamps would differ and the texts
  // could not be compared.
  util::FixedClock clock(T0);
  const std::vector<AnalysisStateManager::StageChange> changes{
      {"01-initialization", "completed", {}},
      {"01b-input-collection", "completed", {}},
      {"02-discovery", "in_progress", {.artifacts = std::vector<std::string>{}, .stage_num = 3}},
  };
  std::string one_by_one;
  // The order of the rounds matters: the first, with single calls, fills one_by_one, and the
  // second is compared with it.
  for (const bool at_once : {false, true}) {
    AnalysisStateManager m(".analysis/demo-20260102-030405");
    m.keep_reads();
    m.initialize("/work/demo", "analysis/demo-20260102-030405");
    m.update_stage("01-initialization", "in_progress", {.stage_num = 1});
    m.update_stage("01b-input-collection", "in_progress", {.stage_num = 2});
    if (at_once) {
      m.update_stages(changes);
      EXPECT_EQ(t.read(".analysis/demo-20260102-030405/state.json"), one_by_one);
      // Reads are kept here, so this also checks that the joint update renews the kept text. The
      // last change in the list sets the current stage.
      EXPECT_EQ(m.load().current_stage, "02-discovery");
    } else {
      for (const auto& c : changes) m.update_stage(c.stage, c.status, c.more);
      one_by_one = t.read(".analysis/demo-20260102-030405/state.json");
    }
  }
  AnalysisStateManager m(".analysis/demo-20260102-030405");
  EXPECT_THROW(m.update_stages({{"02-discovery", "done", {}}}), util::InvalidValueError);
  EXPECT_EQ(t.read(".analysis/demo-20260102-030405/state.json"), one_by_one) << "a bad status writes nothing";
}

// Inputs left out of an update keep their value, whereas an empty string is a value of its own. A
// new analysis starts with scope "A" and the other inputs empty.
TEST(AnalysisState, PromptContext) {
  TempDir t;
  CwdGuard cwd(t.path());
  AnalysisStateManager m(".analysis/demo-20260102-030405");
  m.initialize(".", "analysis/demo-20260102-030405");
  // The two implementation inputs appear under a short and a long key with the same value, and
  // analysis_dir repeats the folder as it was given to the manager.
  EXPECT_EQ(util::to_json(m.get_context_for_prompt()), R"({
  "analysis_dir": ".analysis/demo-20260102-030405",
  "project_path": ".",
  "git_branch": "analysis/demo-20260102-030405",
  "scope": "A",
  "context": "",
  "concern_type": "",
  "current_impl": "",
  "current_implementation": "",
  "target_impl": "",
  "target_implementation": ""
})");
  m.update_inputs({.scope = "B", .current_impl = "REST", .target_impl = "gRPC"});
  m.update_inputs({.context = "only this"});  // the others keep their values
  m.update_project_path("/src/app");
  const Json c = m.get_context_for_prompt();
  EXPECT_EQ(c["scope"], "B");
  EXPECT_EQ(c["context"], "only this");
  EXPECT_EQ(c["current_implementation"], "REST");
  EXPECT_EQ(c["target_impl"], "gRPC");
  EXPECT_EQ(c["project_path"], "/src/app");
  EXPECT_EQ(m.load().project_path, "/src/app");
}

TEST(AnalysisState, MissingCorruptAndBadStatus) {
  TempDir t;
  AnalysisStateManager m(t / "a");
  EXPECT_THROW(m.load(), util::NotFoundError);
  // Stage updates and completion need an initialized analysis: they throw and do not create the
  // file, which the check for existence below confirms.
  EXPECT_THROW(m.update_stage("01-x", "completed"), util::NotFoundError);
  EXPECT_THROW(m.mark_complete(), util::NotFoundError);
  EXPECT_FALSE(m.exists());
  // Reads and updates both fail on a damaged file, and the update leaves its text as it was.
  t.write("a/state.json", "{oops");
  EXPECT_THROW(m.load(), util::JsonParseError);
  EXPECT_THROW(m.get_context_for_prompt(), util::JsonParseError);
  EXPECT_THROW(m.update_inputs({.scope = "A"}), util::JsonParseError);
  EXPECT_EQ(t.read("a/state.json"), "{oops");
  // Initializing an analysis starts a new document even over a damaged one, where the feature
  // manager would throw. With a valid state in place, the next error can come only from the status
  // "running".
  m.initialize(t.path(), "b");
  EXPECT_THROW(m.update_stage("01-x", "running"), util::InvalidValueError);
}

TEST(AnalysisState, LenientView) {
  TempDir t;
  // The number 1 counts as true for workflow_complete, but the string "3" is not converted and the
  // stage number falls back to 1. Entries of the wrong type are dropped one by one: 2 from the
  // completed stages and "x" from the stages, leaving their neighbours in place. A chunk of true
  // is not a number and reads as unset.
  t.write("a/state.json", R"({"workflow_complete": 1, "current_stage_num": "3", "inputs": [],
    "stages_complete": ["01-a", 2, "stage_3"], "stages": {"x": 1, "stage_4": {"status": "in_progress",
    "current_chunk": true}}})");
  const AnalysisState s = AnalysisStateManager(t / "a").load();
  EXPECT_TRUE(s.workflow_complete);
  EXPECT_EQ(s.current_stage_num, 1);
  EXPECT_EQ(s.inputs.scope, "");
  // The order of the remaining names is kept.
  EXPECT_EQ(s.stages_complete, (std::vector<std::string>{"01-a", "stage_3"}));
  ASSERT_EQ(s.stages.size(), 1u);
  EXPECT_EQ(s.stages[0].second.status, "in_progress");
  EXPECT_EQ(s.stages[0].second.current_chunk, std::nullopt);
}

TEST(AnalysisFolders, LatestByNameStamp) {
  TempDir t;
  // A name must have some text before a stamp of eight digits, a dash and six digits.
  // "demo-2026010-1000000" has seven digits on both sides and "-20270101-000000" nothing in front,
  // so both are passed over although the latter is the latest date among the folders.
  for (const char* dir : {"demo-20251229-143000", "demo-20260101-000000", "app-20260101-000000", "nostamp",
                          "demo-2026010-1000000", "-20270101-000000"}) {
    fs::create_directories(t / ".analysis" / dir);
  }
  t.write(".analysis/file-20290101-000000", "");  // a file is no analysis folder
  // "app" and "demo" share the latest stamp, and the name that sorts last wins.
  EXPECT_EQ(find_latest_analysis_folder(t / ".analysis"), t / ".analysis/demo-20260101-000000");
  CwdGuard cwd(t.path());
  // Without an argument .analysis in the working folder is searched, and the result stays
  // relative.
  EXPECT_EQ(find_latest_analysis_folder(), fs::path(".analysis/demo-20260101-000000"));

  TempDir empty;
  fs::create_directories(empty / ".analysis/nostamp");
  // A folder without a stamped run gives the same error as one that does not exist.
  EXPECT_THROW(find_latest_analysis_folder(empty / ".analysis"), util::NotFoundError);
  EXPECT_THROW(find_latest_analysis_folder(empty / "missing"), util::NotFoundError);
}

// ------------------------------------------------------------------- wiki

TEST(WikiState, DocumentAndReadersView) {
  TempDir t;
  CwdGuard cwd(t.path());
  util::FixedClock clock(T0);
  WikiStateManager m;
  EXPECT_EQ(m.state_file(), fs::path("wiki/state.json"));
  EXPECT_FALSE(m.exists());
  // There is no initialize for a wiki here: the first stage update creates the document.
  m.update_stage("01-check-vektan", "completed");
  m.update_stage("02-overview", "in_progress");
  // No number was passed, so current_stage_num comes from the digits at the front of the name:
  // "02-overview" gives 2. Being in progress, that stage is not yet in stages_complete.
  EXPECT_EQ(t.read("wiki/state.json"), R"({
  "schema_version": "1.0",
  "created_at": "2026-01-02T03:04:05+00:00",
  "last_updated": "2026-01-02T03:04:05+00:00",
  "workflow_complete": false,
  "current_stage": "02-overview",
  "current_stage_num": 2,
  "current_status": "in_progress",
  "stages_complete": [
    "01-check-vektan"
  ]
}
)");
  WikiState s = m.load();
  EXPECT_EQ(s.current_stage, "02-overview");
  EXPECT_EQ(s.current_status, "in_progress");
  EXPECT_EQ(s.current_stage_num, 2);
  EXPECT_EQ(s.stages_complete, std::vector<std::string>{"01-check-vektan"});
  EXPECT_FALSE(s.workflow_complete);

  // This name has no leading digits, so the number 7 is given explicitly.
  m.update_stage("pending-stage", "pending", 7);
  EXPECT_EQ(m.load().current_stage_num, 7);
  // Ends the workflow in two places: the flag and the current status, which was "pending" until
  // now.
  m.complete_workflow();
  const Json doc = parse_file(t, "wiki/state.json");
  EXPECT_EQ(doc["workflow_complete"], true);
  EXPECT_EQ(doc["current_status"], "completed");
  EXPECT_TRUE(m.load().workflow_complete);
}

TEST(WikiState, OtherFolderAndHandWrittenState) {
  TempDir t;
  WikiStateManager m(t / "docs");
  EXPECT_EQ(m.state_file(), t / "docs/state.json");
  EXPECT_THROW(m.load(), util::NotFoundError);
  // A state without the optional keys, as an agent may write it.
  t.write("docs/state.json", R"({"stages_complete": ["01-check-vektan"], "current_stage": "02-overview"})");
  const WikiState s = m.load();
  EXPECT_EQ(s.current_status, "");
  // Loading does not take the number from the stage's name: "02-overview" without a stored number
  // gives the default 1.
  EXPECT_EQ(s.current_stage_num, 1);
  EXPECT_FALSE(s.workflow_complete);
  t.write("docs/state.json", "not json");
  EXPECT_THROW(m.load(), util::JsonParseError);
  EXPECT_THROW(m.complete_workflow(), util::JsonParseError);
  // The failed completion above must not have replaced the damaged text.
  EXPECT_EQ(t.read("docs/state.json"), "not json");
  // An empty folder means the default one and not the working folder itself.
  EXPECT_EQ(WikiStateManager(fs::path()).state_file(), fs::path("wiki/state.json"));
}

// ------------------------------------------------------------- links

// No store writes through a link that leads out of the repository; a link
// that stays inside is written through.
TEST(StateFiles, NeverWrittenThroughALinkOutOfTheRepository) {
  // Each row holds one kind of write and the file it goes to. The writers take the repository as
  // an argument because each case gets a new one.
  const struct {
    const char* name;
    const char* file;  // the state file below the repository
    std::function<void(const fs::path& repo)> write;
  } cases[] = {
      {"feature update", "specs/001-a/.state/state.json",
       [](const fs::path& repo) { FeatureStateManager(repo / "specs/001-a").update_prompt("plan", "01-x", "pending"); }},
      {"feature initialize", "specs/001-a/.state/state.json",
       [](const fs::path& repo) { FeatureStateManager(repo / "specs/001-a").initialize({"a", "b", std::nullopt}); }},
      {"feature restore", "specs/001-a/.state/state.json",
       [](const fs::path& repo) { FeatureStateManager(repo / "specs/001-a").restore("{}"); }},
      {"analysis initialize", ".analysis/a-1/state.json",
       [](const fs::path& repo) { AnalysisStateManager(repo / ".analysis/a-1").initialize(repo, "analysis/a-1"); }},
      {"analysis stage", ".analysis/a-1/state.json",
       [](const fs::path& repo) { AnalysisStateManager(repo / ".analysis/a-1").update_stage("01-x", "completed"); }},
      {"wiki stage", "wiki/state.json",
       [](const fs::path& repo) { WikiStateManager(repo / "wiki").update_stage("01-x", "completed"); }},
  };
  // A valid state object, so that an update gets past reading it and is stopped by the check on
  // the link and not by a parse error.
  const std::string theirs = "{\"schema_version\": \"1.0\", \"stages\": {}}";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir repo, outside;
    // Marks where the repository ends, which decides what counts as outside.
    fs::create_directories(repo / ".git");
    outside.write("state.json", theirs);
    fs::create_directories((repo / c.file).parent_path());
    // The first target exists outside, the second does not. A dangling link matters because
    // writing through it would create the outside file.
    for (const char* target : {"state.json", "missing.json"}) {
      // Removes the link and not what it points to. In the first round there is nothing to remove,
      // which is not an error.
      fs::remove(repo / c.file);
      fs::create_symlink(outside / target, repo / c.file);
      try {
        // Reaching the line after this call means that the write went through. Otherwise one of
        // two errors is expected: an update that needs an existing state may report the missing
        // one before it gets as far as writing.
        c.write(repo.path());
        ADD_FAILURE() << "written through a link to " << target;
      } catch (const util::NotFoundError&) {
        // An update of a state that is not there.
        EXPECT_EQ(std::string(target), "missing.json");
      } catch (const util::OsError& e) {
        // The message names the path inside the repository, not the place the link leads to.
        EXPECT_EQ(e.what(), "Cannot write state file " + (repo / c.file).string() + ": it leads outside the repository");
      }
      // Checked after either error: the existing outside file is unchanged, and the missing one
      // was not created.
      EXPECT_EQ(outside.read("state.json"), theirs);
      EXPECT_FALSE(outside.exists("missing.json"));
    }
    // Inside the repository a link is written through.
    repo.write("kept/state.json", theirs);
    fs::remove(repo / c.file);
    // The same write now goes through a link whose target lies within the repository.
    fs::create_symlink(repo / "kept/state.json", repo / c.file);
    c.write(repo.path());
    // Still being a link shows that the write did not put a regular file in its place; the changed
    // target below shows where the text went.
    EXPECT_TRUE(fs::is_symlink(repo / c.file));
    EXPECT_NE(repo.read("kept/state.json"), theirs);
  }
}

// ----------------------------------------------------------- constitution

TEST(Constitution, Completeness) {
  // Placeholders are names in capitals within square brackets and names within double braces, and
  // the message lists them in the order found. Markdown that looks alike must pass: the checkbox
  // "[X]", links such as "[API](api.md)" and "[RFC][1]", and the definition "[REF]:". Empty braces
  // and names with small letters in square brackets pass too. A text of white space alone is
  // incomplete, including spaces and line separators beyond ASCII, which the case spells out as
  // UTF-8 bytes.
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    bool complete;
    const char* message;  // checked when set
  } cases[] = {
      {"missing", std::nullopt, false, nullptr},
      {"blank", " \n\t\n", false, nullptr},
      {"only non-ASCII white space", "\xC2\xA0\xE2\x80\x83\n\xE3\x80\x80\xE2\x80\xA8", false, nullptr},
      {"caps placeholder", "# [PROJECT_NAME] Constitution\n", false,
       "Constitution has unfilled placeholders: [PROJECT_NAME]"},
      {"brace placeholder", "# Constitution\n\n{{principles}} and {{ version }}\n", false,
       "Constitution has unfilled placeholders: {{principles}}, {{ version }}"},
      {"numbered caps", "Ratified: [RATIFICATION_DATE_2]\n", false, nullptr},
      {"filled", "# Acme Constitution\n\n## Principles\n\n- MUST test\n", true, nullptr},
      {"checkbox and link", "- [X] done\n- see [API](api.md) and [RFC][1]\n[REF]: https://x\n", true, nullptr},
      {"not placeholders", "[lower_case] [Mixed] {{}} { {x} } {{ }}\n", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    // A case without text writes nothing, so the check finds no file, which is different from
    // finding a blank one.
    if (c.text) t.write("memory/constitution.md", *c.text);
    const auto [complete, message] = check_constitution_complete(t.path());
    EXPECT_EQ(complete, c.complete);
    // There is a message for a complete constitution as well, so an empty message cannot serve as
    // the sign of success.
    EXPECT_FALSE(message.empty());
    if (c.message) {
      EXPECT_EQ(message, c.message);
    }
  }
  TempDir t;
  const std::string file = (t / "memory/constitution.md").string();
  // This has to run before the file is written below. Both messages contain the full path, so
  // their texts can be built only once the folder is known.
  EXPECT_EQ(check_constitution_complete(t.path()).second, "Constitution not found: " + file);
  t.write("memory/constitution.md", "# Done\n");
  EXPECT_EQ(check_constitution_complete(t.path()).second,
            "Constitution already complete: " + file + " (edit it to change the principles)");
}

}  // namespace
}  // namespace quenz_brolt::core::store
