// The index enumerator: every file and every class, interface and type
// symbol of the code index, read through the indexer's daemon, and the
// patterns derived from them: extensions, languages, test-file names and
// the naming conventions of type names. It writes nothing and keeps no state.
#pragma once

#include "core/indexer/mcp_client.hpp"
#include "util/json_text.hpp"
#include "util/naming.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::core::scans {
namespace fs = std::filesystem;

namespace catalog_walker {

// Symbol kinds fetched for naming-pattern discovery, in fetch order.
inline constexpr std::array<std::string_view, 3> PATTERN_SYMBOL_KINDS = {"class", "interface", "type"};

// Lower-case extension, dot included, to its language.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 36> EXT_TO_LANG = {{
    {".py", "python"},    {".pyx", "python"},     {".pyi", "python"},   {".ts", "typescript"},
    {".tsx", "typescript"}, {".js", "javascript"}, {".jsx", "javascript"}, {".mjs", "javascript"},
    {".go", "go"},        {".rs", "rust"},        {".java", "java"},    {".kt", "kotlin"},
    {".kts", "kotlin"},   {".scala", "scala"},    {".cs", "csharp"},    {".cpp", "cpp"},
    {".cc", "cpp"},       {".cxx", "cpp"},        {".hpp", "cpp"},      {".h", "c"},
    {".c", "c"},          {".rb", "ruby"},        {".php", "php"},      {".swift", "swift"},
    {".ex", "elixir"},    {".exs", "elixir"},     {".erl", "erlang"},   {".hs", "haskell"},
    {".lua", "lua"},      {".r", "r"},            {".sh", "shell"},     {".bash", "shell"},
    {".zsh", "shell"},    {".sql", "sql"},        {".vue", "vue"},      {".svelte", "svelte"},
}};

// Extensions that are not source code, sorted.
inline constexpr std::array<std::string_view, 28> NON_SOURCE_EXTS = {
    ".adoc", ".css",  ".dockerignore", ".editorconfig", ".env",  ".gif", ".gitattributes",
    ".gitignore", ".html", ".ico", ".jpeg", ".jpg", ".json", ".less", ".lock", ".md", ".mod",
    ".png", ".rst", ".sass", ".scss", ".sum", ".svg", ".toml", ".txt", ".xml", ".yaml", ".yml",
};

// File-name patterns of test files (fnmatch on the last path component), in
// match order; the first five are the default test patterns. Not the path
// globs vektan_sweeps::TEST_PATTERNS gives the indexer: other patterns for
// another match.
inline constexpr std::array<std::string_view, 20> TEST_FILE_PATTERNS = {
    "test_*.py",  "*_test.py",  "tests.py",    "*.test.ts",   "*.spec.ts",   "*.test.tsx",  "*.spec.tsx",
    "*.test.js",  "*.spec.js",  "*.test.jsx",  "*.spec.jsx",  "*_test.go",   "*_test.rs",   "*Test.java",
    "*Tests.java", "*Spec.java", "*Test.cs",   "*Tests.cs",   "*_spec.rb",   "*_test.rb",
};

// Language names of the index that are not programming languages, lower case, sorted.
inline constexpr std::array<std::string_view, 13> NON_PROGRAMMING_LANGUAGES = {
    "css", "dockerfile", "gitattributes", "gitignore", "html", "ini", "json",
    "makefile", "markdown", "properties", "toml", "xml", "yaml",
};

static_assert(std::is_sorted(NON_SOURCE_EXTS.begin(), NON_SOURCE_EXTS.end()));
static_assert(std::is_sorted(NON_PROGRAMMING_LANGUAGES.begin(), NON_PROGRAMMING_LANGUAGES.end()));

namespace detail {

// The last word of a name, 3 to 20 code points; none otherwise.
std::optional<std::string> extract_suffix(std::string_view name);
// The first word of a name: a capital letter, or 3 to 20 code points.
std::optional<std::string> extract_prefix(std::string_view name);
// {"suffixes", "prefixes", "suffix_counts" (20 most frequent), "prefix_counts"
// (10 most frequent), "total_analyzed"} over the entries' `name`. Raises
// util::TypeError for an entry that is not a mapping or a name that is not text.
util::Json extract_component_patterns(const util::Json& symbols);

// {"extensions", "source_only", "languages", "test_patterns", "test_file_count"}
// over the entries' `path` and `language`. Raises util::TypeError for a list
// that is not a list, an entry that is not a mapping, or a path or language
// that is not text.
util::Json extract_file_patterns(const util::Json& files);
// {"primary", "detected", "distribution"} from the languages the index named.
util::Json detect_languages_from_index(const util::FrequencyTable& lang_counts);
// The same from the extensions' languages in EXT_TO_LANG.
util::Json detect_all_languages(const util::FrequencyTable& ext_counts);
// Whether a file name (final path component) matches one of TEST_FILE_PATTERNS.
bool is_test_file(std::string_view filename);
// The test-name patterns the paths' names follow, each once, sorted.
std::vector<std::string> detect_test_patterns(const std::vector<std::string>& test_files);

}  // namespace detail

}  // namespace catalog_walker

// Enumerates the index of `repo_root` (the daemon client's default, the
// working folder, when absent) through a daemon client of its own:
// {"success": true, "file_patterns", "component_patterns", "stats"} or
// {"success": false, "error"}. Raises only what creating the client or an
// unexpected failure of the daemon probe raises.
util::Json enumerate_index(const std::optional<fs::path>& repo_root = std::nullopt);
// The same through a given client.
util::Json enumerate_index(indexer::MCPClient& client);

}  // namespace quenz_brolt::core::scans
