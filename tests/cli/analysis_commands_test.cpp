// analyze-project and the scan commands run as the program: a whole
// analysis walked through the printed next commands, hostile names and
// heads, and each scan against the scripted indexer.
#include "core/analysis/git.hpp"
#include "fakes/vektan_fakes.hpp"
#include "support/support.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

namespace quenz_brolt {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;
using testing::RunOptions;
using testing::RunResult;
using testing::TempDir;
using util::Json;

// The program installed beside the fixture fragments of the analysis.
const fs::path& analysis_program() {
  // Function-local statics make the installation happen once, on first use, and all tests then
  // share it. `install` must stay declared before `program`, whose initialiser uses its path.
  static const TempDir install;
  static const fs::path program =
      testing::install_program_with_assets(testing::source_dir() / "tests/data/analysis_assets", install.path());
  return program;
}

// Fixture that gives each test its own repository with one commit, on which the program is run
// from outside. The scan tests derive from it to add a scripted indexer.
class AnalysisCommand : public ::testing::Test {
 protected:
  // Detaching HEAD and returning to `main` both need a commit to point at. The unborn case
  // therefore builds its own GitRepo without this step.
  AnalysisCommand() { repo.commit("init"); }

  // An empty `cwd` means the repository root. The caller's `env` pairs are appended after the git
  // settings, which come from the test's own home folder.
  RunResult run(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {},
                const fs::path& cwd = {}) const {
    RunOptions options;
    options.cwd = cwd.empty() ? repo.path() : cwd;
    options.env = testing::git_env(repo.home());
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.program = analysis_program();
    return testing::run_program(args, options);
  }
  // Follows the next commands, as an agent without a shell would, from a
  // first call to the end; answers the stage and title of every answer and
  // sets the branch created.
  std::vector<std::string> walk(std::vector<std::string> args, std::string& branch) const;

  GitRepo repo;
  // Clears the branch variable around each test. It takes precedence over the checked-out branch,
  // so a value inherited from the surrounding shell would change which analysis the program sees.
  testing::EnvGuard branch_env{core::analysis::git::ANALYSIS_BRANCH_ENV, std::nullopt};
};

// The arguments of a printed next command, its comment included: the
// program drops a "#" and what follows, as a shell would.
std::vector<std::string> arguments_of(const std::string& command) {
  // This splits on whitespace and knows no quoting, so a printed argument with a space inside
  // would come apart. The walks rely on next commands whose arguments hold no spaces.
  std::vector<std::string> words = util::py_split_ws(command);
  // `at` throws on an empty command instead of reading past the end. The check is an EXPECT
  // because gtest's ASSERT macros can't be used in a function that returns a value.
  EXPECT_EQ(words.at(0), "quenz-brolt");
  words.erase(words.begin());
  return words;
}

// Each round runs the program, records "stage title", checks stderr and takes the next arguments
// from the answer. Nothing but the printed command is carried over, so the scope given in the
// first call must survive in the program's own state or in that command.
std::vector<std::string> AnalysisCommand::walk(std::vector<std::string> args, std::string& branch) const {
  std::vector<std::string> titles;
  // The bound ends a walk whose commands never reach completion. A scope A walk takes 32 calls and
  // a scope B walk 19, so 60 leaves room; a walk cut off here fails on its list of titles.
  for (int call = 0; call < 60; ++call) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << util::join(args, " ") << "\n" << r.out << r.err;
    // A failed call may not have printed JSON, so the walk stops before parsing and returns the
    // titles gathered so far.
    if (r.status != 0) break;
    const Json answer = util::parse_json(r.out);
    titles.push_back(std::to_string(answer["meta"]["stage"].get<long long>()) + " " +
                     answer["meta"]["title"].get<std::string>());
    // Only the first call may create a branch. `rfind(prefix, 0)` looks at position 0 alone, which
    // makes it a "starts with" test, and the strip then removes the line's final newline.
    if (call == 0) {
      EXPECT_EQ(r.err.rfind("Created branch: analysis/", 0), 0u) << r.err;
      branch = util::py_strip(r.err.substr(std::string("Created branch: ").size()));
    } else {
      // "analysis/" has 9 characters, so `substr(9)` leaves the folder name. The whole of stderr
      // is compared, so an additional warning would fail here too.
      EXPECT_EQ(r.err, "Continuing analysis: " + branch.substr(9) + "\n");
    }
    // Completion is tested after the title is stored, so the final answer is part of the returned
    // list.
    if (answer["next"]["workflow_complete"].get<bool>()) break;
    args = arguments_of(answer["next"]["command"]);
  }
  return titles;
}

// The stage and title of every answer of a whole walk: stages 1 to 8, the
// scope's chunked stage with its chunks, 11 to 15, stage 16 with its chunks.
std::vector<std::string> walk_titles(int middle, const std::string& middle_title, int middle_chunks,
                                     int final_chunks) {
  // The expected list is built in the order of the answers. The middle stage is 9 for scope A and
  // 10 for scope B, and the other number must not appear at all.
  std::vector<std::pair<int, std::string>> stages = {
      {1, "Initialization"},   {2, "Input Collection"}, {3, "Script Execution"}, {4, "Category Scan"},
      {5, "Deep Dive Analysis"}, {6, "Config Analysis"}, {7, "Test Audit"},       {8, "Quality Gates"}};
  // A chunked stage answers once under its plain title and then once for each chunk. With stage 9
  // and 4 chunks this adds five entries: "9 Full App Analysis", then the same text with " - Chunk
  // 1" to " - Chunk 4".
  const auto chunked = [&](int stage, const std::string& title, int chunks) {
    stages.emplace_back(stage, title);
    for (int c = 1; c <= chunks; ++c) stages.emplace_back(stage, title + " - Chunk " + std::to_string(c));
  };
  chunked(middle, middle_title, middle_chunks);
  // The first element spells out its type because the list's element type is deduced from it; the
  // braced pairs after it convert to that type.
  for (const auto& stage : {std::pair<int, std::string>{11, "Report Chunks 1-3"}, {12, "Report Chunks 4-6"},
                            {13, "Report Chunks 7-9"}, {14, "Report Verification"}, {15, "Executive Summary"}}) {
    stages.push_back(stage);
  }
  chunked(16, "Scope Artifacts", final_chunks);
  std::vector<std::string> out;
  for (const auto& [stage, title] : stages) out.push_back(std::to_string(stage) + " " + title);
  return out;
}

// Walks the default scope, then compares the branch name, the state file and the recorded stages
// with what the walk showed.
TEST_F(AnalysisCommand, WalkScopeAToTheEnd) {
  std::string branch;
  // The count is 8 opening stages, 1 + 4 for the middle, 5 for the report and 1 + 13 for the
  // artifacts, 32 answers in all. `walk` also fills `branch`, which everything below depends on.
  EXPECT_EQ(walk({"analyze-project"}, branch), walk_titles(9, "Full App Analysis", 4, 13));

  const std::string folder = branch.substr(std::string("analysis/").size());
  const std::string name = repo.path().filename().string();
  EXPECT_EQ(folder.substr(0, name.size() + 1), name + "-");
  // The 16 characters are one hyphen and a 15-character stamp in the form 20260101-000000.
  EXPECT_EQ(folder.size(), name.size() + 16) << "project name, a hyphen and the time stamp";
  EXPECT_EQ(repo.current_branch(), branch);
  // The state folder below `.analysis` carries the branch name without its "analysis/" prefix;
  // that is how a later call finds the analysis again.
  const Json state = util::parse_json(repo.dir().read(".analysis/" + folder + "/state.json"));
  EXPECT_EQ(state["workflow_complete"], true);
  EXPECT_EQ(state["git_branch"], branch);
  // There are 15 ids for the 15 stages visited, 1 to 9 and 11 to 16. Chunks leave no ids of their
  // own: the 13 chunks of stage 16 are covered by the single last entry.
  EXPECT_EQ(util::to_json_compact(state["stages_complete"]),
            R"(["01a-initialization", "01b-input-collection", "01c-script-execution", "02a-category-scan", )"
            R"("02b-deep-dive", "02c-config-analysis", "02d-test-audit", "02e-quality-gates", "03a-full-app", )"
            R"("04a-report-chunks-1-3", "04b-report-chunks-4-6", "04c-report-chunks-7-9", )"
            R"("04d-report-verification", "05a-executive-summary", "06a1-functional-spec-legacy-part1"])");
  for (const auto& [id, record] : state["stages"].items()) EXPECT_EQ(record["status"], "completed") << id;

  // The repository is still on the analysis branch, so a bare call finds the finished state. It
  // must report this with status 0 and not begin another analysis.
  const RunResult after = run({"analyze-project"});
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(util::parse_json(after.out)["meta"]["title"], "Analysis Already Complete");
}

// Gives one option as `--scope=B` and the other as two separate words, so both spellings are
// covered. The walk has 8 + 4 + 5 + 2 = 19 answers.
TEST_F(AnalysisCommand, WalkScopeBToTheEnd) {
  std::string branch;
  EXPECT_EQ(walk({"analyze-project", "--scope=B", "--concern-type", "logging"}, branch),
            walk_titles(10, "Cross-Cutting Analysis", 3, 1));

  const Json state = util::parse_json(repo.dir().read(".analysis/" + branch.substr(9) + "/state.json"));
  EXPECT_EQ(state["workflow_complete"], true);
  EXPECT_EQ(state["inputs"]["scope"], "B");
  EXPECT_EQ(state["inputs"]["concern_type"], "logging");
  // The last id differs from the one scope A ends with, and only the middle stage belonging to
  // this scope may be recorded.
  const auto& done = state["stages_complete"];
  EXPECT_EQ(done.back(), "06e-cross-cutting-artifacts");
  EXPECT_NE(std::find(done.begin(), done.end(), "03b-cross-cutting"), done.end());
  EXPECT_EQ(std::find(done.begin(), done.end(), "03a-full-app"), done.end());
}

// Separates two layers of refusal. Arguments that can't be parsed end with status 2 and an empty
// stdout, while values that parse but make no sense to the driver end with status 1 and a JSON
// answer.
TEST_F(AnalysisCommand, UsageAndDriverErrors) {
  const RunResult usage = run({"analyze-project", "--stage=two"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  const RunResult chunk = run({"analyze-project", "--chunk=0"});
  EXPECT_EQ(chunk.status, 1) << "the driver answers a chunk without an analysis";
  EXPECT_EQ(util::parse_json(chunk.out)["meta"]["title"], "No analysis in progress");
  // The words from "#" on must be dropped before parsing, so the complaint is about scope C and
  // not about surplus arguments.
  const RunResult scope = run({"analyze-project", "--scope", "C", "#", "->", "ignored"});
  EXPECT_EQ(scope.status, 1);
  EXPECT_EQ(util::parse_json(scope.out)["meta"]["title"], "Invalid scope");
  // Refused calls must leave no trace: the branch is unchanged and no `.analysis` folder exists.
  EXPECT_EQ(repo.current_branch(), "main");
  EXPECT_FALSE(repo.dir().exists(".analysis"));
}

// ----------------------------------------------------------------- hostile

TEST_F(AnalysisCommand, HostileProjectFolderName) {
  // The folder name holds a space, a non-ASCII letter, a semicolon and a word starting with a
  // hyphen. It must be cleaned for the branch name, kept unchanged in the state file and quoted in
  // printed commands.
  TempDir base;
  const fs::path folder = base / "my proj ü;rm -rf x";
  fs::create_directories(folder);
  // GitRepo picks its own folder name, so this repository is set up by hand. The arguments go to
  // git as a vector, which keeps the odd name out of any quoting in the test itself.
  const auto git = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    util::ProcessOptions options;
    options.cwd = folder;
    options.env = testing::git_env(repo.home());
    return util::run_process(argv, options);
  };
  // Naming the branch makes the test independent of git's configured default; the recovery text at
  // the end expects `main`.
  ASSERT_TRUE(git({"init", "-q", "-b", "main"}).ok());
  ASSERT_TRUE(git({"commit", "-q", "--allow-empty", "-m", "init"}).ok());
  const RunResult first = run({"analyze-project", "--text"}, {}, folder);
  EXPECT_EQ(first.status, 0) << first.out;
  // Each space and the semicolon become one hyphen and runs are not collapsed, so "rm -rf" turns
  // into "rm--rf". The letter ü is kept, and the last hyphen precedes the time stamp.
  const std::string prefix = "Created branch: analysis/my-proj-ü-rm--rf-x-";
  // This must be an ASSERT, since the branch name is cut out of the output right after it. With
  // `--text` the line is on stdout, whereas the JSON walks find it on stderr.
  ASSERT_EQ(first.out.rfind(prefix, 0), 0u) << first.out;
  const std::size_t start = std::string("Created branch: ").size();
  const std::string branch = first.out.substr(start, first.out.find('\n') - start);
  EXPECT_EQ(util::py_strip(git({"symbolic-ref", "--short", "HEAD"}).out), branch);
  const fs::path state = folder / ".analysis" / branch.substr(9) / "state.json";
  // The state keeps the path exactly as it is on disk; only the branch name is cleaned.
  EXPECT_EQ(util::parse_json(*util::read_file(state))["project_path"], folder.string());

  const RunResult invalid = run({"analyze-project", "--stage=17", "--text"}, {}, folder);
  EXPECT_EQ(invalid.status, 1);
  // Stage 17 lies beyond the last stage, 16. The path in the recovery command is wrapped in single
  // quotes, so a shell reads the space and the semicolon as part of one argument.
  EXPECT_NE(invalid.out.find("| RECOVERY: quenz-brolt analyze-project --stage=1 --path='" + folder.string() + "'"),
            std::string::npos)
      << invalid.out;
  // Removing the folder while its branch stays checked out gives a branch without state. The
  // recovery has to leave that branch before deleting it, because git refuses to delete the
  // current one.
  std::filesystem::remove_all(folder / ".analysis" / branch.substr(9));
  const RunResult missing = run({"analyze-project"}, {}, folder);
  EXPECT_EQ(util::parse_json(missing.out)["pre_validation"]["checks"][0]["recovery"],
            "git checkout main && git branch -d '" + branch + "' && quenz-brolt analyze-project");
}

// Every path below the folder.
std::vector<std::string> tree_of(const fs::path& root) {
  // Directory iteration has no specified order, so the paths are sorted to make two snapshots
  // comparable. Entries below `.git` are included, which means that a new branch file would show
  // up as well; file contents are not compared.
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) out.push_back(entry.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(AnalysisCommand, HostileBranchVariableWritesNothingOutside) {
  // Working two folders down, so that climbing out stays inside the test's repository.
  const fs::path cwd = repo.path() / "a" / "b";
  fs::create_directories(cwd);
  // The snapshot comes after the two folders are created, otherwise they would count as a change.
  const std::vector<std::string> before = tree_of(repo.path());
  // After the "analysis/" prefix the values leave "../../x", "/elsewhere/x" and "../x". The middle
  // one is an absolute path, and joining an absolute path with `/` in std::filesystem discards the
  // base folder.
  for (const char* value : {"analysis/../../x", "analysis//elsewhere/x", "analysis/../x"}) {
    SCOPED_TRACE(value);
    const RunResult r = run({"analyze-project"}, {{core::analysis::git::ANALYSIS_BRANCH_ENV, value}}, cwd);
    EXPECT_EQ(r.status, 1);
    // An empty stderr shows that no "Created branch" line was printed before the refusal.
    EXPECT_EQ(r.err, "");
    const Json answer = util::parse_json(r.out);
    EXPECT_EQ(answer["meta"]["title"], "Invalid branch");
    EXPECT_EQ(answer["pre_validation"]["checks"][0]["message"],
              std::string("Cannot extract folder name from branch: ") + value);
    // The scan commands take their folder from the same variable but report on stderr in plain
    // text, so they are checked separately. The refusal doesn't depend on an indexer; none is set
    // up in this fixture.
    const RunResult scan = run({"vektan-scan"}, {{core::analysis::git::ANALYSIS_BRANCH_ENV, value}}, cwd);
    EXPECT_EQ(scan.status, 1);
    EXPECT_EQ(scan.out, "");
    EXPECT_EQ(scan.err, "Error: Could not detect analysis folder from branch\n");
  }
  EXPECT_EQ(tree_of(repo.path()), before);
  // This is where the absolute value would have led; the snapshot covers only the repository.
  EXPECT_FALSE(fs::exists("/elsewhere"));
}

// Covers three states of HEAD and disk in turn: no current branch, a branch without commits, and a
// state file cut short.
TEST_F(AnalysisCommand, DetachedUnbornAndCorrupted) {
  repo.detach();
  const RunResult detached = run({"analyze-project", "--text"});
  EXPECT_EQ(detached.status, 1);
  // The recovery shows a `<branch>` placeholder, as a detached HEAD names no branch to return to.
  EXPECT_EQ(detached.out, R"(+------------------------------------------------------------------+
| ERROR: Detached HEAD                                             |
|                                                                  |
| Cannot run analyze-project from detached HEAD state.             |
|                                                                  |
| RECOVERY: git checkout <branch> && quenz-brolt analyze-project   |
+------------------------------------------------------------------+
)");

  GitRepo unborn;
  const RunResult first = run({"analyze-project"}, {}, unborn.path());
  EXPECT_EQ(first.status, 0) << first.out;
  // `symbolic-ref` reads the name that HEAD points to, which works even while that branch has no
  // commit.
  const std::string branch = unborn.git({"symbolic-ref", "--short", "HEAD"});
  EXPECT_EQ(branch.rfind("analysis/", 0), 0u) << branch;
  const RunResult second = run({"analyze-project"}, {}, unborn.path());
  EXPECT_EQ(second.status, 0);
  // The second call continues with stage 2, so the state was stored and found again without a
  // single commit.
  EXPECT_EQ(util::parse_json(second.out)["meta"]["stage"], 2);

  const fs::path state = unborn.path() / ".analysis" / util::py_strip(branch).substr(9) / "state.json";
  // JSON that breaks off inside an array can't be parsed. The program must say so and leave the
  // file alone, so that its contents can still be repaired by hand.
  util::write_file(state, "{\"stages\": [");
  const RunResult corrupted = run({"analyze-project"}, {}, unborn.path());
  EXPECT_EQ(corrupted.status, 1);
  EXPECT_EQ(util::parse_json(corrupted.out)["meta"]["title"], "Corrupted state file");
  EXPECT_EQ(*util::read_file(state), "{\"stages\": [") << "left as it was";
}


// ----------------------------------------------------------------- scans

// A small index: three files (a configuration file and a test among them)
// and one service class.
Json small_index() {
  // In both lists the entry without `match` stands last, behind the specific ones. The file
  // requests with limits 100 and 200 get no records, and among the symbol queries only "%Service"
  // finds something.
  return testing::fake_vektan::ready_scenario(Json::parse(R"({
    "files": [
      {"match": {"pattern": "**/*.yaml"}, "records": [{"path": "config/settings.yaml", "language": "yaml"}]},
      {"match": {"pattern": "**/test_*.py"}, "records": [{"path": "tests/test_app.py", "language": "python"}]},
      {"match": {"limit": 100}, "records": []},
      {"match": {"limit": 200}, "records": []},
      {"records": [
        {"path": "src/app.py", "language": "python", "symbol_count": 2},
        {"path": "tests/test_app.py", "language": "python", "symbol_count": 1},
        {"path": "config/settings.yaml", "language": "yaml", "symbol_count": 0}]}],
    "search/symbols": [
      {"match": {"query": "%Service"},
       "records": [{"name": "UserService", "fqn": "app.UserService", "file": "src/app.py", "line": 3, "kind": "class"}]},
      {"records": []}]
  })"), 3, 3);
}

// Adds a scripted indexer program to the repository fixture. `scan` makes it reachable through the
// environment, while the inherited `run` leaves it out.
class ScanCommand : public AnalysisCommand {
 protected:
  RunResult scan(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) const {
    const auto fake = program.env();
    env.insert(env.end(), fake.begin(), fake.end());
    return run(args, env);
  }
  testing::FakeVektanProgram program{small_index()};
};

TEST_F(ScanCommand, EachScanPrintsItsResult) {
  // `result` is the whole of stdout including its last newline, so key order and indentation are
  // fixed as well as the values.
  struct Case {
    std::vector<std::string> args;
    const char* result;
  };
  // The cases run in this order in one repository and write below the same `.analysis/demo/data`;
  // `category-scan` and `category-patterns` even name the same output file. The counts follow from
  // the small index, for example one symbol in one category, from UserService.
  const Case cases[] = {
      {{"vektan-scan", "--analysis-dir", ".analysis/demo"}, R"({
  "success": true,
  "mode": "cli",
  "files_enumerated": 3,
  "components_detected": 0,
  "primary_language": "python",
  "outputs": [
    ".analysis/demo/data/vektan-status.json",
    ".analysis/demo/data/file-manifest.json",
    ".analysis/demo/data/tech-stack.json"
  ]
}
)"},
      {{"category-scan", "--analysis-dir=.analysis/demo"}, R"({
  "success": true,
  "categories_found": 1,
  "total_symbols": 1,
  "components": 0,
  "output": ".analysis/demo/data/category-patterns.json"
}
)"},
      {{"category-patterns", "--analysis-dir", ".analysis/demo"}, R"({
  "success": true,
  "patterns_discovered": 0,
  "categories_found": 1,
  "total_symbols": 1,
  "components": 0,
  "output": ".analysis/demo/data/category-patterns.json"
}
)"},
      {{"deep-dive-scan", "--analysis-dir", ".analysis/demo", "--files", "src/app.py,tests/test_app.py", "--fqns",
        "app.UserService"},
       R"({
  "success": true,
  "files_analyzed": 2,
  "symbols_analyzed": 1,
  "files_merged": 0,
  "symbols_merged": 0,
  "output": ".analysis/demo/data/deep-dive-patterns.json"
}
)"},
      {{"config-scan", "--analysis-dir", ".analysis/demo", "--mode", "cli"}, R"({
  "success": true,
  "config_files_found": 1,
  "categories": 1,
  "output": ".analysis/demo/data/config-analysis.json"
}
)"},
      {{"test-scan", "--analysis-dir", ".analysis/demo"}, R"({
  "success": true,
  "test_files_found": 1,
  "test_classes_found": 0,
  "coverage_mappings": 1,
  "output": ".analysis/demo/data/test-audit.json"
}
)"},
      {{"quality-scan", "--analysis-dir", ".analysis/demo", "--path", "."}, R"({
  "success": true,
  "circular_dependencies": 0,
  "dead_code_symbols": 0,
  "hotspots": 0,
  "quality_score": {
    "score": 100,
    "grade": "A",
    "issues": {
      "circular_dependencies": 0,
      "dead_code": 0
    }
  },
  "output": ".analysis/demo/data/quality-gates.json"
}
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult r = scan(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.result);
  }
  EXPECT_TRUE(repo.dir().exists(".analysis/demo/data/deep-dive-patterns.json"));
  // The lock file must be gone once the command has ended, while its result stays.
  EXPECT_FALSE(repo.dir().exists(".analysis/demo/data/deep-dive-patterns.lock"));
}

TEST_F(ScanCommand, EnumerateIndexAsksTheDaemon) {
  // This command is answered by a daemon for the repository's path, so it goes through `run`,
  // without the scripted program's environment.
  testing::FakeVektanDaemon daemon(repo.path(), small_index());
  const RunResult r = run({"enumerate-index"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The YAML file counts in `total_files` (3) and `extensions`, but not in the languages, where
  // only the two Python files appear.
  EXPECT_EQ(r.out, R"({
  "success": true,
  "file_patterns": {
    "extensions": [
      ".py",
      ".yaml"
    ],
    "source_only": [
      ".py"
    ],
    "languages": {
      "primary": "python",
      "detected": [
        "python"
      ],
      "distribution": {
        "python": 2
      }
    },
    "test_patterns": [
      "test_*.py"
    ],
    "test_file_count": 1
  },
  "component_patterns": {
    "suffixes": [],
    "prefixes": [],
    "suffix_counts": {},
    "prefix_counts": {},
    "total_analyzed": 0
  },
  "stats": {
    "total_files": 3,
    "symbols_searched": 0,
    "unique_symbols": 0,
    "extension_count": 2,
    "language_count": 1,
    "index_status": "ready",
    "index_health": null
  }
}
)");
  // With the daemon stopped, the same request must fail as JSON on stdout with status 1. Here the
  // text is parsed and rewritten compactly, so its layout is not part of the check.
  daemon.stop();
  const RunResult gone = run({"enumerate-index", "--path", repo.path().string()});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(util::to_json_compact(util::parse_json(gone.out)),
            R"({"success": false, "error": "quenz-vektan daemon not running. Start with: quenz-vektan daemon start"})");
}

TEST_F(ScanCommand, RefusalsExitWithOne) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const std::string root = repo.path().string();
  // Relative paths appear in the messages resolved against the repository root, and mode names are
  // case-sensitive. Most refusals are plain text on stderr; the one for a folder outside the
  // repository is JSON on stdout.
  const Case cases[] = {
      {{"vektan-scan", "--path", "missing", "--analysis-dir", ".analysis/demo"}, "",
       "Error: Project path does not exist: " + root + "/missing\n"},
      {{"test-scan"}, "", "Error: Not on analysis branch. Use --analysis-dir to specify.\n"},
      {{"config-scan", "--analysis-dir", ".analysis/demo", "--mode", "CLI"}, "",
       "Error: Invalid mode 'CLI'. Use: cli, mcp, or auto\n"},
      {{"enumerate-index", "--path", "missing"}, "", "Error: Project path does not exist: " + root + "/missing\n"},
      {{"quality-scan", "--analysis-dir", "../elsewhere"},
       "{\n  \"success\": false,\n  \"error\": \"Data folder must be inside the repository root: ../elsewhere/data\"\n}\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(util::join(c.args, " "));
    const RunResult r = scan(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // The refusals must come before any output folder is created, inside the repository or, for
  // "../elsewhere", beside it.
  EXPECT_FALSE(repo.dir().exists(".analysis"));
  EXPECT_FALSE(fs::exists(repo.path().parent_path() / "elsewhere"));

  // Replaces the scenario only after the loop, whose cases use the fixture's index. With no
  // records and zero counts the index is treated as not ready.
  program.set_scenario(testing::fake_vektan::ready_scenario(Json::object(), 0, 0));
  const RunResult empty = scan({"category-scan", "--analysis-dir", ".analysis/demo"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, R"({
  "success": false,
  "error": "quenz-vektan not available or index not ready"
}
)");
}

TEST_F(ScanCommand, OutputFolderOfTheAnalysisBranch) {
  // Without `--analysis-dir` the output folder comes from the current branch:
  // "analysis/web-20260101-000000" becomes ".analysis/web-20260101-000000".
  repo.branch("analysis/web-20260101-000000");
  const RunResult r = scan({"config-scan"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(util::parse_json(r.out)["output"], ".analysis/web-20260101-000000/data/config-analysis.json");
  EXPECT_TRUE(repo.dir().exists(".analysis/web-20260101-000000/data/config-analysis.json"));
  // The web branch is still checked out, so a result below ".analysis/api-1" proves that the
  // variable wins over git. The name also shows that no time stamp is required.
  const RunResult from_variable = scan({"config-scan"}, {{core::analysis::git::ANALYSIS_BRANCH_ENV, "analysis/api-1"}});
  EXPECT_EQ(util::parse_json(from_variable.out)["output"], ".analysis/api-1/data/config-analysis.json");
}

}  // namespace
}  // namespace quenz_brolt
