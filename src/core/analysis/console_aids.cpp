/*
 * Checks command-line input and works out the output folder and main language for repository-wide
 * commands. A failed check ends in one helper that reports and throws, so the code after it can
 * rely on the tested value. Finding the output folder may ask git for the current branch, while
 * language detection only counts table matches and never rejects.
 */
#include "core/analysis/console_aids.hpp"

#include "core/analysis/git.hpp"
#include "util/errors.hpp"
#include "util/log.hpp"
#include "util/naming.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"

#include <sys/stat.h>

namespace quenz_brolt::core::analysis::console_aids {

namespace {

constexpr util::log::Logger LOG{"quenz_brolt.core.console_aids"};

[[noreturn]] void reject(const std::string& message, util::Console* console) {
  if (console != nullptr) {
    // Only the message is escaped: square brackets in a path would otherwise be read as markup,
    // while the red prefix must stay markup.
    console->print("[red]Error:[/red] " + util::escape_markup(message));
  } else {
    LOG.error(message);
  }
  throw util::ExitRequest(1, message);
}

// The match is exact, so the caller lower-cases first. The view returned points into the static
// table and outlives the call.
std::optional<std::string_view> language_of(std::string_view extension) {
  for (const auto& [ext, language] : EXT_TO_LANG) {
    if (ext == extension) return language;
  }
  return std::nullopt;
}

}  // namespace

fs::path validate_project_path(const fs::path& project_path, util::Console* console) {
  const fs::path resolved = util::resolve_path(project_path);
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) reject("Project path does not exist: " + resolved.string(), console);
  if (!S_ISDIR(st.st_mode)) reject("Project path is not a directory: " + resolved.string(), console);
  return resolved;
}

fs::path resolve_output_dir(const std::optional<std::string>& analysis_dir, const std::optional<std::string>& wiki_dir,
                            const OutputDirType& output_type, bool auto_detect, util::Console* console) {
  if (output_type == "wiki") return wiki_dir && !wiki_dir->empty() ? fs::path(*wiki_dir) : fs::path("wiki");
  if (analysis_dir && !analysis_dir->empty()) return fs::path(*analysis_dir) / "data";
  if (!auto_detect) reject("Analysis directory required. Use --analysis-dir to specify.", console);
  // One question to git answers both: the branch and the folder it names.
  std::optional<std::string> branch;
  // Both failures leave branch empty, so they share the rejection below with a branch of another
  // kind.
  try {
    branch = git::get_current_branch();
  } catch (const git::DetachedHeadError&) {
  } catch (const git::GitNotAvailableError&) {
  }
  if (!branch || !git::is_analysis_branch(*branch)) {
    reject("Not on analysis branch. Use --analysis-dir to specify.", console);
  }
  // The prefix test is not enough: "analysis/a/b" passes it, but "a/b" holds a slash and yields no
  // folder.
  const auto folder = git::folder_name_of_branch(*branch);
  if (!folder) reject("Could not detect analysis folder from branch", console);
  return fs::path(".analysis") / *folder / "data";
}

std::string detect_primary_language(const std::vector<std::string>& source_extensions) {
  util::FrequencyTable counts;
  for (const auto& extension : source_extensions) {
    // ".PY", ".pyi", ".ts" and ".md" count python 2 and typescript 1, which gives "python"; ".md"
    // adds nothing.
    if (const auto language = language_of(util::py_lower(extension))) counts.add(*language);
  }
  if (counts.empty()) return "unknown";
  return counts.most_common(1).front().first;
}

VektanMode validate_vektan_mode(const std::string& mode, util::Console* console) {
  if (mode != "cli" && mode != "mcp" && mode != "auto") {
    reject("Invalid mode '" + mode + "'. Use: cli, mcp, or auto", console);
  }
  return mode;
}

}  // namespace quenz_brolt::core::analysis::console_aids
