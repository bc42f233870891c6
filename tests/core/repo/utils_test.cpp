/*
 * Checks that find_repo_root climbs from a start folder to the nearest one holding a .git entry,
 * be it a file or a folder, and that has_git tells whether there is one. Without such an entry the
 * root is the start itself, so the root alone does not prove a repository. Both use the working
 * folder when called without an argument.
 */
#include "core/repo/utils.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::core::repo {
namespace {

using testing::CwdGuard;
using testing::TempDir;

TEST(RepoRoot, NearestGitEntryAtOrAbove) {
  TempDir t;
  fs::create_directories(t / "outer/.git");
  fs::create_directories(t / "outer/inner/deep/er");
  t.write("outer/inner/.git", "gitdir: elsewhere\n");  // a worktree's .git file counts
  fs::create_directories(t / "plain/sub");

  struct Case {
    const char* start;
    const char* root;
    bool git;
  } cases[] = {
      {"outer", "outer", true},
      {"outer/inner", "outer/inner", true},
      {"outer/inner/deep/er", "outer/inner", true},
      {"plain/sub", "plain/sub", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(find_repo_root(t / c.start), t / c.root);
    EXPECT_EQ(has_git(t / c.start), c.git);
    CwdGuard cwd(t / c.start);
    EXPECT_EQ(find_repo_root(), t / c.root);
    EXPECT_EQ(has_git(), c.git);
  }
}

TEST(RepoRoot, RelativeStartIsMadeAbsolute) {
  TempDir t;
  fs::create_directories(t / "repo/.git");
  fs::create_directories(t / "repo/src");
  CwdGuard cwd(t / "repo");
  // The trailing slash and the step through .. must vanish too.
  EXPECT_EQ(find_repo_root("src/"), t / "repo");
  EXPECT_EQ(find_repo_root("src/../src"), t / "repo");
}

}  // namespace
}  // namespace quenz_brolt::core::repo
