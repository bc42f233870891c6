// Validation shared by the command-line commands of the repository-wide
// workflows. A validator that rejects its input shows one message (on the
// console given, prefixed "[red]Error:[/red] "; else logged at error level
// on "quenz_brolt.core.console_aids") and raises util::ExitRequest(1), so
// nothing of the caller's command runs after it.
#pragma once

#include "util/console.hpp"

#include <filesystem>

namespace quenz_brolt::core::console_aids {

namespace fs = std::filesystem;

// The project folder made absolute (from the working folder) with links,
// "." and ".." resolved; rejects a path where nothing exists ("Project path
// does not exist: ") or that is no folder ("Project path is not a
// directory: ").
fs::path validate_project_path(const fs::path& project_path, util::Console* console = nullptr);

}  // namespace quenz_brolt::core::console_aids
