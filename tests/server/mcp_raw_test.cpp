// The built program's tool server driven through pipes: the exact bytes of
// its answers, cancellation, the end of the input, oversize lines, and an
// output that stays JSON while tools print and run children.
#include "descriptions/tool_blurbs.hpp"
#include "fakes/vektan_fakes.hpp"
#include "support/support.hpp"
#include "util/json_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>

namespace quenz_brolt {
namespace {

using testing::GitRepo;
using testing::RunResult;
using Json = nlohmann::ordered_json;

// Puts the line end after each line, the last one too, so {"a", "b"} becomes "a\nb\n" and an empty
// list becomes an empty string. Tests build both inputs and expected outputs with it, so an
// expected output also demands the line feed that closes the final answer.
std::string join(const std::vector<std::string>& lines, std::string_view end = "\n") {
  std::string text;
  for (const auto& line : lines) text += line + std::string(end);
  return text;
}

// Starts the program once with the argument "mcp" in the repository's folder and returns its exit
// status, output and error text. The whole input is fixed before the start, so a test cannot wait
// for one answer before it sends the next line. Overlap between requests has to come from the
// lines themselves, as with the slow calls of SlowIndexer.
RunResult serve(const GitRepo& repo, const std::string& input, std::vector<std::pair<std::string, std::string>> env = {}) {
  testing::RunOptions options;
  options.cwd = repo.path();
  options.input = input;
  options.env = testing::git_env(repo.home());
  // The extra variables follow the git settings made for the repository's own home. The list is
  // taken by value, so its pairs can be moved out.
  for (auto& e : env) options.env.push_back(std::move(e));
  return testing::run_program({"mcp"}, options);
}

// Turns each output line into one message. A line that is not JSON is reported as a failure with
// its text and adds no element, so later messages move up one place. Callers therefore assert the
// size before they index into the result. The line feed at the very end gives no extra empty line.
std::vector<Json> parse_lines(const std::string& out) {
  std::vector<Json> messages;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    EXPECT_NO_THROW(messages.push_back(util::parse_json(line))) << line;
  }
  return messages;
}

// The revision agreed here decides how later calls are answered: under 2025-11-25 a bad tool
// argument comes back as a result with isError, under 2025-06-18 as a protocol error. Both
// handshakes use id 0, which keeps them apart from the requests that follow.
const std::string INIT_2025_11 =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
const std::string INIT_2025_06 =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
// Requests are written without spaces, answers with one space after each colon and comma. The
// answers are compared as text, so this spacing and the order of the keys are part of what is
// tested.
const std::string INIT_ANSWER_2025_11 =
    R"({"jsonrpc": "2.0", "id": 0, "result": {"protocolVersion": "2025-11-25", "capabilities": {"tools": {"listChanged": false}}, "serverInfo": {"name": "quenz-brolt", "version": "0.1.0"}}})";
const std::string INIT_ANSWER_2025_06 =
    R"({"jsonrpc": "2.0", "id": 0, "result": {"protocolVersion": "2025-06-18", "capabilities": {"tools": {"listChanged": false}}, "serverInfo": {"name": "quenz-brolt", "version": "0.1.0"}}})";
// A bare member without braces, to be spliced into a params object. It needs a comma before it
// when other members come first, and the request text after it closes both params and the message
// with "}}". A request that carries it names its own revision and is answered without an
// initialize before it.
const std::string META =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
// The counterpart in the answers: the last member of a result under the current revision, again
// followed by the "}}" that closes result and message.
const std::string SERVER_META = R"("_meta": {"io.modelcontextprotocol/serverInfo": {"name": "quenz-brolt", "version": "0.1.0"}})";
// The same list, newest first, is expected in two places: as supportedVersions of server/discover
// and as data.supported of the -32022 error.
const std::string VERSIONS = R"(["2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"])";

// One conversation with a fresh server. The name becomes part of the test's name, so it has to be
// unique and made of letters, digits and underscores.
struct RawCase {
  const char* name;
  std::vector<std::string> input;
  // Can be shorter than the input, because some lines get no answer. In
  // notifications_and_responses_get_no_answer seven lines go in, among them an empty one, and just
  // the ping is answered.
  std::vector<std::string> output;
};

// The lines of one case share the server's state. Before initialize, tools/list and tools/call are
// refused with -32600 while ping is answered. A repeated initialize is accepted and changes the
// revision for the calls after it: structured_content_from_2025_06_18 makes the same call under
// 2025-03-26 and then 2025-06-18, and just the second answer has structuredContent. An invalid
// message keeps its id in the error when that id is a string or an integer; otherwise the error
// has id null.
std::vector<RawCase> raw_cases() {
  // In text_after_the_message the length 62 is 40 bytes of JSON, one zero byte and 21 bytes of
  // text. Without it the string would end at the zero byte and the rest would not be sent. In
  // version_counter_offer an initialize that asks for 2026-07-28 gets 2025-11-25, since that newer
  // revision is named per request in _meta. For the same reason current_revision expects
  // initialize to be an unknown method there, and 2025-11-25 inside _meta to be unsupported
  // although the list contains it.
  return {
      {"request_before_initialize",
       {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quenz_brolt_check"}})",
        R"({"jsonrpc":"2.0","id":3,"method":"ping"})"},
       {R"({"jsonrpc": "2.0", "id": 1, "error": {"code": -32600, "message": "Invalid Request: server not initialized"}})",
        R"({"jsonrpc": "2.0", "id": 2, "error": {"code": -32600, "message": "Invalid Request: server not initialized"}})",
        R"({"jsonrpc": "2.0", "id": 3, "result": {}})"}},
      {"version_echo",
       {R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
        R"({"jsonrpc":"2.0","id":"b","method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
        R"({"jsonrpc":"2.0","id":"c","method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
        INIT_2025_11},
       {R"({"jsonrpc": "2.0", "id": "a", "result": {"protocolVersion": "2024-11-05", "capabilities": {"tools": {"listChanged": false}}, "serverInfo": {"name": "quenz-brolt", "version": "0.1.0"}}})",
        R"({"jsonrpc": "2.0", "id": "b", "result": {"protocolVersion": "2025-03-26", "capabilities": {"tools": {"listChanged": false}}, "serverInfo": {"name": "quenz-brolt", "version": "0.1.0"}}})",
        R"({"jsonrpc": "2.0", "id": "c", "result": {"protocolVersion": "2025-06-18", "capabilities": {"tools": {"listChanged": false}}, "serverInfo": {"name": "quenz-brolt", "version": "0.1.0"}}})",
        INIT_ANSWER_2025_11}},
      {"version_counter_offer",
       {R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2023-01-01"}})",
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2026-07-28"}})",
        R"({"jsonrpc":"2.0","id":9,"method":"initialize","params":{"protocolVersion":20250618}})"},
       {INIT_ANSWER_2025_11, INIT_ANSWER_2025_11,
        R"({"jsonrpc": "2.0", "id": 9, "error": {"code": -32602, "message": "Invalid params: protocolVersion must be a string"}})"}},
      {"text_after_the_message",
       {std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\0 trailing garbage {{{", 62),
        "\xEF\xBB\xBF{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}", R"({"jsonrpc":"2.0","id":3,"method":"ping"})"},
       {R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32700, "message": "Parse error"}})",
        R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32700, "message": "Parse error"}})",
        R"({"jsonrpc": "2.0", "id": 3, "result": {}})"}},
      {"unparsable_and_invalid_messages",
       {"{not json", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", R"("text")",
        R"({"jsonrpc":"1.0","id":1,"method":"ping"})", R"({"id":2,"method":"ping"})", R"({"jsonrpc":"2.0","id":3})",
        R"({"jsonrpc":"2.0","id":4,"method":5})", R"({"jsonrpc":"2.0","id":{"x":1},"method":"ping"})",
        R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"jsonrpc":"2.0","id":5,"method":"ping","params":[1]})"},
       {R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32700, "message": "Parse error"}})",
        R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32600, "message": "Invalid Request"}})",
        R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32600, "message": "Invalid Request"}})",
        R"({"jsonrpc": "2.0", "id": 1, "error": {"code": -32600, "message": "Invalid Request"}})",
        R"({"jsonrpc": "2.0", "id": 2, "error": {"code": -32600, "message": "Invalid Request"}})",
        R"({"jsonrpc": "2.0", "id": 3, "error": {"code": -32600, "message": "Invalid Request"}})",
        R"({"jsonrpc": "2.0", "id": 4, "error": {"code": -32600, "message": "Invalid Request"}})",
        R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32600, "message": "Invalid Request: id must be a string or an integer"}})",
        R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32600, "message": "Invalid Request: id must be a string or an integer"}})",
        R"({"jsonrpc": "2.0", "id": 5, "error": {"code": -32600, "message": "Invalid Request: params must be an object"}})"}},
      {"notifications_and_responses_get_no_answer",
       {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", R"({"jsonrpc":"2.0","method":"notifications/whatever","params":{}})",
        R"({"jsonrpc":"2.0","id":7,"result":{}})", R"({"jsonrpc":"2.0","id":8,"error":{"code":1,"message":"x"}})", "",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":42}})",
        R"({"jsonrpc":"2.0","id":1,"method":"ping"})"},
       {R"({"jsonrpc": "2.0", "id": 1, "result": {}})"}},
      {"unknown_method_tool_and_arguments",
       {INIT_2025_11, R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quenz_brolt_nothing","arguments":{}}})",
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"quenz_brolt_check","arguments":[1]}})",
        R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"arguments":{}}})"},
       {INIT_ANSWER_2025_11, R"({"jsonrpc": "2.0", "id": 1, "error": {"code": -32601, "message": "Method not found: resources/list"}})",
        R"({"jsonrpc": "2.0", "id": 2, "error": {"code": -32602, "message": "Unknown tool: quenz_brolt_nothing"}})",
        R"({"jsonrpc": "2.0", "id": 3, "error": {"code": -32602, "message": "Invalid params: arguments must be an object"}})",
        R"({"jsonrpc": "2.0", "id": 4, "error": {"code": -32602, "message": "Invalid params: name must be a string"}})"}},
      {"argument_errors_as_results_from_2025_11_25",
       {INIT_2025_11, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quenz_brolt_file_stats","arguments":{}}})",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quenz_brolt_file_stats","arguments":{"path":"a.txt","x":1}}})"},
       {INIT_ANSWER_2025_11,
        R"({"jsonrpc": "2.0", "id": 1, "result": {"content": [{"type": "text", "text": "Invalid arguments for tool quenz_brolt_file_stats: 'path' is required"}], "isError": true}})",
        R"({"jsonrpc": "2.0", "id": 2, "result": {"content": [{"type": "text", "text": "Invalid arguments for tool quenz_brolt_file_stats: 'x' is not an argument of this tool"}], "isError": true}})"}},
      {"argument_errors_as_protocol_errors_before",
       {INIT_2025_06, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quenz_brolt_file_stats","arguments":{"path":7}}})"},
       {INIT_ANSWER_2025_06,
        R"({"jsonrpc": "2.0", "id": 1, "error": {"code": -32602, "message": "Invalid arguments for tool quenz_brolt_file_stats: 'path' must be string"}})"}},
      {"structured_content_from_2025_06_18",
       {R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quenz_brolt_file_stats","arguments":{"path":"a.txt"}}})",
        INIT_2025_06, R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quenz_brolt_file_stats","arguments":{"path":"a.txt"}}})"},
       {R"({"jsonrpc": "2.0", "id": 0, "result": {"protocolVersion": "2025-03-26", "capabilities": {"tools": {"listChanged": false}}, "serverInfo": {"name": "quenz-brolt", "version": "0.1.0"}}})",
        R"({"jsonrpc": "2.0", "id": 1, "result": {"content": [{"type": "text", "text": "{\n  \"path\": \"a.txt\",\n  \"type\": \"file\",\n  \"size\": 4,\n  \"lines\": 2\n}"}], "isError": false}})",
        INIT_ANSWER_2025_06,
        R"({"jsonrpc": "2.0", "id": 2, "result": {"content": [{"type": "text", "text": "{\n  \"path\": \"a.txt\",\n  \"type\": \"file\",\n  \"size\": 4,\n  \"lines\": 2\n}"}], "structuredContent": {"path": "a.txt", "type": "file", "size": 4, "lines": 2}, "isError": false}})"}},
      {"current_revision",
       {R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{)" + META + "}}",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quenz_brolt_file_stats","arguments":{"path":"a.txt"},)" + META + "}}",
        R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2027-01-01","io.modelcontextprotocol/clientCapabilities":{}}}})",
        R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25"}}})",
        R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
        R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{"protocolVersion":"2026-07-28","capabilities":{},"clientInfo":{"name":"t","version":"1"},)" + META + "}}",
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"quenz_brolt_file_stats","arguments":{},)" + META + "}}"},
       {R"({"jsonrpc": "2.0", "id": 1, "result": {"supportedVersions": )" + VERSIONS +
            R"(, "capabilities": {"tools": {"listChanged": false}}, "resultType": "complete", "ttlMs": 3600000, "cacheScope": "public", )" +
            SERVER_META + "}}",
        R"({"jsonrpc": "2.0", "id": 2, "result": {"content": [{"type": "text", "text": "{\n  \"path\": \"a.txt\",\n  \"type\": \"file\",\n  \"size\": 4,\n  \"lines\": 2\n}"}], "structuredContent": {"path": "a.txt", "type": "file", "size": 4, "lines": 2}, "isError": false, "resultType": "complete", )" +
            SERVER_META + "}}",
        R"({"jsonrpc": "2.0", "id": 3, "error": {"code": -32022, "message": "Unsupported protocol version: 2027-01-01", "data": {"supported": )" +
            VERSIONS + R"(, "requested": "2027-01-01"}}})",
        R"({"jsonrpc": "2.0", "id": 4, "error": {"code": -32022, "message": "Unsupported protocol version: 2025-11-25", "data": {"supported": )" +
            VERSIONS + R"(, "requested": "2025-11-25"}}})",
        R"({"jsonrpc": "2.0", "id": 5, "error": {"code": -32602, "message": "Invalid params: _meta must hold io.modelcontextprotocol/clientCapabilities"}})",
        R"({"jsonrpc": "2.0", "id": 6, "error": {"code": -32601, "message": "Method not found: initialize"}})",
        R"({"jsonrpc": "2.0", "id": 7, "result": {"content": [{"type": "text", "text": "Invalid arguments for tool quenz_brolt_file_stats: 'path' is required"}], "isError": true, "resultType": "complete", )" +
            SERVER_META + "}}"}},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RawCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

class RawProtocol : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawProtocol, AnswersByteForByte) {
  GitRepo repo;
  repo.write("a.txt", "x\ny\n");
  const RawCase& c = GetParam();
  const RunResult r = serve(repo, join(c.input));
  EXPECT_EQ(r.status, 0) << r.err;
  // One comparison of the whole output, so a missing, additional or reordered answer fails just as
  // a wrong byte does.
  EXPECT_EQ(r.out, join(c.output));
}

// The last argument names each test after its case instead of its index, so a single case can be
// picked with a filter and keeps its name when others are inserted before it.
INSTANTIATE_TEST_SUITE_P(Cases, RawProtocol, ::testing::ValuesIn(raw_cases()),
                         [](const ::testing::TestParamInfo<RawCase>& case_info) { return std::string(case_info.param.name); });

// The input lines end with carriage return and line feed, the expected answers with a line feed
// alone: the client's line ends are not copied into the output.
TEST(RawProtocolLines, CarriageReturnLineEndsAreDropped) {
  GitRepo repo;
  const RunResult r = serve(repo, join({INIT_2025_11, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"}, "\r\n"));
  EXPECT_EQ(r.out, join({INIT_ANSWER_2025_11, R"({"jsonrpc": "2.0", "id": 1, "result": {}})"}));
}

TEST(RawProtocolLines, LastLineWithoutLineFeedIsAnswered) {
  GitRepo repo;
  // The request is passed without join, which would add the very line feed that this test leaves
  // out.
  const RunResult r = serve(repo, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  EXPECT_EQ(r.out, "{\"jsonrpc\": \"2.0\", \"id\": 1, \"result\": {}}\n");
}

// The long line gets one error with id null, although it contains id 1, and the request behind it
// is answered as usual. The reader therefore has to drop the rest of the long line and go on at
// the next line feed, not take the remainder for a new message.
TEST(RawProtocolLines, LineOverTheLimitIsRefusedAndSkipped) {
  GitRepo repo;
  std::string input = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
  // The padding alone is 64 * 1024 * 1024 = 67108864 bytes, exactly the limit named in the error,
  // so the JSON around it is what takes the line over.
  input.append(64u * 1024u * 1024u, 'x');
  input += "\"}}\n";
  input += R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  input += "\n";
  const RunResult r = serve(repo, input);
  EXPECT_EQ(r.out, join({R"({"jsonrpc": "2.0", "id": null, "error": {"code": -32600, "message": "Invalid Request: message longer than 67108864 bytes"}})",
                         R"({"jsonrpc": "2.0", "id": 2, "result": {}})"}));
}

TEST(RawProtocolLifetime, EndOfInputEndsTheServerAtOnce) {
  GitRepo repo;
  // The steady clock cannot jump when the system time is set. The measured time includes starting
  // the process, so the one second below covers the start as well as the end.
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = serve(repo, "");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_LT(elapsed, std::chrono::seconds(1));
}

// A scan whose indexer answers its status query after a delay keeps the
// server busy while later lines arrive.
class SlowIndexer : public ::testing::Test {
 protected:
  // The delay applies to the indexer's "status" answer. It has to be long enough for the server to
  // read the lines after the slow call while that call still runs; with a shorter one the
  // cancellation tests would depend on timing.
  SlowIndexer()
      : program_(util::parse_json(
            R"({"status": {"delay": 0.6, "data": {"status": "ready", "files_indexed": 1, "symbols_indexed": 1}}})")) {
    repo_.write(".analysis/demo-20260102-030405/state.json", "{}");
  }
  // The id is written as a JSON number. That matters to the cancellation tests, where the number 1
  // and the string "1" are different ids.
  std::string slow_call(int id) const {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"quenz_brolt_config_scan","arguments":{}}})";
  }
  // The fake program's variables are what bring it into the server's environment; serve alone
  // would start the server without them.
  RunResult run(const std::vector<std::string>& lines) const { return serve(repo_, join(lines), program_.env()); }

  GitRepo repo_;
  testing::FakeVektanProgram program_;
};

// Request 1 occupies the server while request 2 waits, so the cancellation arrives before request
// 2 has begun. Three messages remain: the handshake, the answer to 1 and the answer to the ping,
// in that order.
TEST_F(SlowIndexer, CancellingAQueuedRequestDropsIt) {
  const RunResult r = run({INIT_2025_11, slow_call(1), slow_call(2),
                           R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2,"reason":"x"}})",
                           R"({"jsonrpc":"2.0","id":3,"method":"ping"})"});
  const auto messages = parse_lines(r.out);
  ASSERT_EQ(messages.size(), 3u) << r.out;
  EXPECT_EQ(messages[1]["id"], 1);
  EXPECT_EQ(messages[2]["id"], 3);
}

// Here the cancelled call has already started. No answer and no error may appear for id 1, which
// leaves the handshake and the ping.
TEST_F(SlowIndexer, CancellingTheRunningRequestSuppressesItsAnswer) {
  const RunResult r = run({INIT_2025_11, slow_call(1),
                           R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
                           R"({"jsonrpc":"2.0","id":2,"method":"ping"})"});
  const auto messages = parse_lines(r.out);
  ASSERT_EQ(messages.size(), 2u) << r.out;
  EXPECT_EQ(messages[1]["id"], 2);
}

// The notification names the string "1" while the running request has the number 1, so nothing is
// cancelled. The input also ends right behind it, so the answer shows in addition that a request
// already accepted is finished after the end of the input.
TEST_F(SlowIndexer, CancellingAnotherIdLeavesTheRequestAlone) {
  const RunResult r = run({INIT_2025_11, slow_call(1),
                           R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"1"}})"});
  const auto messages = parse_lines(r.out);
  ASSERT_EQ(messages.size(), 2u) << r.out;
  EXPECT_EQ(messages[1]["id"], 1);
  // Checked on top of the id, because an answer that merely reported a failed scan would have the
  // right id too.
  EXPECT_EQ(messages[1]["result"]["isError"], false) << r.out;
}

TEST(RawProtocolOutput, EveryLineIsJsonWhileToolsPrintAndRunChildren) {
  GitRepo repo;
  repo.write("README.md", "# demo\n");
  // Gives the repository a first commit before create_feature is asked to make a branch.
  repo.commit("start");
  const RunResult r = serve(
      repo, join({INIT_2025_11,
                  R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quenz_brolt_init","arguments":{"path":"app"}}})",
                  R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quenz_brolt_create_feature","arguments":{"name":"user login"}}})",
                  R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"quenz_brolt_list_workflows"}})"}));
  const auto messages = parse_lines(r.out);
  // The handshake and three calls. A line that a tool or a child process printed into the output
  // would already have failed in parse_lines.
  ASSERT_EQ(messages.size(), 4u) << r.out;
  const Json& init = messages[1]["result"]["structuredContent"];
  EXPECT_EQ(init["initialized"], true) << r.out;
  EXPECT_NE(init["paths_created"], Json::array());
  EXPECT_EQ(messages[2]["result"]["structuredContent"]["branch_created"], true) << r.out;
  // The number of workflows is fixed here, so adding or removing one means changing this line.
  EXPECT_EQ(messages[3]["result"]["structuredContent"]["count"], 16);
  // Searching backwards from position 0 can match at the start alone, so this is a test for the
  // prefix. It asks git for the branch instead of relying on the branch_created flag above.
  EXPECT_EQ(repo.current_branch().rfind("feature/001-", 0), 0u);
}

// Tool values nested near the writer's limit: every request gets its
// answer (one too deep for the answer is -32603 for its id) and the server
// ends normally.
TEST(RawProtocolOutput, DeeplyNestedToolValuesAreAnswered) {
  GitRepo repo;
  std::vector<std::string> input = {INIT_2025_11};
  // Nine depths around the limit, each in a feature folder of its own, so that one run meets both
  // values that fit into an answer and values that do not.
  for (int depth = 990; depth <= 998; ++depth) {
    const std::string folder = "specs/" + std::to_string(depth) + "-deep";
    // The two objects around the brackets count as two levels, hence depth - 2 arrays: for 990
    // there are 988 arrays, and the file is nested exactly 990 deep.
    repo.write(folder + "/.state/state.json",
               R"({"specify": {"status": "in_progress", "zz": )" + std::string(static_cast<std::size_t>(depth - 2), '[') +
                   std::string(static_cast<std::size_t>(depth - 2), ']') + "}}");
    // The depth doubles as the request id, so a failure names the depth that caused it.
    input.push_back(R"({"jsonrpc":"2.0","id":)" + std::to_string(depth) +
                    R"(,"method":"tools/call","params":{"name":"quenz_brolt_get_context","arguments":{"feature_dir":")" +
                    folder + R"("}}})");
  }
  input.push_back(R"({"jsonrpc":"2.0","id":"last","method":"ping"})");
  const RunResult r = serve(repo, join(input));
  EXPECT_EQ(r.status, 0) << r.err;
  const auto messages = parse_lines(r.out);
  // One answer for each line sent. An answer lost to a writing error, or a server that stopped
  // early, shows up here.
  ASSERT_EQ(messages.size(), input.size()) << r.err;
  int refused = 0;
  // Skips the handshake at the front and the ping at the end. The nine calls are messages 1 to 9,
  // and 989 + i gives their ids 990 to 998.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["id"], 989 + static_cast<int>(i));
    if (messages[i].contains("error")) {
      EXPECT_EQ(messages[i]["error"]["code"], -32603);
      ++refused;
    } else {
      EXPECT_EQ(messages[i]["result"]["isError"], false) << util::to_json_compact(messages[i]).substr(0, 300);
    }
  }
  // At least one depth is refused and at least one is answered, so the limit lies inside the
  // range. If the limit or the wrapping of the answer changes, the loop's bounds have to move with
  // it.
  EXPECT_GT(refused, 0);
  EXPECT_LT(refused, 9);
  EXPECT_EQ(messages.back()["id"], "last");
}

// Integer literals beyond 64 bits in tool arguments reach the checks as
// integers (saturated).
TEST(RawProtocolNumbers, HugeIntegerArgumentsStayIntegers) {
  // The arguments stay text because the literals do not fit a 64-bit integer: 99999999999999999999
  // is above 18446744073709551615. Read as floating-point numbers they would fail the integer type
  // check, and the range messages expected here would not appear.
  const struct {
    const char* arguments;
    const char* text;  // the answer's text holds this
  } cases[] = {
      {R"({"skill": "specify", "stage": 1, "chunk": 99999999999999999999})", "chunk must be between 1 and 1000"},
      {R"({"skill": "specify", "stage": 1, "chunk": -99999999999999999999})", "chunk must be between 1 and 1000"},
      {R"({"skill": "specify", "stage": -99999999999999999999})", "stage must be a positive integer"},
      // A valid request, for a stage the workflow does not have.
      {R"({"skill": "specify", "stage": 99999999999999999999})", R"("error_code": "STAGE_NOT_FOUND")"},
  };
  GitRepo repo;
  std::vector<std::string> input = {INIT_2025_11};
  for (const auto& c : cases) {
    // The handshake is already in the list, so its size gives ids from 1 and the answer to case i
    // is message i + 1.
    input.push_back(R"({"jsonrpc":"2.0","id":)" + std::to_string(input.size()) +
                    R"(,"method":"tools/call","params":{"name":"quenz_brolt_execute_stage","arguments":)" + c.arguments + "}}");
  }
  // This value is stopped by the schema's maximum, before the tool runs; the cases above reach the
  // tool's own checks. The two ways produce differently worded texts.
  input.push_back(R"({"jsonrpc":"2.0","id":99,"method":"tools/call","params":{"name":"quenz_brolt_list_files","arguments":{"max_files":99999999999999999999}}})");
  const RunResult r = serve(repo, join(input));
  const auto messages = parse_lines(r.out);
  // Four cases, the handshake and the list_files call make six messages.
  ASSERT_EQ(messages.size(), std::size(cases) + 2) << r.out;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string text = messages[i + 1]["result"]["content"][0]["text"];
    EXPECT_NE(text.find(cases[i].text), std::string::npos) << cases[i].arguments << ": " << text;
  }
  EXPECT_EQ(messages.back()["result"]["content"][0]["text"],
            "Invalid arguments for tool quenz_brolt_list_files: 'max_files' must be at most 10000");
}

TEST(RawProtocolTools, ListShowsTheFieldsTheRevisionAllows) {
  struct Case {
    const char* version;
    bool annotations;
    // Also stands for outputSchema, which appears from the same revision on as title.
    bool title;
  };
  const Case cases[] = {{"2024-11-05", false, false}, {"2025-03-26", true, false}, {"2025-06-18", true, true},
                        {"2025-11-25", true, true}};
  GitRepo repo;
  // A new server for each revision, so no handshake can influence the next one. Annotations appear
  // from 2025-03-26 on, title and outputSchema from 2025-06-18 on.
  for (const auto& c : cases) {
    const RunResult r = serve(
        repo, join({R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" + std::string(c.version) + R"("}})",
                    R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"}));
    const auto messages = parse_lines(r.out);
    ASSERT_EQ(messages.size(), 2u) << r.out;
    const Json& tools = messages[1]["result"]["tools"];
    const auto blurbs = descriptions::TOOL_BLURBS();
    // Has to hold before the loop, which uses one index for both lists and so also fixes the order
    // of the tools.
    ASSERT_EQ(tools.size(), blurbs.size()) << c.version;
    for (std::size_t i = 0; i < tools.size(); ++i) {
      const Json& tool = tools[i];
      EXPECT_EQ(tool["name"], std::string(blurbs[i].name));
      EXPECT_EQ(tool["description"], blurbs[i].description.full());
      EXPECT_EQ(tool["inputSchema"]["type"], "object");
      EXPECT_EQ(tool.contains("annotations"), c.annotations) << c.version;
      EXPECT_EQ(tool.contains("title"), c.title) << c.version;
      EXPECT_EQ(tool.contains("outputSchema"), c.title) << c.version;
    }
  }
}

}  // namespace
}  // namespace quenz_brolt
