/*
 * Answers where the asset tree lies: an override shared by the whole process wins, and otherwise a
 * location derived from the running executable is used. The override is consulted on each call,
 * whereas the derived location is worked out on the first call without one and then kept, so
 * clearing the override brings back the same path.
 */
#include "core/assets/templates.hpp"

#include "util/paths.hpp"

#include <system_error>

#ifndef QB_SOURCE_ASSETS_DIR
#define QB_SOURCE_ASSETS_DIR ""
#endif
#ifndef QB_ASSETS_FROM_BINDIR
#define QB_ASSETS_FROM_BINDIR "../share/quenz-brolt/assets"
#endif

namespace quenz_brolt::core::assets {

namespace {

std::optional<fs::path>& override_base() {
  static std::optional<fs::path> base;
  return base;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

namespace detail {

fs::path assets_base_for(const fs::path& exe) {
  // With the default macro, /opt/q/bin/tool gives /opt/q/share/quenz-brolt/assets once "bin/.." is
  // folded away.
  const fs::path installed = (exe.parent_path() / QB_ASSETS_FROM_BINDIR).lexically_normal();
  if (is_dir(installed)) return installed;
  const fs::path source = QB_SOURCE_ASSETS_DIR;
  if (!source.empty() && is_dir(source)) return source;
  return installed;
}

}  // namespace detail

void set_assets_base(std::optional<fs::path> base) { override_base() = std::move(base); }

fs::path get_assets_base() {
  if (const auto& base = override_base()) return *base;
  static const fs::path base = detail::assets_base_for(util::executable_path());
  return base;
}

}  // namespace quenz_brolt::core::assets
