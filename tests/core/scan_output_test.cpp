/*
 * Checks the helpers behind stored scan results: merging new JSON into old, taking lists from
 * replies, keeping the data folder inside the repository, writing JSON files and excluding other
 * writers through a lock file. The merging and reply helpers are fed tables of JSON text and
 * compared in compact form, while the writer and the lock work on temporary folders. Some lock
 * tests fork real processes, which share state with the parent through files and report by exit
 * status. Cases about permissions need a user whom file modes bind, and skip where none is
 * available.
 */
#include "core/scan_output.hpp"

#include "support/support.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenz_brolt::core::vektan_sweeps::detail {
namespace {

using testing::TempDir;
using util::Json;
using namespace std::chrono_literals;

// Comparing the text makes the order of keys count as well as their values.
std::string compact(const Json& value) { return util::to_json_compact(value); }

// Sets a file's modification time `seconds` into the past.
void age_file(const fs::path& path, double seconds) {
  // Taken from the file clock, because last_write_time expects that clock's time points. The
  // fractional seconds are cast to its ticks.
  const auto when = fs::file_time_type::clock::now() -
                    std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(seconds));
  fs::last_write_time(path, when);
}

// The steady clock is not moved by changes to the system time, so the waits measured with it hold.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// --------------------------------------------------------------- merging

TEST(DeepMerge, LaysUpdatesOverBaseKeepingKeyOrder) {
  struct Case {
    const char* base;
    const char* updates;
    const char* merged;
  };
  // Objects merge at every depth, while lists and plain values are replaced: [1, 2] under [5]
  // gives [5]. A null is a value like others and overwrites 2 instead of deleting the key. Known
  // keys keep their place and new ones go to the end, and an object and a plain value replace each
  // other.
  const Case cases[] = {
      {R"({"a": {"x": 1, "y": 2}, "l": [1, 2], "s": "text"})", R"({"a": {"y": 3, "z": 4}, "l": [5], "n": true})",
       R"({"a": {"x": 1, "y": 3, "z": 4}, "l": [5], "s": "text", "n": true})"},
      {R"({"k": {"deep": {"p": 1, "q": 2}}, "t": 0})", R"({"t": 1, "k": {"deep": {"q": null, "r": 3}}})",
       R"({"k": {"deep": {"p": 1, "q": null, "r": 3}}, "t": 1})"},
      {R"({"d": {"x": 1}, "v": 5})", R"({"d": "flat", "v": {"now": "object"}})",
       R"({"d": "flat", "v": {"now": "object"}})"},
      {R"({"keep": 1})", R"({})", R"({"keep": 1})"},
      {R"({})", R"({"new": [1]})", R"({"new": [1]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const Json base = Json::parse(c.base);
    const Json updates = Json::parse(c.updates);
    EXPECT_EQ(compact(deep_merge(base, updates)), c.merged);
    // Neither argument may be changed by the merge, so both are compared with a fresh parse.
    EXPECT_EQ(compact(base), compact(Json::parse(c.base)));
    EXPECT_EQ(compact(updates), compact(Json::parse(c.updates)));
  }
}

TEST(MergeDictSection, MergesEntriesAndCountsTheReanalysedOnes) {
  struct Case {
    const char* existing;
    const char* incoming;
    const char* section;
    long long count;
  };
  // The count covers entries present on both sides. In the first row b is such an entry, giving 1,
  // and it is merged rather than replaced: its imports stay and symbols is added. A section that
  // is missing or no object counts as empty, and sections other than the one named are ignored.
  const Case cases[] = {
      {R"({"files": {"a": {"path": "a"}, "b": {"path": "b", "imports": {"x": 1}}}})",
       R"({"files": {"b": {"path": "b", "symbols": []}, "c": {"path": "c"}}})",
       R"({"a": {"path": "a"}, "b": {"path": "b", "imports": {"x": 1}, "symbols": []}, "c": {"path": "c"}})", 1},
      {R"({"symbols": {}})", R"({"files": {"a": {"path": "a"}}})", R"({"a": {"path": "a"}})", 0},
      {R"({})", R"({})", R"({})", 0},
      {R"({"files": ["not", "an", "object"]})", R"({"files": {"a": {}}})", R"({"a": {}})", 0},
      {R"({"files": {"a": {"path": "a"}}})", R"({})", R"({"a": {"path": "a"}})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing);
    const auto [section, count] = merge_dict_section(Json::parse(c.existing), Json::parse(c.incoming), "files");
    EXPECT_EQ(compact(section), c.section);
    EXPECT_EQ(count, c.count);
  }
}

// --------------------------------------------------------- replies, inputs

TEST(ReplyList, WrongShapesAreNoResult) {
  struct Case {
    const char* result;
    const char* list;  // nullptr: none
  };
  // A missing list in good data is an empty list, whereas a failed reply or a wrong shape is no
  // result at all; callers can tell "nothing there" from "no answer". The success field must be
  // the boolean true, so the text "yes" is refused.
  const Case cases[] = {
      {R"({"success": true, "data": {"files": [{"path": "a"}]}})", R"([{"path": "a"}])"},
      {R"({"success": true, "data": {"other": 1}})", "[]"},
      {R"({"success": false, "error": "down"})", nullptr},
      {R"({"success": true, "data": ["files"]})", nullptr},
      {R"({"success": true, "data": null})", nullptr},
      {R"({"success": true, "data": {"files": {"a": 1}}})", nullptr},
      {R"({"success": "yes", "data": {"files": []}})", nullptr},
      {R"([1, 2])", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    const auto list = reply_list(Json::parse(c.result), "files");
    if (c.list) {
      // Must stop the test here, since the next line dereferences the optional.
      ASSERT_TRUE(list.has_value());
      EXPECT_EQ(compact(*list), c.list);
    } else {
      EXPECT_FALSE(list.has_value());
    }
  }
}

TEST(CheckDataDir, AcceptsOnlyFoldersInsideTheRepository) {
  TempDir top;
  const fs::path repo = top / "repo";
  fs::create_directories(repo / "data");
  // Its path begins with the text of the repository's path, so a plain comparison of prefixes
  // would accept repo2/data.
  fs::create_directories(top / "repo2");
  // Leads to the repository's parent: escape/data looks inside but resolves to top/data.
  fs::create_symlink(top.path(), repo / "escape");
  struct Case {
    fs::path data_dir;
    bool inside;
  };
  // The folder need not exist, as the first row shows, and the repository itself is allowed. In
  // the last row the explicit length 6 keeps the zero byte inside the path; a plain C string would
  // end after /da and test something else.
  const Case cases[] = {
      {repo / ".analysis/p-1/data", true},
      {repo, true},
      {repo / "data/../data", true},
      {repo / "../outside", false},
      {top / "repo2/data", false},
      {repo / "escape/data", false},
      {fs::path("/"), false},
      {fs::path(repo.string() + std::string("/da\0ta", 6)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_dir.string());
    const auto error = check_data_dir(repo, c.data_dir);
    EXPECT_EQ(!error.has_value(), c.inside);
  }
  testing::CwdGuard cwd(repo);
  EXPECT_FALSE(check_data_dir(repo, "data").has_value());
  // The message shows the path in normal form, without the leading ./ and the closing slash.
  EXPECT_EQ(check_data_dir(repo, "./../x/"), "Data folder must be inside the repository root: ../x");
}

// ------------------------------------------------------------ JSON writer

TEST(WriteJson, WritesAsciiIndentedJsonWithoutFinalLineEnd) {
  TempDir dir;
  const fs::path path = dir / "a/b/out.json";
  // Parsing turns the escape into the letter itself, so the expected text proves that the writer
  // escapes it again. The folders a and b do not exist yet and are created on the way.
  write_json(Json::parse(R"({"name": "\u00e9", "list": [1, {}], "empty": []})"), path, dir.path());
  EXPECT_EQ(dir.read("a/b/out.json"), R"({
  "name": "\u00e9",
  "list": [
    1,
    {}
  ],
  "empty": []
})");
  // A second write to the same path replaces the longer document completely.
  write_json(Json::array(), path, dir.path());
  EXPECT_EQ(dir.read("a/b/out.json"), "[]");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "a/b")) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file stays behind";
}

TEST(WriteJson, UnwritablePlaceIsAnError) {
  TempDir dir;
  // A plain file stands where a folder is needed, so the parent folder cannot be created.
  dir.write("file", "x");
  EXPECT_THROW(write_json(Json::object(), dir / "file/out.json", dir.path()), util::OsError);
  EXPECT_EQ(dir.read("file"), "x");
}

// A document the user made read-only is an error, not replaced by the rename.
TEST(WriteJson, ReadOnlyDocumentIsAnError) {
  TempDir repo;
  const fs::path data = repo / "data";
  const fs::path status = repo.write("data/vektan-status.json", "{\"mode\": \"theirs\"}");
  ::chmod(status.c_str(), 0444);
  // Renaming over a file needs write permission on the folder and not on the file, so mode 0444
  // alone would not stop a replacement. The lambda reports by text, empty when the expected error
  // came; no value at all means the case could not be run, and the test is skipped.
  const auto problems = testing::where_permissions_bind(data, [&]() -> std::string {
    try {
      write_json(Json::object(), status, repo.path());
      return "replaced";
    } catch (const util::OsError& e) {
      const std::string expected = "Could not write " + status.string() + ": Permission denied";
      return e.what() == expected ? "" : e.what();
    }
  });
  if (!problems) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(*problems, "");
  EXPECT_EQ(repo.read("data/vektan-status.json"), "{\"mode\": \"theirs\"}");
}

TEST(WriteJson, NeverWritesThroughALinkOutOfTheRepository) {
  const struct {
    const char* link;    // below the repository
    const char* target;  // below the outside folder
  } cases[] = {
      {"data/out.json", "theirs.json"},
      {"data/out.json", "missing.json"},
      {"data", "missing-folder"},
  };
  for (const auto& c : cases) {
    TempDir repo, outside;
    outside.write("theirs.json", "{\"theirs\": true}\n");
    fs::create_directories(repo / "data");
    // Clears the way for the link: it deletes the empty data folder in the third row and does
    // nothing where out.json does not exist.
    fs::remove(repo / c.link);
    fs::create_symlink(outside / c.target, repo / c.link);
    const fs::path path = repo / "data/out.json";
    try {
      write_json(Json::object(), path, repo.path());
      ADD_FAILURE() << "written through " << c.link;
    } catch (const util::OsError& e) {
      // The message names the path that was asked for, not the place the link leads to.
      EXPECT_EQ(e.what(), "Could not write " + path.string() + ": it leads outside the repository") << c.link;
    }
    EXPECT_EQ(outside.read("theirs.json"), "{\"theirs\": true}\n") << c.link;
    EXPECT_FALSE(outside.exists("missing.json")) << c.link;
    EXPECT_FALSE(outside.exists("missing-folder")) << c.link;
  }
}

// ------------------------------------------------------------------ lock

TEST(FileLock, HoldsTheLockFileOnlyWhileTheBlockRuns) {
  TempDir dir;
  const fs::path lock = dir / "deep/er/doc.lock";
  bool ran = false;
  // The folders above the lock file do not exist beforehand, so taking the lock has to create
  // them.
  with_file_lock(lock, 1, [&] {
    ran = true;
    const auto text = util::read_file(lock);
    // Inside the lambda this leaves only the lambda, not the test; the macro also needs the lambda
    // to return void.
    ASSERT_TRUE(text.has_value());
    // The lock file holds the time it was taken, in seconds since the epoch, as bare text without
    // a line end.
    const double stamp = std::stod(*text);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(stamp, now, 5.0);
    EXPECT_EQ(text->find('\n'), std::string::npos);
  });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(fs::exists(lock));
}

TEST(FileLock, BlockErrorPassesOnAndTheLockIsReleased) {
  TempDir dir;
  const fs::path lock = dir / "doc.lock";
  try {
    with_file_lock(lock, 1, [] { throw util::KeyError("inside the block"); });
    FAIL() << "the block's error was swallowed";
  } catch (const util::KeyError& e) {
    EXPECT_STREQ(e.what(), "inside the block");
  }
  EXPECT_FALSE(fs::exists(lock));
  // A timeout of 0 leaves no time to wait, so a leftover lock would make this call throw.
  with_file_lock(lock, 0, [] {});  // free again at once
}

TEST(FileLock, LeavesALockFileThatIsNoLongerItsOwn) {
  TempDir dir;
  const fs::path lock = dir / "doc.lock";
  // Removed by someone else: released quietly.
  with_file_lock(lock, 1, [&] { fs::remove(lock); });
  EXPECT_FALSE(fs::exists(lock));
  // Broken and re-taken by another process: its lock stays.
  with_file_lock(lock, 1, [&] {
    // The block plays the other process: it drops the lock and puts a foreign one under the same
    // name, which the release must recognise as not its own.
    fs::remove(lock);
    dir.write("doc.lock", "someone else");
  });
  EXPECT_EQ(dir.read("doc.lock"), "someone else");
}

TEST(FileLock, BreaksAStaleLock) {
  TempDir dir;
  const fs::path lock = dir / "doc.lock";
  dir.write("doc.lock", "12.5");
  // Five seconds past the threshold make the lock stale. With a timeout of 0 it has to be broken
  // at once rather than waited for.
  age_file(lock, constants::STALE_LOCK_THRESHOLD_SECONDS + 5);
  bool ran = false;
  with_file_lock(lock, 0, [&] {
    ran = true;
    // The old text must be gone, because the lock now carries the new holder's stamp.
    EXPECT_NE(dir.read("doc.lock"), "12.5");
  });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(fs::exists(lock));
}

TEST(FileLock, LiveLockTimesOutWithItsMessage) {
  TempDir dir;
  const fs::path lock = dir / "data/deep-dive-patterns.lock";
  dir.write("data/deep-dive-patterns.lock", "1");
  // Ten seconds short of the threshold keep the lock live, with room for the short waits below: it
  // must not turn stale while the test runs.
  age_file(lock, constants::STALE_LOCK_THRESHOLD_SECONDS - 10);
  struct Case {
    double timeout;
    const char* seconds;
  };
  // The timeout is printed without padding zeros, as 0.3 and 0.
  for (const auto& c : {Case{0.3, "0.3"}, Case{0, "0"}}) {
    bool ran = false;
    const auto start = std::chrono::steady_clock::now();
    try {
      with_file_lock(lock, c.timeout, [&] { ran = true; });
      FAIL() << "took a live lock";
    } catch (const LockTimeoutError& e) {
      EXPECT_EQ(e.what(), "Could not acquire lock on " + lock.string() + " within " + c.seconds +
                              "s. Another process may be running deep_dive_scan.");
    }
    // The call may not give up early. The upper bound leaves 2 seconds for polling and a slow
    // machine.
    EXPECT_GE(seconds_since(start), c.timeout);
    EXPECT_LT(seconds_since(start), c.timeout + 2);
    EXPECT_FALSE(ran);
    EXPECT_EQ(dir.read("data/deep-dive-patterns.lock"), "1") << "the holder's lock is left alone";
  }
  // The path is shown in normal form, and the default timeout of 30 seconds appears as a whole
  // number.
  EXPECT_EQ(lock_timeout_message("data/./x.lock", constants::LOCK_TIMEOUT_SECONDS),
            "Could not acquire lock on data/x.lock within 30s. Another process may be running deep_dive_scan.");
}

TEST(FileLock, WaitsForALockReleasedMeanwhile) {
  TempDir dir;
  const fs::path lock = dir / "doc.lock";
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  // The child must not run on into the test runner. It reports by exit status, and _exit skips
  // destructors, so its copy of dir is not destroyed. Errors are caught because one leaving this
  // block would carry the child back into the parent's code.
  if (holder == 0) {
    int status = 0;
    try {
      with_file_lock(lock, 5, [] { std::this_thread::sleep_for(400ms); });
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  while (!fs::exists(lock)) std::this_thread::sleep_for(1ms);
  // Timing starts once the lock file has been seen. The child holds it for about 400 ms from then,
  // so the bound of 0.1 s below proves a wait and still tolerates a late start.
  const auto start = std::chrono::steady_clock::now();
  bool ran = false;
  with_file_lock(lock, 5, [&] { ran = true; });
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
  // Each child adds 1 to a shared number 15 times, under the lock. With 8 children the end value
  // is 120; if two of them read the same value before either wrote, an increment would be lost and
  // the sum would fall short.
  for (int i = 0; i < PROCESSES; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        for (int round = 0; round < ROUNDS; ++round) {
          with_file_lock(lock, 20, [&] {
            // An unreadable counter becomes "x", which stoi rejects by throwing, so the child ends
            // with status 1 instead of counting on from a wrong value.
            const int value = std::stoi(util::read_file(counter).value_or("x"));
            // Widens the gap between reading and writing, so that a lock that does not exclude is
            // likely to show as lost increments.
            std::this_thread::sleep_for(1ms);
            if (!util::write_file(counter, std::to_string(value + 1))) throw util::OsError("write");
          });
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
    // A child that timed out or failed to write shows up here, apart from a wrong sum below.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(dir.read("counter"), std::to_string(PROCESSES * ROUNDS));
  EXPECT_FALSE(fs::exists(lock));
}

// What went wrong when the lock file cannot be removed after the block; empty
// when both failures are reported as they should be.
std::string release_failure_problems(const fs::path& folder) {
  const fs::path lock = folder / "doc.lock";
  const std::string lock_error = "Could not release lock on " + lock.string() + ": Permission denied";
  // Deleting a file needs write permission on its folder. Without it the lock file can still be
  // found and read but not removed, so the release fails.
  auto seal = [&] { fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec); };
  auto unseal = [&] { fs::permissions(folder, fs::perms::owner_all); };
  std::string problems;
  try {
    // Sealing is the whole block here: the block succeeds and the release after it fails.
    with_file_lock(lock, 1, seal);
    problems += "a release failure after a good block went unreported; ";
  } catch (const util::OsError& e) {
    if (e.what() != lock_error) problems += std::string("unexpected message: ") + e.what() + "; ";
  }
  // The lock file is still there after the failed release. The folder must be writable again
  // before it can be deleted, and without the deletion the next call would meet a live lock.
  unseal();
  fs::remove(lock);
  try {
    with_file_lock(lock, 1, [&] {
      seal();
      throw util::KeyError("block broke");
    });
    problems += "a release failure after a failed block went unreported; ";
  } catch (const util::OsError& e) {
    // When both fail, the release error is the one thrown, with the block's message appended.
    if (e.what() != lock_error + " (after the locked block failed: block broke)") {
      problems += std::string("unexpected message: ") + e.what() + "; ";
    }
    try {
      // Throws the error stored inside e, if there is one; otherwise control reaches the next
      // line, which records that it is missing.
      std::rethrow_if_nested(e);
      problems += "the block's error is not nested; ";
    } catch (const util::KeyError& inner) {
      if (std::string(inner.what()) != "block broke") problems += "wrong nested error; ";
    } catch (...) {
      problems += "wrong nested error kind; ";
    }
  } catch (...) {
    problems += "the block's error came through instead of the release failure; ";
  }
  // Leaves the folder writable for the caller's cleanup.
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
  // Others get the right to pass through the outer folder, which the unprivileged user needs to
  // reach the inner one.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Only an owner or root may change a folder's mode, and the case seals and unseals this one
  // itself, so it has to belong to the user the child becomes.
  ASSERT_EQ(::chown(folder.c_str(), NOBODY, NOBODY), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user is changed, the process has lost the right to change its
    // group. Status 2 is kept for a failed switch, apart from 1 for problems found.
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(2);
    std::string problems;
    try {
      problems = release_failure_problems(folder);
    } catch (const std::exception& e) {
      problems = e.what();
    }
    // Failed expectations in a child would not reach the parent's test result, so the text goes to
    // standard error and the verdict into the exit status.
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
}  // namespace quenz_brolt::core::vektan_sweeps::detail
