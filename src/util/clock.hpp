// Time: a clock tests can fix, and the time-stamp forms the system writes.
#pragma once

#include <chrono>
#include <string>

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

// Parses an ISO-8601 time stamp with an offset or "Z" ("2026-01-02T03:04:05",
// optional fraction; no zone reads as UTC); false when it is not one.
bool parse_iso(const std::string& text, TimePoint& out);

}  // namespace quenz_brolt::util
