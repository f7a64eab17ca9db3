// SPDX-License-Identifier: MIT
// The system's monotonic clock itself, which the status line's tests replace.
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "platform/platform.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

int64_t ms_between(steady_clock::time_point from, steady_clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from).count();
}

// Read every millisecond or so for over a second, so that a second's end,
// where a clock that mixes its units jumps back, falls inside; and measured
// against the C++ library's steady clock. The margin is the coarsest step
// a system clock takes (some 16 ms on Windows), doubled: this is about the
// clock's units and direction, not its precision.
TEST(MonotonicClock, NeverGoesBackAndAdvancesByTheTimeThatPassed) {
  constexpr int64_t RUN_MS = 1200, MARGIN_MS = 40;
  steady_clock::time_point before = steady_clock::now();
  int64_t first = 0;
  ASSERT_TRUE(monotonic_milliseconds(&first));
  steady_clock::time_point started = steady_clock::now();
  int64_t last = first, reads = 1;
  steady_clock::time_point ended;
  do {
    std::this_thread::sleep_for(milliseconds(1));
    int64_t now = 0;
    ASSERT_TRUE(monotonic_milliseconds(&now));
    ASSERT_GE(now, last) << "went back after " << reads << " reads";
    last = now;
    reads++;
    ended = steady_clock::now();
  } while (ms_between(started, ended) < RUN_MS);
  steady_clock::time_point after = steady_clock::now();
  // No less than the time between the first and the last read, and no more
  // than the time around them.
  EXPECT_GE(last - first, ms_between(started, ended) - MARGIN_MS);
  EXPECT_LE(last - first, ms_between(before, after) + MARGIN_MS);
}

}  // namespace
