/*
 * Decides when a running count is worth printing, and prints it over itself on a terminal or as
 * separate lines elsewhere. due() moves its own state on when it answers true, so a caller asks
 * once per count and follows a true with show(). A non-zero shown_width_ means that a count still
 * stands on the terminal line, which finish() overwrites and the destructor ends.
 */
#include "util/progress.hpp"

#include "util/utf8.hpp"

#include <string>
#include <utility>

namespace quenz_brolt::util {

Progress::Progress(Console& console, SteadyClock clock) : console_(console), clock_(std::move(clock)) {
  start_ = count_start_ = last_shown_ = read_clock();
}

Progress::~Progress() {
  if (shown_width_ > 0) console_.write("\n");
}

void Progress::start_count(std::size_t expected) {
  expected_ = expected;
  count_start_ = last_shown_ = read_clock();
}

SteadyTime Progress::read_clock() {
  last_read_ = clock_ ? clock_() : std::chrono::steady_clock::now();
  return last_read_;
}

bool Progress::due(std::size_t done) {
  const SteadyTime now = read_clock();
  if (console_.terminal()) {
    if (now - last_shown_ < TERMINAL_REFRESH) return false;
    last_shown_ = now;
    return true;
  }
  // Multiplying avoids rounding a quarter: with 10 expected, the marks fall at 3, 5 and 8 done. A
  // jump from 0 to 6 passes two marks but prints once, since the loop below moves next_quarter_
  // straight to 3.
  if (next_quarter_ > 3 || now - start_ < LOG_QUIET_SPAN || done * 4 < expected_ * next_quarter_) return false;
  while (next_quarter_ <= 3 && done * 4 >= expected_ * next_quarter_) ++next_quarter_;
  return true;
}

namespace {

// The markup over the terminal line, blanks covering what a wider earlier
// text left; `width` becomes the new text's width.
std::string over_line(std::string_view markup, std::size_t& width) {
  const std::size_t own = utf8::length(strip_markup(markup));
  std::string line = "\r" + std::string(markup);
  if (own < width) line.append(width - own, ' ');
  width = own;
  return line;
}

}  // namespace

void Progress::show(std::string_view markup) {
  if (console_.terminal()) {
    console_.write(over_line(markup, shown_width_));
  } else {
    console_.write(std::string(markup) + "\n");
  }
}

void Progress::finish(std::string_view markup) {
  if (console_.terminal() && shown_width_ > 0) {
    console_.write(over_line(markup, shown_width_) + "\n");
  } else {
    console_.write(std::string(markup) + "\n");
  }
  shown_width_ = 0;
}

std::chrono::nanoseconds Progress::elapsed() { return read_clock() - start_; }

double Progress::rate(std::size_t done) const {
  const double seconds = std::chrono::duration<double>(last_read_ - count_start_).count();
  return seconds > 0 ? static_cast<double>(done) / seconds : 0;
}

}  // namespace quenz_brolt::util
