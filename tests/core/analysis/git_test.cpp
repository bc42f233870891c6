/*
 * Checks how the current branch is found and how analysis branches map to folders below .analysis.
 * The branch variable answers first if it has text, then HEAD as read from the repository's files,
 * and git is started where the files are not enough. A successful create_and_checkout_branch sets
 * that variable, so the process environment is state shared by the calls and is held in guards
 * here. The folder functions take the part after analysis/ and refuse names that could lead out of
 * .analysis. GitCallLog shows whether an answer came from the files or from git.
 */
#include "core/analysis/git.hpp"

#include "support/support.hpp"
#include "util/errors.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

namespace quenz_brolt::core::analysis::git {
namespace {

using testing::CwdGuard;
using testing::EnvGuard;
using testing::GitRepo;
using testing::TempDir;

// Keeps unset and empty apart: unset gives nullopt, empty gives an empty string. The value is
// copied because a later change of the environment may invalidate the pointer getenv returns.
std::optional<std::string> env_value() {
  const char* value = std::getenv(ANALYSIS_BRANCH_ENV);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// A committed repository, the working folder, the variable cleared.
class GitTest : public ::testing::Test {
 protected:
  // The body runs after the members below are set up, so the commit is made with the guards in
  // place. Tags, further branches and a detached HEAD need this first commit.
  GitTest() { repo.commit("init"); }
  GitRepo repo;
  // The order of the members matters: the guard needs the path of repo, and as members are
  // destroyed in reverse, both guards go before the repository does.
  CwdGuard cwd{repo.path()};
  EnvGuard env{ANALYSIS_BRANCH_ENV, std::nullopt};
};

TEST_F(GitTest, RepositoryTest) {
  EXPECT_TRUE(is_git_repo());
  fs::create_directories(repo.path() / "sub");
  {
    const CwdGuard sub(repo.path() / "sub");
    EXPECT_TRUE(is_git_repo());
  }
  {
    // The repository is the same, but this folder belongs to no work tree, and the work tree is
    // what the function asks about.
    const CwdGuard inside_git(repo.path() / ".git");
    EXPECT_FALSE(is_git_repo()) << "git says false inside its own folder";
  }
  TempDir plain;
  {
    // HEAD is still readable here, yet without a git program the answer is no, and the branch
    // lookup throws instead of falling back to the file.
    const EnvGuard no_git("PATH", plain.path().string());
    EXPECT_FALSE(is_git_repo()) << "without git the HEAD file is not asked either";
    EXPECT_THROW(get_current_branch(), GitNotAvailableError);
    // A git that goes away while PATH stays the same is missed at once.
    plain.write("git", "#!/bin/sh\nexit 1\n");
    // The execute bit makes the script count as a git program. As it exits with 1 for every call,
    // the true below can only come from the HEAD file.
    fs::permissions(plain / "git", fs::perms::owner_all);
    EXPECT_TRUE(is_git_repo()) << "the HEAD file answers";
    fs::remove(plain / "git");
    EXPECT_FALSE(is_git_repo());
  }
  const CwdGuard outside(plain.path());
  EXPECT_FALSE(is_git_repo());
  const EnvGuard no_git("PATH", plain.path().string());
  EXPECT_FALSE(is_git_repo());
}

TEST_F(GitTest, CurrentBranchFromGitOrTheVariable) {
  EXPECT_EQ(get_current_branch(), "main");
  repo.branch("head");
  EXPECT_EQ(get_current_branch(), "head") << "only HEAD in capitals is a detached head";
  repo.detach();
  EXPECT_THROW(get_current_branch(), DetachedHeadError);
  // The two question functions turn the exception into a plain no: false here and nullopt for the
  // folder name.
  EXPECT_FALSE(is_on_analysis_branch());
  EXPECT_EQ(get_folder_name_from_branch(), std::nullopt);

  {
    // HEAD is still detached, so these three answers come from the variable alone.
    const EnvGuard set(ANALYSIS_BRANCH_ENV, "analysis/demo-20251229-143000");
    EXPECT_EQ(get_current_branch(), "analysis/demo-20251229-143000");
    EXPECT_TRUE(is_on_analysis_branch());
    EXPECT_EQ(get_folder_name_from_branch(), "demo-20251229-143000");
  }
  const EnvGuard empty(ANALYSIS_BRANCH_ENV, "");
  EXPECT_THROW(get_current_branch(), DetachedHeadError) << "an empty value reads HEAD";
}

TEST_F(GitTest, TheVariableComesBeforeHeadAndGit) {
  repo.git({"tag", "v1"});
  // A HEAD that names a tag is a case where git has to be asked, as the table in GitHead shows.
  // The empty call log therefore proves that the variable ends the search first.
  repo.git({"symbolic-ref", "HEAD", "refs/tags/v1"});
  const EnvGuard set(ANALYSIS_BRANCH_ENV, "analysis/demo-1");
  // Made after the setup commands, so that the log covers only the call under test.
  const testing::GitCallLog git;
  EXPECT_EQ(get_current_branch(), "analysis/demo-1");
  EXPECT_EQ(git.calls(), "");
}

TEST_F(GitTest, UnbornBranchIsNoDetachedHead) {
  // A second repository without a commit: its HEAD names main although that branch does not exist
  // yet, and the name is still a valid answer.
  GitRepo fresh;
  const CwdGuard in(fresh.path());
  EXPECT_EQ(get_current_branch(), "main");
  const auto [created, message] = create_and_checkout_branch("analysis/new-1");
  EXPECT_TRUE(created) << message;
  EXPECT_EQ(get_current_branch(), "analysis/new-1");
  // Creating the branch has set the variable, so the check before this line may have read just
  // that. With the variable cleared, the same name must come from HEAD.
  const EnvGuard cleared(ANALYSIS_BRANCH_ENV, std::nullopt);
  EXPECT_EQ(get_current_branch(), "analysis/new-1");
}

TEST_F(GitTest, GitFailuresBecomeGitNotAvailable) {
  TempDir plain;
  const CwdGuard outside(plain.path());
  try {
    get_current_branch();
    ADD_FAILURE() << "answered outside a repository";
  } catch (const GitNotAvailableError& e) {
    const std::string message = e.what();
    // Only the start is compared, since git's own text goes on after these words. The position 0
    // passed to rfind makes it a prefix test.
    EXPECT_EQ(message.rfind("Failed to get current branch: fatal: not a git repository", 0), 0u) << message;
    EXPECT_EQ(message.back(), '\n') << "git's error text as captured";
  }
  // A failing git is swallowed in the same way as a detached HEAD: no exception, just false and
  // nullopt.
  EXPECT_FALSE(is_on_analysis_branch());
  EXPECT_EQ(get_folder_name_from_branch(), std::nullopt);
  // A git that cannot be found gives a fixed message, unlike the one above that carries git's
  // error text.
  const EnvGuard no_git("PATH", plain.path().string());
  try {
    get_current_branch();
    ADD_FAILURE() << "answered without git";
  } catch (const GitNotAvailableError& e) {
    EXPECT_STREQ(e.what(), "Git is not installed");
  }
}

// What the work-tree test and the current branch answer, and whether git
// had to be asked: the usual repositories are read from HEAD alone.
TEST(GitHead, ReadFromTheFilesWhereGitWouldAnswerTheSame) {
  // Marks for outcomes that are no branch name. The catch blocks compare against them, so an
  // exception of the wrong kind fails the case.
  constexpr const char* DETACHED = "<detached>";
  constexpr const char* FAILS = "<git fails>";
  struct Case {
    const char* name;
    // Prepares the repository; answers the working folder.
    std::function<fs::path(const GitRepo&, const TempDir& outside)> setup;
    bool work_tree;
    const char* branch;  // or DETACHED, FAILS
    // Covers both calls together: true if either the work-tree test or the branch lookup started
    // git.
    bool git_asked;
    std::optional<std::string> git_dir_env = std::nullopt;  // GIT_DIR, below the repository
  };
  const auto committed = [](const GitRepo& r, const TempDir&) {
    r.commit();
    return r.path();
  };
  const Case cases[] = {
      {"branch", committed, true, "main", false},
      {"subfolder",
       [](const GitRepo& r, const TempDir&) {
         r.commit();
         // The working folder lies two levels below the one that holds .git, so the search has to
         // climb through the parents.
         fs::create_directories(r.path() / "src/deep");
         return r.path() / "src/deep";
       },
       true, "main", false},
      {"unborn branch", [](const GitRepo& r, const TempDir&) { return r.path(); }, true, "main", false},
      {"slashes in the name",
       [](const GitRepo& r, const TempDir&) {
         r.commit();
         r.branch("analysis/demo-20251229-143000");
         return r.path();
       },
       true, "analysis/demo-20251229-143000", false},
      {"packed refs",
       [](const GitRepo& r, const TempDir&) {
         r.commit();
         r.branch("feature/x");
         // Packing moves the branch out of its own file below refs/heads into one common file.
         // HEAD still names the branch, so nothing else has to be read.
         r.git({"pack-refs", "--all"});
         return r.path();
       },
       true, "feature/x", false},
      {"detached head",
       [](const GitRepo& r, const TempDir&) {
         r.commit();
         r.detach();
         return r.path();
       },
       true, DETACHED, false},
      {"linked worktree",
       [](const GitRepo& r, const TempDir& outside) {
         r.commit();
         // In a linked worktree .git is a file that points to a folder with a HEAD of its own.
         // Following it gives analysis/w-1, while the HEAD of the main repository would give main.
         r.git({"worktree", "add", "-q", "-b", "analysis/w-1", (outside / "tree").string()});
         return outside / "tree";
       },
       true, "analysis/w-1", false},
      {"HEAD names a tag",
       [](const GitRepo& r, const TempDir&) {
         r.commit();
         r.git({"tag", "v1"});
         // The target lies outside refs/heads, so the file is not taken as an answer; git is asked
         // and shortens the name to v1.
         r.git({"symbolic-ref", "HEAD", "refs/tags/v1"});
         return r.path();
       },
       true, "v1", true},
      {"HEAD is a link",
       [](const GitRepo& r, const TempDir&) {
         r.commit();
         // create_symlink fails if the path exists, so the ordinary HEAD has to go first.
         fs::remove(r.path() / ".git/HEAD");
         fs::create_symlink("refs/heads/main", r.path() / ".git/HEAD");  // the old form of a symbolic ref
         return r.path();
       },
       true, "main", true},
      {"GIT_DIR set", committed, true, "main", true, ".git"},
      {"inside the git folder",
       [](const GitRepo& r, const TempDir&) {
         r.commit();
         // The two answers differ here: this is no work tree, but the branch is still known.
         return r.path() / ".git";
       },
       false, "main", true},
      {"a .git folder that is no repository",
       [](const GitRepo&, const TempDir& outside) {
         // The folder has a readable HEAD but nothing else of a repository. Trusting HEAD alone
         // would answer main where git itself reports an error.
         outside.write("fake/.git/HEAD", "ref: refs/heads/main\n");
         return outside / "fake";
       },
       false, FAILS, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a repository of its own because the setups change HEAD, refs and even the
    // .git folder.
    GitRepo repo;
    TempDir outside;
    // The setup runs before the guards and the call log exist, so its own git commands neither see
    // GIT_DIR nor count as calls.
    const fs::path where = c.setup(repo, outside);
    const testing::GitEnvGuard env(repo);
    const EnvGuard branch_env(ANALYSIS_BRANCH_ENV, std::nullopt);
    const EnvGuard git_dir("GIT_DIR", c.git_dir_env ? std::optional((repo.path() / *c.git_dir_env).string())
                                                    : std::nullopt);
    const CwdGuard cwd(where);
    const testing::GitCallLog git;
    EXPECT_EQ(is_git_repo(), c.work_tree);
    // If a mark was expected but a name comes back, the comparison inside fails, so a missing
    // exception does not go unnoticed.
    try {
      EXPECT_EQ(get_current_branch(), c.branch);
    } catch (const DetachedHeadError&) {
      EXPECT_STREQ(c.branch, DETACHED);
    } catch (const GitNotAvailableError&) {
      EXPECT_STREQ(c.branch, FAILS);
    }
    EXPECT_EQ(!git.calls().empty(), c.git_asked) << git.calls();
  }
}

// git refuses a repository another user owns unless safe.directory allows
// it: such a work tree is asked of git, not read.
TEST(GitHead, RepositoryOfAnotherUserIsAskedOfGit) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the repository to another user";
  GitRepo repo;
  repo.commit();
  // Just the top folder changes its owner, not its content, and that is enough for git to refuse.
  ASSERT_EQ(::chown(repo.path().c_str(), 65534, 65534), 0);
  const testing::GitEnvGuard env(repo);
  const EnvGuard branch_env(ANALYSIS_BRANCH_ENV, std::nullopt);
  const CwdGuard cwd(repo.path());
  const testing::GitCallLog git;
  EXPECT_FALSE(is_git_repo());
  EXPECT_THROW(get_current_branch(), GitNotAvailableError);
  // The full list fixes the number and the order of the commands for both calls together, so one
  // more question to git would show here.
  EXPECT_EQ(git.calls(), "rev-parse\nrev-parse\nsymbolic-ref\n");
  ASSERT_EQ(::chown(repo.path().c_str(), 0, 0), 0);
}

TEST_F(GitTest, BranchExistsOnlyForLocalBranches) {
  repo.git({"tag", "v1"});
  repo.git({"branch", "feature"});
  // The first twelve characters of this hash still resolve to a commit, which makes them a good
  // test for a name that git knows but that is no branch.
  const std::string commit = repo.git({"rev-parse", "HEAD"});
  EXPECT_TRUE(branch_exists("main"));
  EXPECT_TRUE(branch_exists("feature"));
  // A tag, a hash and HEAD resolve to commits without being local branches. The two names with
  // leading dashes must be taken as names, not as options of the git command.
  const std::vector<std::string> not_branches{"v1", commit.substr(0, 12), "missing", "--help", "-q", "HEAD"};
  for (const std::string& name : not_branches) {
    EXPECT_FALSE(branch_exists(name)) << name;
  }
}

TEST_F(GitTest, CreateAndCheckoutBranch) {
  // An existing branch is refused, not checked out, and the variable stays unset.
  EXPECT_EQ(create_and_checkout_branch("main"), std::make_pair(false, std::string("Branch 'main' already exists")));
  EXPECT_EQ(env_value(), std::nullopt);

  const auto [created, message] = create_and_checkout_branch("analysis/demo-1");
  EXPECT_TRUE(created);
  EXPECT_EQ(message, "Created and checked out branch: analysis/demo-1");
  EXPECT_EQ(env_value(), "analysis/demo-1");
  // get_current_branch would answer from the variable just set, so it could not show that the
  // checkout took place.
  EXPECT_EQ(repo.current_branch(), "analysis/demo-1");

  // Two dots in a row are not allowed in a ref name. git finds this, and its text is passed on
  // behind a fixed prefix.
  const auto bad = create_and_checkout_branch("analysis/a..b");
  EXPECT_FALSE(bad.first);
  EXPECT_EQ(bad.second.rfind("Failed to create branch: fatal: ", 0), 0u) << bad.second;
  EXPECT_EQ(env_value(), "analysis/demo-1") << "a failure leaves the variable alone";

  TempDir plain;
  const CwdGuard outside(plain.path());
  // Outside a repository the call returns its own message instead of git's, and the variable keeps
  // the value of the last success.
  EXPECT_EQ(create_and_checkout_branch("analysis/x"),
            std::make_pair(false, std::string("Not inside a git repository")));
  EXPECT_EQ(env_value(), "analysis/demo-1");
}

TEST_F(GitTest, AnalysisFolderOfABranch) {
  struct Case {
    const char* branch;
    bool analysis;
    std::optional<std::string> folder;
  };
  // The prefix alone, in lower case, makes an analysis branch; the folder also needs a plain name.
  // So analysis/ is an analysis branch without a folder. A backslash is refused like a slash,
  // while blanks, semicolons and accented letters pass.
  const Case cases[] = {
      {"analysis/demo-20251229-143000", true, "demo-20251229-143000"},
      {"analysis/", true, std::nullopt},
      {"analysis/../../x", true, std::nullopt},
      {"analysis//elsewhere/x", true, std::nullopt},
      {"analysis/..", true, std::nullopt},
      {"analysis/.", true, std::nullopt},
      {"analysis/a\\b", true, std::nullopt},
      {"analysis/naïve proj;rm-1", true, "naïve proj;rm-1"},
      {"Analysis/demo", false, std::nullopt},
      {"main", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.branch);
    EXPECT_EQ(is_analysis_branch(c.branch), c.analysis);
    EXPECT_EQ(folder_name_of_branch(c.branch), c.folder);
    // The same rows go through the variable, which also carries names that git would not accept as
    // a branch, such as analysis/.. in this table.
    const EnvGuard set(ANALYSIS_BRANCH_ENV, c.branch);
    EXPECT_EQ(is_on_analysis_branch(), c.analysis);
    EXPECT_EQ(get_folder_name_from_branch(), c.folder);
  }
  // The length is given because a plain literal would end at the zero character and leave just the
  // valid name a.
  EXPECT_FALSE(is_plain_folder_name(std::string_view("a\0b", 3)));
}

TEST_F(GitTest, CurrentAnalysisFolderFallsBackToTheNewest) {
  fs::create_directories(repo.path() / ".analysis/demo-20250101-000000");
  fs::create_directories(repo.path() / ".analysis/demo-20260101-000000");
  EXPECT_EQ(find_current_analysis_folder(), fs::path(".analysis/demo-20260101-000000")) << "not on a branch";
  {
    // The older folder is returned, so a branch with an existing folder comes before the newest
    // one.
    const EnvGuard set(ANALYSIS_BRANCH_ENV, "analysis/demo-20250101-000000");
    EXPECT_EQ(find_current_analysis_folder(), fs::path(".analysis/demo-20250101-000000"));
  }
  {
    // The branch is valid but its folder does not exist, so the lookup goes on to the newest
    // folder instead of returning a missing path.
    const EnvGuard set(ANALYSIS_BRANCH_ENV, "analysis/gone-20240101-000000");
    EXPECT_EQ(find_current_analysis_folder(), fs::path(".analysis/demo-20260101-000000")) << "folder missing";
  }
  {
    const EnvGuard set(ANALYSIS_BRANCH_ENV, "analysis/");
    EXPECT_EQ(find_current_analysis_folder(), fs::path(".analysis/demo-20260101-000000")) << "empty name";
  }
  TempDir plain;
  const CwdGuard outside(plain.path());
  // The variable still names a folder, but the result is relative to the working folder, and
  // nothing exists there.
  const EnvGuard set(ANALYSIS_BRANCH_ENV, "analysis/demo-20250101-000000");
  EXPECT_THROW(find_current_analysis_folder(), util::NotFoundError) << "outside a repository, no fallback folder";
}

TEST(GitNames, BranchNameAndVariable) {
  // The project and the time stamp are joined by a dash; folder_name_of_branch gives this same
  // part back from the branch name.
  EXPECT_EQ(build_analysis_branch_name("demo", "20251229-143000"), "analysis/demo-20251229-143000");
  const EnvGuard env(ANALYSIS_BRANCH_ENV, std::nullopt);
  // Clearing a variable that is not set must do no harm.
  clear_analysis_branch_env();
  EXPECT_EQ(env_value(), std::nullopt);
  set_analysis_branch_env("analysis/a");
  // The second call has to replace the first value, not keep it.
  set_analysis_branch_env("analysis/b");
  EXPECT_EQ(env_value(), "analysis/b");
  clear_analysis_branch_env();
  EXPECT_EQ(env_value(), std::nullopt);
}

// A refused character becomes one dash, and dashes are not merged: in naïve;rm -rf the blank turns
// into a dash beside the one already there. An @ goes only where a brace follows it, so mail@host
// stays whole. Control characters count as refused too.
TEST(GitNames, ProjectNamesBecomeRefComponents) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // The order of the steps shows in the edge rows. For repo.lock. the last dot goes first, which
  // uncovers .lock, which then goes as well and leaves repo. For .lock the leading dot goes first,
  // so lock is no longer an ending and stays. A name with nothing left, such as three dots,
  // becomes project.
  const Case cases[] = {
      {"demo", "demo"},
      {"my project", "my-project"},
      {"naïve;rm -rf", "naïve-rm--rf"},
      {"a~b^c:d?e*f[g\\h", "a-b-c-d-e-f-g-h"},
      {"tab\there\x7f", "tab-here-"},
      {"v1..2...3", "v1.2.3"},
      {".hidden", "hidden"},
      {"-.-x", "x"},
      {"repo.lock", "repo"},
      {"repo.lock.", "repo"},
      {"name.", "name"},
      {"at@{home}", "at--home-"},
      {"it's $(x) `y` a&b|c<d>e!f#g\"h", "it-s---x---y--a-b-c-d-e-f-g-h"},
      {"mail@host", "mail@host"},
      {"", "project"},
      {"...", "project"},
      {".lock", "lock"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ref_safe_name(c.name), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quenz_brolt::core::analysis::git
