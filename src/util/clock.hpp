// Time: a clock tests can fix, and the time-stamp forms the system writes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quenz_brolt::util {

using TimePoint = std::chrono::system_clock::time_point;

// The current time, or the fixed time while a FixedClock lives.
TimePoint now();

// Fixes now() for its lifetime (tests).
class FixedClock {
 public:
  explicit FixedClock(TimePoint at);
  ~FixedClock();
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
  void set(TimePoint at);
};

// "2026-01-02T03:04:05.123456+00:00"; the fraction is left out when zero.
std::string iso_utc(TimePoint at);
// The same with "Z" in place of "+00:00".
std::string iso_utc_z(TimePoint at);
// Local time as "%Y%m%d-%H%M%S".
std::string local_stamp(TimePoint at);
// Local time with a strftime format.
std::string format_local(TimePoint at, const char* format);
// UTC time with a strftime format.
std::string format_utc(TimePoint at, const char* format);

// A moment as microseconds since 1970-01-01T00:00:00 UTC, wide enough for
// every year from 1 to 9999.
using EpochMicros = long long;

// Parses an ISO-8601 time stamp "YYYY-MM-DDTHH:MM:SS" with an optional
// fraction and an optional offset ("+02:00") or "Z" (none reads as UTC);
// none when it is not one or names no real moment (month 1-12, day of the
// month, hour 0-23, minute and second 0-59, year 1-9999).
std::optional<EpochMicros> parse_iso_micros(std::string_view text);
// The same as a time point; false also when the moment lies outside the
// clock's range (about 1678 to 2262).
bool parse_iso(const std::string& text, TimePoint& out);
// The time point in microseconds since the epoch.
EpochMicros epoch_micros(TimePoint at);

}  // namespace quenz_brolt::util
