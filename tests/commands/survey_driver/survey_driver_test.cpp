// analyze-project answered in-process.
#include "commands/survey_driver/survey_driver.hpp"

// A repository folder named "demo" to analyse in-process: the working
// folder, the fixture fragments of the analysis, a fixed clock at
// 2025-12-29 14:30:00 in the time zone UTC, the analysis branch variable
// cleared.

#include "core/analysis/git.hpp"
#include "core/assets/templates.hpp"
#include "support/support.hpp"
#include "util/clock.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace quenz_brolt::commands::survey_driver {
namespace {

// The local zone set to UTC while it lives.
class UtcZone {
 public:
  // The old value is copied into a string at once, because the pointer that getenv returns may no
  // longer hold after setenv. If TZ was unset, previous_ stays empty.
  UtcZone() {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // An unset TZ and an empty one mean different things to the C library, so the variable is
  // removed when it was absent before, and set back otherwise. The closing tzset makes the library
  // read the restored value.
  ~UtcZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // A copy would restore TZ a second time, at a moment that depends on when the copy dies.
  UtcZone(const UtcZone&) = delete;
  UtcZone& operator=(const UtcZone&) = delete;

 private:
  // Empty when TZ was not set at construction; the destructor chooses between setenv and unsetenv
  // by it.
  std::optional<std::string> previous_;
};

// What one in-process call left behind. The status starts at -1, which none of the tests expect,
// so a result that was not filled in shows up. json() parses the captured output anew on each call
// and suits JSON mode, where standard output holds the answer alone.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
  util::Json json() const { return util::parse_json(out); }
};

// The name is the project folder "demo" plus the fixed clock's time in UTC: 2025-12-29 14:30:00
// becomes 20251229-143000. It has to change together with the clock value, the zone and the folder
// name, and the goldens below spell it out as well.
inline constexpr const char* FOLDER = "demo-20251229-143000";
inline constexpr const char* BRANCH = "analysis/demo-20251229-143000";
// Relative on purpose: the command prints it this way, and it resolves while the repository is the
// current folder.
inline constexpr const char* DIR = ".analysis/demo-20251229-143000";

// Each test gets a fresh repository and is itself the current process's environment: working
// folder, TZ, clock and assets are replaced while the fixture lives. Members are initialised in
// declaration order before the constructor body runs and are destroyed in reverse, so the guards
// go before the temporary folders they point into.
class SurveyTest : public ::testing::Test {
 protected:
  // The branch is named explicitly so that the tests can expect "main" whatever git's configured
  // default is. The empty commit gives HEAD something to point at, which detaching it later
  // requires. The folder exists by now, since cwd's initialiser made it; creating it again does
  // nothing.
  SurveyTest() {
    fs::create_directories(repo);
    git({"init", "-q", "-b", "main"});
    git({"commit", "-q", "--allow-empty", "-m", "init"});
  }

  // Runs git in the repository; fails the test on error.
  std::string git(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    util::ProcessOptions options;
    options.cwd = repo;
    // The environment is built around the temporary home folder, not the home of whoever runs the
    // tests.
    options.env = testing::git_env(home.path());
    const auto r = util::run_process(argv, options);
    // EXPECT is used because the fatal ASSERT macros cannot appear in a function that returns a
    // value. After a failure the caller still gets whatever git printed.
    EXPECT_TRUE(r.ok()) << util::join(args, " ") << ": " << r.err;
    return r.out;
  }
  // symbolic-ref reads the name that HEAD points to, so it also answers on a branch without
  // commits, which DetachedAndUnbornHeads relies on. On a detached HEAD it fails, and the test
  // with it.
  std::string branch() const {
    std::string out = git({"symbolic-ref", "--short", "HEAD"});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Runs the command once with both output streams captured. Nothing is carried over in this
  // object between calls; what links two runs is the state on disk, the git branch and the process
  // environment, so successive calls act like successive invocations on one analysis.
  Ran run(SurveyOptions options = {}) {
    std::ostringstream out;
    std::ostringstream err;
    util::Console out_console(out, false);
    util::Console err_console(err, false);
    Ran ran;
    ran.status = run_survey_driver(options, out_console, err_console);
    ran.out = out.str();
    ran.err = err.str();
    return ran;
  }
  // The options are taken by value, so the caller's copy keeps its own mode and can be reused for
  // a JSON run.
  Ran run_text(SurveyOptions options = {}) {
    options.text = true;
    return run(options);
  }
  // Starts the analysis with stage 1 (and the options given).
  Ran start(SurveyOptions options = {}) {
    const Ran ran = run(options);
    // The captured standard output is shown on failure because in JSON mode refusals are reported
    // there, with standard error left empty.
    EXPECT_EQ(ran.status, 0) << ran.out;
    return ran;
  }
  // Leaving the chunk out is different from giving one: at(16) asks for the entry page of a
  // chunked stage, at(16, 2) for its second chunk. Numbers are passed on unchecked, so that
  // refusals such as stage 0 or chunk 0 can be tested.
  static SurveyOptions at(long long stage, std::optional<long long> chunk = std::nullopt) {
    SurveyOptions options;
    options.stage = stage;
    options.chunk = chunk;
    return options;
  }

  // Lets a test put the state where many runs would otherwise be needed, for example a chunk half
  // way through a stage. It works on the relative DIR, so the current folder must be the
  // repository.
  core::store::AnalysisStateManager manager() const { return core::store::AnalysisStateManager(DIR); }
  // Reads the file again on each call, so a value taken before a run has to be fetched anew after
  // it.
  util::Json state_doc() const { return util::parse_json(folder_file("state.json")); }
  // A missing file gives an empty string, so comparing two results does not tell a missing file
  // from an empty one.
  std::string folder_file(const std::string& rel) const {
    const auto text = util::read_file(repo / DIR / rel);
    return text ? *text : "";
  }

  // Must stay ahead of repo and cwd, whose initialisers call base.path().
  testing::TempDir base;
  testing::TempDir home;
  fs::path repo = base.path() / "demo";
  // The comma expression creates the folder first and then yields its path to the guard. The
  // constructor body would be too late for this, as it runs after the members are initialised.
  testing::CwdGuard cwd{(fs::create_directories(base.path() / "demo"), base.path() / "demo")};
  // This variable takes precedence over the checked-out branch, as BrokenAnalysisBranches shows,
  // so a value inherited from the caller's shell would redirect every test.
  testing::EnvGuard branch_env{core::analysis::git::ANALYSIS_BRANCH_ENV, std::nullopt};
  UtcZone zone;
  // With time standing still, folder names and timestamps are the same in each run, and the
  // goldens can be compared byte for byte.
  util::FixedClock clock{std::chrono::system_clock::from_time_t(1767018600)};  // 2025-12-29T14:30:00Z
  // The prompt texts in the goldens, such as "Analyse $NONE in scope $NONE", come from these test
  // assets, so editing them changes the expected output here.
  core::assets::ScopedAssetsBase assets{testing::source_dir() / "tests/data/analysis_assets"};
};

// ------------------------------------------------------------ new analysis

TEST_F(SurveyTest, GitRequiredOutsideARepository) {
  testing::TempDir plain;
  // Declared after the folder it enters, so the working folder is left before the folder is
  // deleted.
  const testing::CwdGuard outside(plain.path());
  const Ran json = run();
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err, "");
  // Compared as raw text, so key order, two-space indentation and the final newline are part of
  // the contract. A refusal still carries every top-level section, with an empty context and a
  // workflow marked complete, which leaves a caller no next command to follow.
  EXPECT_EQ(json.out, R"({
  "meta": {
    "version": "1.0.0",
    "skill": "analyze-project",
    "stage": 1,
    "stage_id": "01",
    "title": "Git required",
    "total_stages": 16,
    "status": "error",
    "timestamp": "2025-12-29T14:30:00+00:00"
  },
  "context": {},
  "pre_validation": {
    "status": "failed",
    "checks": [
      {
        "check": "prerequisite",
        "status": "failed",
        "message": "analyze-project requires a git repository.",
        "severity": "error",
        "recovery": "git init && quenz-brolt analyze-project"
      }
    ]
  },
  "execution_flow": [],
  "prompt": {
    "rendered_content": "analyze-project requires a git repository."
  },
  "post_validation": {
    "status": "skipped",
    "checks": []
  },
  "next": {
    "workflow_complete": true,
    "auto_continue": false
  }
}
)");
  // The same refusal as a box: the recovery moves from a field of the check to its own line, and
  // the exit status stays 1.
  const Ran box = run_text();
  EXPECT_EQ(box.status, 1);
  EXPECT_EQ(box.out, R"(+------------------------------------------------------------------+
| ERROR: Git required                                              |
|                                                                  |
| analyze-project requires a git repository.                       |
|                                                                  |
| RECOVERY: git init && quenz-brolt analyze-project                |
+------------------------------------------------------------------+
)");
  // Two refused runs have left no analysis folder and no repository behind.
  EXPECT_TRUE(fs::is_empty(plain.path()));
}

TEST_F(SurveyTest, GitRequiredWithoutGit) {
  // A new analysis and one in progress alike: git is needed and missing.
  testing::TempDir empty;
  {
    // With PATH pointing at an empty folder the git program cannot be found. The guard sits in an
    // inner block because branch() and start() below need git again.
    const testing::EnvGuard no_git("PATH", empty.path().string());
    const Ran box = run_text();
    EXPECT_EQ(box.status, 1);
    EXPECT_NE(box.out.find("| ERROR: Git required "), std::string::npos) << box.out;
    EXPECT_NE(box.out.find("analyze-project requires a git repository."), std::string::npos) << box.out;
    EXPECT_FALSE(fs::exists(repo / ".analysis"));
  }
  // The failed start must not have moved the repository to an analysis branch.
  EXPECT_EQ(branch(), "main");
  start();
  // Cleared once more after the start, so that the second run has to ask git for its branch and
  // cannot take it from this variable.
  const testing::EnvGuard cleared(core::analysis::git::ANALYSIS_BRANCH_ENV, std::nullopt);
  const testing::EnvGuard no_git("PATH", empty.path().string());
  // An analysis in progress gets the same refusal as a new one, and not a message about a missing
  // analysis or branch.
  const Ran again = run(at(2));
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.json()["meta"]["title"], "Git required") << again.out;
}

// Follows a start through its four traces: the notice, the answer, the git branch and the state
// file. A repeated request for stage 1 must then continue the same analysis.
TEST_F(SurveyTest, FirstCallStartsTheAnalysis) {
  const Ran ran = run();
  EXPECT_EQ(ran.status, 0);
  // In JSON mode notices go to standard error, so that standard output can be parsed as it is.
  EXPECT_EQ(ran.err, "Created branch: analysis/demo-20251229-143000\n");
  // Inputs that were not given appear as $NONE, the project path among them. The next command
  // names no stage, because a plain call finds stage 2 from the state.
  EXPECT_EQ(ran.out, R"({
  "meta": {
    "version": "1.0.0",
    "skill": "analyze-project",
    "stage": 1,
    "stage_id": "01",
    "title": "Initialization",
    "total_stages": 16,
    "status": "ok",
    "timestamp": "2025-12-29T14:30:00+00:00"
  },
  "context": {
    "analysis_dir": ".analysis/demo-20251229-143000",
    "project_path": "$NONE",
    "git_branch": "analysis/demo-20251229-143000",
    "scope": "$NONE",
    "context": "$NONE",
    "concern_type": "$NONE",
    "current_impl": "$NONE",
    "current_implementation": "$NONE",
    "target_impl": "$NONE",
    "target_implementation": "$NONE",
    "stage": 1,
    "total_stages": 16
  },
  "pre_validation": {
    "status": "passed",
    "checks": []
  },
  "execution_flow": [],
  "prompt": {
    "rendered_content": "---\nstage: 1\ntitle: Initialization\n---\n# 01a-initialization\n\nAnalyse $NONE in scope $NONE ($NONE).\n"
  },
  "post_validation": {
    "status": "skipped",
    "checks": []
  },
  "next": {
    "workflow_complete": false,
    "stage": 2,
    "stage_id": "02",
    "auto_continue": false,
    "command": "quenz-brolt analyze-project # -> 01b-input-collection"
  }
}
)");
  EXPECT_EQ(branch(), BRANCH);
  const util::Json state = state_doc();
  // The state holds the actual folder although the answer showed $NONE: without a path the current
  // folder is the project.
  EXPECT_EQ(state["project_path"], repo.string());
  EXPECT_EQ(state["git_branch"], BRANCH);
  EXPECT_EQ(state["current_stage"], "01a-initialization");
  // The stage is recorded as in progress, not completed; asking for a later stage is what
  // completes it.
  EXPECT_EQ(util::to_json_compact(state["stages"]["01a-initialization"]),
            R"({"status": "in_progress", "artifacts": [], "stage_num": 1, "updated_at": "2025-12-29T14:30:00+00:00"})");

  const Ran again = run_text(at(1));
  EXPECT_EQ(again.status, 0);
  // Takes the first line with its newline. Were there no newline, npos + 1 would wrap to 0 and the
  // empty result would fail the comparison.
  EXPECT_EQ(again.out.substr(0, again.out.find('\n') + 1), "Continuing analysis: demo-20251229-143000\n")
      << "text mode keeps the notice on standard output, before the box";
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(branch(), BRANCH) << "no second branch";
}

// The cases share one repository without any reset between them. That works because each must
// leave it untouched, which the last two checks of the loop confirm before the next case runs.
TEST_F(SurveyTest, NothingIsCreatedForARefusedStart) {
  testing::TempDir elsewhere;
  struct Case {
    const char* name;
    SurveyOptions options;
    const char* title;
    // A string and not a pointer, since the message for the missing path is put together at run
    // time.
    std::string message;
  };
  SurveyOptions missing;
  missing.path = (elsewhere / "missing").string();
  SurveyOptions lower_scope;
  // Scopes are case-sensitive: "B" is accepted elsewhere, "b" is refused.
  lower_scope.scope = "b";
  const std::string no_analysis =
      "Not on an analysis branch. Either checkout an existing analysis branch or start fresh.";
  const Case cases[] = {
      {"stage 2", at(2), "No analysis in progress", no_analysis},
      {"chunk", at(9, 1), "No analysis in progress", no_analysis},
      {"chunk only", [] {
         // at() needs a stage, so a chunk without one is built by hand. It must not be taken for a
         // fresh start, although no stage is given.
         SurveyOptions o;
         o.chunk = 1;
         return o;
       }(),
       "No analysis in progress", no_analysis},
      {"missing path", missing, "Project path not found", "Path does not exist: " + *missing.path},
      {"scope b", lower_scope, "Invalid scope",
       "Scope must be 'A' (full application) or 'B' (cross-cutting concern), got: b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran ran = run(c.options);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "");
    const util::Json answer = ran.json();
    EXPECT_EQ(answer["meta"]["title"], c.title);
    EXPECT_EQ(answer["pre_validation"]["checks"][0]["message"], c.message);
    EXPECT_FALSE(fs::exists(repo / ".analysis"));
    EXPECT_EQ(branch(), "main");
  }
  // The angle brackets are literal text for the user to fill in: with no analysis in progress
  // there is no name to print.
  EXPECT_EQ(run(at(2)).json()["pre_validation"]["checks"][0]["recovery"],
            "git checkout analysis/<project>-<timestamp>  # or: quenz-brolt analyze-project");
}

TEST_F(SurveyTest, AnotherProjectFolderNamesTheAnalysis) {
  // The name mixes a space, a semicolon, a leading dash and a non-ASCII letter, to show what
  // happens to each in a branch and folder name.
  const fs::path other = base.path() / "my app;rm -rf ü";
  fs::create_directories(other);
  SurveyOptions options;
  // Relative to the repository, and thus a sibling folder of it.
  options.path = "../my app;rm -rf ü";
  const Ran ran = start(options);
  // The spaces and the semicolon each become a dash, and existing dashes stay, so "rm -rf" turns
  // into "rm--rf" with two. The letter ü is kept.
  const std::string branch_name = "analysis/my-app-rm--rf-ü-20251229-143000";
  EXPECT_EQ(ran.err, "Created branch: " + branch_name + "\n");
  EXPECT_EQ(branch(), branch_name);
  const fs::path folder = repo / ".analysis/my-app-rm--rf-ü-20251229-143000";
  ASSERT_TRUE(fs::exists(folder / "state.json")) << "the folder belongs to the current folder";
  const util::Json state = util::parse_json(*util::read_file(folder / "state.json"));
  // The path is stored and shown as it was typed; the changed name serves the branch and folder
  // alone.
  EXPECT_EQ(state["project_path"], "../my app;rm -rf ü");
  EXPECT_EQ(ran.json()["context"]["project_path"], "../my app;rm -rf ü");
  // Analysing another folder writes nothing into it.
  EXPECT_TRUE(fs::is_empty(other));

  // A recovery command quotes what the shell would split.
  const Ran invalid = run(at(17));
  EXPECT_EQ(invalid.json()["pre_validation"]["checks"][0]["recovery"],
            "quenz-brolt analyze-project --stage=1 --path='../my app;rm -rf ü'");
}

// ------------------------------------------------------------- stages

// Goldens that show the project start it as ".", so that it prints the same everywhere.
SurveyOptions here() {
  SurveyOptions options;
  options.path = ".";
  return options;
}

// The scope decides where stages 8 and 15 lead. From stage 8, scope B goes to 10 and skips 9,
// while scope A goes to 9; from 15 both go to 16 but to different prompts. The scope is stored, so
// later calls without one still follow it.
TEST_F(SurveyTest, StageEightBranchesByScope) {
  start(here());
  SurveyOptions b = at(8);
  // Given as late as stage 8, the scope still replaces the stored one.
  b.scope = "B";
  const Ran ran = run(b);
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "Continuing analysis: demo-20251229-143000\n");
  // In "project .." the first dot is the path given by here() and the second ends the sentence.
  EXPECT_EQ(ran.out, R"({
  "meta": {
    "version": "1.0.0",
    "skill": "analyze-project",
    "stage": 8,
    "stage_id": "08",
    "title": "Quality Gates",
    "total_stages": 16,
    "status": "ok",
    "timestamp": "2025-12-29T14:30:00+00:00"
  },
  "context": {},
  "pre_validation": {
    "status": "passed",
    "checks": []
  },
  "execution_flow": [],
  "prompt": {
    "rendered_content": "# 02e-quality-gates\n\nStage 8 of 16, scope B, project ..\n"
  },
  "post_validation": {
    "status": "skipped",
    "checks": []
  },
  "next": {
    "workflow_complete": false,
    "stage": 10,
    "stage_id": "10",
    "auto_continue": false,
    "command": "quenz-brolt analyze-project # -> 03b-cross-cutting"
  }
}
)");
  // No scope is passed this time: the "scope B" in the prompt comes from the state. The notice
  // stands on standard output here, ahead of the box.
  EXPECT_EQ(run_text(at(8)).out, R"(Continuing analysis: demo-20251229-143000
+------------------------------------------------------------------+
| STAGE: 8/16 - Quality Gates                                      |
|                                                                  |
| # 02e-quality-gates                                              |
|                                                                  |
| Stage 8 of 16, scope B, project ..                               |
|                                                                  |
|                                                                  |
| NEXT: quenz-brolt analyze-project # -> 03b-cross-cutting         |
+------------------------------------------------------------------+
)");
  EXPECT_EQ(run(at(15)).json()["next"]["command"], "quenz-brolt analyze-project # -> 06e-cross-cutting-artifacts");
  SurveyOptions a = at(8);
  // Switching back shows that a stored scope is not final; the two checks after this one differ
  // from those for B by this value alone.
  a.scope = "A";
  EXPECT_EQ(run(a).json()["next"]["command"], "quenz-brolt analyze-project # -> 03a-full-app");
  EXPECT_EQ(run(at(15)).json()["next"]["command"],
            "quenz-brolt analyze-project # -> 06a1-functional-spec-legacy-part1");
}

// Progress is recorded by asking for the next stage, without a separate step to report a stage as
// done. The test jumps from 1 to 4, then to 5, and asks for 5 twice.
TEST_F(SurveyTest, AskingForAStageCompletesTheOneInProgress) {
  start();
  run(at(4));
  run(at(5));
  util::Json state = state_doc();
  EXPECT_EQ(state["stages"]["02a-category-scan"]["status"], "completed");
  EXPECT_EQ(state["stages"]["02b-deep-dive"]["status"], "in_progress");
  EXPECT_EQ(state["stages"]["02b-deep-dive"]["stage_num"], 5);
  EXPECT_EQ(state["current_stage_num"], 5);
  const std::string done_before = util::to_json_compact(state["stages_complete"]);
  // Stages 2 and 3 were passed over and are not listed: a stage is completed when it was in
  // progress, not because a later number was reached.
  EXPECT_EQ(done_before, R"(["01a-initialization", "02a-category-scan"])");
  // Gives the stage an artifact, so that the effect of asking for it again can be seen.
  manager().update_stage("02b-deep-dive", "in_progress", {.artifacts = std::vector<std::string>{"x.md"}});
  run(at(5));
  state = state_doc();
  // Asking for the stage already in progress does not complete it.
  EXPECT_EQ(util::to_json_compact(state["stages_complete"]), done_before);
  // The repeated request starts the stage's record over, which drops the artifact added above.
  EXPECT_EQ(state["stages"]["02b-deep-dive"]["artifacts"], util::Json::array());

  // Without a stage the next one comes from the state.
  EXPECT_EQ(run().json()["meta"]["stage"], 6);
}

// Inputs pile up over several calls, and $NONE stands in for absent ones while they are still
// being collected: in stages 1 and 2, and in stage 2 until it is completed.
TEST_F(SurveyTest, InputsMergeAndNoneFillsOnlyEarlyStages) {
  SurveyOptions first;
  first.scope = "B";
  first.context = "legacy billing";
  const util::Json one = start(first).json()["context"];
  EXPECT_EQ(one["scope"], "B");
  EXPECT_EQ(one["context"], "legacy billing");
  EXPECT_EQ(one["concern_type"], "$NONE");
  EXPECT_EQ(one["project_path"], "$NONE");

  SurveyOptions second = at(2);
  second.concern_type = "logging";
  // An empty scope counts as not given: the stored "B" survives, as the next checks show.
  second.scope = "";
  second.path = "";
  const Ran two = run_text(second);
  EXPECT_NE(two.out.find("| Scope B, concern logging, current $NONE, target $NONE."), std::string::npos) << two.out;
  const util::Json inputs = state_doc()["inputs"];
  // The state keeps absent inputs as empty strings. $NONE is put in when a prompt is rendered and
  // is not stored.
  EXPECT_EQ(util::to_json_compact(inputs),
            R"({"scope": "B", "context": "legacy billing", "concern_type": "logging", "current_impl": "", "target_impl": ""})");

  const Ran three = run_text(at(3));
  EXPECT_EQ(three.out.find("$NONE"), std::string::npos) << "no $NONE from stage 3 on";
  // Now the same stage 2 that showed $NONE above must render without it, so the stage number alone
  // does not decide.
  manager().update_stage("01b-input-collection", "completed");
  EXPECT_EQ(run_text(at(2)).out.find("$NONE"), std::string::npos) << "none once the inputs are collected";
}

// ------------------------------------------------------------- chunked stages

// The options of a printed analyze-project command ("--stage=N",
// "--chunk=N"; the "#" comment and what follows it dropped).
SurveyOptions options_of(const std::string& command) {
  // Turns a printed command back into options so that a test can run it as a user would. For
  // "quenz-brolt analyze-project --stage=9 --chunk=1  # -> 03a1-questions-part1" it gives stage 9
  // and chunk 1.
  SurveyOptions options;
  const std::vector<std::string> words = util::py_split_ws(command);
  EXPECT_GE(words.size(), 2u);
  // The first two words are the program and the subcommand. A command without options leaves both
  // fields empty, which stands for a plain call.
  for (std::size_t i = 2; i < words.size() && words[i] != "#"; ++i) {
    if (util::starts_with(words[i], "--stage=")) {
      // Both "--stage=" and "--chunk=" are 8 characters long, so the number starts at index 8.
      options.stage = std::stoll(words[i].substr(8));
    } else if (util::starts_with(words[i], "--chunk=")) {
      options.chunk = std::stoll(words[i].substr(8));
    } else {
      // An option this parser does not know fails the test, as dropping it would run something
      // other than the printed command.
      ADD_FAILURE() << "unexpected word " << words[i] << " in " << command;
    }
  }
  return options;
}

// Run as printed, the entry's command answers the first chunk of the stage
// it introduces, whatever stage detection would find; so the entry of the
// last stage leads out of "Incomplete analysis".
TEST_F(SurveyTest, TheEntrysCommandRunsTheStageItNames) {
  start();
  // With the last stage completed and no report written, detection has nowhere left to go and
  // answers "Incomplete analysis".
  manager().update_stage("06a1-functional-spec-legacy-part1", "completed", {.stage_num = 16});
  const util::Json incomplete = run().json();
  // Fatal, because the commands followed below are read out of this very answer.
  ASSERT_EQ(incomplete["meta"]["title"], "Incomplete analysis");
  const std::string recovery = incomplete["pre_validation"]["checks"][0]["recovery"].get<std::string>();
  // Two steps are needed: the recovery names stage 16 without a chunk, which gives the entry page,
  // and that page's command then carries the chunk.
  const std::string last_entry = run(options_of(recovery)).json()["next"]["command"].get<std::string>();
  const util::Json first_chunk = run(options_of(last_entry)).json();
  EXPECT_EQ(first_chunk["meta"]["stage"], 16);
  EXPECT_EQ(first_chunk["meta"]["title"], "Scope Artifacts - Chunk 1");

  const std::string entry = run(at(9)).json()["next"]["command"].get<std::string>();
  const util::Json chunk = run(options_of(entry)).json();
  EXPECT_EQ(chunk["meta"]["stage"], 9);
  EXPECT_EQ(chunk["meta"]["title"], "Full App Analysis - Chunk 1");
}

TEST_F(SurveyTest, ChunkedStageEntryStartsOrResumes) {
  start();
  // Taken as text and not as parsed JSON, so that even a rewrite with changed formatting would be
  // noticed.
  const std::string before = folder_file("state.json");
  const Ran starting = run(at(9));
  EXPECT_EQ(starting.status, 0);
  // The next stage is still 9: the entry page is a stop before the chunks, not a stage of its own.
  // Unlike the commands of plain stages, this one spells out stage and chunk.
  EXPECT_EQ(starting.out, R"({
  "meta": {
    "version": "1.0.0",
    "skill": "analyze-project",
    "stage": 9,
    "stage_id": "09",
    "title": "Full App Analysis",
    "total_stages": 16,
    "status": "ok",
    "timestamp": "2025-12-29T14:30:00+00:00"
  },
  "context": {},
  "pre_validation": {
    "status": "passed",
    "checks": []
  },
  "execution_flow": [],
  "prompt": {
    "rendered_content": "This stage requires multi-part interaction.\n\nStarting multi-part interaction mode. Each part will collect specific inputs through Q&A.\n\nRun the following command to begin:"
  },
  "post_validation": {
    "status": "skipped",
    "checks": []
  },
  "next": {
    "workflow_complete": false,
    "stage": 9,
    "stage_id": "09",
    "auto_continue": false,
    "command": "quenz-brolt analyze-project --stage=9 --chunk=1  # -> 03a1-questions-part1"
  }
}
)");
  EXPECT_EQ(folder_file("state.json"), before) << "the entry writes nothing";

  manager().update_stage("03a-full-app", "in_progress", {.stage_num = 9, .current_chunk = 3});
  // Prose is wrapped at the box width, but the command overruns the right edge, so that it can be
  // copied in one piece.
  EXPECT_EQ(run_text(at(9)).out, R"(Continuing analysis: demo-20251229-143000
+------------------------------------------------------------------+
| STAGE: 9/16 - Full App Analysis                                  |
|                                                                  |
| This stage requires multi-part interaction.                      |
|                                                                  |
| Resuming from chunk 3. Each part will collect specific inputs    |
| through Q&A.                                                     |
|                                                                  |
| Run the following command to continue:                           |
|                                                                  |
| NEXT: quenz-brolt analyze-project --stage=9 --chunk=3  # -> 03a3-validation-scoring |
+------------------------------------------------------------------+
)");
  EXPECT_EQ(run().json()["next"]["command"], "quenz-brolt analyze-project --stage=9 --chunk=3  # -> 03a3-validation-scoring")
      << "detection resumes the chunked stage in progress";

  // Stage 10 has three chunks, so a stored chunk of 7 is out of range and the entry leads to chunk
  // 3, the last one.
  manager().update_stage("03b-cross-cutting", "in_progress", {.stage_num = 10, .current_chunk = 7});
  EXPECT_EQ(run(at(10)).json()["next"]["command"], "quenz-brolt analyze-project --stage=10 --chunk=3  # -> 03b3-effort-success");
  SurveyOptions b16 = at(16);
  b16.scope = "B";
  // Stage 16 produces output and does not ask questions, hence its own wording for the same entry
  // page.
  EXPECT_EQ(run(b16).json()["prompt"]["rendered_content"],
            "This stage requires chunked output.\n\nStarting chunked output mode. Each chunk will contain a focused "
            "section.\n\nRun the following command to begin:");
}

// Several chunks of stage 16 write parts of one report. Chunks 1 to 3 belong to the legacy
// specification; chunk 4 opens the next file, and so its line range and mode start over.
TEST_F(SurveyTest, StageSixteenChunksAppendToTheirFile) {
  start(here());
  run(at(16, 1));
  const Ran ran = run(at(16, 2));
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, R"({
  "meta": {
    "version": "1.0.0",
    "skill": "analyze-project",
    "stage": 16,
    "stage_id": "16",
    "title": "Scope Artifacts - Chunk 2",
    "total_stages": 16,
    "status": "ok",
    "timestamp": "2025-12-29T14:30:00+00:00"
  },
  "context": {
    "chunk": 2,
    "total_chunks": 13
  },
  "pre_validation": {
    "status": "passed",
    "checks": []
  },
  "execution_flow": [],
  "prompt": {
    "rendered_content": "CHUNK: 2/13\nGenerate ONLY this section (51-100 lines).\n\n# 06a2-functional-spec-legacy-part2\n\nStage 16 of 16, scope A, project ..\n\n\nWrite to: .analysis/demo-20251229-143000/reports/functional-spec-legacy.md\nMode: append"
  },
  "post_validation": {
    "status": "skipped",
    "checks": []
  },
  "next": {
    "workflow_complete": false,
    "stage": 16,
    "stage_id": "16",
    "auto_continue": false,
    "command": "quenz-brolt analyze-project --stage=16 --chunk=3  # -> 06a3-functional-spec-legacy-part3"
  }
}
)");
  // The whole stage shares one record, kept under the name of its first chunk, even though the
  // prompt just served was 06a2.
  const util::Json record = state_doc()["stages"]["06a1-functional-spec-legacy-part1"];
  EXPECT_EQ(record["status"], "in_progress");
  EXPECT_EQ(record["current_chunk"], 2);
  EXPECT_EQ(state_doc()["stages"]["01a-initialization"]["status"], "completed") << "chunk 1 completed stage 1";

  // Chunk 3 is left out and chunk 4 is still served: the order is suggested by the next command
  // and not enforced.
  const Ran box = run_text(at(16, 4));
  // Line range and mode are back to 1-50 and "create" for the new file. The path overruns the box
  // whole, as the command does.
  EXPECT_EQ(box.out, R"(Continuing analysis: demo-20251229-143000
+------------------------------------------------------------------+
| REPORT CHUNK: 4/13 - Scope Artifacts - Chunk 4                   |
|                                                                  |
| Generate ONLY this section (1-50 lines).                         |
|                                                                  |
| # 06b1-functional-spec-target-part1                              |
|                                                                  |
| Stage 16 of 16, scope A, project ..                              |
|                                                                  |
|                                                                  |
| Write to: .analysis/demo-20251229-143000/reports/functional-spec-target.md |
| Mode: create                                                     |
|                                                                  |
| NEXT: quenz-brolt analyze-project --stage=16 --chunk=5  # -> 06b2-functional-spec-target-part2 |
+------------------------------------------------------------------+
)");
}

TEST_F(SurveyTest, LastChunkCompletesTheAnalysis) {
  start(here());
  // The last chunk ends the workflow by its number; the twelve before it need not have been asked
  // for.
  const Ran ran = run(at(16, 13));
  EXPECT_EQ(ran.status, 0);
  // The next section has neither stage nor command now, which is how a caller sees that nothing
  // follows.
  EXPECT_EQ(ran.out, R"({
  "meta": {
    "version": "1.0.0",
    "skill": "analyze-project",
    "stage": 16,
    "stage_id": "16",
    "title": "Scope Artifacts - Chunk 13",
    "total_stages": 16,
    "status": "ok",
    "timestamp": "2025-12-29T14:30:00+00:00"
  },
  "context": {
    "chunk": 13,
    "total_chunks": 13
  },
  "pre_validation": {
    "status": "passed",
    "checks": []
  },
  "execution_flow": [],
  "prompt": {
    "rendered_content": "CHUNK: 13/13\nGenerate ONLY this section (1-50 lines).\n\n# 06d-stage-prompts\n\nStage 16 of 16, scope A, project ..\n\n\nWrite to: .analysis/demo-20251229-143000/stage-prompts/\nMode: create"
  },
  "post_validation": {
    "status": "skipped",
    "checks": []
  },
  "next": {
    "workflow_complete": true,
    "auto_continue": false
  }
}
)");
  const util::Json state = state_doc();
  EXPECT_EQ(state["workflow_complete"], true);
  // The key stays with a null value, so no chunk is left to resume.
  EXPECT_EQ(util::to_json_compact(state["stages"]["06a1-functional-spec-legacy-part1"]["current_chunk"]), "null");
  EXPECT_EQ(state["stages"]["06a1-functional-spec-legacy-part1"]["status"], "completed");

  const std::string before = folder_file("state.json");
  // Stage 3 has no chunks, and in a running analysis this request is refused. Once the workflow is
  // complete that answer comes first, whatever stage or chunk is asked for.
  const Ran done = run(at(3, 2));
  EXPECT_EQ(done.status, 0);
  // Not even the "Continuing analysis" notice appears, because nothing is being continued.
  EXPECT_EQ(done.err, "");
  // The answer reports stage 16 and not the requested 3.
  EXPECT_EQ(done.out, R"({
  "meta": {
    "version": "1.0.0",
    "skill": "analyze-project",
    "stage": 16,
    "stage_id": "16",
    "title": "Analysis Already Complete",
    "total_stages": 16,
    "status": "ok",
    "timestamp": "2025-12-29T14:30:00+00:00"
  },
  "context": {},
  "pre_validation": {
    "status": "passed",
    "checks": []
  },
  "execution_flow": [],
  "prompt": {
    "rendered_content": "The analysis in demo-20251229-143000 is already complete.\n\nNext steps:\n  - Review the reports in .analysis/demo-20251229-143000/reports/\n  - Start new analysis: git checkout main && quenz-brolt analyze-project"
  },
  "post_validation": {
    "status": "passed",
    "checks": []
  },
  "next": {
    "workflow_complete": true,
    "auto_continue": false
  }
}
)");
  EXPECT_EQ(run_text().out, R"(+------------------------------------------------------------------+
| COMPLETE: Analysis Already Complete                              |
|                                                                  |
| The analysis in demo-20251229-143000 is already complete.        |
|                                                                  |
| Next steps:                                                      |
|   - Review the reports in .analysis/demo-20251229-143000/reports/ |
|   - Start new analysis: git checkout main && quenz-brolt analyze-project |
+------------------------------------------------------------------+
)");
  EXPECT_EQ(folder_file("state.json"), before) << "a finished analysis writes nothing";
}

// Scope B has its own chunked stages: 10 with three chunks, and 16 with a single one that is both
// first and last.
TEST_F(SurveyTest, ChunkStagesOfScopeB) {
  SurveyOptions b;
  b.scope = "B";
  start(b);
  const util::Json last_of_10 = run(at(10, 3)).json();
  // After the final chunk the command leaves the chunked form and points at the next stage.
  EXPECT_EQ(last_of_10["next"]["stage"], 11);
  EXPECT_EQ(last_of_10["next"]["command"], "quenz-brolt analyze-project # -> 04a-report-chunks-1-3");
  // Chunks of stage 10 collect answers and name no file to write, unlike those of stage 16.
  EXPECT_EQ(last_of_10["prompt"]["rendered_content"].get<std::string>().find("Write to:"), std::string::npos);

  const util::Json only = run(at(16, 1)).json();
  EXPECT_EQ(only["meta"]["title"], "Scope Artifacts - Chunk 1");
  EXPECT_EQ(util::to_json_compact(only["next"]), R"({"workflow_complete": true, "auto_continue": false})");
  const std::string text = only["prompt"]["rendered_content"];
  // The first 55 characters are the 11 of "CHUNK: 1/1" with its newline, 40 for the sentence, two
  // newlines and "# ". The prompt's title after them is left out of the comparison.
  EXPECT_EQ(text.substr(0, 55), "CHUNK: 1/1\nGenerate ONLY this section (1-50 lines).\n\n# ");
  // Compares from the blank lines before "Write to:" up to the end, so nothing may follow the
  // mode. If the marker were absent, substr would throw and fail the test.
  EXPECT_EQ(text.substr(text.find("\n\n\nWrite to:")),
            "\n\n\nWrite to: .analysis/demo-20251229-143000/reports/\nMode: create");
  const util::Json state = state_doc();
  EXPECT_EQ(state["workflow_complete"], true);
  EXPECT_EQ(state["stages"]["06e-cross-cutting-artifacts"]["status"], "completed");
}

TEST_F(SurveyTest, RefusedChunksAndStagesWriteNothing) {
  start();
  const std::string before = folder_file("state.json");
  struct Case {
    SurveyOptions options;
    const char* title;
    const char* message;
    // Null where the recovery is not compared.
    const char* recovery;
  };
  // Stage 9 has the chunks 1 to 4, so 0 and 5 test both edges, as 0 and 17 do for the stages 1 to
  // 16. A wrong chunk leads back to chunk 1, and a chunk on a plain stage leads to that stage
  // without one.
  const Case cases[] = {
      {at(9, 0), "Invalid chunk", "Chunk 0 is not valid (1-4)", "quenz-brolt analyze-project --stage=9 --chunk=1"},
      {at(9, 5), "Invalid chunk", "Chunk 5 is not valid (1-4)", "quenz-brolt analyze-project --stage=9 --chunk=1"},
      {at(3, 1), "Stage not chunked", "Stage 3 does not support chunking", "quenz-brolt analyze-project --stage=3"},
      {at(17), "Invalid stage", "Stage 17 is not valid for analyze-project", nullptr},
      {at(0), "Invalid stage", "Stage 0 is not valid for analyze-project", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Ran ran = run(c.options);
    EXPECT_EQ(ran.status, 1);
    // The element has to be copied: json() returns a temporary, and a reference into it would
    // dangle after this statement.
    const util::Json check = ran.json()["pre_validation"]["checks"][0];
    EXPECT_EQ(ran.json()["meta"]["title"], c.title);
    EXPECT_EQ(check["message"], c.message);
    if (c.recovery) {
      EXPECT_EQ(check["recovery"], c.recovery);
    }
    // Stage 1 is in progress here, so this also shows that a refused request does not complete it.
    EXPECT_EQ(folder_file("state.json"), before);
  }
}

// ------------------------------------------------------------- the end

TEST_F(SurveyTest, DetectionPastTheLastStage) {
  start();
  // Completes the last stage through the manager alone, without the final chunk, so the workflow
  // itself is not marked complete. The report file then decides between an error and success.
  manager().update_stage("06a1-functional-spec-legacy-part1", "completed");
  const Ran missing = run();
  EXPECT_EQ(missing.status, 1);
  const util::Json check = missing.json()["pre_validation"]["checks"][0];
  EXPECT_EQ(missing.json()["meta"]["title"], "Incomplete analysis");
  EXPECT_EQ(check["message"],
            "Workflow marked complete but analysis-report.md not found at "
            ".analysis/demo-20251229-143000/reports/analysis-report.md");
  // Leads to the entry of stage 16, from where the chunks can be run again;
  // TheEntrysCommandRunsTheStageItNames follows this path.
  EXPECT_EQ(check["recovery"], "quenz-brolt analyze-project --stage=16");

  // Paths for base.write start at the temporary folder, so the repository's name "demo" comes
  // first.
  base.write("demo/.analysis/demo-20251229-143000/reports/analysis-report.md", "# Report\n");
  const Ran box = run_text();
  EXPECT_EQ(box.status, 0);
  // The continuing notice is still printed, unlike the "Analysis Already Complete" answer of
  // LastChunkCompletesTheAnalysis, where the state itself says that the workflow is finished.
  EXPECT_EQ(box.out, R"(Continuing analysis: demo-20251229-143000
+------------------------------------------------------------------+
| COMPLETE: Analysis Complete                                      |
|                                                                  |
| This analysis workflow has already been completed.               |
|                                                                  |
| Generated artifacts:                                             |
|   - .analysis/demo-20251229-143000/reports/analysis-report.md    |
|                                                                  |
| Next steps:                                                      |
|   - Review the analysis report                                   |
|   - Start a new analysis with --path=<project>                   |
+------------------------------------------------------------------+
)");
  EXPECT_EQ(run().json()["prompt"]["rendered_content"],
            "This analysis workflow has already been completed.\n\nGenerated artifacts:\n"
            "  - .analysis/demo-20251229-143000/reports/analysis-report.md\n\nNext steps:\n"
            "  - Review the analysis report\n  - Start a new analysis with --path=<project>");
}

TEST_F(SurveyTest, VerifyChecksTheReportAfterTheLastChunk) {
  // Builds a report that passes the check: 9 phase headings, 50 lines with a file reference and a
  // severity, then 2941 filler lines to reach 3000.
  std::string sound;
  for (int phase = 1; phase <= 9; ++phase) sound += "## Phase " + std::to_string(phase) + "\n";
  for (int i = 0; i < 50; ++i) sound += "src/app.py:" + std::to_string(i + 1) + " HIGH\n";
  while (std::count(sound.begin(), sound.end(), '\n') < 3000) sound += "text\n";
  struct Case {
    const char* name;
    // No value means that no report file is written at all, which is a case apart from a report
    // that is too short.
    std::optional<std::string> report;
    bool text;
    int status;
    std::string after_answer;  // the start of what follows the answer
  };
  const std::string report_path = std::string(DIR) + "/reports/analysis-report.md";
  // A missing report gives a note and status 1, the same status as a failed check. The character
  // U+256D is the rounded top left corner of the box that the check draws.
  const Case cases[] = {
      {"no report", std::nullopt, false, 1, "\n[Note] Verification skipped: report not found at " + report_path + "\n"},
      {"no report, text", std::nullopt, true, 1,
       "\n[Note] Verification skipped: report not found at " + report_path + "\n"},
      {"passing", sound, true, 0, "\n\n\u256d"},
      {"too short", "## Phase 1\n", false, 1, "\n\n\u256d"},
  };
  start();
  // Kept from right after the start, since the first case already completes the analysis.
  const std::string fresh = folder_file("state.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this reset, each case after the first would be told that the analysis is already
    // complete and would not reach the check.
    base.write("demo/" + std::string(DIR) + "/state.json", fresh);
    fs::remove_all(repo / DIR / "reports");
    if (c.report) base.write("demo/" + report_path, *c.report);
    SurveyOptions last = at(16, 13);
    last.verify = true;
    last.text = c.text;
    const Ran ran = run(last);
    EXPECT_EQ(ran.status, c.status);
    // The outcome of the check affects the exit status and not the state: a failed report does not
    // reopen the stage.
    EXPECT_EQ(state_doc()["workflow_complete"], true) << "complete whatever the check finds";
    const std::string notice = "Continuing analysis: demo-20251229-143000\n";
    // In text mode the answer and the check share standard output. The search goes from the last
    // "NEXT: " to the end of the box's bottom edge, "+" and a newline, and skips those two
    // characters. In JSON mode the check is on standard error, behind the notice.
    std::string after = c.text ? ran.out.substr(ran.out.find("+\n", ran.out.rfind("NEXT: ")) + 2) : ran.err;
    if (!c.text) {
      EXPECT_NO_THROW(ran.json()) << "standard output holds the answer alone";
      // rfind with position 0 looks at the beginning alone, so this is a prefix test. It is fatal
      // because the next line cuts the notice off by its length.
      ASSERT_EQ(after.rfind(notice, 0), 0u);
      after = after.substr(notice.size());
    } else {
      EXPECT_EQ(ran.err, "");
    }
    EXPECT_EQ(after.substr(0, c.after_answer.size()), c.after_answer) << after;
    if (c.report) {
      EXPECT_NE(after.find("Analysis Report Verification Gate"), std::string::npos);
      EXPECT_NE(after.find(c.status == 0 ? "[ok] VERIFICATION PASSED" : "[x] VERIFICATION FAILED"), std::string::npos);
    }
  }
}

// ------------------------------------------------------------- broken analyses

TEST_F(SurveyTest, BrokenAnalysisBranches) {
  // Each case breaks the analysis in one way or names a branch that cannot stand for one. The
  // branch is given through the variable, so names git itself would refuse can be tried too.
  struct Case {
    const char* name;
    const char* branch;                          // the variable's value
    std::function<void(const fs::path&)> setup;  // given the analysis folder
    const char* title;
    // Left empty when the text ends in the JSON parser's own words; then just the beginning of the
    // message is checked.
    std::string message;
    std::string recovery;
  };
  // Offered where the folder or its state is unusable: leave the branch, delete it and start anew.
  // The cases without a usable folder name leave the deletion out.
  const std::string abandon =
      "git checkout main && git branch -d analysis/demo-20251229-143000 && quenz-brolt analyze-project";
  const Case cases[] = {
      {"folder missing", BRANCH, [](const fs::path& dir) { fs::remove_all(dir); }, "Analysis folder missing",
       "Folder not found: .analysis/demo-20251229-143000/", abandon},
      {"state missing", BRANCH, [](const fs::path& dir) { fs::remove(dir / "state.json"); }, "State file not found",
       "No state.json in .analysis/demo-20251229-143000", abandon},
      {"state corrupted", BRANCH, [](const fs::path& dir) { util::write_file(dir / "state.json", "{\"stages\": "); },
       "Corrupted state file", "", abandon},
      {"state not an object", BRANCH, [](const fs::path& dir) { util::write_file(dir / "state.json", "[]"); },
       "Corrupted state file", "", abandon},
      {"climbing out", "analysis/../../x", {}, "Invalid branch",
       "Cannot extract folder name from branch: analysis/../../x", "git checkout main && quenz-brolt analyze-project"},
      {"absolute", "analysis//elsewhere/x", {}, "Invalid branch",
       "Cannot extract folder name from branch: analysis//elsewhere/x",
       "git checkout main && quenz-brolt analyze-project"},
      {"no folder", "analysis/", {}, "Invalid branch", "Cannot extract folder name from branch: analysis/",
       "git checkout main && quenz-brolt analyze-project"},
      {"quoted branch", "analysis/it's here", {}, "Analysis folder missing", "Folder not found: .analysis/it's here/",
       "git checkout main && git branch -d 'analysis/it'\"'\"'s here' && quenz-brolt analyze-project"},
  };
  start();
  const fs::path dir = repo / DIR;
  const std::string state = folder_file("state.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts folder and state back before each case, because an earlier one may have deleted or
    // overwritten them.
    fs::create_directories(dir);
    util::write_file(dir / "state.json", state);
    // The branch-name cases have an empty function here, and calling that would throw.
    if (c.setup) c.setup(dir);
    const testing::EnvGuard env(core::analysis::git::ANALYSIS_BRANCH_ENV, c.branch);
    const Ran ran = run();
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, "");
    const util::Json answer = ran.json();
    const util::Json check = answer["pre_validation"]["checks"][0];
    EXPECT_EQ(answer["meta"]["title"], c.title);
    if (!c.message.empty()) {
      EXPECT_EQ(check["message"], c.message);
    } else {
      // The prefix is fixed, and what follows it depends on what was wrong with the content.
      EXPECT_EQ(check["message"].get<std::string>().rfind("state.json is corrupted: ", 0), 0u) << check["message"];
    }
    EXPECT_EQ(check["recovery"], c.recovery);
  }
  // From the repository, ".analysis/../../x" climbs to this folder beside it.
  EXPECT_FALSE(fs::exists(base.path() / "x"));
  // After "analysis/" the rest is "/elsewhere/x". Joining an absolute path to another discards the
  // left side, so an unchecked name would lead to the root of the file system.
  EXPECT_FALSE(fs::exists("/elsewhere"));
}

// A link in place of .analysis must not carry writes out of the repository, neither for a new
// analysis nor for an existing one.
TEST_F(SurveyTest, AnalysisFolderBehindALinkIsRefused) {
  testing::TempDir outside;
  fs::create_directory_symlink(outside.path(), repo / ".analysis");
  const Ran fresh = run();
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(fresh.json()["meta"]["title"], "Unsafe analysis folder");
  EXPECT_EQ(fresh.json()["pre_validation"]["checks"][0]["message"],
            "Analysis folder leads outside the repository: .analysis/demo-20251229-143000");
  EXPECT_EQ(branch(), "main") << "refused before the branch";

  // Now the folder behind the link looks like an analysis in progress, and the variable below
  // names its branch, so the refusal has to come from where the folder lies and not from something
  // being absent.
  fs::create_directories(outside / FOLDER);
  util::write_file(outside / FOLDER / "state.json", "{}");
  const testing::EnvGuard env(core::analysis::git::ANALYSIS_BRANCH_ENV, BRANCH);
  const Ran existing = run();
  EXPECT_EQ(existing.status, 1);
  EXPECT_EQ(existing.json()["meta"]["title"], "Unsafe analysis folder");
  EXPECT_EQ(*util::read_file(outside / FOLDER / "state.json"), "{}");
  // The one entry is the folder made by this test; neither run has added another beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
}

TEST_F(SurveyTest, DetachedAndUnbornHeads) {
  // Works because the fixture made a commit; without one there is nothing to detach at.
  git({"checkout", "-q", "--detach"});
  const Ran detached = run();
  EXPECT_EQ(detached.status, 1);
  EXPECT_EQ(detached.json()["meta"]["title"], "Detached HEAD");
  EXPECT_EQ(detached.json()["pre_validation"]["checks"][0]["recovery"],
            "git checkout <branch> && quenz-brolt analyze-project");
  EXPECT_FALSE(fs::exists(repo / ".analysis"));

  // Starts the repository over without a commit, so HEAD names a branch that does not exist yet.
  fs::remove_all(repo / ".git");
  git({"init", "-q", "-b", "main"});
  const Ran unborn = run();
  EXPECT_EQ(unborn.status, 0) << unborn.out;
  EXPECT_EQ(branch(), BRANCH);
  // The branch has to be found through git in the next run, not through a value in this variable.
  const testing::EnvGuard cleared(core::analysis::git::ANALYSIS_BRANCH_ENV, std::nullopt);
  const Ran next = run();
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.json()["meta"]["stage"], 2) << "the unborn analysis branch is found again";
}
}  // namespace
}  // namespace quenz_brolt::commands::survey_driver
