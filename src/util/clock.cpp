/*
 * Supplies the current time, writes moments as text and reads ISO time stamps back. The time comes
 * from the system clock unless a fixed value, shared by the whole process, is switched on. The ISO
 * forms use calendar arithmetic done here in both directions, while the strftime forms rely on the
 * C library. Parsing first yields microseconds, which cover more years than the clock may, and a
 * second step narrows them to a time point.
 */
#include "util/clock.hpp"

#include <cstdio>
#include <ctime>

namespace quenz_brolt::util {

namespace {

// Constant-initialised: no work before main.
bool g_fixed = false;
TimePoint::rep g_fixed_ticks = 0;

// The UTC date and time of a moment, without the time zone files (glibc's
// gmtime reads them on first use): the proleptic Gregorian calendar from
// days since 1970-01-01.
struct UtcFields {
  long long year;
  int month, day, hour, minute, second;
};

UtcFields utc_fields(long long secs) {
  long long days = secs / 86400;
  long long rest = secs % 86400;
  // Division truncates toward zero, so a moment before 1970 can leave a negative rest. Second -1
  // becomes day -1 with rest 86399, which is 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days to civil date, in eras of 400 years starting on 0000-03-01.
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  // The corrections take out the leap days, so that the last day of an era still falls in year
  // 399: for doe 146096 the sum is 146096 - 100 + 4 - 1 = 145999, and 145999 / 365 is 399.
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Years start in March here, which puts the leap day last. Day 306 gives mp 10, hence January,
  // day 306 - 306 + 1 = 1, and the year goes up by one.
  const long long mp = (5 * doy + 2) / 153;
  const auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
          static_cast<int>(rest % 60)};
}

std::string iso_utc_impl(TimePoint at, const char* zone) {
  using namespace std::chrono;
  const auto us_total = duration_cast<microseconds>(at.time_since_epoch()).count();
  long long secs = us_total / 1000000;
  long long us = us_total % 1000000;
  // Keeps the fraction positive: -1 microsecond becomes second -1 with 999999.
  if (us < 0) {
    us += 1000000;
    --secs;
  }
  const UtcFields t = utc_fields(secs);
  char buf[64];
  if (us == 0) {
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d%s", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, zone);
  } else {
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d.%06lld%s", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, us, zone);
  }
  return buf;
}

}  // namespace

TimePoint now() {
  if (g_fixed) return TimePoint(TimePoint::duration(g_fixed_ticks));
  return std::chrono::system_clock::now();
}

FixedClock::FixedClock(TimePoint at) { set(at); }
// All instances share one flag, so the first to be destroyed returns now() to the system clock
// even if another still lives.
FixedClock::~FixedClock() { g_fixed = false; }
void FixedClock::set(TimePoint at) {
  g_fixed_ticks = at.time_since_epoch().count();
  g_fixed = true;
}

std::string iso_utc(TimePoint at) { return iso_utc_impl(at, "+00:00"); }
std::string iso_utc_z(TimePoint at) { return iso_utc_impl(at, "Z"); }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string format_local(TimePoint at, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[128];
  // strftime answers 0 when the text does not fit the buffer, so an over-long result comes back as
  // an empty string.
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string format_utc(TimePoint at, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[128];
  const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

#pragma GCC diagnostic pop

std::string local_stamp(TimePoint at) { return format_local(at, "%Y%m%d-%H%M%S"); }

namespace {

// Exactly `count` ASCII digits at `at`; none otherwise.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // 1970-01-01 counts as March-based year 1969: era 4, yoe 369, doy 306, doe 135080, and 4 *
  // 146097 + 135080 - 719468 = 0.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

std::optional<EpochMicros> parse_iso_micros(std::string_view text) {
  const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  const auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  // The separators are read only once all six fields were found; the seconds end at index 18, so
  // the indexes used here exist.
  if (!y || !mo || !d || !h || !mi || !s || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  // The month must be tested before days_in_month, which uses it as a table index.
  if (*y < 1 || *mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, *mo) || *h > 23 || *mi > 59 || *s > 59) {
    return std::nullopt;
  }
  std::size_t i = 19;
  long long us = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    int count = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Digits past the sixth are consumed but dropped, not rounded; missing ones are filled up
      // with zeros, so ".5" becomes 500000.
      if (count < 6) {
        us = us * 10 + (text[i] - '0');
        ++count;
      }
      ++i;
    }
    if (count == 0) return std::nullopt;
    while (count++ < 6) us *= 10;
  }
  long long offset = 0;
  if (i < text.size()) {
    if (text[i] == 'Z' && i + 1 == text.size()) {
      offset = 0;
    } else if ((text[i] == '+' || text[i] == '-') && text.size() - i == 6 && text[i + 3] == ':') {
      const auto oh = digits(text, i + 1, 2), om = digits(text, i + 4, 2);
      if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
      // Subtracted below: 12:00+02:00 is 10:00 UTC.
      offset = (*oh * 3600LL + *om * 60LL) * (text[i] == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
  }
  const long long seconds = days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d)) * 86400 +
                            *h * 3600LL + *mi * 60LL + *s - offset;
  return seconds * 1000000 + us;
}

bool parse_iso(const std::string& text, TimePoint& out) {
  using namespace std::chrono;
  const auto micros = parse_iso_micros(text);
  if (!micros) return false;
  constexpr long long LIMIT = duration_cast<microseconds>(TimePoint::duration::max()).count() - 1;
  // Checked before the conversion, which could overflow where the clock's ticks are finer than a
  // microsecond; `out` keeps its value on failure.
  if (*micros > LIMIT || *micros < -LIMIT) return false;
  out = TimePoint(duration_cast<TimePoint::duration>(microseconds(*micros)));
  return true;
}

EpochMicros epoch_micros(TimePoint at) {
  return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

}  // namespace quenz_brolt::util
