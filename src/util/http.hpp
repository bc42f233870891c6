// One HTTP GET over libcurl, which is loaded with dlopen on first use (the
// program links only libc, so start-up never pays for it). Only http and
// https; redirects are not followed (a 3xx comes back with its target in
// `redirect_url`); connect and whole-request time-outs; a cap on the body.
// Never throws: every failure is an outcome with a reason.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::util::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{5000};
inline constexpr std::size_t DEFAULT_MAX_BODY = 16u * 1024u * 1024u;
inline constexpr const char* LIBRARY_NAME = "libcurl.so.4";

struct Request {
  std::string url;
  Headers headers;          // sent in this order
  std::string user_agent;   // empty: none
  std::chrono::milliseconds connect_timeout = DEFAULT_TIMEOUT;
  std::chrono::milliseconds timeout = DEFAULT_TIMEOUT;  // the whole request, not per read
  std::size_t max_body = DEFAULT_MAX_BODY;
};

enum class Outcome {
  Received,     // a response arrived: status, reason, body
  Invalid,      // refused before sending: a URL or header that is not allowed
  NotSent,      // no connection: host unknown or unreachable, refused, connect time-out, TLS handshake
  Failed,       // connected, then failed: time-out, broken transfer, body over the cap
  Unavailable,  // libcurl cannot be loaded
};

struct Response {
  Outcome outcome = Outcome::Failed;
  long status = 0;
  std::string reason;        // the status line's reason phrase (empty over HTTP/2)
  std::string body;          // the raw bytes
  std::string redirect_url;  // the absolute target of a 3xx with a Location
  std::string error;         // why, when the outcome is not Received
};

Response get(const Request& request);

// The parts of an absolute URL "scheme://[userinfo@]host[:port][rest]".
struct UrlParts {
  std::string scheme;    // lower case
  std::string userinfo;  // empty when none
  std::string host;      // lower case; an IPv6 address keeps its brackets
  int port = 0;          // the scheme's default when not given (80, 443; 0 for others)
  std::string rest;      // path, query and fragment, from the first '/', '?' or '#'
};

// The parts, or none when the text is no absolute URL with a host and a
// valid port.
std::optional<UrlParts> split_url(std::string_view url);

// Whether the URL is http or https and names a host.
bool is_web_url(std::string_view url);

// Whether two URLs have one origin: scheme, host and port.
bool same_origin(std::string_view a, std::string_view b);

// The URL with its userinfo shown as "***" ("https://***@host/"); any other
// text unchanged.
std::string mask_userinfo(std::string_view url);

// Percent-encoding of a query value (UTF-8 bytes; A-Z a-z 0-9 - . _ ~ kept).
std::string percent_encode(std::string_view text);

namespace detail {

// Loads another library in place of libcurl while it lives (tests).
class ScopedLibraryName {
 public:
  explicit ScopedLibraryName(const char* name);
  ~ScopedLibraryName();
  ScopedLibraryName(const ScopedLibraryName&) = delete;
  ScopedLibraryName& operator=(const ScopedLibraryName&) = delete;

 private:
  const char* previous_;
};

}  // namespace detail

}  // namespace quenz_brolt::util::http
