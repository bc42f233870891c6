#include "util/progress.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quenz_brolt::util {
namespace {

using std::chrono::milliseconds;

// A clock that answers the readings given, then stays at the last one.
class ScriptedClock {
 public:
  explicit ScriptedClock(std::vector<long long> ms) : ms_(std::move(ms)) {}
  SteadyClock clock() {
    return [this] {
      const long long at = ms_[std::min(next_, ms_.size() - 1)];
      ++next_;
      return SteadyTime{} + milliseconds(at);
    };
  }

 private:
  std::vector<long long> ms_;
  std::size_t next_ = 0;
};

// The first two readings of the clock are the start of the work and of the
// count (of 100 items), each further one a call of due; a due count is shown.
std::string run(bool terminal, const std::vector<long long>& readings, const std::vector<std::size_t>& done,
                const char* closing = "done") {
  std::ostringstream out;
  Console console(out, false, 80, terminal);
  ScriptedClock clock(readings);
  Progress progress(console, clock.clock());
  progress.start_count(100);
  for (const std::size_t n : done) {
    if (progress.due(n)) progress.show("[dim]at " + std::to_string(n) + "[/dim]");
  }
  progress.finish(closing);
  return out.str();
}

TEST(Progress, TerminalLineIsRewrittenAtMostEveryTenthOfASecond) {
  // Readings 50, 100, 120 and 250 ms in.
  EXPECT_EQ(run(true, {0, 0, 50, 100, 120, 250}, {1, 2, 3, 4}), "\rat 2\rat 4\rdone\n");
  // A shorter text covers the rest of a longer one; so does the closing line.
  EXPECT_EQ(run(true, {0, 0, 100, 200}, {100, 9}, "ok"), "\rat 100\rat 9  \rok  \n");
  // Nothing shown: the closing line alone.
  EXPECT_EQ(run(true, {0, 0, 10}, {1}), "done\n");
}

TEST(Progress, CountLeftInPlaceEndsItsLine) {
  std::ostringstream out;
  Console console(out, false, 80, true);
  {
    ScriptedClock clock({0, 0, 500});
    Progress progress(console, clock.clock());
    progress.start_count(10);
    ASSERT_TRUE(progress.due(5));
    progress.show("at 5");
  }
  EXPECT_EQ(out.str(), "\rat 5\n");
}

TEST(Progress, ElsewhereAtMostThreeLinesAfterTheQuietSpan) {
  const std::vector<std::size_t> every_ten{10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  // One reading a second: the quarter mark at 2 s is past; half, three quarters.
  EXPECT_EQ(run(false, {0, 0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000}, every_ten),
            "at 30\nat 50\nat 80\ndone\n");
  // Short work: only the closing line.
  EXPECT_EQ(run(false, {0, 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}, every_ten), "done\n");
  // Late readings pass several marks at once and count as one line.
  EXPECT_EQ(run(false, {0, 0, 1000, 5000, 6000}, {20, 80, 100}), "at 80\ndone\n");
}

TEST(Progress, RateAndElapsedTimeFromTheClock) {
  std::ostringstream out;
  Console console(out, false);
  // The work starts at 1 s, the count at 2 s.
  ScriptedClock clock({1000, 2000, 2000, 4000, 5500});
  Progress progress(console, clock.clock());
  progress.start_count(100);
  EXPECT_FALSE(progress.due(10));
  EXPECT_EQ(progress.rate(10), 0) << "no time has passed";
  progress.due(50);
  EXPECT_DOUBLE_EQ(progress.rate(50), 25);
  EXPECT_EQ(progress.elapsed(), milliseconds(4500));
}

}  // namespace
}  // namespace quenz_brolt::util
