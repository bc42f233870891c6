/*
 * Checks the functions that find the workflow in progress in a project folder and judge file paths
 * against it. The detection tests write state files into a temporary folder, call
 * detect_active_workflow and compare the returned record with expected JSON text. Where the choice
 * depends on the newest file, modification times are set by hand, and where age matters a fixed
 * clock supplies the present. Path and artifact rules are checked through tables, each row holding
 * an input and its expected answer, with the path as the failure message. Two tests also change
 * the working folder, because the functions fall back to it when no folder is given.
 */
#include "core/store/flow_sensing.hpp"

#include "support/support.hpp"
#include "util/clock.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <utility>
#include <vector>

namespace quenz_brolt::core::store::flow_sensing {
namespace {

using testing::TempDir;
using Files = std::vector<std::pair<const char*, const char*>>;

// A state that counts as active wherever it is found. Cases that expect it to be ignored, such as
// a hidden or a linked folder, therefore prove that the location was refused and not the content.
constexpr const char* IMPLEMENTING = R"({"implement": {"status": "in_progress", "current_stage": "02-build"}})";

// The record for a project holding the files, "" for none; "<root>" in the
// expected text stands for the project folder.
std::string detected(const TempDir& dir) {
  // The temporary path is known only at run time, so it is cut out before comparing. A record
  // always serializes to some text, so "" cannot be mistaken for one.
  const std::optional<Json> record = detect_active_workflow(dir.path());
  return record ? util::replace_all(util::to_json_compact(*record), dir.path().string(), "<root>") : "";
}

// Files are written in the order listed. An entry may use a state file's own name as a folder, as
// "specs/d/.state/state.json/x" does, to put a folder where a file is expected.
void write_all(const TempDir& dir, const Files& files) {
  for (const auto& [path, content] : files) dir.write(path, content);
}

// Sets a file's modification time `seconds` after a fixed moment.
void touch(const fs::path& file, int seconds) {
  // The epoch of the file clock is left to the implementation, so these times have no reliable
  // calendar date. Only their order and equality may be relied on.
  fs::last_write_time(file, fs::file_time_type(std::chrono::seconds(1700000000 + seconds)));
}

// The expected record is compared as text, so key order and value types count as well: a stage of
// "2" and a stage of 2 are different results.
struct DetectCase {
  const char* name;
  Files files;
  const char* record;
};

TEST(FlowSensing, DetectsTheActiveWorkflow) {
  // Within one state file a fixed priority decides, not the order of keys: with tasks written
  // before plan and both in progress, plan is reported with stage 3. The status must match
  // exactly, so clarify with "IN_PROGRESS" gives way to review. The feature name falls back to the
  // folder name when short_name is absent, but a short_name of null is copied as null. Analysis
  // and wiki values are copied without conversion too, which is why a stage number stored as "2"
  // stays a string.
  const DetectCase cases[] = {
      {"nothing", {}, ""},
      {"created feature",
       {{"specs/001-user-auth/.state/state.json",
         R"({"feature": {"short_name": "user-auth"}, "specify": {"status": "in_progress", "current_stage": "03-branch-setup"}})"}},
       R"({"type": "feature", "feature_dir": "<root>/specs/001-user-auth", "spec_path": "<root>/specs/001-user-auth/spec.md", )"
       R"("plan_path": "<root>/specs/001-user-auth/plan.md", "tasks_path": "<root>/specs/001-user-auth/tasks.md", )"
       R"("command": "specify", "stage": 1, "current_stage": "03-branch-setup", "status": "in_progress", "feature_name": "user-auth"})"},
      {"first workflow in priority order",
       {{"specs/a/.state/state.json",
         R"({"tasks": {"status": "in_progress"}, "plan": {"status": "in_progress", "current_stage": 7}, "specify": {"status": "completed"}})"}},
       R"({"type": "feature", "feature_dir": "<root>/specs/a", "spec_path": "<root>/specs/a/spec.md", "plan_path": "<root>/specs/a/plan.md", )"
       R"("tasks_path": "<root>/specs/a/tasks.md", "command": "plan", "stage": 3, "current_stage": 7, "status": "in_progress", "feature_name": "a"})"},
      {"analyze has stage 0, feature without short name",
       {{"specs/b/.state/state.json", R"({"feature": {"jira": "X-1"}, "analyze": {"status": "in_progress"}})"}},
       R"({"type": "feature", "feature_dir": "<root>/specs/b", "spec_path": "<root>/specs/b/spec.md", "plan_path": "<root>/specs/b/plan.md", )"
       R"("tasks_path": "<root>/specs/b/tasks.md", "command": "analyze", "stage": 0, "current_stage": null, "status": "in_progress", "feature_name": "b"})"},
      {"odd feature values",
       {{"specs/c/.state/state.json",
         R"({"feature": "not an object", "specify": "not an object", "clarify": {"status": "IN_PROGRESS"}, "review": {"status": "in_progress"}})"}},
       R"({"type": "feature", "feature_dir": "<root>/specs/c", "spec_path": "<root>/specs/c/spec.md", "plan_path": "<root>/specs/c/plan.md", )"
       R"("tasks_path": "<root>/specs/c/tasks.md", "command": "review", "stage": 7, "current_stage": null, "status": "in_progress", "feature_name": "c"})"},
      {"short name copied as it is",
       {{"specs/d/.state/state.json", R"({"feature": {"short_name": null}, "checklist": {"status": "in_progress"}})"}},
       R"({"type": "feature", "feature_dir": "<root>/specs/d", "spec_path": "<root>/specs/d/spec.md", "plan_path": "<root>/specs/d/plan.md", )"
       R"("tasks_path": "<root>/specs/d/tasks.md", "command": "checklist", "stage": 8, "current_stage": null, "status": "in_progress", "feature_name": null})"},
      {"unusable feature states are skipped",
       {{"specs/a/.state/state.json", R"({"implement": {"status": "in_progress")"},
        {"specs/b/.state/state.json", R"([{"implement": {"status": "in_progress"}}])"},
        {"specs/c/.state/state.json", "{\"implement\": {\"status\": \"in_progress\", \"current_stage\": \"\xFF\"}}"},
        {"specs/d/.state/state.json/x", "a folder where the file should be"},
        {"specs/.hidden/.state/state.json", IMPLEMENTING},
        {"specs/e/.state/state.json", R"({"feature": {"short_name": "e"}, "tests": {"status": "in_progress"}})"}},
       R"({"type": "feature", "feature_dir": "<root>/specs/e", "spec_path": "<root>/specs/e/spec.md", "plan_path": "<root>/specs/e/plan.md", )"
       R"("tasks_path": "<root>/specs/e/tasks.md", "command": "tests", "stage": 6, "current_stage": null, "status": "in_progress", "feature_name": "e"})"},
      {"feature wins over analysis and wiki",
       {{"specs/f/.state/state.json", IMPLEMENTING},
        {".analysis/p-20260102-030405/state.json", R"({"current_stage_num": 2})"},
        {"wiki/state.json", R"({"current_stage_num": 3})"}},
       R"({"type": "feature", "feature_dir": "<root>/specs/f", "spec_path": "<root>/specs/f/spec.md", "plan_path": "<root>/specs/f/plan.md", )"
       R"("tasks_path": "<root>/specs/f/tasks.md", "command": "implement", "stage": 5, "current_stage": "02-build", "status": "in_progress", "feature_name": "f"})"},
      {"analysis when no feature is in progress",
       {{"specs/f/.state/state.json", R"({"implement": {"status": "completed"}})"},
        {".analysis/.p-20260102-030405/state.json",
         R"({"workflow_complete": 0, "current_stage": "02-scan", "project_path": "/work/p", "current_stage_num": "2"})"},
        {"wiki/state.json", R"({"current_stage_num": 3})"}},
       R"({"type": "analyze-project", "analysis_dir": "<root>/.analysis/.p-20260102-030405", "command": "analyze-project", )"
       R"("stage": "2", "current_stage": "02-scan", "status": "in_progress", "project_path": "/work/p"})"},
      {"analysis defaults",
       {{".analysis/p/state.json", R"({"workflow_complete": false})"}},
       R"({"type": "analyze-project", "analysis_dir": "<root>/.analysis/p", "command": "analyze-project", )"
       R"("stage": 1, "current_stage": null, "status": "in_progress", "project_path": null})"},
      {"finished and unusable analyses give the wiki",
       {{".analysis/a/state.json", R"({"workflow_complete": true})"},
        {".analysis/b/state.json", R"(["not", "an", "object"])"},
        {".analysis/c/state.json", "{"},
        {"wiki/state.json", R"({"current_stage": "05-pages", "current_stage_num": 5, "current_status": "pending"})"}},
       R"({"type": "wikiforge", "wiki_dir": "<root>/wiki", "command": "wikiforge", "stage": 5, "current_stage": "05-pages", "status": "pending"})"},
      {"wiki defaults",
       {{"wiki/state.json", R"({})"}},
       R"({"type": "wikiforge", "wiki_dir": "<root>/wiki", "command": "wikiforge", "stage": 1, "current_stage": null, "status": "in_progress"})"},
      {"finished wiki", {{"wiki/state.json", R"({"workflow_complete": "yes"})"}}, ""},
      {"wiki state that is no object", {{"wiki/state.json", R"("in_progress")"}}, ""},
      {"specs and .analysis that are files",
       {{"specs", "a file"}, {".analysis", "a file"}, {"wiki/state.json", R"({"current_stage_num": 2})"}},
       R"({"type": "wikiforge", "wiki_dir": "<root>/wiki", "command": "wikiforge", "stage": 2, "current_stage": null, "status": "in_progress"})"},
  };
  // A new folder for each case keeps one case's state files from being detected in the next.
  for (const auto& c : cases) {
    TempDir dir;
    write_all(dir, c.files);
    EXPECT_EQ(detected(dir), c.record) << c.name;
  }
}

// Candidates are tried from the newest state file down, and the first one with a workflow in
// progress wins. Each feature here runs a different command, so the command tells which folder was
// chosen.
TEST(FlowSensing, NewestStateFileWinsThenFolderName) {
  TempDir dir;
  const fs::path a = dir.write("specs/001-a/.state/state.json", R"({"plan": {"status": "in_progress"}})");
  const fs::path b = dir.write("specs/002-b/.state/state.json", R"({"tasks": {"status": "in_progress"}})");
  const fs::path c = dir.write("specs/003-c/.state/state.json", R"({"implement": {"status": "completed"}})");
  // Detection runs again on each call, so it sees the times set since the last one. The result is
  // dereferenced unchecked, which needs a workflow in progress at that moment.
  const auto command = [&] { return detect_active_workflow(dir.path())->at("command").get<std::string>(); };
  touch(a, 10);
  touch(b, 20);
  touch(c, 30);  // newest, but nothing in progress
  // The order by time is c (30), b (20), a (10). The completed c is passed over, and b answers
  // with tasks.
  EXPECT_EQ(command(), "tasks");
  // At 40, a is now ahead of both c (30) and b (20).
  touch(a, 40);
  EXPECT_EQ(command(), "plan");
  touch(b, 40);
  EXPECT_EQ(command(), "plan");  // equal times: the folder first by name

  // Analysis runs follow the same rule: p-2 is made the newer one but is complete, so the search
  // must go on to the older p-1.
  const fs::path old_run = dir.write(".analysis/p-1/state.json", R"({"current_stage_num": 1})");
  const fs::path new_run = dir.write(".analysis/p-2/state.json", R"({"workflow_complete": true})");
  // A feature in progress takes precedence over an analysis, so the features have to go before the
  // runs can be seen.
  fs::remove_all(dir / "specs");
  touch(old_run, 1);
  touch(new_run, 2);
  EXPECT_EQ(detect_active_workflow(dir.path())->at("analysis_dir"), (dir / ".analysis/p-1").string());
}

// The linked folder holds a state that would be detected in a real folder below specs, so an empty
// result can come only from refusing the link.
TEST(FlowSensing, LinkedFeatureFoldersAreNotFollowed) {
  TempDir dir;
  TempDir elsewhere;
  elsewhere.write("f/.state/state.json", IMPLEMENTING);
  // The parent folder must exist before a link can be created in it.
  fs::create_directories(dir / "specs");
  fs::create_directory_symlink(elsewhere / "f", dir / "specs/f");
  EXPECT_EQ(detected(dir), "");
}

TEST(FlowSensing, DefaultsToTheWorkingFolder) {
  TempDir dir;
  dir.write("wiki/state.json", "{}");
  // Makes the temporary folder the working folder for the rest of the test.
  testing::CwdGuard cwd(dir.path());
  ASSERT_TRUE(detect_active_workflow().has_value());
  // The expectation is built from current_path() and not from dir.path(), because the system may
  // report the working folder with links resolved and the two texts could differ.
  EXPECT_EQ(detect_active_workflow()->at("wiki_dir"), (fs::current_path() / "wiki").string());
  // A relative folder gives a relative result, and the leading "." is dropped from it.
  EXPECT_EQ(detect_active_workflow(fs::path("."))->at("wiki_dir"), "wiki");
}

// The keys are tried in the order last_updated, updated_at, started, and the first that holds a
// real date decides, even if a later key is fresher. A state with no usable date is stale.
TEST(FlowSensing, StalenessByTheFirstUsableTimestamp) {
  util::TimePoint now;
  ASSERT_TRUE(util::parse_iso("2026-03-10T12:00:00+00:00", now));
  // The clock is not passed on: while this object lives, it supplies the current time to
  // check_stale_workflow, so it must outlast the loop below.
  util::FixedClock clock(now);
  // The limit is seven days and belongs to the fresh side. With now at 2026-03-10 12:00 UTC, a
  // start at 2026-03-03 12:00:00 is fresh and one at 11:59:59 is stale. Offsets are applied first,
  // so 13:00+02:00 is 11:00 UTC and stale. A bare date means midnight: 2026-03-03 is seven and a
  // half days old, 2026-03-04 six and a half. A time without an offset is expected to read as UTC.
  const std::pair<const char*, bool> cases[] = {
      {R"({})", true},
      {R"([])", true},
      {R"({"last_updated": "yesterday", "updated_at": "2026-03-09T12:00:00Z"})", false},
      {R"({"last_updated": 5, "updated_at": "", "started": "2026-03-03T12:00:00+00:00"})", false},
      {R"({"started": "2026-03-03T11:59:59+00:00"})", true},
      {R"({"started": "2026-03-03T12:00:00"})", false},
      {R"({"started": "2026-03-03T13:00:00+02:00"})", true},
      {R"({"updated_at": "2026-03-03"})", true},
      {R"({"updated_at": "2026-03-04"})", false},
      {R"({"last_updated": "2026-03-01T00:00:00Z", "started": "2026-03-10T00:00:00Z"})", true},
      {R"({"last_updated": "2030-01-01T00:00:00Z"})", false},
      // Far from today, beyond the clock's nanoseconds: a future one is fresh, a past one stale.
      {R"({"last_updated": "2999-01-01T00:00:00Z"})", false},
      {R"({"last_updated": "1600-01-01T00:00:00Z"})", true},
      // No real date: passed over for the next key.
      {R"({"last_updated": "2026-13-45T99:99:99Z", "started": "2026-03-09T00:00:00Z"})", false},
      {R"({"last_updated": "2026-03-32"})", true},
  };
  for (const auto& [state, stale] : cases) EXPECT_EQ(check_stale_workflow(util::parse_json(state)), stale) << state;
}

TEST(FlowSensing, MostRecentExistingCandidate) {
  TempDir dir;
  const fs::path a = dir.write("a.json", "{}");
  const fs::path b = dir.write("b.json", "{}");
  const fs::path missing = dir / "missing.json";
  // No candidates and no existing candidate give the same empty answer, not an error.
  EXPECT_EQ(find_most_recent_workflow({}), std::nullopt);
  EXPECT_EQ(find_most_recent_workflow({missing}), std::nullopt);
  touch(a, 1);
  touch(b, 2);
  // The missing path in the middle is skipped and does not end the search.
  EXPECT_EQ(find_most_recent_workflow({a, missing, b}), b);
  touch(a, 2);
  // On equal times the earlier entry of the list wins. Here b is listed first and wins although a
  // sorts before it, unlike detection, which settles ties by folder name.
  EXPECT_EQ(find_most_recent_workflow({b, a}), b);
}

// The three answers are independent of one another: "src/__tests__/a.js" is both source code and a
// test.
struct PathCase {
  const char* path;
  bool source, spec_or_plan, test;
};

TEST(FlowSensing, PathTests) {
  // For source code the extension is compared without case, and a file name containing "test" or
  // "spec" is refused, even inside "latest" or "inspector"; folder names do not count, so
  // "test/x.py" passes. ".py" is a name without an extension. A page below specs or wiki counts
  // with up to three folders in between: "specs/a/b/c/d.md" does, "specs/a/b/c/d/e.md" does not. A
  // test is known by its name or a "__tests__" folder, while a plain "test" folder is not enough.
  const PathCase cases[] = {
      {"src/app/Main.PY", true, false, false},
      {"src/inspector.py", false, false, false},
      {"src/latest.ts", false, false, false},
      {"tests/test_api.py", false, false, true},
      {"README.md", false, false, false},
      {"Makefile", false, false, false},
      {".py", false, false, false},
      {"docs/Plan.md", false, true, false},
      {"memory/notes.txt", false, true, false},
      {"/repo/wiki/x/y/z/page.md", false, true, false},
      {"src/Specs/x.py", true, false, false},
      {"specs/a/b/c/d/e.md", false, false, false},
      {"specs/a/b/c/d.md", false, true, false},
      {"pkg/foo_test.py", false, false, true},
      {"src/component.spec.ts", false, false, true},
      {"src/__tests__/a.js", true, false, true},
      {"test/x.py", true, false, false},
      {"lib/Test_Util.rb", false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_source_code(c.path), c.source) << c.path;
    EXPECT_EQ(is_spec_or_plan(c.path), c.spec_or_plan) << c.path;
    EXPECT_EQ(is_test_file(c.path), c.test) << c.path;
  }
}

TEST(FlowSensing, ArtifactKinds) {
  const Json feature = {{"type", "feature"}, {"stage", 1}};
  const Json analysis = {{"type", "analyze-project"}};
  const Json wiki = {{"type", "wikiforge"}};
  const Json other = {{"type", "understand"}};
  // The kind depends on the record's type as well as the path: "spec.md" is a specification for a
  // feature and nothing for an analysis. File names are compared without case, but the wiki folder
  // is not, so "Wiki/index.md" has no kind. A wiki page must also lie directly in the folder,
  // which rules out "wiki/sub/page.md". A null kind means that no artifact is expected.
  const std::tuple<const char*, const Json*, const char*> cases[] = {
      {"specs/001-x/Spec.md", &feature, "specification"},
      {"/elsewhere/plan.md", &feature, "implementation_plan"},
      {"TASKS.md", &feature, "task_breakdown"},
      {"checklist.md", &feature, "quality_checklist"},
      {"clarify.md", &feature, "clarification"},
      {"notes.md", &feature, nullptr},
      {"reports/analysis-report.md", &analysis, "analysis_report"},
      {"foo-ARTIFACTS.md", &analysis, "modernization_artifacts"},
      {"spec.md", &analysis, nullptr},
      {"wiki/index.md", &wiki, "wiki_page"},
      {"docs/wiki/api.txt", &wiki, "wiki_page"},
      {"wiki/sub/page.md", &wiki, nullptr},
      {"Wiki/index.md", &wiki, nullptr},
      {"spec.md", &other, nullptr},
  };
  for (const auto& [path, record, kind] : cases) {
    const std::optional<std::string> got = classify_artifact(path, *record);
    EXPECT_EQ(got.value_or("<none>"), kind ? kind : "<none>") << path;
  }
}

// A reminder needs all of these at once: a feature workflow, stage 4 or later, and a source file
// that is neither a test nor a spec or plan.
TEST(FlowSensing, SpecPlanReminder) {
  const Json tasks = {{"type", "feature"}, {"stage", 4}};
  const Json implementing = {{"type", "feature"}, {"stage", 5}};
  const Json planning = {{"type", "feature"}, {"stage", 3}};
  // Stage 9 is high enough here and in the wiki record, so it is the type alone that refuses them.
  const Json analysis = {{"type", "analyze-project"}, {"stage", 9}};
  const Json wiki = {{"type", "wikiforge"}, {"stage", 9}};
  // Made explicitly as an object, because a default Json value is null.
  const Json empty = Json::object();
  const std::tuple<const Json*, const char*, bool> cases[] = {
      {nullptr, "src/x.py", false},          {&empty, "src/x.py", false},
      {&analysis, "src/x.py", false},        {&wiki, "src/x.py", false},
      {&planning, "src/x.py", false},        {&tasks, "src/x.py", true},
      {&implementing, "/abs/src/app.py", true}, {&implementing, "specs/001-x/plan.md", false},
      {&implementing, "src/x_test.py", false}, {&implementing, "memory/x.py", false},
      {&implementing, "README.md", false},
  };
  for (const auto& [record, path, remind] : cases) EXPECT_EQ(should_remind_spec_plan(record, path), remind) << path;
}

TEST(FlowSensing, RelativePaths) {
  const std::optional<fs::path> repo = fs::path("/repo");
  // An absolute path inside the repository is normalized and shortened, so "/repo//src/./x.py"
  // becomes "src/x.py". Whole path components are compared, which keeps "/repo2/x.py" out of
  // "/repo". Paths outside and paths already relative come back unchanged, even with ".." in them.
  const std::pair<const char*, const char*> cases[] = {
      {"/repo/src/x.py", "src/x.py"}, {"/repo//src/./x.py", "src/x.py"}, {"/elsewhere/x.py", "/elsewhere/x.py"},
      {"src/x.py", "src/x.py"},       {"/repo", "."},                    {"/repo2/x.py", "/repo2/x.py"},
      {"./src/../x.py", "./src/../x.py"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(get_relative_path(path, repo), want) << path;
  // A trailing slash on the repository makes no difference.
  EXPECT_EQ(get_relative_path("/repo/a", fs::path("/repo/")), "a");

  TempDir dir;
  testing::CwdGuard cwd(dir.path());
  // Without a repository argument the working folder is the base. The input is built from
  // current_path() so that both use the same spelling of that folder.
  EXPECT_EQ(get_relative_path((fs::current_path() / "specs/a/spec.md").string()), "specs/a/spec.md");
}

}  // namespace
}  // namespace quenz_brolt::core::store::flow_sensing
