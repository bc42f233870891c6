/*
 * Checks where the asset folder is looked for: beside an installed binary, in the source tree for
 * a build tree binary, or at a scoped override.
 */
#include "core/assets/templates.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::core::assets {
namespace {

using testing::TempDir;

TEST(AssetsBase, InstallLayoutWinsOverSourceTree) {
  TempDir t;
  t.write("prefix/bin/quenz-brolt", "");
  // The share folder is a sibling of bin, so it is found from the binary's own location.
  t.write("prefix/share/quenz-brolt/assets/README.md", "x");
  EXPECT_EQ(detail::assets_base_for(t / "prefix/bin/quenz-brolt"), t / "prefix/share/quenz-brolt/assets");
}

TEST(AssetsBase, BuildTreeBinaryUsesSourceAssets) {
  TempDir t;
  t.write("build/bin/quenz-brolt", "");
  const fs::path source = testing::source_dir() / "assets";
  EXPECT_EQ(detail::assets_base_for(t / "build/bin/quenz-brolt"), source);
  // This test program lives in the build tree too.
  EXPECT_EQ(get_assets_base(), source);
}

TEST(AssetsBase, OverrideForTests) {
  TempDir t;
  const fs::path before = get_assets_base();
  {
    ScopedAssetsBase scoped(t.path());
    EXPECT_EQ(get_assets_base(), t.path());
  }
  // Leaving the scope restores the earlier base.
  EXPECT_EQ(get_assets_base(), before);
}

}  // namespace
}  // namespace quenz_brolt::core::assets
