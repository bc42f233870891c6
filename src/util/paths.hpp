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
// it. A path that lies lexically at or below the root (as given or as
// resolved) is resolved from the resolved root on, one lstat per component
// below it (a link read where there is one), with the result resolve_path
// gives; any other path by resolve_path. Each path is resolved once per
// object: an object serves one request.
class ResolvedRoot {
 public:
  explicit ResolvedRoot(const fs::path& root);
  // The resolved root; empty for a root with a NUL byte.
  const fs::path& path() const { return resolved_; }
  // Whether the root exists (its path is then its real path).
  bool root_exists() const { return existing_; }
  // Any path resolved as resolve_path resolves it, inside the root or not
  // (a path with a NUL byte as it is).
  fs::path real_path(const fs::path& path) const;
  // The path resolved when it lies at or below the root, as is_inside tests
  // it; none otherwise.
  std::optional<fs::path> resolve(const fs::path& path) const;
  // The candidate joined to the root (an absolute one replaces it) and
  // resolved, as resolve_inside.
  std::optional<fs::path> resolve_inside(std::string_view candidate) const;
  // Whether the path resolves strictly, as realpath resolves it: every part
  // of it exists, links followed (false for a path resolve refuses).
  bool exists(const fs::path& path) const;

 private:
  struct Resolved {
    std::string given;  // the absolute path asked for
    fs::path path;
    bool exists = false;
  };
  const Resolved& resolved(const fs::path& path) const;

  bool usable_;    // false for a root with a NUL byte: nothing lies inside it
  bool existing_;  // the root exists, so resolved_ is its real path
  fs::path given_;
  fs::path resolved_;
  mutable std::vector<Resolved> known_;
};

// The text of a path as Python's PurePosixPath prints it: "./data/x" is
// "data/x", "a//b/" is "a/b", "" is ".".
std::string display_path(std::string_view path);
std::string display_path(const fs::path& path);

// `folder / relative` as text, built without a path object (for probes of
// many names below one folder): "root" and "a/b" give "root/a/b".
std::string joined_path(const fs::path& folder, std::string_view relative);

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
