#include "commands/write_guard.hpp"

#include "util/paths.hpp"

#include <iterator>
#include <optional>
#include <system_error>

namespace quenz_brolt::commands {

namespace {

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

bool leads_outside(const fs::path& root, const fs::path& path) {
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (!util::is_inside(current, root)) return true;
    bool unreadable = false;
    auto next = through_dangling_link(util::resolve_path(current), unreadable);
    if (unreadable) return true;
    if (!next) return false;
    current = std::move(*next);
  }
  return true;  // a loop of links
}

}  // namespace quenz_brolt::commands
