// Documents derived from a project manifest's paths: the tech stack and the
// structure map.
#include "commands/project/project.hpp"

#include "util/files.hpp"
#include "util/json_access.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/regex.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_set>

namespace quenz_brolt::commands::project {

using util::Json;

namespace {

// The `path` texts of the manifest's entries, in manifest order.
std::vector<std::string_view> manifest_paths(const Json& manifest) {
  // The views point into the strings held by the manifest, so the manifest must outlive the result
  // and stay unchanged while it is used.
  std::vector<std::string_view> paths;
  const Json* files = util::member(manifest, "files");
  // A manifest without a "files" array yields an empty list, not an error; the callers then
  // produce documents with empty or zero entries.
  if (files == nullptr || !files->is_array()) return paths;
  paths.reserve(files->size());
  for (const Json& entry : *files) {
    const Json* path = util::member(entry, "path");
    // Entries with no text under "path" are skipped, so the result can be shorter than the files
    // array.
    if (path != nullptr && path->is_string()) paths.push_back(path->get_ref<const std::string&>());
  }
  return paths;
}

// --- Tech stack ----------------------------------------------------------------

enum class FrameworkScan { None, Package, Requirements };

// One row of the detection table. The row fires when a path ends with one of its suffixes, and
// then adds its language, its build tool and one indicator to the document.
struct IndicatorRule {
  std::span<const std::string_view> suffixes;
  std::string_view language;
  std::string_view build_tool;  // empty: none
  // A fixed label for the report, not the path that matched: a project with only pyproject.toml is
  // still listed under "requirements.txt".
  std::string_view file;
  std::string_view type;
  // Names the follow-up that reads a matching file to look for frameworks; None means the paths
  // alone decide.
  FrameworkScan scan;
};

// Suffixes are compared with the end of the whole path, so "web/package.json" matches as well as a
// file at the top. The comparison uses the path as written, without lower-casing.
constexpr std::string_view PACKAGE_SUFFIXES[] = {"package.json"};
constexpr std::string_view MAVEN_SUFFIXES[] = {"pom.xml"};
constexpr std::string_view GRADLE_SUFFIXES[] = {"build.gradle", "build.gradle.kts"};
constexpr std::string_view PYTHON_SUFFIXES[] = {"requirements.txt", "setup.py", "pyproject.toml"};
constexpr std::string_view DOTNET_SUFFIXES[] = {".csproj", ".sln"};
constexpr std::string_view RUBY_SUFFIXES[] = {"Gemfile"};
constexpr std::string_view GO_SUFFIXES[] = {"go.mod"};
constexpr std::string_view RUST_SUFFIXES[] = {"Cargo.toml"};

// The order of the rows sets the order of languages, build tools and indicators in the result.
// Maven and Gradle are separate rows for Java: a project with both lists "java" once but has two
// build tools and two indicators.
constexpr IndicatorRule INDICATOR_RULES[] = {
    {PACKAGE_SUFFIXES, "javascript", "", "package.json", "nodejs", FrameworkScan::Package},
    {MAVEN_SUFFIXES, "java", "maven", "pom.xml", "java-maven", FrameworkScan::None},
    {GRADLE_SUFFIXES, "java", "gradle", "build.gradle", "java-gradle", FrameworkScan::None},
    {PYTHON_SUFFIXES, "python", "", "requirements.txt", "python", FrameworkScan::Requirements},
    {DOTNET_SUFFIXES, "csharp", "dotnet", "*.csproj", "dotnet", FrameworkScan::None},
    {RUBY_SUFFIXES, "ruby", "", "Gemfile", "ruby", FrameworkScan::None},
    {GO_SUFFIXES, "go", "", "go.mod", "golang", FrameworkScan::None},
    {RUST_SUFFIXES, "rust", "", "Cargo.toml", "rust", FrameworkScan::None},
};

bool ends_with_any(std::string_view path, std::span<const std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&](std::string_view suffix) { return util::ends_with(path, suffix); });
}

// Appends the value unless it is already there, keeping the order of first insertion. The list may
// hold only strings, since get_ref throws on an element of another type.
void add_once(Json& list, std::string_view value) {
  for (const Json& v : list) {
    if (v.get_ref<const std::string&>() == value) return;
  }
  list.push_back(value);
}

// The first path with the suffix, read when it resolves inside the project
// and can be read; none otherwise.
std::optional<std::string> read_first(const std::vector<std::string_view>& paths, std::string_view suffix,
                                      const fs::path& project_path) {
  const auto it =
      std::find_if(paths.begin(), paths.end(), [&](std::string_view p) { return util::ends_with(p, suffix); });
  // Only the first match in manifest order is tried. If it cannot be resolved or read, later files
  // with the same suffix are not used in its place.
  if (it == paths.end()) return std::nullopt;
  // The path comes from the manifest and could climb out with "..", so it is resolved against the
  // project folder before it is opened.
  const std::optional<fs::path> file = util::resolve_inside(project_path, *it);
  if (!file) return std::nullopt;
  return util::read_file(*file);
}

void scan_package(const std::vector<std::string_view>& paths, const fs::path& project_path, Json& frameworks) {
  const std::optional<std::string> text = read_first(paths, "package.json", project_path);
  if (!text) return;
  // The quotes belong to the search text, so "react-dom" alone does not count as react. The file
  // is searched as text and not parsed, so malformed JSON does not stop the scan.
  if (text->find("\"react\"") != std::string::npos) add_once(frameworks["frontend"], "react");
  if (text->find("\"express\"") != std::string::npos) add_once(frameworks["backend"], "express");
  if (text->find("\"next\"") != std::string::npos) add_once(frameworks["frontend"], "nextjs");
}

void scan_requirements(const std::vector<std::string_view>& paths, const fs::path& project_path, Json& frameworks) {
  const std::optional<std::string> text = read_first(paths, "requirements.txt", project_path);
  if (!text) return;
  // Lower-casing lets "Django==4.2" match "django". The names are searched without quotes or word
  // limits, so a line such as "flask-cors" also reports flask.
  const std::string lower = util::py_lower(*text);
  if (lower.find("django") != std::string::npos) add_once(frameworks["backend"], "django");
  if (lower.find("flask") != std::string::npos) add_once(frameworks["backend"], "flask");
}

// --- Structure map -------------------------------------------------------------

struct StructureRule {
  // Becomes the key in the "categories" object, and analysis_priority repeats these names as text,
  // so a renamed category must be renamed there too.
  std::string_view category;
  // Searched for within a lower-cased path, so a pattern has to be written in lower case to match.
  std::string_view pattern;
};

// Categories are not exclusive: "src/auth/user_service.py" counts under both services and
// security, so the counts can add up to more than the number of files.
constexpr StructureRule STRUCTURE_RULES[] = {
    {"controllers", "(controller|route|endpoint)"},
    {"services", "(service|manager|handler|usecase)"},
    {"models", "(model|entity|schema|domain)"},
    {"repositories", "(repository|repo|dao|data)"},
    {"configs", "(config|settings|properties|yml|yaml|env)"},
    {"security", "(auth|security|jwt|oauth|permission)"},
    {"middleware", "middleware"},
    {"utils", "(util|helper|common|shared)"},
    {"tests", "(test|spec|__tests__)"},
    {"docs", "(readme|changelog|license|\\.md$)"},
};

// The escaped dots demand a dot right after the name: "src/main.cpp" matches, "src/maintain.cpp"
// does not. "start" has no such limit and matches anywhere in the path.
constexpr std::string_view ENTRY_POINT_PATTERN = "(main\\.|index\\.|app\\.|application\\.|server\\.|start)";
constexpr std::size_t MAX_ENTRY_POINTS = 10;

const std::vector<util::Regex>& structure_patterns() {
  // The patterns are compiled once, on the first call, in the order of STRUCTURE_RULES; callers
  // rely on index k meaning the same rule in both. The vector is never deleted, so no destructor
  // runs for it at exit.
  static const auto* const PATTERNS = [] {
    auto* patterns = new std::vector<util::Regex>();
    for (const StructureRule& rule : STRUCTURE_RULES) patterns->emplace_back(rule.pattern);
    return patterns;
  }();
  return *PATTERNS;
}

const util::Regex& entry_point_pattern() {
  static const util::Regex* const PATTERN = new util::Regex(ENTRY_POINT_PATTERN);
  return *PATTERN;
}

// A fixed ranking that does not depend on the counts. It covers every category of STRUCTURE_RULES
// plus "entry_points", which is a separate list in the map.
Json analysis_priority() {
  Json priority = Json::object();
  priority["critical"] = Json::array({"configs", "security", "entry_points"});
  priority["high"] = Json::array({"controllers", "services", "models", "repositories"});
  priority["medium"] = Json::array({"middleware", "utils"});
  priority["low"] = Json::array({"tests", "docs"});
  return priority;
}

}  // namespace

Json detect_tech_stack(const Json& manifest, const fs::path& project_path) {
  std::vector<std::string_view> paths;
  {
    std::unordered_set<std::string_view> seen;
    for (const std::string_view p : manifest_paths(manifest)) {
      // insert reports whether the path is new, so repeated paths are dropped while manifest order
      // is kept; read_first depends on that order.
      if (seen.insert(p).second) paths.push_back(p);
    }
  }
  Json languages = Json::array();
  Json build_tools = Json::array();
  Json indicators = Json::array();
  Json frameworks = Json::object();
  // Both lists are created up front so that they appear in the document even when no framework is
  // found.
  frameworks["backend"] = Json::array();
  frameworks["frontend"] = Json::array();
  for (const IndicatorRule& rule : INDICATOR_RULES) {
    // A row fires once however many files match: forty package.json files still give one "nodejs"
    // indicator.
    const bool fired =
        std::any_of(paths.begin(), paths.end(), [&](std::string_view p) { return ends_with_any(p, rule.suffixes); });
    if (!fired) continue;
    add_once(languages, rule.language);
    if (!rule.build_tool.empty()) add_once(build_tools, rule.build_tool);
    indicators.push_back(Json{{"file", rule.file}, {"type", rule.type}, {"confidence", "high"}});
    if (rule.scan == FrameworkScan::Package) scan_package(paths, project_path, frameworks);
    if (rule.scan == FrameworkScan::Requirements) scan_requirements(paths, project_path, frameworks);
  }
  Json doc = Json::object();
  doc["schema_version"] = "1.0";
  doc["languages"] = std::move(languages);
  doc["frameworks"] = std::move(frameworks);
  doc["build_tools"] = std::move(build_tools);
  // Nothing here detects databases; the key is present with an empty list.
  doc["databases"] = Json::array();
  doc["indicators_found"] = std::move(indicators);
  return doc;
}

Json generate_file_structure(const Json& manifest) {
  const std::vector<std::string_view> paths = manifest_paths(manifest);
  const std::vector<util::Regex>& patterns = structure_patterns();
  // Runs parallel to patterns: counts[k] belongs to STRUCTURE_RULES[k]. Unlike detect_tech_stack,
  // repeated paths are counted each time.
  std::vector<long long> counts(patterns.size(), 0);
  Json entry_points = Json::array();
  for (const std::string_view path : paths) {
    const std::string lower = util::py_lower(path);
    for (std::size_t k = 0; k < patterns.size(); ++k) {
      if (patterns[k].contains(lower)) ++counts[k];
    }
    // Keeps the first ten matches in manifest order. The lower-cased copy serves only for
    // matching; the path is stored in its original case.
    if (entry_points.size() < MAX_ENTRY_POINTS && entry_point_pattern().contains(lower)) entry_points.push_back(path);
  }
  Json categories = Json::object();
  // Each category is written even at zero, so a reader of the map finds the full set of keys.
  for (std::size_t k = 0; k < patterns.size(); ++k) categories[std::string(STRUCTURE_RULES[k].category)] = counts[k];
  const Json* files = util::member(manifest, "files");
  Json map = Json::object();
  map["schema_version"] = "1.0";
  // Counts all elements of the files array, including those without a usable path, so it can
  // exceed the number of paths that were matched.
  map["total_files"] = files != nullptr && files->is_array() ? files->size() : 0;
  map["categories"] = std::move(categories);
  map["entry_points"] = std::move(entry_points);
  map["analysis_priority"] = analysis_priority();
  return map;
}

}  // namespace quenz_brolt::commands::project
