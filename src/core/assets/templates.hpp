// Where the asset tree of the running program lies: prompt fragments,
// artifact templates, guidelines and the files init copies.
#pragma once

#include <filesystem>
#include <optional>

namespace quenz_brolt::core::assets {

namespace fs = std::filesystem;

// The root of the asset tree, found relative to the executable: under an
// install prefix `share/quenz-brolt/assets` beside `bin/`, for a binary of
// the build tree the source tree's `assets/`. Works from any working folder;
// computed once per process.
fs::path get_assets_base();

// Replaces the asset tree (tests and benchmarks); none restores the
// program's own.
void set_assets_base(std::optional<fs::path> base);

// Sets the asset tree for its lifetime (tests and benchmarks).
class ScopedAssetsBase {
 public:
  explicit ScopedAssetsBase(const fs::path& base) { set_assets_base(base); }
  ~ScopedAssetsBase() { set_assets_base(std::nullopt); }
  ScopedAssetsBase(const ScopedAssetsBase&) = delete;
  ScopedAssetsBase& operator=(const ScopedAssetsBase&) = delete;
};

namespace detail {

// The asset tree for an executable at `exe`: the install-relative folder when
// it exists, else the source tree's folder when it exists, else the
// install-relative folder.
fs::path assets_base_for(const fs::path& exe);

}  // namespace detail

}  // namespace quenz_brolt::core::assets
