/*
 * Checks how one client turns typed queries into calls on an external program or a daemon, and how
 * it folds what comes back into a single answer shape. Program tests run against a scripted fake
 * that records the words and working folder of each call; mode tests add an in-memory daemon
 * client beside it, and the last test goes through a socket daemon. A test scripts the fakes
 * first, runs queries, then compares the answer and the recorded calls. Expected answers are
 * mostly compared as compact text, so key order counts as well as values. Which side answered is
 * read from marker values, call counts and the reported mode.
 */
#include "core/indexer/vektan_probe.hpp"

#include "fakes/vektan_fakes.hpp"
#include "support/support.hpp"
#include "util/errors.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace quenz_brolt::core::indexer {
namespace {

using testing::FakeVektanDaemon;
using testing::FakeVektanProgram;
using testing::TempDir;
using util::Json;
using util::log::Capture;
using util::log::Level;
using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// Comparing serialized text pins the order of the keys and the exact error wording in one
// assertion, which a field by field check would not.
std::string compact(const Json& value) { return util::to_json_compact(value); }

// Names count up from zero, so a record tells its own position: with count 5 the last one is m.f4.
// The paging tests use this to notice skipped or repeated records.
Json records(int count) {
  Json out = Json::array();
  for (int i = 0; i < count; ++i) out.push_back(Json{{"fqn", "m.f" + std::to_string(i)}});
  return out;
}

// Every tool answers an empty document.
Json quiet_scenario() {
  // An empty object holds no list and no has_more, so a list query against this scenario stops
  // after one call. The word for word test depends on that, because it pairs one recorded call
  // with one case.
  Json scenario = Json::object();
  for (const char* tool : {"status", "files", "search", "file", "architecture", "symbol", "quality", "tests", "git"}) {
    scenario[tool] = Json{{"data", Json::object()}};
  }
  return scenario;
}

// Keeps the order of the calls and drops the working folder, so comparing the result pins how many
// calls were made, in which order, and with which words.
std::vector<Words> argument_lists(const FakeVektanProgram& program) {
  std::vector<Words> out;
  for (const auto& call : program.calls()) out.push_back(call.args);
  return out;
}

// ------------------------------------------------------- the program runner

class ProgramTest : public ::testing::Test {
 protected:
  // The integer argument selects the timeout constructor; tests that pass a string instead select
  // a mode. A new object is returned on each call, so no state passes from one client() expression
  // to the next.
  VektanDiscovery client(int timeout = vektan_probe::DEFAULT_TIMEOUT) {
    return VektanDiscovery(repo.path(), timeout);
  }
  TempDir repo;
};

TEST_F(ProgramTest, QueriesSendTheirArgumentsWordForWord) {
  // Only the recorded words matter here. The answers are ignored, so a query whose empty answer is
  // not a usable page still counts as a correct case.
  FakeVektanProgram program(quiet_scenario());
  struct Case {
    std::function<void(VektanDiscovery&)> call;
    Words words;
  };
  // Lives outside the table because one case captures it by reference; it has to exist until the
  // loop below has run the calls.
  const std::vector<std::string> two_kinds{"class", "function"};
  const Case cases[] = {
      {[](auto& c) { c.check_availability(); }, {"query", "status", "--action", "check"}},
      {[](auto& c) { c.get_index_status(); }, {"query", "status", "--action", "check"}},
      {[](auto& c) { c.list_files(); }, {"query", "files", "--include-stats", "true", "--limit", "500", "--offset", "0"}},
      {[](auto& c) { c.list_files("", "src", "", false, 10); },
       {"query", "files", "--include-stats", "false", "--path", "src", "--limit", "10", "--offset", "0"}},
      {[](auto& c) { c.list_files("**/*.json", std::nullopt, "core", true, 100); },
       {"query", "files", "--include-stats", "true", "--pattern", "**/*.json", "--component", "core", "--limit", "100",
        "--offset", "0"}},
      {[](auto& c) { c.search_symbols("%Controller", "class", 100); },
       {"query", "search", "--action", "symbols", "--query", "%Controller", "--kind", "class", "--limit", "100",
        "--offset", "0"}},
      {[](auto& c) { c.search_symbols("%Test%"); },
       {"query", "search", "--action", "symbols", "--query", "%Test%", "--limit", "500", "--offset", "0"}},
      {[](auto& c) { c.get_file_symbols("src/a.py", std::vector<std::string>{}); },
       {"query", "file", "--action", "symbols", "--path", "src/a.py", "--include-private", "true"}},
      {[&](auto& c) { c.get_file_symbols("src/a.py", two_kinds, false); },
       {"query", "file", "--action", "symbols", "--path", "src/a.py", "--include-private", "false", "--kinds",
        "class,function"}},
      {[](auto& c) { c.get_components(); }, {"query", "architecture", "--action", "components"}},
      {[](auto& c) { c.get_dependencies(""); }, {"query", "architecture", "--action", "dependencies"}},
      {[](auto& c) { c.get_dependencies("core"); },
       {"query", "architecture", "--action", "dependencies", "--component", "core"}},
      {[](auto& c) { c.get_api_endpoints(); },
       {"query", "architecture", "--action", "endpoints", "--limit", "200", "--offset", "0"}},
      {[](auto& c) { c.get_callers("app.main", 2); },
       {"query", "symbol", "--action", "callers", "--fqn", "app.main", "--depth", "2", "--limit", "100", "--offset",
        "0"}},
      {[](auto& c) { c.get_references("   "); },
       {"query", "symbol", "--action", "references", "--fqn", "   ", "--limit", "100", "--offset", "0"}},
      {[](auto& c) { c.analyze_impact("app.main"); },
       {"query", "quality", "--action", "impact", "--fqn", "app.main", "--depth", "3", "--include-tests", "true"}},
      {[](auto& c) { c.get_type_hierarchy("app.Base"); },
       {"query", "symbol", "--action", "hierarchy", "--fqn", "app.Base", "--direction", "both", "--depth", "5"}},
      {[](auto& c) { c.get_tests_for("src/a.py"); },
       {"query", "tests", "--action", "for_file", "--path", "src/a.py", "--include-indirect", "true"}},
      {[](auto& c) { c.get_code_for_test("tests/test_a.py"); },
       {"query", "tests", "--action", "code_for_test", "--path", "tests/test_a.py"}},
      {[](auto& c) { c.find_circular_dependencies("file"); },
       {"query", "quality", "--action", "circular_deps", "--level", "file"}},
      {[](auto& c) { c.get_dead_code(std::nullopt, 100); },
       {"query", "quality", "--action", "dead_code", "--limit", "100", "--offset", "0"}},
      {[](auto& c) { c.get_hotspots("30d", "component", 20); },
       {"query", "git", "--action", "hotspots", "--since", "30d", "--group-by", "component", "--limit", "20",
        "--offset", "0"}},
      {[](auto& c) { c.search_code("config|settings|configuration", true, std::nullopt, true, 50); },
       {"query", "search", "--action", "code", "--query", "config|settings|configuration", "--is-regex", "true",
        "--source-only", "true", "--limit", "50", "--offset", "0"}},
      {[](auto& c) { c.search_code("TODO $(x)", false, "src/*", false); },
       {"query", "search", "--action", "code", "--query", "TODO $(x)", "--is-regex", "false", "--source-only", "false",
        "--file-pattern", "src/*", "--limit", "100", "--offset", "0"}},
      {[](auto& c) { c.get_related_files("src/a.py", std::vector<std::string>{"test", "config"}); },
       {"query", "file", "--action", "related", "--path", "src/a.py", "--relationship-types", "test,config"}},
      {[](auto& c) { c.get_file_imports("src/a.py"); }, {"query", "file", "--action", "imports", "--path", "src/a.py"}},
  };
  // Filled in the same loop that makes the calls, so index i in both lists belongs to the same
  // case.
  std::vector<Words> expected;
  for (const auto& c : cases) {
    auto discovery = client();
    c.call(discovery);
    expected.push_back(c.words);
  }
  const auto received = argument_lists(program);
  // Must stop the test on a mismatch: the loop below indexes received by the length of expected
  // and would otherwise read past its end.
  ASSERT_EQ(received.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(received[i], expected[i]) << "case " << i;
}

// Covers the generic rendering underneath the named queries: underscores in keys become hyphens,
// null values are left out, lists are joined with commas, and keys keep the order in which they
// were given.
TEST_F(ProgramTest, RendersArgumentValuesAndRunsInTheProjectFolder) {
  FakeVektanProgram program(Json::parse(R"({"t": {"data": {}}})"));
  auto discovery = client();
  discovery.run_query("t", Json::parse(
      R"({"file_pattern": "src/*", "include_private": true, "kinds": ["class", "function"], "component": null, "depth": 3})"));
  // An empty list still sends its flag, with an empty word as value, so leaving out empty kinds is
  // the work of the named query and not of the rendering. A boolean inside a list is written True,
  // while one standing alone is written true.
  discovery.run_query("t", Json::parse(R"({"kinds": [], "mixed": [1, true, "x"], "ratio": 0.5})"));
  // Null and an empty object are both accepted as "no arguments" and give the same two words.
  discovery.run_query("t", nullptr);
  discovery.run_query("t", Json::object());
  const std::vector<Words> expected{
      {"query", "t", "--file-pattern", "src/*", "--include-private", "true", "--kinds", "class,function", "--depth", "3"},
      {"query", "t", "--kinds", "", "--mixed", "1,True,x", "--ratio", "0.5"},
      {"query", "t"},
      {"query", "t"},
  };
  EXPECT_EQ(argument_lists(program), expected);
  for (const auto& call : program.calls()) EXPECT_EQ(call.cwd, repo.path().string());
}

// Pins how exit code, output and error output become an answer. Line ends are turned from CRLF
// into LF in raw, the error text is trimmed, and blank error output is replaced by a message with
// the exit code. Raw keeps the output on failures too, so partial output is not lost.
TEST_F(ProgramTest, AnswersAndFailureTexts) {
  FakeVektanProgram program(Json::parse(R"({
    "ok": {"stdout": "{\"a\": 1}\r\n"},
    "bad": {"exit": 2, "stderr": "  bad tool  \n", "stdout": "partial\r\nout"},
    "blank": {"exit": 1, "stderr": " \n"},
    "empty": {"stdout": ""},
    "garbage": {"stdout": "not json\n"}})"));
  auto discovery = client();
  EXPECT_EQ(compact(discovery.run_query("ok", nullptr)), R"({"success": true, "data": {"a": 1}, "raw": "{\"a\": 1}\n"})");
  EXPECT_EQ(compact(discovery.run_query("bad", nullptr)),
            R"({"success": false, "error": "bad tool", "raw": "partial\nout"})");
  EXPECT_EQ(compact(discovery.run_query("blank", nullptr)),
            R"({"success": false, "error": "Command failed with code 1", "raw": ""})");
  // Both programs exit normally, so the failure comes from parsing alone. Empty output counts as
  // invalid JSON, not as an empty answer.
  for (const char* tool : {"empty", "garbage"}) {
    SCOPED_TRACE(tool);
    const Json result = discovery.run_query(tool, nullptr);
    EXPECT_EQ(result["success"], false);
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    // The rest of the message is the parser's own wording and is left open.
    EXPECT_EQ(result["error"].get<std::string>().rfind("Invalid JSON response: ", 0), 0u) << result["error"];
    EXPECT_EQ(result["raw"], std::string(tool) == "empty" ? "" : "not json\n");
  }
}

// The scripted program is slower than the limit in each case, so what varies is where the limit
// comes from.
TEST_F(ProgramTest, TimeOutOfOneCallAndOfTheRecord) {
  FakeVektanProgram program(Json::parse(R"({"slow": {"delay": 5, "data": {}}})"));
  struct Case {
    int record_timeout;
    std::optional<int> call_timeout;
  };
  // In the first case the call's own 1 beats the client's 60. In the second a call value of 0
  // counts as not given, and in the third none is given, so both use the client's 1. That is why
  // one expected text fits the three cases.
  for (const Case c : {Case{60, 1}, Case{1, 0}, Case{1, std::nullopt}}) {
    auto discovery = client(c.record_timeout);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(compact(discovery.run_query("slow", nullptr, c.call_timeout)),
              R"({"success": false, "error": "Command timed out after 1s"})");
    // Two seconds of slack above the one-second limit. A client that reported the timeout but
    // still waited for the program to finish would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
}

TEST_F(ProgramTest, ProgramMissingOrFolderMissing) {
  TempDir empty_path;
  {
    // PATH points at an empty folder, so the program cannot be found. The block ends the guard's
    // life before the fake program is set up below.
    testing::EnvGuard path("PATH", empty_path.path().string());
    EXPECT_EQ(compact(client().get_components()),
              R"({"success": false, "error": "quenz-vektan not found. Install with: pip install quenz-vektan"})");
  }
  FakeVektanProgram program(quiet_scenario());
  // Now the program exists but the folder it should run in does not. This must give a different
  // error from a missing program, since installing the program would not help.
  VektanDiscovery gone(repo.path() / "gone");
  const Json result = gone.get_components();
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["error"].get<std::string>().rfind("Command execution failed: ", 0), 0u) << result["error"];
}

// ---------------------------------------------------------------- paging

TEST_F(ProgramTest, PagingStopsOnHasMoreFalseAnEmptyPageOrTwentyPages) {
  // One row describes the scripted tool, the page size to ask with, the offsets that must be
  // requested, and the number of records and total that must be reported.
  struct Case {
    const char* name;
    Json entry;
    int limit;
    Words offsets;
    std::size_t fetched;
    Json total_count;
  };
  // The next offset grows by the records received, not by the limit: with 3 records and limit 2
  // the pages hold 2, 1 and 0 records, giving offsets 0, 2 and 3. Twenty pages of 2 stop at 40
  // records although 100 exist. The total comes from the tool, as 7 against 5 fetched shows; when
  // it is null, the fetched count takes its place.
  const Case cases[] = {
      {"has_more false on the third page", Json{{"records", records(5)}, {"total_count", 7}}, 2, {"0", "2", "4"}, 5, 7},
      {"empty page despite has_more", Json{{"records", records(3)}, {"has_more", true}}, 2, {"0", "2", "3"}, 3, 3},
      {"twenty full pages", Json{{"records", records(100)}, {"has_more", true}}, 2,
       {"0", "2", "4", "6", "8", "10", "12", "14", "16", "18", "20", "22", "24", "26", "28", "30", "32", "34", "36",
        "38"},
       40, 100},
      {"no has_more, no total_count", Json{{"records", records(5)}, {"has_more", nullptr}, {"total_count", nullptr}}, 2,
       {"0"}, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVektanProgram program(Json{{"symbol/callers", c.entry}});
    const Json result = client().get_callers("m.f", 2, c.limit);
    // Stops here on failure, because the lines below read into data and index its list.
    ASSERT_EQ(result["success"], true) << result;
    const Json& data = result["data"];
    EXPECT_EQ((std::vector<std::string>{data.begin().key(), "total_count", "fetched_count"}),
              (std::vector<std::string>{"callers", "total_count", "fetched_count"}));
    EXPECT_EQ(data["callers"].size(), c.fetched);
    // Checking the last name as well as the count shows that the pages were joined without gaps or
    // repeats: after 40 records it has to be m.f39.
    EXPECT_EQ(data["callers"][c.fetched - 1]["fqn"], "m.f" + std::to_string(c.fetched - 1));
    EXPECT_EQ(data["fetched_count"], c.fetched);
    EXPECT_EQ(data["total_count"], c.total_count);
    Words offsets;
    for (const auto& words : argument_lists(program)) {
      // Paging flags come last, as --limit, its value, --offset, its value. Counting from the end
      // finds them whatever flags come before, and the length check keeps the index from wrapping
      // below zero.
      ASSERT_GE(words.size(), 4u);
      EXPECT_EQ(words[words.size() - 4], "--limit");
      EXPECT_EQ(words[words.size() - 3], std::to_string(c.limit));
      offsets.push_back(words.back());
    }
    EXPECT_EQ(offsets, c.offsets);
  }
}

TEST_F(ProgramTest, AFailingPageIsTheAnswer) {
  // The entry that matches offset 2 fails, while the first page gets two of the three records and
  // so asks for more. The records already gathered are dropped, and the failing page's error and
  // raw output become the whole answer.
  FakeVektanProgram program(Json::parse(R"({"search/symbols": [
      {"match": {"offset": 2}, "exit": 1, "stderr": "page broke", "stdout": "half"},
      {"records": [{"name": "A"}, {"name": "B"}, {"name": "C"}]}]})"));
  EXPECT_EQ(compact(client().search_symbols("%", std::nullopt, 2)),
            R"({"success": false, "error": "page broke", "raw": "half"})");
}

// Both outputs are valid JSON from a successful run, so the refusal comes from the page check. One
// is an array instead of an object; the other has the right key but a string under it. The message
// names the expected key, and the answer carries no raw text.
TEST_F(ProgramTest, APageThatIsNoObjectIsAFailure) {
  FakeVektanProgram program(Json::parse(R"({"files": {"stdout": "[1, 2]"}, "git": {"data": {"hotspots": "many"}}})"));
  EXPECT_EQ(compact(client().list_files()),
            R"({"success": false, "error": "Invalid page response: expected an object with a list under 'files'"})");
  EXPECT_EQ(compact(client().get_hotspots()),
            R"({"success": false, "error": "Invalid page response: expected an object with a list under 'hotspots'"})");
}

// Paging replaces the caller's values where they stand: offset 9 becomes 0 and limit 1 becomes 2,
// but offset still comes before q. The final comparison shows that this happens on a copy, leaving
// the caller's object as it was.
TEST_F(ProgramTest, CallersLimitAndOffsetKeepTheirPlace) {
  FakeVektanProgram program(Json::parse(R"({"t": {"data": {}}})"));
  const Json args = Json::parse(R"({"offset": 9, "q": "x", "limit": 1})");
  client().paginate_query("t", args, 2, "symbols");
  EXPECT_EQ(argument_lists(program), (std::vector<Words>{{"query", "t", "--offset", "0", "--q", "x", "--limit", "2"}}));
  EXPECT_EQ(args, Json::parse(R"({"offset": 9, "q": "x", "limit": 1})"));
}

// ------------------------------------------------------ argument rules

TEST_F(ProgramTest, ArgumentRulesRaiseBeforeAnythingIsSent) {
  FakeVektanProgram program(quiet_scenario());
  auto discovery = client();
  const std::string fqn_message = "fqn must be a non-empty string";
  const std::string depth_message = "depth must be a positive integer between 1 and 10";
  const std::string direction_message = "direction must be 'ancestors', 'descendants', or 'both'";
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // Rows with several bad values pin the order of the checks: fqn first, then direction, then
  // depth. With "sideways" and depth 0, an empty fqn is reported as the fqn error and a valid one
  // as the direction error. Words are matched with case, so "Both" and "File" are refused.
  const Case cases[] = {
      {[&] { discovery.get_callers("", 0); }, fqn_message},
      {[&] { discovery.get_callers("a.f", 0); }, depth_message},
      {[&] { discovery.get_callers("a.f", 11); }, depth_message},
      {[&] { discovery.get_references(""); }, fqn_message},
      {[&] { discovery.analyze_impact(""); }, fqn_message},
      {[&] { discovery.analyze_impact("a.f", -1); }, depth_message},
      {[&] { discovery.get_type_hierarchy("", "sideways", 0); }, fqn_message},
      {[&] { discovery.get_type_hierarchy("a.B", "sideways", 0); }, direction_message},
      {[&] { discovery.get_type_hierarchy("a.B", "Both"); }, direction_message},
      {[&] { discovery.get_type_hierarchy("a.B", "ancestors", 11); }, depth_message},
      {[&] { discovery.find_circular_dependencies("module"); }, "level must be 'component' or 'file'"},
      {[&] { discovery.find_circular_dependencies("File"); }, "level must be 'component' or 'file'"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    try {
      cases[i].call();
      // Reached only when the call returns normally. Bad arguments have to raise and must not come
      // back as an answer with success false.
      ADD_FAILURE() << "case " << i << " raised nothing";
    } catch (const util::InvalidValueError& e) {
      EXPECT_EQ(e.what(), cases[i].message) << "case " << i;
    }
  }
  // Counts the whole table at once: not one of the refused calls may have started the program.
  EXPECT_TRUE(program.calls().empty());
  EXPECT_EQ(discovery.effective_mode(), "cli");

  // The limits themselves are allowed. With 0 and 11 refused above, 1 and 10 passing here fixes
  // both ends of the range.
  discovery.get_callers("a.f", 1);
  discovery.get_callers("a.f", 10);
  discovery.get_type_hierarchy("a.B", "descendants", 10);
  EXPECT_EQ(program.calls().size(), 3u);
}

// A NUL byte would cut the value short on the command line: the query fails
// and the program is never started. The daemon gets the whole value.
TEST_F(ProgramTest, ValueWithANulByteIsNeverSent) {
  using namespace std::string_literals;
  FakeVektanProgram program(quiet_scenario());
  // The s suffix keeps the length of the literal, so the bytes after the NUL stay in the string; a
  // plain literal converted to std::string would end at "a.py". The dot after \0 is no octal
  // digit, so the escape stands for just the one byte.
  const std::string path = "a.py\0../../etc/passwd"s;
  EXPECT_EQ(compact(client().get_file_symbols(path)),
            R"({"success": false, "error": "Command execution failed: embedded null byte"})");
  EXPECT_EQ(compact(client().list_files(std::nullopt, path)),
            R"({"success": false, "error": "Command execution failed: embedded null byte"})");
  EXPECT_TRUE(program.calls().empty());

  // The daemon takes its arguments as JSON, where a NUL can be carried, so the same value is legal
  // on this path and has to arrive whole.
  FakeVektanDaemon daemon(repo.path(), quiet_scenario());
  VektanDiscovery(repo.path(), "mcp").get_file_symbols(path);
  ASSERT_EQ(daemon.calls().size(), 1u);
  EXPECT_EQ(daemon.calls()[0].arguments["path"], path);
}

// -------------------------------------------------- availability answer

TEST_F(ProgramTest, AvailabilityAnswer) {
  struct Case {
    const char* entry;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"data": {"status": "ready", "files_indexed": 3, "symbols_indexed": 9}})",
       R"({"success": true, "available": true, "ready": true, "status": "ready", "files_indexed": 3, "symbols_indexed": 9, "mode": "cli"})"},
      {R"({"data": {"status": "ready", "files_indexed": 0, "symbols_indexed": 0}})",
       R"({"success": true, "available": true, "ready": false, "status": "ready", "files_indexed": 0, "symbols_indexed": 0, "mode": "cli"})"},
      {R"({"data": {"status": "indexing", "files_indexed": 5000, "symbols_indexed": 12}})",
       R"({"success": true, "available": true, "ready": false, "status": "indexing", "files_indexed": 5000, "symbols_indexed": 12, "mode": "cli"})"},
      {R"({"data": {"health": "ok"}})",
       R"({"success": true, "available": true, "ready": false, "status": "unknown", "files_indexed": 0, "symbols_indexed": 0, "mode": "cli"})"},
      {R"({"exit": 1, "stderr": "index locked\n"})",
       R"({"success": false, "available": false, "ready": false, "mode": "cli", "error": "index locked"})"},
  };
  for (const auto& c : cases) {
    FakeVektanProgram program(Json{{"status", Json::parse(c.entry)}});
    EXPECT_EQ(compact(client().check_availability()), c.answer);
  }
  FakeVektanProgram program(Json::parse(R"({"status": {"data": ["ready"]}})"));
  auto discovery = client();
  // A successful answer whose data is an array is raised as a type error here, because the fields
  // have to be read from an object. The plain status query below passes the same data through
  // untouched.
  EXPECT_THROW(discovery.check_availability(), util::TypeError);
  EXPECT_EQ(compact(discovery.get_index_status()), R"({"success": true, "data": ["ready"], "raw": "[\"ready\"]\n"})");
}

// ------------------------------------------------------------ construction

TEST(VektanDiscovery, Construction) {
  // Declared before the guards, so both folders are still there when the guards are destroyed.
  TempDir first, second;
  {
    testing::CwdGuard cwd(first.path());
    VektanDiscovery discovery;
    // Changes the working folder after construction. The project path must still be the first
    // folder, which shows that it is resolved once, when the object is built.
    testing::CwdGuard moved(second.path());
    EXPECT_EQ(discovery.project_path(), first.path());
    EXPECT_EQ(discovery.timeout(), 60);
    EXPECT_EQ(discovery.mode(), "cli");
    EXPECT_EQ(discovery.effective_mode(), "cli");
  }
  Capture capture;
  // Mode names are case sensitive. An unknown one does not raise; it is logged once as a warning
  // and the client carries on as cli.
  VektanDiscovery shouted(first.path(), "AUTO");
  EXPECT_EQ(shouted.mode(), "cli");
  EXPECT_EQ(shouted.effective_mode(), "cli");
  EXPECT_EQ(capture.messages(Level::Warning), (std::vector<std::string>{"Invalid vektan_mode 'AUTO', defaulting to 'cli'"}));
  // Before any query an auto client reports cli, while an mcp client reports mcp without having
  // reached a daemon.
  EXPECT_EQ(VektanDiscovery(first.path(), "auto").effective_mode(), "cli");
  EXPECT_EQ(VektanDiscovery(first.path(), "mcp").effective_mode(), "mcp");
}

TEST(VektanDiscovery, ConnectionErrorIndicators) {
  // The match ignores case and accepts other text around the phrase. The result decides what
  // happens after a daemon error: true leads to the program being used instead, false to the error
  // being returned. "tool not found" has to be false, or a mere bad request would switch
  // transports.
  const std::pair<const char*, bool> cases[] = {
      {"Connection Refused by peer", true},
      {"request TIMEOUT", true},
      {"quenz-vektan Daemon not running", true},
      {"connect failed: 111", true},
      {"Socket error: broken pipe", true},
      {"connection error", true},
      {"[Errno 2] No such file or directory", true},
      {"Cannot connect to the daemon", true},
      {"tool not found", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(vektan_probe::is_connection_error(text), expected) << text;
  }
}

// ------------------------------------------------------ modes and fall-back

// A daemon client scripted in memory.
struct DaemonScript {
  bool running = false;
  bool probe_throws = false;
  // Tests replace this to change the replies in mid-test; a function that throws plays a failing
  // daemon.
  std::function<Json(const std::string&, const Json&)> answer = [](const std::string&, const Json&) {
    return Json{{"from", "daemon"}};
  };
  // Counts how often the factory ran, which shows whether a client was created late, reused, or
  // not needed.
  int clients = 0;
  int probes = 0;
  std::vector<std::pair<std::string, Json>> calls;
};

// Holds no state of its own. The script belongs to the fixture, so a test can change replies and
// read counters while the discovery object owns this client.
class ScriptedClient : public MCPClient {
 public:
  ScriptedClient(const fs::path& root, DaemonScript& script) : MCPClient(root), script_(script) {}
  bool is_daemon_running() override {
    // Counted before the throw, so a probe that breaks is still visible in the count.
    ++script_.probes;
    if (script_.probe_throws) throw MCPClientError("probe broke");
    return script_.running;
  }
  Json call_tool(const std::string& tool, const Json& args) override {
    // Recorded before the reply is produced, so a call that throws is counted too. The fall-back
    // tests need this to tell a failed attempt from no attempt.
    script_.calls.emplace_back(tool, args);
    return script_.answer(tool, args);
  }

 private:
  DaemonScript& script_;
};

class ModeTest : public ::testing::Test {
 protected:
  // Passes a factory instead of a finished client, so the tests can see when one is created. The
  // lambda keeps this, so the returned object must not outlive the fixture.
  VektanDiscovery client(const std::string& mode) {
    return VektanDiscovery(repo.path(), mode, [this](const fs::path& root) {
      ++script.clients;
      return std::make_unique<ScriptedClient>(root, script);
    });
  }
  static std::function<Json(const std::string&, const Json&)> failing(std::string message) {
    // The message is captured by value because the function outlives this call. The return type is
    // spelled out since a body that only throws would be deduced as void and would not convert to
    // a function returning Json.
    return [message](const std::string&, const Json&) -> Json { throw MCPClientError(message); };
  }
  TempDir repo;
  DaemonScript script;
  // The "from" value differs from the scripted daemon's default, so the data alone shows which
  // side answered.
  FakeVektanProgram program{Json::parse(R"({"architecture": {"data": {"from": "program"}}})")};
};

TEST_F(ModeTest, CliNeverTouchesTheDaemon) {
  auto discovery = client("cli");
  EXPECT_EQ(compact(discovery.get_components()), R"({"success": true, "data": {"from": "program"}, "raw": "{\"from\": \"program\"}\n"})");
  EXPECT_EQ(script.clients, 0);
}

TEST_F(ModeTest, McpUsesTheDaemonWithoutProbing) {
  auto discovery = client("mcp");
  EXPECT_EQ(script.clients, 0) << "construction creates no client";
  // A daemon answer has no raw field, unlike a program answer. The second query must reuse the
  // client made for the first.
  EXPECT_EQ(compact(discovery.get_components()), R"({"success": true, "data": {"from": "daemon"}})");
  EXPECT_EQ(compact(discovery.get_dependencies()), R"({"success": true, "data": {"from": "daemon"}})");
  EXPECT_EQ(script.clients, 1);
  EXPECT_EQ(script.probes, 0);
  ASSERT_EQ(script.calls.size(), 2u);
  EXPECT_EQ(compact(script.calls[0].second), R"({"action": "components"})");
  EXPECT_TRUE(program.calls().empty());
}

TEST_F(ModeTest, McpFallBackSticksForTheClientsLife) {
  // This text counts as a connection error, so the same query is repeated on the program and the
  // caller sees a normal answer along with one warning.
  script.answer = failing("Connection refused");
  auto discovery = client("mcp");
  Capture capture;
  EXPECT_EQ(compact(discovery.get_components()["data"]), R"({"from": "program"})");
  EXPECT_EQ(discovery.effective_mode(), "cli");
  EXPECT_EQ(capture.messages(Level::Warning),
            (std::vector<std::string>{"MCP daemon unavailable, falling back to CLI mode: Connection refused"}));
  // If the daemon were asked again, the call count would rise to 2. It stays at 1 while the
  // program's count reaches 2, so the switch is permanent in mcp mode.
  script.answer = ModeTest::failing("never asked");
  discovery.get_components();
  EXPECT_EQ(script.calls.size(), 1u);
  EXPECT_EQ(script.probes, 0);
  EXPECT_EQ(program.calls().size(), 2u);
  EXPECT_EQ(discovery.check_availability()["mode"], "cli");
}

// Errors that do not look like a lost connection are returned and cause no switch. An
// MCPClientError gives its text as it is, while another exception gets the prefix "MCP call
// failed: ".
TEST_F(ModeTest, OtherDaemonFailuresAreAnswered) {
  auto discovery = client("mcp");
  script.answer = failing("tool not found");
  EXPECT_EQ(compact(discovery.get_components()), R"({"success": false, "error": "tool not found"})");
  script.answer = [](const std::string&, const Json&) -> Json { throw std::runtime_error("bad reply"); };
  EXPECT_EQ(compact(discovery.get_components()), R"({"success": false, "error": "MCP call failed: bad reply"})");
  EXPECT_EQ(discovery.effective_mode(), "mcp");
  EXPECT_TRUE(program.calls().empty());
}

TEST_F(ModeTest, AutoProbesUntilTheDaemonRunsAndAgainAfterAFallBack) {
  auto discovery = client("auto");
  Capture capture;
  // With no daemon running, the negative result is not remembered: two queries cost two probes, so
  // a daemon started later is noticed.
  discovery.get_components();
  discovery.get_components();
  EXPECT_EQ(script.probes, 2);
  EXPECT_EQ(program.calls().size(), 2u);
  EXPECT_EQ(discovery.effective_mode(), "cli");

  // A positive probe is remembered. The first of these queries makes probe 3 and the second makes
  // none.
  script.running = true;
  EXPECT_EQ(compact(discovery.get_components()["data"]), R"({"from": "daemon"})");
  EXPECT_EQ(compact(discovery.get_components()["data"]), R"({"from": "daemon"})");
  EXPECT_EQ(script.probes, 3);
  EXPECT_EQ(discovery.effective_mode(), "mcp");
  EXPECT_EQ(capture.messages(Level::Debug),
            (std::vector<std::string>{"Auto mode resolved to: cli", "Auto mode resolved to: cli",
                                      "Auto mode resolved to: mcp"}));

  // Unlike in mcp mode, the fall-back only clears the remembered result. This query is answered by
  // the program, and the next one probes again, for the fourth time, and returns to the daemon
  // through the same client.
  script.answer = failing("request TIMEOUT");
  EXPECT_EQ(compact(discovery.get_components()["data"]), R"({"from": "program"})");
  EXPECT_EQ(discovery.effective_mode(), "cli");
  script.answer = [](const std::string&, const Json&) { return Json{{"from", "daemon"}}; };
  EXPECT_EQ(compact(discovery.get_components()["data"]), R"({"from": "daemon"})");
  EXPECT_EQ(script.probes, 4);
  EXPECT_EQ(script.clients, 1);
}

TEST_F(ModeTest, AutoProbeFailureMeansTheProgramSilently) {
  script.probe_throws = true;
  auto discovery = client("auto");
  Capture capture;
  EXPECT_EQ(compact(discovery.get_components()["data"]), R"({"from": "program"})");
  EXPECT_EQ(discovery.effective_mode(), "cli");
  // Not even the debug line about the resolved mode is written, although a probe that answers
  // false does leave one.
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(ModeTest, AvailabilityNamesTheTransportUsed) {
  program.set_scenario(Json::parse(R"({"status": {"data": {"status": "ready", "files_indexed": 1}}})"));
  script.answer = [](const std::string&, const Json&) { return Json{{"status", "ready"}, {"files_indexed", 2}}; };
  // Separate client objects are used for the two states, so neither inherits a remembered probe.
  // The file counts differ, 1 from the program and 2 from the daemon, to prove that the named mode
  // is the one that answered.
  EXPECT_EQ(client("auto").check_availability()["mode"], "cli");
  script.running = true;
  EXPECT_EQ(compact(client("auto").check_availability()),
            R"({"success": true, "available": true, "ready": true, "status": "ready", "files_indexed": 2, "symbols_indexed": 0, "mode": "mcp"})");
}

TEST_F(ModeTest, DaemonReceivesTheArgumentsUnchanged) {
  auto discovery = client("mcp");
  // Null values and lists reach the daemon as they are, while the command line drops the first and
  // joins the second. Null in place of the arguments still becomes an empty object.
  discovery.run_mcp_query("t", Json::parse(R"({"a": null, "b": [1]})"));
  discovery.run_mcp_query("t", nullptr);
  ASSERT_EQ(script.calls.size(), 2u);
  EXPECT_EQ(compact(script.calls[0].second), R"({"a": null, "b": [1]})");
  EXPECT_EQ(compact(script.calls[1].second), "{}");
}

TEST_F(ModeTest, DaemonPaging) {
  const Json all = records(5);
  // Serves real slices of five records. With limit 2 the offsets are 0, 2 and 4; at the last one 4
  // + 2 is not below 5, so has_more turns false after a page of one.
  script.answer = [&](const std::string&, const Json& args) {
    const auto offset = args["offset"].get<std::size_t>();
    const auto limit = args["limit"].get<std::size_t>();
    Json page = Json::array();
    for (std::size_t i = offset; i < std::min(all.size(), offset + limit); ++i) page.push_back(all[i]);
    return Json{{"callers", page}, {"total_count", 5}, {"has_more", offset + limit < all.size()}};
  };
  auto discovery = client("mcp");
  EXPECT_EQ(discovery.get_callers("m.f", 2, 2)["data"]["fetched_count"], 5);
  ASSERT_EQ(script.calls.size(), 3u);
  EXPECT_EQ(compact(script.calls[0].second), R"({"action": "callers", "fqn": "m.f", "depth": 2, "limit": 2, "offset": 0})");
  EXPECT_EQ(script.calls[2].second["offset"], 4);

  script.calls.clear();
  // A copy is needed because the next line replaces script.answer; a wrapper that called
  // script.answer itself would recurse without end.
  auto inner = script.answer;
  script.answer = [&](const std::string& tool, const Json& args) -> Json {
    // Breaks the second page only. The first page's records are discarded, and as the text is no
    // connection error, the program is not tried.
    if (args["offset"] == 2) throw std::runtime_error("page 2 broke");
    return inner(tool, args);
  };
  EXPECT_EQ(compact(discovery.get_callers("m.f", 2, 2)), R"({"success": false, "error": "MCP call failed: page 2 broke"})");
}

TEST_F(ModeTest, DaemonListQueryFallsBackFromTheFirstPage) {
  program.set_scenario(Json{{"symbol/references", Json{{"records", records(3)}}}});
  script.answer = [](const std::string&, const Json& args) -> Json {
    // The first page succeeds and promises more, then the connection is lost on the next. The list
    // must start over on the program at offset 0, so that no record from the daemon is mixed into
    // the result.
    if (args["offset"] == 0) return Json{{"references", Json::array({"from daemon"})}, {"has_more", true}};
    throw MCPClientError("Cannot connect to quenz-vektan daemon: Connection refused");
  };
  auto discovery = client("mcp");
  const Json result = discovery.get_references("m.f", 2);
  EXPECT_EQ(compact(result["data"]["references"]), compact(records(3)));
  EXPECT_EQ(argument_lists(program)[0].back(), "0");
  EXPECT_EQ(discovery.effective_mode(), "cli");
}

// ------------------------------------------- the whole road, over the socket

TEST(VektanDiscovery, AutoModeOverTheDaemonSocketAndBackToTheProgram) {
  TempDir repo;
  const Json scenario = Json::parse(R"({
    "status": {"data": {"status": "ready", "files_indexed": 2, "symbols_indexed": 5}},
    "files": {"records": [{"path": "a.py"}, {"path": "b.py"}, {"path": "c.py"}]}})");
  // Both fakes serve the same scenario, so the answers look alike and only the reported mode and
  // the call counts tell them apart.
  FakeVektanProgram program(scenario);
  FakeVektanDaemon daemon(repo.path(), scenario);
  VektanDiscovery discovery(repo.path(), "auto");

  EXPECT_EQ(discovery.check_availability()["mode"], "mcp");
  EXPECT_EQ(compact(discovery.list_files(std::nullopt, std::nullopt, std::nullopt, true, 2)["data"]),
            R"({"files": [{"path": "a.py"}, {"path": "b.py"}, {"path": "c.py"}], "total_count": 3, "fetched_count": 3})");
  // One status call plus two pages, since three records at limit 2 need offsets 0 and 2. The auto
  // probe does not show up in this count.
  EXPECT_EQ(daemon.calls().size(), 3u);

  // The client still remembers the daemon as running, so the next query fails on the connection
  // first and then falls back, which produces the single warning.
  daemon.stop();
  Capture capture;
  EXPECT_EQ(discovery.list_files()["data"]["fetched_count"], 3);
  EXPECT_EQ(discovery.effective_mode(), "cli");
  ASSERT_EQ(capture.messages(Level::Warning).size(), 1u);
  EXPECT_EQ(capture.messages(Level::Warning)[0].rfind("MCP daemon unavailable, falling back to CLI mode: Cannot connect", 0), 0u);
  // Auto mode probes again here, finds no daemon and uses the program. Together with the list
  // query, which fits on one page at the default limit, that makes the two program calls counted
  // below.
  EXPECT_EQ(discovery.check_availability()["mode"], "cli");
  EXPECT_EQ(program.calls().size(), 2u);
}

}  // namespace
}  // namespace quenz_brolt::core::indexer
