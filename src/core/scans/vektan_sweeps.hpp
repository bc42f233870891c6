// Discovery scans over the code index, and the tables they share.
//
// Each scan asks the indexer through one VektanDiscovery, writes its JSON
// document into an analysis data folder inside the repository and answers a
// result dictionary. A data folder outside the repository, a missing
// indexer or an index that is not ready end a scan before anything is
// written; a query that fails, or answers in the wrong shape, counts as an
// empty result. Failures to write a document are raised (util::OsError).
//
// The tables are constant data: the naming-pattern scan that extends
// CATEGORY_PATTERNS works on a copy of its own.
#pragma once

#include "core/indexer/vektan_probe.hpp"
#include "util/file_lock.hpp"
#include "util/json_text.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::core::scans {
namespace fs = std::filesystem;

namespace vektan_sweeps {

// One architectural category and its class-name patterns, "%" standing for
// any run of characters, in search order.
struct CategoryPatterns {
  std::string_view category;
  std::span<const std::string_view> patterns;
};

namespace detail {
inline constexpr std::string_view CONTROLLERS[] = {"%Controller", "%Controllers", "%Handler", "%Handlers"};
inline constexpr std::string_view SERVICES[] = {"%Service", "%Services", "%Manager", "%Managers"};
inline constexpr std::string_view REPOSITORIES[] = {"%Repository", "%Repositories", "%Repo", "%Store", "%Dao"};
inline constexpr std::string_view MODELS[] = {"%Model", "%Entity", "%Dto", "%DTO"};
inline constexpr std::string_view UTILS[] = {"%Util", "%Utils", "%Helper", "%Helpers"};
inline constexpr std::string_view MIDDLEWARE[] = {"%Middleware", "%Filter", "%Interceptor"};
inline constexpr std::string_view VALIDATORS[] = {"%Validator", "%Validators", "%Schema"};
inline constexpr std::string_view EXCEPTIONS[] = {"%Exception", "%Error", "%Errors"};
inline constexpr std::string_view INTERFACES[] = {"I%", "%Interface", "%Contract"};
inline constexpr std::string_view FACTORIES[] = {"%Factory", "%Builder"};
inline constexpr std::string_view PROVIDERS[] = {"%Provider", "%Providers"};
inline constexpr std::string_view GUARDS[] = {"%Guard", "%Guards"};
}  // namespace detail

// The twelve architectural categories, in report order.
inline constexpr std::array<CategoryPatterns, 12> CATEGORY_PATTERNS = {{
    {"controllers", detail::CONTROLLERS},
    {"services", detail::SERVICES},
    {"repositories", detail::REPOSITORIES},
    {"models", detail::MODELS},
    {"utils", detail::UTILS},
    {"middleware", detail::MIDDLEWARE},
    {"validators", detail::VALIDATORS},
    {"exceptions", detail::EXCEPTIONS},
    {"interfaces", detail::INTERFACES},
    {"factories", detail::FACTORIES},
    {"providers", detail::PROVIDERS},
    {"guards", detail::GUARDS},
}};

// Path globs of configuration files.
inline constexpr std::array<std::string_view, 10> CONFIG_PATTERNS = {
    "**/*.json", "**/*.yaml", "**/*.yml",    "**/*.toml",        "**/*.env*",
    "**/*.ini",  "**/*.cfg",  "**/*.config", "**/config/**", "**/settings/**",
};

// Path globs of test files, as the indexer's file query takes them (see
// catalog_walker::TEST_FILE_PATTERNS for the file-name patterns of the enumerator).
inline constexpr std::array<std::string_view, 15> TEST_PATTERNS = {
    "**/test_*.py",  "**/*_test.py",   "**/*.test.ts", "**/*.spec.ts", "**/*.test.js",
    "**/*.spec.js",  "**/*Test.java",  "**/*Tests.java", "**/*Test.cs", "**/*Tests.cs",
    "**/*_test.go",  "**/*_test.rs",   "**/tests/**",  "**/test/**",   "**/__tests__/**",
};

}  // namespace vektan_sweeps

// The answer of the deep-dive scan: `success` and the counts with `output`
// on success, `success` and `error` on failure.
struct DeepDiveScanResult {
  bool success = false;
  std::optional<long long> files_analyzed;
  std::optional<long long> symbols_analyzed;
  std::optional<long long> files_merged;
  std::optional<long long> symbols_merged;
  std::optional<std::string> output;
  std::optional<std::string> error;

  // The members that are set, in declaration order.
  util::Json to_dict() const;
};

// Index status, components, file list and endpoint count: writes
// vektan-status.json, file-manifest.json and tech-stack.json. Failures carry
// "success", "error" and "mode".
util::Json vektan_scan(const fs::path& project_path, const fs::path& data_dir, const indexer::VektanMode& mode = "cli");

// Symbols, imports, related files and tests of each file; callers,
// references, impact and type hierarchy of each symbol. Merged into
// deep-dive-patterns.json under the lock file deep-dive-patterns.lock, which
// it waits for at most `lock_timeout` seconds. Raises the client's
// util::InvalidValueError for an empty fully qualified name.
DeepDiveScanResult deep_dive_scan(const fs::path& project_path, const fs::path& data_dir,
                                  const std::optional<std::vector<std::string>>& files = std::nullopt,
                                  const std::optional<std::vector<std::string>>& fqns = std::nullopt,
                                  const indexer::VektanMode& mode = "cli",
                                  double lock_timeout = util::LOCK_TIMEOUT_SECONDS);

// Classes sorted into CATEGORY_PATTERNS, with components and dependencies:
// writes category-patterns.json.
util::Json category_scan(const fs::path& project_path, const fs::path& data_dir, const indexer::VektanMode& mode = "cli");

// Configuration files by CONFIG_PATTERNS and the code that mentions
// configuration: writes config-analysis.json.
util::Json config_scan(const fs::path& project_path, const fs::path& data_dir, const indexer::VektanMode& mode = "cli");

// Test files by TEST_PATTERNS, what the first twenty cover, and the test
// classes: writes test-audit.json.
util::Json run_test_scan(const fs::path& project_path, const fs::path& data_dir, const indexer::VektanMode& mode = "cli");

// Component cycles, dead code, file and component hotspots and a score:
// writes quality-gates.json.
util::Json quality_scan(const fs::path& project_path, const fs::path& data_dir, const indexer::VektanMode& mode = "cli");

namespace vektan_sweeps::detail {
// The tech-stack document of a list of indexed file records.
util::Json extract_tech_stack(const util::Json& files);
// {"score", "grade", "issues": {"circular_dependencies", "dead_code"}}.
util::Json calculate_quality_score(long long circular_deps_count, long long dead_code_count);
}  // namespace vektan_sweeps::detail

// The naming-pattern discovery scan: splits the class, interface and type
// names of the index into words, reports the frequent first and last words
// as prefix and suffix patterns, counts file extensions and languages,
// searches the classes of the twelve table categories and of one discovered
// category per frequent suffix, and writes all of it to
// `data_dir`/category-patterns.json. Answers {"success": true,
// "patterns_discovered", "categories_found", "total_symbols", "components",
// "output"} or {"success": false, "error"}; a failed query contributes
// nothing. Raises util::OsError when the report cannot be written.
util::Json category_patterns_scan(const fs::path& project_path, const fs::path& data_dir,
                                  const indexer::VektanMode& mode = "cli");

namespace vektan_sweeps::detail {
// The last word of a name, 3 to 20 code points; none otherwise.
std::optional<std::string> extract_suffix(std::string_view name);
// The first word of a name: a capital letter, or at least 3 code points.
std::optional<std::string> extract_prefix(std::string_view name);
// {"suffixes", "prefixes", "suffix_counts" (30 most frequent),
// "prefix_counts" (20 most frequent), "total_analyzed"} over the symbols'
// `name`. Raises util::TypeError for a symbol that is not a mapping or a
// name that is not text.
util::Json detect_component_patterns(const util::Json& symbols);
// {"extensions" (20 most frequent, lower case with the dot), "languages"
// (10 most frequent)} over the files' `path` and `language`. Raises
// util::TypeError for a file that is not a mapping or a path or language
// that is not text.
util::Json detect_file_extension_patterns(const util::Json& files);
}  // namespace vektan_sweeps::detail

}  // namespace quenz_brolt::core::scans
