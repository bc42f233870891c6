// create-feature: the branch settings of `memory/config.json`, feature
// naming (short name, ticket check, number text, branch name), the number
// search, the git branch, the feature folder with its first state, and the
// command that runs them in one step.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quenz_brolt::util {
class Console;
}

namespace quenz_brolt::commands::feature {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The longest branch name, in bytes.
inline constexpr std::size_t MAX_BRANCH_BYTES = 244;

// ASCII letters, digits, "/", "_", "." and "-" only, at least one character;
// a name must also not begin with "-" (git would read it as an option).
inline constexpr const char* SAFE_BRANCH_PATTERN = "^[a-zA-Z0-9/_.-]+$";

// Words that never become part of a short name.
inline constexpr std::array<std::string_view, 48> STOP_WORDS = {
    "a",      "add",   "an",    "are",   "at",    "be",     "been",  "being", "by",    "can",
    "could",  "did",   "do",    "does",  "for",   "from",   "get",   "had",   "has",   "have",
    "i",      "in",    "is",    "may",   "might", "must",   "my",    "need",  "of",    "on",
    "our",    "set",   "shall", "should", "that", "the",    "their", "these", "this",  "those",
    "to",     "want",  "was",   "were",  "will",  "with",   "would", "your"};

// {"branching": {prefix, pattern, separator, jira {required, regex, format},
// number_format {digits, zero_padded}, directory {includes_prefix, base_path}}}.
const Json& DEFAULT_CONFIG();

// The branch settings: a new copy of DEFAULT_CONFIG with the known keys of
// the file's `branching` section laid over it key by key (`jira.strict_format`
// only when the file sets it). A missing file or one that is not JSON gives
// the defaults silently; an unreadable one, or one whose sections are not
// objects, gives the defaults for those with one warning. Values of the wrong
// kind stay in the mapping with a warning; readers use the default for them.
Json load_branch_config(const fs::path& project_root);

// Lower case, runs of blanks and "_" as one "-", only [a-z0-9-], no "-" runs,
// none at either end.
std::string slugify(std::string_view text);

// Up to three (exactly four when four) meaningful words of the description
// joined by "-"; without any, the first 30 characters of its slug.
std::string generate_short_name(std::string_view description);

// (valid, message): the ticket number against `jira.regex`, matched from its
// first character.
std::pair<bool, std::string> validate_jira_number(std::string_view jira, const Json& config);

// The number, zero-padded to `number_format.digits` when `zero_padded`.
std::string format_feature_number(long long number, const Json& config);

// The branch name from `pattern`; a name over MAX_BRANCH_BYTES is shortened
// to `prefix` + number + "-" [+ ticket + "-"] + cut short name, with three
// warning lines on `err_console`. The result can still be too long when the
// fixed part alone is.
std::string build_branch_name(std::string_view feature_num, std::string_view short_name,
                              const std::optional<std::string>& jira, const Json& config,
                              util::Console& err_console);

// Time-outs of the git calls.
struct GitTimeouts {
  std::chrono::milliseconds fetch{60000};
  std::chrono::milliseconds ls_remote{30000};
  std::chrono::milliseconds local{30000};  // branch, rev-parse, checkout
};

// The next free feature number (at least 1): one above the highest
// `digits`-digit number of the base folder's "NNN-" folders, origin's
// "refs/heads/[feature/]NNN-" heads and the local "[feature/]NNN-" branches.
// git failures are silent; a network time-out skips only the rest of the
// network steps.
long long get_next_feature_number(const fs::path& specs_dir, const Json& config, const GitTimeouts& timeouts = {});

// (created, message): creates and checks out the branch.
std::pair<bool, std::string> create_git_branch(const std::string& branch_name, const GitTimeouts& timeouts = {});

// Makes the base folder, the feature folder and its `checklists`, and the
// feature state (specify at 03-branch-setup, in progress). Returns the
// feature folder and the state file's path. Throws on a file-system or
// state-store failure.
std::pair<fs::path, std::string> create_spec_directory(const fs::path& project_root, const std::string& branch_name,
                                                       const std::string& short_name,
                                                       const std::optional<std::string>& jira,
                                                       const std::string& description, const Json& config);

struct CreateFeatureOptions {
  std::string description{};
  std::optional<std::string> jira{};        // empty counts as none
  std::optional<std::string> short_name{};  // empty counts as none
  std::optional<long long> number{};        // none: search
  bool no_branch = false;
  bool output_json = false;
  GitTimeouts timeouts{};
};

// Runs create-feature in the repository around the working folder. Returns
// the result dictionary (`success` ...) and prints it: one JSON line on
// `console`'s stream in JSON mode, console lines otherwise. Sets
// SPECIFY_FEATURE to the branch name once the folder is made.
Json run_create_feature(const CreateFeatureOptions& options, util::Console& console, util::Console& err_console);

namespace detail {

bool is_safe_branch_name(std::string_view name);

// The feature folder's name: the branch name, without `prefix` unless
// `directory.includes_prefix`.
std::string folder_name_for(const std::string& branch_name, const Json& config);

// Why nothing may be made under the base folder (none when it may): it must
// resolve inside the repository root, links followed.
std::optional<std::string> base_folder_problem(const fs::path& project_root, const Json& config);

// Why the feature folder may not be made (none when it may): besides the base
// folder's problem, the folder must resolve strictly below the base folder,
// without "." or ".." parts, and its `checklists` and state file inside the
// repository, links followed.
std::optional<std::string> feature_folder_problem(const fs::path& project_root, const Json& config,
                                                  const std::string& folder_name);

}  // namespace detail

}  // namespace quenz_brolt::commands::feature
