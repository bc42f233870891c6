/*
 * Tests the command that creates a feature, from its small helpers up to a whole run. The naming
 * and configuration helpers go through tables of inputs and expected results, each starting from
 * the default settings with a few keys changed. The git steps take no repository argument or work
 * beside one, so their tests move the process into a temporary repository with guards and, in
 * some, put a logging git first on PATH to see which calls were made. The fixture at the end runs
 * the command itself with separate output and error consoles, and compares the printed text, the
 * returned JSON, the folders and the branches. Guards restore what they changed when they leave
 * scope, so their order and lifetime matter.
 */
#include "commands/feature.hpp"

#include "support/support.hpp"
#include "util/console.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace quenz_brolt::commands::feature {
namespace {

using testing::CwdGuard;
using testing::EnvGuard;
using testing::GitRepo;
using testing::TempDir;
using util::Json;

// A console on a string, without colour.
struct Captured {
  // Must stay above console, which is built from it: members are initialised in the order of their
  // declaration.
  std::ostringstream out;
  util::Console console{out, false, 80};
};

// Lays keys over the default branching section, one level deep. A given value replaces the default
// value whole, so an object loses the members that are not repeated: a test that sets
// number_format gives both digits and zero_padded for this reason.
Json with_branching(Json branching) {
  Json config = DEFAULT_CONFIG();
  for (auto& [key, value] : branching.items()) config["branching"][key] = value;
  return config;
}

// ------------------------------------------------------------------ naming

TEST(Slugify, Cases) {
  // Blanks, tabs, line breaks, underscores and dashes in a row shrink to one dash, and dashes at
  // the ends go. Other characters vanish without leaving a dash: "Crème" becomes "crme", not
  // "cr-me". In "  -a - ! - b-  " the "!" goes first, so the dashes on both sides of it meet and
  // become one.
  const std::pair<const char*, const char*> cases[] = {
      {"Hello  World__Test!", "hello-world-test"},
      {"---", ""},
      {"", ""},
      {"My Cool_Feature!", "my-cool-feature"},
      {"  -a - ! - b-  ", "a-b"},
      {"Crème brûlée 2", "crme-brle-2"},
      {"tab\there\nnew", "tab-here-new"},
  };
  // The input is added to the failure text, since the rows share one assertion and could not be
  // told apart otherwise.
  for (const auto& [in, want] : cases) EXPECT_EQ(slugify(in), want) << in;
}

TEST(GenerateShortName, Cases) {
  // Filler words and short words are dropped, then up to four remaining words are kept whole,
  // while five or more are cut to the first three. "Fix login page redirect" keeps its four, and
  // with "issue" added only "fix-login-page" is left. A short word survives when it stands in
  // capitals in the description: "UI" stays, "ui" goes, and the "C" of "C++" stays. When nothing
  // survives, the name is the slug of the whole text, limited to 30 characters even if that splits
  // a word, as "from" becomes "fr".
  const std::pair<const char*, const char*> cases[] = {
      {"Add user authentication with OAuth", "user-authentication-oauth"},
      {"Fix login page redirect", "fix-login-page-redirect"},  // exactly four words
      {"Fix login page redirect issue", "fix-login-page"},
      {"Implement caching for the API layer and database", "implement-caching-api"},
      {"", ""},
      {"a an the", "a-an-the"},  // stop words only: the slug
      {"Add UI tests", "ui-tests"},
      {"Add ui tests", "tests"},
      {"Go live", "live"},
      {"to be or", "to-be-or"},  // "OR" does not occur: nothing kept, so the slug
      {"the of to a in on at by for from with this that these those will",
       "the-of-to-a-in-on-at-by-for-fr"},  // 30 characters of the slug
      {"Über-fast C++ build", "ber-fast-c-build"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(generate_short_name(in), want) << in;
}

TEST(FormatFeatureNumber, PaddingAndWidth) {
  // The digits setting is a minimum width, not a limit: with 3 digits, 7 becomes "007" but 1000
  // keeps its four digits. With zero_padded off the width has no effect.
  const Json padded = DEFAULT_CONFIG();
  const Json plain = with_branching({{"number_format", {{"digits", 3}, {"zero_padded", false}}}});
  const Json four = with_branching({{"number_format", {{"digits", 4}, {"zero_padded", true}}}});
  const struct {
    long long n;
    // A reference, so the three configurations above must outlive the table.
    const Json& config;
    const char* want;
  } cases[] = {
      {0, padded, "000"}, {7, padded, "007"}, {42, padded, "042"}, {1000, padded, "1000"}, {1234, padded, "1234"},
      {7, plain, "7"},    {7, four, "0007"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_feature_number(c.n, c.config), c.want) << c.n;
}

TEST(ValidateJiraNumber, MatchesFromTheStart) {
  // The answer is a pair of verdict and message, and the message is empty when the number is
  // accepted. On refusal it quotes both the configured format and the pattern, so a change of
  // either default changes the text expected here.
  EXPECT_EQ(validate_jira_number("C12345-6789", DEFAULT_CONFIG()), std::make_pair(true, std::string()));
  EXPECT_EQ(validate_jira_number("C12345-678", DEFAULT_CONFIG()),
            std::make_pair(false, std::string("JIRA number must match format C12345-7890 (pattern: "
                                              "^C[0-9]{5}-[0-9]{4}$)")));
  EXPECT_FALSE(validate_jira_number("xC12345-6789", DEFAULT_CONFIG()).first);
  // A pattern without an end anchor accepts any tail.
  const Json loose = with_branching({{"jira", {{"regex", "[A-Z]+-[0-9]+"}, {"format", "AB-1"}}}});
  EXPECT_TRUE(validate_jira_number("PROJ-12 and more", loose).first);
  // The loose pattern has no "^", yet a leading blank is refused. The match must begin at the
  // first character; a plain search would find "PROJ-12" further on and accept it.
  EXPECT_FALSE(validate_jira_number(" PROJ-12", loose).first);
}

TEST(BuildBranchName, Patterns) {
  Captured err;
  // A pattern may put the ticket first, in the middle or in several places. Without a ticket, each
  // <jira> goes together with one neighbouring separator: "<jira>_<num>_<shortname>" gives
  // "012_user-auth" with no stray "_" in front. With a ticket, both occurrences in the second
  // pattern are filled in, giving "feat/012-J-user-auth-J".
  const Json underscore = with_branching({{"pattern", "<jira>_<num>_<shortname>"}, {"separator", "_"}});
  const Json middle = with_branching({{"pattern", "feat/<num>-<jira>-<shortname>-<jira>"}});
  const struct {
    const Json& config;
    // No ticket and an empty ticket must give the same name; the first two rows check this.
    std::optional<std::string> jira;
    const char* want;
  } cases[] = {
      {DEFAULT_CONFIG(), std::nullopt, "feature/012-user-auth"},
      {DEFAULT_CONFIG(), std::string(), "feature/012-user-auth"},
      {DEFAULT_CONFIG(), std::string("C12345-6789"), "feature/012-C12345-6789-user-auth"},
      {underscore, std::nullopt, "012_user-auth"},
      {underscore, std::string("T-1"), "T-1_012_user-auth"},
      {middle, std::nullopt, "feat/012-user-auth"},
      {middle, std::string("J"), "feat/012-J-user-auth-J"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_branch_name("012", "user-auth", c.jira, c.config, err.console), c.want) << c.want;
  }
  // The console is for the length warning, and none of these short names may cause one.
  EXPECT_EQ(err.out.str(), "");
}

TEST(BuildBranchName, LengthLimit) {
  Captured err;
  // 12 fixed bytes + 232 = exactly 244: unchanged and silent.
  const std::string exact(232, 'x');
  // The limit is inclusive, so a name of exactly 244 bytes must not be touched. An off-by-one in
  // the comparison shows up here first.
  EXPECT_EQ(build_branch_name("001", exact, std::nullopt, DEFAULT_CONFIG(), err.console), "feature/001-" + exact);
  EXPECT_EQ(err.out.str(), "");

  // 12 fixed bytes and 300 of name make 312, so 68 bytes must go and 232 of the name remain.
  const std::string long_name(300, 'x');
  EXPECT_EQ(build_branch_name("001", long_name, std::nullopt, DEFAULT_CONFIG(), err.console),
            "feature/001-" + std::string(232, 'x'));
  // The warning goes to the console passed in and gives both names with their sizes in bytes, so a
  // user can see what was lost.
  EXPECT_EQ(err.out.str(), "Warning: Branch name exceeds GitHub's 244-byte limit\n"
                           "Original: feature/001-" + long_name + " (312 bytes)\n"
                           "Truncated to: feature/001-" + std::string(232, 'x') + " (244 bytes)\n");

  // The cut loses its trailing "-"; the shortened form keeps the ticket and
  // ignores the pattern.
  Captured err2;
  // The fixed part "feature/001-T-1-" takes 16 bytes and leaves 228 for the name. The first 228
  // bytes are 227 times "a" and the dash; dropping that dash gives a result of 243 bytes, one
  // below the limit.
  const std::string dashed = std::string(227, 'a') + "-" + std::string(80, 'b');
  const Json no_jira_pattern = with_branching({{"pattern", "feature/<num>-<shortname>"}});
  EXPECT_EQ(build_branch_name("001", dashed, std::string("T-1"), no_jira_pattern, err2.console),
            "feature/001-T-1-" + std::string(227, 'a'));

  // A fixed part that fills the limit leaves no room: the name stays too long.
  Captured err3;
  // "feature/001-" with 240 bytes of ticket and a dash is already 253 bytes. The name shrinks to
  // nothing and the result is still over the limit, so a caller has to check the length itself.
  // The command does so and refuses such a ticket, as the last row of the failure table shows.
  const std::string ticket(240, 'J');
  const std::string too_long = build_branch_name("001", "name", ticket, DEFAULT_CONFIG(), err3.console);
  EXPECT_EQ(too_long, "feature/001-" + ticket + "-");
  EXPECT_GT(too_long.size(), MAX_BRANCH_BYTES);
}

TEST(SafeBranchName, Cases) {
  // A leading dash is refused because git would read the name as an option. Blanks, line breaks,
  // shell characters and letters outside ASCII are refused as well. The check looks at characters,
  // not at git's own rules for names: "a..b" gets through it and is turned down by git in the
  // CreateGitBranch test.
  const std::pair<const char*, bool> cases[] = {
      {"feature/001-x", true}, {"a_b.c", true}, {"", false},       {"-x", false},
      {"a b", false},          {"a\n", false},  {"é", false},      {"a;rm", false},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(detail::is_safe_branch_name(name), safe) << name;
}

// ------------------------------------------------------------ configuration

TEST(LoadBranchConfig, MergesKnownKeys) {
  const struct {
    const char* file;  // nullptr: no file
    // The expected differences from the defaults, not the whole configuration. The first rows
    // expect none: an absent file, broken JSON and a file without a branching section all read as
    // the defaults, and without a warning. Unknown keys are dropped at both levels, so "unknown"
    // and "extra" do not appear here.
    Json want_branching_changes;
  } cases[] = {
      {nullptr, Json::object()},
      {"{not json", Json::object()},
      {R"({"other": 1})", Json::object()},
      {R"({"branching": {"jira": {"required": true}}})", {{"jira", {{"required", true}}}}},
      {R"({"branching": {"prefix": "f/", "unknown": 1, "directory": {"base_path": "docs/specs", "extra": 2}}})",
       {{"prefix", "f/"}, {"directory", {{"base_path", "docs/specs"}}}}},
      {R"({"branching": {"jira": {"strict_format": true, "format": "X-1"}}})",
       {{"jira", {{"format", "X-1"}, {"strict_format", true}}}}},
      {R"({"branching": {"number_format": {"digits": 4}}})", {{"number_format", {{"digits", 4}}}}},
  };
  for (const auto& c : cases) {
    TempDir t;
    if (c.file) t.write("memory/config.json", c.file);
    Json want = DEFAULT_CONFIG();
    for (auto& [key, value] : c.want_branching_changes.items()) {
      // Objects are merged member by member, unlike in with_branching. A file with only {"digits":
      // 4} under number_format therefore keeps the default zero_padded.
      if (value.is_object()) {
        for (auto& [k, v] : value.items()) want["branching"][key][k] = v;
      } else {
        want["branching"][key] = value;
      }
    }
    // Must exist before the load, or a warning written by it would go unnoticed.
    util::log::Capture logs;
    EXPECT_EQ(load_branch_config(t.path()), want) << (c.file ? c.file : "(none)");
    EXPECT_TRUE(logs.messages(util::log::Level::Warning).empty()) << (c.file ? c.file : "(none)");
    if (c.file) {
      // Loading must leave the user's file as it was, broken content included; the defaults are
      // merged in memory and not written back.
      EXPECT_EQ(t.read("memory/config.json"), c.file);
    }
  }
}

TEST(LoadBranchConfig, WrongShapesWarnAndReadAsDefaults) {
  // Each row holds one wrong value, and the warning names its full key. The smallest part that is
  // wrong falls back: a bad branching section gives up all of it, a bad jira object that object, a
  // bad digits value that value. The numbers 0 and 19 sit just outside the range 1 to 18, and true
  // and "4" are refused although they could be converted.
  const struct {
    const char* file;
    const char* warning;
  } cases[] = {
      {"[1, 2]", "memory/config.json is not a JSON object; using the default branch settings"},
      {R"({"branching": "x"})",
       "memory/config.json has a branching section that is not an object; using the default branch settings"},
      {R"({"branching": {"jira": "x"}})", "memory/config.json: branching.jira is not an object; using its defaults"},
      {R"({"branching": {"number_format": {"digits": true}}})",
       "memory/config.json: branching.number_format.digits must be a whole number from 1 to 18, not true; using its "
       "default"},
      {R"({"branching": {"number_format": {"digits": 0}}})",
       "memory/config.json: branching.number_format.digits must be a whole number from 1 to 18, not 0; using its "
       "default"},
      {R"({"branching": {"number_format": {"digits": 19}}})",
       "memory/config.json: branching.number_format.digits must be a whole number from 1 to 18, not 19; using its "
       "default"},
      {R"({"branching": {"number_format": {"digits": "4"}}})",
       "memory/config.json: branching.number_format.digits must be a whole number from 1 to 18, not \"4\"; using "
       "its default"},
      {R"({"branching": {"jira": {"regex": "(["}}})",
       "memory/config.json: branching.jira.regex is not a valid regular expression: ([; using its default"},
      {R"({"branching": {"prefix": 5}})", "memory/config.json: branching.prefix is a number, not a text; using its default"},
  };
  for (const auto& c : cases) {
    TempDir t;
    t.write("memory/config.json", c.file);
    util::log::Capture logs;
    const Json config = load_branch_config(t.path());
    // Comparing the whole list also proves that one mistake gives exactly one warning.
    EXPECT_EQ(logs.messages(util::log::Level::Warning), std::vector<std::string>{c.warning}) << c.file;
    // Whatever the file holds, the readers fall back to the defaults.
    EXPECT_EQ(format_feature_number(7, config), "007") << c.file;
    // For the row with the broken pattern this shows that the bad text was replaced while loading,
    // so the later check never has to deal with it.
    EXPECT_TRUE(validate_jira_number("C12345-6789", config).first) << c.file;
    Captured err;
    EXPECT_EQ(build_branch_name("007", "x", std::nullopt, config, err.console), "feature/007-x") << c.file;
  }
}

TEST(LoadBranchConfig, TextBooleansReadByTruth) {
  TempDir t;
  t.write("memory/config.json",
          R"({"branching": {"number_format": {"zero_padded": ""}, "directory": {"includes_prefix": "no"}}})");
  const Json config = load_branch_config(t.path());
  EXPECT_EQ(format_feature_number(7, config), "7");
  // The text "no" is not empty and so counts as true. The prefix setting is therefore on, and the
  // folder name keeps "feature/".
  EXPECT_EQ(detail::folder_name_for("feature/007-x", config), "feature/007-x");
}

TEST(LoadBranchConfig, UnreadableFileWarns) {
  TempDir t;
  fs::create_directories(t / "memory/config.json");  // a folder cannot be read as the file
  util::log::Capture logs;
  EXPECT_EQ(load_branch_config(t.path()), DEFAULT_CONFIG());
  // Unlike an absent file, one that exists but cannot be read is reported. This has to be an
  // ASSERT, because the next line takes element 0.
  ASSERT_EQ(logs.messages(util::log::Level::Warning).size(), 1u);
  EXPECT_NE(logs.messages(util::log::Level::Warning)[0].find("cannot be read"), std::string::npos);
}

// ----------------------------------------------------------- folder checks

TEST(FeatureFolderProblem, RefusesFoldersOutsideTheBase) {
  // The links below point into this second folder, which lies outside the repository folder t.
  // Each covers another way out: "linked" is itself a link, "002-x" is a real folder whose .state
  // is a link, and "dangling" points to something that does not exist yet, so a check that merely
  // asks whether the target exists would miss it.
  TempDir outside;
  TempDir t;
  fs::create_directories(t / "specs");
  fs::create_symlink(outside.path(), t / "specs/linked");
  fs::create_directories(t / "specs/002-x");
  fs::create_symlink(outside.path(), t / "specs/002-x/.state");
  fs::create_symlink(outside.path() / "nothing-yet", t / "specs/dangling");
  // Names are judged by their parts as well as by where they lead: "a/./b" stays inside the base
  // but is refused for its dot. A base folder of "." is allowed, since the repository itself is
  // not outside. "specs/linked" looks like an inner folder, and must be refused because the link
  // is followed.
  const struct {
    const char* base_path;
    const char* folder;
    const char* problem;  // nullptr: allowed
  } cases[] = {
      {"specs", "001-x", nullptr},
      {"specs", "feature/001-x", nullptr},
      {".", "001-x", nullptr},
      {"specs", "", "Feature folder"},
      {"specs", "/etc/x", "Feature folder"},
      {"specs", "001-x/../../../../elsewhere", "Feature folder"},
      {"specs", "a/./b", "Feature folder"},
      {"specs", "linked", "Feature folder"},
      {"specs", "linked/inner", "Feature folder"},
      {"specs", "dangling", "Feature folder"},
      {"specs", "002-x", "holds a link that leads outside the repository"},
      {"../out", "001-x", "Base folder ../out (directory.base_path) lies outside the repository"},
      {"/tmp", "001-x", "Base folder /tmp (directory.base_path) lies outside the repository"},
      {"specs/linked", "001-x", "Base folder specs/linked (directory.base_path) lies outside the repository"},
  };
  for (const auto& c : cases) {
    // includes_prefix is repeated because with_branching replaces the directory object whole.
    const Json config = with_branching({{"directory", {{"includes_prefix", false}, {"base_path", c.base_path}}}});
    const auto problem = detail::feature_folder_problem(t.path(), config, c.folder);
    if (!c.problem) {
      EXPECT_FALSE(problem) << c.folder << ": " << problem.value_or("");
    } else {
      // Stops the test when no problem is reported, since the next line reads through the
      // pointer-like result.
      ASSERT_TRUE(problem) << c.base_path << " " << c.folder;
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
  }
}

// --------------------------------------------------------------- git steps

// A git first on PATH that logs its arguments, one call per line, and runs
// the real one; `fetch` sleeps first when asked to.
class RecordingGit {
 public:
  explicit RecordingGit(bool slow_fetch = false)
      : path_guard_("PATH", (dir_.path().string() + ":" + std::getenv("PATH"))) {
    // PATH already starts with dir_ at this point, but the script is not written yet, so the
    // search finds the real git. Looked up after the write, it would find the script, which would
    // then run itself without end.
    const std::string real = util::which("git").value_or("/usr/bin/git").string();
    // "$*" joins the arguments into one log line, while "$@" hands them on unchanged, blanks
    // included. The log line is written before the sleep, so a fetch that is stopped for taking
    // too long is still recorded. exec lets the caller see the real git's output and exit status.
    dir_.write("git", "#!/bin/sh\n"
                      "echo \"$*\" >> '" + log().string() + "'\n" +
                          (slow_fetch ? "[ \"$1\" = fetch ] && sleep 5\n" : "") + "exec '" + real + "' \"$@\"\n");
    // Without the execute permission the search along PATH would pass over the script and take the
    // real git.
    fs::permissions(dir_ / "git", fs::perms::owner_all);
  }
  fs::path log() const { return dir_ / "calls.log"; }
  // The log appears with the first call, so no file means that git was not run, and the answer is
  // an empty text.
  std::string calls() const { return dir_.exists("calls.log") ? dir_.read("calls.log") : ""; }

 private:
  // Declared before the guard, whose value is built from this folder's path. Destruction runs the
  // other way round, so PATH is restored before the folder is removed.
  TempDir dir_;
  EnvGuard path_guard_;
};

// In-process git runs with the test's identity and no outside configuration.
struct GitEnv {
  // HOME leads git to the repository's own home for the user settings, and GIT_CONFIG_NOSYSTEM
  // leaves out those of the machine. The working directory matters because create_git_branch is
  // given no path and works on the repository the process stands in.
  explicit GitEnv(const GitRepo& repo)
      : home("HOME", repo.home().string()), nosystem("GIT_CONFIG_NOSYSTEM", "1"), cwd(repo.path()) {}
  EnvGuard home;
  EnvGuard nosystem;
  CwdGuard cwd;
};

TEST(GetNextFeatureNumber, FoldersAndBranches) {
  GitRepo repo;
  repo.commit("init");
  // With three digits only 001 and 007 count. "1234-big" has too many digits and "a001-x" does not
  // start with one, so the next number is 8; a search anywhere in the name would take "234-" from
  // the first and answer 235.
  for (const char* d : {"specs/001-alpha", "specs/007-beta", "specs/1234-big", "specs/a001-x"}) {
    fs::create_directories(repo.path() / d);
  }
  repo.write("specs/009-notes", "a file does not count\n");
  GitEnv env(repo);
  EXPECT_EQ(get_next_feature_number(repo.path() / "specs", DEFAULT_CONFIG()), 8);
  // Folders and branches share one sequence, and the highest of both decides: 12 beats 7, so 13
  // follows.
  repo.git({"branch", "feature/012-gamma"});
  EXPECT_EQ(get_next_feature_number(repo.path() / "specs", DEFAULT_CONFIG()), 13);
  // With four digits the three-digit folders and the branch 012 no longer match, and 1234 is the
  // highest. For a folder that does not exist, nothing matches and counting starts at 1; that is
  // no error.
  const Json four = with_branching({{"number_format", {{"digits", 4}, {"zero_padded", true}}}});
  EXPECT_EQ(get_next_feature_number(repo.path() / "specs", four), 1235);
  EXPECT_EQ(get_next_feature_number(repo.path() / "nothing", four), 1);
  repo.git({"branch", "release-2024-01"});  // any N digits and "-" anywhere in a local branch
  // In "release-2024-01" three digits before a dash are "024", so the next number is 25. With four
  // digits the same branch reads as 2024 and gives 2025.
  EXPECT_EQ(get_next_feature_number(repo.path() / "specs", DEFAULT_CONFIG()), 25);
  EXPECT_EQ(get_next_feature_number(repo.path() / "nothing", four), 2025);
}

TEST(GetNextFeatureNumber, WithoutGitOnlyFoldersCount) {
  TempDir t;
  fs::create_directories(t / "specs/004-x");
  CwdGuard cwd(t.path());
  RecordingGit git;
  EXPECT_EQ(get_next_feature_number(t / "specs", DEFAULT_CONFIG()), 5);
  // The temporary folder is no repository, and that is found out without starting git at all.
  EXPECT_EQ(git.calls(), "");
}

TEST(GetNextFeatureNumber, NetworkTimeOutStillListsLocalBranches) {
  GitRepo repo;
  repo.commit("init");
  repo.git({"branch", "feature/012-gamma"});
  GitEnv env(repo);
  RecordingGit git(/*slow_fetch=*/true);
  GitTimeouts timeouts;
  // Far shorter than the five seconds the script sleeps on fetch, so the limit is certain to be
  // hit.
  timeouts.fetch = std::chrono::milliseconds(200);
  EXPECT_EQ(get_next_feature_number(repo.path() / "specs", DEFAULT_CONFIG(), timeouts), 13);
  // The order is fixed: fetch first, then the listing. A fetch that runs out of time ends only
  // itself, and the branch 012 is still found and gives 13.
  EXPECT_EQ(git.calls(), "fetch --all --prune\nbranch\n");
}

TEST(CreateGitBranch, Answers) {
  GitRepo repo;
  repo.commit("init");
  repo.git({"tag", "v-tag"});
  repo.git({"branch", "taken"});
  GitEnv env(repo);
  RecordingGit git;
  EXPECT_EQ(create_git_branch("taken"), std::make_pair(false, std::string("Branch 'taken' already exists")));
  EXPECT_EQ(create_git_branch("-x"), std::make_pair(false, std::string("Branch name contains invalid characters: -x")));
  EXPECT_EQ(create_git_branch("a b"), std::make_pair(false, std::string("Branch name contains invalid characters: a b")));
  // A tag of the name is no branch of the name.
  EXPECT_EQ(create_git_branch("v-tag"), std::make_pair(true, std::string("Created and checked out branch: v-tag")));
  // The characters are acceptable, so this name reaches git, which refuses "..". It shows how
  // git's own error text is passed on.
  const auto bad = create_git_branch("a..b");
  EXPECT_FALSE(bad.first);
  EXPECT_EQ(bad.second.rfind("Git error: fatal: ", 0), 0u) << bad.second;
  EXPECT_EQ(bad.second.back(), '\n');  // as git wrote it
  // The log has no entry for "-x" and "a b": they are refused before git is called. The lookup
  // uses the full form refs/heads/, because a bare "v-tag" would also resolve to the tag and be
  // taken for an existing branch.
  EXPECT_EQ(git.calls(),
            "rev-parse --verify --quiet refs/heads/taken\n"
            "rev-parse --verify --quiet refs/heads/v-tag\n"
            "checkout -b v-tag\n"
            "rev-parse --verify --quiet refs/heads/a..b\n"
            "checkout -b a..b\n");
  // HEAD still names the last branch that was created, so the refused "a..b" changed nothing.
  EXPECT_EQ(repo.git({"symbolic-ref", "HEAD"}), "refs/heads/v-tag\n");
}

TEST(CreateGitBranch, NoRepository) {
  TempDir t;
  CwdGuard cwd(t.path());
  // Being outside a repository is reported as an ordinary answer, not thrown as an error.
  EXPECT_EQ(create_git_branch("feature/001-x"),
            std::make_pair(false, std::string("Git repository not detected; skipped branch creation")));
}

// ------------------------------------------------------------------ command

class RunCreateFeature : public ::testing::Test {
 protected:
  // Both streams are emptied first, so a test that runs the command twice sees only the output of
  // the latest run.
  Json run(CreateFeatureOptions options) {
    out.str("");
    err.str("");
    return run_create_feature(options, console, err_console);
  }
  // Replaces the temporary path of the repository, which differs in each run, so that whole
  // outputs can be compared. The search starts over after each replacement and comes to an end
  // because "<repo>" does not contain the path.
  std::string masked(std::string text) const {
    const std::string root = repo.path().string();
    for (auto pos = text.find(root); pos != std::string::npos; pos = text.find(root)) text.replace(pos, root.size(), "<repo>");
    return text;
  }
  GitRepo repo;
  // Above the consoles for the same reason as in Captured: they are built from these streams.
  std::ostringstream out, err;
  util::Console console{out, false, 80};
  util::Console err_console{err, false, 80};
};

TEST_F(RunCreateFeature, TextModeSuccess) {
  repo.commit("init");
  GitEnv env(repo);
  // The command sets this variable in the running process. The guard clears it first, so the check
  // below proves that this run set it, and afterwards puts the old value back.
  EnvGuard feature("SPECIFY_FEATURE", std::nullopt);
  // "bad" breaks the ticket format, but strict_format is off by default: the command warns, goes
  // on and puts the ticket into the names. With no number given and no features yet, it picks 001.
  const Json result = run({.description = "Add user authentication with OAuth", .jira = "bad"});
  EXPECT_EQ(masked(out.str()),
            "Warning: JIRA number must match format C12345-7890 (pattern: ^C[0-9]{5}-[0-9]{4}$)\n"
            "[ok] Created feature folder: <repo>/specs/001-bad-user-authentication-oauth\n"
            "  Branch: feature/001-bad-user-authentication-oauth\n"
            "  State: <repo>/specs/001-bad-user-authentication-oauth/.state/state.json\n"
            "  [ok] Created and checked out branch: feature/001-bad-user-authentication-oauth\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(result["branch"], "feature/001-bad-user-authentication-oauth");
  EXPECT_STREQ(std::getenv("SPECIFY_FEATURE"), "feature/001-bad-user-authentication-oauth");

  // The same branch again: a warning, the folder reused, success kept.
  const Json again = run({.description = "Add user authentication with OAuth", .jira = "bad", .number = 1});
  EXPECT_EQ(again["success"], true);
  EXPECT_EQ(again["branch_created"], false);
  EXPECT_EQ(again["warning"], "Branch 'feature/001-bad-user-authentication-oauth' already exists");
  EXPECT_EQ(again["branch_error"], true);
  EXPECT_NE(out.str().find("\n  ! Branch 'feature/001-bad-user-authentication-oauth' already exists\n"),
            std::string::npos)
      << out.str();
}

TEST_F(RunCreateFeature, NoBranchAndPrefixedFolder) {
  repo.commit("init");
  repo.write("memory/config.json", R"({"branching": {"directory": {"includes_prefix": true}}})");
  GitEnv env(repo);
  // A given short name is turned into a slug as well, and with it the description may be empty.
  const Json result = run({.description = "", .short_name = "My Cool_Feature!", .number = 4, .no_branch = true});
  // The comparison is on text, so the order of the keys is part of what is checked. warning and
  // branch_error are absent here, since skipping the branch on request is no error.
  EXPECT_EQ(masked(util::to_json_compact(result)),
            R"({"success": true, "folder": "<repo>/specs/feature/004-my-cool-feature", "branch": "feature/004-my-cool-feature", )"
            R"("branch_created": false, "state_file": "<repo>/specs/feature/004-my-cool-feature/.state/state.json", )"
            R"("feature_num": "004", "short_name": "my-cool-feature"})");
  EXPECT_EQ(masked(out.str()),
            "[ok] Created feature folder: <repo>/specs/feature/004-my-cool-feature\n"
            "  Branch: feature/004-my-cool-feature\n"
            "  State: <repo>/specs/feature/004-my-cool-feature/.state/state.json\n");
  // With includes_prefix on, the "feature/" of the branch becomes a folder level of its own under
  // specs.
  EXPECT_TRUE(fs::is_directory(repo.path() / "specs/feature/004-my-cool-feature/checklists"));
  EXPECT_EQ(repo.current_branch(), "main");
}

TEST_F(RunCreateFeature, OutsideTextIsNoMarkup) {
  repo.commit("init");
  GitEnv env(repo);
  // The brackets are allowed in a folder name but not in a branch name, so the folder is made
  // while the branch is refused with a warning.
  run({.description = "x", .jira = "[red]T", .number = 1});
  // Rendered without colour, markup would vanish; escaped, it shows as written.
  EXPECT_EQ(masked(out.str()),
            "Warning: JIRA number must match format C12345-7890 (pattern: ^C[0-9]{5}-[0-9]{4}$)\n"
            "[ok] Created feature folder: <repo>/specs/001-[red]T-x\n"
            "  Branch: feature/001-[red]T-x\n"
            "  State: <repo>/specs/001-[red]T-x/.state/state.json\n"
            "  ! Branch name contains invalid characters: feature/001-[red]T-x\n");
}

TEST_F(RunCreateFeature, FailuresPrintAndMakeNothing) {
  repo.commit("init");
  GitEnv env(repo);
  const struct {
    const char* config;
    CreateFeatureOptions options;
    const char* json;
    const char* text_err;
    // Rows that leave this out expect nothing on the output console in text mode. Only the row
    // with the path in its ticket fills it in, because the format warning is printed before the
    // folder check fails.
    const char* text_out = "";
  } cases[] = {
      {R"({"branching": {"jira": {"required": true}}})", {.description = "x"},
       R"({"success": false, "error": "JIRA number is required by configuration", "jira_format": "C12345-7890"})",
       "Error: JIRA number is required by configuration\nUse --jira to specify (format: C12345-7890)\n"},
      {R"({"branching": {"jira": {"strict_format": true}}})", {.description = "x", .jira = "C1"},
       R"j({"success": false, "error": "JIRA number must match format C12345-7890 (pattern: ^C[0-9]{5}-[0-9]{4}$)"})j",
       "Error: JIRA number must match format C12345-7890 (pattern: ^C[0-9]{5}-[0-9]{4}$)\n"},
      {"{}", {.description = "x", .jira = "C12345-6789\n"},
       R"({"success": false, "error": "JIRA number must not contain control characters"})",
       "Error: JIRA number must not contain control characters\n"},
      {"{}", {.description = "x", .jira = "C12345-\xFF\xFE"},
       R"({"success": false, "error": "JIRA number must be UTF-8 text"})", "Error: JIRA number must be UTF-8 text\n"},
      {"{}", {.description = "x", .jira = "x/../../../../elsewhere"},
       R"({"success": false, "error": "Feature folder <repo>/specs/001-x/../../../../elsewhere-x lies outside the base folder <repo>/specs"})",
       "Error: Feature folder <repo>/specs/001-x/../../../../elsewhere-x lies outside the base folder <repo>/specs\n",
       "Warning: JIRA number must match format C12345-7890 (pattern: ^C[0-9]{5}-[0-9]{4}$)\n"},
      {R"({"branching": {"directory": {"base_path": "../out"}}})", {.description = "x"},
       R"({"success": false, "error": "Base folder ../out (directory.base_path) lies outside the repository <repo>"})",
       "Error: Base folder ../out (directory.base_path) lies outside the repository <repo>\n"},
      {"{}", {.description = "x", .jira = std::string(240, 'J')},
       nullptr, nullptr},  // too long even when shortened: checked below
  };
  for (const auto& c : cases) {
    repo.write("memory/config.json", c.config);
    for (bool json : {true, false}) {
      // A copy, because the row is used for both modes and is const.
      CreateFeatureOptions options = c.options;
      options.output_json = json;
      const Json result = run(options);
      EXPECT_EQ(result["success"], false);
      if (c.json) {
        // In JSON mode the error is one line on the output console and the error console stays
        // empty. In text mode the error goes to the error console, and the output console holds
        // just text_out.
        EXPECT_EQ(masked(json ? out.str() : err.str()), json ? std::string(c.json) + "\n" : c.text_err);
        EXPECT_EQ(json ? err.str() : out.str(), json ? "" : c.text_out);
      } else {
        EXPECT_NE(result["error"].get<std::string>().find("longer than 244 bytes even when shortened"),
                  std::string::npos);
      }
      // Every check in the table must come before the first change. A refused run leaves no specs
      // folder, nothing beside the repository and no new branch.
      EXPECT_FALSE(fs::exists(repo.path() / "specs"));
      EXPECT_FALSE(fs::exists(repo.path().parent_path() / "out"));
      EXPECT_EQ(repo.git({"branch", "--list"}), "* main\n");
    }
  }
}

TEST_F(RunCreateFeature, StoreFailureAfterTheBranchSaysSo) {
  repo.commit("init");
  fs::create_directories(repo.path() / "specs/001-x");
  // The state folder cannot be created over a file of the same name, which makes the store step
  // fail after the earlier checks have passed.
  repo.write("specs/001-x/.state", "a file where the state folder goes\n");
  GitEnv env(repo);
  EnvGuard feature("SPECIFY_FEATURE", std::nullopt);
  const Json result = run({.description = "x", .number = 1, .output_json = true});
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["branch"], "feature/001-x");
  // The branch is created before the folder is filled and is not taken back on failure. The result
  // therefore still reports it, and the message tells the user that the repository is now on it.
  EXPECT_EQ(result["branch_created"], true);
  const std::string error = result["error"];
  EXPECT_EQ(error.rfind("Failed to create feature folder " + (repo.path() / "specs/001-x").string() + ": ", 0), 0u)
      << error;
  EXPECT_NE(error.find("(branch feature/001-x was created and checked out)"), std::string::npos) << error;
  EXPECT_EQ(out.str(), util::to_json_compact(result) + "\n");
  // The variable is set only when the whole run succeeds; a failed store must not announce a
  // feature.
  EXPECT_EQ(std::getenv("SPECIFY_FEATURE"), nullptr);
}

}  // namespace
}  // namespace quenz_brolt::commands::feature
