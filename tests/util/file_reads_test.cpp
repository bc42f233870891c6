/*
 * Pins FileReads as a cache keyed by path: the first outcome, text or failure, is repeated until
 * forget() drops that path.
 */
#include "util/file_reads.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::util {
namespace {

using testing::TempDir;

TEST(FileReads, ReadsEachPathOnce) {
  TempDir dir;
  const auto p = dir.write("a.json", "{}");
  FileReads reads;
  EXPECT_EQ(reads.read(p), "{}");
  dir.write("a.json", "changed");
  EXPECT_EQ(reads.read(p), "{}");
  std::string error;
  EXPECT_EQ(reads.read(dir / "missing", &error), std::nullopt);
  EXPECT_EQ(error, "No such file or directory");
  error.clear();
  EXPECT_EQ(reads.read(dir / "missing", &error), std::nullopt);
  EXPECT_EQ(error, "No such file or directory");
  reads.forget(p);
  EXPECT_EQ(reads.read(p), "changed");
  // Three disk reads: a.json, the failed try at missing, and a.json after forget(). The repeats
  // add none.
  EXPECT_EQ(reads.disk_reads().size(), 3u);
}

}  // namespace
}  // namespace quenz_brolt::util
