/*
 * Runs the discovery scans: each queries the code index through a client of its own, shapes the
 * replies into JSON documents in the data folder and returns a short summary. They share one
 * order: check the folder, create the client, probe the index, query, write, and only then report
 * success. After the probe, most failed queries merely leave a part empty, while a failed write
 * throws. deep_dive_scan differs in that it merges its results into the previous document under a
 * file lock; the others replace theirs.
 */
#include "core/scans/vektan_sweeps.hpp"

#include "core/indexer/vektan_results.hpp"
#include "core/scans/scan_output.hpp"
#include "util/files.hpp"
#include "util/json_access.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace quenz_brolt::core::scans {
namespace fs = std::filesystem;

namespace {

using util::Json;
using vektan_sweeps::detail::check_data_dir;
using vektan_sweeps::detail::reply_list;
using vektan_sweeps::detail::write_json;
using indexer::vektan_results::failure;
using indexer::vektan_results::index_ready;
using indexer::vektan_results::probe_index;
using indexer::vektan_results::succeeded;

constexpr util::log::Logger LOG{"quenz_brolt.core.vektan_sweeps"};

constexpr const char* NOT_READY = "quenz-vektan not available or index not ready";

// A new object of the named members of `record`, null where it has none.
Json pick(const Json& record, std::initializer_list<const char*> keys) {
  Json out = Json::object();
  // Each key is set even when the record lacks it, so category_scan can read entry["file"] through
  // a const reference, where nlohmann's operator[] requires the key to exist.
  for (const char* key : keys) out[key] = util::member_or_null(record, key);
  return out;
}

// The first `count` elements of a list.
Json head(const Json& list, std::size_t count) {
  Json out = Json::array();
  for (std::size_t i = 0; i < list.size() && i < count; ++i) out.push_back(list[i]);
  return out;
}

// The list's records that are objects, in order.
Json objects_in(const Json& list) {
  Json out = Json::array();
  for (const auto& item : list) {
    if (item.is_object()) out.push_back(item);
  }
  return out;
}

std::string path_text(const fs::path& path) { return util::display_path(path); }

// ------------------------------------------------------------- tech stack

// Counts in order of first appearance.
class Tally {
 public:
  void add(const std::string& key) {
    // The position offered is the one a new key would take at the end of counts_; for a known key
    // try_emplace changes nothing and returns the old position. Adding py, ts, py leaves counts_
    // as (py, 2), (ts, 1) and index_ as py to 0, ts to 1.
    const auto [it, inserted] = index_.try_emplace(key, counts_.size());
    if (inserted) {
      counts_.emplace_back(key, 1);
    } else {
      ++counts_[it->second].second;
    }
  }
  bool contains(const std::string& key) const { return index_.count(key) != 0; }
  const std::vector<std::pair<std::string, long long>>& items() const { return counts_; }
  // The `count` highest counts, highest first, ties in order of appearance.
  Json top(std::size_t count) const {
    // Sorts a copy: index_ holds positions in counts_, and items() promises the order of first
    // appearance.
    auto sorted = counts_;
    // The sort must be stable, or equal counts would lose their order of appearance.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    Json out = Json::object();
    for (std::size_t i = 0; i < sorted.size() && i < count; ++i) out[sorted[i].first] = sorted[i].second;
    return out;
  }

 private:
  std::vector<std::pair<std::string, long long>> counts_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Expects a lower-case file name, as extract_tech_stack passes it, so Cargo.toml and Dockerfile
// are matched in any spelling. The project file is shown in that lowered form: App.csproj gives
// "app.csproj (.NET)".
std::optional<std::string> indicator(const std::string& name) {
  if (name == "package.json") return "package.json (Node.js)";
  if (util::ends_with(name, ".csproj")) return name + " (.NET)";
  if (name == "pom.xml") return "pom.xml (Java/Maven)";
  if (name == "build.gradle") return "build.gradle (Java/Gradle)";
  if (name == "pyproject.toml" || name == "setup.py") return name + " (Python)";
  if (name == "cargo.toml") return "Cargo.toml (Rust)";
  if (name == "go.mod") return "go.mod (Go)";
  if (name == "dockerfile") return "Dockerfile (Docker)";
  return std::nullopt;
}

// The comparison is exact, so it expects the lower-case language names listed here. Anything not
// in the list counts as a programming language, unknown names included.
bool is_programming_language(const std::string& language) {
  static constexpr std::string_view OTHERS[] = {"json", "yaml", "markdown", "html", "css"};
  return std::find(std::begin(OTHERS), std::end(OTHERS), language) == std::end(OTHERS);
}

// ------------------------------------------------------------- deep dive

Json file_entry(indexer::VektanDiscovery& client, const std::string& path) {
  Json entry = Json::object();
  entry["path"] = path;
  // A failed query leaves its member out instead of storing null. When the entry is merged into an
  // earlier document, deep_merge then keeps the value the earlier run had found.
  if (const auto symbols = reply_list(client.get_file_symbols(path), "symbols")) entry["symbols"] = *symbols;
  const struct {
    const char* key;
    Json result;
  } whole[] = {
      {"imports", client.get_file_imports(path)},
      {"related", client.get_related_files(path)},
      {"tests", client.get_tests_for(path)},
  };
  // These three replies are stored as their whole "data" value, whatever its shape, unlike the
  // symbols above, which must be a list.
  for (const auto& [key, result] : whole) {
    if (succeeded(result)) entry[key] = util::member_or_null(result, "data");
  }
  return entry;
}

// Follows the same rule as file_entry: a member appears only if its query succeeded, so an earlier
// result for it survives the merge.
Json symbol_entry(indexer::VektanDiscovery& client, const std::string& fqn) {
  Json entry = Json::object();
  entry["fqn"] = fqn;
  if (const auto callers = reply_list(client.get_callers(fqn, 2), "callers")) entry["callers"] = *callers;
  if (const auto references = reply_list(client.get_references(fqn), "references")) entry["references"] = *references;
  const Json impact = client.analyze_impact(fqn);
  if (succeeded(impact)) entry["impact"] = util::member_or_null(impact, "data");
  const Json hierarchy = client.get_type_hierarchy(fqn);
  if (succeeded(hierarchy)) entry["hierarchy"] = util::member_or_null(hierarchy, "data");
  return entry;
}

// The previous document, none when it is missing, unreadable or not an object.
std::optional<Json> read_previous(const fs::path& document) {
  // A missing document is the normal first run and returns without a log line; the message below
  // is for one that exists but cannot be used.
  if (!util::path_exists(document)) return std::nullopt;
  if (const auto text = util::read_file(document)) {
    try {
      Json previous = util::parse_json(*text);
      if (previous.is_object()) return previous;
    } catch (const std::exception&) {
    }
  }
  LOG.debug("Existing deep-dive data corrupted or unreadable, starting fresh");
  return std::nullopt;
}

}  // namespace

// ------------------------------------------------------------------ helpers

namespace vektan_sweeps::detail {

// Makes one pass over the file records to fill the two tallies and the indicator list, then
// derives everything else from those. Records that are not objects are skipped, and an empty
// extension or language is not counted.
Json extract_tech_stack(const Json& files) {
  Tally extensions;
  Tally languages;
  std::vector<std::string> indicators;
  for (const auto& record : files) {
    if (!record.is_object()) continue;
    const std::string path = util::text_member(record, "path");
    const std::string extension = util::py_lower(util::path_suffix(path));
    if (!extension.empty()) extensions.add(extension);
    const std::string language = util::text_member(record, "language");
    if (!language.empty()) languages.add(language);
    if (const auto found = indicator(util::py_lower(util::path_name(path)))) indicators.push_back(*found);
  }

  Json backend = Json::array();
  Json frontend = Json::array();
  // Either sign is enough, so a framework is still found when the index gives no language for a
  // file but its extension is known.
  const auto has = [&](const char* language, const char* extension) {
    return languages.contains(language) || extensions.contains(extension);
  };
  if (has("csharp", ".cs")) backend.push_back(".NET");
  if (has("java", ".java")) backend.push_back("Java");
  if (has("python", ".py")) backend.push_back("Python");
  if (has("go", ".go")) backend.push_back("Go");
  // The typescript language or a .tsx file puts the project under frontend. The backend entry is
  // reached only with .ts files present, no .tsx and no file labelled typescript.
  if (has("typescript", ".tsx")) {
    frontend.push_back("TypeScript/React");
  } else if (extensions.contains(".ts")) {
    backend.push_back("TypeScript");
  }
  if (extensions.contains(".vue")) frontend.push_back("Vue.js");
  if (extensions.contains(".svelte")) frontend.push_back("Svelte");

  Json programming = Json::array();
  std::string primary = "unknown";
  long long best = 0;
  for (const auto& [language, count] : languages.items()) {
    if (!is_programming_language(language)) continue;
    programming.push_back(language);
    // The strict comparison lets the language seen first win a tie: with python at 3 and then go
    // at 3, python stays primary.
    if (count > best) {
      best = count;
      primary = language;
    }
  }
  // When the index names only languages such as json or yaml, these are listed rather than
  // nothing, while the primary language stays "unknown".
  if (programming.empty()) {
    for (const auto& item : languages.items()) programming.push_back(item.first);
  }

  Json found = Json::array();
  std::unordered_set<std::string> seen;
  for (const auto& text : indicators) {
    // The limit applies to distinct texts, so many package.json files take up one place and do not
    // crowd out other indicators.
    if (found.size() == 20) break;
    if (seen.insert(text).second) found.push_back(text);
  }

  Json frameworks = Json::object();
  frameworks["backend"] = std::move(backend);
  frameworks["frontend"] = std::move(frontend);
  Json out = Json::object();
  out["languages"] = std::move(programming);
  out["primary_language"] = primary;
  out["frameworks"] = std::move(frameworks);
  out["build_tools"] = Json::array();
  out["indicators_found"] = std::move(found);
  out["extension_counts"] = extensions.top(20);
  out["language_counts"] = languages.top(10);
  return out;
}

// Each cycle costs 10 points up to 30, and every full ten dead symbols cost 1 point up to 20, so
// for counts of zero or more the score lies between 50 and 100. Two cycles and 45 dead symbols
// give 100 - 20 - 4 = 76, grade C.
Json calculate_quality_score(long long circular_deps_count, long long dead_code_count) {
  const long long cycle_penalty = std::min(circular_deps_count * 10, 30LL);
  const long long dead_code_penalty = std::min(dead_code_count / 10, 20LL);
  const long long score = 100 - cycle_penalty - dead_code_penalty;
  const char* grade = score >= 90 ? "A" : score >= 80 ? "B" : score >= 70 ? "C" : score >= 60 ? "D" : "F";
  Json issues = Json::object();
  issues["circular_dependencies"] = circular_deps_count;
  issues["dead_code"] = dead_code_count;
  Json out = Json::object();
  out["score"] = score;
  out["grade"] = grade;
  out["issues"] = std::move(issues);
  return out;
}

}  // namespace vektan_sweeps::detail

// -------------------------------------------------------------------- scans

Json vektan_scan(const fs::path& project_path, const fs::path& data_dir, const indexer::VektanMode& mode) {
  // Adds the mode to the common failure reply, so callers find that member in failures as well as
  // in the success result.
  const auto scan_failure = [](const Json& error, const char* shown_mode) {
    Json out = failure(error);
    out["mode"] = shown_mode;
    return out;
  };
  // Checked before the client exists, so a refused folder costs no query.
  if (const auto error = check_data_dir(project_path, data_dir)) return scan_failure(*error, "none");
  indexer::VektanDiscovery client(project_path, mode);
  const Json check = probe_index(client);
  if (!succeeded(check)) return scan_failure(util::member_or(check, "error", "quenz-vektan not available"), "none");
  // A probe can succeed while the index is still unusable, so this is a separate case from the one
  // above, and its message carries the reported status.
  if (!index_ready(check)) {
    return scan_failure("Index not ready. Status: " + util::py_str(util::member_or_null(check, "status")), "none");
  }

  const auto components = reply_list(client.get_components(), "components");
  // A failed component query is tolerated and gives an empty list, whereas a failed file listing
  // below ends the scan, since the manifest and the tech stack are built from it.
  const Json raw_components = components.value_or(Json::array());
  Json names = Json::array();
  for (const auto& record : raw_components) {
    // A record without a name adds an empty text, so the number of names equals the number of
    // component objects.
    if (record.is_object()) names.push_back(util::member_or(record, "name", ""));
  }

  const Json listing = client.list_files(std::nullopt, std::nullopt, std::nullopt, true);
  if (!succeeded(listing)) return scan_failure(util::member_or(listing, "error", "Failed to list files"), "cli");
  // Drops malformed records once, up front, so the counts in the status, the manifest and the
  // result all agree with the entries written.
  const Json files = objects_in(reply_list(listing, "files").value_or(Json::array()));

  const auto endpoints = reply_list(client.get_api_endpoints(std::nullopt, 100), "endpoints");
  // Zero stands both for no endpoints and for a failed query. The query asks for 100 at most, so
  // this is not meant as a full count for larger projects.
  const std::size_t endpoint_count = endpoints ? endpoints->size() : 0;

  Json tech_stack = vektan_sweeps::detail::extract_tech_stack(files);
  const std::string effective_mode = client.effective_mode();

  Json cache = Json::object();
  cache["components"] = raw_components;
  cache["file_count"] = files.size();
  cache["api_endpoints_count"] = endpoint_count;
  Json status = Json::object();
  status["mode"] = effective_mode;
  status["indexed_files"] = util::member_or_null(check, "files_indexed");
  status["indexed_symbols"] = util::member_or_null(check, "symbols_indexed");
  status["components"] = names;
  status["discovery_cache"] = std::move(cache);

  Json manifest_files = Json::array();
  for (const auto& record : files) {
    Json entry = Json::object();
    entry["path"] = util::text_member(record, "path");
    entry["language"] = util::member_or_null(record, "language");
    entry["symbol_count"] = util::member_or(record, "symbol_count", 0);
    manifest_files.push_back(std::move(entry));
  }
  Json manifest = Json::object();
  manifest["project_path"] = util::resolve_path(project_path).string();
  manifest["total_files"] = files.size();
  manifest["files"] = std::move(manifest_files);
  manifest["source"] = "quenz-vektan";

  const fs::path outputs[] = {data_dir / "vektan-status.json", data_dir / "file-manifest.json",
                              data_dir / "tech-stack.json"};
  // Each file is replaced on its own and a failed write throws, so an error at the second leaves
  // the new status beside the old manifest and tech stack.
  write_json(status, outputs[0], project_path);
  write_json(manifest, outputs[1], project_path);
  write_json(tech_stack, outputs[2], project_path);

  Json out = Json::object();
  out["success"] = true;
  out["mode"] = effective_mode;
  out["files_enumerated"] = files.size();
  out["components_detected"] = names.size();
  out["primary_language"] = tech_stack["primary_language"];
  out["outputs"] = Json::array();
  for (const auto& path : outputs) out["outputs"].push_back(path_text(path));
  return out;
}

// Collects fresh entries for the requested files and symbols, then merges them into the shared
// document. Unlike the other scans it returns a struct, with refusals and lock timeouts reported
// in its error field.
DeepDiveScanResult deep_dive_scan(const fs::path& project_path, const fs::path& data_dir,
                                  const std::optional<std::vector<std::string>>& files,
                                  const std::optional<std::vector<std::string>>& fqns, const indexer::VektanMode& mode,
                                  double lock_timeout) {
  DeepDiveScanResult result;
  if (const auto error = check_data_dir(project_path, data_dir)) {
    result.error = *error;
    return result;
  }
  indexer::VektanDiscovery client(project_path, mode);
  if (!index_ready(probe_index(client))) {
    result.error = NOT_READY;
    return result;
  }

  // All queries run before the lock is taken, so a concurrent scan waits only for the read, merge
  // and write below and not for the index.
  Json fresh = Json::object();
  fresh["files"] = Json::object();
  fresh["symbols"] = Json::object();
  // A missing list means nothing to fetch for that section. A path given twice is queried twice
  // and keeps one entry, the later.
  for (const auto& path : files.value_or(std::vector<std::string>{})) fresh["files"][path] = file_entry(client, path);
  for (const auto& fqn : fqns.value_or(std::vector<std::string>{})) fresh["symbols"][fqn] = symbol_entry(client, fqn);

  const fs::path document = data_dir / "deep-dive-patterns.json";
  // Works on a copy of the path, giving deep-dive-patterns.lock beside the document. The lock is a
  // separate file because writing replaces the document itself.
  const fs::path lock = fs::path(document).replace_extension(".lock");
  long long files_merged = 0;
  long long symbols_merged = 0;
  Json written;
  try {
    util::with_file_lock(lock, [&] {
      Json results = fresh;
      // The previous document must be read inside the lock; read earlier, it could miss entries
      // that another scan writes in the meantime, and this write would then drop them.
      if (const auto previous = read_previous(document)) {
        // With a.py and b.py in the old document and b.py and c.py fetched now, the section ends
        // up with all three and files_merged is 1. Without a previous document the fresh sections
        // stand and both counts stay 0.
        std::tie(results["files"], files_merged) =
            vektan_sweeps::detail::merge_dict_section(*previous, fresh, "files");
        std::tie(results["symbols"], symbols_merged) =
            vektan_sweeps::detail::merge_dict_section(*previous, fresh, "symbols");
      }
      write_json(results, document, project_path);
      written = std::move(results);
    }, {.timeout = lock_timeout});
  } catch (const util::LockTimeoutError& e) {
    // Only a lock timeout becomes an error result; an error thrown by write_json passes on to the
    // caller. The entries fetched for this call are discarded.
    result.error = std::string(e.what()) + " Another process may be running deep_dive_scan.";
    return result;
  }

  result.success = true;
  // Counts the entries of the whole document as written, including those kept from earlier scans,
  // not just the ones requested in this call.
  result.files_analyzed = static_cast<long long>(written["files"].size());
  result.symbols_analyzed = static_cast<long long>(written["symbols"].size());
  result.files_merged = files_merged;
  result.symbols_merged = symbols_merged;
  result.output = path_text(document);
  return result;
}

// Searches the fixed category table only, where category_patterns_scan adds categories learned
// from the names in the index.
Json category_scan(const fs::path& project_path, const fs::path& data_dir, const indexer::VektanMode& mode) {
  if (const auto error = check_data_dir(project_path, data_dir)) return failure(*error);
  indexer::VektanDiscovery client(project_path, mode);
  if (!index_ready(probe_index(client))) return failure(NOT_READY);

  Json categories = Json::object();
  long long total_symbols = 0;
  for (const auto& [category, patterns] : vektan_sweeps::CATEGORY_PATTERNS) {
    Json collected = Json::array();
    std::unordered_set<std::string> seen;  // fully qualified names, as JSON text
    for (const auto pattern : patterns) {
      const auto symbols = reply_list(client.search_symbols(std::string(pattern), "class", 100), "symbols");
      if (!symbols) continue;
      for (const auto& symbol : *symbols) {
        // Bad records are skipped one by one, so a single malformed symbol does not cost the rest
        // of the reply.
        if (!symbol.is_object()) continue;
        // The set spans all patterns of one category, so a class matching two of them is kept
        // once. Symbols without an fqn share the text "null", and only the first of them is kept.
        if (!seen.insert(util::to_json_compact(util::member_or_null(symbol, "fqn"))).second) continue;
        collected.push_back(pick(symbol, {"name", "fqn", "file", "line", "kind"}));
      }
    }
    if (collected.empty()) continue;
    Json files = Json::array();
    std::unordered_set<std::string> seen_files;
    for (const auto& entry : collected) {
      if (seen_files.insert(util::to_json_compact(entry["file"])).second) files.push_back(entry["file"]);
    }
    Json entry = Json::object();
    // The count and the file list cover all collected symbols; only the stored symbols are cut to
    // 50.
    entry["count"] = collected.size();
    entry["symbols"] = head(collected, 50);
    entry["files"] = std::move(files);
    categories[std::string(category)] = std::move(entry);
    total_symbols += static_cast<long long>(collected.size());
  }

  const Json dependencies = reply_list(client.get_dependencies(), "dependencies").value_or(Json::array());
  const Json components = reply_list(client.get_components(), "components").value_or(Json::array());
  Json searched = Json::array();
  for (const auto& item : vektan_sweeps::CATEGORY_PATTERNS) searched.push_back(item.category);

  // Taken before the categories are moved into the document, after which their size could no
  // longer be relied on.
  const std::size_t categories_found = categories.size();
  Json document = Json::object();
  document["categories"] = std::move(categories);
  document["total_symbols"] = total_symbols;
  document["components"] = components;
  document["dependencies"] = dependencies;
  document["patterns_searched"] = std::move(searched);
  const fs::path output = data_dir / "category-patterns.json";
  write_json(document, output, project_path);

  Json out = Json::object();
  out["success"] = true;
  out["categories_found"] = categories_found;
  out["total_symbols"] = total_symbols;
  out["components"] = components.size();
  out["output"] = path_text(output);
  return out;
}

// Lists the files matching each configuration glob, grouped under a shortened form of the glob,
// and adds a sample of code lines that mention configuration.
Json config_scan(const fs::path& project_path, const fs::path& data_dir, const indexer::VektanMode& mode) {
  if (const auto error = check_data_dir(project_path, data_dir)) return failure(*error);
  indexer::VektanDiscovery client(project_path, mode);
  if (!index_ready(probe_index(client))) return failure(NOT_READY);

  Json config_files = Json::object();
  long long total_files = 0;
  for (const auto glob : vektan_sweeps::CONFIG_PATTERNS) {
    const auto listed = reply_list(client.list_files(std::string(glob), std::nullopt, std::nullopt, true, 100), "files");
    if (!listed) continue;
    Json entries = Json::array();
    for (const auto& record : *listed) {
      if (record.is_object()) entries.push_back(pick(record, {"path", "language"}));
    }
    // Leaves before config_files is touched, so a glob without matches creates no empty category.
    if (entries.empty()) continue;
    const std::string category = util::replace_all(util::replace_all(glob, "**/", ""), "/**", "");
    // operator[] creates a null member for a new category, which the next line turns into a list.
    // Globs that shorten to the same key append to one list.
    Json& list = config_files[category];
    if (!list.is_array()) list = Json::array();
    for (auto& entry : entries) list.push_back(std::move(entry));
    // The elements have been moved out, but the array keeps its length, so its size is still the
    // number of files added.
    total_files += static_cast<long long>(entries.size());
  }

  const Json references =
      reply_list(client.search_code("config|settings|configuration", true, std::nullopt, true, 50), "matches")
          .value_or(Json::array());
  Json searched = Json::array();
  for (const auto glob : vektan_sweeps::CONFIG_PATTERNS) searched.push_back(glob);

  const std::size_t categories = config_files.size();
  Json document = Json::object();
  document["config_files"] = std::move(config_files);
  document["total_files"] = total_files;
  // The search asks for 50 matches and the document keeps the first 20.
  document["config_references"] = head(references, 20);
  document["patterns_searched"] = std::move(searched);
  const fs::path output = data_dir / "config-analysis.json";
  write_json(document, output, project_path);

  Json out = Json::object();
  out["success"] = true;
  out["config_files_found"] = total_files;
  out["categories"] = categories;
  out["output"] = path_text(output);
  return out;
}

// Builds the test file list first, because the coverage queries go through it in that order.
Json run_test_scan(const fs::path& project_path, const fs::path& data_dir, const indexer::VektanMode& mode) {
  if (const auto error = check_data_dir(project_path, data_dir)) return failure(*error);
  indexer::VektanDiscovery client(project_path, mode);
  if (!index_ready(probe_index(client))) return failure(NOT_READY);

  Json test_files = Json::array();
  std::unordered_set<std::string> seen;
  for (const auto glob : vektan_sweeps::TEST_PATTERNS) {
    const auto listed = reply_list(client.list_files(std::string(glob), std::nullopt, std::nullopt, true, 200), "files");
    if (!listed) continue;
    for (const auto& record : *listed) {
      if (!record.is_object()) continue;
      const std::string path = util::text_member(record, "path");
      // A file matched by several globs is recorded once, at its first match. Records without a
      // path are dropped, as the path is both the key here and the argument of the coverage query.
      if (path.empty() || !seen.insert(path).second) continue;
      Json entry = Json::object();
      entry["path"] = path;
      entry["language"] = util::member_or_null(record, "language");
      entry["symbol_count"] = util::member_or(record, "symbol_count", 0);
      test_files.push_back(std::move(entry));
    }
  }

  Json coverage = Json::array();
  // Each file costs one more query, so only the first 20 are asked about. The number of coverage
  // mappings therefore never exceeds 20, however many test files were found.
  for (std::size_t i = 0; i < test_files.size() && i < 20; ++i) {
    const std::string path = test_files[i]["path"].get<std::string>();
    const Json covered = client.get_code_for_test(path);
    // A test file whose query fails gets no mapping at all, so fewer mappings than files asked
    // about is a normal outcome.
    if (!succeeded(covered)) continue;
    Json entry = Json::object();
    entry["test_file"] = path;
    entry["covers"] = util::member_or_null(covered, "data");
    coverage.push_back(std::move(entry));
  }

  Json test_classes = Json::array();
  if (const auto symbols = reply_list(client.search_symbols("%Test%", "class", 100), "symbols")) {
    for (const auto& symbol : *symbols) {
      if (symbol.is_object()) test_classes.push_back(pick(symbol, {"name", "file", "fqn"}));
    }
  }
  Json searched = Json::array();
  for (const auto glob : vektan_sweeps::TEST_PATTERNS) searched.push_back(glob);

  // The sizes are read here because the lists are moved into the document below, while the summary
  // still needs the numbers.
  const std::size_t files_found = test_files.size();
  const std::size_t classes_found = test_classes.size();
  const std::size_t mappings = coverage.size();
  Json document = Json::object();
  document["test_files"] = std::move(test_files);
  document["total_test_files"] = files_found;
  document["test_classes"] = std::move(test_classes);
  document["coverage_mapping"] = std::move(coverage);
  document["patterns_searched"] = std::move(searched);
  const fs::path output = data_dir / "test-audit.json";
  write_json(document, output, project_path);

  Json out = Json::object();
  out["success"] = true;
  out["test_files_found"] = files_found;
  out["test_classes_found"] = classes_found;
  out["coverage_mappings"] = mappings;
  out["output"] = path_text(output);
  return out;
}

// Gathers cycles, dead code and hotspots and grades the first two; hotspots are reported but do
// not affect the score.
Json quality_scan(const fs::path& project_path, const fs::path& data_dir, const indexer::VektanMode& mode) {
  if (const auto error = check_data_dir(project_path, data_dir)) return failure(*error);
  indexer::VektanDiscovery client(project_path, mode);
  if (!index_ready(probe_index(client))) return failure(NOT_READY);

  // A failed query is treated as an empty list, so it adds no penalty to the score and the scan
  // goes on.
  const Json cycles = reply_list(client.find_circular_dependencies("component"), "cycles").value_or(Json::array());
  Json dead_code = Json::array();
  if (const auto symbols = reply_list(client.get_dead_code(std::nullopt, 100), "symbols")) {
    for (const auto& symbol : *symbols) {
      if (symbol.is_object()) dead_code.push_back(pick(symbol, {"name", "file", "fqn", "kind"}));
    }
  }
  const Json file_hotspots = reply_list(client.get_hotspots("30d", "file", 30), "hotspots").value_or(Json::array());
  const Json component_hotspots =
      reply_list(client.get_hotspots("30d", "component", 20), "hotspots").value_or(Json::array());
  // The score uses the full lists as received, before they are cut for the document below.
  const Json score = vektan_sweeps::detail::calculate_quality_score(static_cast<long long>(cycles.size()),
                                                                    static_cast<long long>(dead_code.size()));

  Json circular = Json::object();
  // Here and for dead code, the count is that of the full list, so it can be larger than the
  // number of entries stored next to it.
  circular["count"] = cycles.size();
  circular["cycles"] = head(cycles, 20);
  Json dead = Json::object();
  dead["count"] = dead_code.size();
  dead["symbols"] = head(dead_code, 50);
  Json hotspots = Json::object();
  hotspots["files"] = head(file_hotspots, 30);
  hotspots["components"] = head(component_hotspots, 20);
  Json document = Json::object();
  document["circular_dependencies"] = std::move(circular);
  document["dead_code"] = std::move(dead);
  document["hotspots"] = std::move(hotspots);
  document["quality_score"] = score;
  const fs::path output = data_dir / "quality-gates.json";
  write_json(document, output, project_path);

  Json out = Json::object();
  out["success"] = true;
  out["circular_dependencies"] = cycles.size();
  out["dead_code_symbols"] = dead_code.size();
  out["hotspots"] = file_hotspots.size();
  out["quality_score"] = score;
  out["output"] = path_text(output);
  return out;
}

// Unset fields are left out rather than written as null. When deep_dive_scan refuses to run it
// sets just the error, so the reply then holds only "success" and "error".
util::Json DeepDiveScanResult::to_dict() const {
  util::Json out = util::Json::object();
  out["success"] = success;
  if (files_analyzed) out["files_analyzed"] = *files_analyzed;
  if (symbols_analyzed) out["symbols_analyzed"] = *symbols_analyzed;
  if (files_merged) out["files_merged"] = *files_merged;
  if (symbols_merged) out["symbols_merged"] = *symbols_merged;
  if (output) out["output"] = *output;
  if (error) out["error"] = *error;
  return out;
}

}  // namespace quenz_brolt::core::scans
