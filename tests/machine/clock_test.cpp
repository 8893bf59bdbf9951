// The monotonic clock, its sleeps and the paced wait.
#include "machine/d_os/clock.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace d_os = dorv_lib::d_os;

namespace {

void NoteSignal(int) {}

}  // namespace

TEST(Clock, MillisecondsAndNanosecondsAreOneClock) {
  const int64_t ns = d_os::Os_NowNs();
  const uint64_t ms = d_os::Os_NowMs();
  const int64_t after = d_os::Os_NowNs();
  EXPECT_LE(ns / 1000000, int64_t(ms));
  EXPECT_LE(int64_t(ms), after / 1000000);
}

TEST(Clock, ASleepThatSignalsInterruptLastsItsWholeTime) {
  // A handler without SA_RESTART: every signal cuts the sleeping call short.
  struct sigaction note {
  }, before{};
  note.sa_handler = NoteSignal;
  sigemptyset(&note.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &note, &before), 0);
  std::atomic<bool> done{false};
  std::atomic<int64_t> slept{0};
  std::thread sleeper([&] {
    const int64_t t0 = d_os::Os_NowNs();
    d_os::Os_SleepMs(300);
    slept = d_os::Os_NowNs() - t0;
    done = true;
  });
  int sent = 0;
  while (!done) {
    pthread_kill(sleeper.native_handle(), SIGUSR1);
    ++sent;
    d_os::Os_SleepMs(5);
  }
  sleeper.join();
  sigaction(SIGUSR1, &before, nullptr);
  EXPECT_GT(sent, 1);
  EXPECT_GE(slept.load(), 300 * 1000000LL);
}

TEST(Clock, WaitForAsksAtOnceThenAtItsPaceUntilDoneOrTheLimit) {
  struct case_t {
    const char* what;
    int doneAt;  // the ask that answers true; 0: never
    bool result;
    int asks;  // exact count of asks, or 0 when it depends on the pace the machine keeps
    uint64_t minMs;
  };
  const case_t cases[] = {
      {"done at once: no pause", 1, true, 1, 0},
      {"done at the third ask: two pauses", 3, true, 3, 2 * 40},
      {"never done: false once the limit has passed", 0, false, 0, 200},
  };
  for (const case_t& c : cases) {
    int asks = 0;
    const uint64_t t0 = d_os::Os_NowMs();
    const bool got = d_os::Os_WaitFor([&] { return ++asks == c.doneAt; }, 200, 40);
    const uint64_t took = d_os::Os_NowMs() - t0;
    EXPECT_EQ(got, c.result) << c.what;
    if (c.asks) {
      EXPECT_EQ(asks, c.asks) << c.what;
    } else {
      EXPECT_GE(asks, 2) << c.what;
    }
    EXPECT_GE(took, c.minMs) << c.what;
  }
}
