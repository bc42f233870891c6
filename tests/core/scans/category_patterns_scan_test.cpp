/*
 * Runs the category pattern scan and its detail helpers against a scripted index. A fixture gives
 * the test a temporary repository, and a fake program or daemon fed with a Json scenario must
 * exist before the scan starts. The scan then probes the index status, collects type names and
 * files, derives common suffixes and prefixes, searches for the fixed and the discovered patterns,
 * and writes one JSON report. The tests check the returned summary, the report on disk and the
 * calls the fake recorded. The detail tests at the end skip the index and hand Json arrays
 * straight to the helpers.
 */
#include "core/scans/vektan_sweeps.hpp"

#include "fakes/vektan_fakes.hpp"
#include "support/support.hpp"
#include "util/files.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenz_brolt::core::scans {
namespace fs = std::filesystem;
namespace {

using namespace vektan_sweeps;
using testing::FakeVektanDaemon;
using testing::FakeVektanProgram;
using testing::TempDir;
using testing::fake_vektan::ready_status;
using util::Json;

// The text keeps the keys in their stored order, so comparing two compact strings checks key order
// as well as values.
std::string compact(const Json& value) { return util::to_json_compact(value); }

// A small index: type names of three kinds, class searches per pattern, files,
// components and dependencies. Searches the scenario does not name find nothing.
Json sample_index() {
  // The file records cover the extension rules: App.TSX counts as .tsx, archive.tar.gz as .gz,
  // while Makefile, .gitignore and "docs/notes." have no extension. The record without a path
  // still adds to its language, which is why python reaches 4 with three .py files. The last
  // search entry has no match and so catches searches that nothing above it names.
  Json scenario = Json::parse(R"({
    "files": {"records": [
      {"path": "src/user.py", "language": "python"},
      {"path": "src/order.py", "language": "python"},
      {"path": "src/web/App.TSX", "language": "typescript"},
      {"path": "Makefile"},
      {"path": "dist/archive.tar.gz"},
      {"path": ".gitignore"},
      {"path": "docs/notes."},
      {"path": "src/net.py", "language": "python"},
      {"language": "python"}
    ]},
    "architecture/components": {"data": {"components": [{"name": "core", "files": 3}]}},
    "architecture/dependencies": {"data": {"dependencies": [{"from": "web", "to": "core"}]}},
    "search/symbols": [
      {"match": {"query": "%", "kind": "class", "limit": 500}, "records": [
        {"name": "UserService", "fqn": "app.UserService", "file": "src/user.py", "line": 3, "kind": "class"},
        {"name": "OrderService", "fqn": "app.OrderService", "file": "src/order.py", "line": 7, "kind": "class"},
        {"name": "UserRepository", "fqn": "app.UserRepository", "file": "src/user.py", "line": 20, "kind": "class"},
        {"name": "HTTPClient", "fqn": "net.HTTPClient", "file": "src/net.py"},
        {"name": "OrderDto", "fqn": "app.OrderDto", "file": "src/dto.py"},
        {"name": "Id", "fqn": "app.Id"},
        {"fqn": "x.anonymous"}
      ]},
      {"match": {"query": "%", "kind": "interface", "limit": 500}, "records": [
        {"name": "IUserRepository", "fqn": "app.IUserRepository", "file": "src/user.py", "kind": "interface"},
        {"name": "UserService", "fqn": "app.UserService", "file": "src/user.py", "line": 3, "kind": "class"}
      ]},
      {"match": {"query": "%", "kind": "type", "limit": 500}, "records": [
        {"name": "UserDTO", "fqn": "app.UserDTO"},
        {"name": "CartDto", "fqn": "app.CartDto", "file": "src/dto.py"},
        {"name": "ItemDTO", "fqn": "app.ItemDTO", "file": ""}
      ]},
      {"match": {"query": "%Service", "kind": "class", "limit": 100}, "records": [
        {"name": "UserService", "fqn": "app.UserService", "file": "src/user.py", "line": 3, "kind": "class"},
        {"name": "OrderService", "fqn": "app.OrderService", "file": "src/order.py", "line": 7, "kind": "class"}
      ]},
      {"match": {"query": "%Repository"}, "records": [
        {"name": "UserRepository", "fqn": "app.UserRepository", "file": "src/user.py", "line": 20, "kind": "class"},
        {"name": "IUserRepository", "fqn": "app.IUserRepository", "file": "src/user.py", "kind": "interface"}
      ]},
      {"match": {"query": "%Repo"}, "records": [
        {"name": "UserRepository", "fqn": "app.UserRepository", "file": "src/user.py", "line": 20, "kind": "class"}
      ]},
      {"match": {"query": "%Store"}, "records": [
        {"name": "MemStore", "file": "src/store.py"},
        {"name": "DiskStore", "file": "src/store.py"}
      ]},
      {"match": {"query": "%Dto"}, "records": [{"name": "OrderDto", "fqn": "app.OrderDto", "file": "src/dto.py"}]},
      {"match": {"query": "%DTO"}, "records": [{"name": "UserDTO", "fqn": "app.UserDTO"}]},
      {"match": {"query": "I%"}, "records": [
        {"name": "IUserRepository", "fqn": "app.IUserRepository", "file": "src/user.py", "kind": "interface"}
      ]},
      {"match": {"query": "%Controller"}, "exit": 1, "stderr": "search broke"},
      {"records": []}
    ]
  })");
  // The status has to report a ready index with files, or the scan stops after the probe and none
  // of the answers above are used.
  scenario["status/check"] = ready_status(9, 12);
  return scenario;
}

// GoogleTest builds a new fixture object for each test, so the tests do not see one another's
// reports.
class CategoryPatternsScan : public ::testing::Test {
 protected:
  // Lies under the repository root because the scan refuses a data folder outside it. The fixture
  // does not create the folder, so finding it after a scan means the scan itself made it.
  fs::path data() const { return repo.path() / "analysis" / "data"; }
  fs::path report_path() const { return data() / "category-patterns.json"; }
  // A report that was not written reads as "<missing>", which shows up plainly in a text
  // comparison and makes Json::parse throw in the tests that parse it.
  std::string report() const { return util::read_file(report_path()).value_or("<missing>"); }
  // The mode picks the transport: "cli" goes through the fake program, "mcp" through the fake
  // daemon. A test has to set up the matching fake first.
  Json scan(const std::string& mode = "cli") { return scans::category_patterns_scan(repo.path(), data(), mode); }
  std::string output() const { return (data() / "category-patterns.json").string(); }
  TempDir repo;
};

// UserService comes back from both the class and the interface search and is counted both times.
// Service therefore reaches 3 with OrderService, and User reaches 4 with UserRepository and
// UserDTO. A word must occur at least twice to be listed as a suffix or prefix, so Client, with a
// count of 1, shows up only in suffix_counts. Id consists of a single word and adds to neither
// count. Dto and DTO differ in case and are counted apart.
TEST_F(CategoryPatternsScan, WritesTheNamingPatternReport) {
  FakeVektanProgram program(sample_index());
  // The 6 patterns are 4 suffixes plus 2 prefixes. The 13 symbols are the sum over the seven
  // categories, 2 + 3 + 2 + 1 + 2 + 2 + 1, so a symbol found by both a fixed and a discovered
  // category counts in both.
  EXPECT_EQ(compact(scan()), compact(Json{{"success", true}, {"patterns_discovered", 6}, {"categories_found", 7},
                                           {"total_symbols", 13}, {"components", 1}, {"output", output()}}));
  // A category merges the answers of its patterns and drops repeated fqn values: UserRepository
  // answers both %Repository and %Repo but appears once. MemStore and DiskStore both lack an fqn,
  // so the first one stands for the two and repositories counts 3. Missing fields are written as
  // null, and a symbol without a file adds nothing to files. Categories with no symbols are left
  // out, as happens to controllers after its failed search, though the name stays in
  // default_patterns_searched.
  EXPECT_EQ(report(), R"({
  "pattern_discovery": {
    "mode": "generic",
    "total_symbols_analyzed": 10,
    "suffixes": [
      "Service",
      "Repository",
      "Dto",
      "DTO"
    ],
    "prefixes": [
      "User",
      "Order"
    ],
    "suffix_counts": {
      "Service": 3,
      "Repository": 2,
      "Dto": 2,
      "DTO": 2,
      "Client": 1
    },
    "prefix_counts": {
      "User": 4,
      "Order": 2,
      "HTTP": 1,
      "I": 1,
      "Cart": 1,
      "Item": 1
    }
  },
  "file_patterns": {
    "extensions": {
      ".py": 3,
      ".tsx": 1,
      ".gz": 1
    },
    "languages": {
      "python": 4,
      "typescript": 1
    }
  },
  "categories": {
    "services": {
      "count": 2,
      "symbols": [
        {
          "name": "UserService",
          "fqn": "app.UserService",
          "file": "src/user.py",
          "line": 3,
          "kind": "class"
        },
        {
          "name": "OrderService",
          "fqn": "app.OrderService",
          "file": "src/order.py",
          "line": 7,
          "kind": "class"
        }
      ],
      "files": [
        "src/user.py",
        "src/order.py"
      ]
    },
    "repositories": {
      "count": 3,
      "symbols": [
        {
          "name": "UserRepository",
          "fqn": "app.UserRepository",
          "file": "src/user.py",
          "line": 20,
          "kind": "class"
        },
        {
          "name": "IUserRepository",
          "fqn": "app.IUserRepository",
          "file": "src/user.py",
          "line": null,
          "kind": "interface"
        },
        {
          "name": "MemStore",
          "fqn": null,
          "file": "src/store.py",
          "line": null,
          "kind": null
        }
      ],
      "files": [
        "src/user.py",
        "src/store.py"
      ]
    },
    "models": {
      "count": 2,
      "symbols": [
        {
          "name": "OrderDto",
          "fqn": "app.OrderDto",
          "file": "src/dto.py",
          "line": null,
          "kind": null
        },
        {
          "name": "UserDTO",
          "fqn": "app.UserDTO",
          "file": null,
          "line": null,
          "kind": null
        }
      ],
      "files": [
        "src/dto.py"
      ]
    },
    "interfaces": {
      "count": 1,
      "symbols": [
        {
          "name": "IUserRepository",
          "fqn": "app.IUserRepository",
          "file": "src/user.py",
          "line": null,
          "kind": "interface"
        }
      ],
      "files": [
        "src/user.py"
      ]
    },
    "discovered_service": {
      "count": 2,
      "symbols": [
        {
          "name": "UserService",
          "fqn": "app.UserService",
          "file": "src/user.py",
          "line": 3,
          "kind": "class"
        },
        {
          "name": "OrderService",
          "fqn": "app.OrderService",
          "file": "src/order.py",
          "line": 7,
          "kind": "class"
        }
      ],
      "files": [
        "src/user.py",
        "src/order.py"
      ]
    },
    "discovered_repository": {
      "count": 2,
      "symbols": [
        {
          "name": "UserRepository",
          "fqn": "app.UserRepository",
          "file": "src/user.py",
          "line": 20,
          "kind": "class"
        },
        {
          "name": "IUserRepository",
          "fqn": "app.IUserRepository",
          "file": "src/user.py",
          "line": null,
          "kind": "interface"
        }
      ],
      "files": [
        "src/user.py"
      ]
    },
    "discovered_dto": {
      "count": 1,
      "symbols": [
        {
          "name": "OrderDto",
          "fqn": "app.OrderDto",
          "file": "src/dto.py",
          "line": null,
          "kind": null
        }
      ],
      "files": [
        "src/dto.py"
      ]
    }
  },
  "total_category_symbols": 13,
  "components": [
    {
      "name": "core",
      "files": 3
    }
  ],
  "dependencies": [
    {
      "from": "web",
      "to": "core"
    }
  ],
  "default_patterns_searched": [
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
  ],
  "discovered_patterns_searched": [
    "discovered_service",
    "discovered_repository",
    "discovered_dto",
    "discovered_dto"
  ]
})");

  // The probe, three collection searches, the file list, the 39 table
  // patterns and 3 discovered ones, components, dependencies.
  const auto calls = program.calls();
  // An assertion that ends the test, because the lines below index into calls up to 48. The sum is
  // 1 + 3 + 1 + 39 + 3 + 2 = 49.
  ASSERT_EQ(calls.size(), 49u);
  // Joins the recorded arguments with spaces, so one string checks the options, their values and
  // their order.
  const auto words = [&](std::size_t i) { return util::join(calls[i].args, " "); };
  EXPECT_EQ(words(0), "query status --action check");
  EXPECT_EQ(words(1), "query search --action symbols --query % --kind class --limit 500 --offset 0");
  EXPECT_EQ(words(3), "query search --action symbols --query % --kind type --limit 500 --offset 0");
  EXPECT_EQ(words(4), "query files --include-stats true --limit 500 --offset 0");
  EXPECT_EQ(words(5), "query search --action symbols --query %Controller --kind class --limit 100 --offset 0");
  // The fixed patterns take calls 5 to 43, which is 39 searches. The discovered ones can only
  // follow them, starting at 44.
  EXPECT_EQ(words(43), "query search --action symbols --query %Guards --kind class --limit 100 --offset 0");
  EXPECT_EQ(words(44), "query search --action symbols --query %Service --kind class --limit 100 --offset 0");
  // The last discovered search. The suffixes Dto and DTO both give the category name
  // discovered_dto, so %DTO is not searched a second time and call 47 already asks for components.
  // The report still lists the name twice under discovered_patterns_searched.
  EXPECT_EQ(words(46), "query search --action symbols --query %Dto --kind class --limit 100 --offset 0");
  EXPECT_EQ(words(47), "query architecture --action components");
  EXPECT_EQ(words(48), "query architecture --action dependencies");
}

TEST_F(CategoryPatternsScan, TheModeChoosesTheTransport) {
  // The program gets an empty scenario while the daemon holds the full index, so the expected 7
  // categories can only come from the daemon.
  FakeVektanProgram program(Json::object());
  FakeVektanDaemon daemon(repo.path(), sample_index());
  const Json result = scan("mcp");
  EXPECT_EQ(result["categories_found"], 7);
  // The same number of calls as over the command line: the transport changes, the sequence of
  // queries does not.
  EXPECT_EQ(daemon.calls().size(), 49u);
  EXPECT_TRUE(program.calls().empty());
}

TEST_F(CategoryPatternsScan, IndexNotUsableWritesNothing) {
  const struct {
    const char* what;
    const char* status;
  } cases[] = {
      {"still indexing", R"({"data": {"status": "indexing", "files_indexed": 40}})"},
      {"ready without files", R"({"data": {"status": "ready", "files_indexed": 0}})"},
      {"probe fails", R"({"exit": 1, "stderr": "no index here"})"},
      {"status of the wrong shape", R"({"data": ["ready"]})"},
  };
  // The cases share one repository, so a data folder created by an earlier case would also fail
  // the later ones. The fake program is rebuilt for each case with its own status answer.
  for (const auto& c : cases) {
    FakeVektanProgram program(Json{{"status/check", Json::parse(c.status)}, {"search", Json::parse(R"({"records": []})")}});
    EXPECT_EQ(compact(scan()), R"({"success": false, "error": "quenz-vektan not available or index not ready"})")
        << c.what;
    // The single call is the status probe; nothing else may be asked once the index is found
    // unusable.
    EXPECT_EQ(program.calls().size(), 1u) << c.what;
    EXPECT_FALSE(fs::exists(data())) << c.what;
  }
}

TEST_F(CategoryPatternsScan, DataFolderOutsideTheRepositoryIsRefused) {
  FakeVektanProgram program(sample_index());
  // A second temporary folder next to the repository, so its data path is a valid location that
  // merely lies outside the root.
  TempDir elsewhere;
  const Json result = scans::category_patterns_scan(repo.path(), elsewhere.path() / "data");
  EXPECT_EQ(result["success"], false);
  EXPECT_TRUE(util::starts_with(result["error"].get<std::string>(), "Data folder must be inside the repository root: "));
  // The path check comes before the status probe: no query is sent and the folder is not created.
  EXPECT_TRUE(program.calls().empty());
  EXPECT_FALSE(fs::exists(elsewhere.path() / "data"));
}

TEST_F(CategoryPatternsScan, FailedQueriesContributeNothing) {
  // Three ways for a query to fail: a non-zero exit code, an answer holding an error, and output
  // that is not JSON. Only the probe succeeds, which is enough for the scan to go on.
  FakeVektanProgram program(Json{{"status/check", ready_status(9, 12)}, {"search", Json::parse(R"({"exit": 3})")},
                                 {"files", Json::parse(R"({"error": "no files"})")},
                                 {"architecture", Json::parse(R"({"stdout": "not json"})")}});
  // Failed queries do not fail the scan. It reports success with zero counts and still writes a
  // full report, with empty lists and objects where data would have been.
  EXPECT_EQ(compact(scan()), compact(Json{{"success", true}, {"patterns_discovered", 0}, {"categories_found", 0},
                                           {"total_symbols", 0}, {"components", 0}, {"output", output()}}));
  EXPECT_EQ(report(), R"({
  "pattern_discovery": {
    "mode": "generic",
    "total_symbols_analyzed": 0,
    "suffixes": [],
    "prefixes": [],
    "suffix_counts": {},
    "prefix_counts": {}
  },
  "file_patterns": {
    "extensions": {},
    "languages": {}
  },
  "categories": {},
  "total_category_symbols": 0,
  "components": [],
  "dependencies": [],
  "default_patterns_searched": [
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
  ],
  "discovered_patterns_searched": []
})");
}

TEST_F(CategoryPatternsScan, WrongShapedAnswersContributeNothing) {
  // One bad record discards the whole answer it came in. The interface answer holds the name 42,
  // so its UserService is lost too, and the 5 among the files takes a.py with it. Only the type
  // search gives usable names, OrderService and UserService.
  Json scenario = Json::parse(R"({
    "search/symbols": [
      {"match": {"kind": "class", "limit": 500}, "data": {"symbols": "many"}},
      {"match": {"kind": "interface", "limit": 500}, "records": [{"name": 42}, {"name": "UserService"}]},
      {"match": {"kind": "type", "limit": 500}, "records": [{"name": "OrderService"}, {"name": "UserService"}]},
      {"match": {"query": "%Service"}, "records": ["UserService"]},
      {"match": {"query": "%Manager"}, "records": [{"name": "CacheManager", "fqn": "c.CacheManager"}]},
      {"records": []}
    ],
    "files": {"records": [{"path": "a.py"}, 5]},
    "architecture/components": {"data": {"components": {"core": 1}}},
    "architecture/dependencies": {"data": ["web"]}
  })");
  scenario["status/check"] = ready_status(9, 12);
  FakeVektanProgram program(scenario);
  const Json result = scan();
  // The one pattern is the suffix Service, seen twice. The prefixes Order and User occur once each
  // and do not qualify.
  EXPECT_EQ(compact(result), compact(Json{{"success", true}, {"patterns_discovered", 1}, {"categories_found", 1},
                                           {"total_symbols", 1}, {"components", 0}, {"output", output()}}));
  const Json document = Json::parse(report());
  // Order stands before User because equal counts keep the order of first counting, and the type
  // answer names OrderService first. Had the interface answer been used, User would lead and
  // Service would stand at 3.
  EXPECT_EQ(compact(document["pattern_discovery"]),
            R"({"mode": "generic", "total_symbols_analyzed": 2, "suffixes": ["Service"], "prefixes": [], "suffix_counts": {"Service": 2}, "prefix_counts": {"Order": 1, "User": 1}})");
  EXPECT_EQ(compact(document["file_patterns"]), R"({"extensions": {}, "languages": {}})");
  // The services category also covers %Manager, so CacheManager fills it although the %Service
  // answer is unusable. The discovered search for %Service gets that same answer, so no
  // discovered_service category appears.
  EXPECT_EQ(compact(document["categories"]),
            R"({"services": {"count": 1, "symbols": [{"name": "CacheManager", "fqn": "c.CacheManager", "file": null, "line": null, "kind": null}], "files": []}})");
  // An object where a list is expected becomes an empty list in the report, matching the 0
  // components in the summary. The dependencies answer fails one level higher, since its data is a
  // list instead of an object.
  EXPECT_EQ(compact(document["components"]), "[]");
  EXPECT_EQ(compact(document["dependencies"]), "[]");
}

TEST_F(CategoryPatternsScan, CategoryListsFiftySymbolsAndEveryFile) {
  Json records = Json::array();
  for (int i = 0; i < 70; ++i) {
    const std::string n = std::to_string(i);
    // The fqn values differ, so none of the 70 records is dropped as a repeat, and the file names
    // differ so that files can be counted as well.
    records.push_back(Json{{"name", "Api" + n + "Controller"}, {"fqn", "web.Api" + n}, {"file", "web/api" + n + ".py"}});
  }
  Json scenario = Json::object();
  scenario["status/check"] = ready_status(9, 12);
  // Only %Controller finds anything. The collection searches fall through to the empty entry, so
  // no suffix is discovered and no discovered category doubles the total of 70.
  scenario["search/symbols"] = Json::array({Json{{"match", {{"query", "%Controller"}}}, {"records", records}},
                                            Json{{"records", Json::array()}}});
  FakeVektanProgram program(scenario);
  EXPECT_EQ(scan()["total_symbols"], 70);
  const Json controllers = Json::parse(report())["categories"]["controllers"];
  // The limit of 50 applies to the listed symbols alone; count, the summary total and files still
  // cover all 70 matches.
  EXPECT_EQ(controllers["count"], 70);
  EXPECT_EQ(controllers["symbols"].size(), 50u);
  // The list keeps the first 50 in the order they arrived, so its last entry is number 49.
  EXPECT_EQ(controllers["symbols"][49]["fqn"], "web.Api49");
  EXPECT_EQ(controllers["files"].size(), 70u);
  EXPECT_EQ(controllers["files"][69], "web/api69.py");
}

TEST(CategoryPatternsDetail, CountsAreCappedAtThirtySuffixesTwentyPrefixes) {
  Json symbols = Json::array();
  for (int j = 0; j < 35; ++j) {
    for (int k = 0; k < 2; ++k) {
      // Running through 0 to 69 modulo 25 gives 25 prefixes, each used two or three times. With j
      // = 26 and k = 0 the value is 52 % 25 = 2 and the name is PrecSufab. The second suffix
      // letter changes after 26 values of j, which keeps the 35 suffixes distinct.
      const int prefix = (2 * j + k) % 25;
      symbols.push_back(Json{{"name", "Pre" + std::string(1, char('a' + prefix)) + "Suf" + char('a' + j % 26) + char('a' + j / 26)}});
    }
  }
  const Json patterns = detail::detect_component_patterns(symbols);
  // The lists of qualifying words are not cut; the caps of 30 and 20 apply only to the count
  // tables below.
  EXPECT_EQ(patterns["suffixes"].size(), 35u);
  EXPECT_EQ(patterns["prefixes"].size(), 25u);
  EXPECT_EQ(patterns["suffix_counts"].size(), 30u);
  EXPECT_EQ(patterns["prefix_counts"].size(), 20u);
  EXPECT_EQ(patterns["total_analyzed"], 70);
  // No upper limit on prefixes.
  const std::string word25 = "X" + std::string(24, 'a');
  EXPECT_EQ(detail::extract_prefix(word25 + "Factory"), word25);
  // Suffixes do have an upper length limit: the same 25-character word that passes as a prefix
  // gives no suffix when it ends the name.
  EXPECT_EQ(detail::extract_suffix("User" + word25), std::nullopt);
}

TEST(CategoryPatternsDetail, ExtensionsAndLanguagesAreCapped) {
  Json files = Json::array();
  for (int i = 0; i < 25; ++i) {
    // Adds i % 3 + 1 files per extension, so the counts cycle through 1, 2 and 3 and the ordering
    // has ties to settle.
    for (int k = 0; k <= i % 3; ++k) {
      // The 25 extensions run from .Ax to .Yx and the 12 languages from lang0 to lang11, which
      // puts both above their caps of 20 and 10.
      files.push_back(Json{{"path", "src/f." + std::string(1, char('A' + i)) + "x"}, {"language", "lang" + std::to_string(i % 12)}});
    }
  }
  const Json patterns = detail::detect_file_extension_patterns(files);
  EXPECT_EQ(patterns["extensions"].size(), 20u);
  EXPECT_EQ(patterns["languages"].size(), 10u);
  // Higher counts first, lower case; equal counts in first-counted order.
  EXPECT_EQ(patterns["extensions"].begin().key(), ".cx");
  EXPECT_EQ(compact(patterns["extensions"][".cx"]), "3");
}

}  // namespace
}  // namespace quenz_brolt::core::scans
