/*
 * Checks how enumerate_index turns a daemon's file and symbol listings into statistics about
 * extensions, languages, test files and type names. The full run talks to a fake daemon set up for
 * a temporary repository and pins the result, the order of the calls and the log lines. Failure
 * runs use ScriptedDaemon, which answers from the same kind of scenario in memory; sample_index
 * supplies that scenario, and single entries of it are replaced. The last tests call the pattern
 * helpers directly, with tables of file names and with generated symbols.
 */
#include "core/scans/catalog_walker.hpp"

#include "fakes/vektan_fakes.hpp"
#include "support/support.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace quenz_brolt::core::scans {
namespace fs = std::filesystem;
namespace {

using namespace catalog_walker;
using testing::FakeVektanDaemon;
using testing::TempDir;
using util::Json;
using util::log::Capture;
using util::log::Level;

constexpr const char* LOGGER = "quenz_brolt.core.catalog_walker";

std::string compact(const Json& value) { return util::to_json_compact(value); }

// The records of this module's logger, as "LEVEL message".
std::vector<std::string> log_lines(const Capture& capture) {
  std::vector<std::string> out;
  for (const auto& record : capture.records()) {
    if (record.logger != LOGGER) continue;
    // Levels other than debug and info are shown as ERROR.
    const char* level = record.level == Level::Debug ? "DEBUG" : record.level == Level::Info ? "INFO" : "ERROR";
    out.push_back(std::string(level) + " " + record.message);
  }
  return out;
}

// An index of mixed files and the type symbols of three kinds.
Json sample_index() {
  // The list mixes usual and awkward entries. Two of the 13 files have no usable path: they count
  // in total_files, but their languages do not, so python gets 3 and go none. App.TSX and a.tar.GZ
  // test lower-casing and the last extension; .gitignore and README have none. UserService appears
  // as class and as interface, and both count: Service reaches 3 (UserService twice,
  // OrderService), User reaches 3 (UserService twice, UserRepository).
  Json scenario = Json::parse(R"({
    "files": {"records": [
      {"path": "src/app/UserService.py", "language": "python"},
      {"path": "src/web/App.TSX", "language": "typescript"},
      {"path": "src/web/button.test.tsx", "language": "typescript"},
      {"path": "tests/test_api.py", "language": "python"},
      {"path": "src/core/UserServiceTests.java", "language": "java"},
      {"path": "proto/api.proto"},
      {"path": "package.json", "language": "JSON"},
      {"path": ".gitignore"},
      {"path": "docs/README", "language": "markdown"},
      {"path": "dist/a.tar.GZ"},
      {"language": "python"},
      {"path": "", "language": "go"},
      {"path": "src/api_test.py", "language": "python"}
    ]},
    "search/symbols": [
      {"match": {"query": "%", "kind": "class"}, "records": [
        {"name": "UserService", "fqn": "app.UserService", "kind": "class"},
        {"name": "OrderService", "fqn": "app.OrderService"},
        {"name": "HTTPClient", "fqn": "net.HTTPClient"},
        {"name": "XMLParser", "fqn": "xml.XMLParser"},
        {"name": "Base64Encoder", "fqn": "codec.Base64Encoder"},
        {"name": "UserRepository", "fqn": "app.UserRepository"},
        {"name": "Id", "fqn": "app.Id"},
        {"name": "Foo"},
        {"fqn": "x.nameless"}
      ]},
      {"match": {"query": "%", "kind": "interface"}, "records": [
        {"name": "IUserRepository", "fqn": "app.IUserRepository"},
        {"name": "UserService", "fqn": "app.UserService"},
        {"name": "IHTTPHandler", "fqn": "app.IHTTPHandler"}
      ]},
      {"match": {"query": "%", "kind": "type"}, "records": [
        {"name": "userAccountDTO", "fqn": "app.userAccountDTO"},
        {"name": "OrderDTO", "fqn": "app.OrderDTO"},
        {"name": "MAX_VALUE", "fqn": "app.MAX_VALUE"}
      ]}
    ]
  })");
  // The figures 11 and 9 differ from the lists on purpose of telling them apart: the log line
  // shows the status figures, while the result's stats show the 13 files and 15 symbols actually
  // listed.
  scenario["status/check"] = testing::fake_vektan::ready_status(11, 9);
  scenario["status/check"]["data"]["health"] = "good";
  return scenario;
}

TEST(EnumerateIndex, ListsTheWholeIndexThroughTheDaemon) {
  TempDir repo;
  // Has to be running before enumerate_index is called, which finds it through the repository's
  // path.
  FakeVektanDaemon daemon(repo.path(), sample_index());
  Capture capture;
  const Json result = enumerate_index(repo.path());
  // Comparing the full text pins the order of keys too. Suffixes and prefixes list just the words
  // seen at least twice, so Client and HTTP with 1 appear in the counts alone. Names such as Id,
  // Foo and MAX_VALUE give neither part.
  EXPECT_EQ(util::to_json(result), R"({
  "success": true,
  "file_patterns": {
    "extensions": [
      ".gz",
      ".java",
      ".json",
      ".proto",
      ".py",
      ".tsx"
    ],
    "source_only": [
      ".gz",
      ".java",
      ".proto",
      ".py",
      ".tsx"
    ],
    "languages": {
      "primary": "python",
      "detected": [
        "python",
        "typescript",
        "java"
      ],
      "distribution": {
        "python": 3,
        "typescript": 2,
        "java": 1
      }
    },
    "test_patterns": [
      "*.test.tsx",
      "*Tests.java",
      "*_test.py",
      "test_*.py"
    ],
    "test_file_count": 4
  },
  "component_patterns": {
    "suffixes": [
      "Service",
      "Repository",
      "DTO"
    ],
    "prefixes": [
      "User",
      "Order"
    ],
    "suffix_counts": {
      "Service": 3,
      "Repository": 2,
      "DTO": 2,
      "Client": 1,
      "Parser": 1,
      "Encoder": 1,
      "Handler": 1
    },
    "prefix_counts": {
      "User": 3,
      "Order": 2,
      "HTTP": 1,
      "XML": 1,
      "Base": 1,
      "I": 1,
      "IHTTP": 1,
      "user": 1
    },
    "total_analyzed": 13
  },
  "stats": {
    "total_files": 13,
    "symbols_searched": 15,
    "unique_symbols": 14,
    "extension_count": 6,
    "language_count": 3,
    "index_status": "ready",
    "index_health": "good"
  }
})");
  std::vector<std::string> calls;
  // Name and arguments are joined into one text per call, so the comparison covers their order as
  // well: status first, then files, then one symbol search for each kind.
  for (const auto& call : daemon.calls()) calls.push_back(call.tool + " " + compact(call.arguments));
  EXPECT_EQ(calls, (std::vector<std::string>{
                       R"(status {"action": "check"})",
                       R"(files {"include_stats": true, "limit": 500, "offset": 0})",
                       R"(search {"action": "symbols", "query": "%", "kind": "class", "limit": 500, "offset": 0})",
                       R"(search {"action": "symbols", "query": "%", "kind": "interface", "limit": 500, "offset": 0})",
                       R"(search {"action": "symbols", "query": "%", "kind": "type", "limit": 500, "offset": 0})",
                   }));
  EXPECT_EQ(log_lines(capture), (std::vector<std::string>{
                                    "INFO Index status: ready, files=11, symbols=9",
                                    "INFO Enumerating all files...",
                                    "INFO Enumerated 13 files",
                                    "INFO Fetching all type symbols for pattern discovery...",
                                    "DEBUG Kind class: found 9 symbols",
                                    "DEBUG Kind interface: found 3 symbols",
                                    "DEBUG Kind type: found 3 symbols",
                                    "INFO Found 15 total type symbols",
                                }));
}

TEST(EnumerateIndex, DaemonDownIsAFailureAndLogsNothing) {
  TempDir repo;
  Capture capture;
  // No daemon was started for this folder, so the probe fails before anything is listed or logged.
  EXPECT_EQ(compact(enumerate_index(repo.path())),
            R"({"success": false, "error": "quenz-vektan daemon not running. Start with: quenz-vektan daemon start"})");
  EXPECT_TRUE(capture.records().empty());
}

// A daemon scripted in memory: the probe's answer, and tool answers from a
// scenario (format in vektan_scenario.hpp), tool errors raised as MCPClientError.
class ScriptedDaemon : public indexer::MCPClient {
 public:
  // The probe says yes unless a test passes another one. The path given to the base does not
  // matter to the two overridden methods, which answer from memory.
  ScriptedDaemon(Json scenario, std::function<bool()> probe = [] { return true; })
      : indexer::MCPClient(fs::path("/nonexistent")), scenario_(std::move(scenario)), probe_(std::move(probe)) {}
  // The probe may also throw, which lets a test imitate a connection that breaks during the check.
  bool is_daemon_running() override { return probe_(); }
  Json call_tool(const std::string& tool, const Json& args) override {
    const auto reply = testing::fake_vektan::answer(scenario_, tool, args);
    if (reply.error) throw indexer::MCPClientError(*reply.error);
    // A reply without a document becomes JSON null.
    return reply.document.value_or(Json());
  }

 private:
  Json scenario_;
  std::function<bool()> probe_;
};

// Works on a copy, so one good scenario can serve many cases. The entry under the key is replaced
// whole, not merged.
Json with(Json scenario, const std::string& key, const char* entry) {
  scenario[key] = Json::parse(entry);
  return scenario;
}

// Two kinds of failure are told apart. A daemon that is down or answers with an error is an
// expected failure and is only returned; data of the wrong shape is called unexpected and is
// logged as an error too. Neither may escape as an exception.
TEST(EnumerateIndex, FailuresAreResults) {
  const Json good = sample_index();
  const auto probe_error = []() -> bool { throw indexer::MCPClientError("socket gone"); };
  struct {
    const char* what;
    ScriptedDaemon daemon;
    std::string error;
    bool logged;
  } cases[] = {
      {"probe says no", ScriptedDaemon(good, [] { return false; }),
       "quenz-vektan daemon not running. Start with: quenz-vektan daemon start", false},
      {"probe raises", ScriptedDaemon(good, probe_error), "Cannot connect to daemon: socket gone", false},
      {"status tool error", ScriptedDaemon(with(good, "status/check", R"({"error": "index locked"})")),
       "MCP error during enumeration: index locked", false},
      {"file page error", ScriptedDaemon(with(good, "files", R"({"error": "disk gone"})")),
       "MCP error during enumeration: disk gone", false},
      {"status not a mapping", ScriptedDaemon(with(good, "status/check", R"({"data": "ready"})")),
       "Unexpected error: index status is not a mapping", true},
      {"count not a number", ScriptedDaemon(with(good, "status/check", R"({"data": {"files_indexed": "many"}})")),
       "Unexpected error: index status 'files_indexed' is not a number", true},
      {"file entry not a mapping", ScriptedDaemon(with(good, "files", R"({"records": ["a.py"]})")),
       "Unexpected error: file entry is not a mapping", true},
      {"path not text", ScriptedDaemon(with(good, "files", R"({"records": [{"path": 7}]})")),
       "Unexpected error: file path is not text", true},
      {"language not text", ScriptedDaemon(with(good, "files", R"({"records": [{"path": "a.py", "language": ["py"]}]})")),
       "Unexpected error: file language is not text", true},
      {"symbol entry not a mapping", ScriptedDaemon(with(good, "search/symbols", R"({"records": ["Foo"]})")),
       "Unexpected error: symbol entry is not a mapping", true},
      {"name not text", ScriptedDaemon(with(good, "search/symbols", R"({"records": [{"name": 12345}]})")),
       "Unexpected error: symbol name is not text", true},
  };
  // The daemon in the row is taken by a changeable reference, because its methods are not const.
  for (auto& c : cases) {
    // A new capture for each row, so that an error logged by an earlier row cannot satisfy the
    // check.
    Capture capture;
    EXPECT_EQ(compact(enumerate_index(c.daemon)), compact(Json{{"success", false}, {"error", c.error}})) << c.what;
    EXPECT_EQ(capture.contains(Level::Error, "Unexpected error during enumeration"), c.logged) << c.what;
  }
}

TEST(EnumerateIndex, AnyOtherProbeErrorReachesTheCaller) {
  // Only the client's own error type is turned into a result at the probe. Others, such as this
  // one, pass through unchanged.
  ScriptedDaemon daemon(sample_index(), []() -> bool { throw std::runtime_error("out of memory"); });
  EXPECT_THROW(enumerate_index(daemon), std::runtime_error);
}

TEST(EnumerateIndex, EmptyIndexGivesDefaults) {
  // The status has data but no fields: counts become 0, while status and health become null in the
  // result.
  ScriptedDaemon daemon(Json::parse(R"({"status": {"data": {}}, "files": {"records": []},
                                        "search/symbols": {"records": []}})"));
  Capture capture;
  EXPECT_EQ(compact(enumerate_index(daemon)),
            R"({"success": true, "file_patterns": {"extensions": [], "source_only": [], "languages": {"primary": "unknown", "detected": [], "distribution": {}}, "test_patterns": ["test_*.py", "*_test.py", "tests.py", "*.test.ts", "*.spec.ts"], "test_file_count": 0}, "component_patterns": {"suffixes": [], "prefixes": [], "suffix_counts": {}, "prefix_counts": {}, "total_analyzed": 0}, "stats": {"total_files": 0, "symbols_searched": 0, "unique_symbols": 0, "extension_count": 0, "language_count": 0, "index_status": null, "index_health": null}})");
  // A null status is written as None in the log, unlike the null in the JSON.
  EXPECT_TRUE(capture.contains(Level::Info, "Index status: None, files=0, symbols=0"));
}

TEST(FilePatterns, ExtensionsLanguagesAndTestFiles) {
  // In the first row no language is given, so extensions decide: three .h and two .c files make c
  // 5, and .ts with .tsx make typescript 2. The .md files give no language and drop out of
  // source_only; .proto gives none but stays. Data languages like JSON are left out when
  // programming languages exist, yet reported, in their given spelling, when nothing else is
  // there. Where no pattern is detected the default list stands in, even with a test file counted,
  // as for tests.py.
  const struct {
    const char* what;
    const char* files;
    const char* record;
  } cases[] = {
      {"languages from the extension table",
       R"([{"path": "a.h"}, {"path": "b.ts"}, {"path": "c.h"}, {"path": "d.c"}, {"path": "e.tsx"}, {"path": "f.h"},
           {"path": "g.c"}, {"path": "stats.R"}, {"path": "README.md"}, {"path": "x.md"}, {"path": "api.proto"}])",
       R"({"extensions": [".c", ".h", ".md", ".proto", ".r", ".ts", ".tsx"], "source_only": [".c", ".h", ".proto", ".r", ".ts", ".tsx"], "languages": {"primary": "c", "detected": ["c", "typescript", "r"], "distribution": {"c": 5, "typescript": 2, "r": 1}}, "test_patterns": ["test_*.py", "*_test.py", "tests.py", "*.test.ts", "*.spec.ts"], "test_file_count": 0})"},
      {"only non-programming languages are reported anyway, as delivered",
       R"([{"path": "a.json", "language": "JSON"}, {"path": "b.yaml", "language": "yaml"}, {"path": "c.yaml", "language": "yaml"}])",
       R"({"extensions": [".json", ".yaml"], "source_only": [], "languages": {"primary": "yaml", "detected": ["yaml", "JSON"], "distribution": {"yaml": 2, "JSON": 1}}, "test_patterns": ["test_*.py", "*_test.py", "tests.py", "*.test.ts", "*.spec.ts"], "test_file_count": 0})"},
      {"equal counts keep the first-counted order; entries without a path are ignored",
       R"([{"path": "b.rb", "language": "ruby"}, {"path": "a.go", "language": "go"}, {"language": "lua"},
           {"path": null, "language": "lua"}, {"path": "", "language": "lua"}])",
       R"({"extensions": [".go", ".rb"], "source_only": [".go", ".rb"], "languages": {"primary": "ruby", "detected": ["ruby", "go"], "distribution": {"ruby": 1, "go": 1}}, "test_patterns": ["test_*.py", "*_test.py", "tests.py", "*.test.ts", "*.spec.ts"], "test_file_count": 0})"},
      {"names without an extension",
       R"([{"path": "src/.gitignore"}, {"path": "docs/README"}, {"path": "Makefile"}, {"path": "notes."}, {"path": "a/b.tar.GZ"}])",
       R"({"extensions": [".gz"], "source_only": [".gz"], "languages": {"primary": "unknown", "detected": [], "distribution": {}}, "test_patterns": ["test_*.py", "*_test.py", "tests.py", "*.test.ts", "*.spec.ts"], "test_file_count": 0})"},
      {"a test file that names no pattern gives the defaults",
       R"([{"path": "app/tests.py", "language": "python"}])",
       R"({"extensions": [".py"], "source_only": [".py"], "languages": {"primary": "python", "detected": ["python"], "distribution": {"python": 1}}, "test_patterns": ["test_*.py", "*_test.py", "tests.py", "*.test.ts", "*.spec.ts"], "test_file_count": 1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(detail::extract_file_patterns(Json::parse(c.files))), c.record) << c.what;
  }
}

TEST(FilePatterns, TestFileNamesAndTheirPatterns) {
  // Letter case matters: Test_api.py and usertest.java are no test files. A name can also be one
  // without yielding a pattern, as tests.py does, since there is no variable part to replace by a
  // star.
  const struct {
    const char* name;
    bool test_file;
    const char* pattern;  // detected from the name, when any
  } cases[] = {
      {"test_api.py", true, "test_*.py"},
      {"api_test.py", true, "*_test.py"},
      {"button.test.tsx", true, "*.test.tsx"},
      {"button.spec.js", true, "*.spec.js"},
      {"main_test.go", true, "*_test.go"},
      {"lib_test.rs", true, "*_test.rs"},
      {"UserServiceTests.java", true, "*Tests.java"},
      {"UserSpec.java", true, "*Spec.java"},
      {"UserTests.cs", true, "*Tests.cs"},
      {"user_spec.rb", true, "*_spec.rb"},
      {"tests.py", true, nullptr},
      {"Test_api.py", false, nullptr},
      {"usertest.java", false, nullptr},
      {"UserService.py", false, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::is_test_file(c.name), c.test_file) << c.name;
    // The folder in front must not show up in the pattern, which is built from the file name.
    const auto found = detail::detect_test_patterns({std::string("src/") + c.name});
    // A null pattern stands for an empty result.
    EXPECT_EQ(found, c.pattern ? std::vector<std::string>{c.pattern} : std::vector<std::string>{}) << c.name;
  }
  // Two files with the same pattern give it once. The result is sorted, not in order of
  // appearance: the dot of *.spec.ts comes before the underscore of *_test.py.
  EXPECT_EQ(detail::detect_test_patterns({"a/x_test.py", "b/y_test.py", "c/z.spec.ts"}),
            (std::vector<std::string>{"*.spec.ts", "*_test.py"}));
}

TEST(ComponentPatterns, CountMappingsHoldTwentySuffixesAndTenPrefixes) {
  Json symbols = Json::array();
  for (int j = 0; j < 25; ++j) {
    for (int k = 0; k < 2; ++k) {
      // Over both loops 2 * j + k runs from 0 to 49, so taken modulo 15 each of the 15 prefixes
      // comes up at least three times, while each of the 25 suffixes comes up twice. For j = 8 and
      // k = 1 it is 17, which gives 2 and the name PrecSufi.
      const int prefix = (2 * j + k) % 15;
      symbols.push_back(Json{{"name", "Pre" + std::string(1, char('a' + prefix)) + "Suf" + char('a' + j)}});
    }
  }
  const Json patterns = detail::extract_component_patterns(symbols);
  // The lists keep all words that recur; only the count mappings are cut, to 20 and 10.
  EXPECT_EQ(patterns["suffixes"].size(), 25u);
  EXPECT_EQ(patterns["prefixes"].size(), 15u);
  EXPECT_EQ(patterns["suffix_counts"].size(), 20u);
  EXPECT_EQ(patterns["prefix_counts"].size(), 10u);
  // All suffixes have the same count of 2, so the first one seen leads.
  EXPECT_EQ(patterns["suffix_counts"].begin().key(), "Sufa");
  EXPECT_EQ(patterns["total_analyzed"], 50);
  // Prefixes are limited to 20 code points.
  const std::string word20 = "X" + std::string(19, 'a');
  EXPECT_EQ(detail::extract_prefix(word20 + "Service"), word20);
  EXPECT_EQ(detail::extract_prefix(word20 + "aService"), std::nullopt);
  EXPECT_EQ(detail::extract_suffix("User" + word20), word20);
}

}  // namespace
}  // namespace quenz_brolt::core::scans
