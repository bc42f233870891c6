/*
 * Runs `check-artifactory` against local HTTP servers with scripted replies and checks its
 * messages, exit codes and the requests that arrive. A test scripts the replies first, then writes
 * a configuration holding the server's address, and then runs the command. The exit codes seen are
 * 0 for found, 1 for not found, 2 for failed authentication, 3 for bad input and 4 for a missing
 * configuration. Several tests follow the API key: which server receives it, in which header, and
 * that it stays out of the output.
 */
#include "fakes/http_fakes.hpp"
#include "support/support.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt {
namespace {

using testing::FakeHttpServer;
using testing::run_program;

// A distinctive text, so that searching the output for it gives no chance matches.
constexpr const char* KEY = "cli-sekrit-0815";
constexpr const char* SEARCH = "/api/search/artifact";
constexpr const char* KEY_ENV = "QUENZ_BROLT_ARTIFACTORY_API_KEY";

// Each test has its own folder and server. The key variable is cleared for the test process, so
// the command sees a key only when `run` is told to pass one.
class CheckArtifactoryCommand : public ::testing::Test {
 protected:
  testing::RunResult run(const std::vector<std::string>& args, bool with_key) {
    testing::RunOptions options;
    options.cwd = dir_.path();
    if (with_key) options.env.emplace_back(KEY_ENV, KEY);
    return run_program(args, options);
  }
  // `artifactory` is pasted in as raw JSON, so callers must pass a complete JSON value, usually an
  // object.
  void configure(const std::string& artifactory) {
    dir_.write("memory/config.json", R"({"project": {"type": "personal"}, "artifactory": )" + artifactory + "}");
  }

  testing::NoProxyGuard no_proxy_;
  testing::EnvGuard no_key_{KEY_ENV, std::nullopt};
  testing::TempDir dir_;
  FakeHttpServer server_;
};

TEST_F(CheckArtifactoryCommand, PrintsTheMessageAndExitsWithTheCode) {
  server_.reply(SEARCH, {{200, "OK", R"({"results": [{"downloadUri": "http://repo/lib.jar"}]})"}});
  server_.reply("/locked/api/search/artifact", {{401, "Unauthorized", ""}});
  // The configured URL ends in a slash, yet the request must arrive at the path scripted above,
  // without a doubled slash.
  configure(R"({"url": ")" + server_.url() + R"(/", "repos": "libs-release"})");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // The cases go from a hit to a rejected login, a URL reading "Not configured", a wrong scheme, a
  // missing name and a trailing comment. All messages are expected on stdout, even for failures.
  const Case cases[] = {
      {{"check-artifactory", "lib"}, 0, "FOUND: lib available in Artifactory\nhttp://repo/lib.jar\n"},
      {{"check-artifactory", "lib", "--url=" + server_.url() + "/locked"}, 2,
       "Authentication failed (401 Unauthorized)\n"},
      {{"check-artifactory", "lib", "--url", "Not configured"}, 4,
       "Artifactory URL not configured - skipping validation for lib\n"},
      {{"check-artifactory", "lib", "--url", "ldap://127.0.0.1/"}, 3,
       "Error: Artifactory URL must be an http or https URL with a host\n"},
      {{"check-artifactory"}, 3, "Library name is required\n"},
      {{"check-artifactory", "lib", "#", "comment"}, 0, "FOUND: lib available in Artifactory\nhttp://repo/lib.jar\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(util::join(c.args, " "));
    const auto r = run(c.args, false);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  const auto requests = server_.requests();
  // Only the first, second and last case reach the server; the others must be settled before any
  // request is sent. The 401 case adds just one request, as there is no key to retry with.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query, (std::vector<std::pair<std::string, std::string>>{{"name", "lib"}, {"repos", "libs-release"}}));
}

// Like its tool, the command reads the configuration of the repository root.
TEST_F(CheckArtifactoryCommand, FromASubfolderTheRepositorysConfigurationCounts) {
  server_.reply(SEARCH, {{200, "OK", R"({"results": [{"downloadUri": "http://repo/lib.jar"}]})"}});
  configure(R"({"url": ")" + server_.url() + R"("})");
  // A `.git/HEAD` file is enough here for the folder to count as the repository root.
  dir_.write(".git/HEAD", "ref: refs/heads/main\n");
  dir_.write("src/deep/x.txt", "");
  testing::RunOptions options;
  // `run` always starts in the root folder, so this test sets its own options to start two levels
  // below it.
  options.cwd = dir_.path() / "src" / "deep";
  const auto r = run_program({"check-artifactory", "lib"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "FOUND: lib available in Artifactory\nhttp://repo/lib.jar\n");
}

TEST_F(CheckArtifactoryCommand, WithoutConfigurationTheCheckIsSkipped) {
  // The key is present, but without a configured URL there is nowhere to send it, and the check
  // ends with status 4.
  const auto r = run({"check-artifactory", "requests"}, true);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "Artifactory URL not configured - skipping validation for requests\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CheckArtifactoryCommand, KeyGoesToTheConfiguredServerOnlyAndIsNeverShown) {
  FakeHttpServer other;
  // The replies are used in order: the first attempt is rejected and the second accepted. The one
  // result has no `downloadUri`, and the output accordingly shows no link.
  server_.reply(SEARCH, {{401, "Unauthorized", ""}, {200, "OK", R"({"results": [{}]})"}});
  other.reply(SEARCH, {{200, "OK", R"({"results": []})"}});
  configure(R"({"url": ")" + server_.url() + R"("})");

  const auto debug = run({"check-artifactory", "lib", "--debug"}, true);
  EXPECT_EQ(debug.status, 0);
  EXPECT_EQ(debug.out, "DEBUG: API Endpoint: " + server_.url() + R"(/api/search/artifact?name=lib
DEBUG: Request Headers: {'X-Result-Detail': 'info', 'Authorization': '***'}
DEBUG: HTTP Error: 401 Unauthorized
DEBUG: Error Body: 
DEBUG: Retrying with X-JFrog-Art-Api header
DEBUG: Retry Response Status: 200
FOUND: lib available
)");
  EXPECT_EQ(debug.err, "");
  ASSERT_EQ(server_.requests().size(), 2u);
  // The key goes first as a bearer token and, after the 401, as the bare value of the other
  // header. The debug output shows only "***" in its place.
  EXPECT_EQ(server_.requests()[0].header("Authorization"), std::string("Bearer ") + KEY);
  EXPECT_EQ(server_.requests()[1].header("X-JFrog-Art-Api"), KEY);

  // The second server listens at a different address, hence another origin than the configured
  // one. The space in "a b" must be sent as %20.
  const auto elsewhere =
      run({"check-artifactory", "lib", "--url", other.url(), "--repos", "a b", "--log-level", "debug"}, true);
  EXPECT_EQ(elsewhere.status, 1);
  EXPECT_EQ(elsewhere.out, "DEBUG: API Endpoint: " + other.url() + R"(/api/search/artifact?name=lib&repos=a%20b
DEBUG: Request Headers: {'X-Result-Detail': 'info'}
DEBUG: Response Status: 200
DEBUG: Response Body: {"results": []}
NOT FOUND: lib not found in Artifactory
)");
  EXPECT_EQ(elsewhere.err,
            "warning quenz_brolt.commands.guidelines: QUENZ_BROLT_ARTIFACTORY_API_KEY is not sent: it goes only to "
            "the origin of artifactory.url in memory/config.json\n");
  // The command still searches there, once and without either key header, and the warning tells
  // why.
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(other.requests()[0].header("X-JFrog-Art-Api"), std::nullopt);

  // The warning may name the variable, but its value must not appear in either stream of either
  // run.
  for (const auto* r : {&debug, &elsewhere}) {
    EXPECT_EQ(r->out.find(KEY), std::string::npos);
    EXPECT_EQ(r->err.find(KEY), std::string::npos);
  }
}

TEST_F(CheckArtifactoryCommand, KeyInTheConfigurationIsIgnored) {
  // A key written in the configuration must not be used: the single request carries no
  // authorization, so the 401 stands and no retry follows.
  server_.reply(SEARCH, {{401, "Unauthorized", ""}});
  configure(R"({"url": ")" + server_.url() + R"(", "api_key": ")" + KEY + R"("})");
  const auto r = run({"check-artifactory", "lib", "--debug"}, false);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "warning quenz_brolt.commands.guidelines: memory/config.json: artifactory.api_key is ignored; the API key "
            "is read only from QUENZ_BROLT_ARTIFACTORY_API_KEY\n");
  EXPECT_EQ(r.out.find(KEY), std::string::npos);
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Authorization"), std::nullopt);
}

}  // namespace
}  // namespace quenz_brolt
