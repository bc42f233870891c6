// A scripted HTTP/1.1 server on 127.0.0.1, served by a thread of the test
// process, that records every request it receives.
//
//   FakeHttpServer server;
//   server.reply("/api/search/artifact", {{200, "OK", R"({"results": []})"}});
//   ... GET server.url() + "/api/search/artifact?name=x" ...
//   server.requests()[0].query   // {{"name", "x"}}, decoded
//
// A path without a script answers 404. Every reply closes its connection.
#pragma once

#include "fakes/accept_loop.hpp"
#include "support/support.hpp"
#include "util/http.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::testing {

struct FakeHttpReply {
  FakeHttpReply(int status_ = 200, std::string reason_ = "OK", std::string body_ = "", util::http::Headers headers_ = {})
      : status(status_), reason(std::move(reason_)), body(std::move(body_)), headers(std::move(headers_)) {}
  // Reads the request and never answers.
  static FakeHttpReply stalling() {
    FakeHttpReply r;
    r.stall = true;
    return r;
  }
  // Sends no Content-Length: the body ends with the connection.
  FakeHttpReply& unsized() {
    close_delimited = true;
    return *this;
  }

  int status;
  std::string reason;
  std::string body;
  util::http::Headers headers;  // sent after the status line (Location, ...)
  bool stall = false;
  bool close_delimited = false;
};

struct FakeHttpRequest {
  std::string method;
  std::string target;  // as sent
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  util::http::Headers headers;                             // as received, in order

  // The value of a header by name in any case; none when it was not sent.
  std::optional<std::string> header(std::string_view name) const;
};

class FakeHttpServer {
 public:
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // The replies to requests of the path, in order; the last one repeats.
  void reply(const std::string& path, std::vector<FakeHttpReply> replies);
  // "http://127.0.0.1:<port>".
  std::string url() const;
  int port() const { return port_; }
  std::vector<FakeHttpRequest> requests() const;
  // Stops listening; later connections are refused.
  void stop();

 private:
  void serve_connection(int fd);

  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<FakeHttpReply>> scripts_;
  std::map<std::string, std::size_t> served_;
  std::vector<FakeHttpRequest> requests_;
  AcceptLoop loop_;  // last: stopped before the rest goes
};

// A port of 127.0.0.1 on which nothing listens.
int refused_port();

// Unsets the proxy variables (both cases) while it lives, so that requests
// to 127.0.0.1 go straight to the fake.
class NoProxyGuard {
 public:
  NoProxyGuard();
  ~NoProxyGuard();
  NoProxyGuard(const NoProxyGuard&) = delete;
  NoProxyGuard& operator=(const NoProxyGuard&) = delete;

 private:
  std::vector<std::unique_ptr<EnvGuard>> guards_;
};

}  // namespace quenz_brolt::testing
