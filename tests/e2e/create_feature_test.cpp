// create-feature as a whole program in temporary git repositories, with a
// recording git first on PATH.
#include "support/support.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quenz_brolt {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;
using testing::RunResult;
using testing::TempDir;

// Gives each test a fresh repository and a separate folder that holds the recording git and its
// log. run() starts the program with that folder first on PATH, while the fixture's own git calls
// go through repo.git and do not show up in the log.
class CreateFeature : public ::testing::Test {
 protected:
  void SetUp() override {
    // The commit makes main exist, which the numbering test pushes from and the refusal tests
    // expect as the sole branch.
    repo.commit("init");
    // Logs each call's arguments with what makes it non-interactive: the two
    // variables and whether it leads a session of its own (no terminal).
    const std::string real = util::which("git").value_or("/usr/bin/git").string();
    // The path of the real git is looked up before this script exists and written into it, so exec
    // reaches git and not the script again. Field 6 of /proc/<pid>/stat is the session id, which
    // equals the process id just for a session leader. exec hands on git's own output and exit
    // status, so recording does not change what the program sees.
    tools.write("git",
                "#!/bin/sh\n"
                "leader=$(set -- $(cat /proc/$$/stat); [ \"$6\" = \"$$\" ] && echo yes || echo no)\n"
                "echo \"$* | GIT_TERMINAL_PROMPT=$GIT_TERMINAL_PROMPT GCM_INTERACTIVE=$GCM_INTERACTIVE "
                "session=$leader\" >> '" + (tools / "calls.log").string() + "'\n"
                "exec '" + real + "' \"$@\"\n");
    // Without the execute bit the PATH search would pass over the script and nothing would be
    // recorded.
    fs::permissions(tools / "git", fs::perms::owner_all);
  }

  RunResult run(std::vector<std::string> args) {
    std::vector<std::pair<std::string, std::string>> env;
    for (auto& [k, v] : testing::git_env(repo.home())) {
      // The variable is left out here and added below with the opposite value, so the environment
      // does not hold it twice.
      if (k != "GIT_TERMINAL_PROMPT") env.emplace_back(k, v);
    }
    // What the program must override for its own git calls.
    env.emplace_back("GIT_TERMINAL_PROMPT", "1");
    env.emplace_back("GCM_INTERACTIVE", "always");
    // The recording folder comes first so that its git wins; the rest of PATH stays because the
    // script itself needs cat.
    env.emplace_back("PATH", tools.path().string() + ":" + std::getenv("PATH"));
    args.insert(args.begin(), "create-feature");
    testing::RunOptions options;
    options.cwd = repo.path();
    options.env = env;
    return testing::run_program(args, options);
  }

  // A missing log means the program never started git, so an empty result is something a test can
  // assert.
  std::string calls() const { return tools.exists("calls.log") ? tools.read("calls.log") : ""; }
  // Replaces every occurrence of the temporary repository path, which differs from run to run, so
  // that whole outputs can be compared as fixed text.
  std::string masked(std::string text) const {
    const std::string root = repo.path().string();
    for (auto pos = text.find(root); pos != std::string::npos; pos = text.find(root)) text.replace(pos, root.size(), "<repo>");
    return text;
  }
  std::string branches() const { return repo.git({"branch", "--list"}); }

  GitRepo repo;
  TempDir tools;
};

// The tail of each logged call. run() sets the variables to 1 and "always", so 0 and "never" prove
// that the program overrides what it inherits.
constexpr const char* NON_INTERACTIVE = " | GIT_TERMINAL_PROMPT=0 GCM_INTERACTIVE=never session=yes\n";

TEST_F(CreateFeature, NumbersFromFoldersLocalBranchesAndOrigin) {
  TempDir bare;
  repo.git({"init", "-q", "--bare", bare.path().string()});
  repo.git({"remote", "add", "origin", bare.path().string()});
  // Pushes main under another name, so number 020 exists on origin while there is no local branch
  // called that.
  repo.git({"push", "-q", "origin", "main:refs/heads/feature/020-x"});
  repo.git({"branch", "feature/012-x"});
  for (const char* d : {"specs/001-alpha", "specs/007-beta"}) fs::create_directories(repo.path() / d);
  // A plain file with the highest number of all; were it counted, the next number would be 031.
  repo.write("specs/030-notes", "a file is no feature folder\n");

  // The candidates are 1 and 7 from folders, 12 from a local branch and 20 from origin, so the
  // highest plus one gives 021. The separate words are joined into the description "Add user
  // auth", and the short name drops "Add".
  const RunResult r = run({"Add", "user", "auth", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(masked(r.out),
            R"({"success": true, "folder": "<repo>/specs/021-user-auth", "branch": "feature/021-user-auth", )"
            R"("branch_created": true, "state_file": "<repo>/specs/021-user-auth/.state/state.json", )"
            R"("feature_num": "021", "short_name": "user-auth"})"
            "\n");
  // The whole sequence is compared: three calls gather numbers, then rev-parse looks for a branch
  // of the new name before checkout creates it.
  EXPECT_EQ(calls(), std::string("fetch --all --prune") + NON_INTERACTIVE + "ls-remote --heads origin" +
                         NON_INTERACTIVE + "branch" + NON_INTERACTIVE +
                         "rev-parse --verify --quiet refs/heads/feature/021-user-auth" + NON_INTERACTIVE +
                         "checkout -b feature/021-user-auth" + NON_INTERACTIVE);
  EXPECT_EQ(repo.current_branch(), "feature/021-user-auth");
  EXPECT_TRUE(fs::is_directory(repo.path() / "specs/021-user-auth/checklists"));
  const auto state = util::parse_json(repo.dir().read("specs/021-user-auth/.state/state.json"));
  EXPECT_EQ(state["feature"]["short_name"], "user-auth");
  EXPECT_EQ(state["feature"]["description"], "Add user auth");
  EXPECT_EQ(state["feature"]["jira"], nullptr);
  EXPECT_EQ(state["specify"]["status"], "in_progress");
  EXPECT_EQ(state["specify"]["current_stage"], "03-branch-setup");
}

TEST_F(CreateFeature, GivenNumberRunsNoGitForNumbering) {
  // With the number given and no branch wanted there is no reason to call git at all. The 5 is
  // padded to 005.
  const RunResult quiet = run({"Anything", "--number", "5", "--no-branch"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(masked(quiet.out),
            "[ok] Created feature folder: <repo>/specs/005-anything\n"
            "  Branch: feature/005-anything\n"
            "  State: <repo>/specs/005-anything/.state/state.json\n");
  EXPECT_EQ(calls(), "");

  // Zero counts as a given number, not as a missing one, and gives 000. The log grows over both
  // runs, but the first added nothing, so this comparison sees the second run alone.
  const RunResult branched = run({"Other", "--number=0", "--short-name", "x y", "--json"});
  EXPECT_EQ(branched.status, 0);
  EXPECT_EQ(calls(), std::string("rev-parse --verify --quiet refs/heads/feature/000-x-y") + NON_INTERACTIVE +
                         "checkout -b feature/000-x-y" + NON_INTERACTIVE);
  EXPECT_EQ(repo.current_branch(), "feature/000-x-y");
}

TEST_F(CreateFeature, RefusalsMakeNothing) {
  TempDir outside;
  // The cases refuse a missing ticket number, a ticket value that climbs out, a relative and an
  // absolute base folder outside the repository, and a link. In the second, the four ".." lead
  // from specs/001-x up to the folder above the repository's parent.
  const struct {
    std::string config;
    std::vector<std::string> args;
    std::string out;
    bool link_specs = false;
  } cases[] = {
      {R"({"branching": {"jira": {"required": true}}})", {"x", "--json"},
       R"({"success": false, "error": "JIRA number is required by configuration", "jira_format": "C12345-7890"})"},
      {"{}", {"x", "--jira", "x/../../../../elsewhere", "--json"},
       R"({"success": false, "error": "Feature folder <repo>/specs/001-x/../../../../elsewhere-x lies outside the base folder <repo>/specs"})"},
      {R"({"branching": {"directory": {"base_path": "../out"}}})", {"x", "--json"},
       R"({"success": false, "error": "Base folder ../out (directory.base_path) lies outside the repository <repo>"})"},
      {R"({"branching": {"directory": {"base_path": ")" + outside.path().string() + R"("}}})", {"x", "--json"},
       R"({"success": false, "error": "Base folder <outside> (directory.base_path) lies outside the repository <repo>"})"},
      {"{}", {"x", "--json"},
       R"({"success": false, "error": "Base folder specs (directory.base_path) lies outside the repository <repo>"})",
       true},
  };
  for (const auto& c : cases) {
    repo.write("memory/config.json", c.config);
    // By name the default base folder specs lies inside the repository; only following the link
    // shows that it leads outside.
    if (c.link_specs) fs::create_symlink(outside.path(), repo.path() / "specs");
    const RunResult r = run(c.args);
    std::string out = masked(r.out);
    if (auto pos = out.find(outside.path().string()); pos != std::string::npos) {
      out.replace(pos, outside.path().string().size(), "<outside>");
    }
    EXPECT_EQ(r.status, 1) << c.config;
    EXPECT_EQ(out, c.out + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(branches(), "* main\n");
    // The log runs on through all cases and may hold the read-only numbering calls, so the test
    // looks for checkout and does not ask for an empty log.
    EXPECT_EQ(calls().find("checkout"), std::string::npos) << calls();
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // This is where the "../out" base folder would have ended up, beside the repository.
    EXPECT_FALSE(fs::exists(repo.path().parent_path() / "out"));
    if (c.link_specs) {
      // Removes the link itself and leaves the folder it points to alone.
      fs::remove(repo.path() / "specs");
    } else {
      EXPECT_FALSE(fs::exists(repo.path() / "specs"));
    }
  }
}

TEST_F(CreateFeature, LeadingHyphenIsNoOption) {
  // The pattern puts the jira value first, so "-D" makes the whole branch name start with a
  // hyphen.
  repo.write("memory/config.json", R"({"branching": {"pattern": "<jira>-<num>-<shortname>"}})");
  // The folder is still created and the status is 0; only the branch is given up, reported through
  // warning and branch_error.
  const RunResult r = run({"Fix", "it", "--jira=-D", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(masked(r.out),
            R"({"success": true, "folder": "<repo>/specs/-D-001-fix", "branch": "-D-001-fix", "branch_created": false, )"
            R"("state_file": "<repo>/specs/-D-001-fix/.state/state.json", "feature_num": "001", "short_name": "fix", )"
            R"("warning": "Branch name contains invalid characters: -D-001-fix", "branch_error": true})"
            "\n");
  EXPECT_EQ(branches(), "* main\n");
  // Numbering is all that reaches git: neither rev-parse nor checkout is called with the name that
  // looks like an option.
  EXPECT_EQ(calls(), std::string("fetch --all --prune") + NON_INTERACTIVE + "ls-remote --heads origin" +
                         NON_INTERACTIVE + "branch" + NON_INTERACTIVE);
}

TEST_F(CreateFeature, TooLongNameIsRefusedWithTheShorteningLines) {
  const RunResult r = run({"x", "--number", "1", "--jira", std::string(240, 'J'), "--json"});
  EXPECT_EQ(r.status, 1);
  // "feature/001-" has 12 bytes, so with 240 letters and "-x" the name has 254. Shortening can
  // take away just the short name "x", which leaves 253, still over the limit of 244.
  const std::string name = "feature/001-" + std::string(240, 'J') + "-";
  EXPECT_EQ(r.out, R"({"success": false, "error": "Branch name is longer than 244 bytes even when shortened: )" + name +
                       "\"}\n");
  // The warning goes to the error stream, so the standard output stays a single JSON line.
  EXPECT_EQ(r.err, "Warning: Branch name exceeds GitHub's 244-byte limit\n"
                   "Original: feature/001-" + std::string(240, 'J') + "-x (254 bytes)\n"
                   "Truncated to: " + name + " (253 bytes)\n");
  EXPECT_FALSE(fs::exists(repo.path() / "specs"));
  EXPECT_EQ(calls(), "");
}

}  // namespace
}  // namespace quenz_brolt
