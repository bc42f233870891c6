/*
 * Checks that git is started without any way to prompt and that its failures become readable
 * texts. A shell script placed first on PATH echoes its environment and arguments, which shows
 * exactly what run_git passes on. One test uses the installed git against a local HTTP server that
 * demands credentials. The remaining tests call the text and timeout helpers directly, with
 * results built by hand.
 */
#include "util/git_run.hpp"

#include "fakes/http_fakes.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quenz_brolt::util {
namespace {

using testing::EnvGuard;
using testing::TempDir;

// A stand-in git that prints how it was started.
class FakeGit {
 public:
  // The sixth field of /proc/PID/stat is the session id. It equals the script's own pid only if
  // the process leads a session, so the word "session" in the output proves that git was started
  // in a new one.
  FakeGit() {
    const auto git = dir_.write("git",
                                "#!/bin/sh\n"
                                "read a b c d e f rest < /proc/$$/stat\n"
                                "[ \"$f\" = \"$$\" ] && echo session\n"
                                "echo \"prompt=$GIT_TERMINAL_PROMPT gcm=$GCM_INTERACTIVE askpass=$GIT_ASKPASS ssh=$SSH_ASKPASS_REQUIRE extra=$QB_EXTRA\"\n"
                                "printf '%s|' \"$@\"\n"
                                "exit ${QB_STATUS:-0}\n");
    std::filesystem::permissions(git, std::filesystem::perms::owner_all);
    const char* old = std::getenv("PATH");
    path_.emplace("PATH", dir_.path().string() + ":" + (old ? old : ""));
  }

 private:
  TempDir dir_;
  // Filled in the constructor body because the value needs the folder's path. Declared after the
  // folder, it is destroyed first, so PATH is let go before the folder is.
  std::optional<EnvGuard> path_;
};

TEST(GitRun, NonInteractiveArgumentListInItsOwnSession) {
  FakeGit fake;
  GitOptions o;
  o.env = {{"QB_EXTRA", "x"}};
  auto r = run_git({"branch", "--list", "a b;c"}, o);
  ASSERT_TRUE(r.ok()) << r.err << r.error;
  // The bar printed after each argument shows the boundaries: "a b;c" arrives as one piece, so no
  // shell has split it.
  EXPECT_EQ(r.out, "session\nprompt=0 gcm=never askpass=true ssh=never extra=x\nbranch|--list|a b;c|");
}

TEST(GitRun, RemoteAskingForCredentialsFailsAtOnce) {
  // A credential-asking remote must not wait on any prompt, even where an
  // editor's askpass program is configured.
  testing::NoProxyGuard no_proxy;
  testing::FakeHttpServer server;
  // A 401 with a Basic challenge is what makes git look for a user name and password.
  server.reply("/repo.git/info/refs", {{401, "Unauthorized", "", {{"WWW-Authenticate", "Basic realm=\"x\""}}}});
  testing::TempDir home;
  GitOptions o;
  o.timeout = std::chrono::seconds(20);
  // A home of its own and no system configuration keep a credential helper set up on the machine
  // from answering.
  o.env = {{"HOME", home.path().string()}, {"GIT_CONFIG_NOSYSTEM", "1"},
           {"GIT_CONFIG_GLOBAL", (home.path() / ".gitconfig").string()}};
  EnvGuard askpass("GIT_ASKPASS", std::string("sleep 30 #"));
  const auto start = std::chrono::steady_clock::now();
  auto r = run_git({"ls-remote", server.url() + "/repo.git"}, o);
  EXPECT_EQ(r.status, ProcessStatus::Exited);
  EXPECT_NE(r.exit_code, 0);
  // The askpass program would sleep 30 seconds and the run may take 20, so ending within 10 shows
  // that neither was waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(GitRun, FailureTexts) {
  const std::vector<std::string> args{"fetch", "origin"};
  ProcessResult r;
  r.status = ProcessStatus::Exited;
  r.exit_code = 128;
  r.err = "  fatal: no remote\n";
  EXPECT_EQ(git_failure_text(args, r), "fatal: no remote");
  // Blank error output counts as none, so the text falls back to the command line and the exit
  // status.
  r.err = " \n";
  EXPECT_EQ(git_failure_text(args, r), "git fetch origin exited with status 128");
  r.status = ProcessStatus::TimedOut;
  EXPECT_EQ(git_failure_text(args, r), "git fetch origin timed out");
  r.status = ProcessStatus::NotFound;
  EXPECT_EQ(git_failure_text(args, r), "git not found");
}

TEST(GitRun, TimeoutFromSeconds) {
  EXPECT_EQ(git_timeout_from_seconds(5).count(), 5000);
  EXPECT_EQ(git_timeout_from_seconds(0.25).count(), 250);
  // Zero and negative values select the default; they mean neither an instant timeout nor an
  // endless wait.
  EXPECT_EQ(git_timeout_from_seconds(0), GIT_DEFAULT_TIMEOUT);
  EXPECT_EQ(git_timeout_from_seconds(-1), GIT_DEFAULT_TIMEOUT);
}

}  // namespace
}  // namespace quenz_brolt::util
