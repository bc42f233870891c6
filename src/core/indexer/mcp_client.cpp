/*
 * Carries each tool call as blocking-style request and answer over a non-blocking socket, where
 * poll does the waiting and a deadline ends it. A Session connects and shakes hands in its
 * constructor, so a constructed one is ready for use, and its destructor closes the socket. Public
 * operations go through call_tool, which opens a Session, sends "tools/call" and unwraps the
 * result; gather_pages repeats that for each page, so a long listing uses one connection per page.
 * Connection trouble starts as ConnectFailure, which keeps the errno, and leaves the client as
 * MCPClientError.
 */
#include "core/indexer/mcp_client.hpp"

#include "util/json_text.hpp"
#include "util/values.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef QB_VERSION
#define QB_VERSION "0.0.0"
#endif

namespace quenz_brolt::core::indexer {

namespace {

using util::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* PROTOCOL_VERSION = "2024-11-05";
// 64 * 1,048,576 = 67,108,864 bytes. The limit applies to an unfinished line, so a daemon that
// never sends a newline cannot grow the buffer without end.
constexpr std::size_t MAX_MESSAGE_BYTES = 64u << 20;
constexpr int PAGE_SIZE = 500;
// With 500 entries asked per page, this ends a listing after at most 10,000 calls, even when the
// daemon keeps reporting more.
constexpr int MAX_GATHERED_PAGES = 10000;

// Connecting failed with errno `code`.
struct ConnectFailure {
  // Kept beside the text because is_daemon_running must tell "nothing listens" from other
  // failures, which a message alone would not show reliably.
  int code;
  std::string message;
};

// Whole seconds, then the milliseconds without trailing zeros: 5000 gives "5s", 1500 gives "1.5s",
// and 1050 has the rest 50, padded to "050" and cut to "05", so "1.05s". The padding keeps 50 ms
// from reading as half a second. The trimming loop stops before the text is empty because a
// nonzero rest has a nonzero digit.
std::string seconds_text(std::chrono::milliseconds ms) {
  const auto count = ms.count();
  std::string text = std::to_string(count / 1000);
  if (const auto rest = count % 1000; rest != 0) {
    std::string frac = std::to_string(rest);
    frac.insert(0, 3 - frac.size(), '0');
    while (frac.back() == '0') frac.pop_back();
    text += "." + frac;
  }
  return text + "s";
}

// Owns one descriptor, -1 meaning none. Copying is deleted because two owners would close the same
// number twice, the second time perhaps hitting a descriptor opened in between.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// One connection to the daemon, handshake done.
class Session {
 public:
  // The deadline is taken before connecting, so time spent in connect is no longer left for the
  // handshake. When a step throws, the already built fd_ member still closes the socket.
  Session(const fs::path& socket_path, const MCPClientOptions& options) : options_(options) {
    const auto deadline = Clock::now() + options.connect_timeout;
    connect_to(socket_path);
    Json params = Json::object();
    params["protocolVersion"] = PROTOCOL_VERSION;
    params["capabilities"] = Json::object();
    params["clientInfo"] = Json{{"name", "quenz-brolt"}, {"version", QB_VERSION}};
    // The answer's content is not used; what counts is that one arrives, since request throws on
    // an error answer or a time-out. "initialized" may only follow it.
    request("initialize", params, deadline, options.connect_timeout);
    Json note = Json::object();
    note["jsonrpc"] = "2.0";
    note["method"] = "notifications/initialized";
    // A notification has no id and gets no answer, so it is sent without reading anything back.
    send(note, deadline, options.connect_timeout);
  }

  // Each call gets a fresh time limit; the handshake's deadline no longer plays a part.
  Json call(const std::string& method, const Json& params) {
    return request(method, params, Clock::now() + options_.call_timeout, options_.call_timeout);
  }

 private:
  void connect_to(const fs::path& socket_path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string target = socket_path.string();
    // Must stay open until connect returns: the short path below names this descriptor, and
    // closing it earlier would leave the path pointing nowhere.
    Fd dir;
    // Equality already counts as too long, because the terminating NUL needs a byte of its own in
    // sun_path.
    if (target.size() >= sizeof addr.sun_path) {
      // Too long for the address: reach the socket through its open folder.
      dir.reset(::open(socket_path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (dir.get() < 0) throw_connect(errno, socket_path);
      target = "/proc/self/fd/" + std::to_string(dir.get()) + "/" + socket_path.filename().string();
      if (target.size() >= sizeof addr.sun_path) throw_connect(ENAMETOOLONG, socket_path);
    }
    std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw_connect(errno, socket_path);
    // Handed to the owner before the next step that can throw, so a failed connect does not leak
    // it.
    fd_.reset(fd);
    // A full backlog makes connect wait; bound that wait.
    const long long wait = std::max<long long>(options_.connect_timeout.count(), 1);  // 0 would mean no limit
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500,000.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(wait / 1000);
    tv.tv_usec = static_cast<suseconds_t>((wait % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int rc;
    do {
      rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    // An expired send time-out makes connect report EAGAIN, which strerror would describe as a
    // resource problem. Mapped to ETIMEDOUT, the message names the real cause, and
    // is_daemon_running raises it instead of answering false.
    if (rc < 0) throw_connect(errno == EAGAIN || errno == EINPROGRESS ? ETIMEDOUT : errno, socket_path);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  [[noreturn]] static void throw_connect(int code, const fs::path& socket_path) {
    throw ConnectFailure{code, "Cannot connect to quenz-vektan daemon at " + socket_path.string() + ": " +
                                   std::strerror(code)};
  }

  // `limit` only fills the message; the waiting itself is measured against the deadline.
  [[noreturn]] static void throw_timeout(std::chrono::milliseconds limit) {
    throw MCPClientError("quenz-vektan daemon timeout: no answer within " + seconds_text(limit));
  }

  // Never negative, since poll would take that as waiting forever. Less than one millisecond left
  // rounds down to 0 and counts as expired; the upper bound keeps the value within an int.
  static int wait_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
  }

  // The socket may take only part of a long line, so `sent` tracks the progress and the loop goes
  // on from there. MSG_NOSIGNAL turns a write to a closed connection into EPIPE, where the default
  // would be a SIGPIPE that can end the process.
  void send(const Json& message, Clock::time_point deadline, std::chrono::milliseconds limit) {
    const std::string line = util::to_json_compact(message) + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
      const ssize_t n = ::send(fd_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        if (errno == EPIPE || errno == ECONNRESET) {
          throw MCPClientError("Connection error: the quenz-vektan daemon closed the connection");
        }
        throw MCPClientError(std::string("Socket error: ") + std::strerror(errno));
      }
      // Reached when the socket's buffer is full. A poll interrupted by a signal returns -1 and
      // simply leads back to send, with the remaining time computed anew.
      pollfd p{fd_.get(), POLLOUT, 0};
      const int ms = wait_ms(deadline);
      if (ms == 0 || ::poll(&p, 1, ms) == 0) throw_timeout(limit);
    }
  }

  // The next complete line from the daemon.
  std::string read_line(Clock::time_point deadline, std::chrono::milliseconds limit) {
    for (;;) {
      // Looks in the buffer before touching the socket: one recv can bring several lines, and
      // those after the first wait here for later calls.
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (buffer_.size() > MAX_MESSAGE_BYTES) {
        throw MCPClientError("Invalid message from the quenz-vektan daemon: larger than 64 MiB");
      }
      pollfd p{fd_.get(), POLLIN, 0};
      const int ms = wait_ms(deadline);
      if (ms == 0) throw_timeout(limit);
      const int pr = ::poll(&p, 1, ms);
      // Only an interruption is retried here. After other poll errors the recv below runs and its
      // outcome decides.
      if (pr < 0 && errno == EINTR) continue;
      if (pr == 0) throw_timeout(limit);
      char buf[65536];
      const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n > 0) {
        buffer_.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        throw MCPClientError("Connection error: the quenz-vektan daemon closed the connection");
      }
    }
  }

  // Sends one request and reads until its own answer comes, dealing with whatever the daemon sends
  // in between. The same deadline is handed to the write and to each read, so intervening messages
  // do not extend it.
  Json request(const std::string& method, const Json& params, Clock::time_point deadline,
               std::chrono::milliseconds limit) {
    // Counts per connection: "initialize" is 1 and the tool call after it is 2.
    const long long id = next_id_++;
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["method"] = method;
    message["params"] = params;
    send(message, deadline, limit);
    for (;;) {
      const std::string line = read_line(deadline, limit);
      if (line.empty()) continue;
      Json reply;
      try {
        reply = util::parse_json(line);
      } catch (const std::exception& e) {
        throw MCPClientError(std::string("Invalid message from the quenz-vektan daemon: ") + e.what());
      }
      if (!reply.is_object()) throw MCPClientError("Invalid message from the quenz-vektan daemon: not an object");
      // "method" must be looked at before the id is compared: the daemon numbers its own requests,
      // and one of those may carry the same id as ours.
      const auto method_it = reply.find("method");
      const auto id_it = reply.find("id");
      if (method_it != reply.end()) {
        // A request of the daemon's own (answered) or a notification (ignored).
        if (id_it != reply.end()) answer_daemon_request(*method_it, *id_it, deadline, limit);
        continue;
      }
      if (id_it == reply.end() || !id_it->is_number_integer() || id_it->get<long long>() != id) continue;
      // An "error" member that is null counts as no error. Code -32601 with the message "Method
      // not found" becomes "quenz-vektan daemon error -32601: Method not found".
      if (const auto err = reply.find("error"); err != reply.end() && !err->is_null()) {
        std::string text = "quenz-vektan daemon error";
        if (err->is_object()) {
          if (const auto code = err->find("code"); code != err->end()) text += " " + code->dump();
          if (const auto msg = err->find("message"); msg != err->end() && msg->is_string()) {
            text += ": " + msg->get<std::string>();
          }
        }
        throw MCPClientError(text);
      }
      const auto result = reply.find("result");
      return result == reply.end() ? Json() : *result;
    }
  }

  // The id is echoed as it came, since it need not be a number. The client announced no
  // capabilities, so apart from "ping" it answers with JSON-RPC's "Method not found" and the
  // daemon is not left waiting.
  void answer_daemon_request(const Json& method, const Json& id, Clock::time_point deadline,
                             std::chrono::milliseconds limit) {
    Json answer = Json::object();
    answer["jsonrpc"] = "2.0";
    answer["id"] = id;
    if (method == "ping") {
      answer["result"] = Json::object();
    } else {
      answer["error"] = Json{{"code", -32601}, {"message", "Method not found"}};
    }
    send(answer, deadline, limit);
  }

  MCPClientOptions options_;
  Fd fd_;
  // Bytes received but not yet returned as a line; they must survive from one read_line call to
  // the next.
  std::string buffer_;
  long long next_id_ = 1;
};

std::string content_text(const Json& result) {
  std::string text;
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return text;
  bool first = true;
  for (const auto& item : *content) {
    if (!item.is_object()) continue;
    const auto t = item.find("text");
    if (t == item.end() || !t->is_string()) continue;
    if (!first) text += "\n";
    text += t->get<std::string>();
    first = false;
  }
  return text;
}

// Needed beside content_text, which returns the same empty string for no text item and for an
// empty one. call_tool hands back the whole result only in the first case.
bool has_text_content(const Json& result) {
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return false;
  for (const auto& item : *content) {
    if (item.is_object() && item.contains("text") && item["text"].is_string()) return true;
  }
  return false;
}

}  // namespace

// The socket path is fixed here, and nothing is opened until an operation runs. If the working
// folder cannot be determined, "." stands in and no exception is raised.
MCPClient::MCPClient(std::optional<fs::path> repo_root, MCPClientOptions options) : options_(options) {
  if (repo_root) {
    repo_root_ = *repo_root;
  } else {
    std::error_code ec;
    repo_root_ = fs::current_path(ec);
    if (ec) repo_root_ = ".";
  }
  socket_path_ = socket_path_for(repo_root_);
}

MCPClient::~MCPClient() = default;

fs::path MCPClient::socket_path_for(const fs::path& repo_root) {
  return repo_root / ".quenz-vektan" / "daemon.sock";
}

// The Session lives only inside the try block, so the connection is closed before the result is
// interpreted. ConnectFailure is translated here and does not reach callers.
Json MCPClient::call_tool(const std::string& tool, const Json& args) {
  Json result;
  try {
    Session session(socket_path_, options_);
    Json params = Json::object();
    params["name"] = tool;
    params["arguments"] = args.is_object() ? args : Json::object();
    result = session.call("tools/call", params);
  } catch (const ConnectFailure& failure) {
    throw MCPClientError(failure.message);
  }
  if (!result.is_object()) return result;
  // Tested before the content is unwrapped, so a failed call raises even when it also carries
  // structured content.
  if (const auto flag = result.find("isError"); flag != result.end() && flag->is_boolean() && flag->get<bool>()) {
    const std::string text = content_text(result);
    throw MCPClientError(text.empty() ? "quenz-vektan tool '" + tool + "' failed" : text);
  }
  if (const auto structured = result.find("structuredContent"); structured != result.end()) return *structured;
  if (has_text_content(result)) {
    const std::string text = content_text(result);
    try {
      return util::parse_json(text);
    } catch (const std::exception&) {
      return Json(text);
    }
  }
  return result;
}

// Building the Session is the whole test. A daemon that accepts but fails the handshake raises
// MCPClientError from the constructor, which passes through here. ENOTDIR counts as absent too: a
// component of the socket's path is not a folder.
bool MCPClient::is_daemon_running() {
  try {
    Session session(socket_path_, options_);
    return true;
  } catch (const ConnectFailure& failure) {
    // Nothing listens there: no socket file, or one left by a daemon that ended.
    if (failure.code == ENOENT || failure.code == ECONNREFUSED || failure.code == ENOTDIR) return false;
    throw MCPClientError(failure.message);
  }
}

Json MCPClient::get_index_status() { return call_tool("status", Json{{"action", "check"}}); }

Json MCPClient::list_files_all(bool include_stats) {
  Json args = Json::object();
  args["include_stats"] = include_stats;
  return gather_pages("files", args, "files");
}

Json MCPClient::search_symbols_all(const std::string& query, const std::optional<std::string>& kind) {
  Json args = Json::object();
  args["action"] = "symbols";
  args["query"] = query;
  if (kind && !kind->empty()) args["kind"] = *kind;
  return gather_pages("search", args, "symbols");
}

// With 1200 entries and full pages, the offsets are 0, 500 and 1000 and the last page holds 200. A
// page without the `key` member counts as empty.
Json MCPClient::gather_pages(const std::string& tool, const Json& args, const std::string& key) {
  Json gathered = Json::array();
  Json base = args;
  base["limit"] = PAGE_SIZE;
  std::size_t offset = 0;
  for (int page_number = 0; page_number < MAX_GATHERED_PAGES; ++page_number) {
    base["offset"] = offset;
    const Json page = call_tool(tool, base);
    if (!page.is_object()) throw MCPClientError("Invalid page from the quenz-vektan daemon: not an object");
    const auto items = page.find(key);
    if (items != page.end() && !items->is_array()) {
      throw MCPClientError("Invalid page from the quenz-vektan daemon: '" + key + "' is not a list");
    }
    const std::size_t count = items == page.end() ? 0 : items->size();
    if (count > 0) gathered.insert(gathered.end(), items->begin(), items->end());
    const auto more = page.find("has_more");
    const bool has_more = more != page.end() && util::truthy(*more);
    // An empty page ends the listing even if more is reported, because the offset would not move
    // and the same page would be asked for again.
    if (!has_more || count == 0) return gathered;
    // Advances by what arrived, not by PAGE_SIZE: a daemon that returns 100 per page would
    // otherwise have 400 entries skipped each time.
    offset += count;
  }
  // Throws instead of returning a partial list that would look complete.
  throw MCPClientError("quenz-vektan daemon still reported more '" + key + "' after " +
                       std::to_string(MAX_GATHERED_PAGES) + " pages");
}

}  // namespace quenz_brolt::core::indexer
