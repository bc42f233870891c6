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

bool parse_iso(const std::string& text, TimePoint& out) {
  int y, mo, d, h, mi, s;
  int n = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &n) != 6) return false;
  std::size_t i = static_cast<std::size_t>(n);
  long long us = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    int digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (digits < 6) {
        us = us * 10 + (text[i] - '0');
        ++digits;
      }
      ++i;
    }
    if (digits == 0) return false;
    while (digits++ < 6) us *= 10;
  }
  long long offset = 0;
  if (i < text.size()) {
    if (text[i] == 'Z' && i + 1 == text.size()) {
      offset = 0;
    } else if ((text[i] == '+' || text[i] == '-') && text.size() - i == 6 && text[i + 3] == ':') {
      const int oh = std::atoi(text.substr(i + 1, 2).c_str());
      const int om = std::atoi(text.substr(i + 4, 2).c_str());
      offset = (oh * 3600LL + om * 60LL) * (text[i] == '-' ? -1 : 1);
    } else {
      return false;
    }
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  const std::time_t t = timegm(&tm);
  out = std::chrono::system_clock::from_time_t(t) - std::chrono::seconds(offset) + std::chrono::microseconds(us);
  return true;
}

}  // namespace quenz_brolt::util
