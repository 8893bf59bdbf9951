// The governor loop's rhythm: one tick a second, and never a burst after a long tick or a sleep.
#include <gtest/gtest.h>

#include "lib/sys.h"

namespace dorv_lib {
namespace {

TEST(SteerLoop, NextDeadlineIsOneSecondOnUnlessThatIsAlreadyPast) {
  constexpr int64_t s = 1000000000;  // one second in ns
  struct {
    const char* what;
    int64_t deadline, now, next;
  } cases[] = {
      {"a short tick keeps the rhythm", 100 * s, 100 * s + 200000000, 101 * s},
      {"a tick that ends just before the next deadline", 100 * s + 500, 101 * s + 499,
       101 * s + 500},
      {"a tick that ends exactly at the next deadline", 100 * s + 500, 101 * s + 500,
       102 * s + 500},
      {"a 2.5 s tick: the next one second after it ends", 100 * s, 102 * s + 500000000,
       103 * s + 500000000},
      {"a machine that slept an hour: no burst", 100 * s, 3700 * s + 7, 3701 * s + 7},
  };
  for (const auto& c : cases) EXPECT_EQ(Sys_NextDeadline(c.deadline, c.now), c.next) << c.what;
}

}  // namespace
}  // namespace dorv_lib
