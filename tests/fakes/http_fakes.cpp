/*
 * Accepts loopback connections, reads one request head from each, records it and sends back the
 * reply scripted for its path. The constructor binds a port and hands the listening socket to
 * loop_, which calls serve_connection with the descriptor of a connection. The scripts, the served
 * counts and the recorded requests are shared between the test and the serving side, so they are
 * touched only under mutex_. A connection carries one exchange, and a request body is not
 * recorded.
 */
#include "fakes/http_fakes.hpp"

#include "util/pytext.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quenz_brolt::testing {

namespace {

constexpr int READ_TIMEOUT_MS = 10000;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes 4 * 16 + 1 = 65, 'A'. An escape that is cut short or not hexadecimal is copied as
// it stands, and '+' does not become a space.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Takes the head without its closing blank line. A request line of fewer than two words leaves
// method, target and path empty, but the headers are still read.
FakeHttpRequest parse_request(const std::string& head) {
  FakeHttpRequest request;
  auto lines = util::py_split(head, "\r\n");
  if (lines.empty()) return request;
  const auto words = util::py_split(lines[0], " ");
  if (words.size() >= 2) {
    request.method = words[0];
    request.target = words[1];
  }
  const auto q = request.target.find('?');
  request.path = request.target.substr(0, q);
  if (q != std::string::npos) {
    for (const auto& pair : util::py_split(request.target.substr(q + 1), "&")) {
      const auto eq = pair.find('=');
      // Only the first '=' splits: "a=b=c" gives {"a", "b=c"}. A pair without one is a name with
      // an empty value.
      request.query.emplace_back(percent_decode(pair.substr(0, eq)),
                                 eq == std::string::npos ? "" : percent_decode(pair.substr(eq + 1)));
    }
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(lines[i].substr(0, colon), util::py_strip(lines[i].substr(colon + 1)));
  }
  return request;
}

void send_all(int fd, std::string_view data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // One send may take only part of the data, so the loop goes on from `sent`. MSG_NOSIGNAL turns
    // a hung-up client into an error return; a SIGPIPE would end the test process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<std::string> FakeHttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first match wins when a header was sent twice.
    if (util::ascii_lower(key) == util::ascii_lower(name)) return value;
  }
  return std::nullopt;
}

FakeHttpServer::FakeHttpServer() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  // Port 0 lets the kernel choose a free port, so getsockname has to follow bind to learn which
  // one it was.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("fake http server cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  loop_.start(fd, [this](int connection) { serve_connection(connection); });
}

FakeHttpServer::~FakeHttpServer() { stop(); }

void FakeHttpServer::stop() { loop_.stop(); }

void FakeHttpServer::reply(const std::string& path, std::vector<FakeHttpReply> replies) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::move(replies);
  // A new script starts at its first reply, however many the old one had served.
  served_[path] = 0;
}

std::string FakeHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<FakeHttpRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHttpServer::serve_connection(int fd) {
  std::string head;
  char buffer[4096];
  // The blank line may arrive split over two reads, so the whole head is searched again each time.
  // A connection that ends before it leaves no record.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!loop_.wait_readable(fd, READ_TIMEOUT_MS)) return;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  FakeHttpRequest request = parse_request(head.substr(0, head.find("\r\n\r\n")));
  FakeHttpReply reply(404, "Not Found");
  {
    // The reply is copied out under the lock, so that stalling and sending below do not block
    // requests() or reply().
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    auto it = scripts_.find(request.path);
    if (it != scripts_.end() && !it->second.empty()) {
      std::size_t& count = served_[request.path];
      // With two replies, counts 0, 1, 2 pick indices 0, 1, 1. The check for an empty script keeps
      // size() - 1 from wrapping around.
      reply = it->second[std::min(count, it->second.size() - 1)];
      ++count;
    }
  }
  if (reply.stall) {
    // Until the client gives up (or the server stops).
    while (loop_.wait_readable(fd, -1)) {
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  // Without the length, the client learns where the body ends from the shutdown after the last
  // send.
  if (!reply.close_delimited) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  out += "Connection: close\r\n\r\n";
  send_all(fd, out);
  send_all(fd, reply.body);
  ::shutdown(fd, SHUT_WR);
}

int refused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound, never listened: connections are refused
  return ntohs(addr.sin_port);
}

NoProxyGuard::NoProxyGuard() {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                           "ALL_PROXY", "NO_PROXY"}) {
    guards_.push_back(std::make_unique<EnvGuard>(name, std::nullopt));
  }
}

NoProxyGuard::~NoProxyGuard() = default;

}  // namespace quenz_brolt::testing
