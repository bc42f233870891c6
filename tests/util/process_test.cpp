/*
 * Starts real child processes and checks that each outcome, from a normal exit to a missing
 * program or a time-out, comes back as a status in the result. Options set the folder,
 * environment, input, time limit and session of the child. The tests need sh and common tools on
 * the search path, and one reads /proc.
 */
#include "util/process.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::util {
namespace {

using namespace std::chrono_literals;

TEST(Process, CapturesOutputAndStatus) {
  auto r = run_process({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.status, ProcessStatus::Exited);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  // A normal exit is not enough for ok: the status is Exited, but code 3 makes it false.
  EXPECT_FALSE(r.ok());
}

TEST(Process, ArgumentsAreNeverShellWords) {
  // printf repeats its format for each further argument, so every "|" marks the end of one word. A
  // shell would have split "a b" and expanded the other two.
  auto r = run_process({"printf", "%s|", "a b", "$HOME", "*"});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "a b|$HOME|*|");
}

TEST(Process, MissingProgramAndFolderAreResults) {
  EXPECT_EQ(run_process({"qb-no-such-program-xyz"}).status, ProcessStatus::NotFound);
  ProcessOptions o;
  o.cwd = "/nonexistent/qb/dir";
  EXPECT_EQ(run_process({"true"}, o).status, ProcessStatus::NoWorkingDir);
  EXPECT_EQ(run_process({}).status, ProcessStatus::NotFound);
}

// A C string ends at a NUL byte, so a word holding one would reach the child
// cut short: the runner refuses it and starts nothing.
TEST(Process, WordsWithANulByteStartNothing) {
  using namespace std::string_literals;
  testing::TempDir dir;
  const std::vector<std::string> touch = {"sh", "-c", "touch marker"};
  const auto in = [](std::string cwd, std::vector<std::pair<std::string, std::string>> env = {}) {
    ProcessOptions options;
    options.cwd = std::move(cwd);
    options.env = std::move(env);
    return options;
  };
  // Every case runs in, or names, this folder, so a marker file here would betray a child that had
  // started.
  const std::string here = dir.path().string();
  const struct {
    const char* name;
    std::vector<std::string> argv;
    ProcessOptions options;
  } cases[] = {
      {"argument", {"sh", "-c", "touch marker", "a.py\0../../etc/passwd"s}, in(here)},
      {"program", {"sh\0x"s, "-c", "touch marker"}, in(here)},
      {"working folder", touch, in(here + "\0/elsewhere"s)},
      {"variable value", touch, in(here, {{"QB_X", "a\0b"s}})},
      {"variable name", touch, in(here, {{"QB_X\0Y"s, "a"}})},
  };
  for (const auto& c : cases) {
    const ProcessResult r = run_process(c.argv, c.options);
    EXPECT_EQ(r.status, ProcessStatus::StartFailed) << c.name;
    EXPECT_EQ(r.error, "embedded null byte") << c.name;
    EXPECT_FALSE(dir.exists("marker")) << c.name;
  }
  // The same command without a NUL does create the marker, which proves that its absence above
  // comes from the refusal and not from a broken script.
  EXPECT_TRUE(run_process(touch, in(here)).ok());
  EXPECT_TRUE(dir.exists("marker"));
}

TEST(Process, NewSessionLeadsItsOwnSessionAndStillTimesOut) {
  // Field 6 of /proc/<pid>/stat is the session id.
  const char* script = "read a b c d e f rest < /proc/$$/stat; [ \"$f\" = \"$$\" ]";
  ProcessOptions o;
  // The script succeeds only if the shell's session id equals its own pid. Without the option the
  // child inherits the session of the test and fails.
  EXPECT_FALSE(run_process({"sh", "-c", script}, o).ok());
  o.new_session = true;
  EXPECT_TRUE(run_process({"sh", "-c", script}, o).ok());
  o.timeout = 1s;
  const auto start = std::chrono::steady_clock::now();
  auto r = run_process({"sh", "-c", "sleep 5; echo late"}, o);
  EXPECT_EQ(r.status, ProcessStatus::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Process, TimeOutKillsTheGroupInTime) {
  ProcessOptions o;
  o.timeout = 1s;
  const auto start = std::chrono::steady_clock::now();
  // The shell's child sleep holds the pipes; killing only the shell would hang.
  auto r = run_process({"sh", "-c", "sleep 5; echo late"}, o);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, ProcessStatus::TimedOut);
  EXPECT_LT(took, 3s);
  // The lower bound catches a kill that comes too early; the upper one lies well below the 5 s
  // sleep, so waiting for the child to end would fail.
  EXPECT_GE(took, 900ms);
  EXPECT_EQ(r.out, "");
}

TEST(Process, DrainsLargeOutputOnBothPipes) {
  // 2 MiB per stream is far more than a pipe holds by default. The child fills stdout before it
  // touches stderr, so a reader that drained stderr first would block forever.
  auto r = run_process({"sh", "-c", "head -c 2097152 /dev/zero; head -c 2097152 /dev/zero >&2"});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out.size(), 2097152u);
  EXPECT_EQ(r.err.size(), 2097152u);
}

TEST(Process, WorkingFolderEnvironmentAndInput) {
  testing::TempDir t;
  ProcessOptions o;
  o.cwd = t.path();
  o.env = {{"QB_TEST_VAR", "v1"}};
  // cat ends only when its input is closed, so the runner must close the pipe after writing. The
  // text has no newline, and none is added.
  o.input = "piped";
  auto r = run_process({"sh", "-c", "pwd; echo $QB_TEST_VAR; cat"}, o);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, t.path().string() + "\nv1\npiped");
}

TEST(Process, ChildClosingStdinEarlyIsHarmless) {
  ProcessOptions o;
  // 4 MiB cannot fit in the pipe and true reads none of it, so the write meets a closed pipe. By
  // default SIGPIPE would then end the whole test program.
  o.input = std::string(4 << 20, 'x');
  auto r = run_process({"true"}, o);
  EXPECT_TRUE(r.ok());
}

TEST(Process, Which) {
  EXPECT_TRUE(which("sh").has_value());
  EXPECT_FALSE(which("qb-no-such-program-xyz").has_value());
  EXPECT_FALSE(which("").has_value());
}

}  // namespace
}  // namespace quenz_brolt::util
