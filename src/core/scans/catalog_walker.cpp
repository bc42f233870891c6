/*
 * Surveys an index through its daemon and condenses it into one JSON record of file extensions,
 * languages, test name patterns and recurring name parts. enumerate_index checks that the daemon
 * runs, then fetches the status, the files and the symbols of each kind in turn. The file list
 * goes through extract_file_patterns, which tallies it in frequency tables, and the symbols
 * through extract_component_patterns. Helpers throw on a reply of the wrong shape, and
 * enumerate_index turns exceptions from that stage into a failure record.
 */
#include "core/scans/catalog_walker.hpp"

#include "core/indexer/vektan_results.hpp"

#include "util/errors.hpp"
#include "util/glob.hpp"
#include "util/json_access.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/values.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>

namespace quenz_brolt::core::scans {
namespace fs = std::filesystem;

using util::Json;

namespace catalog_walker {

namespace {

using util::member_or_null;
using util::optional_text;

constexpr util::log::Logger LOG{"quenz_brolt.core.catalog_walker"};

using indexer::vektan_results::failure;
using indexer::vektan_results::MAX_PATTERN_LENGTH;

constexpr util::NameWordLimits LIMITS{indexer::vektan_results::MIN_PATTERN_OCCURRENCES, indexer::vektan_results::MIN_PATTERN_LENGTH,
                                      indexer::vektan_results::MAX_PATTERN_LENGTH, indexer::vektan_results::MAX_PATTERN_LENGTH, 20, 10};
constexpr std::size_t DEFAULT_TEST_PATTERNS = 5;

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& sorted, std::string_view value) {
  // A binary search, so the array must be in ascending order; an entry added out of place could be
  // missed without any error.
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

std::optional<std::string_view> language_of(std::string_view extension) {
  // The comparison is exact and the first match wins; detect_all_languages lower-cases the
  // extension before asking.
  for (const auto& [ext, language] : EXT_TO_LANG) {
    if (ext == extension) return language;
  }
  return std::nullopt;
}

const Json& require_object(const Json& value, const char* what) {
  // Hands the value back so that the check can stand inside a larger expression, such as a loop's
  // range.
  if (!value.is_object()) throw util::TypeError(std::string(what) + " is not a mapping");
  return value;
}

const Json& require_list(const Json& value, const char* what) {
  if (!value.is_array()) throw util::TypeError(std::string(what) + " is not a list");
  return value;
}

// A count of the index status in decimal: 0 when absent; a float is cut
// toward zero and a boolean is 0 or 1.
std::string count_text(const Json& status, const char* key) {
  // `status` must already be known to be an object, which enumerate_index checks first. A key that
  // is present but null is not taken as absent: it falls through to the throw.
  const auto it = status.find(key);
  if (it == status.end()) return "0";
  if (it->is_boolean()) return it->get<bool>() ? "1" : "0";
  if (it->is_number_integer() || it->is_number_unsigned()) return it->dump();
  if (it->is_number_float()) {
    // 12.9 becomes 12. NaN and the infinities survive trunc, fail the finite test and end in the
    // error below.
    const double value = std::trunc(it->get<double>());
    if (std::isfinite(value)) return Json(static_cast<long long>(value)).dump();
  }
  throw util::TypeError(std::string("index status '") + key + "' is not a number");
}

std::string final_component(std::string_view path) {
  const auto slash = path.rfind('/');
  // "src/app/x.test.ts" gives "x.test.ts"; a path without a slash is returned whole.
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Json languages_record(const std::vector<util::FrequencyTable::Entry>& ordered) {
  Json out = Json::object();
  if (ordered.empty()) {
    out["primary"] = "unknown";
    out["detected"] = Json::array();
    out["distribution"] = Json::object();
    return out;
  }
  // Relies on the entries arriving with the most frequent first, which both callers ensure through
  // most_common.
  out["primary"] = ordered.front().first;
  out["detected"] = Json::array();
  out["distribution"] = Json::object();
  for (const auto& [language, count] : ordered) {
    out["detected"].push_back(language);
    out["distribution"][language] = count;
  }
  return out;
}

}  // namespace

namespace detail {

std::optional<std::string> extract_suffix(std::string_view name) { return util::name_suffix(name, LIMITS); }

std::optional<std::string> extract_prefix(std::string_view name) { return util::name_prefix(name, LIMITS); }

Json extract_component_patterns(const Json& symbols) {
  std::vector<std::string> names;
  // An entry that is not an object throws and ends the enumeration; it is not skipped.
  for (const auto& symbol : require_list(symbols, "symbol list")) {
    names.push_back(optional_text(require_object(symbol, "symbol entry"), "name", "symbol name"));
  }
  return util::name_word_patterns(names, LIMITS);
}

Json extract_file_patterns(const Json& files) {
  // The set supplies the extensions for output, sorted and without duplicates, while the tables
  // keep the counts by which languages are ranked.
  std::set<std::string> extensions;
  util::FrequencyTable ext_counts;
  util::FrequencyTable lang_counts;
  std::vector<std::string> test_files;
  for (const auto& entry : require_list(files, "file list")) {
    require_object(entry, "file entry");
    const std::string path = optional_text(entry, "path", "file path");
    // An entry without a path is left out altogether, so its language is not counted either.
    if (path.empty()) continue;
    const std::string language = optional_text(entry, "language", "file language");
    const std::string name = final_component(path);
    if (const std::string suffix = util::path_suffix(name); !suffix.empty()) {
      // Lower-cased before counting, so ".PY" and ".py" are one extension.
      const std::string extension = util::py_lower(suffix);
      extensions.insert(extension);
      ext_counts.add(extension);
    }
    if (!language.empty()) lang_counts.add(language);
    // The match is made on the final component, but the whole path is kept; detect_test_patterns
    // cuts it down again.
    if (is_test_file(name)) test_files.push_back(path);
  }
  std::vector<std::string> source_only;
  for (const auto& extension : extensions) {
    if (!contains(NON_SOURCE_EXTS, extension)) source_only.push_back(extension);
  }
  Json test_patterns = Json(detect_test_patterns(test_files));
  // When no convention was recognised the first entries of TEST_FILE_PATTERNS stand in, so a
  // filled list does not prove that tests exist; test_file_count tells that.
  if (test_patterns.empty()) {
    // Indexes the array directly, so TEST_FILE_PATTERNS must hold at least DEFAULT_TEST_PATTERNS
    // entries.
    for (std::size_t i = 0; i < DEFAULT_TEST_PATTERNS; ++i) test_patterns.push_back(TEST_FILE_PATTERNS[i]);
  }
  Json out = Json::object();
  out["extensions"] = Json(std::vector<std::string>(extensions.begin(), extensions.end()));
  out["source_only"] = Json(std::move(source_only));
  // Languages named by the index take precedence. A single entry with a language is enough to
  // leave the extensions out of it; they decide only when no entry named one.
  out["languages"] = lang_counts.empty() ? detect_all_languages(ext_counts) : detect_languages_from_index(lang_counts);
  out["test_patterns"] = std::move(test_patterns);
  out["test_file_count"] = test_files.size();
  return out;
}

Json detect_languages_from_index(const util::FrequencyTable& lang_counts) {
  util::FrequencyTable selected;
  for (const auto& [language, count] : lang_counts.entries()) {
    // Lower-cased for the lookup alone; the result keeps the index's spelling.
    if (!contains(NON_PROGRAMMING_LANGUAGES, util::py_lower(language))) selected.add(language, count);
  }
  // If the filter removes every language, the unfiltered ranking is used, so a project of nothing
  // but such files still gets a primary language instead of "unknown".
  return languages_record(selected.empty() ? lang_counts.most_common() : selected.most_common());
}

Json detect_all_languages(const util::FrequencyTable& ext_counts) {
  util::FrequencyTable totals;
  for (const auto& [extension, count] : ext_counts.entries()) {
    if (contains(NON_SOURCE_EXTS, extension)) continue;
    // Extensions of the same language are added up: two of them counted 3 and 4 times give it 7.
    // An extension without a known language is dropped.
    if (const auto language = language_of(util::py_lower(extension))) totals.add(*language, count);
  }
  return languages_record(totals.most_common());
}

bool is_test_file(std::string_view filename) {
  return std::any_of(TEST_FILE_PATTERNS.begin(), TEST_FILE_PATTERNS.end(),
                     [&](std::string_view pattern) { return util::fnmatch(filename, pattern); });
}

std::vector<std::string> detect_test_patterns(const std::vector<std::string>& test_files) {
  using util::ends_with;
  using util::starts_with;
  // Collects naming conventions, not files: a hundred names like "test_a.py" leave the single
  // entry "test_*.py". Being a set, it also returns them in sorted order.
  std::set<std::string> found;
  for (const auto& path : test_files) {
    const std::string name = final_component(path);
    const auto contains_text = [&](std::string_view part) { return name.find(part) != std::string::npos; };
    // The first matching form wins within a chain, so "test_a_test.py" counts as "test_*.py" only.
    if (starts_with(name, "test_") && ends_with(name, ".py")) {
      found.insert("test_*.py");
    } else if (ends_with(name, "_test.py")) {
      found.insert("*_test.py");
    }
    // For "x.test.ts" the last dot is at 6, so the text from 7 on is "ts" and the pattern
    // "*.test.ts". Without a dot, npos + 1 wraps to 0 and gives the whole name, which goes unused
    // since both tests below need dots.
    const std::string last_extension = name.substr(name.rfind('.') + 1);
    if (contains_text(".test.")) {
      found.insert("*.test." + last_extension);
    } else if (contains_text(".spec.")) {
      found.insert("*.spec." + last_extension);
    }
    if (ends_with(name, "_test.go")) found.insert("*_test.go");
    if (ends_with(name, "_test.rs")) found.insert("*_test.rs");
    if (ends_with(name, "Test.java")) {
      found.insert("*Test.java");
    } else if (ends_with(name, "Tests.java")) {
      found.insert("*Tests.java");
    } else if (ends_with(name, "Spec.java")) {
      found.insert("*Spec.java");
    }
    if (ends_with(name, "Test.cs")) {
      found.insert("*Test.cs");
    } else if (ends_with(name, "Tests.cs")) {
      found.insert("*Tests.cs");
    }
    if (ends_with(name, "_spec.rb")) {
      found.insert("*_spec.rb");
    } else if (ends_with(name, "_test.rb")) {
      found.insert("*_test.rb");
    }
  }
  return {found.begin(), found.end()};
}

}  // namespace detail

}  // namespace catalog_walker

Json enumerate_index(const std::optional<fs::path>& repo_root) {
  // The client lives only for this call; a caller with a connection of its own uses the other
  // overload.
  indexer::MCPClient client(repo_root);
  return enumerate_index(client);
}

Json enumerate_index(indexer::MCPClient& client) {
  using namespace catalog_walker;
  bool running = false;
  try {
    // Has its own try so that a connection failure gets a different message from one during the
    // enumeration.
    running = client.is_daemon_running();
  } catch (const indexer::MCPClientError& e) {
    return failure(std::string("Cannot connect to daemon: ") + e.what());
  }
  if (!running) return failure("quenz-vektan daemon not running. Start with: quenz-vektan daemon start");

  try {
    const Json status = client.get_index_status();
    // Must precede the log line, whose count_text looks up keys in the status. A count there that
    // is not a number throws and ends the enumeration before files are listed.
    require_object(status, "index status");
    LOG.info("Index status: " + util::py_str(member_or_null(status, "status")) +
             ", files=" + count_text(status, "files_indexed") + ", symbols=" + count_text(status, "symbols_indexed"));

    LOG.info("Enumerating all files...");
    const Json files = client.list_files_all(true);
    require_list(files, "file list");
    LOG.info("Enumerated " + std::to_string(files.size()) + " files");
    // Runs before the symbols are requested, so a malformed file list fails without the cost of
    // those queries.
    Json file_patterns = detail::extract_file_patterns(files);

    LOG.info("Fetching all type symbols for pattern discovery...");
    Json symbols = Json::array();
    for (const auto kind : PATTERN_SYMBOL_KINDS) {
      const Json found = client.search_symbols_all("%", std::string(kind));
      require_list(found, "symbol list");
      // Appends one kind's symbols to the rest; a symbol returned for two kinds is in the list
      // twice, which symbols_searched counts and unique_symbols does not.
      symbols.insert(symbols.end(), found.begin(), found.end());
      LOG.debug("Kind " + std::string(kind) + ": found " + std::to_string(found.size()) + " symbols");
    }
    LOG.info("Found " + std::to_string(symbols.size()) + " total type symbols");
    Json component_patterns = detail::extract_component_patterns(symbols);

    std::set<std::string> fqns;
    for (const auto& symbol : symbols) {
      const auto fqn = symbol.find("fqn");
      // Compared as JSON text, so a value of another type than string can be a key too. Symbols
      // lacking the member share the key of an empty text and count together as one.
      fqns.insert(util::to_json_compact(fqn == symbol.end() ? Json("") : *fqn));
    }
    Json stats = Json::object();
    stats["total_files"] = files.size();
    stats["symbols_searched"] = symbols.size();
    stats["unique_symbols"] = fqns.size();
    // Read here because file_patterns is moved into the result below; after that move its members
    // are gone.
    stats["extension_count"] = file_patterns["extensions"].size();
    stats["language_count"] = file_patterns["languages"]["detected"].size();
    stats["index_status"] = member_or_null(status, "status");
    stats["index_health"] = member_or_null(status, "health");

    Json out = Json::object();
    out["success"] = true;
    out["file_patterns"] = std::move(file_patterns);
    out["component_patterns"] = std::move(component_patterns);
    out["stats"] = std::move(stats);
    return out;
  } catch (const indexer::MCPClientError& e) {
    return failure(std::string("MCP error during enumeration: ") + e.what());
  } catch (const std::exception& e) {
    LOG.error(std::string("Unexpected error during enumeration: ") + e.what());
    return failure(std::string("Unexpected error: ") + e.what());
  }
}

}  // namespace quenz_brolt::core::scans
