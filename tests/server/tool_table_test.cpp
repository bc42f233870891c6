// The tool table in-process: its order and schemas, the argument check, the
// state every call puts back, and the tools whose description is their only
// definition, in temporary repositories.
#include "server/tool_table.hpp"

#include "core/assets/templates.hpp"
#include "core/store/state.hpp"
#include "descriptions/tool_blurbs.hpp"
#include "support/support.hpp"
#include "util/clock.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/paths.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

namespace quenz_brolt::server {
namespace {

using testing::CwdGuard;
using testing::EnvGuard;
using testing::GitRepo;
using testing::TempDir;
using Kind = ToolOutcome::Kind;
namespace fs = std::filesystem;

Json parse(std::string_view text) { return util::parse_json(text); }

TEST(ToolTable, FollowsTheDescriptionTable) {
  const auto blurbs = descriptions::TOOL_BLURBS();
  const auto specs = TOOL_SPECS();
  // The plain number catches a tool that was added to or dropped from both tables at once, which
  // the comparison of the two sizes would miss. Change it together with the tables.
  ASSERT_EQ(specs.size(), 28u);
  ASSERT_EQ(specs.size(), blurbs.size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(specs[i].name, blurbs[i].name);
    EXPECT_EQ(input_schema(specs[i])["type"], "object") << specs[i].name;
    EXPECT_EQ(output_schema(specs[i])["type"], "object") << specs[i].name;
    EXPECT_FALSE(specs[i].title.empty()) << specs[i].name;
  }
  // Both lookups are dereferenced without a check, so the tool name and the revision used here
  // have to exist.
  const Json def = tool_definition(*find_tool("quenz_brolt_get_stage"), *revision_of("2026-07-28"));
  EXPECT_EQ(def["description"], descriptions::get_full_description("quenz_brolt_get_stage"));
  EXPECT_EQ(def["annotations"]["readOnlyHint"], true);
  EXPECT_EQ(def["inputSchema"]["required"], parse(R"(["skill", "stage"])"));
}

// One set of arguments and the exact text of the problem expected for it.
struct ArgumentCase {
  const char* name;
  const char* arguments;
  const char* problem;  // empty: accepted
};

// The schema uses each rule once: type, a union of types, minimum and maximum, enum, items,
// required and the ban on unknown members. The cases then break one rule at a time, so the
// expected text shows which rule answered.
TEST(CheckArguments, AppliesTheSchema) {
  const Json schema = parse(R"({"type": "object", "properties": {
      "name": {"type": "string"},
      "count": {"type": "integer", "minimum": 1, "maximum": 5},
      "mode": {"type": "string", "enum": ["cli", "mcp"]},
      "stage": {"type": ["integer", "string"]},
      "files": {"type": "array", "items": {"type": "string"}},
      "flag": {"type": "boolean"}},
    "required": ["name"], "additionalProperties": false})");
  // A null counts as a missing argument: for the required name it gives "is required", for the
  // optional count it is accepted. True is not taken for the integer 1. The bounds belong to the
  // range, so count 5 passes and 6 fails. A bad array element is named by its index from zero, so
  // the 1 in ["x", 1] is files[1].
  const ArgumentCase cases[] = {
      {"minimal", R"({"name": "a"})", ""},
      {"all", R"({"name": "a", "count": 5, "mode": "mcp", "stage": "current", "files": ["x"], "flag": false})", ""},
      {"missing", R"({})", "'name' is required"},
      {"null_is_absent", R"({"name": null})", "'name' is required"},
      {"null_optional", R"({"name": "a", "count": null})", ""},
      {"wrong_type", R"({"name": 3})", "'name' must be string"},
      {"boolean_is_no_integer", R"({"name": "a", "count": true})", "'count' must be integer"},
      {"float_is_no_integer", R"({"name": "a", "count": 2.5})", "'count' must be integer"},
      {"below_minimum", R"({"name": "a", "count": 0})", "'count' must be at least 1"},
      {"above_maximum", R"({"name": "a", "count": 6})", "'count' must be at most 5"},
      {"enum", R"({"name": "a", "mode": "auto"})", "'mode' must be one of: cli, mcp"},
      {"union", R"({"name": "a", "stage": false})", "'stage' must be integer or string"},
      {"items", R"({"name": "a", "files": ["x", 1]})", "'files[1]' must be string"},
      {"unknown", R"({"name": "a", "other": 1})", "'other' is not an argument of this tool"},
  };
  for (const auto& c : cases) {
    const auto problem = check_arguments(schema, parse(c.arguments));
    // An accepted call returns no problem at all, and value_or turns that into the empty text of
    // the table.
    EXPECT_EQ(problem.value_or(""), c.problem) << c.name;
  }
}

// A temporary repository as the working folder of in-process calls.
class ToolCall : public ::testing::Test {
 protected:
  ToolCall() : cwd_(repo_.path()) {}
  // Hands back any kind of outcome, for tests that expect a refusal; value below is for calls that
  // have to succeed in giving a result.
  ToolOutcome call(const std::string& name, std::string_view arguments) { return call_tool(name, parse(arguments)); }
  // A result's value, failing the test for any other outcome.
  Json value(const std::string& name, std::string_view arguments, bool is_error = false) {
    // The checks below are EXPECT because a function that returns a value cannot use ASSERT. After
    // a wrong outcome the test therefore goes on with whatever value the outcome holds. With
    // is_error true the call still has to give a result, but one that reports a failure.
    const ToolOutcome outcome = call(name, arguments);
    EXPECT_EQ(outcome.kind, Kind::Result) << name << ": " << outcome.message;
    EXPECT_EQ(outcome.is_error, is_error) << util::to_json(outcome.value);
    return outcome.value;
  }
  fs::path analysis() const { return repo_.path() / ".analysis" / "demo-20260102-030405"; }
  // Writes the state of an analysis under the fixed folder name, so tests can spell out paths
  // below it. The branch is handed over as a name, which a later test reads back as git_branch.
  void start_analysis() const {
    core::store::AnalysisStateManager(analysis()).initialize(repo_.path(), "analysis/demo-20260102-030405");
  }

  // The order of these two members matters. The repository has to exist before the guard takes its
  // path, and the guard is destroyed first, so the process has left the folder when the repository
  // goes away.
  GitRepo repo_;
  CwdGuard cwd_;
};

TEST_F(ToolCall, UnknownToolAndArgumentProblemsAreNoResults) {
  EXPECT_EQ(call("quenz_brolt_nothing", "{}").kind, Kind::UnknownTool);
  const ToolOutcome outcome = call("quenz_brolt_list_files", R"({"max_files": 0})");
  EXPECT_EQ(outcome.kind, Kind::InvalidArguments);
  // The bare problem, without the "Invalid arguments for tool ..." that clients see in front of it
  // in the server's answers.
  EXPECT_EQ(outcome.message, "'max_files' must be at least 1");
}

// Shared by two tests that use the message differently: the first looks for it inside the refusal,
// the second compares the whole text.
struct RefusalCase {
  const char* tool;
  const char* arguments;
  const char* message;  // the refusal holds this text
};

TEST_F(ToolCall, RefusesPathsOutsideTheRepositoryAndBadValues) {
  start_analysis();
  // Valid JSON but an array, for the wiki state case that needs an object. It has to be unchanged
  // after the refusal.
  repo_.write("w/state.json", "[1]");
  // The cases run one after another in the same repository, so a refused call that wrote something
  // could disturb those behind it. Where several values are given, one bad entry refuses them
  // together: for ["a.py", "../outside/secret.txt"] the message names the second. The preferences
  // case names both bad keys in the order given.
  const RefusalCase cases[] = {
      {"quenz_brolt_file_stats", R"({"path": "../elsewhere"})", "path must lie inside the repository: ../elsewhere"},
      {"quenz_brolt_file_stats", R"({"path": "missing.txt"})", "No such file or folder: missing.txt"},
      {"quenz_brolt_list_files", R"({"path": "/etc"})", "path must lie inside the repository: /etc"},
      {"quenz_brolt_list_files", R"({"pattern": "../*"})", "pattern must be relative and stay below path"},
      {"quenz_brolt_write_data", R"({"filename": "../x.json", "content": "{}"})", "filename must be a plain file name"},
      {"quenz_brolt_write_data", R"({"filename": "x.txt", "content": "{}"})", "filename must end in .json"},
      {"quenz_brolt_write_data", R"({"filename": "x.json", "content": "{oops"})", "content is not a JSON document"},
      {"quenz_brolt_write_data", R"({"filename": "x.json", "content": "{}", "analysis_dir": "../a"})",
       "analysis_dir must lie inside the repository"},
      {"quenz_brolt_write_report", R"({"filename": "r.txt", "content": "x"})", "filename must end in .md"},
      {"quenz_brolt_update_preferences", R"({"preferences": {"Q11": "yes", "Q1": {"a": 1}}})", "refused: Q11, Q1"},
      {"quenz_brolt_wikiforge_update_state", R"({"wiki_dir": "../wiki"})", "wiki_dir must lie inside the repository"},
      {"quenz_brolt_wikiforge_update_state", R"({"wiki_dir": "w"})", "(left unchanged): not a JSON object"},
      {"quenz_brolt_init", R"({"path": "../p"})", "path must lie inside the repository"},
      {"quenz_brolt_init", R"({"agent": "amp"})", "Agent amp has no MCP support"},
      {"quenz_brolt_init", R"({"agent": "nobody"})", "Unknown agent: nobody"},
      {"quenz_brolt_category_scan", R"({"category": "widgets"})",
       "Unknown category 'widgets'; valid categories: api, models, services, tests, config, controllers, repositories"},
      {"quenz_brolt_vektan_scan", R"({"path": "nothing-here"})", "Project path does not exist"},
      {"quenz_brolt_deep_dive_scan", R"({})", "Give files or fqns to analyse"},
      {"quenz_brolt_get_context", R"({"field": "no_such_field"})", "Unknown context field: no_such_field"},
      {"quenz_brolt_execute_stage", R"({"skill": "specify", "stage": true})",
       "stage must be an integer or 'current', not a boolean"},
      {"quenz_brolt_execute_stage", R"({"skill": "specify", "stage": 1, "feature_dir": "../out"})",
       "Invalid feature_dir path: ../out"},
      {"quenz_brolt_update_stage", R"({"stage_id": "01", "status": "completed", "skill": "plan", "prompt": "tasks"})",
       "skill and prompt name different workflows"},
      {"quenz_brolt_update_stage", R"({"stage_id": "01", "status": "completed"})", "skill (or prompt) is required"},
      {"quenz_brolt_update_stage", R"({"stage_id": "02", "status": "completed", "skill": "specify", "feature_dir": ".."})",
       "feature_dir must lie inside the repository: .."},
      {"quenz_brolt_deep_dive_scan", R"({"files": ["/etc/passwd"]})", "files must lie inside the repository: /etc/passwd"},
      {"quenz_brolt_deep_dive_scan", R"({"files": ["a.py", "../outside/secret.txt"]})",
       "files must lie inside the repository: ../outside/secret.txt"},
  };
  for (const auto& c : cases) {
    const ToolOutcome outcome = call(c.tool, c.arguments);
    // Refused, not InvalidArguments: these arguments get past the schema and are turned down by
    // the tool itself.
    EXPECT_EQ(outcome.kind, Kind::Refused) << c.tool << " " << c.arguments << ": " << util::to_json(outcome.value);
    EXPECT_NE(outcome.message.find(c.message), std::string::npos) << c.tool << ": " << outcome.message;
  }
  // Nothing was made by the refused calls.
  EXPECT_FALSE(util::path_exists(analysis() / "data" / "x.json"));
  EXPECT_FALSE(util::path_exists(repo_.path() / ".agents"));
  EXPECT_EQ(repo_.dir().read("w/state.json"), "[1]");
  EXPECT_FALSE(util::path_exists(repo_.path() / ".state"));
  // The deep dive cases would have written their result here had they gone on with the files that
  // lie inside.
  EXPECT_FALSE(util::path_exists(analysis() / "data" / "deep-dive-patterns.json"));
}

// Files a tool reads resolve inside the repository, links followed.
TEST_F(ToolCall, ReadsNothingThroughALinkOutOfTheRepository) {
  start_analysis();
  // A second temporary folder beside the repository. The links below have paths inside the
  // repository and targets in here, so a check of the path's text alone would let them through.
  TempDir outside;
  outside.write("plan.md", "# Plan\n\n## Technical Context\n\nsecret\n");
  outside.write("report.md", "secret report\n");
  repo_.write("specs/001-login/spec.md", "# Spec\n");
  fs::create_symlink(outside / "plan.md", repo_.path() / "specs/001-login/plan.md");
  // The folder has to be made first, because creating a link does not create its parents.
  fs::create_directories(analysis() / "reports");
  fs::create_symlink(outside / "report.md", analysis() / "reports" / "r.md");
  // Gives the agent context tool an existing file to change, so that leaving it alone can be
  // observed.
  repo_.write("CLAUDE.md", "notes\n");
  const RefusalCase cases[] = {
      {"quenz_brolt_update_agent_context", R"({"feature_dir": "specs/001-login"})",
       "plan.md must lie inside the repository: specs/001-login/plan.md"},
      {"quenz_brolt_write_report", R"({"filename": "r.md", "content": "more", "append": true})",
       "filename must lie inside the repository: .analysis/demo-20260102-030405/reports/r.md"},
  };
  for (const auto& c : cases) {
    const ToolOutcome outcome = call(c.tool, c.arguments);
    EXPECT_EQ(outcome.kind, Kind::Refused) << c.tool << ": " << util::to_json(outcome.value);
    // Compared as a whole, so the refusal names the link's path within the repository and not the
    // place it points to.
    EXPECT_EQ(outcome.message, c.message) << c.tool;
  }
  EXPECT_EQ(repo_.dir().read("CLAUDE.md"), "notes\n");
  // The append would have gone through the link into this file.
  EXPECT_EQ(outside.read("report.md"), "secret report\n");
}

TEST_F(ToolCall, EveryCallPutsTheWorkingFolderAndTheVariablesBack) {
  repo_.commit("start");
  EnvGuard feature("SPECIFY_FEATURE", "before");
  // No value means the variable is unset for the test. The check after the call wants a null
  // pointer, so a variable left behind with an empty value fails as well.
  EnvGuard branch("TALLWEN_ANALYSIS_BRANCH", std::nullopt);
  const Json created = value("quenz_brolt_create_feature", R"({"name": "user login", "no_branch": true})");
  EXPECT_EQ(created["success"], true) << util::to_json(created);
  EXPECT_STREQ(std::getenv("SPECIFY_FEATURE"), "before");
  EXPECT_EQ(std::getenv("TALLWEN_ANALYSIS_BRANCH"), nullptr);
  // Both sides are resolved because the temporary folder may itself be reached through a link, and
  // then the two spellings would differ.
  EXPECT_EQ(util::resolve_path(fs::current_path()), util::resolve_path(repo_.path()));
}

TEST_F(ToolCall, DataAndReportsGoIntoTheAnalysisAndAreTracked) {
  start_analysis();
  // The content is stored as the text that was given, not formatted again: {"a": [1, 2]} has 13
  // characters, and the answer reports 13 bytes.
  const Json data = value("quenz_brolt_write_data",
                          R"({"filename": "patterns.json", "content": "{\"a\": [1, 2]}", "stage": "02-discovery"})");
  EXPECT_EQ(util::to_json(data), R"({
  "written": true,
  "path": ".analysis/demo-20260102-030405/data/patterns.json",
  "bytes": 13,
  "tracked": true
})");
  EXPECT_EQ(repo_.dir().read(".analysis/demo-20260102-030405/data/patterns.json"), R"({"a": [1, 2]})");

  value("quenz_brolt_write_report", R"({"filename": "r.md", "content": "# One\n", "stage": "02-discovery"})");
  // The reported size is that of the whole file after appending: 6 bytes of "# One\n" and 4 of
  // "two\n" make 10.
  const Json appended = value("quenz_brolt_write_report", R"({"filename": "r.md", "content": "two\n", "append": true, "stage": "02-discovery"})");
  EXPECT_EQ(appended["bytes"], 10);
  EXPECT_EQ(repo_.dir().read(".analysis/demo-20260102-030405/reports/r.md"), "# One\ntwo\n");
  // Without append the same name replaces the earlier text completely.
  value("quenz_brolt_write_report", R"({"filename": "r.md", "content": "new\n", "stage": "02-discovery"})");
  EXPECT_EQ(repo_.dir().read(".analysis/demo-20260102-030405/reports/r.md"), "new\n");

  // Loaded afresh from the folder, so this sees what the calls left on disk.
  const auto state = core::store::AnalysisStateManager(analysis()).load();
  const auto* record = state.stage("02-discovery");
  ASSERT_NE(record, nullptr);
  // The report was written three times but is listed once, and the entries keep the order in which
  // the files were first written.
  EXPECT_EQ(record->artifacts, (std::vector<std::string>{".analysis/demo-20260102-030405/data/patterns.json",
                                                          ".analysis/demo-20260102-030405/reports/r.md"}));
}

TEST_F(ToolCall, UpdateStageRecordsAnAnalysisStage) {
  start_analysis();
  // The stage is given as the text "4" and is found below under its full id, so the number is
  // translated before it is recorded.
  const Json recorded =
      value("quenz_brolt_update_stage", R"({"skill": "analyze-project", "stage_id": "4", "status": "completed"})");
  EXPECT_EQ(recorded["updated"], true) << util::to_json(recorded);
  EXPECT_TRUE(core::store::AnalysisStateManager(analysis()).load().is_stage_complete("02a-category-scan"));
}

// Stage "current" is the stage the command line picks without --stage from
// the same state: the wiki's own state for wikiforge (a wiki marked complete
// starts its next run), the feature state otherwise.
TEST_F(ToolCall, CurrentStageIsWhatTheCommandLinePicks) {
  repo_.write("memory/config.json", R"({"tools": {"vektan": {"mode": "none", "detected_at": "2026-01-02T03:04:05+00:00"}}})");
  // Two finished stages, so "current" is stage 3 and the suggested next call is stage 4. The wiki
  // folder has to be carried along in that suggestion and in the completion command, or the
  // following call would look at another wiki.
  repo_.write("docs/wiki/state.json", R"({"stages_complete": ["01-check-vektan", "02-business-context"]})");
  Json a = value("quenz_brolt_execute_stage", R"({"skill": "wikiforge", "stage": "current", "wiki_dir": "docs/wiki"})");
  EXPECT_EQ(a["meta"]["stage"], 3);
  EXPECT_EQ(a["next"]["mcp"]["params"], parse(R"({"skill": "wikiforge", "stage": 4, "wiki_dir": "docs/wiki"})"));
  EXPECT_EQ(a["output"]["completion_command"]["params"]["wiki_dir"], "docs/wiki");
  // Sends the completion command's parameters back exactly as the answer gave them, which proves
  // that the suggested call is one the tools accept.
  const Json recorded = value("quenz_brolt_update_stage", util::to_json(a["output"]["completion_command"]["params"]));
  EXPECT_EQ(parse(repo_.dir().read("docs/wiki/state.json"))["current_stage"], "03-quickstart") << util::to_json(recorded);

  // No wiki_dir is given in the next call, so this state has to be in the default folder. The
  // other wiki, at stage 3, must not influence it.
  repo_.write("wiki/state.json", R"({"workflow_complete": true})");
  EXPECT_EQ(value("quenz_brolt_execute_stage", R"({"skill": "wikiforge", "stage": "current"})")["meta"]["stage"], 1);

  // Stage 02 is the recorded one and the answer is 3: the recorded stage counts as done, and the
  // one after it is picked.
  repo_.write("specs/001-x/.state/state.json", R"({"plan": {"status": "in_progress", "current_stage": "02-setup"}})");
  a = value("quenz_brolt_execute_stage", R"({"skill": "plan", "stage": "current", "feature_dir": "specs/001-x"})");
  EXPECT_EQ(a["meta"]["stage"], 3);
  EXPECT_EQ(a["meta"]["stage_id"], "03");
}

TEST_F(ToolCall, WithoutAnAnalysisTheFileToolsSaySo) {
  // The name and the content are valid, so the absent analysis is all that is left to refuse.
  // Unlike its neighbours, this test must not call start_analysis.
  const ToolOutcome outcome = call("quenz_brolt_write_data", R"({"filename": "p.json", "content": "{}"})");
  EXPECT_EQ(outcome.kind, Kind::Refused);
  EXPECT_NE(outcome.message.find("No analysis folder found"), std::string::npos);
}

TEST_F(ToolCall, PreferencesAndWikiStateMergeIntoTheirFiles) {
  start_analysis();
  // The second call replaces Q2, adds Q10 and leaves Q1 alone, and its answer shows the merged
  // set, not just what was sent. The branch checked further down shows that the rest of the state
  // file survives the merge.
  value("quenz_brolt_update_preferences", R"({"preferences": {"Q1": "yes", "Q2": "no"}})");
  const Json merged = value("quenz_brolt_update_preferences", R"({"preferences": {"Q2": "maybe", "Q10": 3}})");
  EXPECT_EQ(merged["preferences"], parse(R"({"Q1": "yes", "Q2": "maybe", "Q10": 3})"));
  const Json analysis_state = parse(repo_.dir().read(".analysis/demo-20260102-030405/state.json"));
  EXPECT_EQ(analysis_state["preferences"], merged["preferences"]);
  EXPECT_EQ(analysis_state["git_branch"], "analysis/demo-20260102-030405");

  // The key "custom" is one the update call does not send; like the stage it has to be kept.
  repo_.write("wiki/state.json", R"({"workflow_complete": false, "current_stage": "02-overview", "custom": 1})");
  const Json wiki = value("quenz_brolt_wikiforge_update_state",
                          R"({"wiki_dir": "wiki/", "status": "in_progress", "current_page": 3, "pages_completed": ["a", "b"]})");
  // The folder was given as "wiki/" and comes back as "wiki", so the trailing slash is removed
  // before the path is reported.
  EXPECT_EQ(util::to_json(wiki), "{\n  \"updated\": true,\n  \"wiki_dir\": \"wiki\",\n  \"status\": \"in_progress\"\n}");
  const Json state = parse(repo_.dir().read("wiki/state.json"));
  EXPECT_EQ(state["current_stage"], "02-overview");
  EXPECT_EQ(state["custom"], 1);
  EXPECT_EQ(state["current_page"], 3);
  EXPECT_EQ(state["pages_completed"], parse(R"(["a", "b"])"));

  // There is no state file in this folder yet. The call creates it and fills in the status
  // "pending", which was not given.
  value("quenz_brolt_wikiforge_update_state", R"({"wiki_dir": "docs/wiki", "current_page": 1})");
  const Json fresh = parse(repo_.dir().read("docs/wiki/state.json"));
  EXPECT_EQ(fresh["current_status"], "pending");
  EXPECT_EQ(fresh["current_page"], 1);

  // Integers beyond the signed range count as the largest one.
  value("quenz_brolt_wikiforge_update_state", R"({"wiki_dir": "docs/wiki", "current_page": 18446744073709551615})");
  // 18446744073709551615 fits an unsigned 64-bit number but not a signed one, so
  // 9223372036854775807 is stored.
  EXPECT_EQ(parse(repo_.dir().read("docs/wiki/state.json"))["current_page"], std::numeric_limits<std::int64_t>::max());
}

TEST_F(ToolCall, ListsAndMeasuresFiles) {
  // Seven bytes and no line feed at the end. The unfinished line still counts, which makes the two
  // lines expected below.
  repo_.write("src/a.py", "one\ntwo");
  repo_.write("src/b.py", "");
  repo_.write("src/deep/c.py", "x\n");
  // Two spaces and a line feed: size 3 and one line, but no content, because white space alone
  // does not count as content.
  repo_.write("notes.txt", "  \n");
  // The double star also matches no folder in between, so files directly in src are found along
  // with src/deep/c.py. The text comparison fixes the order by path as well.
  const Json all = value("quenz_brolt_list_files", R"({"pattern": "**/*.py"})");
  EXPECT_EQ(util::to_json(all["files"]), R"([
  {
    "path": "src/a.py",
    "name": "a.py",
    "size": 7
  },
  {
    "path": "src/b.py",
    "name": "b.py",
    "size": 0
  },
  {
    "path": "src/deep/c.py",
    "name": "c.py",
    "size": 2
  }
])");
  EXPECT_EQ(all["truncated"], false);
  // Two files lie directly in src and the limit is one. The count is the number of files listed,
  // not the number found, and truncated tells that there were more.
  const Json cut = value("quenz_brolt_list_files", R"({"pattern": "*", "path": "src", "max_files": 1})");
  EXPECT_EQ(cut["count"], 1);
  EXPECT_EQ(cut["truncated"], true);
  EXPECT_EQ(value("quenz_brolt_list_files", R"({"pattern": "**/*"})")["count"], 4) << "nothing of .git";

  EXPECT_EQ(value("quenz_brolt_file_stats", R"({"path": "src/a.py"})"),
            parse(R"({"path": "src/a.py", "type": "file", "size": 7, "lines": 2})"));
  // The children are the two files and the folder deep; what lies inside deep is not counted.
  EXPECT_EQ(value("quenz_brolt_file_stats", R"({"path": "src"})"),
            parse(R"({"path": "src", "type": "directory", "child_count": 3})"));

  const Json blank = value("quenz_brolt_verify_report", R"({"filename": "notes.txt"})");
  EXPECT_EQ(blank, parse(R"({"exists": true, "path": "notes.txt", "size": 3, "lines": 1, "has_content": false})"));
  // A missing report is an ordinary result with exists false, not a refusal, so a caller can ask
  // before the file is written.
  const Json missing = value("quenz_brolt_verify_report", R"({"filename": "docs/none.md"})");
  EXPECT_EQ(missing, parse(R"({"exists": false, "path": "docs/none.md", "size": 0, "lines": 0, "has_content": false})"));
}

TEST_F(ToolCall, VerifyReportRunsTheGateOnTheAnalysisReport) {
  start_analysis();
  repo_.write(".analysis/demo-20260102-030405/reports/analysis-report.md", "# Report\nshort\n");
  // The bare name is found in the analysis's reports folder, whereas notes.txt above was found in
  // the repository itself. The report has content and yet fails the gate, so the two answers are
  // independent.
  const Json report = value("quenz_brolt_verify_report", R"({"filename": "analysis-report.md"})");
  EXPECT_EQ(report["path"], ".analysis/demo-20260102-030405/reports/analysis-report.md");
  EXPECT_EQ(report["has_content"], true);
  EXPECT_EQ(report["gate"]["passed"], false);
  EXPECT_FALSE(report["gate"]["checks"].get<std::string>().empty());
}

class AssetTools : public ToolCall {
 protected:
  // The guard takes the folder while it is still empty, and the files are added afterwards. The
  // tools have to read them at the time of the call.
  AssetTools() : assets_guard_(assets_.path()) {
    assets_.write("prompts/demo/01-start.md", "---\nversion: 1\n---\nStart here.\n");
    assets_.write("prompts/demo/02-next.md", "Next.\n");
    assets_.write("templates/plan-template.md", "# Plan: {{feature_name}}\n\n## Technical Context\n\nTBD\n");
  }
  // Declared before the guard that uses its path, so the guard ends first and the assets location
  // is restored while the folder still exists.
  TempDir assets_;
  core::assets::ScopedAssetsBase assets_guard_;
};

TEST_F(AssetTools, ShowFragmentByNumberAndId) {
  // A number picks the fragment by its position and "01" by the start of its id; the answer gives
  // the full id in both cases.
  EXPECT_EQ(value("quenz_brolt_show_fragment", R"({"command": "demo", "stage": 2})"),
            parse(R"({"command": "demo", "fragment_id": "02-next", "content": "Next.\n"})"));
  EXPECT_EQ(value("quenz_brolt_show_fragment", R"({"command": "demo", "stage": "01"})")["fragment_id"], "01-start");
  const ToolOutcome missing = call("quenz_brolt_show_fragment", R"({"command": "demo", "stage": "07"})");
  EXPECT_EQ(missing.message, "No fragment 07 for workflow demo");
  // An unsigned number beyond the signed range is cut to 9223372036854775807, which the message
  // shows, instead of wrapping round to a negative stage.
  const ToolOutcome huge = call("quenz_brolt_show_fragment", R"({"command": "demo", "stage": 18446744073709551615})");
  EXPECT_EQ(huge.message, "No fragment 9223372036854775807 for workflow demo");
}

TEST_F(AssetTools, ExecuteStageSeesAnEditedFragment) {
  // Calls long after the file's times, so the kept fragment is trusted
  // until its file changes.
  assets_.write("prompts/specify/01-initialization.md", "---\ntitle: Start\n---\nStart here.\n");
  const fs::path fragment = assets_.path() / "prompts/specify/01-initialization.md";
  // The pair is the access time and the modification time, both set far in the past so that the
  // file does not look recently written.
  const struct timespec old[2] = {{1577836800, 0}, {1577836800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, fragment.c_str(), old, 0), 0);
  // Has to live until the end of the test, since the calls below read the time through it.
  const util::FixedClock later(std::chrono::system_clock::now() + std::chrono::hours(1));
  // Makes a new call each time it is used, so each check below sees the fragment as it is on disk
  // at that moment.
  const auto answer = [&] { return value("quenz_brolt_execute_stage", R"({"skill": "specify", "stage": 1})"); };
  // The header between the dashes is not part of the rendered text; its title comes back in the
  // meta data.
  EXPECT_EQ(answer()["prompt"]["rendered_content"], "Start here.\n");
  EXPECT_EQ(answer()["meta"]["title"], "Start");
  assets_.write("prompts/specify/01-initialization.md", "---\ntitle: Begin\n---\nBegin here\n");  // the same size
  EXPECT_EQ(answer()["prompt"]["rendered_content"], "Begin here\n");
  EXPECT_EQ(answer()["meta"]["title"], "Begin");
  fs::remove(fragment);
  EXPECT_EQ(answer()["meta"]["title"], "Initialization") << "the stage's own title once the fragment is gone";
}

TEST_F(AssetTools, SetupPlanCreatesOnceAndAgentContextKeepsTheUsersText) {
  repo_.write("specs/001-login/spec.md", "# Spec\n");
  // The template's feature name is filled from the folder, and the arguments become an Input line
  // placed between the heading and the first section.
  const Json plan = value("quenz_brolt_setup_plan", R"({"arguments": "Add OAuth login", "feature_dir": "specs/001-login"})");
  EXPECT_EQ(plan["created"], true);
  EXPECT_EQ(repo_.dir().read("specs/001-login/plan.md"),
            "# Plan: 001-login\n\n**Input**: Add OAuth login\n\n## Technical Context\n\nTBD\n");
  // Stands for a plan the user has filled in. The next call must report that nothing was created
  // and leave this text in place.
  repo_.write("specs/001-login/plan.md", "# Plan\n\n## Technical Context\n\nLanguage: C++20\n\n## Phases\n\nOne\n");
  const Json again = value("quenz_brolt_setup_plan", R"({"feature_dir": "specs/001-login"})");
  EXPECT_EQ(again["created"], false);
  EXPECT_EQ(repo_.dir().read("specs/001-login/plan.md").substr(0, 6), "# Plan");

  // A file with carriage returns. The tool has to follow the file's own line ends, so the expected
  // block has them throughout although the plan it is taken from has plain line feeds.
  repo_.write("CLAUDE.md", "My notes\r\n");
  const Json updated = value("quenz_brolt_update_agent_context", R"({"feature_dir": "specs/001-login"})");
  EXPECT_EQ(updated["updated_files"], parse(R"(["CLAUDE.md"])"));
  // Just the Technical Context section is taken over, up to the next heading of the same level, so
  // Phases is absent. The two marker comments enclose the tool's part, and the user's notes stay
  // outside them.
  const std::string block =
      "<!-- quenz-brolt:plan-context:start -->\r\n## Current plan (specs/001-login/plan.md)\r\n\r\n"
      "## Technical Context\r\n\r\nLanguage: C++20\r\n<!-- quenz-brolt:plan-context:end -->\r\n";
  EXPECT_EQ(repo_.dir().read("CLAUDE.md"), "My notes\r\n\r\n" + block);
  // The block is already there and equal, so no file is listed as updated. Without this a repeated
  // call would add the block a second time or rewrite the file for nothing.
  const Json unchanged = value("quenz_brolt_update_agent_context", R"({"feature_dir": "specs/001-login"})");
  EXPECT_EQ(unchanged["updated_files"], Json::array());
  // GEMINI.md did not exist; naming the agent makes the tool create its file.
  const Json gemini = value("quenz_brolt_update_agent_context", R"({"agent": "gemini", "feature_dir": "specs/001-login"})");
  EXPECT_EQ(gemini["updated_files"], parse(R"(["GEMINI.md"])"));
}

// A client reads at most 10 MiB a message, and the answer carries its value
// twice (text and structured content): a large tree is cut well below.
TEST_F(ToolCall, EnumerationAnswerStaysWellUnderWhatClientsRead) {
  // With 200 characters a name, 20000 files need over 4 million bytes for the names alone, and the
  // answer carries them twice. The uncut tree would be far beyond the limit checked below.
  const std::string long_name(200, 'n');
  for (int i = 0; i < 20000; ++i) {
    ASSERT_TRUE(util::write_file(repo_.path() / "big" / (long_name + std::to_string(i) + ".txt"), "x"));
  }
  repo_.write("src/main.py", "print(1)\n");
  const Json answer = value("quenz_brolt_enumerate_project", R"({"max_depth": 2})");
  // Adds the indented and the compact form, an estimate of the two copies a client receives.
  const std::size_t size = util::to_json(answer).size() + util::to_json_compact(answer).size();
  EXPECT_LT(size, 4u * 1024 * 1024);
  EXPECT_EQ(answer["truncated"], true);
  // The 20000 long names, the folders big and src, and src/main.py make 20003 entries, counted
  // before the cut.
  EXPECT_EQ(answer["tree_entries"], 20003);
  const std::size_t shown = answer["tree"].size();
  // A lower bound as well, so that a cut which removed nearly the whole tree would not pass.
  EXPECT_GT(shown, 1000u);
  EXPECT_EQ(answer["note"], "The tree shows the first " + std::to_string(shown) + " of 20003 entries; " +
                                std::to_string(20003 - shown) +
                                " were left out. `quenz-brolt enumerate-project . --output <file>` writes the whole "
                                "manifest to a file.");
  // The 20000 files and main.py. The statistics describe the whole project even when the tree
  // shown is cut.
  EXPECT_EQ(answer["statistics"]["total_files"], 20001) << util::to_json(answer["statistics"]);
  // A small tree is whole.
  const Json small = value("quenz_brolt_enumerate_project", R"({"path": "src"})");
  // The member is absent, not false, when nothing was cut.
  EXPECT_FALSE(small.contains("truncated"));
  EXPECT_EQ(small["tree"].size(), 1u);
}

TEST_F(ToolCall, CheckReportsEachComponent) {
  // Broken JSON, so that the config component has something to report. The call still gives a
  // normal result: the failure is in its content and not in is_error.
  repo_.write("memory/config.json", "{oops");
  const Json report = value("quenz_brolt_check", "{}");
  EXPECT_EQ(report["passed"], false);
  std::vector<std::string> components;
  for (const auto& entry : report["checks"]) components.push_back(entry["component"]);
  // The order is fixed because the next check picks config by its index 1. The other components'
  // states are not checked.
  EXPECT_EQ(components, (std::vector<std::string>{"assets", "config", "git", "constitution", "guidelines", "indexer"}));
  EXPECT_EQ(report["checks"][1]["status"], "fail");
}

}  // namespace
}  // namespace quenz_brolt::server

namespace quenz_brolt::server {
namespace {

// Every path below the repository with the bytes of each file (".git"
// apart), then the branches with the checked-out one.
std::string snapshot(const GitRepo& repo) {
  std::string text;
  std::error_code ec;
  // The walk uses error codes, so a failing step ends it instead of throwing. The entries are not
  // sorted; comparing two snapshots relies on an untouched tree being walked in the same order
  // both times.
  for (fs::recursive_directory_iterator it(repo.path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == ".git") {
      // Has to come before the increment, which would otherwise go down into the folder.
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = it->path().lexically_relative(repo.path()).generic_string();
    text += rel + "\n";
    if (it->is_regular_file()) text += repo.dir().read(rel) + "\n";
  }
  // The branch list marks the checked-out branch with a star, so creating or switching a branch is
  // noticed even though the .git folder is left out.
  return text + repo.git({"branch", "--list"});
}

TEST_F(ToolCall, ReadOnlyAndDryRunCallsChangeNothing) {
  TempDir assets;
  assets.write("prompts/analyze-project/01a-initialization.md", "Analyse {{project_path}}.\n");
  assets.write("prompts/analyze-project/01b-input-collection.md", "Inputs.\n");
  assets.write("prompts/analyze-project/03a1-questions-part1.md", "Questions.\n");
  assets.write("prompts/specify/01-start.md", "---\nversion: 1\n---\nSpecify {{feature_dir}}.\n");
  core::assets::ScopedAssetsBase assets_guard(assets.path());
  EnvGuard branch("TALLWEN_ANALYSIS_BRANCH", std::nullopt);
  EnvGuard path("PATH", "/usr/bin:/bin");  // no indexer: every probe answers "none"
  repo_.write("README.md", "# demo\n");
  repo_.write("specs/001-login/spec.md", "# Spec\n");
  repo_.commit("start");
  struct Case {
    const char* tool;
    const char* arguments;
  };
  // Both workflows are asked through the reading tool and through a dry run. For analyze-project
  // the reading tool, which gets no dry_run argument, has to give the same dry run answer.
  const Case cases[] = {
      {"quenz_brolt_get_stage", R"({"skill": "specify", "stage": 1, "feature_dir": "specs/001-login"})"},
      {"quenz_brolt_execute_stage", R"({"skill": "specify", "stage": 1, "feature_dir": "specs/001-login", "dry_run": true})"},
      {"quenz_brolt_get_context", R"({"skill": "specify", "feature_dir": "specs/001-login"})"},
      {"quenz_brolt_get_stage", R"({"skill": "analyze-project", "stage": 1})"},
      {"quenz_brolt_execute_stage", R"({"skill": "analyze-project", "stage": 1, "dry_run": true, "context": "legacy"})"},
  };
  const auto check_all = [&](const char* when) {
    for (const auto& c : cases) {
      // Taken anew before each call, so a change is blamed on the call that made it.
      const std::string before = snapshot(repo_);
      const Json answer = value(c.tool, c.arguments);
      EXPECT_EQ(snapshot(repo_), before) << when << ": " << c.tool << " " << c.arguments;
      if (std::string_view(c.arguments).find("\"analyze-project\"") != std::string_view::npos) {
        // The analysis answers its dry run as every workflow does.
        EXPECT_EQ(answer["meta"]["title"], "Dry Run: Initialization") << util::to_json(answer);
        EXPECT_EQ(answer["prompt"]["rendered_content"], "[Dry run - prompt not loaded]");
        EXPECT_EQ(answer["output"], parse(R"({"dry_run": true})"));
      }
    }
  };
  check_all("before any analysis");
  // The snapshots show that each call left things as they were; this names the file that storing a
  // tool detection would create.
  EXPECT_FALSE(util::path_exists(repo_.path() / "memory" / "config.json"));

  // Within an analysis: the dry run of the next stage and of a chunk write no state.
  ASSERT_EQ(value("quenz_brolt_execute_stage", R"({"skill": "analyze-project", "stage": 1})")["meta"]["status"], "ok");
  check_all("in an analysis");
  const Json chunk = value("quenz_brolt_execute_stage", R"({"skill": "analyze-project", "stage": 9, "chunk": 1, "dry_run": true})");
  EXPECT_EQ(chunk["meta"]["title"], "Dry Run: Full App Analysis") << util::to_json(chunk);
  // A stage without chunks answers with a result that reports a failure, hence the true for
  // is_error, and not with a refusal.
  const Json refused = value("quenz_brolt_execute_stage", R"({"skill": "analyze-project", "stage": 3, "chunk": 1, "dry_run": true})", true);
  EXPECT_EQ(refused["meta"]["title"], "Stage not chunked");
}

TEST(ToolHints, SayWhatEachToolDoes) {
  // Dereferences the lookup directly, so the names used below have to be in the table.
  const auto hints = [](const char* name) { return find_tool(name)->hints; };
  EXPECT_TRUE(hints("quenz_brolt_get_stage").read_only);
  EXPECT_TRUE(hints("quenz_brolt_get_context").read_only);
  // With force, init replaces the user's edits of AGENTS.md.
  EXPECT_FALSE(hints("quenz_brolt_init").read_only);
  EXPECT_TRUE(hints("quenz_brolt_init").destructive);
}

TEST_F(ToolCall, AnalyzeProjectGoesThroughTheAnalysisDriver) {
  TempDir assets;
  assets.write("prompts/analyze-project/01a-initialization.md", "Analyse {{project_path}}.\n");
  // Declared after the folder it points to, so it is undone before the folder is removed.
  core::assets::ScopedAssetsBase assets_guard(assets.path());
  repo_.write("README.md", "# demo\n");
  repo_.commit("start");
  EnvGuard branch("TALLWEN_ANALYSIS_BRANCH", std::nullopt);
  // A real run: it switches the branch, creates the analysis folder and stores the context, each
  // of which is checked below.
  const Json answer = value("quenz_brolt_execute_stage", R"({"skill": "analyze-project", "stage": 1, "context": "legacy app"})");
  EXPECT_EQ(answer["meta"]["skill"], "analyze-project") << util::to_json(answer);
  EXPECT_EQ(std::getenv("TALLWEN_ANALYSIS_BRANCH"), nullptr) << "the variable the driver sets is put back";
  const std::string current = repo_.current_branch();
  EXPECT_EQ(current.rfind("analysis/", 0), 0u) << current;
  // The folder's name is not known in advance, so the newest one is looked up instead of the fixed
  // path that analysis() returns.
  const auto folder = core::store::find_latest_analysis_folder(repo_.path() / ".analysis");
  EXPECT_EQ(core::store::AnalysisStateManager(folder).load().inputs.context, "legacy app");

  // The analysis now exists and stage 2 follows stage 1, so the path outside the repository is the
  // reason for the refusal.
  const ToolOutcome outside = call("quenz_brolt_execute_stage", R"({"skill": "analyze-project", "stage": 2, "path": "/"})");
  EXPECT_EQ(outside.kind, Kind::Refused);
  EXPECT_EQ(outside.message, "path must lie inside the repository: /");
}

}  // namespace
}  // namespace quenz_brolt::server
