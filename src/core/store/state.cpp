/*
 * Keeps the progress of feature, analysis and wiki workflows in JSON state files, and tells
 * whether a project's constitution text is filled in. A change reads the document, edits members
 * in memory, stamps the time and writes the whole document back, so members it does not know
 * survive. Feature and analysis managers may hold the last text and parsed document in `kept_`;
 * their loads use it, while their updates read the disk again and then refresh it. The load
 * functions turn the JSON into plain structs and replace members of the wrong type with defaults
 * instead of failing.
 */
#include "core/store/state.hpp"

#include "core/repo/utils.hpp"
#include "util/clock.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/values.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <system_error>
#include <utility>

namespace quenz_brolt::core::store {

namespace {

// Analysis and wiki folders hold this file directly; a feature folder holds it one level down, in
// ".state".
constexpr const char* STATE_FILE = "state.json";

std::string now_text() { return util::iso_utc(util::now()); }

// ------------------------------------------------------------ documents

using detail::KeptState;

// The file's bytes; none when there is no file.
std::optional<std::string> read_text(const fs::path& file, KeptState* kept) {
  // With keeping switched on, the held text answers without touching the disk, so a change made to
  // the file by another process is not seen through this path.
  if (kept != nullptr && kept->on && kept->text) return kept->text;
  if (!util::path_exists(file)) return std::nullopt;
  auto text = util::read_file(file);
  // An unreadable file must not look like an absent one: callers that get none start a new
  // document, and writing that would replace the existing state.
  if (!text) throw util::OsError("Cannot read state file: " + file.string());
  if (kept != nullptr && kept->on) {
    kept->text = text;
    // The held document was parsed from earlier text, so it is dropped whenever new text comes in;
    // the next reader parses again.
    kept->doc.reset();
  }
  return text;
}

// Puts the file path in front of the parser's message. A document that is valid JSON but not an
// object, such as `[]`, is refused with the same error type, because the callers index it by
// member name.
Json parse_doc(const fs::path& file, const std::string& text) {
  Json doc;
  try {
    doc = util::parse_json(text);
  } catch (const util::JsonParseError& e) {
    throw util::JsonParseError(file.string() + ": " + e.what());
  }
  if (!doc.is_object()) throw util::JsonParseError(file.string() + ": the state is not a JSON object");
  return doc;
}

std::optional<Json> read_doc_if_exists(const fs::path& file, KeptState* kept = nullptr) {
  // The caller gets a copy. The held document is const and shared, so edits to the copy cannot
  // change what later loads see.
  if (kept != nullptr && kept->on && kept->doc) return *kept->doc;
  const auto text = read_text(file, kept);
  if (!text) return std::nullopt;
  Json doc = parse_doc(file, *text);
  if (kept != nullptr && kept->on) kept->doc = std::make_shared<const Json>(doc);
  return doc;
}

// For operations that need an existing state: absence becomes a NotFoundError here, where
// read_doc_if_exists returns none.
Json read_doc(const fs::path& file, KeptState* kept = nullptr) {
  auto doc = read_doc_if_exists(file, kept);
  if (!doc) throw util::NotFoundError("State file not found: " + file.string());
  return std::move(*doc);
}

// Refuses a state file whose path, links followed, leaves the repository
// that holds it (the nearest folder above it with a ".git").
void check_stays_inside(const fs::path& file) {
  if (!util::write_stays_inside(file, repo::find_repo_root(file.parent_path()))) {
    throw util::OsError("Cannot write state file " + file.string() + ": it leads outside the repository");
  }
}

void write_text(const fs::path& file, std::string text, KeptState* kept = nullptr) {
  // The held copies go before anything can fail. If the path check or the write throws, the next
  // read goes to the disk instead of returning content that may no longer match it.
  if (kept != nullptr) {
    kept->text.reset();
    kept->doc.reset();
  }
  check_stays_inside(file);
  std::string error;
  if (!util::write_file_atomic(file, text, &error)) {
    throw util::OsError("Cannot write state file " + file.string() + ": " + error);
  }
  if (kept != nullptr && kept->on) kept->text = std::move(text);
}

void write_doc(const fs::path& file, Json doc, KeptState* kept = nullptr) {
  write_text(file, util::to_json(doc) + "\n", kept);
  // Must follow write_text, which clears the held document. Storing it here spares the next load a
  // parse of text that was just produced.
  if (kept != nullptr && kept->on) kept->doc = std::make_shared<const Json>(std::move(doc));
}

// ------------------------------------------------------------ reading

std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// A number written as 3.0 or "3" is not an integer to the JSON library and yields none, as does
// null; callers choose their own default.
std::optional<long long> int_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<long long>();
}

bool truth_of(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && util::truthy(*it);
}

// Items that are not strings are dropped and the rest keep their order, so the result can be
// shorter than the stored array.
std::vector<std::string> texts_of(const Json& obj, const char* key) {
  std::vector<std::string> out;
  if (!obj.is_object()) return out;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// ------------------------------------------------------------ writing

void check_status(std::string_view status) {
  if (status != "pending" && status != "in_progress" && status != "completed") {
    throw util::InvalidValueError("Invalid status '" + std::string(status) +
                                  "': expected pending, in_progress or completed");
  }
}

// The member as an object (or array), replacing a value of another kind.
Json& object_member(Json& doc, const std::string& key) {
  // Indexing creates an absent member as null, which the next line turns into an empty object. The
  // returned reference points into `doc`, so edits through it change the document itself.
  Json& member = doc[key];
  if (!member.is_object()) member = Json::object();
  return member;
}

// Keeps the order of first completion: completing "06-flows" a second time leaves the list as it
// was. A member that is absent or not an array starts again as an empty list.
void append_unique(Json& doc, const char* key, std::string_view id) {
  Json& list = doc[key];
  if (!list.is_array()) list = Json::array();
  for (const auto& item : list) {
    if (item.is_string() && item.get<std::string>() == id) return;
  }
  list.push_back(std::string(id));
}

// The number in the leading digits of a stage id ("06-flows" is 6).
std::optional<long long> leading_number(std::string_view id) {
  std::size_t n = 0;
  while (n < id.size() && id[n] >= '0' && id[n] <= '9') ++n;
  // Eighteen digits always fit a long long, so the cap keeps std::stoll from throwing on a long
  // run of digits. An id without leading digits has no number.
  if (n == 0 || n > 18) return std::nullopt;
  return std::stoll(std::string(id.substr(0, n)));
}

}  // namespace

// ================================================================ feature

std::optional<WorkflowProgress> FeatureState::workflow(std::string_view name) const {
  for (const auto& [key, progress] : workflows) {
    if (key == name) return progress;
  }
  return std::nullopt;
}

// The parameter is moved from, so the state path is built from the member. That needs
// `feature_dir_` to be declared before `state_file_` in the class, since members are initialised
// in declaration order.
FeatureStateManager::FeatureStateManager(fs::path feature_dir)
    : feature_dir_(std::move(feature_dir)), state_file_(feature_dir_ / ".state" / STATE_FILE) {}

bool FeatureStateManager::exists() const { return util::is_regular_file(state_file_); }

// Can be run again on an existing feature: the metadata is replaced, while the first creation time
// and the workflow records stay. An existing file that cannot be read or parsed throws before
// anything is written.
void FeatureStateManager::initialize(const FeatureMetadata& metadata) {
  const std::string now = now_text();
  std::optional<Json> old = read_doc_if_exists(state_file_);
  std::string created_at = now;
  if (old) {
    const auto it = old->find("feature");
    if (it != old->end() && it->is_object()) {
      // Has to be read before `old` is moved into `doc` below. An empty or non-string value counts
      // as absent, and the current time is used.
      if (const std::string c = text_of(*it, "created_at"); !c.empty()) created_at = c;
    }
  }
  Json feature = Json::object();
  feature["short_name"] = metadata.short_name;
  feature["description"] = metadata.description;
  feature["jira"] = metadata.jira ? Json(*metadata.jira) : Json(nullptr);
  feature["created_at"] = created_at;

  Json doc = old ? std::move(*old) : Json::object();
  // An existing version is left alone, so running this again does not relabel an older document.
  if (!doc.contains("schema_version")) doc["schema_version"] = STATE_SCHEMA_VERSION;
  doc["feature"] = std::move(feature);
  doc["last_updated"] = now;
  write_doc(state_file_, std::move(doc), &kept_);
}

// Records the progress of one workflow under its own name at the top level of the document,
// creating the document when there is none. Status and name are checked before the file is read,
// so a refused call changes nothing.
void FeatureStateManager::update_prompt(std::string_view prompt, std::string_view stage, std::string_view status,
                                        const std::optional<std::vector<std::string>>& artifacts, bool stage_done) {
  check_status(status);
  // Workflow records sit beside the "feature" member, so a workflow of that name would write its
  // progress into the feature's metadata.
  if (!util::is_safe_name(prompt) || prompt == "feature") {
    throw util::InvalidValueError("Invalid workflow name: '" + std::string(prompt) + "'");
  }
  const std::string now = now_text();
  Json doc;
  if (auto old = read_doc_if_exists(state_file_)) {
    doc = std::move(*old);
  } else {
    doc["schema_version"] = STATE_SCHEMA_VERSION;
    doc["feature"] = Json::object();
  }
  doc["last_updated"] = now;
  Json& record = object_member(doc, std::string(prompt));
  record["status"] = std::string(status);
  record["current_stage"] = std::string(stage);
  // Going back to a finished stage takes its mark away, but work on another stage does not. With
  // "plan" completed, an update for "tasks" that is not done keeps "plan", while an update for
  // "plan" that is not done erases it.
  if (stage_done) {
    record["completed_stage"] = std::string(stage);
  } else if (const auto it = record.find("completed_stage"); it != record.end() && it->is_string() && *it == stage) {
    record.erase(it);
  }
  record["updated_at"] = now;
  // No list given keeps the stored artifacts; an empty list replaces them with none.
  if (artifacts) record["artifacts"] = *artifacts;
  write_doc(state_file_, std::move(doc), &kept_);
}

// Returns the text unparsed, so even a file with broken JSON can be captured; none means there was
// no file. Pairs with restore.
std::optional<std::string> FeatureStateManager::snapshot() const { return read_text(state_file_, &kept_); }

// Writes the text back as given, without parsing it. Any held document is dropped, so the next
// load parses the restored text.
void FeatureStateManager::restore(const std::string& snapshot) const { write_text(state_file_, snapshot, &kept_); }

FeatureState FeatureStateManager::load() const {
  const Json doc = read_doc(state_file_, &kept_);
  FeatureState state;
  state.schema_version = text_of(doc, "schema_version");
  if (const auto it = doc.find("feature"); it != doc.end() && it->is_object()) {
    state.feature.short_name = text_of(*it, "short_name");
    state.feature.description = text_of(*it, "description");
    if (const auto j = it->find("jira"); j != it->end() && j->is_string()) state.feature.jira = j->get<std::string>();
  }
  for (const auto& [key, value] : doc.items()) {
    // Every object member except "feature" is taken for a workflow record. That skips plain values
    // such as "schema_version" and "last_updated", and a later object added at the top level would
    // show up as a workflow.
    if (key == "feature" || !value.is_object()) continue;
    state.workflows.emplace_back(key, WorkflowProgress{text_of(value, "status"), text_of(value, "current_stage"),
                                                       text_of(value, "completed_stage")});
  }
  return state;
}

// Throws when the feature has no state file. A command with no record yet, or one with an empty
// status, is reported as "pending", and an absent ticket becomes an empty string.
Json FeatureStateManager::get_prompt_context(std::string_view command, std::string_view stage_id) const {
  const FeatureState state = load();
  const std::optional<WorkflowProgress> progress = state.workflow(command);
  Json context = Json::object();
  context["short_name"] = state.feature.short_name;
  context["description"] = state.feature.description;
  context["jira"] = state.feature.jira.value_or("");
  context["stage_id"] = std::string(stage_id);
  context["workflow_status"] = progress && !progress->status.empty() ? progress->status : "pending";
  context["current_stage"] = progress ? progress->current_stage : "";
  return context;
}

namespace {

// Compares whole path components, not characters: "specs/a" begins with "specs", but "specs2/a"
// does not. Both sides are normalised first, so "./specs/a" matches too.
bool begins_with(const fs::path& path, const fs::path& prefix) {
  const fs::path p = path.lexically_normal();
  const fs::path q = prefix.lexically_normal();
  auto pi = p.begin();
  for (auto qi = q.begin(); qi != q.end(); ++qi) {
    // A prefix with a trailing slash, such as "specs/", ends in an empty component that has no
    // counterpart in the path.
    if (qi->empty()) continue;
    if (pi == p.end() || *pi != *qi) return false;
    ++pi;
  }
  return true;
}

}  // namespace

// Accepts a path or a bare feature name. With "specs" as the specs folder, "001-login" becomes
// "specs/001-login" and "specs/001-login" stays as it is. "other/x" is used as given only if that
// folder exists, and otherwise becomes "specs/other/x". The result itself need not exist.
fs::path resolve_feature_folder(std::string_view feature_dir, const fs::path& specs_dir) {
  const std::string value(feature_dir);
  if (value.empty() || value.find('\0') != std::string::npos) {
    throw util::NotFoundError("Cannot resolve feature folder: '" + value + "'");
  }
  const fs::path given(value);
  fs::path folder;
  if (given.is_absolute() || begins_with(given, specs_dir) ||
      (value.find('/') != std::string::npos && util::is_directory(given))) {
    folder = given;
  } else {
    folder = specs_dir / given;
  }
  folder = folder.lexically_normal();
  // After normalising, "specs/a/" still ends in a slash and has an empty last component; taking
  // the parent gives "specs/a". The second test leaves a bare root alone.
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  if (!util::is_inside(folder, repo::find_repo_root())) {
    throw util::NotFoundError("Feature folder lies outside the repository: '" + value + "'");
  }
  // The folder that holds the features is none of them.
  if (util::resolve_path(folder) == util::resolve_path(specs_dir)) {
    throw util::NotFoundError("Not a feature folder: '" + value + "' is the folder of all features (" +
                              specs_dir.string() + ")");
  }
  return folder;
}

// =============================================================== analysis

const AnalysisStageRecord* AnalysisState::stage(std::string_view id) const {
  for (const auto& [key, record] : stages) {
    if (key == id) return &record;
  }
  return nullptr;
}

bool AnalysisState::is_stage_complete(std::string_view id) const {
  for (const auto& done : stages_complete) {
    if (done == id) return true;
  }
  return false;
}

namespace {

AnalysisState analysis_view(const Json& doc) {
  AnalysisState state;
  state.workflow_complete = truth_of(doc, "workflow_complete");
  state.project_path = text_of(doc, "project_path");
  state.git_branch = text_of(doc, "git_branch");
  state.current_stage = text_of(doc, "current_stage");
  // Stage numbers start at 1, which is also what a new document stores, so an unusable value reads
  // as the first stage.
  state.current_stage_num = int_of(doc, "current_stage_num").value_or(1);
  if (const auto it = doc.find("inputs"); it != doc.end() && it->is_object()) {
    state.inputs = {text_of(*it, "scope"), text_of(*it, "context"), text_of(*it, "concern_type"),
                    text_of(*it, "current_impl"), text_of(*it, "target_impl")};
  }
  state.stages_complete = texts_of(doc, "stages_complete");
  if (const auto it = doc.find("stages"); it != doc.end() && it->is_object()) {
    for (const auto& [id, value] : it->items()) {
      if (!value.is_object()) continue;
      // A chunk stored as null, which is how update_stages clears it, comes back from int_of as
      // none.
      state.stages.emplace_back(id, AnalysisStageRecord{text_of(value, "status"), int_of(value, "current_chunk"),
                                                        int_of(value, "stage_num"), texts_of(value, "artifacts")});
    }
  }
  return state;
}

}  // namespace

AnalysisStateManager::AnalysisStateManager(fs::path analysis_dir)
    : analysis_dir_(std::move(analysis_dir)), state_file_(analysis_dir_ / STATE_FILE) {}

bool AnalysisStateManager::exists() const { return util::is_regular_file(state_file_); }

AnalysisState AnalysisStateManager::load() const { return analysis_view(read_doc(state_file_, &kept_)); }

// Starts the analysis from scratch: unlike the feature version it does not read an existing state
// file but replaces it whole, including its creation time.
AnalysisState AnalysisStateManager::initialize(const fs::path& project_path, std::string_view git_branch) {
  // Checked before the folder is created, because write_text repeats the check only later, when
  // folders outside the repository could already have been made.
  check_stays_inside(state_file_);
  std::error_code ec;
  fs::create_directories(analysis_dir_, ec);
  if (ec) throw util::OsError("Cannot create analysis folder " + analysis_dir_.string() + ": " + ec.message());
  const std::string now = now_text();
  Json doc = Json::object();
  doc["schema_version"] = STATE_SCHEMA_VERSION;
  doc["project_path"] = project_path.string();
  doc["git_branch"] = std::string(git_branch);
  doc["created_at"] = now;
  doc["last_updated"] = now;
  doc["workflow_complete"] = false;
  doc["current_stage"] = nullptr;
  doc["current_stage_num"] = 1;
  doc["inputs"] = Json{{"scope", ""}, {"context", ""}, {"concern_type", ""}, {"current_impl", ""}, {"target_impl", ""}};
  doc["stages_complete"] = Json::array();
  doc["stages"] = Json::object();
  // Passes a copy, since `doc` is still needed for the returned view.
  write_doc(state_file_, doc, &kept_);
  return analysis_view(doc);
}

// Needs an existing state file. Fields left unset keep their stored value, while an empty string
// overwrites it.
void AnalysisStateManager::update_inputs(const AnalysisInputsUpdate& inputs) {
  Json doc = read_doc(state_file_);
  doc["last_updated"] = now_text();
  Json& stored = object_member(doc, "inputs");
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"scope", &inputs.scope},
      {"context", &inputs.context},
      {"concern_type", &inputs.concern_type},
      {"current_impl", &inputs.current_impl},
      {"target_impl", &inputs.target_impl},
  };
  for (const auto& [key, value] : fields) {
    // The first dereference reaches the optional in `inputs`, the second its text.
    if (*value) stored[key] = **value;
  }
  write_doc(state_file_, std::move(doc), &kept_);
}

void AnalysisStateManager::update_project_path(std::string_view project_path) {
  Json doc = read_doc(state_file_);
  doc["last_updated"] = now_text();
  doc["project_path"] = std::string(project_path);
  write_doc(state_file_, std::move(doc), &kept_);
}

Json AnalysisStateManager::get_context_for_prompt() const {
  const AnalysisState state = load();
  Json context = Json::object();
  context["analysis_dir"] = analysis_dir_.string();
  context["project_path"] = state.project_path;
  context["git_branch"] = state.git_branch;
  // An empty scope, as a new state has it, is passed on as "A"; the stored value stays empty.
  context["scope"] = state.inputs.scope.empty() ? "A" : state.inputs.scope;
  context["context"] = state.inputs.context;
  context["concern_type"] = state.inputs.concern_type;
  context["current_impl"] = state.inputs.current_impl;
  // The same value goes out under a short and a long key, here and for the target; both must stay
  // in step.
  context["current_implementation"] = state.inputs.current_impl;
  context["target_impl"] = state.inputs.target_impl;
  context["target_implementation"] = state.inputs.target_impl;
  return context;
}

void AnalysisStateManager::update_stage(std::string_view stage, std::string_view status, const StageUpdate& more) {
  update_stages({StageChange{std::string(stage), std::string(status), more}});
}

// Applies several changes with one read and one write, so either all of them reach the file or
// none does. Statuses are checked up front, and an empty list returns before the file is looked
// for.
void AnalysisStateManager::update_stages(const std::vector<StageChange>& changes) {
  for (const StageChange& change : changes) check_status(change.status);
  if (changes.empty()) return;
  Json doc = read_doc(state_file_);
  const std::string now = now_text();
  for (const auto& [stage, status, more] : changes) {
    doc["last_updated"] = now;
    // Completing a stage without a number does not move the current stage. Changes apply in order
    // and the last one wins: completing "01-a", then starting "02-b" with number 2, leaves "02-b"
    // and 2 as current.
    if (status == "in_progress" || more.stage_num) doc["current_stage"] = stage;
    if (more.stage_num) doc["current_stage_num"] = *more.stage_num;
    // Ids are only added here; a completed stage set back to "in_progress" stays in the list,
    // though its own record shows the new status.
    if (status == "completed") append_unique(doc, "stages_complete", stage);
    Json& record = object_member(object_member(doc, "stages"), stage);
    record["status"] = status;
    if (more.artifacts) record["artifacts"] = *more.artifacts;
    if (more.stage_num) record["stage_num"] = *more.stage_num;
    // Clearing takes precedence when a chunk is also given. With neither, the stored chunk stays.
    if (more.clear_chunk) {
      record["current_chunk"] = nullptr;
    } else if (more.current_chunk) {
      record["current_chunk"] = *more.current_chunk;
    }
    record["updated_at"] = now;
  }
  write_doc(state_file_, std::move(doc), &kept_);
}

// Sets only the overall flag and the time; stage records and the list of completed stages are not
// consulted or changed.
void AnalysisStateManager::mark_complete() {
  Json doc = read_doc(state_file_);
  doc["last_updated"] = now_text();
  doc["workflow_complete"] = true;
  write_doc(state_file_, std::move(doc), &kept_);
}

namespace {

// The "YYYYmmdd-HHMMSS" at the end of "<project>-<stamp>", or empty.
std::string_view folder_stamp(std::string_view name) {
  constexpr std::size_t STAMP = 15;
  // The shortest accepted name has 17 characters: one for the project, the dash and the 15 of the
  // stamp.
  if (name.size() < STAMP + 2 || name[name.size() - STAMP - 1] != '-') return {};
  const std::string_view stamp = name.substr(name.size() - STAMP);
  for (std::size_t i = 0; i < STAMP; ++i) {
    const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    // The stamp is 8 digits, a dash at index 8 and 6 digits. Only this shape is tested, so digits
    // that form no real date pass. The returned view points into `name`.
    if (i == 8 ? stamp[i] != '-' : !digit) return {};
  }
  return stamp;
}

}  // namespace

// Picks the folder by the stamp in its name, not by its modification time. A missing or unlistable
// `analyses_dir` ends in the same NotFoundError as one without a matching folder.
fs::path find_latest_analysis_folder(const fs::path& analyses_dir) {
  std::string best_name;
  std::string best_stamp;
  std::error_code ec;
  for (fs::directory_iterator it(analyses_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code, so that one entry that cannot be examined is skipped without ending
    // the loop, which stops on `ec`.
    std::error_code dec;
    if (!it->is_directory(dec)) continue;
    const std::string name = it->path().filename().string();
    const std::string_view stamp = folder_stamp(name);
    if (stamp.empty()) continue;
    // Stamps have a fixed width with the largest unit first, so comparing them as text orders them
    // by time. Equal stamps fall back to the greater name, which makes the result independent of
    // listing order.
    if (best_name.empty() || stamp > best_stamp || (stamp == best_stamp && name > best_name)) {
      best_name = name;
      // Copied because `stamp` is a view into `name`, which is gone after this pass.
      best_stamp = std::string(stamp);
    }
  }
  if (best_name.empty()) throw util::NotFoundError("No analysis folder found in " + analyses_dir.string());
  return analyses_dir / best_name;
}

// =================================================================== wiki

WikiStateManager::WikiStateManager(std::optional<fs::path> wiki_dir)
    : wiki_dir_(wiki_dir && !wiki_dir->empty() ? std::move(*wiki_dir) : fs::path("wiki")),
      state_file_(wiki_dir_ / STATE_FILE) {}

bool WikiStateManager::exists() const { return util::is_regular_file(state_file_); }

// Reads the disk on each call, as this manager keeps no copy. It throws when there is no state
// file, whereas the update methods below start a new document.
WikiState WikiStateManager::load() const {
  const Json doc = read_doc(state_file_);
  WikiState state;
  state.workflow_complete = truth_of(doc, "workflow_complete");
  state.stages_complete = texts_of(doc, "stages_complete");
  state.current_stage = text_of(doc, "current_stage");
  state.current_status = text_of(doc, "current_status");
  state.current_stage_num = int_of(doc, "current_stage_num").value_or(1);
  return state;
}

namespace {

Json wiki_doc(const fs::path& file) {
  if (auto old = read_doc_if_exists(file)) return std::move(*old);
  return new_wiki_state();
}

}  // namespace

// Builds the document in memory and writes nothing; the caller decides whether to store it.
Json new_wiki_state() {
  const std::string now = now_text();
  Json doc = Json::object();
  doc["schema_version"] = STATE_SCHEMA_VERSION;
  doc["created_at"] = now;
  doc["last_updated"] = now;
  doc["workflow_complete"] = false;
  doc["current_stage"] = nullptr;
  doc["current_stage_num"] = 1;
  doc["current_status"] = "pending";
  doc["stages_complete"] = Json::array();
  return doc;
}

void WikiStateManager::update_stage(std::string_view stage, std::string_view status,
                                    std::optional<long long> stage_num) {
  check_status(status);
  Json doc = wiki_doc(state_file_);
  doc["last_updated"] = now_text();
  doc["current_stage"] = std::string(stage);
  // An explicit number wins over the one in the id. For "06-flows" without a number, 6 is stored;
  // for an id without leading digits the previous number stays.
  if (!stage_num) stage_num = leading_number(stage);
  if (stage_num) doc["current_stage_num"] = *stage_num;
  doc["current_status"] = std::string(status);
  if (status == "completed") append_unique(doc, "stages_complete", stage);
  write_doc(state_file_, std::move(doc));
}

void WikiStateManager::complete_workflow() {
  Json doc = wiki_doc(state_file_);
  doc["last_updated"] = now_text();
  doc["workflow_complete"] = true;
  doc["current_status"] = "completed";
  write_doc(state_file_, std::move(doc));
}

// Reopens the workflow and empties the list of completed stages. The creation time and the current
// stage, number and status stay until the next update_stage call.
void WikiStateManager::start_new_run() {
  Json doc = wiki_doc(state_file_);
  doc["last_updated"] = now_text();
  doc["workflow_complete"] = false;
  doc["stages_complete"] = Json::array();
  write_doc(state_file_, std::move(doc));
}

// =========================================================== constitution

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_caps_char(char c) { return is_upper(c) || (c >= '0' && c <= '9') || c == '_'; }

// The distinct template placeholders of a text, at most `limit`:
// "[ALL_CAPS]" (two or more characters, not a link "[X](", "[X][" or a
// reference "[X]:") and "{{...}}" on one line with something in it.
std::vector<std::string> find_placeholders(std::string_view text, std::size_t limit) {
  std::vector<std::string> found;
  // The limit in the loop counts distinct placeholders, since a repeated one is not added again.
  auto add = [&](std::string_view p) {
    for (const auto& f : found) {
      if (f == p) return;
    }
    found.emplace_back(p);
  };
  for (std::size_t i = 0; i < text.size() && found.size() < limit; ++i) {
    if (text[i] == '[' && i + 1 < text.size() && is_upper(text[i + 1])) {
      std::size_t j = i + 1;
      while (j < text.size() && is_caps_char(text[j])) ++j;
      const bool closed = j < text.size() && text[j] == ']';
      const char after = closed && j + 1 < text.size() ? text[j + 1] : '\0';
      // For "[API_1]" at position 0, `j` stops at 6, so the name has 6 - 0 - 1 = 5 characters and
      // the placeholder is kept. "[X]" has one and is passed over, which spares ticked checkboxes.
      if (closed && j - i - 1 >= 2 && after != '(' && after != '[' && after != ':') add(text.substr(i, j - i + 1));
    } else if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '{') {
      std::size_t j = i + 2;
      bool blank = true;
      while (j < text.size() && text[j] != '{' && text[j] != '}' && text[j] != '\n') {
        if (text[j] != ' ' && text[j] != '\t') blank = false;
        ++j;
      }
      // `j` is at most the text's size, so substr cannot throw; at the end it gives an empty view.
      // For "{{{X}}}" the scan from 0 stops at the third brace, and the one from 1 finds "{{X}}".
      if (!blank && text.substr(j, 2) == "}}") {
        add(text.substr(i, j + 2 - i));
        // Leaves `i` on the last closing brace, and the loop's increment then steps past the
        // placeholder.
        i = j + 1;
      }
    }
  }
  return found;
}

}  // namespace

// The first failing test decides the message: absent, unreadable, blank, then placeholders still
// unfilled. At most five distinct placeholders are named, so fixing those can bring up others on
// the next call.
std::pair<bool, std::string> check_constitution_complete(const fs::path& project_path) {
  const fs::path file = project_path / "memory" / "constitution.md";
  const std::string shown = file.string();
  if (!util::is_regular_file(file)) return {false, "Constitution not found: " + shown};
  const auto text = util::read_file(file);
  if (!text) return {false, "Constitution cannot be read: " + shown};
  if (util::is_blank(*text)) return {false, "Constitution is empty: " + shown};
  const std::vector<std::string> placeholders = find_placeholders(*text, 5);
  if (!placeholders.empty()) {
    return {false, "Constitution has unfilled placeholders: " + util::join(placeholders, ", ")};
  }
  return {true, "Constitution already complete: " + shown + " (edit it to change the principles)"};
}

}  // namespace quenz_brolt::core::store
