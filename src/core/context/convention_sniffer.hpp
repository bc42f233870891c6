// The coding-standard documents and tool configuration files a repository
// already holds, turned into plain text for a coding agent.
//
// Fourteen paths below the repository root are tried in a fixed order: six
// Markdown documents taken whole, then eight configuration files (INI,
// TOML, JSON) from which an extractor keeps the settings that matter. A file
// is read only when it resolves inside the repository root and is a regular
// file; a missing, unreadable or malformed file is left out, never an error.
#pragma once

#include "util/file_reads.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::core::context {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace convention_sniffer {

// The search list, in order: six documents, then the configuration files.
inline constexpr std::array<std::string_view, 14> SEARCH_LIST{
    "CODING-STANDARDS.md",
    "CONTRIBUTING.md",
    ".github/CODING_GUIDELINES.md",
    "docs/standards/CODING-STANDARDS.md",
    "docs/STANDARDS.md",
    "STYLE_GUIDE.md",
    ".editorconfig",
    "pyproject.toml",
    "package.json",
    ".prettierrc",
    ".prettierrc.json",
    "tsconfig.json",
    ".eslintrc.json",
    ".eslintrc",
};
// Entries from this index on go through an extractor.
inline constexpr std::size_t FIRST_CONFIG_ENTRY = 6;

// The EditorConfig properties that are reported.
inline constexpr std::array<std::string_view, 8> EDITORCONFIG_PROPERTIES{
    "indent_style",     "indent_size",          "tab_width",      "end_of_line",
    "charset",          "trim_trailing_whitespace", "insert_final_newline", "max_line_length",
};

// The tables looked for under `tool` in pyproject.toml, in this order.
inline constexpr std::array<std::string_view, 6> PYPROJECT_TOOLS{"ruff", "black", "mypy", "pytest", "isort", "pylint"};

}  // namespace convention_sniffer

// Relative path (platform separator) -> text, in search-list order; only
// entries whose text is not blank. Logs "Found guidelines in <path>" (debug)
// per entry and "Detected <n> guideline file(s)" (info).
Json detect_repo_guidelines(const fs::path& repo_root);
// The same, reading through `reads`.
Json detect_repo_guidelines(const fs::path& repo_root, util::FileReads& reads);

namespace detail {

using Lines = std::vector<std::string>;

// The extractor text of one configuration file, chosen by its last path
// component: the entries joined with "\n"; "" when the name has no
// extractor or the extractor failed (logged at debug level).
std::string extract_patterns_from_file(const fs::path& path);
std::string extract_patterns_from_file(const fs::path& path, util::FileReads& reads);

// The extractors: each answers its heading and entries, and throws
// (util::InvalidValueError, util::TypeError, util::OsError) when the file
// cannot be read, does not parse or holds a value of the wrong kind.
Lines extract_editorconfig(const fs::path& path, util::FileReads& reads);
Lines extract_pyproject_toml(const fs::path& path, util::FileReads& reads);
Lines extract_package_json(const fs::path& path, util::FileReads& reads);
Lines extract_prettier(const fs::path& path, util::FileReads& reads);
Lines extract_tsconfig(const fs::path& path, util::FileReads& reads);
Lines extract_eslint(const fs::path& path, util::FileReads& reads);

// The lines of a mapping: "key: value" per entry, nested mappings on up to
// `max_depth` levels (indented by two more blanks each), lists of more than
// five elements left out. Throws util::TypeError when `data` is no mapping.
Lines format_dict_patterns(const Json& data, int indent = 0, int max_depth = 3, int current_depth = 0);

}  // namespace detail

}  // namespace quenz_brolt::core::context
