// The discovery scan tools: each runs one scan of vektan_sweeps on the
// project folder and writes its document into the analysis folder's data/.
#include "server/tool_support.hpp"

#include "core/scans/vektan_sweeps.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/paths.hpp"
#include "util/values.hpp"

#include <array>

namespace quenz_brolt::server::tools {

namespace {

// The folders and mode of one scan call, worked out once from the arguments by place_of and then
// handed on to the scan as three separate values.
struct ScanPlace {
  fs::path project;
  fs::path data_dir;
  // Stays the caller's text; it has to remain convertible to core::indexer::VektanMode, which the
  // scans take.
  std::string mode;
};

ScanPlace place_of(const Json& args) {
  const fs::path root = repo_root();
  ScanPlace place;
  place.project = project_folder(root, args);
  place.data_dir = analysis_folder(root, args) / "data";
  place.mode = text_arg(args, "mode").value_or("cli");
  return place;
}

ToolOutcome scan_result(Json answer) {
  // A document without a truthy "success" makes the call a failed one but is still returned whole.
  // The flag is read before the move, because the order in which a call's arguments are evaluated
  // is not fixed.
  const bool failed = !util::truthy(util::member_or_null(answer, "success"));
  return result(std::move(answer), failed);
}

using Scan = util::Json (*)(const fs::path&, const fs::path&, const core::indexer::VektanMode&);

// Serves the scans that fit the Scan signature; deep_dive_scan takes more arguments and so builds
// its own call.
ToolOutcome run_scan(const Json& args, Scan scan) {
  const ScanPlace place = place_of(args);
  return scan_result(scan(place.project, place.data_dir, place.mode));
}

// The agent's category names and the categories of the scan they stand for;
// "tests" and "config" are answered by the test and configuration scans.
struct CategoryAlias {
  std::string_view name;
  std::string_view category;
};
constexpr std::array<CategoryAlias, 3> CATEGORY_ALIASES = {{
    {"api", "controllers"},
    {"models", "models"},
    {"services", "services"},
}};

std::string valid_category_names() {
  std::string names = "api, models, services, tests, config";
  for (const auto& item : core::scans::vektan_sweeps::CATEGORY_PATTERNS) {
    // These two already stand in the fixed part of the list and would otherwise be named twice.
    if (item.category == "models" || item.category == "services") continue;
    names += ", ";
    names += item.category;
  }
  return names;
}

// Aliases are tried first, so "api" gives "controllers", while "controllers" itself can still
// match a pattern's own name. The returned view points into one of the two tables, not into the
// argument, so it outlives the caller's string.
std::optional<std::string_view> scan_category(std::string_view name) {
  for (const auto& alias : CATEGORY_ALIASES) {
    if (alias.name == name) return alias.category;
  }
  for (const auto& item : core::scans::vektan_sweeps::CATEGORY_PATTERNS) {
    if (item.category == name) return item.category;
  }
  return std::nullopt;
}

}  // namespace

ToolOutcome category_scan(const Json& args) {
  const std::string name = text_arg(args, "category").value_or("");
  // These two names leave before the lookup, so their answers carry no added "category" or "files"
  // member.
  if (name == "tests") return run_scan(args, core::scans::run_test_scan);
  if (name == "config") return run_scan(args, core::scans::config_scan);
  const auto category = scan_category(name);
  if (!category) {
    throw util::InvalidValueError("Unknown category '" + name + "'; valid categories: " + valid_category_names());
  }
  const ScanPlace place = place_of(args);
  // The scan is not told the category; the wanted file list is picked afterwards from
  // category-patterns.json in the data folder.
  Json answer = core::scans::category_scan(place.project, place.data_dir, place.mode);
  if (util::truthy(util::member_or_null(answer, "success"))) {
    // Stays empty when the document can't be read or parsed or lacks the category; the answer
    // counts as successful all the same.
    Json files = Json::array();
    if (const auto text = util::read_file(place.data_dir / "category-patterns.json")) {
      try {
        const Json document = util::parse_json(*text);
        if (const Json* found = util::member(document, "categories", std::string(*category))) {
          files = util::member_or_null(*found, "files");
        }
      } catch (const util::JsonParseError&) {
      }
    }
    answer["category"] = std::string(*category);
    // Callers can rely on an array here, even when the document holds null or another type.
    answer["files"] = files.is_array() ? files : Json::array();
  }
  return scan_result(std::move(answer));
}

ToolOutcome vektan_scan(const Json& args) { return run_scan(args, core::scans::vektan_scan); }

ToolOutcome category_patterns(const Json& args) { return run_scan(args, core::scans::category_patterns_scan); }

ToolOutcome config_scan(const Json& args) { return run_scan(args, core::scans::config_scan); }

ToolOutcome test_scan(const Json& args) { return run_scan(args, core::scans::run_test_scan); }

ToolOutcome quality_scan(const Json& args) { return run_scan(args, core::scans::quality_scan); }

ToolOutcome deep_dive_scan(const Json& args) {
  const auto files = text_list_arg(args, "files");
  const auto fqns = text_list_arg(args, "fqns");
  // An absent list and an empty one count the same; one non-empty list is enough.
  if ((!files || files->empty()) && (!fqns || fqns->empty())) {
    throw util::InvalidValueError("Give files or fqns to analyse");
  }
  const ScanPlace place = place_of(args);
  // The indexer reads the files: each must lie inside the repository, taken
  // from the project folder.
  const fs::path root = repo_root();
  for (const auto& file : files.value_or(std::vector<std::string>{})) {
    // With project "app", the file "src/a.cpp" is tested as app/src/a.cpp. An absolute file
    // replaces the project folder in the join and is tested as it stands. The scan itself gets the
    // names unchanged.
    if (!util::resolve_inside(root, (place.project / file).string())) {
      throw util::InvalidValueError("files must lie inside the repository: " + file);
    }
  }
  return scan_result(core::scans::deep_dive_scan(place.project, place.data_dir, files, fqns, place.mode).to_dict());
}

}  // namespace quenz_brolt::server::tools
