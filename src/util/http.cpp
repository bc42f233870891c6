/*
 * Performs HTTP GET requests through a libcurl opened at run time, and takes URLs apart. get()
 * checks the URL and the headers before it touches the library, then passes the function table
 * from current_api() to perform(), which runs one transfer while callbacks fill a Transfer on its
 * stack. Failures come back as a Response whose outcome separates, among others, a request
 * reported as not sent from one that failed later. The URL check in get() and same_origin() both
 * rest on split_url(), so they agree on which host a URL names.
 */
#include "util/http.hpp"

#include "util/pytext.hpp"

// Types and constants only: every function is looked up with dlsym, so the
// program never links libcurl.
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#include <dlfcn.h>

#include <exception>
#include <string>

namespace quenz_brolt::util::http {

namespace {

// The library loaded instead of libcurl (tests); null for libcurl itself.
const char* g_library_override = nullptr;

// The libcurl functions used here, as pointers. They may be called only while error is empty,
// since a load that stopped early leaves some of them null.
struct Api {
  std::string error;  // why the library is unusable; empty when it loaded
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
};

// Finds one function and stores it under the pointer type of the field it fills, so a field's
// declaration must match libcurl's own signature; dlsym() cannot check that.
template <typename F>
bool resolve(void* handle, const char* name, F& target, std::string& error) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    error = std::string("symbol ") + name + " missing";
    return false;
  }
  target = reinterpret_cast<F>(symbol);
  return true;
}

// Opens the library and initialises it once. The handle is never closed.
Api load(const char* name) {
  Api api;
  // RTLD_NOW makes unresolved symbols fail here and not in the middle of a request. RTLD_LOCAL
  // keeps the library's symbols from serving libraries loaded later.
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    api.error = why ? why : std::string(name) + ": cannot be loaded";
    return api;
  }
  std::string error;
  // The chain stops at the first missing symbol, so error names that one.
  const bool ok = resolve(handle, "curl_global_init", api.global_init, error) &&
                  resolve(handle, "curl_easy_init", api.easy_init, error) &&
                  resolve(handle, "curl_easy_setopt", api.easy_setopt, error) &&
                  resolve(handle, "curl_easy_perform", api.easy_perform, error) &&
                  resolve(handle, "curl_easy_getinfo", api.easy_getinfo, error) &&
                  resolve(handle, "curl_easy_cleanup", api.easy_cleanup, error) &&
                  resolve(handle, "curl_slist_append", api.slist_append, error) &&
                  resolve(handle, "curl_slist_free_all", api.slist_free_all, error) &&
                  resolve(handle, "curl_easy_strerror", api.easy_strerror, error);
  if (!ok) {
    api.error = std::string(name) + ": " + error;
    return api;
  }
  // The global set-up has to come before the first handle is created.
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) api.error = std::string(name) + ": initialisation failed";
  return api;
}

Api current_api() {
  // An override is loaded anew at each call. The real library is loaded once, even when several
  // threads arrive together, and a failed load is kept as well, so it is not tried again.
  if (g_library_override != nullptr) return load(g_library_override);
  static const Api API = load(LIBRARY_NAME);
  return API;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A line break in a name or value would turn one header into two, so control characters are
// refused, except a tab in a value. A colon in the name would move the point where the value
// begins.
bool valid_header(const std::pair<std::string, std::string>& header) {
  if (header.first.empty()) return false;
  for (unsigned char c : header.first) {
    if (is_control(c) || c == ' ' || c == ':') return false;
  }
  for (unsigned char c : header.second) {
    if (is_control(c) && c != '\t') return false;
  }
  return true;
}

// What the callbacks gather during one transfer. libcurl holds its address, so it must outlive the
// call of easy_perform().
struct Transfer {
  std::string body;
  std::string reason;
  std::size_t max_body = 0;
  bool over_cap = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The check comes before the append, so body never grows past max_body: with a cap of 10 and 8
  // bytes held, a chunk of 2 is kept and a chunk of 3 aborts.
  if (t->body.size() + n > t->max_body) {
    t->over_cap = true;
    return 0;  // aborts the transfer
  }
  t->body.append(data, n);
  return n;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 404 Not Found").
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    t->reason.clear();
    // The phrase starts after the second blank: "HTTP/1.1 404 Not Found" gives "Not Found", while
    // "HTTP/2 200" gives an empty reason.
    const auto first = line.find(' ');
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) t->reason = std::string(line.substr(second + 1));
  }
  // Any other count would make libcurl abort the transfer.
  return n;
}

// Groups the TLS codes that perform() reports as NotSent; other codes that reach its default case
// become Failed.
bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

Response failure(Outcome outcome, std::string error) {
  Response r;
  r.outcome = outcome;
  r.error = std::move(error);
  return r;
}

// libcurl takes 0 as "no limit" or as its own default, so zero and negative values become 1 ms.
long as_curl_ms(std::chrono::milliseconds ms) { return ms.count() < 1 ? 1L : static_cast<long>(ms.count()); }

// Owns the handle and the header list of one request.
struct Handle {
  // The destructor frees through these pointers, so the Api must outlive the Handle.
  const Api& api;
  CURL* curl = nullptr;
  // libcurl keeps a pointer to this list and no copy, so the list has to stay alive until the
  // transfer is over.
  curl_slist* headers = nullptr;
  ~Handle() {
    if (headers != nullptr) api.slist_free_all(headers);
    if (curl != nullptr) api.easy_cleanup(curl);
  }
};

Response perform(const Api& api, const Request& request) {
  Handle h{api};
  h.curl = api.easy_init();
  if (h.curl == nullptr) return failure(Outcome::Unavailable, "libcurl could not create a request");
  for (const auto& [name, value] : request.headers) {
    // An empty value needs the form "X-Test;", because libcurl reads "X-Test:" as an order to
    // leave the header out.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    // On failure the old list stays as it was. Storing the result only after the check leaves that
    // list in h for the destructor to free.
    curl_slist* next = api.slist_append(h.headers, line.c_str());
    if (next == nullptr) return failure(Outcome::Failed, "out of memory");
    h.headers = next;
  }
  Transfer t;
  t.max_body = request.max_body;
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = h.curl;
  api.easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // A libcurl too old for the string option refuses it, and the older bit mask is set instead.
  if (api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    api.easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  }
  if (api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  }
  // easy_setopt is variadic and converts nothing, so numbers must have the exact type libcurl
  // reads, hence 0L here and the casts nearby.
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, as_curl_ms(request.connect_timeout));
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, as_curl_ms(request.timeout));
  // This works on the size the server announces; on_body() caps a body that comes without one.
  api.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  api.easy_setopt(c, CURLOPT_HTTPHEADER, h.headers);
  if (!request.user_agent.empty()) api.easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  api.easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const CURLcode code = api.easy_perform(c);
  if (code == CURLE_OK) {
    Response r;
    r.outcome = Outcome::Received;
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    char* target = nullptr;
    // Redirects are not followed; libcurl reports where one would have led, or null when there is
    // none.
    if (api.easy_getinfo(c, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) r.redirect_url = target;
    r.reason = std::move(t.reason);
    r.body = std::move(t.body);
    return r;
  }
  // The buffer was zeroed before the transfer, so a first byte other than 0 means libcurl wrote a
  // message of its own.
  const std::string text = error[0] != '\0' ? std::string(error) : std::string(api.easy_strerror(code));
  // Tested before the switch, because an abort by on_body() arrives as a general write error that
  // says nothing of the cap.
  if (t.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
    return failure(Outcome::Failed, "response body exceeds " + std::to_string(request.max_body) + " bytes");
  }
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return failure(Outcome::Invalid, text);
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      // Without a connection no request can have gone out.
      return failure(Outcome::NotSent, text);
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      api.easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
      const std::string limit = std::to_string(request.timeout.count()) + " ms";
      // The connect time stays 0 until the connection stands, so a time-out with 0 came before
      // anything was sent. After that, the server may already have the request.
      if (connected == 0) return failure(Outcome::NotSent, "connection timed out (limit " + limit + ")");
      return failure(Outcome::Failed, "request timed out (limit " + limit + ")");
    }
    default:
      return failure(is_tls_failure(code) ? Outcome::NotSent : Outcome::Failed, text);
  }
}

// Spelled out as ASCII ranges because isalnum() depends on the locale. Host names and
// percent_encode() share this set.
bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// A name or IPv4 address (letters, digits, "-._~"), or an IPv6 address in brackets.
bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // Three characters are the least: the two brackets and something between them.
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
      if (!ok) return false;
    }
    return true;
  }
  for (char c : host) {
    if (!is_unreserved(c)) return false;
  }
  return true;
}

int default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  // Marks a scheme without a known port; split_url() still accepts such a URL and gives port 0
  // unless one is written.
  return 0;
}

}  // namespace

Response get(const Request& request) {
  try {
    if (!is_web_url(request.url)) return failure(Outcome::Invalid, "not an http or https URL with a host");
    // split_url() does not look at the characters after the authority, so the whole URL is scanned
    // here.
    for (unsigned char c : request.url) {
      if (is_control(c) || c == ' ') return failure(Outcome::Invalid, "URL holds blanks or control characters");
    }
    for (const auto& header : request.headers) {
      if (!valid_header(header)) return failure(Outcome::Invalid, "header " + ascii_lower(header.first) + " is not allowed");
    }
    const Api api = current_api();
    if (!api.error.empty()) return failure(Outcome::Unavailable, api.error);
    return perform(api, request);
  } catch (const std::exception& e) {
    return failure(Outcome::Failed, e.what());
  } catch (...) {
    return failure(Outcome::Failed, "unexpected failure");
  }
}

// Splits from the outside in: scheme, then authority, then userinfo, host and port. The authority
// "me@Host:8443" gives userinfo "me", host "host" and port 8443. Anything malformed on the way
// gives none.
std::optional<UrlParts> split_url(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = ascii_lower(url.substr(0, colon));
  for (char c : parts.scheme) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 3);
  const auto end = rest.find_first_of("/?#");
  // Without a path, query or fragment, end is npos and substr() takes everything.
  std::string_view authority = rest.substr(0, end);
  parts.rest = end == std::string_view::npos ? "" : std::string(rest.substr(end));
  // A strict authority, so that no client can read another host out of it.
  for (char c : authority) {
    if (!is_unreserved(c) && std::string_view("!$&'()*+,;=:@%[]").find(c) == std::string_view::npos) return std::nullopt;
  }
  if (const auto at = authority.find('@'); at != std::string_view::npos) {
    // With two "@" signs, clients may differ on where the host starts.
    if (authority.find('@', at + 1) != std::string_view::npos) return std::nullopt;
    parts.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // An IPv6 address holds colons itself, so the port is looked for only behind the bracket, and
    // the brackets stay in the host.
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  // Refuses an empty host, and also what the split at the last colon leaves over: "a:b:80" gives
  // the host "a:b", whose colon is not allowed.
  if (!valid_host(host)) return std::nullopt;
  parts.host = ascii_lower(host);
  parts.port = default_port(parts.scheme);
  if (!port.empty()) {
    // Five digits make at most 99999, so n cannot overflow before the range check. An empty port,
    // as in "host:", keeps the default.
    if (port.size() > 5) return std::nullopt;
    int n = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 65535) return std::nullopt;
    parts.port = n;
  }
  return parts;
}

bool is_web_url(std::string_view url) {
  const auto parts = split_url(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https");
}

bool same_origin(std::string_view a, std::string_view b) {
  const auto x = split_url(a);
  const auto y = split_url(b);
  // Default ports are filled in and letters lowered by now, so http with port 80 written out
  // equals http without a port. A URL that cannot be split has no origin in common with any other,
  // not even with itself.
  return x && y && x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}

// Searches the text directly instead of calling split_url(), so that URLs which split_url()
// refuses are masked too.
std::string mask_userinfo(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos) return std::string(url);
  const std::size_t start = colon + 3;
  const auto end = url.find_first_of("/?#", start);
  const std::string_view authority = url.substr(start, end == std::string_view::npos ? end : end - start);
  // The last "@" counts, so in "a@b@host" all of "a@b" is hidden.
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += "***";
  // The copy starts at the "@" itself: "user:pw@host" becomes "***@host".
  out += url.substr(start + at);
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte: "/" becomes "%2F", and a character of two UTF-8 bytes becomes two escapes.
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7f.
  for (unsigned char c : text) {
    if (is_unreserved(static_cast<char>(c))) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0f]);
    }
  }
  return out;
}

namespace detail {

// Restoring the previous name lets scopes nest, as long as they end in reverse order. Only the
// pointer is kept, so the name must live as long as the scope.
ScopedLibraryName::ScopedLibraryName(const char* name) : previous_(g_library_override) { g_library_override = name; }
ScopedLibraryName::~ScopedLibraryName() { g_library_override = previous_; }

}  // namespace detail

}  // namespace quenz_brolt::util::http
