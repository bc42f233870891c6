/*
 * Checks how time points become text and how text becomes time points again, and that a fixed
 * clock can stand in for the real one. Expected values are built with at() from seconds since
 * 1970, so they do not depend on the formatter under test. The wide sweep compares against the C
 * library, and the table of cases covers both parsers at once.
 */
#include "util/clock.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

namespace quenz_brolt::util {
namespace {

TimePoint at(long long seconds, long long micros = 0) {
  return TimePoint(std::chrono::seconds(seconds)) + std::chrono::microseconds(micros);
}

TEST(Clock, IsoFormatsLikePython) {
  // 2026-01-02T03:04:05 UTC
  const long long t = 1767323045;
  // A fraction is written with six digits, padded on the left (50 gives .000050), and is left out
  // entirely when it is zero.
  EXPECT_EQ(iso_utc(at(t, 123456)), "2026-01-02T03:04:05.123456+00:00");
  EXPECT_EQ(iso_utc(at(t)), "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(iso_utc(at(t, 50)), "2026-01-02T03:04:05.000050+00:00");
  EXPECT_EQ(iso_utc_z(at(t, 1)), "2026-01-02T03:04:05.000001Z");
}

// The calendar the time stamps are written in is the C library's UTC one,
// across the clock's range (leap years, centuries, before 1970).
TEST(Clock, IsoDatesAreTheLibrarysUtcDates) {
  // The step is 3196770 seconds, which is 37 days less 30 seconds, so both the date and the time
  // of day shift from sample to sample. The ends lie about 285 years either side of 1970, within
  // what a 64-bit count of nanoseconds can hold.
  for (long long t = -9'000'000'000LL; t < 9'000'000'000LL; t += 86'399 * 37 + 7) {
    const std::time_t seconds = static_cast<std::time_t>(t);
    std::tm tm{};
    ASSERT_TRUE(gmtime_r(&seconds, &tm));
    char want[64];
    std::strftime(want, sizeof want, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    ASSERT_EQ(iso_utc(at(t)), want) << t;
  }
  EXPECT_EQ(iso_utc(at(951782400)), "2000-02-29T00:00:00+00:00");
  // One microsecond before 1970. The seconds must be rounded down, not toward zero, or the date
  // would come out as 1970-01-01.
  EXPECT_EQ(iso_utc(at(-1, 999999)), "1969-12-31T23:59:59.999999+00:00");
}

TEST(Clock, LocalStampUsesLocalTime) {
  testing::EnvGuard tz("TZ", "UTC");
  // Makes the C library read the TZ value that was just set.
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
  // Once the FixedClock is gone the real time is back; the check needs a machine whose clock is
  // past 2026-01-02.
  EXPECT_GT(now(), at(1767323045));
}

TEST(Clock, ParseIso) {
  TimePoint p;
  ASSERT_TRUE(parse_iso("2026-01-02T03:04:05.123456+00:00", p));
  EXPECT_EQ(p, at(1767323045, 123456));
  // The offset is taken off: 05:04:05 at +02:00 is 03:04:05 UTC, the same moment as above.
  ASSERT_TRUE(parse_iso("2026-01-02T05:04:05+02:00", p));
  EXPECT_EQ(p, at(1767323045));
  EXPECT_FALSE(parse_iso("yesterday", p));
}

TEST(Clock, ParseIsoChecksEveryFieldAndTheClocksRange) {
  const std::pair<const char*, std::optional<EpochMicros>> cases[] = {
      {"2024-02-29T23:59:59Z", 1709251199LL * 1000000},
      {"0001-01-01T00:00:00Z", -62135596800LL * 1000000},
      {"9999-12-31T23:59:59.5+00:00", 253402300799LL * 1000000 + 500000},
      {"2999-01-01T00:00:00Z", 32472144000LL * 1000000},
      {"1600-01-01T00:00:00-01:30", -11676096000LL * 1000000 + 5400LL * 1000000},
      {"2026-13-45T99:99:99Z", std::nullopt},
      {"2026-00-10T00:00:00Z", std::nullopt},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-04-31T00:00:00Z", std::nullopt},
      {"2026-01-01T24:00:00Z", std::nullopt},
      {"2026-01-01T00:60:00Z", std::nullopt},
      {"2026-01-01T00:00:60Z", std::nullopt},
      {"0000-01-01T00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00+24:00", std::nullopt},
      {"2026-1-01T00:00:00Z", std::nullopt},
      {"+026-01-01T00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00.Z", std::nullopt},
  };
  for (const auto& [text, micros] : cases) {
    EXPECT_EQ(parse_iso_micros(text), micros) << text;
    TimePoint p;
    // The clock's nanoseconds reach from 1677 to 2262 only.
    const bool in_clock = micros && *micros > -9000000000LL * 1000000 && *micros < 9000000000LL * 1000000;
    // parse_iso must refuse what parse_iso_micros accepts but the clock cannot hold. The year 2999
    // is 32472144000 seconds, above the limit of 9000000000, so it has microseconds but no
    // TimePoint.
    EXPECT_EQ(parse_iso(text, p), in_clock) << text;
    if (in_clock) {
      EXPECT_EQ(epoch_micros(p), *micros) << text;
    }
  }
}

}  // namespace
}  // namespace quenz_brolt::util
