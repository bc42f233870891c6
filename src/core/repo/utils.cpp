/*
 * Finds the repository root by climbing from a start folder to the first one holding ".git".
 * find_repo_root and has_git share that walk, so they agree on what counts as a repository.
 */
#include "core/repo/utils.hpp"

#include <optional>
#include <system_error>

namespace quenz_brolt::core::repo {

namespace {

fs::path absolute_start(const fs::path& start) {
  std::error_code ec;
  fs::path dir = start;
  if (!dir.is_absolute()) {
    const fs::path cwd = fs::current_path(ec);
    if (!ec) dir = cwd / dir;
  }
  dir = dir.lexically_normal();
  // Without this the first parent_path would only drop the slash and test the same folder twice.
  if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();  // "a/b/" is "a/b"
  return dir;
}

std::optional<fs::path> find_git_folder(const fs::path& from) {
  fs::path dir = absolute_start(from);
  std::error_code ec;
  // The parent of "/" is "/" again; without the comparison the loop would not end there.
  while (dir.has_parent_path() && dir.parent_path() != dir) {
    if (fs::exists(dir / ".git", ec)) return dir;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

fs::path working_folder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") : cwd;
}

}  // namespace

fs::path find_repo_root() { return find_repo_root(working_folder()); }

fs::path find_repo_root(const fs::path& start) {
  if (auto found = find_git_folder(start)) return *found;
  return absolute_start(start);
}

bool has_git() { return has_git(working_folder()); }

bool has_git(const fs::path& start) { return find_git_folder(start).has_value(); }

}  // namespace quenz_brolt::core::repo
