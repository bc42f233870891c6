#include "util/paths.hpp"

#include <iterator>
#include <system_error>
#include <vector>

namespace quenz_brolt::util {

namespace {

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
    if (!fs::is_symlink(st)) continue;
    fs::path target = fs::read_symlink(prefix, ec);
    if (ec) {
      unreadable = true;
      return std::nullopt;
    }
    fs::path next = target.is_absolute() ? target : prefix.parent_path() / target;
    for (auto rest = std::next(it); rest != resolved.end(); ++rest) next /= *rest;
    return next;
  }
  return std::nullopt;
}

}  // namespace

bool is_safe_name(std::string_view name) {
  const auto lower_alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (name.empty() || !lower_alnum(name[0])) return false;
  for (const char c : name) {
    if (!lower_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return name.find("..") == std::string_view::npos;
}

fs::path resolve_path(const fs::path& path) {
  std::error_code ec;
  fs::path abs = path.is_absolute() ? path : fs::current_path(ec) / path;
  if (ec) abs = path;
  fs::path out = fs::weakly_canonical(abs, ec);
  if (ec) out = abs.lexically_normal();
  // weakly_canonical keeps a trailing separator; Path.resolve does not.
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

ResolvedRoot::ResolvedRoot(const fs::path& root)
    : usable_(!has_nul(root)), resolved_(usable_ ? resolve_path(root) : fs::path()) {}

std::optional<fs::path> ResolvedRoot::resolve(const fs::path& path) const {
  if (!usable_ || has_nul(path)) return std::nullopt;
  fs::path resolved = resolve_path(path);
  auto pi = resolved.begin();
  for (auto ri = resolved_.begin(); ri != resolved_.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // trailing separator
    if (pi == resolved.end() || *pi != *ri) return std::nullopt;
  }
  return resolved;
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

std::string path_name(std::string_view path) {
  const std::string shown = display_path(path);
  if (shown == "." || shown == "/" || shown == "//") return "";
  const auto pos = shown.rfind('/');
  return pos == std::string::npos ? shown : shown.substr(pos + 1);
}

std::string path_suffix(std::string_view path) {
  const std::string name = path_name(path);
  const auto pos = name.rfind('.');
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
    parts.push_back(shown.substr(0, i == std::string::npos ? shown.size() : i));
  }
  while (i != std::string::npos && i < shown.size()) {
    const std::size_t j = shown.find('/', i);
    parts.push_back(shown.substr(i, j == std::string::npos ? std::string::npos : j - i));
    i = j == std::string::npos ? j : j + 1;
  }
  return parts;
}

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
  const fs::path full = (root / fs::path(path)).lexically_normal();
  if (auto rest = relative_to(full, root)) return *rest;
  return display_path(full);
}

fs::path executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe;
}

}  // namespace quenz_brolt::util
