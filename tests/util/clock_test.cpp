#include "util/clock.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::util {
namespace {

TimePoint at(long long seconds, long long micros = 0) {
  return TimePoint(std::chrono::seconds(seconds)) + std::chrono::microseconds(micros);
}

TEST(Clock, IsoFormatsLikePython) {
  // 2026-01-02T03:04:05 UTC
  const long long t = 1767323045;
  EXPECT_EQ(iso_utc(at(t, 123456)), "2026-01-02T03:04:05.123456+00:00");
  EXPECT_EQ(iso_utc(at(t)), "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(iso_utc(at(t, 50)), "2026-01-02T03:04:05.000050+00:00");
  EXPECT_EQ(iso_utc_z(at(t, 1)), "2026-01-02T03:04:05.000001Z");
}

TEST(Clock, LocalStampUsesLocalTime) {
  testing::EnvGuard tz("TZ", "UTC");
  tzset();
  EXPECT_EQ(local_stamp(at(1767323045)), "20260102-030405");
}

TEST(Clock, FixedClockOverridesNow) {
  {
    FixedClock fixed(at(100));
    EXPECT_EQ(now(), at(100));
    fixed.set(at(200));
    EXPECT_EQ(now(), at(200));
  }
  EXPECT_GT(now(), at(1767323045));
}

TEST(Clock, ParseIso) {
  TimePoint p;
  ASSERT_TRUE(parse_iso("2026-01-02T03:04:05.123456+00:00", p));
  EXPECT_EQ(p, at(1767323045, 123456));
  ASSERT_TRUE(parse_iso("2026-01-02T05:04:05+02:00", p));
  EXPECT_EQ(p, at(1767323045));
  EXPECT_FALSE(parse_iso("yesterday", p));
}

}  // namespace
}  // namespace quenz_brolt::util
