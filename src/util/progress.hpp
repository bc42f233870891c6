// Progress of long work on a console: a count shown while the work runs,
// then one closing line.
//
// On a terminal the count is one line rewritten in place (a carriage return,
// the text, blanks over the rest of a longer earlier text), at most once per
// TERMINAL_REFRESH. Elsewhere (a pipe, a file) the count is a line of its own
// at most three times, when a quarter, a half and three quarters of the
// expected items are done, and only once the work has run LOG_QUIET_SPAN:
// short work prints its closing line alone. The work starts when the
// Progress is made; the count (and its rate) when start_count is called.
#pragma once

#include "util/console.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace quenz_brolt::util {

using SteadyTime = std::chrono::steady_clock::time_point;
// The clock of elapsed times; an empty one is std::chrono::steady_clock.
using SteadyClock = std::function<SteadyTime()>;

class Progress {
 public:
  static constexpr std::chrono::milliseconds TERMINAL_REFRESH{100};
  static constexpr std::chrono::seconds LOG_QUIET_SPAN{2};

  explicit Progress(Console& console, SteadyClock clock = {});
  // Ends a count left in place without a closing line (the work failed), so
  // that what follows starts on a line of its own.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The count begins; `expected`: the number of items it will reach.
  void start_count(std::size_t expected);
  // Whether the count `done` is to be shown now (reads the clock).
  bool due(std::size_t done);
  // Shows the count: in place on a terminal, else as a line.
  void show(std::string_view markup);
  // The closing line; on a terminal it takes the place of the count.
  void finish(std::string_view markup);

  // The time since the work started (reads the clock).
  std::chrono::nanoseconds elapsed();
  // Items counted per second, from the count's start to the last reading
  // of the clock; 0 before any time passed.
  double rate(std::size_t done) const;

 private:
  SteadyTime read_clock();

  Console& console_;
  SteadyClock clock_;
  SteadyTime start_;
  SteadyTime count_start_;
  std::size_t expected_ = 0;
  SteadyTime last_read_;
  SteadyTime last_shown_;
  std::size_t next_quarter_ = 1;
  std::size_t shown_width_ = 0;  // code points of the count on the terminal line
};

}  // namespace quenz_brolt::util
