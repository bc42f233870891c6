/*
 * Builds a temporary tree with symbolic links and checks that leads_outside reports a path as
 * outward when following it leaves the root or cannot finish.
 */
#include "commands/write_guard.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::commands {
namespace {

using testing::TempDir;

TEST(LeadsOutside, FollowsEveryLinkOnTheWay) {
  TempDir root, outside;
  fs::create_directories(root / "dir");
  fs::create_symlink(outside.path(), root / "out");
  // Neither dangling target exists, so the verdict depends on where the link points, not on
  // whether the file is there.
  fs::create_symlink(outside / "not-yet", root / "dangling-out");
  fs::create_symlink(root / "dir/not-yet", root / "dangling-in");
  fs::create_symlink("dangling-out", root / "chain");  // relative, to another link
  // These two links point at each other and cannot be resolved, which counts as outward.
  fs::create_symlink("loop-b", root / "loop-a");
  fs::create_symlink("loop-a", root / "loop-b");
  const std::pair<const char*, bool> cases[] = {
      {"dir/file.json", false},  {"new/deeper/file", false},   {"dir/../dir/x", false},
      {"../elsewhere", true},    {"out/file", true},           {"out", true},
      {"dangling-out", true},    {"dangling-out/x/y", true},   {"dangling-in", false},
      {"chain", true},           {"loop-a", true},
  };
  for (const auto& [rel, outward] : cases) EXPECT_EQ(leads_outside(root.path(), root / rel), outward) << rel;
  EXPECT_TRUE(leads_outside(root.path(), outside / "x"));
}

}  // namespace
}  // namespace quenz_brolt::commands
