/*
 * Tests the lookup of a library in Artifactory by running it against fake HTTP servers on the
 * local machine. The answer is a code with a message: 0 for found, 1 for not found, 2 for a
 * refused login, 3 for other errors and 4 when no URL is configured. One large table covers the
 * requests and answers, and further tests cover transport failures, the exact debug text and what
 * may be shown of outside text. The last part tests where the URL, the repositories and the API
 * key come from, and ends with a query that joins those settings with the check. The rule that
 * runs through it is that the key goes only to the configured origin and shows up in no output.
 */
#include "commands/guidelines/artifact_check.hpp"

#include "fakes/http_fakes.hpp"
#include "support/support.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quenz_brolt {
namespace {

using commands::guidelines::check_artifactory;
using testing::FakeHttpReply;
using testing::FakeHttpRequest;
using testing::FakeHttpServer;

// A text that occurs nowhere else, so searching the debug output and the log for it tells whether
// the key was shown.
constexpr const char* KEY = "sekrit-KEY-4711";
constexpr const char* SEARCH = "/api/search/artifact";
// The smallest answer that counts as found. The address in it becomes the second line of the
// message.
constexpr const char* FOUND_BODY = R"({"results": [{"downloadUri": "http://repo/lib-1.0.jar"}]})";

using Query = std::vector<std::pair<std::string, std::string>>;

class ArtifactCheck : public ::testing::Test {
 protected:
  struct Run {
    commands::guidelines::ArtifactoryResult result;
    std::string debug;  // the console's text
  };

  // Calls the check with a console of its own, so the debug text returned belongs to this one
  // call. Tests name just the arguments they are about; the defaults are no key, no repositories,
  // no debug output and the normal time limit.
  Run run(const std::string& url, const std::string& library, std::optional<std::string> key = std::nullopt,
          std::optional<std::string> repos = std::nullopt, bool debug = false,
          std::optional<std::string> log_level = std::nullopt,
          std::chrono::milliseconds timeout = commands::guidelines::ARTIFACTORY_TIMEOUT) {
    std::ostringstream out;
    util::Console console(out, false);
    Run r;
    r.result = commands::guidelines::check_artifactory(url, library, key, repos, debug, log_level, console, timeout);
    r.debug = out.str();
    return r;
  }

  testing::NoProxyGuard no_proxy_;
  FakeHttpServer server_;
};

// One row per behaviour of the check: what the server answers, what the check
// sends and what it answers. Every row runs with debug output off and on; the
// key shows nowhere.
struct Row {
  const char* what;
  std::string url;  // a leading "@" stands for the fake server's URL
  std::string library;
  std::optional<std::string> key;
  std::optional<std::string> repos;
  // For each path, the replies in the order they are given out. The last one is repeated when more
  // requests come: the redirect loop lists a single reply and is asked four times. A path without
  // a script is answered with 404, which the "404" row relies on.
  std::vector<std::pair<std::string, std::vector<FakeHttpReply>>> script;
  int code;
  std::string message;
  // Empty when the check must refuse before it sends anything, as for a URL of another scheme or a
  // key with a line break.
  std::vector<std::string> paths;  // of the requests received, in order
  Query query;                     // of the first request, decoded
  std::vector<std::string> auth;   // Authorization of each request ("-" for none)
  std::vector<std::string> art_api;  // X-JFrog-Art-Api of each request ("-" for none)
};

// Only an "@" in first place is replaced, because the server's port is not known when the table is
// built.
std::string expand(const std::string& text, const std::string& url) {
  return !text.empty() && text[0] == '@' ? url + text.substr(1) : text;
}

std::string header_or_dash(const FakeHttpRequest& r, const char* name) { return r.header(name).value_or("-"); }

TEST_F(ArtifactCheck, AnswersEveryCaseWithItsCodeAndMessage) {
  const std::string bearer = std::string("Bearer ") + KEY;
  const std::string not_found = "NOT FOUND: lib not found in Artifactory";
  // The query when no repositories are set. An empty repository text gives the same: the parameter
  // is left out, not sent empty.
  const Query lib{{"name", "lib"}};
  // Some rows fix an order or a limit. An empty name is reported before an empty URL, so that row
  // gives 3 and not 4. After a 401 with a key, the check asks once more with the key in
  // X-JFrog-Art-Api and without Authorization; if that fails in some way, the first 401 is what
  // gets reported. A 403 is not retried. Redirects within the same origin are followed with the
  // key, up to three times, which makes four requests. Other redirects are not followed, and their
  // status becomes the error.
  const std::vector<Row> rows = {
      {"placeholder URL", "Not configured", "lib", KEY, {}, {}, 4,
       "Artifactory URL not configured - skipping validation for lib", {}, {}, {}, {}},
      {"null URL", "null", "lib", {}, {}, {}, 4, "Artifactory URL not configured - skipping validation for lib", {}, {}, {}, {}},
      {"empty URL", "", "lib", {}, {}, {}, 4, "Artifactory URL not configured - skipping validation for lib", {}, {}, {}, {}},
      {"one blank is a URL", " ", "lib", {}, {}, {}, 3,
       "Error: Artifactory URL must be an http or https URL with a host", {}, {}, {}, {}},
      {"name before URL", "", "", {}, {}, {}, 3, "Library name is required", {}, {}, {}, {}},
      {"empty name", "@", "", {}, {}, {}, 3, "Library name is required", {}, {}, {}, {}},
      {"base ending in /api/", "@/api/", "lib", {}, {}, {{SEARCH, {{200, "OK", FOUND_BODY}}}}, 0,
       "FOUND: lib available in Artifactory\nhttp://repo/lib-1.0.jar", {SEARCH}, lib, {"-"}, {"-"}},
      {"base ending in /api", "@/api", "lib", {}, {}, {{SEARCH, {{200, "OK", FOUND_BODY}}}}, 0,
       "FOUND: lib available in Artifactory\nhttp://repo/lib-1.0.jar", {SEARCH}, lib, {"-"}, {"-"}},
      {"base with a path", "@/artifactory//", "lib", {}, {},
       {{"/artifactory/api/search/artifact", {{200, "OK", FOUND_BODY}}}}, 0,
       "FOUND: lib available in Artifactory\nhttp://repo/lib-1.0.jar", {"/artifactory/api/search/artifact"}, lib,
       {"-"}, {"-"}},
      {"name needing encoding", "@", "a&b#c?d e=f/\xc3\xa9", {}, {}, {{SEARCH, {{200, "OK", R"({"results": []})"}}}}, 1,
       "NOT FOUND: a&b#c?d e=f/\xc3\xa9 not found in Artifactory", {SEARCH}, {{"name", "a&b#c?d e=f/\xc3\xa9"}},
       {"-"}, {"-"}},
      {"repos", "@", "lib", {}, std::string("libs-release,remote&x"), {{SEARCH, {{200, "OK", R"({"results": []})"}}}},
       1, not_found, {SEARCH}, {{"name", "lib"}, {"repos", "libs-release,remote&x"}}, {"-"}, {"-"}},
      {"empty repos", "@", "lib", {}, std::string(), {{SEARCH, {{200, "OK", R"({"results": []})"}}}}, 1, not_found,
       {SEARCH}, lib, {"-"}, {"-"}},
      {"found with key", "@", "lib", KEY, {}, {{SEARCH, {{200, "OK", FOUND_BODY}}}}, 0,
       "FOUND: lib available in Artifactory\nhttp://repo/lib-1.0.jar", {SEARCH}, lib, {bearer}, {"-"}},
      {"result without downloadUri", "@", "lib", {}, {}, {{SEARCH, {{200, "OK", R"({"results": [{"repo": "x"}]})"}}}},
       0, "FOUND: lib available in Artifactory\n", {SEARCH}, lib, {"-"}, {"-"}},
      {"downloadUri not a text", "@", "lib", {}, {}, {{SEARCH, {{200, "OK", R"({"results": [{"downloadUri": 7}]})"}}}},
       0, "FOUND: lib available in Artifactory\n", {SEARCH}, lib, {"-"}, {"-"}},
      {"not JSON with downloadUri", "@", "lib", {}, {}, {{SEARCH, {{200, "OK", "<a>downloadUri</a>"}}}}, 0,
       "FOUND: lib available in Artifactory", {SEARCH}, lib, {"-"}, {"-"}},
      {"not JSON", "@", "lib", {}, {}, {{SEARCH, {{200, "OK", "<html>nothing</html>"}}}}, 1, not_found, {SEARCH}, lib,
       {"-"}, {"-"}},
      {"empty body", "@", "lib", {}, {}, {{SEARCH, {{200, "OK", ""}}}}, 1, not_found, {SEARCH}, lib, {"-"}, {"-"}},
      {"empty results", "@", "lib", {}, {}, {{SEARCH, {{200, "OK", R"({"results": []})"}}}}, 1, not_found, {SEARCH},
       lib, {"-"}, {"-"}},
      {"results null", "@", "lib", {}, {}, {{SEARCH, {{200, "OK", R"({"results": null})"}}}}, 1, not_found, {SEARCH},
       lib, {"-"}, {"-"}},
      {"results absent", "@", "lib", {}, {}, {{SEARCH, {{200, "OK", R"({"total": 0})"}}}}, 1, not_found, {SEARCH}, lib,
       {"-"}, {"-"}},
      {"results not a list", "@", "lib", {}, {}, {{SEARCH, {{200, "OK", R"({"results": {"a": 1}})"}}}}, 3,
       "Error: results is not a list", {SEARCH}, lib, {"-"}, {"-"}},
      {"first result not an object", "@", "lib", {}, {}, {{SEARCH, {{200, "OK", R"({"results": ["x"]})"}}}}, 3,
       "Error: the first result is not a JSON object", {SEARCH}, lib, {"-"}, {"-"}},
      {"JSON but no object", "@", "lib", {}, {}, {{SEARCH, {{200, "OK", "[1]"}}}}, 3,
       "Error: response is not a JSON object", {SEARCH}, lib, {"-"}, {"-"}},
      {"body not UTF-8", "@", "lib", {}, {}, {{SEARCH, {{200, "OK", "{\"results\": [\"\xff\"]}"}}}}, 3,
       "Error: response body is not valid UTF-8", {SEARCH}, lib, {"-"}, {"-"}},
      {"401 without key", "@", "lib", {}, {}, {{SEARCH, {{401, "Unauthorized", "no"}}}}, 2,
       "Authentication failed (401 Unauthorized)", {SEARCH}, lib, {"-"}, {"-"}},
      {"401, retry finds", "@", "lib", KEY, {}, {{SEARCH, {{401, "Unauthorized", "no"}, {200, "OK", FOUND_BODY}}}}, 0,
       "FOUND: lib available", {SEARCH, SEARCH}, lib, {bearer, "-"}, {"-", KEY}},
      {"401, retry finds nothing", "@", "lib", KEY, {},
       {{SEARCH, {{401, "Unauthorized", "no"}, {200, "OK", R"({"results": null})"}}}}, 1, "NOT FOUND: lib",
       {SEARCH, SEARCH}, lib, {bearer, "-"}, {"-", KEY}},
      {"401, retry 403", "@", "lib", KEY, {}, {{SEARCH, {{401, "Unauthorized", "no"}, {403, "Forbidden", "no"}}}}, 2,
       "Authentication failed (401 Unauthorized)", {SEARCH, SEARCH}, lib, {bearer, "-"}, {"-", KEY}},
      {"401, retry not JSON", "@", "lib", KEY, {}, {{SEARCH, {{401, "Unauthorized", ""}, {200, "OK", "downloadUri"}}}},
       2, "Authentication failed (401 Unauthorized)", {SEARCH, SEARCH}, lib, {bearer, "-"}, {"-", KEY}},
      {"401, retry no object", "@", "lib", KEY, {}, {{SEARCH, {{401, "Unauthorized", ""}, {200, "OK", "[1]"}}}}, 2,
       "Authentication failed (401 Unauthorized)", {SEARCH, SEARCH}, lib, {bearer, "-"}, {"-", KEY}},
      {"403", "@", "lib", KEY, {}, {{SEARCH, {{403, "Forbidden", ""}}}}, 2, "Access forbidden (403 Forbidden)", {SEARCH},
       lib, {bearer}, {"-"}},
      {"404", "@", "lib", {}, {}, {}, 3, "API endpoint not found (404)", {SEARCH}, lib, {"-"}, {"-"}},
      {"500", "@", "lib", {}, {}, {{SEARCH, {{500, "Internal Server Error", "boom"}}}}, 3,
       "Artifactory API returned HTTP 500", {SEARCH}, lib, {"-"}, {"-"}},
      {"204 without body", "@", "lib", {}, {}, {{SEARCH, {{204, "No Content", ""}}}}, 1, not_found, {SEARCH}, lib,
       {"-"}, {"-"}},
      {"same-origin redirect keeps the key", "@", "lib", KEY, {},
       {{SEARCH, {{302, "Found", "", {{"Location", "/moved/api/search/artifact?name=lib"}}}}},
        {"/moved/api/search/artifact", {{200, "OK", FOUND_BODY}}}},
       0, "FOUND: lib available in Artifactory\nhttp://repo/lib-1.0.jar", {SEARCH, "/moved/api/search/artifact"}, lib,
       {bearer, bearer}, {"-", "-"}},
      {"redirect to another host", "@", "lib", KEY, {},
       {{SEARCH, {{307, "Temporary Redirect", "", {{"Location", "http://localhost:1/steal"}}}}}}, 3,
       "Artifactory API returned HTTP 307", {SEARCH}, lib, {bearer}, {"-"}},
      {"redirect to a file", "@", "lib", KEY, {},
       {{SEARCH, {{301, "Moved Permanently", "", {{"Location", "file:///etc/passwd"}}}}}}, 3,
       "Artifactory API returned HTTP 301", {SEARCH}, lib, {bearer}, {"-"}},
      {"redirect loop", "@", "lib", {}, {}, {{SEARCH, {{302, "Found", "", {{"Location", SEARCH}}}}}}, 3,
       "Artifactory API returned HTTP 302", {SEARCH, SEARCH, SEARCH, SEARCH}, lib, {"-", "-", "-", "-"},
       {"-", "-", "-", "-"}},
      {"file URL", "file:///etc/passwd", "lib", KEY, {}, {}, 3,
       "Error: Artifactory URL must be an http or https URL with a host", {}, {}, {}, {}},
      {"ldap URL", "ldap://127.0.0.1/", "lib", KEY, {}, {}, 3,
       "Error: Artifactory URL must be an http or https URL with a host", {}, {}, {}, {}},
      {"no scheme", "127.0.0.1/artifactory/", "lib", KEY, {}, {}, 3,
       "Error: Artifactory URL must be an http or https URL with a host", {}, {}, {}, {}},
      {"query in base", "@/?x=1", "lib", KEY, {}, {}, 3, "Error: Artifactory URL must not hold '?' or '#'", {}, {}, {}, {}},
      {"fragment in base", "@/#x", "lib", KEY, {}, {}, 3, "Error: Artifactory URL must not hold '?' or '#'", {}, {}, {},
       {}},
      {"key with a line break", "@", "lib", std::string(KEY) + "\r\nX-Evil: 1", {}, {}, 3,
       "Error: API key holds control characters", {}, {}, {}, {}},
  };
  for (const Row& row : rows) {
    // Both runs compare against the same row, so debug output must not change the answer or the
    // requests.
    for (const bool debug : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (debug ? " (debug)" : ""));
      // A fresh server for each run, because replies are used up in order and the recorded
      // requests would mix.
      FakeHttpServer server;
      for (const auto& [path, replies] : row.script) server.reply(path, replies);
      util::log::Capture logs;
      const Run r = run(expand(row.url, server.url()), row.library, row.key, row.repos, debug);
      EXPECT_EQ(r.result.code, row.code);
      EXPECT_EQ(r.result.message, row.message);
      // A missing URL or name ends the check before its first debug line. The other rows must
      // print something in debug mode, including those refused without a request.
      const bool silent = row.code == 4 || row.message == "Library name is required";
      EXPECT_EQ(r.debug.empty(), !debug || silent) << r.debug;
      EXPECT_EQ(r.debug.find(KEY), std::string::npos) << r.debug;
      // The log is a second way for the key to get out, so it is searched as well as the console
      // text.
      for (const auto& record : logs.records()) EXPECT_EQ(record.message.find(KEY), std::string::npos);

      const auto requests = server.requests();
      std::vector<std::string> paths, auth, art_api;
      for (const auto& q : requests) {
        paths.push_back(q.path);
        auth.push_back(header_or_dash(q, "Authorization"));
        art_api.push_back(header_or_dash(q, "X-JFrog-Art-Api"));
        // Checked on each request, so the retry and the followed redirects must carry this header
        // too. It asks the server for the detailed result.
        EXPECT_EQ(q.header("X-Result-Detail"), "info");
        EXPECT_EQ(q.method, "GET");
      }
      EXPECT_EQ(paths, row.paths);
      EXPECT_EQ(auth, row.auth);
      EXPECT_EQ(art_api, row.art_api);
      // Rows that send nothing have no first request to look at; that the list is empty was
      // compared above.
      if (!requests.empty()) {
        EXPECT_EQ(requests[0].query, row.query);
      }
    }
  }
}

TEST_F(ArtifactCheck, RedirectToAnotherPortGetsNoRequest) {
  FakeHttpServer other;
  // The second server would answer with a hit. If the redirect were followed, the code would be 0
  // and the key could reach a server on another port.
  other.reply(SEARCH, {{200, "OK", FOUND_BODY}});
  server_.reply(SEARCH, {{302, "Found", "", {{"Location", other.url() + SEARCH + "?name=lib"}}}});
  const Run r = run(server_.url(), "lib", KEY);
  EXPECT_EQ(r.result.code, 3);
  EXPECT_EQ(r.result.message, "Artifactory API returned HTTP 302");
  // The same host with another port is another origin, so not even a request without the key may
  // arrive.
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(ArtifactCheck, TransportFailures) {
  server_.reply(SEARCH, {FakeHttpReply::stalling()});
  // One byte above the limit of 16777216, the smallest body that must be refused.
  server_.reply("/big/api/search/artifact", {{200, "OK", std::string(util::http::DEFAULT_MAX_BODY + 1, ' ')}});
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::refused_port());

  // The short limit keeps the test quick, and the message repeats it, which shows that the given
  // value was used and not the default.
  const Run stalled = run(server_.url(), "lib", KEY, {}, true, {}, std::chrono::milliseconds(200));
  EXPECT_EQ(stalled.result.code, 3);
  EXPECT_EQ(stalled.result.message, "Error: request timed out (limit 200 ms)");
  EXPECT_NE(stalled.debug.find("DEBUG: Exception: TransferError: request timed out (limit 200 ms)\n"),
            std::string::npos)
      << stalled.debug;

  // A refused connection has a message and a debug line of its own, apart from the timeout above:
  // "URL Error" here, "Exception" there.
  const Run unreachable = run(refused, "lib", KEY, {}, true);
  EXPECT_EQ(unreachable.result.code, 3);
  EXPECT_EQ(unreachable.result.message, "Network error or timeout (Artifactory may be unreachable)");
  EXPECT_NE(unreachable.debug.find("DEBUG: URL Error: "), std::string::npos) << unreachable.debug;

  const Run big = run(server_.url() + "/big", "lib");
  EXPECT_EQ(big.result.code, 3);
  EXPECT_EQ(big.result.message, "Error: response body exceeds 16777216 bytes");

  // Makes the HTTP client look for a library that does not exist. The setting lasts until the end
  // of the test, so this step must stay the last one that sends a request. The failure to load is
  // reported as an ordinary error with code 3.
  const util::http::detail::ScopedLibraryName missing("libquenz-no-such-curl.so.4");
  const Run unavailable = run(server_.url(), "lib", KEY);
  EXPECT_EQ(unavailable.result.code, 3);
  EXPECT_EQ(unavailable.result.message,
            "Error: HTTP client unavailable: libquenz-no-such-curl.so.4: cannot open shared object file: No such "
            "file or directory");
  // The failure paths write other debug lines than the table's rows, so they are searched for the
  // key separately.
  for (const Run* r : {&stalled, &unreachable, &big, &unavailable}) {
    EXPECT_EQ(r->debug.find(KEY), std::string::npos);
  }
}

TEST_F(ArtifactCheck, DebugOutputOfAFoundLibrary) {
  // A JSON body of exactly 500 characters is shown whole.
  const std::string head = R"({"results": [{"downloadUri": "http://repo/)";
  const std::string tail = R"("}]})";
  // Fills the address so that the whole body has exactly 500 characters: the fixed parts are
  // subtracted and "x" makes up the rest. The body must stay valid JSON, or the library would not
  // count as found in the regular way.
  const std::string body = head + std::string(500 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(body.size(), 500u);
  server_.reply(SEARCH, {{200, "OK", body}});
  // The slash at the end of the URL must not be doubled in the endpoint line.
  const Run r = run(server_.url() + "/", "lib", KEY, std::string("libs"), true);
  EXPECT_EQ(r.result.code, 0);
  // The literal runs over several lines, and its line breaks are part of the expected text. The
  // Authorization header is listed, so a reader sees that a key was sent, but its value is
  // replaced by "***".
  EXPECT_EQ(r.debug, "DEBUG: API Endpoint: " + server_.url() + R"(/api/search/artifact?name=lib&repos=libs
DEBUG: Request Headers: {'X-Result-Detail': 'info', 'Authorization': '***'}
DEBUG: Response Status: 200
DEBUG: Response Body: )" + body + "\n");
}

TEST_F(ArtifactCheck, DebugPreviewsAreCut) {
  // The limit counts characters, not bytes. The accented letter is the 500th character and takes
  // two bytes, so a cut after 500 bytes would split it; here it stays whole and only the "b" gives
  // way to "...".
  const std::string long_body = std::string(499, 'a') + "\xc3\xa9" + "b";  // 501 characters
  server_.reply(SEARCH, {{200, "OK", long_body}});
  const Run ok = run(server_.url(), "lib", {}, {}, true);
  EXPECT_NE(ok.debug.find("DEBUG: Response Body: " + std::string(499, 'a') + "\xc3\xa9...\n"), std::string::npos)
      << ok.debug;

  // Error bodies have a shorter limit of 300 characters. The body has 301, so its last letter is
  // cut.
  server_.reply("/e/api/search/artifact", {{500, "Internal Server Error", std::string(300, 'e') + "f"}});
  const Run failed = run(server_.url() + "/e", "lib", {}, {}, true);
  EXPECT_EQ(failed.debug, "DEBUG: API Endpoint: " + server_.url() + R"(/e/api/search/artifact?name=lib
DEBUG: Request Headers: {'X-Result-Detail': 'info'}
DEBUG: HTTP Error: 500 Internal Server Error
DEBUG: Error Body: )" + std::string(300, 'e') + "...\n");
}

TEST_F(ArtifactCheck, DebugOutputOfTheRetry) {
  server_.reply(SEARCH, {{401, "Unauthorized", "denied"}, {403, "Forbidden", ""}});
  server_.reply("/ok/api/search/artifact", {{401, "Unauthorized", ""}, {200, "OK", FOUND_BODY}});
  // The debug flag is off here; the log level "debug" alone turns the output on.
  const Run failed = run(server_.url(), "lib", KEY, {}, false, std::string("debug"));
  // The first failure is logged in full and the retry in one line each for its start and its end.
  // The retry line names the header but not its value.
  EXPECT_EQ(failed.debug, "DEBUG: API Endpoint: " + server_.url() + R"(/api/search/artifact?name=lib
DEBUG: Request Headers: {'X-Result-Detail': 'info', 'Authorization': '***'}
DEBUG: HTTP Error: 401 Unauthorized
DEBUG: Error Body: denied
DEBUG: Retrying with X-JFrog-Art-Api header
DEBUG: Retry failed: HTTP Error 403: Forbidden
)");
  // On a successful retry the status is shown but not the body. The empty body of the first answer
  // still gets its line, which ends in a blank.
  const Run found = run(server_.url() + "/ok", "lib", KEY, {}, true);
  EXPECT_EQ(found.debug, "DEBUG: API Endpoint: " + server_.url() + R"(/ok/api/search/artifact?name=lib
DEBUG: Request Headers: {'X-Result-Detail': 'info', 'Authorization': '***'}
DEBUG: HTTP Error: 401 Unauthorized
DEBUG: Error Body: 
DEBUG: Retrying with X-JFrog-Art-Api header
DEBUG: Retry Response Status: 200
)");
}

TEST_F(ArtifactCheck, DebugSwitches) {
  server_.reply(SEARCH, {{200, "OK", R"({"results": []})"}});
  struct Case {
    bool debug;
    std::optional<std::string> log_level;
    bool shown;
  };
  // The flag and the log level are joined by "or". A level of "warning" does not switch off a set
  // flag, and the level must be written in small letters: "DEBUG" has no effect.
  const Case cases[] = {
      {false, std::nullopt, false}, {false, std::string("DEBUG"), false}, {false, std::string("info"), false},
      {false, std::string("debug"), true}, {true, std::nullopt, true},   {true, std::string("warning"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log_level.value_or("none"));
    const Run r = run(server_.url(), "lib", {}, {}, c.debug, c.log_level);
    EXPECT_EQ(r.result.code, 1);
    EXPECT_EQ(!r.debug.empty(), c.shown);
  }
}

TEST_F(ArtifactCheck, DebugLinesShowOutsideTextSafely) {
  // Control characters cannot drive the terminal, markup is shown as text, a
  // trailing backslash stays, the key echoed by a server is masked, and so is
  // the userinfo of the URL.
  const std::string body = std::string("\x1b[31m[bold]x[/bold]\x07 ") + KEY + "\r\nline\\";
  server_.reply(SEARCH, {{200, "OK", body}});
  std::ostringstream out;
  // This console has colour on, so the expected text holds the escape codes that the program
  // itself writes around each line. The body's own codes must be distinguishable from these.
  util::Console console(out, true);
  // The name and password in the URL may not be shown, and the endpoint line prints "***" in their
  // place.
  const std::string url = "http://user:pw@127.0.0.1:" + std::to_string(server_.port());
  const auto result = commands::guidelines::check_artifactory(url, "lib", std::string(KEY), {}, true, {}, console);
  EXPECT_EQ(result.code, 1);
  // The escape and bell bytes each become the replacement character, written here as ef bf bd,
  // while the line break in the body stays. The text in brackets is printed as it came. The
  // backslash at the end lands behind the code that ends the dim style and does not disturb it.
  EXPECT_EQ(out.str(), "\x1b[2mDEBUG: API Endpoint: http://***@127.0.0.1:" + std::to_string(server_.port()) +
                           "/api/search/artifact?name=lib\x1b[0m\n"
                           "\x1b[2mDEBUG: Request Headers: {'X-Result-Detail': 'info', 'Authorization': '***'}\x1b[0m\n"
                           "\x1b[2mDEBUG: Response Status: 200\x1b[0m\n"
                           "\x1b[2mDEBUG: Response Body: \xef\xbf\xbd[31m[bold]x[/bold]\xef\xbf\xbd ***\r\nline\x1b[0m\\\n");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The key given to the check is used for the login, not the user and password from the URL.
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + KEY);
}

// The key is masked before the preview is cut, so no part of a key that
// straddles the cut shows; a download address is shown as debug lines show
// server text.
TEST_F(ArtifactCheck, KeyStraddlingThePreviewCutAndTheDownloadAddressStayHarmless) {
  const std::string key = KEY;
  // The key starts at character 496. Masked first, the text is 495 letters, "***" and "tail", 502
  // characters in all, and the cut at 500 leaves "***ta". Cut first, five characters of the key
  // would remain and no longer match the mask.
  const std::string straddling = std::string(495, 'a') + key + "tail";
  server_.reply(SEARCH, {{200, "OK", straddling}});
  const Run cut = run(server_.url(), "lib", key, {}, true);
  EXPECT_NE(cut.debug.find("DEBUG: Response Body: " + std::string(495, 'a') + "***ta...\n"), std::string::npos)
      << cut.debug;
  // Looks for just the five characters that a cut before the masking would have left.
  EXPECT_EQ(cut.debug.find(key.substr(0, 5)), std::string::npos) << cut.debug;

  server_.reply("/t/api/search/artifact",
                {{200, "OK", R"({"results": [{"downloadUri": "\u001b]0;owned\u0007\u001b[2Jhttp://repo/lib.jar"}]})"}});
  const Run found = run(server_.url() + "/t", "lib");
  EXPECT_EQ(found.result.code, 0);
  EXPECT_EQ(found.result.message,
            "FOUND: lib available in Artifactory\n\xef\xbf\xbd]0;owned\xef\xbf\xbd\xef\xbf\xbd[2Jhttp://repo/lib.jar");
}

TEST_F(ArtifactCheck, DebugLineOfAContentError) {
  // A number in place of the list is an error of content, not an empty result, so it must not read
  // as "not found".
  server_.reply(SEARCH, {{200, "OK", R"({"results": 5})"}});
  const Run r = run(server_.url(), "lib", {}, {}, true);
  EXPECT_NE(r.debug.find("\nDEBUG: Exception: ContentError: results is not a list\n"), std::string::npos) << r.debug;
}

// ------------------------------------------------------------ settings and key

TEST(ArtifactSettings, ReadsUrlAndRepos) {
  testing::TempDir dir;
  struct Case {
    const char* config;  // null: no file
    const char* url;
    const char* repos;
  };
  // The repositories may be one text or a list. A list is joined with commas, and entries that are
  // not texts are left out: ["r1", 2, "r2"] becomes "r1,r2". A wrong shape, broken JSON or an
  // absent file gives empty settings, which the check later reports as not configured.
  const Case cases[] = {
      {R"({"artifactory": {"url": "https://a.example/", "repos": "r1,r2"}})", "https://a.example/", "r1,r2"},
      {R"({"artifactory": {"url": "https://a.example/", "repos": ["r1", 2, "r2"]}})", "https://a.example/", "r1,r2"},
      {R"({"artifactory": {"url": null}})", "", ""},
      {R"({"artifactory": "https://a.example/"})", "", ""},
      {R"({"artifactory": {"url": "https://a.example/",}})", "", ""},
      {"[]", "", ""},
      {nullptr, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "no file");
    const auto path = dir / "config.json";
    // The folder is shared by the rows, so the file of the row before must go, or the row without
    // a file would read it. Removing a file that does not exist is no error.
    std::filesystem::remove(path);
    if (c.config) dir.write("config.json", c.config);
    util::log::Capture logs;
    const auto settings = commands::guidelines::read_artifactory_settings(path);
    EXPECT_EQ(settings.url, c.url);
    EXPECT_EQ(settings.repos, c.repos);
    // None of these shapes is worth a warning; only a key in the file is, as the next test shows.
    EXPECT_TRUE(logs.records().empty());
  }
}

TEST(ArtifactSettings, KeyInTheFileIsIgnoredWithAWarning) {
  testing::TempDir dir;
  const auto path = dir.write("config.json", std::string(R"({"artifactory": {"url": "https://a.example/", "apiKey": ")") +
                                                 KEY + R"(", "token": ""}})");
  util::log::Capture logs;
  // A key in the file does not spoil the rest: the URL next to it is still read.
  const auto settings = commands::guidelines::read_artifactory_settings(path);
  EXPECT_EQ(settings.url, "https://a.example/");
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].level, util::log::Level::Warning);
  // The message names the file, the field and the variable to use instead. Comparing it whole also
  // shows that the value of the key is not repeated in the log.
  EXPECT_EQ(logs.records()[0].message, path.generic_string() +
                                           ": artifactory.apiKey is ignored; the API key is read only from "
                                           "QUENZ_BROLT_ARTIFACTORY_API_KEY");
}

TEST(ArtifactSettings, KeyGoesOnlyToTheConfiguredOrigin) {
  {
    // Lives in its own block, so it is gone before the second guard sets the same variable.
    // Otherwise the guards would be nested.
    testing::EnvGuard env(commands::guidelines::ARTIFACTORY_API_KEY_ENV, std::string(KEY));
    struct Case {
      const char* url;
      const char* configured;
      bool sent;
    };
    // Two URLs match when scheme, host and port agree. The case of the host does not matter, a
    // missing port means the default of the scheme, and the path is ignored, so "A.example:443"
    // matches "a.example". The host is compared whole: "a.example.evil" starts like the configured
    // one and still gets no key. Without a configured URL there is nothing to match, and the key
    // stays back.
    const Case cases[] = {
        {"https://a.example/artifactory/api/", "https://A.example:443/artifactory", true},
        {"https://a.example:8443/", "https://a.example/", false},
        {"http://a.example/", "https://a.example/", false},
        {"https://a.example.evil/", "https://a.example/", false},
        {"https://a.example/", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.url) + " / " + c.configured);
      EXPECT_EQ(commands::guidelines::api_key_for(c.url, c.configured).has_value(), c.sent);
    }
  }
  testing::EnvGuard empty(commands::guidelines::ARTIFACTORY_API_KEY_ENV, std::string());
  // The URLs match here, so only the empty variable can be the reason: it counts as no key.
  EXPECT_FALSE(commands::guidelines::api_key_for("https://a.example/", "https://a.example/"));
}

TEST_F(ArtifactCheck, LibraryQueryUsesTheConfiguration) {
  FakeHttpServer other;
  server_.reply(SEARCH, {{200, "OK", FOUND_BODY}});
  other.reply(SEARCH, {{200, "OK", R"({"results": []})"}});
  testing::TempDir dir;
  // The raw literal is split to put in the server's URL, whose port is chosen at run time. The
  // ending /api/ and the list of repositories also pass through the handling tested above.
  const auto config = dir.write("config.json", R"({"artifactory": {"url": ")" + server_.url() +
                                                   R"(/api/", "repos": ["libs-release", "remote"]}})");
  testing::EnvGuard env(commands::guidelines::ARTIFACTORY_API_KEY_ENV, std::string(KEY));
  std::ostringstream out;
  util::Console console(out, false);

  util::log::Capture logs;
  // URL and repositories are left unset, so both come from the file, and with the file's own URL
  // the key may be sent.
  commands::guidelines::LibraryQuery configured{"lib", {}, {}, false, {}, config};
  const auto found = commands::guidelines::check_library(configured, console);
  EXPECT_EQ(found.code, 0);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Authorization"), std::string("Bearer ") + KEY);
  EXPECT_EQ(server_.requests()[0].query, (Query{{"name", "lib"}, {"repos", "libs-release,remote"}}));
  EXPECT_TRUE(logs.records().empty());

  // The URL given here wins over the file. The repositories are given as an empty text, which is
  // not the same as unset: it overrides the file's list, and the request carries no repos
  // parameter.
  commands::guidelines::LibraryQuery elsewhere{"lib", other.url(), std::string(""), false, {}, config};
  const auto missing = commands::guidelines::check_library(elsewhere, console);
  EXPECT_EQ(missing.code, 1);
  ASSERT_EQ(other.requests().size(), 1u);
  // The other server is on another port and so is another origin. The query still runs, but
  // without the key.
  EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(other.requests()[0].query, (Query{{"name", "lib"}}));
  // Exactly one record, from the second query; the first had left the log empty. It explains to
  // the user why a key that is set was not used.
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].message, "QUENZ_BROLT_ARTIFACTORY_API_KEY is not sent: it goes only to the origin of "
                                       "artifactory.url in " + config.generic_string());
  // Debug output was off in both queries, and the answer is returned rather than printed, so the
  // console stays empty.
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quenz_brolt
