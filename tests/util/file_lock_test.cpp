/*
 * Checks that with_file_lock runs a block while a lock file exists, keeps other processes out, and
 * removes the file afterwards. The cases follow a lock through its life: taken, released after
 * success or error, found stale, waited for, and impossible to remove. Age is set through the
 * file's modification time, so stale locks need no waiting. Tests that need a second process or
 * another user fork, and the child reports back through its exit code.
 */
#include "util/file_lock.hpp"

#include "support/support.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quenz_brolt::util {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

// Sets a file's modification time `seconds` into the past.
void age_file(const fs::path& path, double seconds) {
  const auto when = fs::file_time_type::clock::now() -
                    std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(seconds));
  fs::last_write_time(path, when);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(FileLock, HoldsTheLockFileOnlyWhileTheBlockRuns) {
  TempDir dir;
  // The folders deep/er do not exist yet, so taking the lock has to create them.
  const fs::path lock = dir / "deep/er/doc.lock";
  bool ran = false;
  with_file_lock(lock, [&] {
    ran = true;
    const auto text = read_file(lock);
    ASSERT_TRUE(text.has_value());
    // The file holds the time of taking in seconds since 1970, without a line feed; 5 seconds of
    // tolerance covers a slow machine.
    const double stamp = std::stod(*text);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(stamp, now, 5.0);
    EXPECT_EQ(text->find('\n'), std::string::npos);
  }, {.timeout = 1});
  EXPECT_TRUE(ran);
  EXPECT_FALSE(fs::exists(lock));
}

TEST(FileLock, BlockErrorPassesOnAndTheLockIsReleased) {
  TempDir dir;
  const fs::path lock = dir / "doc.lock";
  try {
    with_file_lock(lock, [] { throw KeyError("inside the block"); }, {.timeout = 1});
    FAIL() << "the block's error was swallowed";
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "inside the block");
  }
  EXPECT_FALSE(fs::exists(lock));
  with_file_lock(lock, [] {}, {.timeout = 0});  // free again at once
}

TEST(FileLock, LeavesALockFileThatIsNoLongerItsOwn) {
  TempDir dir;
  const fs::path lock = dir / "doc.lock";
  // Removed by someone else: released quietly.
  with_file_lock(lock, [&] { fs::remove(lock); }, {.timeout = 1});
  EXPECT_FALSE(fs::exists(lock));
  // Broken and re-taken by another process: its lock stays.
  with_file_lock(lock, [&] {
    fs::remove(lock);
    // The new file has other content under the same name, so the release must notice that the lock
    // is not its own instead of deleting by path.
    dir.write("doc.lock", "someone else");
  }, {.timeout = 1});
  EXPECT_EQ(dir.read("doc.lock"), "someone else");
}

TEST(FileLock, BreaksAStaleLock) {
  TempDir dir;
  const fs::path lock = dir / "doc.lock";
  dir.write("doc.lock", "12.5");
  // Five seconds past the threshold, so even a timeout of 0 must succeed by breaking the lock.
  age_file(lock, STALE_LOCK_THRESHOLD_SECONDS + 5);
  bool ran = false;
  with_file_lock(lock, [&] {
    ran = true;
    EXPECT_NE(dir.read("doc.lock"), "12.5");
  }, {.timeout = 0});
  EXPECT_TRUE(ran);
  EXPECT_FALSE(fs::exists(lock));

  // A threshold of the caller's own: a ten-second-old lock is stale under
  // five seconds and live under the default.
  dir.write("doc.lock", "12.5");
  age_file(lock, 10);
  // The content "12.5" is the same as in the stale case above, yet this lock counts as live: the
  // file's age decides, not the number in it.
  EXPECT_THROW(with_file_lock(lock, [] {}, {.timeout = 0}), LockTimeoutError);
  ran = false;
  with_file_lock(lock, [&] { ran = true; }, {.timeout = 0, .stale_threshold = 5});
  EXPECT_TRUE(ran);
}

TEST(FileLock, LiveLockTimesOutWithItsMessage) {
  TempDir dir;
  const fs::path lock = dir / "data/deep-dive-patterns.lock";
  dir.write("data/deep-dive-patterns.lock", "1");
  // Ten seconds short of the threshold, which leaves room for both rounds below to finish before
  // the lock turns stale.
  age_file(lock, STALE_LOCK_THRESHOLD_SECONDS - 10);
  struct Case {
    double timeout;
    const char* seconds;
  };
  // The two values also pin how the message writes the seconds: 0.3 as "0.3" and 0 without
  // decimals.
  for (const auto& c : {Case{0.3, "0.3"}, Case{0, "0"}}) {
    bool ran = false;
    const auto start = std::chrono::steady_clock::now();
    try {
      with_file_lock(lock, [&] { ran = true; }, {.timeout = c.timeout});
      FAIL() << "took a live lock";
    } catch (const LockTimeoutError& e) {
      EXPECT_EQ(e.what(), "Could not acquire lock on " + lock.string() + " within " + c.seconds + "s.");
    }
    // The lower bound shows that the call really waited its timeout, the upper one that it gave up
    // soon after.
    EXPECT_GE(seconds_since(start), c.timeout);
    EXPECT_LT(seconds_since(start), c.timeout + 2);
    EXPECT_FALSE(ran);
    EXPECT_EQ(dir.read("data/deep-dive-patterns.lock"), "1") << "the holder's lock is left alone";
  }
  // The path is normalized for the message, so data/./x.lock appears as data/x.lock.
  EXPECT_EQ(lock_timeout_message("data/./x.lock", LOCK_TIMEOUT_SECONDS), "Could not acquire lock on data/x.lock within 30s.");
}

TEST(FileLock, WaitsForALockReleasedMeanwhile) {
  TempDir dir;
  const fs::path lock = dir / "doc.lock";
  // The holder is a separate process that keeps the lock for 400 ms. It ends through _exit, so it
  // neither runs on into the remaining tests nor removes the shared folder.
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int status = 0;
    try {
      with_file_lock(lock, [] { std::this_thread::sleep_for(400ms); }, {.timeout = 5});
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  while (!fs::exists(lock)) std::this_thread::sleep_for(1ms);
  // Timing starts once the lock file has been seen. Of the 400 ms some may have passed by then, so
  // the check below asks only for more than 0.1 seconds.
  const auto start = std::chrono::steady_clock::now();
  bool ran = false;
  with_file_lock(lock, [&] { ran = true; }, {.timeout = 5});
  EXPECT_TRUE(ran);
  EXPECT_GT(seconds_since(start), 0.1);
  int status = -1;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FileLock, ExcludesOtherProcesses) {
  TempDir dir;
  const fs::path lock = dir / "counter.lock";
  const fs::path counter = dir / "counter";
  dir.write("counter", "0");
  constexpr int PROCESSES = 8;
  constexpr int ROUNDS = 15;
  std::vector<pid_t> children;
  for (int i = 0; i < PROCESSES; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        for (int round = 0; round < ROUNDS; ++round) {
          with_file_lock(lock, [&] {
            // An unreadable counter becomes "x", on which stoi throws, so the child ends with
            // status 1 instead of counting on from a wrong value.
            const int value = std::stoi(read_file(counter).value_or("x"));
            // Widens the gap between reading and writing, so that two processes inside the block
            // together would very likely lose an update.
            std::this_thread::sleep_for(1ms);
            if (!write_file(counter, std::to_string(value + 1))) throw OsError("write");
          }, {.timeout = 20});
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 8 processes with 15 rounds each must give 120; each lost update would leave the total lower.
  EXPECT_EQ(dir.read("counter"), std::to_string(PROCESSES * ROUNDS));
  EXPECT_FALSE(fs::exists(lock));
}

// What went wrong when the lock file cannot be removed after the block; empty
// when both failures are reported as they should be.
std::string release_failure_problems(const fs::path& folder) {
  const fs::path lock = folder / "doc.lock";
  const std::string lock_error = "Could not release lock on " + lock.string() + ": Permission denied";
  // Removing a file needs write permission on its folder, so taking that away makes the release
  // fail while the lock file stays visible.
  auto seal = [&] { fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec); };
  auto unseal = [&] { fs::permissions(folder, fs::perms::owner_all); };
  std::string problems;
  try {
    // seal is itself the locked block: the lock is taken while the folder is writable and can no
    // longer be removed when the block ends.
    with_file_lock(lock, seal, {.timeout = 1});
    problems += "a release failure after a good block went unreported; ";
  } catch (const OsError& e) {
    if (e.what() != lock_error) problems += std::string("unexpected message: ") + e.what() + "; ";
  }
  unseal();
  // The lock file left over from the first case is still fresh and would make the second one time
  // out.
  fs::remove(lock);
  try {
    with_file_lock(lock, [&] {
      seal();
      throw KeyError("block broke");
    }, {.timeout = 1});
    problems += "a release failure after a failed block went unreported; ";
  } catch (const OsError& e) {
    // When block and release both fail, the release error is thrown, with the block's message in
    // its text and the block's error nested inside.
    if (e.what() != lock_error + " (after the locked block failed: block broke)") {
      problems += std::string("unexpected message: ") + e.what() + "; ";
    }
    try {
      // Throws the nested error if there is one, so the next line is reached only when nothing was
      // nested.
      std::rethrow_if_nested(e);
      problems += "the block's error is not nested; ";
    } catch (const KeyError& inner) {
      if (std::string(inner.what()) != "block broke") problems += "wrong nested error; ";
    } catch (...) {
      problems += "wrong nested error kind; ";
    }
  } catch (...) {
    problems += "the block's error came through instead of the release failure; ";
  }
  // Gives the folder its write permission back, so the lock file in it can be cleaned up.
  unseal();
  return problems;
}

TEST(FileLock, FailureToReleaseIsReported) {
  TempDir dir;
  const fs::path folder = dir / "locked";
  fs::create_directories(folder);
  if (::geteuid() != 0) {
    EXPECT_EQ(release_failure_problems(folder), "");
    return;
  }
  // Root ignores folder permissions: run the case as an unprivileged user.
  constexpr uid_t NOBODY = 65534;
  // mkdtemp leaves the folder open to its owner alone; without passage for others the unprivileged
  // child could not reach the folder inside.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  ASSERT_EQ(::chown(folder.c_str(), NOBODY, NOBODY), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Group before user, since the right to change groups goes with the root user. Code 2 is kept
    // for a failed switch and leads to a skip, not a failure.
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(2);
    std::string problems;
    // An exception must not leave the child's branch, or the copied process would carry on as a
    // second test runner.
    try {
      problems = release_failure_problems(folder);
    } catch (const std::exception& e) {
      problems = e.what();
    }
    // A test failure recorded in the child would not reach the parent, so the details go to
    // standard error and only the verdict to the exit code.
    if (!problems.empty()) std::fprintf(stderr, "%s\n", problems.c_str());
    ::_exit(problems.empty() ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's standard error";
}

}  // namespace
}  // namespace quenz_brolt::util
