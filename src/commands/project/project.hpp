// Project inventory: the file manifest of a project folder (git's list of
// files, or a pruned folder walk without git), the tech stack and the
// structure map derived from it, and the gate that judges a final analysis
// report.
//
// The manifest lists every existing file with its size, extension,
// category, size class and text/binary nature; its JSON file is indented
// JSON (util::to_json) without a final line feed, written through a
// temporary file and a rename. Progress lines and the gate's check list go
// to a console the caller passes (standard output by default).
#pragma once

#include "util/console.hpp"
#include "util/json_text.hpp"
#include "util/progress.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::commands::project {

namespace fs = std::filesystem;

// Size classes: "tiny" below SIZE_TINY bytes, "small" below SIZE_SMALL,
// "medium" below SIZE_MEDIUM, "large" from it up.
inline constexpr long long SIZE_TINY = 10240;
inline constexpr long long SIZE_SMALL = 102400;
inline constexpr long long SIZE_MEDIUM = 1048576;
// Default size limit: a larger file is "oversized" and never read.
inline constexpr long long SIZE_MAX_FILE = 10485760;
// Seconds for the repository check and the file listing without configuration.
inline constexpr double DEFAULT_GIT_CHECK_TIMEOUT = 5;
inline constexpr double DEFAULT_GIT_LIST_TIMEOUT = 60;
// Folder names the fallback walk never enters (besides names starting with ".").
inline constexpr std::array<std::string_view, 10> EXCLUDED_DIRS = {
    ".git", ".venv", "__pycache__", "bin", "build", "dist", "node_modules", "obj", "target", "venv"};
// Bytes read for the content test.
inline constexpr std::size_t BINARY_PROBE_BYTES = 8192;

inline constexpr std::string_view SCANNER = "cpp-quenz-brolt";
inline constexpr std::string_view SCRIPT_VERSION = "2.1.0";

// One extension category and its extensions (lower case, no dot).
struct ExtensionCategory {
  std::string_view category;
  std::span<const std::string_view> extensions;
};

namespace detail {
inline constexpr std::string_view CODE_EXTENSIONS[] = {
    "c",   "cc",   "cjs",  "cpp", "cs", "cxx",   "fs",    "gemspec", "go",  "groovy", "h",
    "hpp", "java", "js",   "jsx", "kt", "m",     "mjs",   "mm",      "php", "phtml",  "py",
    "pyw", "pyx",  "rake", "rb",  "rs", "scala", "swift", "ts",      "tsx", "vb"};
inline constexpr std::string_view MARKUP_EXTENSIONS[] = {"htm", "html", "xhtml"};
inline constexpr std::string_view STYLE_EXTENSIONS[] = {"css", "less", "sass", "scss"};
inline constexpr std::string_view COMPONENT_EXTENSIONS[] = {"svelte", "vue"};
inline constexpr std::string_view CONFIG_EXTENSIONS[] = {"conf",       "config", "env", "ini",  "json", "plist",
                                                         "properties", "toml",   "xml", "yaml", "yml"};
inline constexpr std::string_view PROJECT_EXTENSIONS[] = {"csproj", "fsproj", "gradle", "pom", "sln", "vbproj"};
inline constexpr std::string_view LOCKFILE_EXTENSIONS[] = {"lock"};
inline constexpr std::string_view DATABASE_EXTENSIONS[] = {"mysql", "psql", "sql"};
inline constexpr std::string_view SCRIPT_EXTENSIONS[] = {"bash", "bat",  "cmd", "fish", "ps1",
                                                         "psd1", "psm1", "sh",  "zsh"};
inline constexpr std::string_view DOCUMENTATION_EXTENSIONS[] = {"adoc", "markdown", "md", "rst", "txt"};
inline constexpr std::string_view DATA_EXTENSIONS[] = {"csv", "dat", "tsv"};
inline constexpr std::string_view BINARY_EXTENSIONS[] = {"a", "class", "dll", "dylib", "ear", "exe", "jar",
                                                         "o", "obj",   "pdb", "pyc",   "pyo", "so",  "war"};
inline constexpr std::string_view IMAGE_EXTENSIONS[] = {"bmp", "gif", "ico", "jpeg", "jpg", "png", "svg", "webp"};
inline constexpr std::string_view ARCHIVE_EXTENSIONS[] = {"7z", "bz2", "gz", "rar", "tar", "xz", "zip"};
}  // namespace detail

// The categories in test order; an empty extension is "no_extension", any
// other extension "other".
inline constexpr std::array<ExtensionCategory, 14> EXTENSION_CATEGORIES = {{
    {"code", detail::CODE_EXTENSIONS},
    {"markup", detail::MARKUP_EXTENSIONS},
    {"style", detail::STYLE_EXTENSIONS},
    {"component", detail::COMPONENT_EXTENSIONS},
    {"config", detail::CONFIG_EXTENSIONS},
    {"project", detail::PROJECT_EXTENSIONS},
    {"lockfile", detail::LOCKFILE_EXTENSIONS},
    {"database", detail::DATABASE_EXTENSIONS},
    {"script", detail::SCRIPT_EXTENSIONS},
    {"documentation", detail::DOCUMENTATION_EXTENSIONS},
    {"data", detail::DATA_EXTENSIONS},
    {"binary", detail::BINARY_EXTENSIONS},
    {"image", detail::IMAGE_EXTENSIONS},
    {"archive", detail::ARCHIVE_EXTENSIONS},
}};

// Categories whose files count as binary without being read.
inline constexpr std::array<std::string_view, 3> BINARY_CATEGORIES = {"binary", "image", "archive"};

// --- Manifest records ----------------------------------------------------------

struct FileEntry {
  std::string path;           // relative, "/" separators, exactly as listed
  std::string absolute_path;  // the resolved project folder joined with path
  long long size_bytes = 0;
  std::string extension;  // ".py", ".PY" or empty
  std::string_view category = "other";
  std::string_view size_category = "normal";  // tiny, small, medium, large, oversized, normal
  bool is_binary = false;
  bool readable = false;
  std::string_view skip_reason = "";  // or "permission_denied", "exceeds_max_size"

  util::Json to_dict() const;
};

struct ScanInfo {
  std::string project_path;
  std::string scan_start;
  std::string scan_end;
  long long max_file_size_bytes = SIZE_MAX_FILE;
  std::string enumeration_method = "fallback";  // or "git"

  util::Json to_dict() const;
};

struct SizedPath {
  std::string path;
  long long size_bytes = 0;
};

struct ManifestStatistics {
  long long total_files = 0;
  long long total_size_bytes = 0;
  long long binary_files = 0;
  long long oversized_files = 0;
  long long unreadable_files = 0;
  std::vector<std::pair<std::string, long long>> by_category;   // first-appearance order
  std::vector<std::pair<std::string, long long>> by_extension;  // first-appearance order
  std::vector<SizedPath> largest_files;                         // at most 10, largest first

  util::Json to_dict() const;
};

struct ProjectManifest {
  ScanInfo scan_info;
  std::vector<FileEntry> files;
  ManifestStatistics statistics;

  util::Json to_dict() const;
  // The JSON file's text: the same bytes as util::to_json(to_dict()).
  std::string to_json() const;
};

// --- Enumeration ---------------------------------------------------------------

// The manifest of the project folder (resolved first; relative to the
// working folder). With progress on, `console` gets the listing method, the
// count of listed paths ("Scanned N files... (R files/s)", looked at every
// 100 paths and shown as util::Progress decides: rewritten in place on a
// terminal, at most three lines elsewhere) and a closing line ("Enumerated N
// files (S skipped), 7.0 MiB in 1.23 s"; skipped: unreadable or oversized),
// timed by `clock`. When `output_file` is given the manifest is also written
// there (parent folders created); a failure to write raises util::OsError.
ProjectManifest scan_project(const fs::path& project_path, const std::optional<fs::path>& output_file = std::nullopt,
                             long long max_file_size = SIZE_MAX_FILE, bool show_progress = true,
                             util::Console& console = util::stdout_console(), const util::SteadyClock& clock = {});

// The same manifest as a mapping.
util::Json enumerate_project(const fs::path& project_path, const std::optional<fs::path>& output_file = std::nullopt,
                             long long max_file_size = SIZE_MAX_FILE, bool show_progress = true,
                             util::Console& console = util::stdout_console(), const util::SteadyClock& clock = {});

// The size the file system reports, links followed; 0 when that fails.
long long get_file_size(const fs::path& filepath);
// The final name's extension from its last dot, unless that dot is the
// name's first or last character; letter case kept.
std::string get_file_extension(std::string_view filepath);
// The category of an extension (leading dots stripped, lower-cased).
std::string_view get_file_category(std::string_view extension);
// Whether a zero byte lies among the first 8192 bytes; false when unreadable.
bool is_binary_file(const fs::path& filepath);

namespace detail {

// Whether the folder lies inside a git working tree (`git rev-parse`).
bool is_git_repository(const fs::path& project_path, double timeout_seconds = DEFAULT_GIT_CHECK_TIMEOUT);
// git's list of tracked and not-ignored untracked files, each once, in git's
// order; none when git fails.
std::optional<std::vector<std::string>> get_git_files(const fs::path& project_path,
                                                      double timeout_seconds = DEFAULT_GIT_LIST_TIMEOUT);
// The files below the folder, pruning dot folders and EXCLUDED_DIRS, never
// entering a link to a folder; each folder's files before its subfolders'.
std::vector<std::string> walk_with_exclusions(const fs::path& project_path);

// Whether a failed stat's error number means that nothing is there (rather
// than that it cannot be looked at).
bool is_missing_error(int error);

}  // namespace detail

// --- Derived documents ---------------------------------------------------------

// Languages, build tools and frameworks from the manifest's paths (indicator
// files), reading at most one package.json and one requirements.txt, and
// only when they resolve inside `project_path`.
util::Json detect_tech_stack(const util::Json& manifest, const fs::path& project_path);

// Counts of structural categories by words in the paths, the first ten
// entry points and the fixed analysis priority.
util::Json generate_file_structure(const util::Json& manifest);

// --- Report gate ---------------------------------------------------------------

// Judges an analysis report (nine phases, 3000 lines, no placeholders; two
// advisory counts), prints the check list on `console` and answers the verdict.
bool verify_analysis_report(const std::string& report_file, util::Console& console = util::stdout_console());

}  // namespace quenz_brolt::commands::project
