// Repository-root utilities.
#pragma once

#include <filesystem>

namespace quenz_brolt::core::repo {

namespace fs = std::filesystem;

// The nearest folder at or above `start` (default: the working folder) that
// holds an entry named ".git" (a folder or a file); the file system root
// itself is not tested. Without one, `start` itself. Absolute.
fs::path find_repo_root();
fs::path find_repo_root(const fs::path& start);

// Whether a ".git" entry exists at or above the working folder (or `start`),
// by the same walk as find_repo_root.
bool has_git();
bool has_git(const fs::path& start);

}  // namespace quenz_brolt::core::repo
