/*
 * Checks how folders are opened, listed and examined. Folder::open gives a handle, FolderReader
 * fills a vector with its entries, and the same Folder then tells what kind an entry is, stats it
 * or opens it by name. A failed open still returns a Folder, one that is not ok() and carries an
 * errno value. The tests use real links and subfolders because the rules differ between a link to
 * a file and a link to a folder.
 */
#include "util/folder_walk.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace quenz_brolt::util {
namespace {

using testing::TempDir;

// Folders list their entries in no fixed order, so names are sorted before they are compared.
std::vector<std::string> names(std::vector<FolderEntry> entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(FolderWalk, ListsEntriesWithoutDotsInSmallReads) {
  TempDir dir;
  std::vector<std::string> expected;
  // Names of 25 to 27 characters, 300 times, come to over 7500 bytes against a reader buffer of
  // 512. The listing must take many reads, and an entry lost or repeated between two of them makes
  // the lists differ.
  for (int i = 0; i < 300; ++i) {
    const std::string name = "file-with-a-longer-name-" + std::to_string(i);
    dir.write(name, "");
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  // A buffer that holds only a few records at a time.
  FolderReader reader(512);
  const Folder folder = Folder::open(dir.path());
  ASSERT_TRUE(folder.ok());
  std::vector<FolderEntry> entries;
  EXPECT_TRUE(reader.entries(folder, entries));
  EXPECT_EQ(names(entries), expected);
}

TEST(FolderWalk, KindsOfEntriesAndLinks) {
  TempDir dir;
  dir.write("sub/inner.txt", "");
  dir.write("file.md", "");
  ASSERT_EQ(::symlink("sub", (dir / "to-sub").c_str()), 0);
  ASSERT_EQ(::symlink("file.md", (dir / "to-file.md").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir / "dangling").c_str()), 0);

  const Folder folder = Folder::open(dir.path());
  FolderReader reader;
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(reader.entries(folder, entries));
  std::vector<std::string> folders, files;
  for (const FolderEntry& e : entries) {
    if (folder.is_folder(e)) folders.push_back(e.name);
    if (folder.is_file(e)) files.push_back(e.name);
  }
  std::sort(files.begin(), files.end());
  // A link to a folder is not a folder here, so code that descends by is_folder cannot loop
  // through links. A link to a file does count as a file, and the dangling link is neither.
  EXPECT_EQ(folders, std::vector<std::string>{"sub"});
  EXPECT_EQ(files, (std::vector<std::string>{"file.md", "to-file.md"}));
  // The listing's own type missing: the entry is looked at, links not followed.
  EXPECT_TRUE(folder.is_folder({"sub", DT_UNKNOWN}));
  EXPECT_FALSE(folder.is_folder({"to-sub", DT_UNKNOWN}));
  EXPECT_TRUE(folder.is_file({"to-file.md", DT_UNKNOWN}));

  EXPECT_TRUE(folder.open_sub("sub").ok());
  const Folder through_link = folder.open_sub("to-sub");
  EXPECT_FALSE(through_link.ok());
  // Any nonzero error will do for a link; the exact value is left open.
  EXPECT_NE(through_link.error(), 0);
  EXPECT_EQ(folder.open_sub("file.md").error(), ENOTDIR);
  EXPECT_EQ(folder.open_sub("none").error(), ENOENT);
  EXPECT_EQ(Folder::open(dir / "none").error(), ENOENT);
  // Opening a path itself follows a link to a folder.
  EXPECT_TRUE(Folder::open(dir / "to-sub").ok());

  struct stat st {};
  EXPECT_TRUE(folder.stat_entry("to-sub", st));
  // The link itself is described, not the folder it leads to.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  int error = 0;
  EXPECT_FALSE(folder.stat_entry("none", st, &error));
  EXPECT_EQ(error, ENOENT);
  ASSERT_TRUE(folder.open_sub("sub").stat(st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(FolderWalk, ListingAClosedFolderFails) {
  const Folder folder = Folder::open("/nonexistent-folder-of-the-test");
  FolderReader reader;
  std::vector<FolderEntry> entries;
  int error = 0;
  EXPECT_FALSE(reader.entries(folder, entries, &error));
  EXPECT_EQ(error, EBADF);
  // Using a folder that failed to open reports EBADF, not the ENOENT of the open, so the first
  // reason must be read from the folder itself.
  EXPECT_EQ(folder.open_sub("x").error(), EBADF);
}

}  // namespace
}  // namespace quenz_brolt::util
