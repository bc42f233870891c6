/*
 * Finds the workflow in progress by reading the state files below a working folder, and answers
 * questions about file paths in the light of it. Detection tries features, then analyses, then the
 * wiki, and the first hit becomes a flat JSON record. The artifact and reminder checks read that
 * record's "type" and "stage", so its keys must stay in step with them. Nothing is cached or
 * written: each detection reads the disk again, and an unreadable state file counts as no
 * workflow.
 */
#include "core/store/flow_sensing.hpp"

#include "util/clock.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/folder_walk.hpp"
#include "util/json_access.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/values.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace quenz_brolt::core::store::flow_sensing {

namespace {

constexpr std::array<std::string_view, 4> SPEC_PLAN_FOLDERS = {"specs", "memory", ".analysis", "wiki"};
constexpr std::array<std::string_view, 2> TEST_FOLDERS = {"tests", "__tests__"};
// The order matters: check_stale_workflow decides by the first of these keys that holds a readable
// time.
constexpr std::array<std::string_view, 3> TIMESTAMP_KEYS = {"last_updated", "updated_at", "started"};
constexpr std::size_t SPEC_PLAN_DEPTH = 5;
// Compared with the numbers of feature_stage, where "tasks" is 4, so "specify", "clarify" and
// "plan" stay below it.
constexpr double SPEC_PLAN_REMINDER_STAGE = 4;

// The place of a feature workflow in the feature sequence; 0 for "analyze".
int feature_stage(std::string_view command) {
  constexpr std::array<std::string_view, 8> ORDER = {"specify", "clarify", "plan",   "tasks",
                                                     "implement", "tests", "review", "checklist"};
  const auto it = std::find(ORDER.begin(), ORDER.end(), command);
  // Places count from 1, which keeps 0 free for commands outside the sequence: "plan" at index 2
  // gives 3.
  return it == ORDER.end() ? 0 : static_cast<int>(it - ORDER.begin()) + 1;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
  // Compares exactly. Callers that want to ignore case lower the value first.
  return std::find(set.begin(), set.end(), value) != set.end();
}

// A state file's top-level object; none when it is missing, unreadable, not
// JSON or not an object.
std::optional<Json> read_state(const fs::path& file) {
  const std::optional<std::string> text = util::read_file(file);
  if (!text) return std::nullopt;
  // A broken file is treated like a missing one, so a detector goes on to its next candidate
  // instead of failing.
  try {
    Json state = util::parse_json(*text);
    if (state.is_object()) return state;
  } catch (const util::InvalidValueError&) {
  }
  return std::nullopt;
}

// Modification time in nanoseconds since the epoch; none when it cannot be read.
std::optional<long long> modified_ns(int dir, const char* file) {
  struct stat st {};
  // With flags 0 a symbolic link is followed, so the time is that of its target. A relative name
  // is looked up from `dir`, and AT_FDCWD stands for the process's working folder.
  if (::fstatat(dir, file, &st, 0) != 0) return std::nullopt;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The first feature workflow whose status is "in_progress".
const std::string_view* in_progress_workflow(const Json& state) {
  // When several workflows are marked in progress, the order of FEATURE_WORKFLOW_PROMPTS decides,
  // not their age.
  for (const std::string_view& name : FEATURE_WORKFLOW_PROMPTS) {
    const Json* status = util::member(state, name, "status");
    if (status && status->is_string() && status->get_ref<const std::string&>() == "in_progress") return &name;
  }
  return nullptr;
}

// A folder's state file and its modification time.
struct StateFile {
  std::string folder;
  std::string file;
  long long modified = 0;
};

// The state files of the folders, newest first; equal times keep the
// folders' order. Reading the newest first lets a detector stop at the
// first that qualifies instead of parsing every file.
std::vector<StateFile> newest_first(const std::string& parent, std::vector<StateFile> files) {
  // Times are read relative to the parent folder: shorter lookups.
  const util::Folder folder = util::Folder::open(parent);
  // The descriptor belongs to `folder`, which must stay alive until the loop has read the times.
  const int dir = folder.fd();
  for (StateFile& f : files) {
    // Each file must begin with the parent and a slash, which the offset skips: for the parent
    // "specs" it is 5 + 1 = 6, turning "specs/001-x/.state/state.json" into
    // "001-x/.state/state.json". If the parent could not be opened, the full path is used.
    const auto modified = dir >= 0 ? modified_ns(dir, f.file.c_str() + parent.size() + 1) : modified_ns(AT_FDCWD, f.file.c_str());
    // A folder without a state file gets time 0. It stays in the list, behind files with ordinary
    // times, and read_state turns it down if it is reached.
    f.modified = modified.value_or(0);
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const StateFile& a, const StateFile& b) { return a.modified > b.modified; });
  return files;
}

// A folder and a name joined as Python's Path prints them ("." + "x" is "x").
std::string join(const std::string& dir, std::string_view name) {
  // The root is treated apart so that "/" and "specs" give "/specs", not "//specs".
  if (dir == ".") return std::string(name);
  return dir == "/" ? dir + std::string(name) : dir + "/" + std::string(name);
}

fs::path working_folder(const std::optional<fs::path>& cwd) {
  if (cwd) return *cwd;
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  // An unreadable working folder gives an empty path instead of an exception, and the callers test
  // for that.
  return ec ? fs::path() : here;
}

// A time stamp as the staleness test reads it: "Z" means UTC, a date alone
// is midnight, no offset is UTC.
std::optional<util::EpochMicros> parse_stamp(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string text = util::replace_all(value.get_ref<const std::string&>(), "Z", "+00:00");
  // Ten characters is the length of YYYY-MM-DD, so midnight is added before parsing.
  if (text.size() == 10) text += "T00:00:00";
  return util::parse_iso_micros(text);
}

}  // namespace

namespace detail {

std::vector<std::string> list_folders(const fs::path& dir) {
  std::vector<std::string> names;
  const util::Folder folder = util::Folder::open(dir);
  // A missing folder gives an empty list, so a project without it simply has no workflow of that
  // kind.
  if (!folder.ok()) return names;
  std::vector<util::FolderEntry> entries;
  util::FolderReader reader;
  reader.entries(folder, entries);
  for (util::FolderEntry& e : entries) {
    if (folder.is_folder(e)) names.push_back(std::move(e.name));
  }
  // Sorting by name fixes the order that the stable sort in newest_first keeps for equal times.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<Json> detect_feature_workflow(const fs::path& cwd) {
  const std::string specs = join(util::display_path(cwd), "specs");
  std::vector<StateFile> files;
  for (const std::string& name : list_folders(specs)) {
    if (name.front() == '.') continue;
    std::string folder = join(specs, name);
    std::string file = folder + "/.state/state.json";
    files.push_back({std::move(folder), std::move(file)});
  }
  // The search ends at the newest file with a workflow in progress. Newer files that are missing,
  // broken or have none in progress are passed over.
  for (const StateFile& candidate : newest_first(specs, std::move(files))) {
    const std::optional<Json> state = read_state(candidate.file);
    const std::string_view* command = state ? in_progress_workflow(*state) : nullptr;
    if (!command) continue;
    const Json* short_name = util::member(*state, "feature", "short_name");
    Json record = Json::object();
    record["type"] = "feature";
    record["feature_dir"] = candidate.folder;
    record["spec_path"] = join(candidate.folder, "spec.md");
    record["plan_path"] = join(candidate.folder, "plan.md");
    record["tasks_path"] = join(candidate.folder, "tasks.md");
    record["command"] = *command;
    // This is the workflow's place in the feature sequence, such as 5 for "implement". The stage
    // within that workflow goes into "current_stage".
    record["stage"] = feature_stage(*command);
    // The inner lookup cannot be null here, because in_progress_workflow has already found a
    // status below this command.
    record["current_stage"] = util::member_or_null(*util::member(*state, *command), "current_stage");
    record["status"] = "in_progress";
    record["feature_name"] = short_name ? *short_name : Json(util::path_name(candidate.folder));
    // The stage update-stage last recorded done, where the state names one.
    const Json* done = util::member(*util::member(*state, *command), "completed_stage");
    if (done != nullptr && done->is_string()) record["completed_stage"] = *done;
    return record;
  }
  return std::nullopt;
}

// There is no status to look for here: an analysis counts as running until "workflow_complete" is
// truthy, and a missing flag means unfinished. Its state file lies directly in the analysis
// folder, without the ".state" level that features have.
std::optional<Json> detect_analysis_workflow(const fs::path& cwd) {
  const std::string analyses = join(util::display_path(cwd), ".analysis");
  std::vector<StateFile> files;
  for (const std::string& name : list_folders(analyses)) {
    std::string folder = join(analyses, name);
    std::string file = folder + "/state.json";
    files.push_back({std::move(folder), std::move(file)});
  }
  for (const StateFile& candidate : newest_first(analyses, std::move(files))) {
    const std::optional<Json> state = read_state(candidate.file);
    if (!state || util::truthy(util::member_or(*state, "workflow_complete", false))) continue;
    Json record = Json::object();
    record["type"] = "analyze-project";
    record["analysis_dir"] = candidate.folder;
    record["command"] = "analyze-project";
    record["stage"] = util::member_or(*state, "current_stage_num", 1);
    record["current_stage"] = util::member_or_null(*state, "current_stage");
    record["status"] = "in_progress";
    record["project_path"] = util::member_or_null(*state, "project_path");
    return record;
  }
  return std::nullopt;
}

// There is a single wiki folder, so no ordering by time is needed. The status comes from the state
// file and is "in_progress" only by default, so a caller cannot assume that value as it can for
// the other two kinds.
std::optional<Json> detect_wiki_workflow(const fs::path& cwd) {
  const std::string wiki = join(util::display_path(cwd), "wiki");
  const std::optional<Json> state = read_state(fs::path(wiki) / "state.json");
  if (!state || util::truthy(util::member_or(*state, "workflow_complete", false))) return std::nullopt;
  Json record = Json::object();
  record["type"] = "wikiforge";
  record["wiki_dir"] = wiki;
  record["command"] = "wikiforge";
  record["stage"] = util::member_or(*state, "current_stage_num", 1);
  record["current_stage"] = util::member_or_null(*state, "current_stage");
  record["status"] = util::member_or(*state, "current_status", "in_progress");
  return record;
}

}  // namespace detail

std::optional<Json> detect_active_workflow(const std::optional<fs::path>& cwd) {
  const fs::path root = working_folder(cwd);
  if (root.empty()) return std::nullopt;
  // The kind outranks the age: a feature in progress hides an analysis or a wiki whose state
  // changed later.
  if (auto record = detail::detect_feature_workflow(root)) return record;
  if (auto record = detail::detect_analysis_workflow(root)) return record;
  return detail::detect_wiki_workflow(root);
}

// The first readable time decides, even if a later key holds a newer one. A state without a
// readable time counts as stale.
bool check_stale_workflow(const Json& state) {
  for (const std::string_view key : TIMESTAMP_KEYS) {
    const Json* value = util::member(state, key);
    if (!value || !util::truthy(*value)) continue;
    const std::optional<util::EpochMicros> at = parse_stamp(*value);
    if (!at) continue;
    // In microseconds: every year a stamp can name fits, unlike the clock's nanoseconds.
    constexpr util::EpochMicros STALE_AFTER = 24LL * 3600 * 1000000 * STALE_WORKFLOW_DAYS;
    // A day is 86,400,000,000 microseconds. An age of exactly the limit is not yet stale, and a
    // time in the future gives a negative age, so it is not stale either.
    return util::epoch_micros(util::now()) - *at > STALE_AFTER;
  }
  return true;
}

std::optional<fs::path> find_most_recent_workflow(const std::vector<fs::path>& candidates) {
  std::optional<fs::path> best;
  long long best_time = 0;
  for (const fs::path& path : candidates) {
    // One that disappears before its time is read is passed over.
    const std::optional<long long> modified = modified_ns(AT_FDCWD, path.c_str());
    // Only a strictly newer file replaces the best one, so the first of equals wins. Testing
    // `best` first lets the first readable file in whatever its time, even 0.
    if (!modified || (best && *modified <= best_time)) continue;
    best = path;
    best_time = *modified;
  }
  return best;
}

bool is_source_code(std::string_view file_path) {
  if (!contains(SOURCE_CODE_EXTENSIONS, util::py_lower(util::path_suffix(file_path)))) return false;
  const std::string name = util::py_lower(util::path_name(file_path));
  // The words count anywhere in the file name, but folder names are not looked at.
  return name.find("test") == std::string::npos && name.find("spec") == std::string::npos;
}

bool is_spec_or_plan(std::string_view file_path) {
  if (contains(SPEC_PLAN_FILES, util::py_lower(util::path_name(file_path)))) return true;
  const std::vector<std::string> parts = util::path_parts(file_path);
  // Only the last five parts count, the file name among them: with 8 parts the search starts at
  // index 3. Shorter paths start at 0, as the unsigned subtraction would wrap.
  const std::size_t first = parts.size() > SPEC_PLAN_DEPTH ? parts.size() - SPEC_PLAN_DEPTH : 0;
  return std::any_of(parts.begin() + static_cast<std::ptrdiff_t>(first), parts.end(),
                     [](const std::string& part) { return contains(SPEC_PLAN_FOLDERS, part); });
}

bool is_test_file(std::string_view file_path) {
  const std::string name = util::py_lower(util::path_name(file_path));
  using util::ends_with;
  if (util::starts_with(name, "test_") || ends_with(name, "_test.py") || ends_with(name, ".test.ts") ||
      ends_with(name, ".test.js") || ends_with(name, ".spec.ts") || ends_with(name, ".spec.js")) {
    return true;
  }
  const std::vector<std::string> parts = util::path_parts(file_path);
  // Folders at any depth count here, unlike in is_spec_or_plan, and must be spelled exactly as in
  // the list.
  return std::any_of(parts.begin(), parts.end(), [](const std::string& part) { return contains(TEST_FOLDERS, part); });
}

std::optional<std::string> classify_artifact(std::string_view file_path, const Json& workflow) {
  const std::string type = util::text_member(workflow, "type");
  const std::string name = util::py_lower(util::path_name(file_path));
  if (type == "feature") {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 5> FEATURE_ARTIFACTS = {{
        {"spec.md", "specification"},
        {"plan.md", "implementation_plan"},
        {"tasks.md", "task_breakdown"},
        {"checklist.md", "quality_checklist"},
        {"clarify.md", "clarification"},
    }};
    for (const auto& [file, kind] : FEATURE_ARTIFACTS) {
      // The whole lowered name must match: "Plan.md" is an implementation plan, "my-plan.md" is
      // not.
      if (name == file) return std::string(kind);
    }
  } else if (type == "analyze-project") {
    if (util::ends_with(name, "-report.md")) return "analysis_report";
    if (util::ends_with(name, "-artifacts.md")) return "modernization_artifacts";
  } else if (type == "wikiforge") {
    const std::vector<std::string> parts = util::path_parts(file_path);
    // The file must lie directly in a folder named "wiki": "wiki/intro.md" is a page,
    // "wiki/api/intro.md" is not. The size check keeps the index from wrapping for a bare file
    // name.
    if (parts.size() >= 2 && parts[parts.size() - 2] == "wiki") return "wiki_page";
  }
  return std::nullopt;
}

bool is_implementing_feature(const Json& workflow) {
  if (util::text_member(workflow, "type") != "feature") return false;
  const Json* stage = util::member(workflow, "stage");
  // The kind is checked first because get<double>() throws on text. Reading a double accepts whole
  // and fractional numbers alike.
  return stage && stage->is_number() && stage->get<double>() >= SPEC_PLAN_REMINDER_STAGE;
}

bool should_remind_spec_plan(const Json* workflow, std::string_view file_path) {
  if (!workflow || !is_implementing_feature(*workflow)) return false;
  // Tested before the source check, so that a script such as "specs/001-x/tool.py" brings no
  // reminder.
  if (is_spec_or_plan(file_path)) return false;
  return is_source_code(file_path);
}

std::string get_relative_path(std::string_view file_path, const std::optional<fs::path>& cwd) {
  const fs::path base = working_folder(cwd);
  if (base.empty()) return std::string(file_path);
  // Both paths go through display_path first, so that they are compared in the same form. A file
  // outside the base comes back as it was given.
  const std::optional<std::string> inside =
      util::relative_to(fs::path(util::display_path(file_path)), fs::path(util::display_path(base)));
  return inside ? *inside : std::string(file_path);
}

}  // namespace quenz_brolt::core::store::flow_sensing
