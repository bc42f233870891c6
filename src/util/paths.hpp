// Paths: resolution, the inside-the-root test and the printed form.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::util {

namespace fs = std::filesystem;

// The rule for names that agents give (workflow ids, fragment ids, template
// names), safe as one path component: [a-z0-9][a-z0-9._-]* without "..".
bool is_safe_name(std::string_view name);

// Absolute against the working folder, symbolic links of the existing part
// resolved, "." and ".." folded (Python's Path.resolve, not strict). Never throws.
fs::path resolve_path(const fs::path& path);

// True when the resolved path lies at or below the resolved root, compared
// component by component ("/repo2" is not inside "/repo"). A NUL byte fails.
bool is_inside(const fs::path& path, const fs::path& root);

// The candidate joined to the root (an absolute candidate replaces it),
// resolved, when it lies inside the resolved root; none otherwise.
std::optional<fs::path> resolve_inside(const fs::path& root, std::string_view candidate);

// Whether writing or creating `path` stays inside `root`: the path lies
// inside it with every symbolic link on the way followed, a dangling one
// (whose target a write would create) too. A loop of links, a link that
// cannot be read and a NUL byte do not stay inside.
bool write_stays_inside(const fs::path& path, const fs::path& root);

// A root resolved once, for the containment tests of several paths against
// it (each resolution of the root costs a system call per component).
class ResolvedRoot {
 public:
  explicit ResolvedRoot(const fs::path& root);
  // The path resolved when it lies at or below the root, as is_inside tests
  // it; none otherwise.
  std::optional<fs::path> resolve(const fs::path& path) const;

 private:
  bool usable_;  // false for a root with a NUL byte: nothing lies inside it
  fs::path resolved_;
};

// The text of a path as Python's PurePosixPath prints it: "./data/x" is
// "data/x", "a//b/" is "a/b", "" is ".".
std::string display_path(std::string_view path);
std::string display_path(const fs::path& path);

// Python's PurePath name parts: ".gitignore" has no suffix, "a." has none.
std::string path_name(std::string_view path);
std::string path_suffix(std::string_view path);
std::string path_stem(std::string_view path);
// Python's PurePosixPath parts: "/a//b/./c" is {"/", "a", "b", "c"}; "" and
// "." have none.
std::vector<std::string> path_parts(std::string_view path);

// The path relative to base as text, when path lies below base.
std::optional<std::string> relative_to(const fs::path& path, const fs::path& base);

// The path joined to `base` (an absolute path stays as it is) and folded
// lexically (links are not followed), as text relative to `base` when it lies
// at or below it ("." for the base itself), else absolute: "../p/specs/x" and
// "/w/p/specs/x/" against "/w/p" are both "specs/x". `base` is made absolute
// against the working folder first.
std::string lexical_relative(std::string_view path, const fs::path& base);

// The running program's file as the kernel names it (/proc/self/exe); empty
// when it cannot be read.
fs::path executable_path();

}  // namespace quenz_brolt::util
