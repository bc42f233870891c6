// The file tools: data and report files of an analysis, analysis and wiki
// state updates, file listings and statistics, report checks.
#include "server/tool_support.hpp"

#include "commands/project/project.hpp"
#include "commands/survey_driver/survey_driver.hpp"
#include "core/stage/stage_status.hpp"
#include "core/store/state.hpp"
#include "setup/user_files.hpp"
#include "util/clock.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/glob.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"

#include <algorithm>
#include <fstream>
#include <map>

namespace quenz_brolt::server::tools {

namespace {

// A plain file name with the suffix: no folder part, no NUL.
std::string checked_file_name(const Json& args, std::string_view suffix) {
  const std::string name = text_arg(args, "filename").value_or("");
  // The explicit length 3 keeps the NUL in the set of refused characters; built from the bare
  // literal, the view would stop before it.
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
  if (!plain) throw util::InvalidValueError("filename must be a plain file name: " + name);
  // A name that is only the suffix is refused: ".json" has 5 characters and needs at least one
  // more. Testing the length first also keeps the unsigned subtraction from wrapping for shorter
  // names.
  if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    throw util::InvalidValueError("filename must end in " + std::string(suffix) + ": " + name);
  }
  return name;
}

// Adds the file to the artifacts of the stage (the current one when none is
// named); false when there is no analysis state or no stage to name.
bool track_artifact(const fs::path& folder, std::optional<std::string> stage, const std::string& artifact) {
  core::store::AnalysisStateManager manager(folder);
  if (!manager.exists()) return false;
  const core::store::AnalysisState state = manager.load();
  if (!stage || stage->empty()) stage = state.current_stage;
  if (stage->empty()) return false;
  std::vector<std::string> artifacts;
  // The update needs a status, so the recorded one is handed back unchanged; a stage with no
  // record or no status yet counts as in progress.
  std::string status = "in_progress";
  if (const auto* record = state.stage(*stage)) {
    artifacts = record->artifacts;
    if (!record->status.empty()) status = record->status;
  }
  // Writing the same file again leaves a single entry. The update carries the whole list, recorded
  // artifacts first, not just the new one.
  if (std::find(artifacts.begin(), artifacts.end(), artifact) == artifacts.end()) artifacts.push_back(artifact);
  core::store::StageUpdate update;
  update.artifacts = std::move(artifacts);
  manager.update_stage(*stage, status, update);
  return true;
}

// The byte count is the length of the whole text written, so after an append it covers the earlier
// part as well.
ToolOutcome written(const fs::path& root, const fs::path& file, std::size_t bytes, bool tracked) {
  Json answer = Json::object();
  answer["written"] = true;
  answer["path"] = setup::shown_path(root, file);
  answer["bytes"] = bytes;
  answer["tracked"] = tracked;
  return result(std::move(answer));
}

// The default values double as the answer for a report that does not exist.
struct TextStats {
  long long size = 0;
  long long lines = 0;
  bool has_content = false;
};

TextStats text_stats(const fs::path& file) {
  TextStats stats;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw util::OsError("Cannot read " + file.string());
  char buffer[1 << 16];
  // Kept across chunks, since the final byte decides whether an unfinished last line is counted.
  char last = '\n';
  while (in) {
    // The last read usually comes up short and sets the stream's fail state, but gcount still
    // tells how many bytes arrived. They are counted before the loop condition ends the loop.
    in.read(buffer, sizeof buffer);
    const auto n = in.gcount();
    for (std::streamsize i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c == '\n') ++stats.lines;
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') stats.has_content = true;
    }
    if (n > 0) last = buffer[n - 1];
    stats.size += n;
  }
  // "a\nb" holds one newline and ends in b, which makes 2 lines; "a\nb\n" also makes 2; an empty
  // file has 0.
  if (stats.size > 0 && last != '\n') ++stats.lines;
  return stats;
}

// The tree's share of an enumeration answer, in bytes of compact JSON.
constexpr std::size_t MAX_TREE_BYTES = 1024 * 1024;

// Comparing whole texts instead of parsing a number refuses forms such as Q0, Q01, Q11 and a
// lower-case q1.
bool is_question_key(const std::string& key) {
  if (key.size() < 2 || key[0] != 'Q') return false;
  const std::string digits = key.substr(1);
  return digits == "1" || digits == "2" || digits == "3" || digits == "4" || digits == "5" || digits == "6" ||
         digits == "7" || digits == "8" || digits == "9" || digits == "10";
}

}  // namespace

// The name and the content are checked before the analysis folder is looked up, so a bad call
// touches no file. The parse is a check only: the content is stored byte for byte as it was given,
// with its own layout.
ToolOutcome write_data(const Json& args) {
  const fs::path root = repo_root();
  const std::string name = checked_file_name(args, ".json");
  const std::string content = text_arg(args, "content").value_or("");
  try {
    util::parse_json(content);
  } catch (const util::JsonParseError& e) {
    throw util::InvalidValueError(std::string("content is not a JSON document: ") + e.what());
  }
  const fs::path folder = analysis_folder(root, args);
  const fs::path file = folder / "data" / name;
  write_inside(root, file, content);
  // Recorded after the write, so a write that throws leaves no artifact entry behind. The flag in
  // the answer tells whether there was a stage to record it under; the file stays written either
  // way.
  const bool tracked = track_artifact(folder, text_arg(args, "stage"), setup::shown_path(root, file));
  return written(root, file, content.size(), tracked);
}

// An append is a read followed by a full rewrite, so both modes share the same write and tracking
// steps. Asking to append to a report that does not exist yet simply creates it.
ToolOutcome write_report(const Json& args) {
  const fs::path root = repo_root();
  const std::string name = checked_file_name(args, ".md");
  std::string content = text_arg(args, "content").value_or("");
  const fs::path folder = analysis_folder(root, args);
  const fs::path file = folder / "reports" / name;
  if (bool_arg(args, "append") && util::path_exists(file)) {
    // Checked before the read, so that no text from outside the repository is copied into the
    // report.
    if (!util::is_inside(file, root)) {
      throw util::InvalidValueError("filename must lie inside the repository: " + setup::shown_path(root, file));
    }
    std::string error;
    const auto earlier = util::read_file(file, &error);
    if (!earlier) throw util::OsError("Cannot read " + setup::shown_path(root, file) + ": " + error);
    // Joined without a separator: "a" followed by "b" gives "ab", so the caller supplies any line
    // break between the parts.
    content = *earlier + content;
  }
  write_inside(root, file, content);
  const bool tracked = track_artifact(folder, text_arg(args, "stage"), setup::shown_path(root, file));
  return written(root, file, content.size(), tracked);
}

// Merges answers into the stored ones, all or nothing: each key is checked before the state is
// read, and one bad key refuses the call. With Q1 = a and Q2 = b stored, passing Q2 = c and Q3 = d
// leaves a, c, d.
ToolOutcome update_preferences(const Json& args) {
  const fs::path root = repo_root();
  const Json& preferences = args.at("preferences");
  std::string bad;
  for (const auto& [key, value] : preferences.items()) {
    // Bad keys are gathered instead of stopping at the first, so one message names them all.
    if (!is_question_key(key) || value.is_object() || value.is_array()) bad += (bad.empty() ? "" : ", ") + key;
  }
  if (!bad.empty()) {
    throw util::InvalidValueError("preferences takes answers Q1 to Q10 (text, number or boolean); refused: " + bad);
  }
  const fs::path folder = analysis_folder(root, args);
  const fs::path file = folder / "state.json";
  auto state = read_json_object(file);
  // A state file is never created here; preferences belong to an analysis that has already begun.
  if (!state) throw util::InvalidValueError("No analysis state in " + setup::shown_path(root, folder));
  Json merged = util::member_or_null(*state, "preferences");
  // Missing preferences, or a stored value that is no object, start from an empty set.
  if (!merged.is_object()) merged = Json::object();
  for (const auto& [key, value] : preferences.items()) merged[key] = value;
  (*state)["preferences"] = merged;
  (*state)["last_updated"] = util::iso_utc(util::now());
  write_json_document(root, file, *state);
  Json answer = Json::object();
  answer["updated"] = true;
  answer["state_file"] = setup::shown_path(root, file);
  answer["preferences"] = std::move(merged);
  return result(std::move(answer));
}

// Changes only the fields that were passed and stamps the time. Unlike the preferences update, it
// starts from a new wiki state when the file yields none.
ToolOutcome wikiforge_update_state(const Json& args) {
  const fs::path root = repo_root();
  const fs::path wiki = inside_repo(root, text_arg(args, "wiki_dir").value_or(""), "wiki_dir");
  const fs::path file = wiki / "state.json";
  Json state = read_json_object(file).value_or(core::store::new_wiki_state());
  if (const auto status = text_arg(args, "status")) state["current_status"] = *status;
  if (const auto page = int_arg(args, "current_page")) state["current_page"] = *page;
  // The passed value replaces the stored one as a whole, so a caller adding a page must send the
  // earlier pages too. A null counts as not passed.
  if (const auto it = args.find("pages_completed"); it != args.end() && !it->is_null()) state["pages_completed"] = *it;
  state["last_updated"] = util::iso_utc(util::now());
  write_json_document(root, file, state);
  Json answer = Json::object();
  answer["updated"] = true;
  answer["wiki_dir"] = setup::shown_path(root, wiki);
  // Read back from the merged state, so a call without a status reports the one already stored.
  answer["status"] = util::text_member(state, "current_status");
  return result(std::move(answer));
}

ToolOutcome list_files(const Json& args) {
  const fs::path root = repo_root();
  const std::string given = text_arg(args, "path").value_or(".");
  const fs::path base = inside_repo(root, given, "path");
  if (!util::is_directory(base)) throw util::InvalidValueError("Not a folder: " + given);
  const std::string pattern = text_arg(args, "pattern").value_or("*");
  // Refuses absolute patterns and ones that climb upward at the start or in the middle, such as
  // "../x" or "a/../b". The matches are still checked one by one below.
  if (pattern.empty() || pattern[0] == '/' || pattern == ".." || pattern.rfind("../", 0) == 0 ||
      pattern.find("/../") != std::string::npos || pattern.find('\0') != std::string::npos) {
    throw util::InvalidValueError("pattern must be relative and stay below path: " + pattern);
  }
  const auto limit = static_cast<std::size_t>(int_arg(args, "max_files").value_or(200));
  Json files = Json::array();
  bool truncated = false;
  for (const auto& match : util::glob(base, pattern)) {
    const std::string shown = setup::shown_path(root, match);
    // Covers the folder itself, its contents at the root, and the same folder of a nested
    // repository. The trailing slash in the tests keeps names such as .github and .gitignore in
    // the listing.
    if (shown == ".git" || shown.rfind(".git/", 0) == 0 || shown.find("/.git/") != std::string::npos) continue;
    if (!util::is_regular_file(match) || !util::is_inside(match, root)) continue;
    // Tested after the filters and before adding, so truncated means that one more listable file
    // exists: with a limit of 200, exactly 200 files give false and the 201st gives true.
    if (files.size() == limit) {
      truncated = true;
      break;
    }
    std::error_code ec;
    // A size that cannot be read, for instance because the file has just vanished, is reported as
    // 0 and the listing goes on.
    const auto size = fs::file_size(match, ec);
    Json entry = Json::object();
    entry["path"] = shown;
    entry["name"] = match.filename().string();
    entry["size"] = ec ? 0 : static_cast<long long>(size);
    files.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["count"] = files.size();
  answer["truncated"] = truncated;
  answer["files"] = std::move(files);
  return result(std::move(answer));
}

ToolOutcome file_stats(const Json& args) {
  const fs::path root = repo_root();
  const std::string given = text_arg(args, "path").value_or("");
  const fs::path path = inside_repo(root, given, "path");
  if (!util::path_exists(path)) throw util::InvalidValueError("No such file or folder: " + given);
  Json answer = Json::object();
  answer["path"] = setup::shown_path(root, path);
  if (util::is_directory(path)) {
    std::error_code ec;
    long long children = 0;
    // Counts direct entries only; a subfolder is one, whatever it holds. With the error code
    // passed in, a failure ends the loop instead of throwing.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) ++children;
    answer["type"] = "directory";
    answer["child_count"] = children;
  } else if (util::is_regular_file(path)) {
    const TextStats stats = text_stats(path);
    answer["type"] = "file";
    answer["size"] = stats.size;
    answer["lines"] = stats.lines;
  } else {
    answer["type"] = "other";
  }
  return result(std::move(answer));
}

// A missing report is a normal answer, with exists false and zero counts, not an error. A path
// that is there but is no regular file, such as a folder, is treated the same way.
ToolOutcome verify_report(const Json& args) {
  const fs::path root = repo_root();
  const std::string name = text_arg(args, "filename").value_or("");
  fs::path file;
  if (name.find('/') == std::string::npos) {
    // A name under the current analysis's reports/, else in the repository root.
    try {
      file = analysis_folder(root, args) / "reports" / name;
    } catch (const util::InvalidValueError&) {
      // The fallback to the repository root is for calls that leave the analysis open. When the
      // caller named one, its error must surface, or a different file would be reported on.
      if (args.contains("analysis_dir")) throw;
      file = inside_repo(root, name, "filename");
    }
  } else {
    file = inside_repo(root, name, "filename");
  }
  // Needed for the path built under reports/, and placed before the file is opened.
  if (!util::is_inside(file, root)) throw util::InvalidValueError("filename must lie inside the repository: " + name);
  Json answer = Json::object();
  const bool exists = util::is_regular_file(file);
  const TextStats stats = exists ? text_stats(file) : TextStats{};
  answer["exists"] = exists;
  answer["path"] = setup::shown_path(root, file);
  answer["size"] = stats.size;
  answer["lines"] = stats.lines;
  answer["has_content"] = stats.has_content;
  if (exists && file.filename() == "analysis-report.md") {
    // The final analysis report also passes or fails the report gate.
    CapturedConsole checks;
    Json gate = Json::object();
    // The check has to run before its text is collected on the next line, because it fills the
    // captured console.
    gate["passed"] = commands::project::verify_analysis_report(file.string(), checks.console());
    gate["checks"] = setup::rstrip_text(checks.text());
    answer["gate"] = std::move(gate);
  }
  return result(std::move(answer));
}

// Scans the project once and derives the answer from that manifest. The depth limits only the
// tree; the statistics, file structure and tech stack are built from the full manifest.
ToolOutcome enumerate_project(const Json& args) {
  const fs::path root = repo_root();
  const fs::path folder = project_folder(root, args);
  const auto depth = static_cast<std::size_t>(int_arg(args, "max_depth").value_or(3));
  CapturedConsole progress;
  const Json manifest = commands::project::enumerate_project(folder, std::nullopt, commands::project::SIZE_MAX_FILE,
                                                             false, progress.console());
  // The tree down to the depth: every folder with the number of files below
  // it, and the files of the shown levels.
  std::map<std::string, long long> folders;
  std::vector<std::string> shown_files;
  for (const auto& file : util::member_or_null(manifest, "files")) {
    const std::string path = util::text_member(file, "path");
    // The level is the number of slashes plus one. With depth 2, "a/b/c.txt" adds one to "a/" and
    // to "a/b/" and ends at level 3, so the file itself is not shown. Files below the depth still
    // count in their shown ancestors, and a folder without files in the manifest gets no entry.
    std::size_t level = 1;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1), ++level) {
      if (level <= depth) ++folders[path.substr(0, slash) + "/"];
    }
    if (level <= depth) shown_files.push_back(path);
  }
  // The map sorts by path and so merges folders and files into one order. A folder's key ends in a
  // slash and is a prefix of the paths under it, which puts "src/" ahead of "src/a.cpp".
  std::map<std::string, Json> entries;
  for (const auto& [path, count] : folders) {
    Json entry = Json::object();
    entry["path"] = path;
    entry["type"] = "directory";
    entry["files"] = count;
    entries[path] = std::move(entry);
  }
  for (const auto& path : shown_files) {
    Json entry = Json::object();
    entry["path"] = path;
    entry["type"] = "file";
    entries[path] = std::move(entry);
  }
  // The answer carries the tree twice (as text and as structured content)
  // and a client reads at most 10 MiB a message: the tree is cut at a size
  // that keeps the whole answer well under that.
  Json tree = Json::array();
  std::size_t tree_bytes = 0;
  for (auto& [path, entry] : entries) {
    // The 2 extra bytes allow for separators around each entry.
    tree_bytes += util::to_json_compact(entry).size() + 2;
    // Stops at the first entry that does not fit instead of trying smaller ones, so the tree is an
    // unbroken beginning of the sorted order, as the note says.
    if (tree_bytes > MAX_TREE_BYTES) break;
    tree.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["success"] = true;
  answer["path"] = setup::shown_path(root, folder);
  answer["max_depth"] = depth;
  // The loop above moved values out of the map but removed no keys, so its size is still the full
  // number of entries.
  if (tree.size() < entries.size()) {
    answer["truncated"] = true;
    answer["tree_entries"] = entries.size();
    answer["note"] = "The tree shows the first " + std::to_string(tree.size()) + " of " +
                     std::to_string(entries.size()) + " entries; " + std::to_string(entries.size() - tree.size()) +
                     " were left out. `quenz-brolt enumerate-project " +
                     util::shell_quote(setup::shown_path(root, folder)) +
                     " --output <file>` writes the whole manifest to a file.";
  }
  answer["enumeration_method"] = util::text_member(util::member_or_null(manifest, "scan_info"), "enumeration_method");
  answer["statistics"] = util::member_or_null(manifest, "statistics");
  // Moved only now, because the note above still needs the size of the tree.
  answer["tree"] = std::move(tree);
  answer["structure"] = commands::project::generate_file_structure(manifest);
  answer["tech_stack"] = commands::project::detect_tech_stack(manifest, folder);
  return result(std::move(answer));
}

ToolOutcome update_stage(const Json& args) {
  const auto skill = text_arg(args, "skill");
  const auto prompt = text_arg(args, "prompt");
  // Either name selects the workflow, and giving both is fine as long as they agree.
  if (skill && prompt && *skill != *prompt) {
    throw util::InvalidValueError("skill and prompt name different workflows: " + *skill + ", " + *prompt);
  }
  core::stage::UpdateStageArgs update;
  update.workflow = skill ? *skill : prompt.value_or("");
  if (update.workflow.empty()) throw util::InvalidValueError("skill (or prompt) is required");
  update.stage = text_arg(args, "stage_id");
  update.status = text_arg(args, "status").value_or("");
  update.feature_dir = text_arg(args, "feature_dir");
  update.wiki_dir = text_arg(args, "wiki_dir");
  // Taken from the repository root like every path of a tool; below specs/
  // the state store finds a bare folder name itself.
  if (update.feature_dir && !update.feature_dir->empty()) inside_repo(repo_root(), *update.feature_dir, "feature_dir");
  update.analysis_stage = commands::survey_driver::recorded_stage_of;
  // The artifacts travel as one comma-separated text: a.md and b.md become "a.md,b.md". A comma
  // inside a path would split it in two, hence the refusal. An empty list leaves the field unset,
  // just like a missing one.
  if (const auto artifacts = text_list_arg(args, "artifacts"); artifacts && !artifacts->empty()) {
    std::string joined;
    for (const auto& artifact : *artifacts) {
      if (artifact.find(',') != std::string::npos) throw util::InvalidValueError("An artifact path holds a comma: " + artifact);
      joined += (joined.empty() ? "" : ",") + artifact;
    }
    update.artifacts = joined;
  }
  std::ostringstream boxes;
  CapturedConsole notices;
  core::stage::StageIo io;
  // The run writes through these pointers, so both buffers are declared outside the call and read
  // only after it returns.
  io.out = &boxes;
  io.console = &notices.console();
  io.err_console = &notices.console();
  const bool ok = core::stage::run_update_stage(update, io);
  Json answer = Json::object();
  // Recording a failed stage can succeed: updated is then false, yet the call is not marked as an
  // error, since that mark depends on the run alone.
  answer["updated"] = ok && update.status != "failed";
  answer["stage_id"] = *update.stage;
  answer["status"] = update.status;
  answer["workflow"] = update.workflow;
  // Notices come first and boxes second, whatever order they were printed in, because they are
  // captured separately.
  answer["message"] = setup::rstrip_text(notices.text() + boxes.str());
  return result(std::move(answer), !ok);
}

}  // namespace quenz_brolt::server::tools
