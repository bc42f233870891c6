/*
 * Runs the scans against a fake program, and in one test a fake daemon, that answer queries from a
 * JSON scenario, then compares the returned summary, the saved documents and the recorded calls
 * with literal values. A scenario maps a query name, with or without its action, to a reply; in a
 * list, entries with "match" answer queries carrying those arguments and one without it answers
 * the rest. The fixture works inside a temporary repository because the data folder is passed
 * relative to it. A scan asks for the index status first, so its own queries start at call 1.
 */
#include "core/scans/vektan_sweeps.hpp"

#include "fakes/vektan_fakes.hpp"
#include "support/support.hpp"
#include "util/errors.hpp"
#include "util/log.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace quenz_brolt::core::scans {
namespace fs = std::filesystem;
namespace {

using testing::CwdGuard;
using testing::FakeVektanDaemon;
using testing::FakeVektanProgram;
using testing::TempDir;
using testing::fake_vektan::ready_status;
using util::Json;

constexpr const char* DATA = "./.analysis/demo/data";  // as an agent passes it
constexpr const char* SHOWN = ".analysis/demo/data";   // as the scans print it

// Comparing this text makes key order part of the check and keeps a null value distinct from a
// missing key.
std::string compact(const Json& value) { return util::to_json_compact(value); }

// A scenario whose every other query answers nothing.
Json scenario_with(const Json& entries) { return testing::fake_vektan::ready_scenario(entries); }

// Runs in the repository, so that the data folder is relative as agents give it.
class ScanTest : public ::testing::Test {
 protected:
  // Returns the raw text rather than parsed JSON, so that indentation and the missing final line
  // end are compared too.
  std::string document(const char* name) const { return repo.read(std::string(SHOWN) + "/" + name); }
  // Tells whether a scan got as far as writing: one that is refused or fails early must not even
  // create the folder.
  bool data_dir_exists() const { return repo.exists(SHOWN); }
  // Counts arguments that equal the whole word, over the calls recorded so far; each comparison
  // adds 0 or 1. An option that occurs once per query, such as "--query", therefore counts the
  // queries of that kind.
  std::size_t calls_with(const FakeVektanProgram& program, const std::string& word) const {
    std::size_t count = 0;
    for (const auto& call : program.calls()) {
      for (const auto& arg : call.args) count += arg == word;
    }
    return count;
  }

  // The order of these two members matters: they are built top to bottom, so the folder exists
  // before the guard enters it, and destroyed in reverse, so the guard goes before the folder
  // does.
  TempDir repo;
  CwdGuard cwd{repo.path()};
};

// ------------------------------------------------------- shared answers

using Scan = std::function<Json(const fs::path& repo, const fs::path& data_dir)>;

// Pairs a scan with its name, which shows up in failure traces and lets a loop treat vektan_scan
// apart from the others.
struct NamedScan {
  const char* name;
  Scan run;
};

// Brings the scans to one signature so that shared rules can be checked in a loop. The lambdas are
// needed because the functions have further default parameters and deep_dive_scan returns a
// struct. The table is static, so the returned reference stays valid for the whole run.
const std::vector<NamedScan>& every_scan() {
  static const std::vector<NamedScan> scans = {
      {"vektan_scan", [](const fs::path& r, const fs::path& d) { return vektan_scan(r, d); }},
      {"deep_dive_scan",
       [](const fs::path& r, const fs::path& d) {
         // One file is named so that this scan would have something to ask about; the refusals
         // tested with it then cannot be explained by an empty request.
         return deep_dive_scan(r, d, std::vector<std::string>{"src/a.py"}).to_dict();
       }},
      {"category_scan", [](const fs::path& r, const fs::path& d) { return category_scan(r, d); }},
      {"config_scan", [](const fs::path& r, const fs::path& d) { return config_scan(r, d); }},
      {"run_test_scan", [](const fs::path& r, const fs::path& d) { return run_test_scan(r, d); }},
      {"quality_scan", [](const fs::path& r, const fs::path& d) { return quality_scan(r, d); }},
  };
  return scans;
}

// Five of the scans share one fixed answer whatever is wrong with the index, and give it after a
// single status query. vektan_scan is left out because it reports the particular reason; its
// messages are checked in StatusScanFailures.
TEST_F(ScanTest, IndexMissingOrNotReadyAnswersTheFixedFailure) {
  struct Case {
    const char* name;
    Json status;
  };
  // Being ready takes both the word and at least one file: "indexing" with 3 files fails, and so
  // does a ready index with 0 files. An error reply and data of the wrong shape lead to the same
  // answer.
  const Case cases[] = {
      {"indexing", Json{{"data", Json{{"status", "indexing"}, {"files_indexed", 3}}}}},
      {"ready but empty", ready_status(0)},
      {"status fails", Json{{"error", "index locked"}}},
      {"status not a mapping", Json{{"data", Json::array({"ready"})}}},
  };
  for (const auto& c : cases) {
    FakeVektanProgram program(scenario_with(Json{{"status", c.status}}));
    for (const auto& scan : every_scan()) {
      if (std::string(scan.name) == "vektan_scan") continue;
      SCOPED_TRACE(std::string(c.name) + " / " + scan.name);
      // The fake keeps recording across the inner loop, so the check is on the increase and not on
      // the total.
      const std::size_t before = program.calls().size();
      EXPECT_EQ(compact(scan.run(repo.path(), DATA)),
                R"({"success": false, "error": "quenz-vektan not available or index not ready"})");
      EXPECT_EQ(program.calls().size(), before + 1) << "only the status is asked";
    }
    EXPECT_FALSE(data_dir_exists()) << c.name;
  }
  // An empty folder as the whole PATH means the program cannot be found. The answer must be the
  // same as for an index that is not ready.
  TempDir empty_path;
  testing::EnvGuard path("PATH", empty_path.path().string());
  for (const auto& scan : every_scan()) {
    if (std::string(scan.name) == "vektan_scan") continue;
    SCOPED_TRACE(scan.name);
    EXPECT_EQ(compact(scan.run(repo.path(), DATA)),
              R"({"success": false, "error": "quenz-vektan not available or index not ready"})");
  }
  EXPECT_FALSE(data_dir_exists());
}

// The folder check has to come before anything else: no query is sent and nothing is created,
// either through the link or beside the repository.
TEST_F(ScanTest, DataFolderOutsideTheRepositoryIsRefused) {
  FakeVektanProgram program(scenario_with(Json::object()));
  TempDir elsewhere;
  fs::create_symlink(elsewhere.path(), repo / "link");
  // Four ways out of the repository: climbing with "..", an absolute path elsewhere, a link inside
  // the repository that points outside, and the file system root.
  const fs::path outside[] = {"../outside", elsewhere / "data", "link/data", "/"};
  for (const auto& data_dir : outside) {
    for (const auto& scan : every_scan()) {
      SCOPED_TRACE(data_dir.string() + " / " + scan.name);
      const Json result = scan.run(repo.path(), data_dir);
      // Built key by key because the compact text is order sensitive: success, error, then mode.
      // Only vektan_scan adds a mode, "none" here since no way of asking was chosen yet.
      Json expected = Json::object();
      expected["success"] = false;
      expected["error"] = "Data folder must be inside the repository root: " + data_dir.string();
      if (std::string(scan.name) == "vektan_scan") expected["mode"] = "none";
      EXPECT_EQ(compact(result), compact(expected));
    }
  }
  EXPECT_TRUE(program.calls().empty()) << "nothing is asked";
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_FALSE(fs::exists(repo.path().parent_path() / "outside"));
}

// ---------------------------------------------------------- status scan

TEST_F(ScanTest, StatusScanWritesItsThreeDocuments) {
  // The replies mix good records with odd ones: a component without a name, a file without a
  // language, a null path and bare strings in place of objects. The documents below show how each
  // of these is handled.
  FakeVektanProgram program(scenario_with(Json::parse(R"({
    "architecture/components": {"data": {"components": [{"name": "api", "files": 2}, {"kind": "nameless"}, "junk"]}},
    "architecture/endpoints": {"records": [{"name": "GET /a"}, {"name": "GET /b"}]},
    "files": {"records": [
      {"path": "src/app.py", "language": "python", "symbol_count": 12},
      {"path": "src/App.tsx", "language": "typescript", "symbol_count": 3},
      {"path": "package.json", "language": "json"},
      {"path": "Dockerfile"},
      "junk",
      {"path": "src/util.py", "language": "python", "symbol_count": 4},
      {"path": null, "language": "python"}]}})")));
  // The listing has 7 items, of which the string "junk" is dropped, leaving 6. Likewise 2 of the 3
  // component items are objects and count as detected.
  EXPECT_EQ(compact(scans::vektan_scan(repo.path(), DATA)),
            R"({"success": true, "mode": "cli", "files_enumerated": 6, "components_detected": 2, "primary_language": "python", "outputs": [".analysis/demo/data/vektan-status.json", ".analysis/demo/data/file-manifest.json", ".analysis/demo/data/tech-stack.json"]})");
  // The nameless component becomes an empty name, while discovery_cache keeps the reply's list as
  // it came, junk included. The indexed figures do not come from the listing, which would give 6
  // files and 12 + 3 + 4 = 19 symbols.
  EXPECT_EQ(document("vektan-status.json"), R"({
  "mode": "cli",
  "indexed_files": 5,
  "indexed_symbols": 40,
  "components": [
    "api",
    ""
  ],
  "discovery_cache": {
    "components": [
      {
        "name": "api",
        "files": 2
      },
      {
        "kind": "nameless"
      },
      "junk"
    ],
    "file_count": 6,
    "api_endpoints_count": 2
  }
})");
  // The temporary folder differs from run to run, so its path is put in for the marker. Gaps are
  // filled with fixed values: a missing symbol_count becomes 0, a missing language null and a null
  // path an empty string, which keeps the record in the total.
  EXPECT_EQ(document("file-manifest.json"), util::replace_all(R"({
  "project_path": "@REPO@",
  "total_files": 6,
  "files": [
    {
      "path": "src/app.py",
      "language": "python",
      "symbol_count": 12
    },
    {
      "path": "src/App.tsx",
      "language": "typescript",
      "symbol_count": 3
    },
    {
      "path": "package.json",
      "language": "json",
      "symbol_count": 0
    },
    {
      "path": "Dockerfile",
      "language": null,
      "symbol_count": 0
    },
    {
      "path": "src/util.py",
      "language": "python",
      "symbol_count": 4
    },
    {
      "path": "",
      "language": "python",
      "symbol_count": 0
    }
  ],
  "source": "quenz-vektan"
})", "@REPO@", repo.path().string()));
  // The raw string needs its own delimiter because texts such as "package.json (Node.js)" contain
  // a bracket followed by a quote, which would end a plain one. json appears in language_counts
  // but not in languages, as real programming languages are present. The record with the null path
  // still counts for python, giving 3, but adds no extension, so .py stays at 2.
  EXPECT_EQ(document("tech-stack.json"), R"j({
  "languages": [
    "python",
    "typescript"
  ],
  "primary_language": "python",
  "frameworks": {
    "backend": [
      "Python"
    ],
    "frontend": [
      "TypeScript/React"
    ]
  },
  "build_tools": [],
  "indicators_found": [
    "package.json (Node.js)",
    "Dockerfile (Docker)"
  ],
  "extension_counts": {
    ".py": 2,
    ".tsx": 1,
    ".json": 1
  },
  "language_counts": {
    "python": 3,
    "typescript": 1,
    "json": 1
  }
})j");
  const auto calls = program.calls();
  // A hard stop, since the next checks index into the list. The order of queries is part of the
  // expectation: the file listing is the third call and the endpoints are the last.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].args, (std::vector<std::string>{"query", "files", "--include-stats", "true", "--limit", "500",
                                                     "--offset", "0"}));
  EXPECT_EQ(calls[3].args, (std::vector<std::string>{"query", "architecture", "--action", "endpoints", "--limit",
                                                     "100", "--offset", "0"}));
}

// Separates what stops the scan from what it can do without. A status or listing problem ends it
// with the reason; failed component and endpoint queries only leave those parts empty.
TEST_F(ScanTest, StatusScanFailures) {
  struct Case {
    const char* name;
    Json entries;
    const char* result;
  };
  // The mode in a failure tells how far the scan came: "none" while the index is not usable, "cli"
  // once the status was fine and the listing failed. An error text from the program is passed on
  // unchanged, whereas a reply of the wrong shape gets a message of its own.
  const Case cases[] = {
      {"indexing", Json{{"status", Json{{"data", Json{{"status", "indexing"}, {"files_indexed", 4}}}}}},
       R"({"success": false, "error": "Index not ready. Status: indexing", "mode": "none"})"},
      {"no files", Json{{"status", ready_status(0)}},
       R"({"success": false, "error": "Index not ready. Status: ready", "mode": "none"})"},
      {"status fails", Json{{"status", Json{{"error", "index locked"}}}},
       R"({"success": false, "error": "index locked", "mode": "none"})"},
      {"status not a mapping", Json{{"status", Json{{"data", Json::array({"ready"})}}}},
       R"({"success": false, "error": "Invalid index status answer: the index status answer is not a mapping", "mode": "none"})"},
      {"listing fails", Json{{"files", Json{{"error", "listing broke"}}}},
       R"({"success": false, "error": "listing broke", "mode": "cli"})"},
      {"failed side queries",
       Json{{"architecture", Json{{"error", "down"}}}, {"files", Json{{"records", Json::array({Json{{"path", "a.go"}}})}}}},
       R"({"success": true, "mode": "cli", "files_enumerated": 1, "components_detected": 0, "primary_language": "unknown", "outputs": [".analysis/demo/data/vektan-status.json", ".analysis/demo/data/file-manifest.json", ".analysis/demo/data/tech-stack.json"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVektanProgram program(scenario_with(c.entries));
    EXPECT_EQ(compact(scans::vektan_scan(repo.path(), DATA)), c.result);
    // The repository is shared by the whole loop, so the one case that writes the folder has to
    // stay last in the table. Placed earlier, its folder would make the cases after it fail this
    // check.
    EXPECT_EQ(data_dir_exists(), std::string(c.name) == "failed side queries");
  }
  // Reads what the last case left behind: the failed architecture queries became an empty list and
  // a count of 0. dump() prints without spaces, unlike compact(), which is why this text looks
  // different.
  EXPECT_EQ(util::parse_json(document("vektan-status.json"))["discovery_cache"].dump(),
            R"({"components":[],"file_count":1,"api_endpoints_count":0})");
  {
    TempDir empty_path;
    testing::EnvGuard path("PATH", empty_path.path().string());
    // With no program on the PATH this scan names the missing tool and how to install it, where
    // the other scans give their general answer.
    EXPECT_EQ(compact(scans::vektan_scan(repo.path(), "other")),
              R"({"success": false, "error": "quenz-vektan not found. Install with: pip install quenz-vektan", "mode": "none"})");
  }
}

// Both a program and a daemon are available, and mode "mcp" must use the daemon for the whole
// scan. The empty call list at the end proves that the program was not asked, not even after the
// daemon's listing failed.
TEST_F(ScanTest, StatusScanThroughTheDaemon) {
  FakeVektanProgram program(scenario_with(Json::object()));
  FakeVektanDaemon daemon(repo.path(), scenario_with(Json{{"files", Json{{"records", Json::parse(R"([{"path": "a.py"}])")}}}}));
  const Json done = scans::vektan_scan(repo.path(), DATA, "mcp");
  EXPECT_EQ(done["mode"], "mcp");
  EXPECT_EQ(util::parse_json(document("vektan-status.json"))["mode"], "mcp");
  daemon.set_scenario(scenario_with(Json{{"files", Json{{"error", "listing broke"}}}}));
  // A failed listing is reported with mode "cli" here as well, although the daemon gave the
  // answer; the mode "mcp" appears in the successful result.
  EXPECT_EQ(compact(vektan_scan(repo.path(), "elsewhere", "mcp")),
            R"({"success": false, "error": "listing broke", "mode": "cli"})");
  EXPECT_TRUE(program.calls().empty());
}

// Feeds file records straight into the function, without a fake program, and compares one key of
// the result per case.
TEST(ExtractTechStack, CountsLanguagesExtensionsIndicatorsAndFrameworks) {
  struct Case {
    const char* name;
    Json files;
    const char* key;
    const char* expected;
  };
  // Builds one record per path. Without a language the key is left out altogether, so the case
  // depends on the path alone.
  auto named = [](std::initializer_list<const char*> paths, const char* language = nullptr) {
    Json out = Json::array();
    for (const char* path : paths) {
      Json record = Json{{"path", path}};
      if (language) record["language"] = language;
      out.push_back(record);
    }
    return out;
  };
  // Takes the first list by value and appends to that copy, so the calls can be nested. The order
  // of the records matters, because ties are settled by it.
  auto join = [](Json a, const Json& b) {
    for (const auto& item : b) a.push_back(item);
    return a;
  };
  // Gives 25 extensions, .a to .y, with 1, 2 or 3 files in turn: .a has 1, .b has 2, .c has 3, .d
  // has 1 again. That makes 8 extensions with 3 files, 8 with 2 and 9 with 1. The top twenty are
  // the first 16 and then .a, .d, .g and .j, so equal counts keep the order in which they were
  // first seen.
  Json many_extensions = Json::array();
  for (int i = 0; i < 25; ++i) {
    for (int k = 0; k <= i % 3; ++k) many_extensions.push_back(Json{{"path", "f." + std::string(1, char('a' + i))}});
  }
  // 25 different project files, more than the 20 indicators that are kept. The first 20 in listing
  // order stay, with their names in lower case.
  Json many_projects = Json::array();
  for (int i = 0; i < 25; ++i) many_projects.push_back(Json{{"path", "p/P" + std::to_string(i) + ".csproj"}});
  // Rules worth knowing from the table: markup such as json or yaml is listed as a language when
  // nothing else is there, but is never the primary one. Equal counts go to the language seen
  // first. An indicator is matched by file name in any folder and any case, and appears once, so
  // two App.csproj files give one entry. For extensions the text after the last dot counts, while
  // names like ".env" and "trailing." have none.
  const Case cases[] = {
      {"markup only", join(named({"a.json"}, "json"), named({"b.yaml", "c.yaml"}, "yaml")), "languages",
       R"(["json", "yaml"])"},
      {"markup only", join(named({"a.json"}, "json"), named({"b.yaml"}, "yaml")), "primary_language", R"("unknown")"},
      {"markup only", join(named({"a.json"}, "json"), named({"b.yaml", "c.yaml"}, "yaml")), "language_counts",
       R"({"yaml": 2, "json": 1})"},
      {"tie, python first",
       join(named({"1.py", "2.py", "3.py", "4.py", "5.py"}, "python"),
            named({"1.ts", "2.ts", "3.ts", "4.ts", "5.ts"}, "typescript")),
       "primary_language", R"("python")"},
      {"tie, typescript first",
       join(named({"1.ts", "2.ts"}, "typescript"), join(named({"1.py", "2.py"}, "python"), named({"x.md"}, "markdown"))),
       "primary_language", R"("typescript")"},
      {"plain ts", named({"a.ts", "b.ts"}), "frameworks", R"({"backend": ["TypeScript"], "frontend": []})"},
      {"tsx beside ts", named({"a.ts", "b.tsx"}), "frameworks", R"({"backend": [], "frontend": ["TypeScript/React"]})"},
      {"every framework",
       join(named({"a.cs", "b.java", "c.py", "d.go", "e.vue", "f.svelte"}), named({"g.ts"}, "typescript")),
       "frameworks", R"({"backend": [".NET", "Java", "Python", "Go"], "frontend": ["TypeScript/React", "Vue.js", "Svelte"]})"},
      {"languages without extensions", join(named({"x"}, "csharp"), named({"y"}, "go")), "frameworks",
       R"({"backend": [".NET", "Go"], "frontend": []})"},
      {"indicators",
       named({"a/App.csproj", "b/App.csproj", "Dockerfile", "rust/Cargo.toml", "pom.xml", "build.gradle", "setup.py",
              "PyProject.toml", "go.mod", "web/Package.json"}),
       "indicators_found",
       R"j(["app.csproj (.NET)", "Dockerfile (Docker)", "Cargo.toml (Rust)", "pom.xml (Java/Maven)", "build.gradle (Java/Gradle)", "setup.py (Python)", "pyproject.toml (Python)", "go.mod (Go)", "package.json (Node.js)"])j"},
      {"no extension", named({".env", "README", "Main.JAVA", "a.tar.gz", "dir/.gitignore", "trailing.", "x..y"}),
       "extension_counts", R"({".java": 1, ".gz": 1, ".y": 1})"},
      {"top twenty extensions", many_extensions, "extension_counts",
       R"({".c": 3, ".f": 3, ".i": 3, ".l": 3, ".o": 3, ".r": 3, ".u": 3, ".x": 3, ".b": 2, ".e": 2, ".h": 2, ".k": 2, ".n": 2, ".q": 2, ".t": 2, ".w": 2, ".a": 1, ".d": 1, ".g": 1, ".j": 1})"},
      {"twenty indicators", many_projects, "indicators_found",
       R"j(["p0.csproj (.NET)", "p1.csproj (.NET)", "p2.csproj (.NET)", "p3.csproj (.NET)", "p4.csproj (.NET)", "p5.csproj (.NET)", "p6.csproj (.NET)", "p7.csproj (.NET)", "p8.csproj (.NET)", "p9.csproj (.NET)", "p10.csproj (.NET)", "p11.csproj (.NET)", "p12.csproj (.NET)", "p13.csproj (.NET)", "p14.csproj (.NET)", "p15.csproj (.NET)", "p16.csproj (.NET)", "p17.csproj (.NET)", "p18.csproj (.NET)", "p19.csproj (.NET)"])j"},
      {"nothing", Json::array(), "languages", "[]"},
      {"wrong shapes", Json::parse(R"([7, {"path": 3, "language": ["x"]}, {"language": ""}])"), "language_counts",
       "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.key);
    // The full result is computed for each case even though one key is compared, so build_tools
    // can be checked along the way; it is an empty list for all of these inputs.
    const Json stack = vektan_sweeps::detail::extract_tech_stack(c.files);
    EXPECT_EQ(compact(stack[c.key]), c.expected);
    EXPECT_EQ(compact(stack["build_tools"]), "[]");
  }
  // 12 languages with one file each, of which the counts keep 10.
  Json languages = Json::array();
  for (int i = 0; i < 12; ++i) languages.push_back(Json{{"path", "x"}, {"language", "l" + std::to_string(i)}});
  EXPECT_EQ(vektan_sweeps::detail::extract_tech_stack(languages)["language_counts"].size(), 10u);
}

// ------------------------------------------------------------ deep dive

Json deep_dive_scenario() {
  // Replies for the four queries per file and the four per symbol. The test lookup fails on
  // purpose, and the file entry then simply lacks that part instead of failing the scan.
  return scenario_with(Json::parse(R"({
    "file/symbols": [{"match": {"path": "src/b.py"}, "data": {"other": 1}},
                     {"data": {"symbols": [{"name": "A", "kind": "class", "line": 1}]}}],
    "file/imports": {"data": {"imports": ["os"], "external": {"count": 1}}},
    "file/related": {"data": {"related": [{"path": "tests/test_a.py", "type": "test"}]}},
    "tests/for_file": {"error": "no coverage data"},
    "symbol/callers": {"records": [{"fqn": "app.main", "depth": 1}]},
    "symbol/references": {"records": [{"file": "src/b.py", "line": 3}]},
    "quality/impact": {"data": {"affected": 2}},
    "symbol/hierarchy": {"data": {"ancestors": [], "descendants": ["app.B"]}}})"));
}

TEST_F(ScanTest, DeepDiveWritesItsDocument) {
  FakeVektanProgram program(deep_dive_scenario());
  const auto result = scans::deep_dive_scan(repo.path(), DATA, std::vector<std::string>{"src/a.py"},
                                     std::vector<std::string>{"app.A"});
  // The merged counts are 0 because no earlier document exists; they count entries that were
  // already there before the run.
  EXPECT_EQ(compact(result.to_dict()),
            R"({"success": true, "files_analyzed": 1, "symbols_analyzed": 1, "files_merged": 0, "symbols_merged": 0, "output": ".analysis/demo/data/deep-dive-patterns.json"})");
  // The replies are stored in two ways. Symbols, callers and references are taken out of the reply
  // as bare lists, while imports, related, impact and hierarchy keep the whole data object, which
  // is why "imports" appears inside "imports".
  EXPECT_EQ(document("deep-dive-patterns.json"), R"({
  "files": {
    "src/a.py": {
      "path": "src/a.py",
      "symbols": [
        {
          "name": "A",
          "kind": "class",
          "line": 1
        }
      ],
      "imports": {
        "imports": [
          "os"
        ],
        "external": {
          "count": 1
        }
      },
      "related": {
        "related": [
          {
            "path": "tests/test_a.py",
            "type": "test"
          }
        ]
      }
    }
  },
  "symbols": {
    "app.A": {
      "fqn": "app.A",
      "callers": [
        {
          "fqn": "app.main",
          "depth": 1
        }
      ],
      "references": [
        {
          "file": "src/b.py",
          "line": 3
        }
      ],
      "impact": {
        "affected": 2
      },
      "hierarchy": {
        "ancestors": [],
        "descendants": [
          "app.B"
        ]
      }
    }
  }
})");
  // The lock exists only during the update; one left behind would make the next run wait.
  EXPECT_FALSE(repo.exists(std::string(SHOWN) + "/deep-dive-patterns.lock"));
  const auto calls = program.calls();
  // One status query, four for the single file and four for the single symbol make 9. The list is
  // compared in order, files before symbols, including the fixed depths and limits.
  ASSERT_EQ(calls.size(), 9u);
  const std::vector<std::vector<std::string>> expected{
      {"query", "status", "--action", "check"},
      {"query", "file", "--action", "symbols", "--path", "src/a.py", "--include-private", "true"},
      {"query", "file", "--action", "imports", "--path", "src/a.py"},
      {"query", "file", "--action", "related", "--path", "src/a.py"},
      {"query", "tests", "--action", "for_file", "--path", "src/a.py", "--include-indirect", "true"},
      {"query", "symbol", "--action", "callers", "--fqn", "app.A", "--depth", "2", "--limit", "100", "--offset", "0"},
      {"query", "symbol", "--action", "references", "--fqn", "app.A", "--limit", "100", "--offset", "0"},
      {"query", "quality", "--action", "impact", "--fqn", "app.A", "--depth", "3", "--include-tests", "true"},
      {"query", "symbol", "--action", "hierarchy", "--fqn", "app.A", "--direction", "both", "--depth", "5"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(calls[i].args, expected[i]) << i;
}

// Three runs write to the same document, each building on the one before. The steps depend on each
// other, so their order cannot be changed.
TEST_F(ScanTest, DeepDiveRunsMerge) {
  FakeVektanProgram program(deep_dive_scenario());
  const auto files = [](std::initializer_list<const char*> paths) { return std::vector<std::string>(paths.begin(), paths.end()); };
  // Leaving out the names passes no value, which means that no symbols are asked about, so stored
  // symbols must survive such a run.
  auto run = [&](std::vector<std::string> paths, std::optional<std::vector<std::string>> fqns = std::nullopt) {
    return compact(scans::deep_dive_scan(repo.path(), DATA, std::move(paths), std::move(fqns)).to_dict());
  };
  const std::string tail = R"(, "output": ".analysis/demo/data/deep-dive-patterns.json"})";
  EXPECT_EQ(run(files({"src/a.py"}), std::vector<std::string>{"app.A"}),
            R"({"success": true, "files_analyzed": 1, "symbols_analyzed": 1, "files_merged": 0, "symbols_merged": 0)" + tail);
  // Run 2: the imports query fails and the symbols differ; B is new, and
  // the same path listed twice gives one entry.
  Json second = deep_dive_scenario();
  second["file/imports"] = Json{{"error", "imports down"}};
  second["file/symbols"] = Json::parse(R"({"data": {"symbols": [{"name": "A2"}]}})");
  program.set_scenario(second);
  // files_analyzed is the number of entries in the merged document, and files_merged the number
  // that existed before. Here src/a.py was stored and src/b.py is new, giving 2 and 1.
  // symbols_analyzed stays 1 although this run asked for no symbol, since app.A is still stored.
  EXPECT_EQ(run(files({"src/b.py", "src/a.py", "src/b.py"})),
            R"({"success": true, "files_analyzed": 2, "symbols_analyzed": 1, "files_merged": 1, "symbols_merged": 0)" + tail);
  Json doc = util::parse_json(document("deep-dive-patterns.json"));
  // The failed imports query adds no key, so src/a.py keeps its imports from run 1, while its
  // symbols list is replaced and not extended. src/b.py has no earlier data to fall back on and
  // ends up without imports. The stored file also keeps its place before the new one.
  EXPECT_EQ(compact(doc["files"]),
            R"({"src/a.py": {"path": "src/a.py", "symbols": [{"name": "A2"}], "imports": {"imports": ["os"], "external": {"count": 1}}, "related": {"related": [{"path": "tests/test_a.py", "type": "test"}]}}, "src/b.py": {"path": "src/b.py", "symbols": [{"name": "A2"}], "related": {"related": [{"path": "tests/test_a.py", "type": "test"}]}}})");
  EXPECT_EQ(compact(doc["symbols"]["app.A"]["impact"]), R"({"affected": 2})");
  // Run 3 with nothing to analyse rewrites the same content.
  const std::string before = document("deep-dive-patterns.json");
  EXPECT_EQ(run({}),
            R"({"success": true, "files_analyzed": 2, "symbols_analyzed": 1, "files_merged": 0, "symbols_merged": 0)" + tail);
  // A byte for byte comparison: reading and writing back must change neither the key order nor the
  // layout.
  EXPECT_EQ(document("deep-dive-patterns.json"), before);
}

// An old document that cannot be read must not block the scan. It is replaced by one holding just
// the new results, with a debug message as the only trace.
TEST_F(ScanTest, DeepDiveStartsFreshFromAnUnusablePreviousDocument) {
  FakeVektanProgram program(deep_dive_scenario());
  struct Case {
    const char* name;
    std::string text;
    bool logged;
  };
  // The first three texts cannot be used at all: cut off, invalid bytes in a key, and a list at
  // the top. The last is a proper object that merely lacks a section, so its files are kept
  // without a message, while the unknown key "extra" is dropped.
  const Case cases[] = {
      {"not JSON", "{\"files\": {\"x\": ", true},
      {"not UTF-8", "{\"files\": {\"\xff\xfe\": {}}, \"symbols\": {}}", true},
      {"not an object", "[1, 2]", true},
      {"no symbols section", R"({"files": {"old.py": {"path": "old.py"}}, "extra": 1})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    repo.write(std::string(SHOWN) + "/deep-dive-patterns.json", c.text);
    util::log::Capture capture;
    const auto result = scans::deep_dive_scan(repo.path(), DATA, std::nullopt, std::vector<std::string>{"app.A"});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.symbols_merged, 0);
    EXPECT_EQ(result.files_merged, 0);
    EXPECT_EQ(capture.contains(util::log::Level::Debug,
                               "Existing deep-dive data corrupted or unreadable, starting fresh"),
              c.logged);
    const Json doc = util::parse_json(document("deep-dive-patterns.json"));
    // The logged flag doubles as the mark for lost data: where the message appears, the old files
    // are gone; otherwise old.py is carried over.
    EXPECT_EQ(compact(doc["files"]), c.logged ? "{}" : R"({"old.py": {"path": "old.py"}})");
    EXPECT_EQ(doc.size(), 2u) << "only the two sections are written";
    EXPECT_EQ(doc["symbols"].size(), 1u);
  }
}

// An empty name is a caller's mistake, so it is thrown instead of being returned as a failed
// result. It comes after a good file and a good name to show that nothing of those is saved
// either: the old text "{}" stays and no lock is left.
TEST_F(ScanTest, DeepDiveEmptyNameFailsBeforeTheLock) {
  FakeVektanProgram program(deep_dive_scenario());
  repo.write(std::string(SHOWN) + "/deep-dive-patterns.json", "{}");
  try {
    scans::deep_dive_scan(repo.path(), DATA, std::vector<std::string>{"src/a.py"}, std::vector<std::string>{"app.A", ""});
    FAIL() << "no error";
  } catch (const util::InvalidValueError& e) {
    EXPECT_STREQ(e.what(), "fqn must be a non-empty string");
  }
  EXPECT_FALSE(repo.exists(std::string(SHOWN) + "/deep-dive-patterns.lock"));
  EXPECT_EQ(document("deep-dive-patterns.json"), "{}");
}

// Moves the modification time into the past, so that a test need not wait for a lock to grow old.
// The cast is needed because the file clock counts in whole ticks and does not take a double
// directly.
void age_file(const fs::path& path, double seconds) {
  fs::last_write_time(path, fs::file_time_type::clock::now() -
                                std::chrono::duration_cast<fs::file_time_type::duration>(
                                    std::chrono::duration<double>(seconds)));
}

// Covers both fates of a lock that another run left: a fresh one is respected until the time limit
// passes, and an old one is broken.
TEST_F(ScanTest, DeepDiveLockHeldOrAbandoned) {
  FakeVektanProgram program(deep_dive_scenario());
  const std::string lock = std::string(SHOWN) + "/deep-dive-patterns.lock";
  repo.write(std::string(SHOWN) + "/deep-dive-patterns.json", R"({"files": {}, "symbols": {}})");
  repo.write(lock, "1767225600.5");
  // The last argument is the time to wait for the lock, in seconds, kept short because this call
  // is meant to use it up. The limit appears in the message as 0.2s.
  const auto held = scans::deep_dive_scan(repo.path(), DATA, std::vector<std::string>{"src/a.py"}, std::nullopt, "cli", 0.2);
  EXPECT_EQ(compact(held.to_dict()),
            R"({"success": false, "error": "Could not acquire lock on .analysis/demo/data/deep-dive-patterns.lock within 0.2s. Another process may be running deep_dive_scan."})");
  // A run that did not get the lock must change neither the document nor the lock, which still
  // belongs to its holder.
  EXPECT_EQ(document("deep-dive-patterns.json"), R"({"files": {}, "symbols": {}})");
  EXPECT_EQ(repo.read(lock), "1767225600.5");

  // Only the modification time changes here, not the text inside the lock, so it is the file's age
  // that makes the lock count as abandoned. One second past the threshold is enough.
  age_file(repo / lock, util::STALE_LOCK_THRESHOLD_SECONDS + 1);
  // With a limit of 0 there is no time to wait, yet the old lock must still be broken and taken at
  // once. The run removes its own lock afterwards.
  const auto broken = deep_dive_scan(repo.path(), DATA, std::vector<std::string>{"src/a.py"}, std::nullopt, "cli", 0);
  EXPECT_TRUE(broken.success) << compact(broken.to_dict());
  EXPECT_EQ(broken.files_analyzed, 1);
  EXPECT_FALSE(repo.exists(lock));
}

// Starts 8 processes that update one document at the same time. Each reads, merges and writes the
// whole text, so without the lock a later write would wipe out entries saved in between.
TEST_F(ScanTest, DeepDiveParallelRunsLoseNoEntries) {
  FakeVektanProgram program(deep_dive_scenario());
  // A large earlier document makes every read-merge-write take long enough
  // for unguarded runs to overlap.
  constexpr int EARLIER = 3000;
  Json earlier = Json{{"files", Json::object()}, {"symbols", Json::object()}};
  for (int i = 0; i < EARLIER; ++i) {
    const std::string path = "old/o" + std::to_string(i) + ".py";
    earlier["files"][path] = Json{{"path", path}, {"symbols", Json::array({Json{{"name", "O"}, {"line", i}}})}};
  }
  repo.write(std::string(SHOWN) + "/deep-dive-patterns.json", util::to_json(earlier));
  constexpr int RUNS = 8;
  // The pipe serves as a starting gate: nobody writes to it, and each child blocks in read until
  // the write end is closed.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < RUNS; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // A child first closes its own copy of the write end. Read reports end of file only when the
    // last copy is closed, so a child that kept one would wait for itself forever.
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      // At end of file read returns 0, which ends the loop; a negative result, such as an
      // interruption by a signal, is tried again.
      while (::read(gate[0], &byte, 1) < 0) {
      }  // all start together once the gate closes
      // The exit status carries the outcome to the parent: 0 for success, 1 for a refused scan, 2
      // for an exception.
      int status = 3;
      // Nothing may be thrown out of this block, or the child would go on as a second copy of the
      // test program. For the same reason it ends with _exit, which runs no destructors on objects
      // copied from the parent.
      try {
        const auto result = scans::deep_dive_scan(repo.path(), DATA, std::vector<std::string>{"src/f" + std::to_string(i) + ".py"},
                                           std::vector<std::string>{"app.S" + std::to_string(i)});
        status = result.success ? 0 : 1;
      } catch (...) {
        status = 2;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  // The gate has to be open by now, as the parent would otherwise wait for children that never
  // start. Waiting for each of them also makes sure that the document is final before it is read.
  for (const pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const Json doc = util::parse_json(document("deep-dive-patterns.json"));
  // 3000 earlier files plus one from each of the 8 runs. A lost update would show as a lower
  // number, and the loop below then tells whose entry is missing.
  ASSERT_EQ(doc["files"].size(), EARLIER + 8u);
  ASSERT_EQ(doc["symbols"].size(), 8u);
  for (int i = 0; i < RUNS; ++i) {
    EXPECT_TRUE(doc["files"].contains("src/f" + std::to_string(i) + ".py")) << i;
    EXPECT_TRUE(doc["symbols"].contains("app.S" + std::to_string(i))) << i;
  }
  EXPECT_FALSE(repo.exists(std::string(SHOWN) + "/deep-dive-patterns.lock"));
  // One status query per process. The calls made in the children are visible here, so the fake's
  // record is shared across processes.
  EXPECT_EQ(calls_with(program, "status"), 8u);
}

// --------------------------------------------------------- category scan

TEST_F(ScanTest, CategoryScanWritesItsDocument) {
  // The replies contain the same symbol under two patterns of one category (%Dto and %DTO), the
  // same symbol in two categories (IUserService), a record without line and kind, and a failing
  // search.
  FakeVektanProgram program(scenario_with(Json::parse(R"({
    "search/symbols": [
      {"match": {"query": "%Controller"},
       "records": [{"name": "UserController", "fqn": "app.UserController", "file": "src/user.py", "line": 3, "kind": "class", "extra": 1}]},
      {"match": {"query": "%Service"},
       "records": [{"name": "IUserService", "fqn": "app.IUserService", "file": "src/svc.py", "line": 1, "kind": "class"}]},
      {"match": {"query": "I%"},
       "records": [{"name": "IUserService", "fqn": "app.IUserService", "file": "src/svc.py", "line": 1, "kind": "class"},
                   {"name": "Item", "fqn": "app.Item", "file": "src/item.py"}]},
      {"match": {"query": "%Dto"}, "records": [{"name": "UserDto", "fqn": "app.UserDto", "file": "src/dto.py", "line": 5, "kind": "class"}]},
      {"match": {"query": "%DTO"}, "records": [{"name": "UserDto", "fqn": "app.UserDto", "file": "src/dto.py", "line": 5, "kind": "class"}]},
      {"match": {"query": "%Repository"}, "error": "search failed"},
      {"records": []}],
    "architecture/dependencies": {"data": {"dependencies": [{"from": "api", "to": "core"}]}},
    "architecture/components": {"data": {"components": [{"name": "api"}, {"name": "core"}]}}})")));
  // 1 + 1 + 1 + 2 makes 5 symbols: UserDto counts once within models, while IUserService counts
  // under both services and interfaces, because duplicates are removed per category and not across
  // them.
  EXPECT_EQ(compact(scans::category_scan(repo.path(), DATA)),
            R"({"success": true, "categories_found": 4, "total_symbols": 5, "components": 2, "output": ".analysis/demo/data/category-patterns.json"})");
  // Symbols are cut down to five fixed fields, so "extra" disappears and missing ones become null.
  // A category without results is left out, including the one whose search failed, but
  // patterns_searched still names all twelve.
  EXPECT_EQ(document("category-patterns.json"), R"({
  "categories": {
    "controllers": {
      "count": 1,
      "symbols": [
        {
          "name": "UserController",
          "fqn": "app.UserController",
          "file": "src/user.py",
          "line": 3,
          "kind": "class"
        }
      ],
      "files": [
        "src/user.py"
      ]
    },
    "services": {
      "count": 1,
      "symbols": [
        {
          "name": "IUserService",
          "fqn": "app.IUserService",
          "file": "src/svc.py",
          "line": 1,
          "kind": "class"
        }
      ],
      "files": [
        "src/svc.py"
      ]
    },
    "models": {
      "count": 1,
      "symbols": [
        {
          "name": "UserDto",
          "fqn": "app.UserDto",
          "file": "src/dto.py",
          "line": 5,
          "kind": "class"
        }
      ],
      "files": [
        "src/dto.py"
      ]
    },
    "interfaces": {
      "count": 2,
      "symbols": [
        {
          "name": "IUserService",
          "fqn": "app.IUserService",
          "file": "src/svc.py",
          "line": 1,
          "kind": "class"
        },
        {
          "name": "Item",
          "fqn": "app.Item",
          "file": "src/item.py",
          "line": null,
          "kind": null
        }
      ],
      "files": [
        "src/svc.py",
        "src/item.py"
      ]
    }
  },
  "total_symbols": 5,
  "components": [
    {
      "name": "api"
    },
    {
      "name": "core"
    }
  ],
  "dependencies": [
    {
      "from": "api",
      "to": "core"
    }
  ],
  "patterns_searched": [
    "controllers",
    "services",
    "repositories",
    "models",
    "utils",
    "middleware",
    "validators",
    "exceptions",
    "interfaces",
    "factories",
    "providers",
    "guards"
  ]
})");
  // The twelve categories together use 39 name patterns, each a query of its own.
  EXPECT_EQ(calls_with(program, "--query"), 39u);
  EXPECT_EQ(program.calls()[1].args,
            (std::vector<std::string>{"query", "search", "--action", "symbols", "--query", "%Controller", "--kind",
                                      "class", "--limit", "100", "--offset", "0"}));
}

// Checks the limits of the category document: what is counted in full, what is cut, and how
// records without an fqn are treated.
TEST_F(ScanTest, CategoryScanCutsCountsAndDeduplicates) {
  Json many = Json::array();
  // 60 symbols spread over 30 files, two in each, because i / 2 rounds down: S58 and S59 both lie
  // in src/s29.py.
  for (int i = 0; i < 60; ++i) {
    many.push_back(Json{{"name", "S" + std::to_string(i) + "Service"}, {"fqn", "app.S" + std::to_string(i)},
                        {"file", "src/s" + std::to_string(i / 2) + ".py"}});
  }
  // Neither helper has an fqn, so they look like the same symbol to the duplicate check and only
  // AHelper is kept. The bare string is skipped.
  Json nameless = Json::parse(R"([{"name": "AHelper", "file": "a.py"}, {"name": "BHelper", "file": "b.py"}, "junk"])");
  FakeVektanProgram program(scenario_with(Json{
      {"search/symbols", Json::array({Json{{"match", Json{{"query", "%Service"}}}, {"records", many}},
                                      Json{{"match", Json{{"query", "%Services"}}}, {"records", many}},
                                      Json{{"match", Json{{"query", "%Helper"}}}, {"records", nameless}},
                                      Json{{"records", Json::array()}}})},
      {"architecture/dependencies", Json{{"error", "down"}}},
      {"architecture/components", Json{{"data", Json::array({"not", "an object"})}}}}));
  EXPECT_EQ(compact(scans::category_scan(repo.path(), DATA)),
            R"({"success": true, "categories_found": 2, "total_symbols": 61, "components": 0, "output": ".analysis/demo/data/category-patterns.json"})");
  const Json doc = util::parse_json(document("category-patterns.json"));
  const Json& services = doc["categories"]["services"];
  // Both service patterns return the same 60 records, which still count as 60. The symbol list
  // stops at 50, but the files are collected from the full set: src/s29.py belongs to symbols 58
  // and 59, beyond the cut.
  EXPECT_EQ(services["count"], 60);
  EXPECT_EQ(services["symbols"].size(), 50u);
  EXPECT_EQ(services["symbols"][49]["fqn"], "app.S49");
  EXPECT_EQ(services["files"].size(), 30u);
  EXPECT_EQ(services["files"][29], "src/s29.py");
  EXPECT_EQ(compact(doc["categories"]["utils"]),
            R"({"count": 1, "symbols": [{"name": "AHelper", "fqn": null, "file": "a.py", "line": null, "kind": null}], "files": ["a.py"]})");
  EXPECT_EQ(compact(doc["dependencies"]), "[]");
  // Data of the wrong shape is treated like the failed dependency query above and leaves an empty
  // list.
  EXPECT_EQ(compact(doc["components"]), "[]");
}

// Finding nothing is a success, and the document is still written, with the searched categories as
// evidence of what was tried.
TEST_F(ScanTest, CategoryScanWithNothingFound) {
  FakeVektanProgram program(scenario_with(Json::object()));
  EXPECT_EQ(compact(scans::category_scan(repo.path(), DATA)),
            R"({"success": true, "categories_found": 0, "total_symbols": 0, "components": 0, "output": ".analysis/demo/data/category-patterns.json"})");
  const Json doc = util::parse_json(document("category-patterns.json"));
  EXPECT_EQ(compact(doc["categories"]), "{}");
  EXPECT_EQ(doc["patterns_searched"].size(), 12u);
}

// ------------------------------------------------ configuration and tests

TEST_F(ScanTest, ConfigScanWritesItsDocument) {
  // The code search answers only if the query text, both flags and the limit of 50 agree with the
  // match; any other value would leave the references empty and fail the document check.
  FakeVektanProgram program(scenario_with(Json::parse(R"j({
    "files": [
      {"match": {"pattern": "**/*.json"},
       "records": [{"path": "config/app.json", "language": "json", "symbol_count": 0}, {"path": "package.json", "language": "json"}]},
      {"match": {"pattern": "**/*.env*"}, "records": [{"path": ".env.example"}, "junk"]},
      {"match": {"pattern": "**/config/**"}, "records": [{"path": "config/app.json", "language": "json"}]},
      {"match": {"pattern": "**/*.yaml"}, "error": "boom"},
      {"match": {"pattern": "**/*.ini"}, "records": ["junk"]},
      {"records": []}],
    "search/code": {"match": {"query": "config|settings|configuration", "is_regex": "true", "source_only": "true", "limit": 50},
                    "records": [{"file": "src/a.py", "line": 3, "text": "load_config()"}, {"file": "src/b.py", "line": 9}]}})j")));
  // The total is a sum over the patterns, 2 + 1 + 1 = 4, so config/app.json counts twice, once for
  // its extension and once for its folder.
  EXPECT_EQ(compact(scans::config_scan(repo.path(), DATA)),
            R"j({"success": true, "config_files_found": 4, "categories": 3, "output": ".analysis/demo/data/config-analysis.json"})j");
  EXPECT_EQ(document("config-analysis.json"), R"j({
  "config_files": {
    "*.json": [
      {
        "path": "config/app.json",
        "language": "json"
      },
      {
        "path": "package.json",
        "language": "json"
      }
    ],
    "*.env*": [
      {
        "path": ".env.example",
        "language": null
      }
    ],
    "config": [
      {
        "path": "config/app.json",
        "language": "json"
      }
    ]
  },
  "total_files": 4,
  "config_references": [
    {
      "file": "src/a.py",
      "line": 3,
      "text": "load_config()"
    },
    {
      "file": "src/b.py",
      "line": 9
    }
  ],
  "patterns_searched": [
    "**/*.json",
    "**/*.yaml",
    "**/*.yml",
    "**/*.toml",
    "**/*.env*",
    "**/*.ini",
    "**/*.cfg",
    "**/*.config",
    "**/config/**",
    "**/settings/**"
  ]
})j");
  // Each pattern is a query of its own, and one that fails does not stop the others.
  EXPECT_EQ(calls_with(program, "--pattern"), 10u);
  EXPECT_EQ(program.calls()[1].args,
            (std::vector<std::string>{"query", "files", "--include-stats", "true", "--pattern", "**/*.json", "--limit",
                                      "100", "--offset", "0"}));
}

TEST_F(ScanTest, ConfigScanKeepsTwentyReferencesAndMayFindNothing) {
  Json matches = Json::array();
  for (int i = 0; i < 35; ++i) matches.push_back(Json{{"line", i}});
  FakeVektanProgram program(scenario_with(Json{{"search/code", Json{{"records", matches}}}}));
  EXPECT_EQ(compact(scans::config_scan(repo.path(), DATA)),
            R"({"success": true, "config_files_found": 0, "categories": 0, "output": ".analysis/demo/data/config-analysis.json"})");
  const Json doc = util::parse_json(document("config-analysis.json"));
  EXPECT_EQ(compact(doc["config_files"]), "{}");
  EXPECT_EQ(doc["config_references"].size(), 20u);
  EXPECT_EQ(doc["config_references"][19]["line"], 19);
  EXPECT_EQ(doc["patterns_searched"].size(), 10u);
}

// Records without a usable path, whether empty, missing or null, are dropped, unlike in the status
// scan, where such a record stays with an empty path.
TEST_F(ScanTest, TestScanWritesItsDocument) {
  FakeVektanProgram program(scenario_with(Json::parse(R"({
    "files": [
      {"match": {"pattern": "**/test_*.py"},
       "records": [{"path": "tests/test_a.py", "language": "python", "symbol_count": 4}, {"path": ""}, {"language": "python"}, {"path": null}]},
      {"match": {"pattern": "**/*.test.ts"}, "records": [{"path": "web/app.test.ts", "language": "typescript"}]},
      {"match": {"pattern": "**/tests/**"}, "records": [{"path": "tests/test_a.py", "language": "python"}, {"path": "tests/helpers.py", "symbol_count": 2}]},
      {"match": {"pattern": "**/*_test.go"}, "error": "boom"},
      {"records": []}],
    "tests/code_for_test": [{"match": {"path": "web/app.test.ts"}, "error": "no map"}, {"data": {"covers": ["src/a.py"]}}],
    "search/symbols": {"match": {"query": "%Test%", "kind": "class"},
                       "records": [{"name": "TestA", "file": "tests/test_a.py", "fqn": "tests.TestA", "line": 1}, {"name": "TestA", "file": "tests/test_a.py", "fqn": "tests.TestA"}, {"name": "Bare"}]}})")));
  // tests/test_a.py matches two patterns but counts once, and the first record wins, so its
  // symbol_count stays 4. Classes are not filtered that way: the two equal TestA records both
  // count, giving 3. Coverage has 2 entries for 3 files, because the query for web/app.test.ts
  // failed.
  EXPECT_EQ(compact(scans::run_test_scan(repo.path(), DATA)),
            R"({"success": true, "test_files_found": 3, "test_classes_found": 3, "coverage_mappings": 2, "output": ".analysis/demo/data/test-audit.json"})");
  // The whole data object of the coverage reply is stored under "covers", so a reply that has a
  // key of that name shows it twice, one inside the other.
  EXPECT_EQ(document("test-audit.json"), R"({
  "test_files": [
    {
      "path": "tests/test_a.py",
      "language": "python",
      "symbol_count": 4
    },
    {
      "path": "web/app.test.ts",
      "language": "typescript",
      "symbol_count": 0
    },
    {
      "path": "tests/helpers.py",
      "language": null,
      "symbol_count": 2
    }
  ],
  "total_test_files": 3,
  "test_classes": [
    {
      "name": "TestA",
      "file": "tests/test_a.py",
      "fqn": "tests.TestA"
    },
    {
      "name": "TestA",
      "file": "tests/test_a.py",
      "fqn": "tests.TestA"
    },
    {
      "name": "Bare",
      "file": null,
      "fqn": null
    }
  ],
  "coverage_mapping": [
    {
      "test_file": "tests/test_a.py",
      "covers": {
        "covers": [
          "src/a.py"
        ]
      }
    },
    {
      "test_file": "tests/helpers.py",
      "covers": {
        "covers": [
          "src/a.py"
        ]
      }
    }
  ],
  "patterns_searched": [
    "**/test_*.py",
    "**/*_test.py",
    "**/*.test.ts",
    "**/*.spec.ts",
    "**/*.test.js",
    "**/*.spec.js",
    "**/*Test.java",
    "**/*Tests.java",
    "**/*Test.cs",
    "**/*Tests.cs",
    "**/*_test.go",
    "**/*_test.rs",
    "**/tests/**",
    "**/test/**",
    "**/__tests__/**"
  ]
})");
  // The first pattern query follows the status query. Test files are fetched with a limit of 200
  // per pattern, twice that of the configuration scan.
  EXPECT_EQ(program.calls()[1].args,
            (std::vector<std::string>{"query", "files", "--include-stats", "true", "--pattern", "**/test_*.py",
                                      "--limit", "200", "--offset", "0"}));
}

// Coverage costs one query per file, so it is asked only for the first 20 of the 25 files, t0 to
// t19, while the file count stays at 25. An empty "covers" list is still an answer and counts as a
// mapping.
TEST_F(ScanTest, TestScanAsksCoverageForTheFirstTwentyFiles) {
  Json files = Json::array();
  for (int i = 0; i < 25; ++i) files.push_back(Json{{"path", "tests/t" + std::to_string(i) + ".py"}});
  FakeVektanProgram program(scenario_with(Json{
      {"files", Json::array({Json{{"match", Json{{"pattern", "**/tests/**"}}}, {"records", files}},
                             Json{{"records", Json::array()}}})},
      {"tests/code_for_test", Json{{"data", Json{{"covers", Json::array()}}}}}}));
  EXPECT_EQ(compact(scans::run_test_scan(repo.path(), DATA)),
            R"({"success": true, "test_files_found": 25, "test_classes_found": 0, "coverage_mappings": 20, "output": ".analysis/demo/data/test-audit.json"})");
  EXPECT_EQ(calls_with(program, "code_for_test"), 20u);
  const Json doc = util::parse_json(document("test-audit.json"));
  EXPECT_EQ(doc["coverage_mapping"][19]["test_file"], "tests/t19.py");
}

// ---------------------------------------------------------- quality scan

TEST_F(ScanTest, QualityScanWritesItsDocument) {
  // The two hotspot replies are told apart by their arguments: components are asked with a limit
  // of 20, files with 30, both over 30 days. A change to one of these values in the scan would
  // leave that list empty here.
  FakeVektanProgram program(scenario_with(Json::parse(R"({
    "quality/circular_deps": {"match": {"level": "component"}, "data": {"cycles": [["api", "core", "api"]]}},
    "quality/dead_code": {"records": [{"name": "unused", "file": "src/a.py", "fqn": "a.unused", "kind": "function", "line": 9}, {"name": "Old"}, "junk"]},
    "git/hotspots": [{"match": {"group_by": "component", "since": "30d", "limit": 20}, "records": [{"component": "api", "changes": 7}]},
                     {"match": {"group_by": "file", "since": "30d", "limit": 30}, "records": [{"file": "src/a.py", "changes": 12}]}]})")));
  // One cycle costs 10 points and 2 dead symbols cost none, since only full tens count, so the
  // score is 100 - 10 = 90. The string among the dead code records is not counted.
  EXPECT_EQ(compact(scans::quality_scan(repo.path(), DATA)),
            R"({"success": true, "circular_dependencies": 1, "dead_code_symbols": 2, "hotspots": 1, "quality_score": {"score": 90, "grade": "A", "issues": {"circular_dependencies": 1, "dead_code": 2}}, "output": ".analysis/demo/data/quality-gates.json"})");
  // Dead symbols are reduced to four fields, which drops the line and turns missing ones into
  // null. Cycles and hotspots are stored as they were returned.
  EXPECT_EQ(document("quality-gates.json"), R"({
  "circular_dependencies": {
    "count": 1,
    "cycles": [
      [
        "api",
        "core",
        "api"
      ]
    ]
  },
  "dead_code": {
    "count": 2,
    "symbols": [
      {
        "name": "unused",
        "file": "src/a.py",
        "fqn": "a.unused",
        "kind": "function"
      },
      {
        "name": "Old",
        "file": null,
        "fqn": null,
        "kind": null
      }
    ]
  },
  "hotspots": {
    "files": [
      {
        "file": "src/a.py",
        "changes": 12
      }
    ],
    "components": [
      {
        "component": "api",
        "changes": 7
      }
    ]
  },
  "quality_score": {
    "score": 90,
    "grade": "A",
    "issues": {
      "circular_dependencies": 1,
      "dead_code": 2
    }
  }
})");
  EXPECT_EQ(program.calls()[2].args,
            (std::vector<std::string>{"query", "quality", "--action", "dead_code", "--limit", "100", "--offset", "0"}));
}

// The counts come from the complete replies and the lists are cut afterwards, so each number may
// be larger than the list beside it: 25 cycles with 20 shown, 260 dead symbols with 50, 45 files
// with 30 and 33 components with 20.
TEST_F(ScanTest, QualityScanCountsEverythingAndListsTheFirst) {
  // Numbers the records in their one field, so that a check on the last one kept shows that the
  // cut takes the front of the list.
  auto numbered = [](int count, const char* key) {
    Json out = Json::array();
    for (int i = 0; i < count; ++i) out.push_back(Json{{key, i}});
    return out;
  };
  FakeVektanProgram program(scenario_with(Json{
      {"quality/circular_deps", Json{{"data", Json{{"cycles", numbered(25, "cycle")}}}}},
      {"quality/dead_code", Json{{"records", numbered(260, "line")}}},
      {"git/hotspots", Json::array({Json{{"match", Json{{"group_by", "file"}}}, {"records", numbered(45, "file")}},
                                    Json{{"records", numbered(33, "component")}}})}}));
  // Both penalties reach their upper limit, 30 for the cycles and 20 for the dead code, so the
  // score stops at 50. The hotspots figure is the 45 files; the 33 components are not added.
  EXPECT_EQ(compact(scans::quality_scan(repo.path(), DATA)),
            R"({"success": true, "circular_dependencies": 25, "dead_code_symbols": 260, "hotspots": 45, "quality_score": {"score": 50, "grade": "F", "issues": {"circular_dependencies": 25, "dead_code": 260}}, "output": ".analysis/demo/data/quality-gates.json"})");
  const Json doc = util::parse_json(document("quality-gates.json"));
  EXPECT_EQ(doc["circular_dependencies"]["count"], 25);
  EXPECT_EQ(doc["circular_dependencies"]["cycles"].size(), 20u);
  EXPECT_EQ(doc["dead_code"]["count"], 260);
  EXPECT_EQ(doc["dead_code"]["symbols"].size(), 50u);
  EXPECT_EQ(doc["hotspots"]["files"].size(), 30u);
  EXPECT_EQ(doc["hotspots"]["components"].size(), 20u);
  EXPECT_EQ(doc["hotspots"]["files"][29]["file"], 29);
}

// Entries under the bare names "quality" and "git" answer whatever action is asked. Failed queries
// count as empty lists, so the scan succeeds with a score of 100.
TEST_F(ScanTest, QualityScanWithEveryQueryFailing) {
  FakeVektanProgram program(scenario_with(Json{{"quality", Json{{"error", "down"}}}, {"git", Json{{"error", "down"}}}}));
  EXPECT_EQ(compact(scans::quality_scan(repo.path(), DATA)),
            R"({"success": true, "circular_dependencies": 0, "dead_code_symbols": 0, "hotspots": 0, "quality_score": {"score": 100, "grade": "A", "issues": {"circular_dependencies": 0, "dead_code": 0}}, "output": ".analysis/demo/data/quality-gates.json"})");
  EXPECT_EQ(compact(util::parse_json(document("quality-gates.json"))),
            R"({"circular_dependencies": {"count": 0, "cycles": []}, "dead_code": {"count": 0, "symbols": []}, "hotspots": {"files": [], "components": []}, "quality_score": {"score": 100, "grade": "A", "issues": {"circular_dependencies": 0, "dead_code": 0}}})");
}

TEST(QualityScore, PenaltiesAndGrades) {
  struct Case {
    long long cycles;
    long long dead_code;
    int score;
    const char* grade;
  };
  // The score is 100 minus 10 per cycle, at most 30, minus 1 per full ten dead symbols, at most
  // 20. For 2 cycles and 55 symbols that is 100 - 20 - 5 = 75. The grades start at 90, 80, 70 and
  // 60, and anything lower is F. The cases sit on both sides of the steps: 3 cycles with 109
  // symbols give 60 and D, with 110 they give 59 and F.
  const Case cases[] = {
      {0, 0, 100, "A"}, {1, 9, 90, "A"},  {1, 10, 89, "B"}, {2, 0, 80, "B"},   {2, 55, 75, "C"},
      {3, 0, 70, "C"},  {3, 100, 60, "D"}, {4, 250, 50, "F"}, {3, 199, 51, "F"}, {9, 200, 50, "F"},
      {2, 109, 70, "C"}, {3, 109, 60, "D"}, {3, 110, 59, "F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cycles) + " cycles, " + std::to_string(c.dead_code) + " dead");
    const Json score = vektan_sweeps::detail::calculate_quality_score(c.cycles, c.dead_code);
    Json expected = Json::object();
    expected["score"] = c.score;
    expected["grade"] = c.grade;
    // The issues repeat the counts as passed in, not the limited penalties, so 9 cycles are
    // reported as 9 although they cost no more than 3.
    expected["issues"] = Json{{"circular_dependencies", c.cycles}, {"dead_code", c.dead_code}};
    EXPECT_EQ(compact(score), compact(expected));
  }
}

}  // namespace
}  // namespace quenz_brolt::core::scans
