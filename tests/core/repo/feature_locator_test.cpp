/*
 * Checks current_branch and find_feature_dir against real git repositories in temporary folders. A
 * table row prepares a repository and returns the folder to search from; the optional
 * configuration is then written there, and the process moves into that folder before either
 * function runs. The branch is compared with git's own answer, the folder with an expected path
 * that is relative when it lies below the working folder. The remaining tests cover a HEAD outside
 * the branches, a missing repository, other working folders, a start in a subfolder and a
 * configuration passed in parsed form.
 */
#include "core/repo/feature_locator.hpp"

#include "support/support.hpp"
#include "util/files.hpp"
#include "util/pytext.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace quenz_brolt::core::repo {
namespace {

using testing::CwdGuard;
using testing::GitRepo;
using testing::TempDir;

// What git itself names as the branch: the symbolic ref's short name, none
// on a detached head (the branch need not have a commit).
std::optional<std::string> git_branch(const GitRepo& repo, const fs::path& where) {
  // With -q git fails silently on a detached head, and the check of ok() below turns that into
  // none.
  std::vector<std::string> argv{"git", "-C", where.string(), "symbolic-ref", "--short", "-q", "HEAD"};
  util::ProcessOptions options;
  options.env = testing::git_env(repo.home());
  const auto result = util::run_process(argv, options);
  if (!result.ok()) return std::nullopt;
  // git ends its output with a line end, which would spoil the comparison of names.
  return util::py_strip(result.out);
}

struct Case {
  const char* label;
  // Prepares the repository; answers the folder to search from (the root).
  std::function<fs::path(const GitRepo&, const TempDir& outside)> setup;
  std::optional<std::string> config;  // "<outside>" stands for the folder outside the root
  // Relative to the root, because the root is the working folder when the result is compared.
  std::optional<std::string> expected;
};

// Commits first so that the new branch has a commit to stand on. An empty folder name creates
// nothing, which leaves the branch without a feature folder.
fs::path feature_branch(const GitRepo& repo, const std::string& branch, const std::string& folder) {
  repo.commit();
  repo.branch(branch);
  if (!folder.empty()) fs::create_directories(repo.path() / folder);
  return repo.path();
}

TEST(FindFeatureDir, FromTheBranchCheckedOut) {
  // By default the prefix feature/ is cut from the branch and the rest looked up below specs:
  // feature/001-x gives specs/001-x. With prefix feat- and base docs/specs, feat-007-z gives
  // docs/specs/007-z; with includes_prefix the branch name stays whole. A branch equal to its
  // prefix leaves an empty rest, which must not be answered with the base folder.
  const Case cases[] = {
      {"feature branch", [](auto& r, auto&) { return feature_branch(r, "feature/001-x", "specs/001-x"); },
       std::nullopt, "specs/001-x"},
      {"branch without the prefix", [](auto& r, auto&) { return feature_branch(r, "002-y", "specs/002-y"); },
       std::nullopt, "specs/002-y"},
      {"prefix kept in the folder name",
       [](auto& r, auto&) { return feature_branch(r, "feature/001-x", "specs/feature/001-x"); },
       R"({"branching": {"directory": {"includes_prefix": true}}})", "specs/feature/001-x"},
      {"own prefix and base folder", [](auto& r, auto&) { return feature_branch(r, "feat-007-z", "docs/specs/007-z"); },
       R"({"branching": {"prefix": "feat-", "directory": {"base_path": "docs/specs"}}})", "docs/specs/007-z"},
      {"settings of the wrong kind give the defaults",
       [](auto& r, auto&) { return feature_branch(r, "feature/001-x", "specs/001-x"); },
       R"({"branching": {"prefix": 3, "directory": {"base_path": ["x"]}}})", "specs/001-x"},
      {"unparsable configuration gives the defaults",
       [](auto& r, auto&) { return feature_branch(r, "feature/001-x", "specs/001-x"); }, "{not json",
       "specs/001-x"},
      {"no folder for the branch", [](auto& r, auto&) { return feature_branch(r, "feature/404-none", ""); },
       std::nullopt, std::nullopt},
      {"the base folder itself is no feature folder",
       [](auto& r, auto&) { return feature_branch(r, "feature", "specs"); }, R"({"branching": {"prefix": "feature"}})",
       std::nullopt},
      {"base folder outside the root",
       [](auto& r, const TempDir& outside) {
         // The folder does exist, so its place outside the root is the reason for finding none.
         fs::create_directories(outside / "001-x");
         return feature_branch(r, "feature/001-x", "");
       },
       R"({"branching": {"directory": {"base_path": "<outside>"}}})", std::nullopt},
      {"feature folder is a link leading out",
       [](auto& r, const TempDir& outside) {
         feature_branch(r, "feature/001-x", "specs");
         // The link gets a real target, so it resolves to a folder and is refused for where it
         // leads, not for dangling.
         fs::create_directories(outside / "elsewhere");
         fs::create_directory_symlink(outside / "elsewhere", r.path() / "specs/001-x");
         return r.path();
       },
       std::nullopt, std::nullopt},
      {"detached head",
       [](auto& r, auto&) {
         feature_branch(r, "feature/001-x", "specs/001-x");
         // A decoy: if the word HEAD were taken for a branch name on the detached head, this
         // folder would be found.
         fs::create_directories(r.path() / "specs/HEAD");
         r.detach();
         return r.path();
       },
       std::nullopt, std::nullopt},
      {"unborn branch",
       [](auto& r, auto&) {
         // Without a commit HEAD already names the branch although no ref for it exists yet, so
         // the name has to come from HEAD itself.
         r.branch("feature/003-z");
         fs::create_directories(r.path() / "specs/003-z");
         return r.path();
       },
       std::nullopt, "specs/003-z"},
      {"packed refs",
       [](auto& r, auto&) {
         feature_branch(r, "feature/001-x", "specs/001-x");
         // Packing moves the branch's ref into the packed-refs file; the answer must not depend on
         // a separate file for the ref.
         r.git({"pack-refs", "--all"});
         return r.path();
       },
       std::nullopt, "specs/001-x"},
      {"linked worktree",
       [](auto& r, const TempDir& outside) {
         r.commit();
         const fs::path tree = outside / "tree";
         // A linked worktree has a .git file instead of a folder, and a HEAD of its own. The main
         // checkout stays on its earlier branch.
         r.git({"worktree", "add", "-q", "-b", "feature/005-w", tree.string()});
         fs::create_directories(tree / "specs/005-w");
         // A decoy in the main checkout, for a lookup that reads the wrong HEAD or searches the
         // wrong root.
         fs::create_directories(r.path() / "specs/main");
         return tree;
       },
       std::nullopt, "specs/005-w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GitRepo repo;
    TempDir outside;
    const fs::path root = c.setup(repo, outside);
    if (c.config) {
      // Written after the setup, which decides the root: in the worktree row it is not the
      // repository's own folder. The outside folder's path is known only at run time, hence the
      // placeholder.
      util::write_file(root / "memory/config.json", util::replace_all(*c.config, "<outside>", outside.path().string()));
    }
    CwdGuard cwd(root);

    EXPECT_EQ(current_branch(root), git_branch(repo, root));
    const auto found = find_feature_dir(root);
    // Compared as text, since path equality would let differences such as doubled separators pass.
    EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, c.expected);
  }
}

TEST(FindFeatureDir, BornBranchAgreesWithRevParse) {
  GitRepo repo;
  feature_branch(repo, "feature/001-x", "specs/001-x");
  EXPECT_EQ(current_branch(repo.path()), repo.current_branch());
  // The tag must exist before HEAD is pointed at it, so that HEAD still resolves to a commit.
  repo.git({"tag", "v1"});
  repo.git({"symbolic-ref", "HEAD", "refs/tags/v1"});
  // A HEAD outside refs/heads/ is asked of git.
  EXPECT_EQ(current_branch(repo.path()), repo.current_branch());
}

TEST(FindFeatureDir, WithoutGitThereIsNone) {
  TempDir dir;
  fs::create_directories(dir / "specs/001-x");
  CwdGuard cwd(dir.path());
  EXPECT_EQ(current_branch(dir.path()), std::nullopt);
  EXPECT_EQ(find_feature_dir(dir.path()), std::nullopt);
}

TEST(FindFeatureDir, PrintedRelativeToTheWorkingFolder) {
  GitRepo repo;
  feature_branch(repo, "feature/001-x", "specs/001-x");
  fs::create_directories(repo.path() / "src");
  {
    // The block ends this guard before the next one starts. From specs, the path to specs/001-x
    // shrinks to 001-x.
    CwdGuard cwd(repo.path() / "specs");
    EXPECT_EQ(find_feature_dir(repo.path()), fs::path("001-x"));
  }
  {
    // Not below the working folder: absolute.
    CwdGuard cwd(repo.path() / "src");
    // The expected path is built on the canonical root, since the temporary folder's own path may
    // run through links.
    EXPECT_EQ(find_feature_dir(repo.path()), fs::canonical(repo.path()) / "specs/001-x");
  }
}

TEST(FindFeatureDir, SearchesUpwardsForTheRepository) {
  GitRepo repo;
  // The feature folder lies below sub, not below the repository's root: the branch comes from the
  // repository found above, while specs is looked up in the folder given.
  feature_branch(repo, "feature/001-x", "sub/specs/001-x");
  CwdGuard cwd(repo.path() / "sub");
  EXPECT_EQ(current_branch(repo.path() / "sub"), "feature/001-x");
  EXPECT_EQ(find_feature_dir(repo.path() / "sub"), fs::path("specs/001-x"));
}

TEST(FindFeatureDir, ParsedConfigurationIsUsedAsGiven) {
  GitRepo repo;
  feature_branch(repo, "feat-9", "specs/9");
  CwdGuard cwd(repo.path());
  // No configuration file exists here, so the prefix can come only from the argument: feat-9
  // becomes 9.
  EXPECT_EQ(find_feature_dir(repo.path(), nlohmann::ordered_json::parse(R"({"branching": {"prefix": "feat-"}})")),
            fs::path("specs/9"));
  // An array gives the default settings. The prefix feature/ does not match feat-9, so
  // specs/feat-9 is looked for, and that does not exist.
  EXPECT_EQ(find_feature_dir(repo.path(), nlohmann::ordered_json::array()), std::nullopt);
}

}  // namespace
}  // namespace quenz_brolt::core::repo
