/*
 * Turns a project path typed for a command into a resolved folder, or ends the command by an
 * exception once the reason has been shown.
 */
#include "core/console_aids.hpp"

#include "util/errors.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

#include <sys/stat.h>

namespace quenz_brolt::core::console_aids {

namespace {

constexpr util::log::Logger LOG{"quenz_brolt.core.console_aids"};

[[noreturn]] void reject(const std::string& message, util::Console* console) {
  if (console != nullptr) {
    console->print("[red]Error:[/red] " + util::escape_markup(message));
  } else {
    LOG.error(message);
  }
  // As this throws, the checks in validate_project_path need no return after a rejection.
  throw util::ExitRequest(1, message);
}

}  // namespace

fs::path validate_project_path(const fs::path& project_path, util::Console* console) {
  const fs::path resolved = util::resolve_path(project_path);
  struct stat st {};
  // Messages name the resolved path, which shows what a relative one came to.
  if (::stat(resolved.c_str(), &st) != 0) reject("Project path does not exist: " + resolved.string(), console);
  if (!S_ISDIR(st.st_mode)) reject("Project path is not a directory: " + resolved.string(), console);
  return resolved;
}

}  // namespace quenz_brolt::core::console_aids
