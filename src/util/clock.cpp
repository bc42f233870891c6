#include "util/clock.hpp"

#include <cstdio>
#include <ctime>

namespace quenz_brolt::util {

namespace {

// Constant-initialised: no work before main.
bool g_fixed = false;
TimePoint::rep g_fixed_ticks = 0;

std::string iso_utc_impl(TimePoint at, const char* zone) {
  using namespace std::chrono;
  const auto us_total = duration_cast<microseconds>(at.time_since_epoch()).count();
  long long secs = us_total / 1000000;
  long long us = us_total % 1000000;
  if (us < 0) {
    us += 1000000;
    --secs;
  }
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  if (us == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%s", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld%s", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, us, zone);
  }
  return buf;
}

}  // namespace

TimePoint now() {
  if (g_fixed) return TimePoint(TimePoint::duration(g_fixed_ticks));
  return std::chrono::system_clock::now();
}

FixedClock::FixedClock(TimePoint at) { set(at); }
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
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

std::optional<EpochMicros> parse_iso_micros(std::string_view text) {
  const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  const auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  if (*y < 1 || *mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, *mo) || *h > 23 || *mi > 59 || *s > 59) {
    return std::nullopt;
  }
  std::size_t i = 19;
  long long us = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    int count = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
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
  if (*micros > LIMIT || *micros < -LIMIT) return false;
  out = TimePoint(duration_cast<TimePoint::duration>(microseconds(*micros)));
  return true;
}

EpochMicros epoch_micros(TimePoint at) {
  return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

}  // namespace quenz_brolt::util
