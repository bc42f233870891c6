/*
 * Gathers what a skill run needs to know about a repository into one JSON object: caller-supplied
 * values, the dynamic variables, the tool state and the guidelines section. The full load fetches
 * the tool state first, because dynamic variables may draw on it and because finding it may
 * rewrite the config file that the guidelines step consults later. The steps share one set of file
 * reads through the reads_ pointer; a step called on its own gets a temporary set from a
 * ReadScope. The parsed config and the resolved root are kept in the loader between calls.
 * Unusable input such as bad JSON, non-UTF-8 text or a path outside the root is mostly logged or
 * passed over, and the step goes on with an empty or default value.
 */
#include "core/context/situation_reader.hpp"

#include "core/context/project_search.hpp"
#include "core/indexer/vektan_probe.hpp"
#include "core/repo/config.hpp"
#include "core/repo/utils.hpp"
#include "util/clock.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/pytext.hpp"
#include "util/repo_json.hpp"
#include "util/utf8.hpp"
#include "util/values.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

namespace quenz_brolt::core::context {

namespace {

using util::FileReads;
using util::member;

constexpr util::log::Logger LOG{"quenz_brolt.core.situation_reader"};

constexpr const char* NOT_UTF8 = "the file is not valid UTF-8 text";

// Points the loader's reads at a fresh FileReads for one step, unless a
// load (or an outer step) already provides them.
class ReadScope {
 public:
  // `slot` is the loader's own pointer, held by reference, so filling it here makes the reads
  // visible to the methods called while this scope lives. When the pointer is already set, local_
  // stays empty and the scope does nothing.
  explicit ReadScope(FileReads*& slot) : slot_(slot) {
    if (slot_ == nullptr) slot_ = &local_.emplace();
  }
  // Clears the pointer just when this scope filled it, so an inner scope leaves the outer reads in
  // place. The body runs before local_ is destroyed, so the pointer does not outlive its target.
  ~ReadScope() {
    if (local_) slot_ = nullptr;
  }
  // A copy would have its own local_ while the slot still pointed into the original, and both
  // destructors would clear the slot.
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  FileReads*& slot_;
  std::optional<FileReads> local_;
};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The text under `key` when it is one of `valid`.
template <std::size_t N>
std::optional<std::string> valid_text(const Json* section, std::string_view key,
                                      const std::array<std::string_view, N>& valid) {
  const Json* value = section ? member(*section, key) : nullptr;
  if (value && value->is_string() && one_of(valid, value->get_ref<const std::string&>())) {
    return value->get<std::string>();
  }
  return std::nullopt;
}

// Whether the root or one of the usual source folders below it holds either
// marker file (links followed).
bool any_marker(const fs::path& root, std::string_view first, std::string_view second) {
  // The folder and marker are joined by plain appending, so each non-empty folder needs its
  // trailing slash: "src/" and "pom.xml" give "src/pom.xml". The empty entry stands for the root
  // itself.
  static constexpr std::array<std::string_view, 4> FOLDERS{"", "scripts/python/", "src/", "app/"};
  std::string relative;
  for (const std::string_view folder : FOLDERS) {
    for (const std::string_view marker : {first, second}) {
      relative.assign(folder).append(marker);
      struct stat st {};
      // A successful stat is enough, so a folder bearing the marker's name counts as well.
      if (::stat(util::joined_path(root, relative).c_str(), &st) == 0) return true;
    }
  }
  return false;
}

// Appends `text` unless an equal string is present, keeping the first position. The list must hold
// strings alone, since get_ref throws on another type. The comparison is on text, so two spellings
// of one file both stay.
void add_unique(Json& list, std::string text) {
  for (const Json& e : list) {
    if (e.get_ref<const std::string&>() == text) return;
  }
  list.push_back(std::move(text));
}

}  // namespace

ContextLoader::ContextLoader(std::optional<fs::path> repo_root, SearchMemory search_memory)
    : repo_root_(repo_root ? std::move(*repo_root) : detect_repo_root()), search_memory_(std::move(search_memory)) {}

fs::path ContextLoader::detect_repo_root() { return repo::find_repo_root(); }

// Needs reads_ to be set, so callers must run inside a load or a ReadScope. The result is a
// reference, which must not be used after the scope that supplied the reads has ended; callers
// copy or parse what they keep.
const std::optional<std::string>& ContextLoader::read(const fs::path& path, std::string* error) {
  return reads_->read(path, error);
}

// The root is resolved on first use and then kept for the loader's lifetime, so later checks
// compare against the same real path even if a link leading to the root changes.
const util::ResolvedRoot& ContextLoader::paths() const {
  if (!paths_) paths_.emplace(repo_root_);
  return *paths_;
}

std::optional<fs::path> ContextLoader::resolve_in_root(const std::string& path) {
  return paths().resolve(fs::path(path));
}

fs::path ContextLoader::config_path() const { return repo_root_ / repo::CONFIG_PATH; }

// --- load_context --------------------------------------------------------

Json ContextLoader::load_context(const ContextRequest& request) {
  FileReads reads;
  return load_context(request, reads);
}

// Puts the caller's reads in place for the whole load, so the ReadScopes in the steps below become
// no-ops and the steps share them.
Json ContextLoader::load_context(const ContextRequest& request, FileReads& reads) {
  struct Using {
    FileReads*& slot;
    FileReads* previous;
    // Restores the earlier pointer also when a step throws; otherwise reads_ would keep pointing
    // at an object the caller may have destroyed.
    ~Using() { slot = previous; }
  } using_reads{reads_, reads_};
  reads_ = &reads;

  // Must come before the dynamic section, whose "tool_state" entries are looked up in it. It is
  // moved into the result only after that use.
  Json tool_state = get_tool_state();
  Json dynamic =
      load_dynamic_context(request.feature_dir, request.skill, request.dynamic_spec, request.cli_args, tool_state);

  Json computed = Json::object();
  computed["repo_root"] = util::display_path(repo_root_);
  if (request.skill && !request.skill->empty()) computed["skill"] = *request.skill;
  // The key is present even without a feature folder, as null, whereas "skill" is left out when
  // missing or empty.
  computed["feature_dir"] = request.feature_dir ? Json(*request.feature_dir) : Json(nullptr);

  Json context = Json::object();
  context["static"] = util::truthy(request.static_context) ? request.static_context : Json::object();
  context["dynamic"] = std::move(dynamic);
  context["computed"] = std::move(computed);
  context["user_provided"] = util::truthy(request.user_input) ? request.user_input : Json::object();
  context["tool_state"] = std::move(tool_state);
  if (auto guidelines = load_guidelines(request.feature_dir)) context["guidelines"] = std::move(*guidelines);
  return context;
}

// --- dynamic section -----------------------------------------------------

Json ContextLoader::load_dynamic_context(const std::optional<std::string>& feature_dir,
                                         const std::optional<std::string>& skill, const Json& dynamic_spec,
                                         const Json& cli_args, const Json& tool_state) {
  ReadScope scope(reads_);
  Json section = Json::object();
  Json state = Json::object();
  const bool has_feature = feature_dir && !feature_dir->empty();
  if (has_feature) {
    section["feature_dir"] = *feature_dir;
    // `state` keeps the whole state for the "state" entries below; the workflow filter narrows
    // just the copy put into the section. An entry can thus read a key that the section's own
    // "state" does not show.
    state = load_state(*feature_dir);
    if (!state.empty()) {
      if (skill && !skill->empty() && one_of(FLEXIBLE_WORKFLOWS, *skill)) {
        // A flexible workflow with no entry of its own gets no "state" at all, rather than one
        // holding just the shared keys.
        if (auto own = filter_state_for_workflow(state, *skill); own && !own->empty()) section["state"] = *own;
      } else {
        section["state"] = state;
      }
    }
  }
  if (!dynamic_spec.is_array() || dynamic_spec.empty()) return section;

  // Stands in for a missing default. It is declared outside the loop because `fallback` refers to
  // it without copying.
  const Json null_value;
  for (const Json& entry : dynamic_spec) {
    const Json* key_value = member(entry, "key");
    if (!key_value || !key_value->is_string() || key_value->get_ref<const std::string&>().empty()) continue;
    const std::string& key = key_value->get_ref<const std::string&>();
    const Json* source_value = member(entry, "source");
    const std::string source =
        source_value && source_value->is_string() ? source_value->get<std::string>() : std::string();
    const Json* default_ptr = member(entry, "default");
    const Json& fallback = default_ptr ? *default_ptr : null_value;

    // Starts as null, and a value still null after the source is handled drops the variable. That
    // happens for an unknown source, and for "file" or "state" without a feature folder, where the
    // default is not consulted.
    Json value;
    if (source == "cli_arg") {
      const Json* given = member(cli_args, key);
      // An explicit null argument counts as not given and yields the default.
      value = given && !given->is_null() ? *given : fallback;
    } else if (source == "file") {
      const Json* path = member(entry, "path");
      if (path && path->is_string() && !path->get_ref<const std::string&>().empty() && has_feature) {
        value = read_dynamic_file(path->get<std::string>(), *feature_dir, fallback);
      }
    } else if (source == "state") {
      if (has_feature) {
        if (state.empty()) {
          value = fallback;
        } else {
          const Json* state_key = member(entry, "state_key");
          const Json* found = nullptr;
          // Without a state_key the variable's own name is looked up. A state_key that is not a
          // string finds nothing, which leads to the default.
          if (!state_key) {
            found = member(state, key);
          } else if (state_key->is_string()) {
            found = member(state, state_key->get_ref<const std::string&>());
          }
          value = found ? *found : fallback;
        }
      }
    } else if (source == "tool_state") {
      const Json* found = member(tool_state, key);
      value = found ? *found : fallback;
    }
    if (value.is_null()) continue;

    const Json* allowed = member(entry, "allowed");
    if (allowed && allowed->is_array() && !allowed->empty() &&
        std::none_of(allowed->begin(), allowed->end(), [&](const Json& item) { return util::py_equal(value, item); })) {
      LOG.warning("Dynamic variable '" + key + "' has value '" + util::py_str(value) +
                  "' which is not in allowed values: " + util::py_repr(*allowed) + ". Falling back to default.");
      if (!fallback.is_null()) value = fallback;
    }
    // Assignment replaces an existing member, so of two entries with the same key the later one
    // that has a value wins, and an entry keyed "state" or "feature_dir" overrides what was set
    // above.
    section[key] = std::move(value);
  }
  return section;
}

// Returns the file's text with newlines normalised, or the fallback when the path leaves the root,
// the read fails or the bytes are not UTF-8. It opens no ReadScope and relies on the caller's.
Json ContextLoader::read_dynamic_file(const std::string& path_template, const std::string& feature_dir,
                                      const Json& fallback) {
  // With feature_dir "specs/a", the template "{feature_dir}/plan.md" becomes "specs/a/plan.md".
  // The substitution comes before the root check, so ".." parts brought in by feature_dir are
  // checked too.
  std::string path = util::replace_all(path_template, "{feature_dir}", feature_dir);
  path = util::replace_all(path, "{repo_root}", util::display_path(repo_root_));
  const auto resolved = resolve_in_root(path);
  if (!resolved) {
    LOG.warning("Path traversal blocked: " + path + " resolves outside repo root");
    return fallback;
  }
  const auto& bytes = read(*resolved);
  if (!bytes || !util::utf8::is_valid(*bytes)) return fallback;
  return util::universal_newlines(*bytes);
}

// Returns an object in every case, empty when there is no usable state. A missing file is normal
// and not logged; a blocked path, a failed read, bad encoding or bad JSON is logged as a warning.
Json ContextLoader::load_state(const std::string& feature_dir) {
  ReadScope scope(reads_);
  const auto folder = resolve_in_root(feature_dir);
  if (!folder) {
    LOG.warning("Path traversal blocked in _load_state: " + feature_dir);
    return Json::object();
  }
  const fs::path state_file = *folder / ".state" / "state.json";
  if (!util::path_exists(state_file)) return Json::object();
  // The folder was checked above, but ".state" or "state.json" may itself be a link leading out of
  // the root, so the full path is checked again before reading.
  if (!resolve_in_root(state_file.string())) {
    LOG.warning("Path traversal blocked in _load_state: " +
                util::display_path(fs::path(feature_dir) / ".state" / "state.json"));
    return Json::object();
  }
  std::string error;
  const auto& bytes = read(state_file, &error);
  if (bytes && !util::utf8::is_valid(*bytes)) error = NOT_UTF8;
  if (bytes && error.empty()) {
    try {
      Json state = util::parse_repo_json(*bytes);
      return state.is_object() ? state : Json::object();
    } catch (const util::JsonParseError& e) {
      error = e.what();
    }
  }
  LOG.warning("Failed to load state from " + feature_dir + ": " + error);
  return Json::object();
}

// Keeps the two shared keys and the workflow's own entry. The workflow's entry decides the
// outcome: a state with just "schema_version" and "feature" gives no value.
std::optional<Json> ContextLoader::filter_state_for_workflow(const Json& state, std::string_view skill) {
  Json own = Json::object();
  for (std::string_view key : {std::string_view("schema_version"), std::string_view("feature"), skill}) {
    if (const Json* value = member(state, key)) own[std::string(key)] = *value;
  }
  if (!member(state, skill)) return std::nullopt;
  return own;
}

// --- configuration and tool state ----------------------------------------

Json& ContextLoader::load_config() {
  // Later calls get the same object by reference, until cache_vektan_mode resets it after a
  // successful write.
  if (cached_config_) return *cached_config_;
  ReadScope scope(reads_);
  config_unusable_ = false;
  // Stored before the file is read, so each failure below leaves an empty object in place and the
  // next call does not read or warn again.
  cached_config_ = Json::object();
  const fs::path path = config_path();
  // A missing file leaves config_unusable_ false. Callers see the same empty object as for a
  // broken file, but cache_vektan_mode goes on for the first and stops for the second.
  if (!util::path_exists(path)) return *cached_config_;
  std::string error;
  const auto& bytes = read(path, &error);
  if (bytes && !util::utf8::is_valid(*bytes)) error = NOT_UTF8;
  if (!bytes || !error.empty()) {
    LOG.warning("Could not read config file " + util::display_path(path) + ": " + error);
    config_unusable_ = true;
    return *cached_config_;
  }
  try {
    Json config = util::parse_repo_json(*bytes);
    if (config.is_object()) {
      *cached_config_ = std::move(config);
    } else {
      config_unusable_ = true;
    }
  } catch (const util::JsonParseError& e) {
    LOG.warning("Invalid JSON in config file " + util::display_path(path) + ": " + e.what());
    config_unusable_ = true;
  }
  return *cached_config_;
}

Json ContextLoader::get_tool_state() {
  ReadScope scope(reads_);
  Json mode;
  bool available = false;
  const Json* vektan = member(load_config(), "tools");
  vektan = vektan ? member(*vektan, "vektan") : nullptr;
  if (const Json* cached = vektan ? member(*vektan, "mode") : nullptr) {
    mode = *cached;
    // A recorded mode is taken as it stands, without probing; any value but the string "none"
    // counts as available.
    available = !(mode.is_string() && mode.get_ref<const std::string&>() == "none");
  } else {
    std::tie(mode, available) = detect_vektan_mode();
    // A read-only loader stores the mode neither on disk nor in the cached config, so its next
    // call probes again.
    if (!read_only_) cache_vektan_mode(mode);
  }
  Json state = Json::object();
  state["vektan_mode"] = std::move(mode);
  state["vektan_available"] = available;
  return state;
}

// Asks the discovery first and searches for the command only if that throws. A regular negative
// answer is final and gives "none" at once.
std::pair<Json, bool> ContextLoader::detect_vektan_mode() {
  const auto fall_back = [](const std::exception& e, bool expected) {
    const std::string message = std::string("VektanDiscovery failed, falling back to CLI check: ") + e.what();
    if (expected) {
      LOG.debug(message);
    } else {
      LOG.warning(message);
    }
  };
  try {
    indexer::VektanDiscovery discovery(repo_root_, "auto");
    const Json result = discovery.check_availability();
    const Json* success = member(result, "success");
    const Json* available = member(result, "available");
    if (success && util::truthy(*success) && available && util::truthy(*available)) {
      const Json* mode = member(result, "mode");
      // A positive answer that names no mode is taken as "cli".
      return {mode ? *mode : Json("cli"), true};
    }
    return {Json("none"), false};
  } catch (const util::OsError& e) {
    fall_back(e, true);
  } catch (const util::InvalidValueError& e) {
    fall_back(e, true);
  } catch (const std::system_error& e) {
    // These three kinds are logged at debug level as expected failures. The std::exception handler
    // must stay last, since it would otherwise catch std::system_error too and log it as a
    // warning.
    fall_back(e, true);
  } catch (const std::exception& e) {
    fall_back(e, false);
  }
  if (util::which("quenz-vektan")) return {Json("cli"), true};
  return {Json("none"), false};
}

// Records the detected mode in the config file as a convenience: failures are logged or passed
// over and do not reach the caller. The checks come before any change to the config, so an early
// return leaves both the file and the cached object as they were.
void ContextLoader::cache_vektan_mode(const Json& mode) {
  if (!mode.is_string() || !one_of(VALID_VEKTAN_MODES, mode.get_ref<const std::string&>())) {
    std::string expected;
    for (std::string_view m : VALID_VEKTAN_MODES) {
      if (!expected.empty()) expected += ", ";
      expected += util::py_repr_str(m);
    }
    LOG.warning("Invalid vektan mode '" + util::py_str(mode) + "', expected one of (" + expected +
                "). Skipping cache.");
    return;
  }
  ReadScope scope(reads_);
  Json& config = load_config();
  // For an unusable file the cached object is empty, and writing it back would replace the user's
  // content with this entry alone.
  if (config_unusable_) return;
  // A `tools` entry of another kind belongs to someone else: leave the file alone.
  if (const Json* tools = member(config, "tools"); tools && !tools->is_object()) return;
  // A member name given twice: the rewrite would drop the earlier member.
  if (const auto& bytes = read(config_path()); bytes) {
    try {
      util::parse_json_unique(*bytes);
    } catch (const util::JsonParseError& e) {
      LOG.debug("Could not cache vektan mode: " + std::string(e.what()));
      return;
    }
  }

  Json entry = Json::object();
  entry["mode"] = mode;
  entry["detected_at"] = util::iso_utc(util::now());
  // `config` refers to the cached object, so this edits it in place: an empty config becomes
  // {"tools": {"vektan": {"mode": ..., "detected_at": ...}}}. If the write below fails, the entry
  // stays in memory and get_tool_state finds it there without probing again.
  if (!member(config, "tools")) config["tools"] = Json::object();
  config["tools"]["vektan"] = std::move(entry);

  const fs::path path = config_path();
  std::string error;
  // The file is replaced by a rename, which refuses a file the user made read-only.
  if (!util::write_stays_inside(path, repo_root_)) {
    error = util::display_path(path) + " leads outside the repository";
  } else if (util::write_file_atomic(path, util::to_json(config), &error)) {
    // Both remembered forms are dropped, the parsed object and the file's bytes, so the next
    // load_config reads the new file. `config` dangles from here on and must not be used.
    cached_config_.reset();
    reads_->forget(path);
    return;
  }
  LOG.debug("Could not cache vektan mode: " + error);
}

// --- guidelines ----------------------------------------------------------

std::optional<Json> ContextLoader::load_guidelines(const std::optional<std::string>& feature_dir) {
  ReadScope scope(reads_);
  const std::string profile = detect_profile();
  const bool given = feature_dir && !feature_dir->empty();
  // A folder outside the root gives no value here; the tree search then answers just the project
  // question, and the warning follows below.
  const std::optional<fs::path> folder = given ? resolve_in_root(*feature_dir) : std::nullopt;
  // One pass over the tree answers the project search and the feature documents.
  const TreeAnswers tree = search_tree(repo_root_, search_memory_, folder, &paths());
  const std::vector<std::string> stacks = tech_stacks(tree.has_project_file);

  Json loaded = Json::array();
  const fs::path constitution = repo_root_ / "memory" / "constitution.md";
  if (util::is_regular_file(constitution)) loaded.push_back(util::display_path(constitution));

  if (given && !folder) LOG.warning("Path traversal blocked in _load_guidelines: " + *feature_dir);
  // The feature folder may contain the constitution, as with feature_dir "memory", so a document
  // whose path text is already listed is skipped.
  for (const fs::path& document : tree.documents) add_unique(loaded, util::display_path(document));

  const fs::path guidelines_dir = repo_root_ / ".guidelines";
  if (util::path_exists(guidelines_dir)) {
    // The files keep the order of the stacks, and each stack's base precedes its overrides. For
    // "python" that is base/python-base.md, then python-overrides.md in the profile's folder;
    // either may be missing.
    for (const std::string& stack : stacks) {
      const fs::path base = guidelines_dir / "base" / (stack + "-base.md");
      if (util::is_regular_file(base)) loaded.push_back(util::display_path(base));
      const fs::path overrides = guidelines_dir / "profiles" / profile / (stack + "-overrides.md");
      if (util::is_regular_file(overrides)) loaded.push_back(util::display_path(overrides));
    }
  }

  Json repo_guidelines = detect_repo_guidelines(repo_root_, *reads_);
  // Detected stacks or a profile alone do not make a section; at least one guideline file or
  // repository guideline must be found.
  if (loaded.empty() && repo_guidelines.empty()) return std::nullopt;

  Json section = Json::object();
  section["profile"] = profile;
  section["detected_stacks"] = stacks;
  section["loaded_files"] = std::move(loaded);
  if (!repo_guidelines.empty()) section["repo_guidelines"] = std::move(repo_guidelines);
  return section;
}

std::string ContextLoader::detect_profile() {
  ReadScope scope(reads_);
  const Json& config = load_config();
  if (auto p = valid_text(member(config, "project"), "guidelineProfile", VALID_PROFILES)) return *p;
  if (auto p = valid_text(member(config, "guidelines"), "profile", VALID_PROFILES)) return *p;
  const auto& bytes = read(repo_root_ / ".guidelines-profile");
  if (bytes && util::utf8::is_valid(*bytes)) {
    // Stripping lets a file that ends in a newline match, since the comparison with the valid
    // names is exact.
    std::string profile = util::py_strip(*bytes);
    if (one_of(VALID_PROFILES, profile)) return profile;
  }
  return "none";
}

// Runs its own project-file search. load_guidelines calls tech_stacks directly instead, because
// its tree pass has already answered that question.
std::vector<std::string> ContextLoader::detect_all_tech_stacks() {
  return tech_stacks(has_project_file(repo_root_, search_memory_));
}

// The caller supplies the .NET answer, as it needs a tree search; the other stacks are found from
// files at fixed places. The result order is python, nodejs, dotnet, java, which also orders the
// guideline files.
std::vector<std::string> ContextLoader::tech_stacks(bool dotnet_project) {
  ReadScope scope(reads_);
  std::vector<std::string> stacks;
  if (any_marker(repo_root_, "pyproject.toml", "requirements.txt")) stacks.emplace_back("python");

  const fs::path package_json = repo_root_ / "package.json";
  if (util::path_exists(package_json)) {
    const auto& bytes = read(package_json);
    if (bytes && util::utf8::is_valid(*bytes)) {
      try {
        const Json doc = util::parse_repo_json(*bytes);
        if (doc.is_object()) {
          static constexpr std::array<std::string_view, 5> KEYS{"main", "bin", "exports", "module", "dependencies"};
          // The presence of a key is enough, whatever its value. A package.json with just "name"
          // and "devDependencies" does not count as nodejs, so a manifest kept for tooling adds no
          // stack.
          if (std::any_of(KEYS.begin(), KEYS.end(), [&](std::string_view k) { return doc.contains(k); })) {
            stacks.emplace_back("nodejs");
          }
        }
      } catch (const util::JsonParseError&) {
        // An unusable manifest names no stack.
      }
    }
  }

  if (dotnet_project) stacks.emplace_back("dotnet");

  if (any_marker(repo_root_, "pom.xml", "build.gradle")) stacks.emplace_back("java");
  return stacks;
}

}  // namespace quenz_brolt::core::context
