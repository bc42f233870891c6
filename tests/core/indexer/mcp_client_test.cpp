/*
 * Runs a real MCPClient against a scripted fake daemon that shares a temporary repository folder
 * with it, so the two meet at the socket path derived from that folder. Each scenario maps a tool
 * name to the answer or failure the fake gives, and the tests check both what the client returns
 * or throws and what the daemon logged. Covered are the handshake, result decoding, the liveness
 * probe, error texts, long socket paths and paging. A daemon has to exist before the client calls
 * it, since a missing socket is itself an error case.
 */
#include "core/indexer/mcp_client.hpp"

#include "core/indexer/vektan_probe.hpp"
#include "fakes/vektan_fakes.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quenz_brolt::core::indexer {
namespace {

using testing::FakeVektanDaemon;
using testing::TempDir;
using util::Json;
using namespace std::chrono_literals;

// The index in each name makes order and completeness checkable: records(1203) runs from f0.py to
// f1202.py.
Json records(int count) {
  Json out = Json::array();
  for (int i = 0; i < count; ++i) out.push_back(Json{{"path", "f" + std::to_string(i) + ".py"}});
  return out;
}

TEST(MCPClient, CallsAToolAfterTheHandshake) {
  TempDir repo;
  FakeVektanDaemon daemon(repo.path(), Json::parse(R"({"files": {"records": [{"path": "a.py"}, {"path": "b.py"}, {"path": "c.py"}]}})"));
  MCPClient client(repo.path());
  const Json args = Json::parse(R"({"include_stats": true, "pattern": null, "limit": 2, "offset": 0})");
  const Json page = client.call_tool("files", args);
  // Limit 2 out of three records leaves one over, hence has_more is true while total_count stays
  // 3. Comparing text also pins the key order.
  EXPECT_EQ(util::to_json_compact(page),
            R"({"files": [{"path": "a.py"}, {"path": "b.py"}], "total_count": 3, "has_more": true})");
  daemon.stop();
  ASSERT_EQ(daemon.calls().size(), 1u);
  EXPECT_EQ(daemon.calls()[0].tool, "files");
  // The null pattern must reach the daemon as sent, not be dropped.
  EXPECT_EQ(daemon.calls()[0].arguments, args);
  EXPECT_EQ(daemon.methods(), (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call"}));
}

TEST(MCPClient, ReadsStructuredTextAndPlainResults) {
  TempDir repo;
  FakeVektanDaemon daemon(repo.path(), Json::parse(R"({
    "status": {"data": {"status": "ready"}, "structured": true},
    "architecture": {"data": {"components": []}},
    "tests": {"stdout": "not a document"}})"));
  MCPClient client(repo.path());
  EXPECT_EQ(client.call_tool("status", Json::object()), Json::parse(R"({"status": "ready"})"));
  EXPECT_EQ(client.call_tool("architecture", Json::object()), Json::parse(R"({"components": []})"));
  // Output that is not JSON comes back as a JSON string instead of raising an error.
  EXPECT_EQ(client.call_tool("tests", Json::object()), Json("not a document"));
}

TEST(MCPClient, SkipsNotificationsAndAnswersTheDaemonsPing) {
  TempDir repo;
  FakeVektanDaemon daemon(repo.path(), Json::parse(R"({"status": {"data": {"status": "ready"}}})"), {.silent = false, .chatty = true});
  MCPClient client(repo.path());
  EXPECT_EQ(client.call_tool("status", Json::object()), Json::parse(R"({"status": "ready"})"));
  daemon.stop();
  // The closing "response" is the client's answer to the ping, logged after tools/call;
  // notifications must not be mistaken for the tool's result.
  EXPECT_EQ(daemon.methods(),
            (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call", "response"}));
}

// A socket file that nothing listens on, as a daemon that died leaves it.
void leave_stale_socket(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  // Binding creates the socket file, and closing the descriptor does not remove it. As listen is
  // never called, a later connect finds the file but is refused. ASSERT_EQ requires this helper to
  // return void.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

TEST(MCPClient, DaemonRunningProbe) {
  TempDir repo;
  // The two timeouts lie far apart so that the silent daemon below shows which one governs the
  // handshake: 0.3s in the message means connect_timeout.
  MCPClient client(repo.path(), {.connect_timeout = 300ms, .call_timeout = 60s});
  EXPECT_FALSE(client.is_daemon_running()) << "no socket file";
  leave_stale_socket(client.socket_path());
  EXPECT_FALSE(client.is_daemon_running()) << "stale socket file";
  {
    // This daemon starts on the path where the stale file still lies, and the inner scope ends it
    // before the next probe.
    FakeVektanDaemon daemon(repo.path(), Json::object());
    EXPECT_TRUE(client.is_daemon_running());
  }
  EXPECT_FALSE(client.is_daemon_running()) << "daemon stopped";
  FakeVektanDaemon silent(repo.path(), Json::object(), {.silent = true, .chatty = false});
  const auto start = std::chrono::steady_clock::now();
  try {
    // Silence is reported by throwing, unlike a missing or refused socket, which yields false.
    client.is_daemon_running();
    ADD_FAILURE() << "a daemon that never answers the handshake is an error";
  } catch (const MCPClientError& e) {
    EXPECT_STREQ(e.what(), "quenz-vektan daemon timeout: no answer within 0.3s");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(MCPClient, FailuresAreClientErrorsThatTellConnectionTroubleApart) {
  TempDir repo;
  const std::string socket = MCPClient::socket_path_for(repo.path()).string();
  struct Case {
    const char* name;
    const char* scenario;  // none: no daemon at all
    std::string message;
    bool connection_error;  // the discovery client falls back to the program
  };
  const Case cases[] = {
      {"no daemon", nullptr, "Cannot connect to quenz-vektan daemon at " + socket + ": No such file or directory", true},
      {"tool error", R"({"t": {"error": "tool not found"}})", "tool not found", false},
      {"unscripted tool", R"({})", "unknown tool: t", false},
      {"JSON-RPC error", R"({"t": {"rpc_error": {"code": -32602, "message": "Unknown tool"}}})",
       "quenz-vektan daemon error -32602: Unknown tool", false},
      {"slow answer", R"({"t": {"delay": 2, "data": {}}})", "quenz-vektan daemon timeout: no answer within 0.25s", true},
      {"dropped connection", R"({"t": {"drop": true}})",
       "Connection error: the quenz-vektan daemon closed the connection", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakeVektanDaemon> daemon;
    // The optional stays empty for the first case. Otherwise each round gets its own daemon,
    // destroyed at the end of the round so that the next can use the same path.
    if (c.scenario) daemon.emplace(repo.path(), Json::parse(c.scenario));
    // The slow answer takes 2 seconds against a call timeout of 250ms, which gives the 0.25s in
    // its message.
    MCPClient client(repo.path(), {.connect_timeout = 1s, .call_timeout = 250ms});
    try {
      client.call_tool("t", Json::object());
      ADD_FAILURE() << "no error";
    } catch (const MCPClientError& e) {
      EXPECT_EQ(e.what(), c.message);
      // The classification sees only the message text, so rewording an error can change whether it
      // counts as connection trouble.
      EXPECT_EQ(vektan_probe::is_connection_error(e.what()), c.connection_error);
    }
  }
}

TEST(MCPClient, ReachesASocketPathTooLongForAnAddress) {
  TempDir base;
  // The two folder names alone add over 120 characters, yet each is short enough to be a valid
  // file name.
  const fs::path repo = base.path() / std::string(60, 'r') / std::string(60, 's');
  fs::create_directories(repo);
  // Guards the premise: 108 bytes is the size of sun_path on Linux, so this path cannot be put
  // into an address directly.
  ASSERT_GT(MCPClient::socket_path_for(repo).string().size(), 108u);
  FakeVektanDaemon daemon(repo, Json::parse(R"({"status": {"data": {"status": "ready"}}})"));
  MCPClient client(repo);
  EXPECT_TRUE(client.is_daemon_running());
  EXPECT_EQ(client.get_index_status(), Json::parse(R"({"status": "ready"})"));
}

TEST(MCPClient, GathersEveryPageOfFilesAndSymbols) {
  TempDir repo;
  Json scenario = Json::object();
  // With 500 per page, 1203 records need three calls, at offsets 0, 500 and 1000, the last
  // bringing 203.
  scenario["files"] = Json{{"records", records(1203)}};
  scenario["search/symbols"] = Json{{"records", Json::parse(R"([{"fqn": "a.A"}, {"fqn": "b.B"}])")}};
  FakeVektanDaemon daemon(repo.path(), scenario);
  MCPClient client(repo.path());

  const Json files = client.list_files_all();
  ASSERT_TRUE(files.is_array());
  EXPECT_EQ(files.size(), 1203u);
  EXPECT_EQ(files[1202]["path"], "f1202.py");
  const Json symbols = client.search_symbols_all("%", "class");
  EXPECT_EQ(symbols, Json::parse(R"([{"fqn": "a.A"}, {"fqn": "b.B"}])"));

  const auto calls = daemon.calls();
  // Three calls for files plus one for symbols, whose two records fit in the first page.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(util::to_json_compact(calls[0].arguments), R"({"include_stats": true, "limit": 500, "offset": 0})");
  EXPECT_EQ(calls[1].arguments["offset"], 500);
  EXPECT_EQ(calls[2].arguments["offset"], 1000);
  EXPECT_EQ(calls[3].tool, "search");
  EXPECT_EQ(util::to_json_compact(calls[3].arguments),
            R"({"action": "symbols", "query": "%", "kind": "class", "limit": 500, "offset": 0})");
}

TEST(MCPClient, RepositoryRootDefaultsToTheWorkingFolder) {
  TempDir repo;
  // Declared after the temporary folder, the guard is destroyed before it.
  testing::CwdGuard cwd(repo.path());
  MCPClient client;
  EXPECT_EQ(client.repo_root(), repo.path());
  EXPECT_EQ(client.socket_path(), repo.path() / ".quenz-vektan" / "daemon.sock");
}

}  // namespace
}  // namespace quenz_brolt::core::indexer
