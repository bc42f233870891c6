// Active-workflow sensing: which workflow is in progress in a project, and
// at which stage, read from the workflow state files alone; and the lexical
// tests the agent hooks apply to the file an agent reads or writes.
//
// Nothing here writes a file, keeps state between calls or starts a process,
// and nothing raises for a missing or unusable folder or file.
#pragma once

#include "core/workflow/configs/workflow_kinds.hpp"
#include "util/json_text.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::core::store {

namespace flow_sensing {

namespace fs = std::filesystem;
using util::Json;

using workflow::configs::FEATURE_WORKFLOW_PROMPTS;

inline constexpr int STALE_WORKFLOW_DAYS = 7;

// Lower-case suffixes of source files.
inline constexpr std::array<std::string_view, 18> SOURCE_CODE_EXTENSIONS = {
    ".c",  ".cpp", ".cs",  ".go", ".h",  ".hpp", ".java",  ".js",    ".jsx",
    ".kt", ".php", ".py", ".rb", ".rs", ".scala", ".swift", ".ts", ".tsx",
};

// Lower-case names of specification and plan files.
inline constexpr std::array<std::string_view, 6> SPEC_PLAN_FILES = {
    "checklist.md", "clarify.md", "constitution.md", "plan.md", "spec.md", "tasks.md",
};

using workflow::configs::BRANCH_BOUND_WORKFLOWS;
using workflow::configs::NO_SPEC_PLAN_WORKFLOWS;

// The active workflow of the project in `cwd` (the working folder when
// absent), or none. The record is one of three shapes, every key present,
// values copied from the state file keeping their JSON type:
//   feature:  type "feature", feature_dir, spec_path, plan_path, tasks_path,
//             command, stage (the workflow's place in the feature sequence,
//             0 for "analyze"), current_stage, status "in_progress", feature_name,
//             then completed_stage only where the state names one
//   analysis: type "analyze-project", analysis_dir, command, stage,
//             current_stage, status "in_progress", project_path
//   wiki:     type "wikiforge", wiki_dir, command, stage, current_stage, status
// An in-progress feature wins over an unfinished analysis, which wins over an
// unfinished wiki; among several candidates of a kind the state file modified
// last wins, then the folder first by name.
std::optional<Json> detect_active_workflow(const std::optional<fs::path>& cwd = std::nullopt);

// True when none of "last_updated", "updated_at", "started" holds a usable
// ISO 8601 time, or when the first usable one lies more than
// STALE_WORKFLOW_DAYS before now (util::now()).
bool check_stale_workflow(const Json& state);

// The existing path with the newest modification time (the first listed
// among equal times), or none.
std::optional<fs::path> find_most_recent_workflow(const std::vector<fs::path>& candidates);

// Lexical path tests: no file is opened, existence is never tested.

// A source file by its lower-cased suffix whose lower-cased name holds
// neither "test" nor "spec".
bool is_source_code(std::string_view file_path);
// A specification or plan file by name (lower-cased), or any file with
// "specs", "memory", ".analysis" or "wiki" among its last five components.
bool is_spec_or_plan(std::string_view file_path);
// A test file by its lower-cased name, or by a "tests" or "__tests__" component.
bool is_test_file(std::string_view file_path);

// The artifact kind ("specification", "analysis_report", "wiki_page", ...)
// of a file written while `workflow` is active, or none.
std::optional<std::string> classify_artifact(std::string_view file_path, const Json& workflow);

// Whether an agent about to use `file_path` should be reminded of the spec
// and plan: a feature workflow at stage 4 or later and a source file that is
// no spec or plan file. False without a record.
bool should_remind_spec_plan(const Json* workflow, std::string_view file_path);

// A feature record at stage 4 (tasks) or later, where the spec and plan
// guide the code.
bool is_implementing_feature(const Json& workflow);

// The path relative to `cwd` (the working folder when absent) when it lies
// lexically below it ("." for `cwd` itself), else the path as given.
std::string get_relative_path(std::string_view file_path, const std::optional<fs::path>& cwd = std::nullopt);

namespace detail {

std::optional<Json> detect_feature_workflow(const fs::path& cwd);
std::optional<Json> detect_analysis_workflow(const fs::path& cwd);
std::optional<Json> detect_wiki_workflow(const fs::path& cwd);

// Names of the direct subfolders of `dir`, sorted by name; links are not
// followed, and a folder that is missing or cannot be listed has none.
std::vector<std::string> list_folders(const fs::path& dir);

}  // namespace detail

}  // namespace flow_sensing

}  // namespace quenz_brolt::core::store
