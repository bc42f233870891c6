// Whether a write would leave the repository: the path, with every symbolic
// link on the way followed (a dangling one too), must lie inside the root.
#pragma once

#include <filesystem>

namespace quenz_brolt::commands {

namespace fs = std::filesystem;

// True when writing or creating `path` would land outside `root`: the path
// lies outside it, or a link on the way (also one whose target does not
// exist yet) points out of it.
bool leads_outside(const fs::path& root, const fs::path& path);

}  // namespace quenz_brolt::commands
