// What the tool operations share: reading arguments, the repository and
// its analysis folder, paths that must stay inside it, captured consoles,
// and the outcome forms.
//
// An operation refuses a call by throwing util::InvalidValueError (or any
// other error): the call wrapper turns it into an isError result.
#pragma once

#include "server/mcp_protocol.hpp"
#include "util/console.hpp"

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::server::tools {

namespace fs = std::filesystem;

// The operations, one per tool.
ToolOutcome list_workflows(const Json& args);
ToolOutcome get_stage(const Json& args);
ToolOutcome execute_stage(const Json& args);
ToolOutcome update_stage(const Json& args);
ToolOutcome write_data(const Json& args);
ToolOutcome write_report(const Json& args);
ToolOutcome get_context(const Json& args);
ToolOutcome update_preferences(const Json& args);
ToolOutcome wikiforge_update_state(const Json& args);
ToolOutcome list_files(const Json& args);
ToolOutcome file_stats(const Json& args);
ToolOutcome enumerate_project(const Json& args);
ToolOutcome verify_report(const Json& args);
ToolOutcome init(const Json& args);
ToolOutcome check(const Json& args);
ToolOutcome create_feature(const Json& args);
ToolOutcome category_scan(const Json& args);
ToolOutcome vektan_scan(const Json& args);
ToolOutcome category_patterns(const Json& args);
ToolOutcome deep_dive_scan(const Json& args);
ToolOutcome config_scan(const Json& args);
ToolOutcome test_scan(const Json& args);
ToolOutcome quality_scan(const Json& args);
ToolOutcome check_artifactory(const Json& args);
ToolOutcome search_lib(const Json& args);
ToolOutcome show_fragment(const Json& args);
ToolOutcome setup_plan(const Json& args);
ToolOutcome update_agent_context(const Json& args);

// ---- Outcomes.

ToolOutcome result(Json value, bool is_error = false);
// A result object that does not fit the tool's output schema (sent as text only).
ToolOutcome unstructured(Json value, bool is_error);

// ---- Arguments (already checked against the schema: a set value has its type).

std::optional<std::string> text_arg(const Json& args, std::string_view key);
// An integer beyond the signed range counts as the largest one.
std::optional<long long> int_arg(const Json& args, std::string_view key);
bool bool_arg(const Json& args, std::string_view key, bool fallback = false);
std::optional<std::vector<std::string>> text_list_arg(const Json& args, std::string_view key);

// ---- The repository.

// The repository around the working folder.
fs::path repo_root();
// The argument path resolved inside the root (links followed); raises
// InvalidValueError "<what> must lie inside the repository: <path>".
fs::path inside_repo(const fs::path& root, std::string_view path, std::string_view what = "path");

// The project folder of the `path` argument (default "."): inside the root
// and an existing folder (the command-line validator's refusal as an
// InvalidValueError with its message).
fs::path project_folder(const fs::path& root, const Json& args);

// The analysis folder: `analysis_dir` of the arguments (inside the root),
// else the one of the analysis branch (TALLWEN_ANALYSIS_BRANCH, else the
// checked-out "analysis/<name>" branch) when it exists, else the newest
// under .analysis. InvalidValueError when there is none.
fs::path analysis_folder(const fs::path& root, const Json& args);

// A JSON document read for a read-modify-write: none when the file is
// missing; InvalidValueError when it is not a JSON object (left as it is).
std::optional<Json> read_json_object(const fs::path& file);
// Writes a user's file inside the root through a temporary file and a
// rename; raises OsError when the path leads out of the root or cannot be written.
void write_inside(const fs::path& root, const fs::path& file, std::string_view content);
// The document as the state store writes it (indented, final line feed),
// through a temporary file and a rename; never through a link out of the root.
void write_json_document(const fs::path& root, const fs::path& file, const Json& document);

// A console whose lines are kept (plain text) for the answer.
class CapturedConsole {
 public:
  CapturedConsole() : console_(text_, false, 100) {}
  util::Console& console() { return console_; }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  util::Console console_;
};

}  // namespace quenz_brolt::server::tools
