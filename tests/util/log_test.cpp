/*
 * Checks that records can be captured in memory with their logger name and level, and that text
 * output leaves stdout empty and obeys the configured threshold.
 */
#include "util/log.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::util::log {
namespace {

constexpr Logger LOG{"quenz_brolt.util.log_test"};

TEST(Log, CaptureRecordsEveryLevel) {
  Capture capture;
  LOG.debug("quiet detail");
  LOG.warning("Path traversal blocked: x");
  ASSERT_EQ(capture.records().size(), 2u);
  EXPECT_EQ(capture.records()[0].logger, "quenz_brolt.util.log_test");
  // A part of the message is enough to match, since the recorded text goes on with ": x", but the
  // level has to agree.
  EXPECT_TRUE(capture.contains(Level::Warning, "Path traversal blocked"));
  EXPECT_FALSE(capture.contains(Level::Error, "Path traversal blocked"));
  EXPECT_EQ(capture.messages(Level::Debug), std::vector<std::string>{"quiet detail"});
}

TEST(Log, NothingReachesStdout) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  configure(Level::Debug);
  LOG.info("to stderr");
  // Info ranks below Warning, so the next record must vanish.
  configure(Level::Warning);
  LOG.info("dropped");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("to stderr"), std::string::npos);
  EXPECT_EQ(err.find("dropped"), std::string::npos);
}

}  // namespace
}  // namespace quenz_brolt::util::log
