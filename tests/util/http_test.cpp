/*
 * Tests the URL helpers on plain strings and the GET client against a local fake server. http::get
 * reports through an outcome: Received for any HTTP reply, whatever its status, and other values
 * for requests that were refused, could not be sent, broke off or found no usable curl library.
 * The tests also look at the requests the server recorded, which shows whether something was sent
 * and in what form.
 */
#include "util/http.hpp"

#include "fakes/http_fakes.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt {
namespace {

namespace http = util::http;
using testing::FakeHttpReply;
using testing::FakeHttpServer;

TEST(HttpUrl, SplitsAbsoluteUrls) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* userinfo;
    const char* host;
    int port;
    const char* rest;
  };
  // Scheme and host come back in lower case, and a missing port becomes 443 or 80, or 0 for a
  // scheme without a known default. The brackets stay on an IPv6 host, and rest keeps path, query
  // and fragment as written. Refused are ports outside 1 to 65535, a second @, blanks, an open
  // bracket, and a backslash, because URL readers disagree on which host such a text names.
  const Case cases[] = {
      {"https://Repo.Example.COM/artifactory", true, "https", "", "repo.example.com", 443, "/artifactory"},
      {"HTTP://host:8081", true, "http", "", "host", 8081, ""},
      {"http://u:p@host/x?y#z", true, "http", "u:p", "host", 80, "/x?y#z"},
      {"http://[::1]:9/", true, "http", "", "[::1]", 9, "/"},
      {"http://host?q", true, "http", "", "host", 80, "?q"},
      {"ldap://host/", true, "ldap", "", "host", 0, "/"},
      {"host/path", false, "", "", "", 0, ""},
      {"http:///path", false, "", "", "", 0, ""},
      {"http://host:0/", false, "", "", "", 0, ""},
      {"http://host:65536/", false, "", "", "", 0, ""},
      {"http://host:8x/", false, "", "", "", 0, ""},
      {"http://a@b@c/", false, "", "", "", 0, ""},
      {"http://evil.test\\@good.test/", false, "", "", "", 0, ""},
      {"http://ho st/", false, "", "", "", 0, ""},
      {"http://[::1/", false, "", "", "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parts = http::split_url(c.url);
    ASSERT_EQ(parts.has_value(), c.ok);
    // A refused URL has no parts to look at, and the remaining columns of its row mean nothing.
    if (!c.ok) continue;
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->userinfo, c.userinfo);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->rest, c.rest);
  }
}

TEST(HttpUrl, WebUrlsAndOrigins) {
  EXPECT_TRUE(http::is_web_url("https://h/"));
  EXPECT_TRUE(http::is_web_url("http://h"));
  EXPECT_FALSE(http::is_web_url("file:///etc/passwd"));
  EXPECT_FALSE(http::is_web_url("ldap://h/"));
  EXPECT_FALSE(http::is_web_url("h.example.com/api"));

  // Case and a written default port make no difference: both sides come down to https, h.example
  // and 443. Path and query do not count.
  EXPECT_TRUE(http::same_origin("https://H.example/a", "https://h.example:443/b?c"));
  // Userinfo is not part of the origin.
  EXPECT_TRUE(http::same_origin("http://u:p@h:80/", "http://h/"));
  EXPECT_FALSE(http::same_origin("http://h/", "https://h/"));
  EXPECT_FALSE(http::same_origin("http://h:8080/", "http://h:8081/"));
  EXPECT_FALSE(http::same_origin("http://h/", "http://h.evil/"));
  // A text that is no URL has no origin, so it does not even match itself.
  EXPECT_FALSE(http::same_origin("not a url", "not a url"));
}

TEST(HttpUrl, MasksUserinfoAndEncodesQueryValues) {
  // Only an @ before the first slash ends the userinfo; the one in the path stays. Without a
  // scheme, as in the fourth check, nothing is masked.
  EXPECT_EQ(http::mask_userinfo("https://user:secret@h/x@y"), "https://***@h/x@y");
  EXPECT_EQ(http::mask_userinfo("https://token@h"), "https://***@h");
  EXPECT_EQ(http::mask_userinfo("https://h/a@b"), "https://h/a@b");
  EXPECT_EQ(http::mask_userinfo("no scheme@here"), "no scheme@here");
  EXPECT_EQ(http::percent_encode("a-Z_0.~"), "a-Z_0.~");
  // The percent sign is encoded too, so a value must be encoded exactly once: a second pass would
  // turn %26 into %2526.
  EXPECT_EQ(http::percent_encode("a&b=c d#e?f/+%"), "a%26b%3Dc%20d%23e%3Ff%2F%2B%25");
  // Encoding goes byte by byte, so one accented letter of two UTF-8 bytes becomes two escapes.
  EXPECT_EQ(http::percent_encode("\xc3\xa9"), "%C3%A9");
}

// A request with just a URL; the other fields keep their defaults.
http::Request at(std::string url) {
  http::Request request;
  request.url = std::move(url);
  return request;
}

// Each test gets a new server, so its list of requests starts empty and can be counted exactly.
// The proxy guard lives as long as the server because curl takes proxies from the environment, and
// a proxy would come between client and server.
class HttpGet : public ::testing::Test {
 protected:
  testing::NoProxyGuard no_proxy_;
  FakeHttpServer server_;
};

TEST_F(HttpGet, SendsHeadersInOrderAndReadsTheReply) {
  // The control byte in the body must arrive unchanged, and "Fine" shows that the reason is read
  // from the reply, not looked up by status.
  server_.reply("/p", {{200, "Fine", "body\x01bytes", {{"X-Extra", "1"}}}});
  http::Request request;
  request.url = server_.url() + "/p?q=1";
  request.headers = {{"X-B", "2"}, {"X-A", "1"}};
  request.user_agent = "quenz-brolt/test";
  const auto r = http::get(request);
  ASSERT_EQ(r.outcome, http::Outcome::Received) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.reason, "Fine");
  EXPECT_EQ(r.body, "body\x01bytes");
  EXPECT_EQ(r.redirect_url, "");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/p?q=1");
  EXPECT_EQ(requests[0].header("user-agent"), "quenz-brolt/test");
  std::vector<std::string> names;
  for (const auto& h : requests[0].headers) {
    // The client sends headers of its own as well, so only the X- ones are compared. X-B before
    // X-A shows that the given order is kept, not sorted.
    if (h.first.rfind("X-", 0) == 0) names.push_back(h.first);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"X-B", "X-A"}));
}

TEST_F(HttpGet, ErrorStatusesAndRedirectsComeBackAsReplies) {
  server_.reply("/missing", {{404, "Not Found", "no such thing"}});
  server_.reply("/moved", {{302, "Found", "", {{"Location", "/elsewhere?x=1"}}}});
  const auto missing = http::get(at(server_.url() + "/missing"));
  ASSERT_EQ(missing.outcome, http::Outcome::Received);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.reason, "Not Found");
  EXPECT_EQ(missing.body, "no such thing");

  const auto moved = http::get(at(server_.url() + "/moved"));
  ASSERT_EQ(moved.outcome, http::Outcome::Received);
  EXPECT_EQ(moved.status, 302);
  // The relative Location is resolved against the request's URL, so a caller gets an absolute one
  // to decide on.
  EXPECT_EQ(moved.redirect_url, server_.url() + "/elsewhere?x=1");
  EXPECT_EQ(server_.requests().size(), 2u);  // not followed
}

TEST_F(HttpGet, FailuresAreOutcomes) {
  server_.reply("/stall", {FakeHttpReply::stalling()});
  server_.reply("/big", {{200, "OK", std::string(2048, 'x')}});
  // The size limit has to hold for both forms of the reply, the ordinary one and the unsized one.
  // The 1024 bytes of /fits equal the limit exactly and are still accepted.
  server_.reply("/big-unsized", {FakeHttpReply(200, "OK", std::string(2048, 'x')).unsized()});
  server_.reply("/fits", {FakeHttpReply(200, "OK", std::string(1024, 'x')).unsized()});
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/";
  struct Case {
    std::string url;
    http::Headers headers;
    http::Outcome outcome;
    std::string error;  // a part of the reason
  };
  // The first six rows are refused before anything is sent. A line break in a header value would
  // start a second header, and a blank is not allowed in a header name; the error gives that name
  // in lower case. A refused connection is NotSent, while a timeout or an oversized body after the
  // server was reached is Failed.
  const Case cases[] = {
      {"file:///etc/passwd", {}, http::Outcome::Invalid, "not an http or https URL"},
      {"ldap://127.0.0.1/", {}, http::Outcome::Invalid, "not an http or https URL"},
      {"127.0.0.1/path", {}, http::Outcome::Invalid, "not an http or https URL"},
      {server_.url() + "/a b", {}, http::Outcome::Invalid, "blanks or control characters"},
      {server_.url() + "/", {{"X-Key", "a\r\nX-Injected: 1"}}, http::Outcome::Invalid, "header x-key"},
      {server_.url() + "/", {{"Bad Name", "v"}}, http::Outcome::Invalid, "header bad name"},
      {refused, {}, http::Outcome::NotSent, ""},
      {server_.url() + "/stall", {}, http::Outcome::Failed, "request timed out (limit 300 ms)"},
      {server_.url() + "/big", {}, http::Outcome::Failed, "response body exceeds 1024 bytes"},
      {server_.url() + "/big-unsized", {}, http::Outcome::Failed, "response body exceeds 1024 bytes"},
      {server_.url() + "/fits", {}, http::Outcome::Received, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    http::Request request;
    request.url = c.url;
    request.headers = c.headers;
    request.timeout = std::chrono::milliseconds(300);
    request.max_body = 1024;
    const auto r = http::get(request);
    EXPECT_EQ(r.outcome, c.outcome) << r.error;
    // An empty expected part is found in any text, so the rows without one check the outcome
    // alone.
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
  // Only the last four reached the server.
  EXPECT_EQ(server_.requests().size(), 4u);
}

TEST_F(HttpGet, MissingLibraryIsUnavailable) {
  // The curl library is looked up by name while the program runs, so a machine without it gets an
  // outcome with the library's name in the error.
  const http::detail::ScopedLibraryName missing("libquenz-no-such-curl.so.4");
  const auto r = http::get(at(server_.url() + "/"));
  EXPECT_EQ(r.outcome, http::Outcome::Unavailable);
  EXPECT_NE(r.error.find("libquenz-no-such-curl.so.4"), std::string::npos) << r.error;
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpGet, LibraryWithoutCurlIsUnavailable) {
  // The C library loads but has no curl functions, so this reaches the step after loading, where
  // symbols are looked up. The first one missing is named.
  const http::detail::ScopedLibraryName not_curl("libc.so.6");
  const auto r = http::get(at(server_.url() + "/"));
  EXPECT_EQ(r.outcome, http::Outcome::Unavailable);
  EXPECT_EQ(r.error, "libc.so.6: symbol curl_global_init missing");
}

}  // namespace
}  // namespace quenz_brolt
