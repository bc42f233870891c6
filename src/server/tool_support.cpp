/*
 * Turns loosely typed JSON arguments into typed values and paths, and gives the tool operations
 * one way to find, read and write files of the repository. The argument readers treat a missing
 * key and a wrongly typed one alike, as absent, and leave the default to the caller. Folder
 * arguments pass through inside_repo before anything else looks at them. Refusals made here are
 * thrown, so an operation can chain these calls without testing each one.
 */
#include "server/tool_support.hpp"

#include "core/analysis/console_aids.hpp"
#include "core/repo/feature_locator.hpp"
#include "core/repo/utils.hpp"
#include "core/store/state.hpp"
#include "setup/user_files.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/paths.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace quenz_brolt::server::tools {

ToolOutcome result(Json value, bool is_error) {
  ToolOutcome outcome;
  outcome.value = std::move(value);
  outcome.is_error = is_error;
  return outcome;
}

// Builds on result(), so the two outcomes differ in the structured flag alone.
ToolOutcome unstructured(Json value, bool is_error) {
  ToolOutcome outcome = result(std::move(value), is_error);
  outcome.structured = false;
  return outcome;
}

std::optional<std::string> text_arg(const Json& args, std::string_view key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<long long> int_arg(const Json& args, std::string_view key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    // The comparison is made on unsigned values because a direct conversion would wrap:
    // 18446744073709551615 would turn into -1, while here it becomes 9223372036854775807.
    return static_cast<long long>(std::min(it->get<std::uint64_t>(), MAX));
  }
  return it->get<long long>();
}

bool bool_arg(const Json& args, std::string_view key, bool fallback) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

std::optional<std::vector<std::string>> text_list_arg(const Json& args, std::string_view key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> items;
  for (const auto& item : *it) {
    // Items of another type are dropped, so ["a", 3, "b"] gives two strings. An empty array gives
    // an empty list, not nullopt.
    if (item.is_string()) items.push_back(item.get<std::string>());
  }
  return items;
}

fs::path repo_root() { return core::repo::find_repo_root(); }

fs::path inside_repo(const fs::path& root, std::string_view path, std::string_view what) {
  const auto resolved = util::resolve_inside(root, path);
  if (!resolved) {
    throw util::InvalidValueError(std::string(what) + " must lie inside the repository: " + std::string(path));
  }
  return *resolved;
}

fs::path project_folder(const fs::path& root, const Json& args) {
  const fs::path folder = inside_repo(root, text_arg(args, "path").value_or("."), "path");
  // Declared outside the try block so that the handler can still read what the validator printed.
  CapturedConsole refusal;
  try {
    return core::analysis::console_aids::validate_project_path(folder, &refusal.console());
  } catch (const util::ExitRequest&) {
    throw util::InvalidValueError(setup::strip_text(refusal.text()));
  }
}

namespace {

// The folder of an analysis branch "analysis/<name>", when it exists.
std::optional<fs::path> branch_analysis_folder(const fs::path& root, const std::string& branch) {
  constexpr std::string_view PREFIX = "analysis/";
  // With position 0, rfind looks at the start of the name only, which makes this a prefix test.
  if (branch.rfind(PREFIX, 0) != 0) return std::nullopt;
  const std::string name = branch.substr(PREFIX.size());
  // The name is joined to a path below, so it has to be a single plain component: "analysis/shop"
  // leads to .analysis/shop, while "analysis/a/b" and "analysis/.." give no folder.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const fs::path folder = root / ".analysis" / name;
  if (!util::is_directory(folder) || !util::is_inside(folder, root)) return std::nullopt;
  return folder;
}

}  // namespace

fs::path analysis_folder(const fs::path& root, const Json& args) {
  if (const auto given = text_arg(args, "analysis_dir")) {
    const fs::path folder = inside_repo(root, *given, "analysis_dir");
    if (!util::is_directory(folder)) throw util::InvalidValueError("Analysis folder not found: " + *given);
    return folder;
  }
  // A variable that names no existing analysis folder is not an error; the search goes on with the
  // checked-out branch.
  if (const char* env = std::getenv("TALLWEN_ANALYSIS_BRANCH"); env != nullptr) {
    if (auto folder = branch_analysis_folder(root, env)) return *folder;
  }
  if (const auto branch = core::repo::current_branch(root)) {
    if (auto folder = branch_analysis_folder(root, *branch)) return *folder;
  }
  try {
    const fs::path latest = core::store::find_latest_analysis_folder(root / ".analysis");
    // A newest folder outside the root is passed over and ends in the same error as having no
    // folder.
    if (util::is_inside(latest, root)) return latest;
  } catch (const util::NotFoundError&) {
  }
  throw util::InvalidValueError(
      "No analysis folder found: run quenz_brolt_execute_stage(skill=\"analyze-project\", stage=1) first, or pass "
      "analysis_dir");
}

std::optional<Json> read_json_object(const fs::path& file) {
  std::string error;
  // Absence is kept apart from damage: a caller may start a new document on nullopt, but the
  // exceptions below stop it from replacing a file it could not understand.
  if (!util::path_exists(file)) return std::nullopt;
  const auto text = util::read_file(file, &error);
  if (!text) throw util::InvalidValueError("Cannot read " + file.string() + ": " + error);
  Json document;
  try {
    document = util::parse_json(*text);
  } catch (const util::JsonParseError& e) {
    throw util::InvalidValueError("Corrupted file " + file.string() + " (left unchanged): " + e.what());
  }
  if (!document.is_object()) throw util::InvalidValueError("Corrupted file " + file.string() + " (left unchanged): not a JSON object");
  return document;
}

void write_inside(const fs::path& root, const fs::path& file, std::string_view content) {
  // A path refused here raises InvalidValueError; one that the writer itself reports as leading
  // outside raises OsError below.
  if (!util::is_inside(file, root)) throw util::InvalidValueError("Refusing to write outside the repository: " + file.string());
  const auto written = setup::write_user_file(root, file, content);
  if (!written.ok()) {
    const std::string why = written.outcome == setup::WriteOutcome::LeadsOutside ? "it leads outside the repository"
                                                                                 : written.error;
    throw util::OsError("Cannot write " + setup::shown_path(root, file) + ": " + why);
  }
}

void write_json_document(const fs::path& root, const fs::path& file, const Json& document) {
  write_inside(root, file, util::to_json(document) + "\n");
}

}  // namespace quenz_brolt::server::tools
