/*
 * Resolves paths against the file system to decide whether they lie at or below a root folder, and
 * offers purely textual path helpers beside that. ResolvedRoot resolves its root once, then
 * resolves each path asked about, links included, and compares the results component by component;
 * it remembers the answers. Paths spelled below the root take a short walk in resolve_from, and
 * the others go through weakly_canonical. write_stays_inside repeats the check for every dangling
 * link a write would follow. The helpers from display_path on work on the spelling, so they
 * neither follow links nor require that anything exists.
 */
#include "util/paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <system_error>
#include <vector>

namespace quenz_brolt::util {

namespace {

// The C calls below stop at the first NUL and would look at a shorter path than the one given.
bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// The path with its first dangling link replaced by the link's target, or
// none when no part of it is one. Resolving stops at the first part that
// does not exist, but a write creates what a dangling link names.
std::optional<fs::path> through_dangling_link(const fs::path& resolved, bool& unreadable) {
  fs::path prefix;
  for (auto it = resolved.begin(); it != resolved.end(); ++it) {
    prefix /= *it;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(prefix, ec);
    if (ec || !fs::exists(st)) return std::nullopt;  // nothing below can be a link
    // The caller passes a path whose working links were already followed, so a link still met here
    // is normally a dangling one.
    if (!fs::is_symlink(st)) continue;
    fs::path target = fs::read_symlink(prefix, ec);
    if (ec) {
      unreadable = true;
      return std::nullopt;
    }
    // A relative target counts from the folder that holds the link: for /r/a linking to ../b with
    // x left over, the result is /r/../b/x, which the caller resolves again.
    fs::path next = target.is_absolute() ? target : prefix.parent_path() / target;
    for (auto rest = std::next(it); rest != resolved.end(); ++rest) next /= *rest;
    return next;
  }
  return std::nullopt;
}

}  // namespace

// Accepts lower-case ASCII letters, digits, ".", "_" and "-", starting with a letter or digit and
// without two dots in a row. So "a.b-1" passes, while "", ".x", "A", "a/b" and "a..b" do not.
bool is_safe_name(std::string_view name) {
  const auto lower_alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (name.empty() || !lower_alnum(name[0])) return false;
  for (const char c : name) {
    if (!lower_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return name.find("..") == std::string_view::npos;
}

namespace {

fs::path absolute_of(const fs::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  // Without a readable working directory a relative path comes back unchanged.
  return ec ? path : cwd / path;
}

// weakly_canonical keeps a trailing separator; Path.resolve does not.
fs::path without_trailing_separator(fs::path path) {
  // "/a/" becomes "/a"; the root "/" has no relative part and is left alone.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

// The components of `path` below `base` when it lies lexically at or below
// it (component by component, as given: "." and ".." stay).
std::optional<std::vector<fs::path>> below(const fs::path& path, const fs::path& base) {
  auto pi = path.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi) {
    if (bi->empty()) continue;  // trailing separator
    // Whole components are compared, so /ab is not below /a. Equal paths give an empty list, not
    // none.
    if (pi == path.end() || *pi != *bi) return std::nullopt;
    ++pi;
  }
  return std::vector<fs::path>(pi, path.end());
}

// What weakly_canonical gives for the real folder `dir` joined with `rest`,
// with one lstat per component (and a link read where there is one): the
// existing part resolved, links followed, "." and ".." taken physically;
// from the first part that does not exist (or follows something that is no
// folder) on, the rest joined and folded lexically. None where
// weakly_canonical fails (a part that cannot be stat'ed for another reason
// than its absence, a loop of links). *exists tells whether every part exists.
std::optional<fs::path> resolve_from(fs::path dir, std::vector<fs::path> rest, bool* exists) {
  std::size_t next = 0;
  int links = 0;
  bool folder = true;
  // Joins what is left onto the part resolved so far and folds it as text; from here on ".."
  // cancels the name before it without a look at the disk.
  const auto lexical = [&](std::size_t from) {
    for (std::size_t i = from; i < rest.size(); ++i) dir /= rest[i];
    *exists = false;
    return dir.lexically_normal();
  };
  while (next < rest.size()) {
    const fs::path part = rest[next];
    if (part.empty()) {  // a trailing separator
      ++next;
      continue;
    }
    if (!folder) return lexical(next);  // below a file nothing exists
    if (part == ".") {
      ++next;
      continue;
    }
    if (part == "..") {
      // dir holds no links at this point, so its parent is the physical one. If /r/l links to
      // /x/y, then l/.. ends at /x, not at /r.
      dir = dir.parent_path();
      ++next;
      continue;
    }
    const fs::path candidate = dir / part;
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return lexical(next);
      return std::nullopt;
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      // stat follows the whole chain of links, which tells a missing target from a loop before the
      // link is expanded by hand.
      if (::stat(candidate.c_str(), &target) != 0) {
        // A dangling link is a part that does not exist; a loop fails.
        if (errno == ENOENT || errno == ENOTDIR) return lexical(next);
        return std::nullopt;
      }
      // Counts the links of the whole walk. Giving up is not final: resolved() then falls back to
      // resolve_path.
      if (++links > 40) return std::nullopt;
      std::error_code ec;
      const fs::path linked = fs::read_symlink(candidate, ec);
      if (ec) return std::nullopt;
      // dir has not moved past the link yet, so a relative target continues from the link's own
      // folder; an absolute one starts again at the root.
      if (linked.is_absolute()) dir = linked.root_path();
      const fs::path relative = linked.relative_path();
      std::vector<fs::path> expanded(relative.begin(), relative.end());
      // The target's components go in front of those still to come: with l linking to ../x, the
      // rest [l, f] becomes [.., x, f], and the walk restarts at index 0.
      expanded.insert(expanded.end(), rest.begin() + static_cast<std::ptrdiff_t>(next) + 1, rest.end());
      rest = std::move(expanded);
      next = 0;
      continue;
    }
    dir = candidate;
    folder = S_ISDIR(st.st_mode);
    ++next;
  }
  *exists = true;
  return dir;
}

}  // namespace

fs::path resolve_path(const fs::path& path) {
  const fs::path abs = absolute_of(path);
  std::error_code ec;
  fs::path out = fs::weakly_canonical(abs, ec);
  // weakly_canonical can fail, for instance on a loop of links; the path is then only folded as
  // text.
  if (ec) out = abs.lexically_normal();
  return without_trailing_separator(std::move(out));
}

// The initialiser of given_ reads usable_, so usable_ must stay declared before it in the class.
ResolvedRoot::ResolvedRoot(const fs::path& root)
    : usable_(!has_nul(root)), existing_(false), given_(usable_ ? absolute_of(root) : fs::path()) {
  if (!usable_) return;
  // realpath succeeds only when every part exists, and its buffer belongs to the caller. existing_
  // later permits the short walk, which needs a real folder to start from.
  if (char* real = ::realpath(given_.c_str(), nullptr)) {
    resolved_ = real;
    std::free(real);
    existing_ = true;
  } else {
    resolved_ = resolve_path(given_);
  }
}

const ResolvedRoot::Resolved& ResolvedRoot::resolved(const fs::path& path) const {
  const fs::path abs = absolute_of(path);
  // Answers are kept under the absolute spelling for the life of the object, so later changes on
  // disk are not seen for a path already asked about.
  for (const Resolved& known : known_) {
    if (known.given == abs.native()) return known;
  }
  Resolved out{abs.native(), {}, false};
  std::optional<fs::path> fast;
  if (existing_) {
    // Either spelling of the root will do: with /l linking to /d, both /l/a and /d/a are walked as
    // [a] from the resolved root.
    auto rest = below(abs, given_);
    if (!rest) rest = below(abs, resolved_);
    if (rest) fast = resolve_from(resolved_, std::move(*rest), &out.exists);
  }
  if (fast) {
    out.path = without_trailing_separator(std::move(*fast));
  } else {
    out.path = resolve_path(abs);
    char* real = ::realpath(abs.c_str(), nullptr);
    out.exists = real != nullptr;
    std::free(real);
  }
  known_.push_back(std::move(out));
  return known_.back();
}

fs::path ResolvedRoot::real_path(const fs::path& path) const {
  if (!usable_ || has_nul(path)) return resolve_path(path);
  return resolved(path).path;
}

std::optional<fs::path> ResolvedRoot::resolve(const fs::path& path) const {
  if (!usable_ || has_nul(path)) return std::nullopt;
  const fs::path& resolved_path = resolved(path).path;
  // The test comes after resolving, so a link or ".." that leads out of the root gives none,
  // however the path was spelled.
  if (!below(resolved_path, resolved_)) return std::nullopt;
  return resolved_path;
}

std::optional<fs::path> ResolvedRoot::resolve_inside(std::string_view candidate) const {
  if (candidate.find('\0') != std::string_view::npos) return std::nullopt;
  // An absolute candidate replaces given_ in this join, so it passes only if it resolves to a
  // place at or below the root.
  return resolve(given_ / fs::path(std::string(candidate)));
}

bool ResolvedRoot::exists(const fs::path& path) const {
  // Rules out NUL bytes and places outside the root first; the lookup after it finds the
  // remembered answer.
  if (!resolve(path)) return false;
  return resolved(path).exists;
}

bool is_inside(const fs::path& path, const fs::path& root) { return ResolvedRoot(root).resolve(path).has_value(); }

std::optional<fs::path> resolve_inside(const fs::path& root, std::string_view candidate) {
  if (candidate.find('\0') != std::string_view::npos) return std::nullopt;
  return ResolvedRoot(root).resolve(root / fs::path(std::string(candidate)));
}

bool write_stays_inside(const fs::path& path, const fs::path& root) {
  const ResolvedRoot inside(root);
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    // Each hop must land inside. If /r/a is a dangling link to /out/b, the first round accepts
    // /r/a itself and the second rejects /out/b, where the write would land.
    const std::optional<fs::path> resolved = inside.resolve(current);
    if (!resolved) return false;
    bool unreadable = false;
    auto next = through_dangling_link(*resolved, unreadable);
    if (unreadable) return false;
    if (!next) return true;
    current = std::move(*next);
  }
  return false;  // a loop of links
}

// Drops empty and "." parts and keeps "..": "a//./b/" gives "a/b", "///a" gives "/a", and "./"
// gives ".".
std::string display_path(std::string_view path) {
  if (path.empty()) return ".";
  std::string prefix;
  std::size_t i = 0;
  if (path[0] == '/') {
    // POSIX keeps exactly two leading slashes, folds three or more into one.
    std::size_t n = 0;
    while (n < path.size() && path[n] == '/') ++n;
    prefix = n == 2 ? "//" : "/";
    i = n;
  }
  std::vector<std::string_view> parts;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  std::string out = prefix;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string display_path(const fs::path& path) { return display_path(std::string_view(path.native())); }

std::string joined_path(const fs::path& folder, std::string_view relative) {
  std::string out;
  out.reserve(folder.native().size() + 1 + relative.size());
  out.assign(folder.native());
  // Plain text joining: unlike the "/" of fs::path, a `relative` that begins with a slash does not
  // replace the folder.
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(relative);
  return out;
}

std::string path_name(std::string_view path) {
  const std::string shown = display_path(path);
  if (shown == "." || shown == "/" || shown == "//") return "";
  const auto pos = shown.rfind('/');
  return pos == std::string::npos ? shown : shown.substr(pos + 1);
}

std::string path_suffix(std::string_view path) {
  const std::string name = path_name(path);
  const auto pos = name.rfind('.');
  // A dot at the start or end makes no suffix: ".profile" and "a." give "", "a.tar.gz" gives
  // ".gz".
  if (pos == std::string::npos || pos == 0 || pos + 1 == name.size()) return "";
  return name.substr(pos);
}

std::string path_stem(std::string_view path) {
  const std::string name = path_name(path);
  const std::string suffix = path_suffix(path);
  return name.substr(0, name.size() - suffix.size());
}

std::vector<std::string> path_parts(std::string_view path) {
  const std::string shown = display_path(path);
  std::vector<std::string> parts;
  if (shown == ".") return parts;
  std::size_t i = 0;
  if (shown[0] == '/') {
    i = shown.find_first_not_of('/');
    // The leading slashes form a part of their own: "/a/b" gives "/", "a", "b", and "/" alone
    // gives just "/".
    parts.push_back(shown.substr(0, i == std::string::npos ? shown.size() : i));
  }
  while (i != std::string::npos && i < shown.size()) {
    const std::size_t j = shown.find('/', i);
    parts.push_back(shown.substr(i, j == std::string::npos ? std::string::npos : j - i));
    i = j == std::string::npos ? j : j + 1;
  }
  return parts;
}

// Compares the spellings as given, without folding ".."; equal paths give "." and a path not below
// the base gives none.
std::optional<std::string> relative_to(const fs::path& path, const fs::path& base) {
  auto pi = path.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi) {
    if (bi->empty()) continue;
    if (pi == path.end() || *pi != *bi) return std::nullopt;
    ++pi;
  }
  fs::path rest;
  for (; pi != path.end(); ++pi) {
    if (!pi->empty()) rest /= *pi;
  }
  return display_path(rest);
}

std::string lexical_relative(std::string_view path, const fs::path& base) {
  std::error_code ec;
  fs::path root = fs::absolute(base, ec);
  if (ec) root = base;
  root = root.lexically_normal();
  // An absolute `path` replaces the root in this join. With base /r/a, "x/../y" gives "y", while
  // "../b" leaves the base and comes back as "/r/b".
  const fs::path full = (root / fs::path(path)).lexically_normal();
  if (auto rest = relative_to(full, root)) return *rest;
  return display_path(full);
}

fs::path executable_path() {
  std::error_code ec;
  // Relies on Linux's /proc; where the link cannot be read, the result is an empty path.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe;
}

}  // namespace quenz_brolt::util
