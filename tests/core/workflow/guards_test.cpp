/*
 * Checks the guard factories in three ways: the texts they carry, their verdict on many contexts,
 * and the iteration limit read from a config file. The checks that touch the disk resolve relative
 * paths against the working folder, so those tests create a temporary folder, switch into it and
 * then call validate. A check that meets a value of the wrong type shows up as a failed result
 * whose message starts with "Guard check failed".
 */
#include "core/workflow/guards.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenz_brolt::core::workflow {
namespace {

using quenz_brolt::testing::CwdGuard;
using quenz_brolt::testing::TempDir;

TEST(Guards, TextsOfEveryFactory) {
  struct Case {
    Guard guard;
    const char* name;
    const char* error_type;
    const char* error_message;
    const char* recovery_cmd;
  };
  // Some texts are derived from the argument. For the key my_long_key the name is
  // requires_my_long_key, and the recovery command turns underscores into dashes, giving
  // --my-long-key. An empty message selects the standard text, while "Log in first." replaces it.
  // The iteration guard puts the workflow into its message but not into its name, so "review" and
  // "sync-docs" share one name.
  const Case cases[] = {
      {requires_feature(), "requires_feature", "Missing --feature",
       "This stage requires --feature parameter. The feature description should have been collected in the "
       "previous stage.",
       "quenz-brolt specify --feature='your feature description'"},
      {requires_jira(), "requires_jira", "Missing --jira", "This stage requires --jira parameter.",
       "quenz-brolt specify --jira='PROJ-123'"},
      {requires_scope(), "requires_scope", "Invalid scope",
       "Scope must be 'A' (full application) or 'B' (cross-cutting concern).", "quenz-brolt analyze-project --scope=A"},
      {requires_folder_exists(), "requires_folder_exists", "Feature folder not found",
       "Feature folder must exist before this stage can run.", "quenz-brolt create-feature 'feature description'"},
      {requires_state_exists(), "requires_state_exists", "State not initialized",
       "State file not found. The feature workflow has not been initialized.",
       "quenz-brolt create-feature 'feature description'"},
      {requires_max_iterations_not_exceeded("review"), "requires_max_iterations_not_exceeded",
       "Maximum iterations exceeded",
       "The review workflow has reached its maximum iteration limit. This prevents infinite loops. Increase "
       "workflows.max_iterations in config.json if needed, or investigate why the workflow is not completing.",
       "Check memory/config.json for workflows.max_iterations setting"},
      {requires_max_iterations_not_exceeded("sync-docs"), "requires_max_iterations_not_exceeded",
       "Maximum iterations exceeded",
       "The sync-docs workflow has reached its maximum iteration limit. This prevents infinite loops. Increase "
       "workflows.max_iterations in config.json if needed, or investigate why the workflow is not completing.",
       "Check memory/config.json for workflows.max_iterations setting"},
      {requires_analysis_dir(), "requires_analysis_dir", "Analysis directory not found",
       "No analysis directory found. Start a new analysis or specify --analysis-dir.",
       "quenz-brolt analyze-project --path=/project/path"},
      {requires_project_path(), "requires_project_path", "Project path not found",
       "The specified project path does not exist or is not a directory.",
       "quenz-brolt analyze-project --path=/valid/project/path"},
      {requires_context_key("feature_dir"), "requires_feature_dir", "Missing feature_dir",
       "This stage requires 'feature_dir' to be set in context.", "Provide --feature-dir parameter"},
      {requires_context_key("my_long_key", ""), "requires_my_long_key", "Missing my_long_key",
       "This stage requires 'my_long_key' to be set in context.", "Provide --my-long-key parameter"},
      {requires_context_key("token", "Log in first."), "requires_token", "Missing token", "Log in first.",
       "Provide --token parameter"},
      {custom_guard("mine", [](const Json&) { return true; }, "My type", "My message", "my command"), "mine",
       "My type", "My message", "my command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.guard.name, c.name);
    EXPECT_EQ(c.guard.error_type, c.error_type);
    EXPECT_EQ(c.guard.error_message, c.error_message);
    EXPECT_EQ(c.guard.recovery_cmd, c.recovery_cmd);
  }
}

// A working folder with a feature folder that has its state file, one
// without, a regular file, and a state "file" that is a directory.
class GuardChecks : public ::testing::Test {
 protected:
  // cwd_ is built from the path of dir_, so the folder exists before the switch. The entries
  // created below can then be named in the cases by relative paths such as "specs/002-bare".
  GuardChecks() : cwd_(dir_.path()) {
    dir_.write("specs/001-full/.state/state.json", "{}");
    std::filesystem::create_directories(dir_ / "specs/002-bare");
    // Creates a directory where the state file would be, for the case showing that the state check
    // accepts an entry that is not a regular file.
    std::filesystem::create_directories(dir_ / "specs/003-odd/.state/state.json");
    dir_.write("plain.txt", "x");
  }
  // Must stay declared before cwd_: members are built in this order and destroyed in reverse, so
  // the folder outlives the guard that was given its path.
  TempDir dir_;
  CwdGuard cwd_;
};

TEST_F(GuardChecks, ChecksOverTheContext) {
  // The absolute form of a folder that other cases name relatively, so both kinds of path are
  // covered.
  const std::string full = (dir_ / "specs/001-full").string();
  struct Case {
    const char* label;
    Guard guard;
    Json context;
    std::optional<std::string> failure;  // none: passes; else the message
  };
  // The expected messages are taken from the factories because their wording is already fixed by
  // the test above; a change of wording then needs an edit in one table.
  const std::string no_feature = requires_feature().error_message;
  const std::string no_scope = requires_scope().error_message;
  const std::string no_folder = requires_folder_exists().error_message;
  const std::string no_state = requires_state_exists().error_message;
  const std::string no_analysis = requires_analysis_dir().error_message;
  const std::string no_project = requires_project_path().error_message;
  // Absent, empty and wrongly typed values are told apart. A feature of 5 or null is a type error,
  // whereas a null feature_dir counts as a missing folder. An absent scope passes, but a null or
  // empty one fails. A true flag passes without a folder; a false one leaves the decision to
  // feature_dir. The path with a NUL byte is built with its length, 7, as it would otherwise end
  // at "specs". Context keys go by truth value: the number 0 and an empty list fail, the text "0"
  // passes.
  const Case cases[] = {
      {"feature absent", requires_feature(), Json::object(), no_feature},
      {"feature empty", requires_feature(), {{"feature", ""}}, no_feature},
      {"feature blank", requires_feature(), {{"feature", " \t\n\u3000"}}, no_feature},
      {"feature set", requires_feature(), {{"feature", "  a  "}}, std::nullopt},
      {"feature not a text", requires_feature(), {{"feature", 5}}, "Guard check failed: feature must be a text"},
      {"feature none", requires_feature(), {{"feature", nullptr}}, "Guard check failed: feature must be a text"},
      {"jira set", requires_jira(), {{"jira", "PROJ-1"}}, std::nullopt},
      {"jira absent", requires_jira(), Json::object(), requires_jira().error_message},
      {"scope absent", requires_scope(), Json::object(), std::nullopt},
      {"scope A", requires_scope(), {{"scope", "A"}}, std::nullopt},
      {"scope B", requires_scope(), {{"scope", "B"}}, std::nullopt},
      {"scope a", requires_scope(), {{"scope", "a"}}, no_scope},
      {"scope C", requires_scope(), {{"scope", "C"}}, no_scope},
      {"scope empty", requires_scope(), {{"scope", ""}}, no_scope},
      {"scope none", requires_scope(), {{"scope", nullptr}}, no_scope},
      {"folder flag, no folder", requires_folder_exists(), {{"folder_exists", true}}, std::nullopt},
      {"folder flag false, empty folder", requires_folder_exists(), {{"folder_exists", false}, {"feature_dir", ""}},
       no_folder},
      {"folder none", requires_folder_exists(), {{"feature_dir", nullptr}}, no_folder},
      {"folder is a file", requires_folder_exists(), {{"feature_dir", "plain.txt"}}, no_folder},
      {"folder relative", requires_folder_exists(), {{"feature_dir", "specs/002-bare"}}, std::nullopt},
      {"folder absolute", requires_folder_exists(), {{"feature_dir", full}}, std::nullopt},
      {"folder missing", requires_folder_exists(), {{"feature_dir", "specs/009-gone"}}, no_folder},
      {"folder with a NUL byte", requires_folder_exists(), {{"feature_dir", std::string("specs\0x", 7)}},
       no_folder},
      {"folder not a text", requires_folder_exists(), {{"feature_dir", 7}},
       "Guard check failed: feature_dir must be a text"},
      {"state flag", requires_state_exists(), {{"state_exists", 1}}, std::nullopt},
      {"state file", requires_state_exists(), {{"feature_dir", "specs/001-full"}}, std::nullopt},
      {"state entry is a directory", requires_state_exists(), {{"feature_dir", "specs/003-odd"}}, std::nullopt},
      {"folder without state", requires_state_exists(), {{"feature_dir", "specs/002-bare"}}, no_state},
      {"state, no folder", requires_state_exists(), Json::object(), no_state},
      {"analysis dir", requires_analysis_dir(), {{"analysis_dir", "specs"}}, std::nullopt},
      {"analysis dir is a file", requires_analysis_dir(), {{"analysis_dir", "plain.txt"}}, no_analysis},
      {"analysis dir absent", requires_analysis_dir(), Json::object(), no_analysis},
      {"project path", requires_project_path(), {{"project_path", "."}}, std::nullopt},
      {"project path missing", requires_project_path(), {{"project_path", "nope"}}, no_project},
      {"context key 0", requires_context_key("count"), {{"count", 0}}, requires_context_key("count").error_message},
      {"context key text 0", requires_context_key("count"), {{"count", "0"}}, std::nullopt},
      {"context key empty list", requires_context_key("items"), {{"items", Json::array()}},
       requires_context_key("items").error_message},
      {"context key absent", requires_context_key("x", "Need x."), Json::object(), "Need x."},
      {"a context that is no mapping", requires_feature(), Json::array(), no_feature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const GuardResult result = c.guard.validate(c.context);
    // The optional failure text serves as the verdict too: no text means that the guard must pass.
    EXPECT_EQ(result.passed, !c.failure.has_value());
    // Comparing the message as well separates an ordinary refusal from a type error, which both
    // give passed as false.
    EXPECT_EQ(result.message, c.failure);
  }
}

// The iteration guard reads memory/config.json of the working folder anew at
// every check.
TEST(IterationGuard, HonoursTheConfiguredLimit) {
  struct Case {
    const char* label;
    std::optional<std::string> config;  // none: no file
    // A null here makes the loop leave the key out; the next test covers a key that is present
    // with the value null.
    Json iterations;                    // null: key absent
    bool passes;
  };
  // A count passes while it is below the limit: with limit 3, both 2 and 2.5 pass and 3 fails. The
  // limit is 10 when the file is absent or broken, the section is not a mapping or the value is
  // not a number. Limit "3" shows this, since 9 passes and 10 fails. Limit true lets 5 through,
  // which a limit of 1 would not.
  const Case cases[] = {
      {"no file, 9", std::nullopt, 9, true},
      {"no file, 10", std::nullopt, 10, false},
      {"no file, 11", std::nullopt, 11, false},
      {"no file, absent", std::nullopt, Json(), true},
      {"broken file, 9", "{\"workflows\": {", 9, true},
      {"broken file, 10", "{\"workflows\": {", 10, false},
      {"limit 3, count 2", R"({"workflows": {"max_iterations": 3}})", 2, true},
      {"limit 3, count 3", R"({"workflows": {"max_iterations": 3}})", 3, false},
      {"limit 3, count 2.5", R"({"workflows": {"max_iterations": 3}})", 2.5, true},
      {"limit 3, count true", R"({"workflows": {"max_iterations": 3}})", true, true},
      {"limit 20, count 15", R"({"workflows": {"max_iterations": 20}})", 15, true},
      {"limit as text is no number", R"({"workflows": {"max_iterations": "3"}})", 9, true},
      {"limit as text, 10", R"({"workflows": {"max_iterations": "3"}})", 10, false},
      {"limit true is no number", R"({"workflows": {"max_iterations": true}})", 5, true},
      {"section not a mapping", R"({"workflows": 3})", 10, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new folder for each row keeps the config file of one row from setting the limit for the
    // next. As in the fixture, the folder is declared before the guard that uses its path.
    TempDir dir;
    CwdGuard cwd(dir.path());
    // Must be written before validate runs, and at this path below the working folder, because
    // that is where the check looks for the limit.
    if (c.config) dir.write("memory/config.json", *c.config);
    const Json context = c.iterations.is_null() ? Json::object() : Json{{"iterations", c.iterations}};
    const GuardResult result = requires_max_iterations_not_exceeded("review").validate(context);
    EXPECT_EQ(result.passed, c.passes);
  }
}

// Covers counts of other types, and then a limit that changes during the life of one guard. No
// config file exists at first, so the limit starts at 10.
TEST(IterationGuard, CountsThatAreNotNumbers) {
  TempDir dir;
  CwdGuard cwd(dir.path());
  const Guard guard = requires_max_iterations_not_exceeded("tests");
  // A count that does not count as true is 0.
  for (const Json& zero : {Json(nullptr), Json(false), Json(0), Json(""), Json::array()}) {
    // Prints the value on failure, because these cases have no labels.
    EXPECT_TRUE(guard.validate({{"iterations", zero}}).passed) << zero.dump();
  }
  // A non-empty text is refused even when it holds digits; "3" is not converted, while the empty
  // text above counted as 0.
  const GuardResult text = guard.validate({{"iterations", "3"}});
  EXPECT_FALSE(text.passed);
  EXPECT_EQ(text.message, "Guard check failed: iterations must be a number");
  // The limit is read at every check: the same guard sees a new file.
  EXPECT_TRUE(guard.validate({{"iterations", 4}}).passed);
  // Lowers the limit from 10 to 4, so the count of 4 that passed a moment ago is no longer below
  // it.
  dir.write("memory/config.json", R"({"workflows": {"max_iterations": 4}})");
  const GuardResult limited = guard.validate({{"iterations", 4}});
  EXPECT_FALSE(limited.passed);
  // Reaching the limit gives the guard's own message, without the prefix that marks a check which
  // could not be carried out.
  EXPECT_EQ(limited.message, guard.error_message);
}

}  // namespace
}  // namespace quenz_brolt::core::workflow
