// The governor loop's rhythm: one tick a second, and never a burst after a long tick or a sleep.
#include <gtest/gtest.h>

#include "lib/sys.h"

namespace dorv_lib {
namespace {

TEST(SteerLoop, NextDeadlineIsOneSecondOnUnlessThatIsAlreadyPast) {
  struct {
    const char* what;
    timespec deadline, now, next;
  } cases[] = {
      {"a short tick keeps the rhythm", {100, 0}, {100, 200000000}, {101, 0}},
      {"a tick that ends just before the next deadline", {100, 500}, {101, 499}, {101, 500}},
      {"a tick that ends exactly at the next deadline", {100, 500}, {101, 500}, {102, 500}},
      {"a 2.5 s tick: the next one second after it ends",
       {100, 0},
       {102, 500000000},
       {103, 500000000}},
      {"a machine that slept an hour: no burst", {100, 0}, {3700, 7}, {3701, 7}},
  };
  for (const auto& c : cases) {
    timespec next = Sys_NextDeadline(c.deadline, c.now);
    EXPECT_EQ(next.tv_sec, c.next.tv_sec) << c.what;
    EXPECT_EQ(next.tv_nsec, c.next.tv_nsec) << c.what;
  }
}

}  // namespace
}  // namespace dorv_lib
