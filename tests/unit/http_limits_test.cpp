/*
 * Feeds a limit watch scripted times and byte counts and compares its answer at each step with a
 * table. The time points are computed from a fixed start, so hours pass without a sleep and a
 * boundary can be hit to the millisecond.
 */
#include "explorer/service/http_limits.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using std::chrono::milliseconds;

TEST(LimitWatch, EndsWhenATotalOrTheMinimumSpeedIsPassed) {
  // Each step: milliseconds since the start, body bytes so far, whether a limit is passed then.
  struct Step {
    int ms;
    std::uint64_t bytes;
    bool passed;
  };
  struct Case {
    const char* name;
    HttpLimits limits;
    std::vector<Step> steps;
  };
  const HttpLimits slow{milliseconds(0), 1000, milliseconds(2000)};  // 2000 bytes in any 2 s
  // A zero total sets no total limit. In the just-in-time case the quota is met at 1999, 3998 and
  // 5997 ms, and each restarts the window; with no more bytes, 7996 is 1999 ms later and passes
  // nothing, 7997 completes the 2000 ms.
  const Case cases[] = {
      {"no limits", {}, {{0, 0, false}, {3600000, 1, false}}},
      {"total", {milliseconds(1000)}, {{999, 0, false}, {1000, 50, true}}},
      {"total whatever the speed", {milliseconds(1000), 1, milliseconds(100)}, {{500, 1 << 20, false}, {1000, 2 << 20, true}}},
      {"nothing from the start", slow, {{1999, 0, false}, {2000, 0, true}}},
      {"quota met just in time, every window", slow,
       {{1999, 2000, false}, {3998, 4000, false}, {5997, 6000, false}, {7996, 6000, false}, {7997, 6000, true}}},
      // The window starts where the quota was last met, not at the start.
      {"slows after a fast start", slow, {{100, 50000, false}, {2099, 51999, false}, {2100, 51999, true}}},
      {"a little at a time is still slow", slow, {{500, 400, false}, {1000, 800, false}, {1500, 1200, false}, {2000, 1600, true}}},
      {"stays passed", {milliseconds(1000)}, {{1000, 0, true}, {1001, 0, true}}},
      {"minimum without a window is no limit", {milliseconds(0), 1000, milliseconds(0)}, {{60000, 0, false}}},
  };
  for (const Case& c : cases) {
    const auto start = LimitWatch::Clock::time_point{} + std::chrono::hours(1);
    // One watch lives through a whole case, because its answer depends on the steps before.
    LimitWatch watch(c.limits, start);
    for (const Step& s : c.steps) {
      EXPECT_EQ(watch.passed(start + milliseconds(s.ms), s.bytes), s.passed) << c.name << " at " << s.ms << " ms";
    }
  }
}

}  // namespace
