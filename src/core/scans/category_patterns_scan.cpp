// The naming-pattern discovery scan of vektan_sweeps.
#include "core/indexer/vektan_results.hpp"
#include "core/scans/scan_output.hpp"
#include "core/scans/vektan_sweeps.hpp"

#include "util/errors.hpp"
#include "util/json_access.hpp"
#include "util/naming.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/values.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace quenz_brolt::core::scans {
namespace fs = std::filesystem;

using util::Json;

namespace vektan_sweeps {

namespace {

using util::member_or_null;
using util::optional_text;

using indexer::vektan_results::failure;

// One set of limits for extract_suffix, extract_prefix and detect_component_patterns, so a word
// taken from a single name obeys the same bounds as the counted patterns.
constexpr util::NameWordLimits LIMITS{indexer::vektan_results::MIN_PATTERN_OCCURRENCES, indexer::vektan_results::MIN_PATTERN_LENGTH,
                                      indexer::vektan_results::MAX_PATTERN_LENGTH, std::nullopt, 30, 20};
constexpr std::size_t TOP_EXTENSIONS = 20;
constexpr std::size_t TOP_LANGUAGES = 10;
constexpr std::size_t DISCOVERED_CATEGORIES = 15;
constexpr std::size_t SYMBOLS_PER_CATEGORY = 50;
constexpr int COLLECTION_LIMIT = 500;
constexpr int CATEGORY_LIMIT = 100;
// The same file name that category_scan writes, so in one data folder the later of the two scans
// replaces the other's document.
constexpr const char* REPORT_NAME = "category-patterns.json";
constexpr const char* NOT_READY = "quenz-vektan not available or index not ready";

// A missing member and one that util::truthy treats as unset both pass; only a set value that is
// not text fails, so a null language does not spoil a reply.
bool readable_text(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  return it == entry.end() || !util::truthy(*it) || it->is_string();
}

// The entries under `key` of a successful reply when every one is a mapping
// whose `text_keys` are text where set; none for a failed or wrong-shaped reply.
std::optional<Json> entries_of(const Json& reply, std::string_view key, std::initializer_list<const char*> text_keys) {
  auto list = detail::reply_list(reply, key);
  if (!list) return std::nullopt;
  for (const auto& entry : *list) {
    // One bad entry discards the whole reply. The detect functions below throw on an entry that is
    // not an object, and this check keeps such entries away from them during a scan.
    if (!entry.is_object()) return std::nullopt;
    for (const char* text_key : text_keys) {
      if (!readable_text(entry, text_key)) return std::nullopt;
    }
  }
  return list;
}

// The classes of one category: each distinct `fqn` once (an absent one
// counts as one value), in the order the patterns find them.
std::vector<Json> collect_category(indexer::VektanDiscovery& discovery, const std::vector<std::string>& patterns) {
  std::vector<Json> records;
  std::set<std::string> seen;
  for (const auto& pattern : patterns) {
    const auto symbols = entries_of(discovery.search_symbols(pattern, "class", CATEGORY_LIMIT), "symbols", {"name"});
    // A pattern whose query fails adds nothing, and the remaining patterns are still searched.
    if (!symbols) continue;
    for (const auto& symbol : *symbols) {
      const Json fqn = member_or_null(symbol, "fqn");
      // The JSON text serves as the set key, which keeps any kind of value comparable and a
      // missing name (null) distinct from the text "null".
      if (!seen.insert(util::to_json_compact(fqn)).second) continue;
      Json record = Json::object();
      // All five keys are set, null where the symbol has none; category_entry reads "file" with
      // at(), which throws on a missing key.
      for (const char* key : {"name", "fqn", "file", "line", "kind"}) record[key] = member_or_null(symbol, key);
      records.push_back(std::move(record));
    }
  }
  return records;
}

// Only the symbol list is cut. With 120 records the count is 120, the list holds the first 50, and
// the files are gathered from all 120, each once and without unset ones.
Json category_entry(const std::vector<Json>& records) {
  Json symbols = Json::array();
  for (std::size_t i = 0; i < records.size() && i < SYMBOLS_PER_CATEGORY; ++i) symbols.push_back(records[i]);
  Json files = Json::array();
  std::set<std::string> seen;
  for (const auto& record : records) {
    const Json& file = record.at("file");
    if (util::truthy(file) && seen.insert(util::to_json_compact(file)).second) files.push_back(file);
  }
  Json entry = Json::object();
  entry["count"] = records.size();
  entry["symbols"] = std::move(symbols);
  entry["files"] = std::move(files);
  return entry;
}

}  // namespace

namespace detail {

std::optional<std::string> extract_suffix(std::string_view name) { return util::name_suffix(name, LIMITS); }

std::optional<std::string> extract_prefix(std::string_view name) { return util::name_prefix(name, LIMITS); }

// Gathers the names first and leaves the splitting and counting to util::name_word_patterns. The
// scan relies on its result holding "suffixes", "prefixes", both count members and
// "total_analyzed".
Json detect_component_patterns(const Json& symbols) {
  std::vector<std::string> names;
  for (const auto& symbol : symbols) {
    if (!symbol.is_object()) throw util::TypeError("symbol entry is not a mapping");
    names.push_back(optional_text(symbol, "name", "symbol name"));
  }
  return util::name_word_patterns(names, LIMITS);
}

Json detect_file_extension_patterns(const Json& files) {
  util::FrequencyTable extensions;
  util::FrequencyTable languages;
  for (const auto& file : files) {
    if (!file.is_object()) throw util::TypeError("file entry is not a mapping");
    if (const std::string suffix = util::path_suffix(optional_text(file, "path", "file path")); !suffix.empty()) {
      // Extensions are counted in lower case, so .PY and .py share one count; languages below are
      // counted as the index spells them. Files without an extension or language add to neither
      // table.
      extensions.add(util::py_lower(suffix));
    }
    if (const std::string language = optional_text(file, "language", "file language"); !language.empty()) {
      languages.add(language);
    }
  }
  Json out = Json::object();
  out["extensions"] = util::most_common_json(extensions, TOP_EXTENSIONS);
  out["languages"] = util::most_common_json(languages, TOP_LANGUAGES);
  return out;
}

}  // namespace detail

}  // namespace vektan_sweeps

// Works in two passes over the index: a broad one that learns the frequent name endings, then one
// search per category, both the fixed ones and those learned. The report goes to the data folder
// and the caller gets a summary of it.
Json category_patterns_scan(const fs::path& project_path, const fs::path& data_dir, const indexer::VektanMode& mode) {
  using namespace vektan_sweeps;
  // Comes before the client is created, so a refused folder costs no query.
  if (auto error = detail::check_data_dir(project_path, data_dir)) return failure(std::move(*error));
  indexer::VektanDiscovery discovery(project_path, mode);
  if (!indexer::vektan_results::index_ready(indexer::vektan_results::probe_index(discovery))) return failure(NOT_READY);

  Json collection = Json::array();
  for (const char* kind : {"class", "interface", "type"}) {
    const auto symbols = entries_of(discovery.search_symbols("%", kind, COLLECTION_LIMIT), "symbols", {"name"});
    // A kind whose query failed is left out and the patterns come from the other kinds. With 500
    // asked for per kind, the sample is meant to stay within 1500 symbols.
    if (symbols) collection.insert(collection.end(), symbols->begin(), symbols->end());
  }
  const Json components_found = detail::detect_component_patterns(collection);

  const auto files = entries_of(discovery.list_files(std::nullopt, std::nullopt, std::nullopt, true), "files",
                                {"path", "language"});
  // A failed or malformed listing is treated as no files, which leaves both frequency tables empty
  // instead of ending the scan.
  const Json file_patterns = detail::detect_file_extension_patterns(files.value_or(Json::array()));

  // The table categories, then one per frequent suffix; the module table stays as it is.
  std::vector<std::pair<std::string, std::vector<std::string>>> table;
  for (const auto& [category, patterns] : CATEGORY_PATTERNS) {
    table.emplace_back(std::string(category), std::vector<std::string>(patterns.begin(), patterns.end()));
  }
  Json discovered_searched = Json::array();
  const Json& suffixes = components_found.at("suffixes");
  for (std::size_t i = 0; i < suffixes.size() && i < DISCOVERED_CATEGORIES; ++i) {
    const std::string word = suffixes[i].get<std::string>();
    // A suffix "Service" gives the key "discovered_service" and the pattern "%Service", which
    // finds the classes ending in that word. The pattern keeps the original case; only the key is
    // lowered.
    const std::string key = "discovered_" + util::py_lower(word);
    discovered_searched.push_back(key);
    // A key must occur once in the table, since categories[category] below would otherwise be
    // overwritten by the later row while the total counted both.
    const bool known = std::any_of(table.begin(), table.end(), [&](const auto& entry) { return entry.first == key; });
    if (!known) table.emplace_back(key, std::vector<std::string>{"%" + word});
  }

  Json categories = Json::object();
  std::size_t total_category_symbols = 0;
  for (const auto& [category, patterns] : table) {
    const auto records = collect_category(discovery, patterns);
    // Categories without a match are left out of the report, though their names still appear in
    // the lists of searched patterns.
    if (records.empty()) continue;
    categories[category] = category_entry(records);
    // Adds the full number of records, beyond the 50 symbols stored. Duplicates are removed within
    // a category only, so a class found by two categories counts twice.
    total_category_symbols += records.size();
  }

  // Components and dependencies are extras: when either query fails the report carries an empty
  // list and the scan still succeeds.
  const Json components =
      detail::reply_list(discovery.get_components(), "components").value_or(Json::array());
  const Json dependencies =
      detail::reply_list(discovery.get_dependencies(), "dependencies").value_or(Json::array());

  Json default_searched = Json::array();
  for (const auto& entry : CATEGORY_PATTERNS) default_searched.push_back(entry.category);

  Json discovery_section = Json::object();
  discovery_section["mode"] = "generic";
  discovery_section["total_symbols_analyzed"] = components_found.at("total_analyzed");
  for (const char* key : {"suffixes", "prefixes", "suffix_counts", "prefix_counts"}) {
    discovery_section[key] = components_found.at(key);
  }
  Json report = Json::object();
  report["pattern_discovery"] = std::move(discovery_section);
  report["file_patterns"] = file_patterns;
  report["categories"] = categories;
  report["total_category_symbols"] = total_category_symbols;
  report["components"] = components;
  report["dependencies"] = dependencies;
  report["default_patterns_searched"] = std::move(default_searched);
  report["discovered_patterns_searched"] = std::move(discovered_searched);

  const fs::path output = data_dir / REPORT_NAME;
  // Throws when the report cannot be written, so the success result below is built only once the
  // file is in place.
  detail::write_json(report, output, project_path);

  Json result = Json::object();
  result["success"] = true;
  result["patterns_discovered"] = components_found.at("suffixes").size() + components_found.at("prefixes").size();
  result["categories_found"] = categories.size();
  result["total_symbols"] = total_category_symbols;
  result["components"] = components.size();
  result["output"] = util::display_path(output);
  return result;
}

}  // namespace quenz_brolt::core::scans
