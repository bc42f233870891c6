/*
 * Imitates the indexer in two forms that answer from a scenario. FakeVektanProgram writes the
 * scenario into a temporary directory and names it, with a call log, in environment variables;
 * calls() reads that log back. FakeVektanDaemon listens on a Unix socket and speaks JSON-RPC, one
 * message a line: serve_connection records the messages and turns the reply of fake_vektan::answer
 * into a tool result. The daemon's scenario and records are shared between the test and the
 * serving thread under mutex_.
 */
#include "fakes/vektan_fakes.hpp"

#include "core/indexer/mcp_client.hpp"
#include "util/files.hpp"
#include "util/pytext.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quenz_brolt::testing {

namespace {

using util::Json;

// The fakes directory comes first because a PATH lookup takes the first match; the rest stays, so
// other programs are still found.
std::string path_with_fakes() {
  const char* path = std::getenv("PATH");
  return fakes_dir().string() + ":" + (path ? path : "/usr/bin:/bin");
}

// The newline marks the end of the message, the same framing that serve_connection reads. If the
// client is gone, the rest is dropped without an error.
void send_line(int fd, const Json& message) {
  const std::string line = util::to_json_compact(message) + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

Json response(const Json& id, Json result) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  // The id goes back exactly as it came, number or string, since the client pairs answers with
  // requests by it.
  out["id"] = id;
  out["result"] = std::move(result);
  return out;
}

Json text_content(const std::string& text) {
  return Json::array({Json{{"type", "text"}, {"text", text}}});
}

}  // namespace

// ------------------------------------------------------------------ program

FakeVektanProgram::FakeVektanProgram(const Json& scenario)
    : path_("PATH", path_with_fakes()),
      scenario_("QB_FAKE_VEKTAN_SCENARIO", (dir_.path() / "scenario.json").string()),
      log_("QB_FAKE_VEKTAN_LOG", (dir_.path() / "calls.log").string()) {
  // dir_ is declared before the guards, so its path already exists when their values are built
  // from it.
  set_scenario(scenario);
}

// The file keeps its name, so the environment variables stay valid when the scenario changes.
void FakeVektanProgram::set_scenario(const Json& scenario) const { dir_.write("scenario.json", util::to_json(scenario)); }

std::vector<FakeVektanCall> FakeVektanProgram::calls() const {
  std::vector<FakeVektanCall> out;
  const auto text = util::read_file(dir_.path() / "calls.log");
  // A log that cannot be read, such as one not written yet, counts as no calls.
  if (!text) return out;
  for (const auto& line : util::py_splitlines(*text)) {
    const Json entry = util::parse_json(line);
    out.push_back({entry["args"].get<std::vector<std::string>>(), entry["cwd"].get<std::string>()});
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> FakeVektanProgram::env() const {
  return {{"PATH", path_with_fakes()},
          {"QB_FAKE_VEKTAN_SCENARIO", (dir_.path() / "scenario.json").string()},
          {"QB_FAKE_VEKTAN_LOG", (dir_.path() / "calls.log").string()}};
}

// ------------------------------------------------------------------- daemon

FakeVektanDaemon::FakeVektanDaemon(const fs::path& repo_root, Json scenario, FakeVektanDaemonOptions options)
    : socket_path_(core::indexer::MCPClient::socket_path_for(repo_root)), options_(options), scenario_(std::move(scenario)) {
  fs::create_directories(socket_path_.parent_path());
  std::error_code ec;
  // bind fails when the path already exists, so a socket file left behind has to go first. The
  // error code keeps a missing file from throwing.
  fs::remove(socket_path_, ec);

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string target = socket_path_.string();
  int dir_fd = -1;
  // sun_path must also hold the closing zero, hence >=: with 108 bytes, a path of 107 characters
  // still fits. A longer one is reached through a descriptor of its directory, which makes the
  // address short while the socket file still appears in its real place. The descriptor must stay
  // open until bind has resolved the path.
  if (target.size() >= sizeof addr.sun_path) {
    dir_fd = ::open(socket_path_.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    target = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + socket_path_.filename().string();
  }
  std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound = listen_fd >= 0 && ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::listen(listen_fd, 16) == 0;
  // The close calls below may overwrite errno before the message is built.
  const int bind_errno = errno;
  if (dir_fd >= 0) ::close(dir_fd);
  if (!bound) {
    if (listen_fd >= 0) ::close(listen_fd);
    throw std::runtime_error("fake daemon cannot listen on " + socket_path_.string() + ": " + std::strerror(bind_errno));
  }
  loop_.start(listen_fd, [this](int fd) { serve_connection(fd); });
}

FakeVektanDaemon::~FakeVektanDaemon() { stop(); }

void FakeVektanDaemon::stop() {
  // The destructor calls this again after an explicit stop(), and the file is removed only when
  // loop_.stop() returns true.
  if (!loop_.stop()) return;
  std::error_code ec;
  fs::remove(socket_path_, ec);
}

void FakeVektanDaemon::set_scenario(Json scenario) {
  std::lock_guard lock(mutex_);
  // Takes effect with the next message; a call already being answered works on its own copy.
  scenario_ = std::move(scenario);
}

std::vector<FakeDaemonCall> FakeVektanDaemon::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeVektanDaemon::methods() const {
  std::lock_guard lock(mutex_);
  return methods_;
}

bool FakeVektanDaemon::wait_readable(int fd, int timeout_ms) const { return loop_.wait_readable(fd, timeout_ms); }

bool FakeVektanDaemon::pause(double seconds) const { return loop_.pause(seconds); }

void FakeVektanDaemon::serve_connection(int fd) {
  std::string buffer;
  int server_ids = 0;
  for (;;) {
    if (!wait_readable(fd, -1)) return;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    buffer.append(buf, static_cast<std::size_t>(n));
    // One recv may bring several messages or only part of one. Complete lines are handled here,
    // and an unfinished tail waits in buffer for more bytes.
    for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
      const std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      Json message;
      try {
        message = util::parse_json(line);
      } catch (const std::exception&) {
        // A line that does not parse gets no answer and does not show up in methods().
        continue;
      }
      if (!message.is_object()) continue;
      // A message without a method is the client's answer to a request of the daemon, such as the
      // ping below.
      const std::string method = message.contains("method") ? message["method"].get<std::string>() : "response";
      Json scenario;
      {
        std::lock_guard lock(mutex_);
        methods_.push_back(method);
        scenario = scenario_;
      }
      // Notifications carry no id and expect no answer. A silent daemon stops here too, so
      // methods() grows while calls() stays empty.
      if (options_.silent || !message.contains("id") || method == "response") continue;
      const Json id = message["id"];
      const Json params = message.value("params", Json::object());
      if (method == "initialize") {
        Json result = Json::object();
        // The client's own version is echoed, so the handshake agrees on whatever it asked for.
        result["protocolVersion"] = params.value("protocolVersion", "2024-11-05");
        result["capabilities"] = Json{{"tools", Json::object()}};
        result["serverInfo"] = Json{{"name", "fake quenz-vektan"}, {"version", "1"}};
        send_line(fd, response(id, result));
        continue;
      }
      if (method != "tools/call") {
        send_line(fd, Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "Method not found"}}}});
        continue;
      }
      const std::string tool = params.value("name", "");
      const Json arguments = params.value("arguments", Json::object());
      {
        // Recorded before the delay and the drop, so calls() also lists calls that never got an
        // answer.
        std::lock_guard lock(mutex_);
        calls_.push_back({tool, arguments});
      }
      const fake_vektan::Reply reply = fake_vektan::answer(scenario, tool, arguments);
      // The delay comes first, so a connection can be made to hang for a while and then drop.
      if (!pause(reply.delay) || reply.drop) return;
      if (reply.rpc_error) {
        send_line(fd, Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", *reply.rpc_error}});
        continue;
      }
      if (options_.chatty) {
        send_line(fd, Json{{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", {{"level", "info"}, {"data", "working"}}}});
        // The ids count up per connection: "srv-1", "srv-2". Handshakes and RPC errors go out
        // without these extra messages.
        send_line(fd, Json{{"jsonrpc", "2.0"}, {"id", "srv-" + std::to_string(++server_ids)}, {"method", "ping"}});
      }
      Json result = Json::object();
      // A failing tool is still a successful JSON-RPC response, marked by isError, unlike the
      // rpc_error case above.
      if (reply.error) {
        result["content"] = text_content(*reply.error);
        result["isError"] = true;
      } else if (reply.document) {
        result["content"] = text_content(util::to_json_compact(*reply.document));
        if (reply.structured) result["structuredContent"] = *reply.document;
      } else {
        result["content"] = text_content(reply.out);
      }
      send_line(fd, response(id, result));
    }
  }
}

}  // namespace quenz_brolt::testing
