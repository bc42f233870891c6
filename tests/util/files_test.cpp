/*
 * Runs the file helpers against real files in a temporary folder that each test makes for itself.
 * Reads give a whole text, or nullopt with a reason in the optional error string. Atomic writes
 * are judged by what is on disk afterwards: the new text, the kept mode, links still in place and
 * no extra file in the folder.
 */
#include "util/files.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

namespace quenz_brolt::util {
namespace {

using testing::TempDir;

TEST(Files, ReadOnlyRegularFiles) {
  TempDir t;
  t.write("a.txt", "hello");
  EXPECT_EQ(read_file(t / "a.txt"), "hello");
  EXPECT_EQ(read_file(t / "missing"), std::nullopt);
  EXPECT_EQ(read_file(t.path()), std::nullopt);
  // Nothing ever writes to this FIFO. A plain blocking open for reading would wait for a writer,
  // so a regression here shows up as a hang, not as a failed check.
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_file(t / "fifo"), std::nullopt);  // never blocks
  // Whole texts, whatever the size says: a large file, and a file that
  // reports none (the kernel's).
  const std::string large(200'000, 'x');
  t.write("large.txt", large);
  EXPECT_EQ(read_file(t / "large.txt"), large);
  // Files under /proc report size 0, so a reader that trusts the size would return an empty text.
  // The length, a known field and the final newline together show that it read on to the end.
  const auto status = read_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_GT(status->size(), 512u);
  EXPECT_NE(status->find("VmRSS"), std::string::npos);
  EXPECT_EQ(status->back(), '\n');
}

TEST(Files, ReadFailureIsExplained) {
  TempDir t;
  t.write("a.txt", "hello");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  const struct {
    const char* rel;
    const char* reason;
  } cases[] = {{"missing", "No such file or directory"}, {".", "Is a directory"}, {"fifo", "not a regular file"}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(read_file(t / c.rel, &error), std::nullopt) << c.rel;
    EXPECT_EQ(error, c.reason) << c.rel;
  }
  // Success leaves the caller's string alone, so a caller has to judge by the returned value and
  // not by whether the string is empty.
  std::string error = "untouched";
  EXPECT_EQ(read_file(t / "a.txt", &error), "hello");
  EXPECT_EQ(error, "untouched");
}

TEST(Files, AtomicWriteReplacesAndKeepsMode) {
  TempDir t;
  const auto p = t.write("cfg/config.json", "old");
  ::chmod(p.c_str(), 0640);
  ASSERT_TRUE(write_file_atomic(p, "new"));
  EXPECT_EQ(t.read("cfg/config.json"), "new");
  struct stat st {};
  ::stat(p.c_str(), &st);
  // 0640 is neither the usual 0644 of a new file nor the 0600 of a typical temporary one, so it
  // shows that the mode was carried over.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(t / "cfg"), fs::directory_iterator()), 1);
}

TEST(Files, AtomicWriteCreatesParentsAndFollowsLinks) {
  TempDir t;
  ASSERT_TRUE(write_file_atomic(t / "a/b/c.json", "x"));
  EXPECT_EQ(t.read("a/b/c.json"), "x");
  t.write("real.txt", "1");
  fs::create_symlink(t / "real.txt", t / "link.txt");
  // Renaming onto the link's own path would replace the link, so the write has to go to the file
  // it points to.
  ASSERT_TRUE(write_file_atomic(t / "link.txt", "2"));
  EXPECT_TRUE(fs::is_symlink(t / "link.txt"));
  EXPECT_EQ(t.read("real.txt"), "2");
}

// A rename would replace a file the process may not write: such a target is
// refused, also through a link, while the folder itself takes new files.
TEST(Files, AtomicWriteRefusesATargetItMayNotWrite) {
  TempDir t;
  const fs::path dir = t / "data";
  const fs::path target = t.write("data/doc.json", "theirs");
  ::chmod(target.c_str(), 0444);
  fs::create_symlink("doc.json", dir / "link.json");
  const auto problems = testing::where_permissions_bind(dir, [&] {
    // Findings are gathered as text and compared after the callback, so one run names each step
    // that went wrong. An empty string means both refusals and the fresh write went as expected.
    std::string out;
    for (const char* name : {"doc.json", "link.json"}) {
      std::string error;
      if (write_file_atomic(dir / name, "new", &error)) {
        out += std::string("replaced through ") + name + "; ";
      } else if (error != "Permission denied") {
        out += std::string(name) + ": " + error + "; ";
      }
    }
    if (!write_file_atomic(dir / "fresh.json", "new")) out += "the folder takes no new file; ";
    return out;
  });
  if (!problems) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(*problems, "");
  EXPECT_EQ(t.read("data/doc.json"), "theirs");
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  // The three entries are doc.json, link.json and fresh.json.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3) << "no temporary file stays";
}

TEST(Files, WriteFailureIsReported) {
  TempDir t;
  t.write("file", "");
  std::string error;
  // A regular file stands where the parent folder would have to be, so this fails whatever rights
  // the process has, root included.
  EXPECT_FALSE(write_file_atomic(t / "file/child", "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(write_file(t / "file/child", "x", &error));
}

}  // namespace
}  // namespace quenz_brolt::util
