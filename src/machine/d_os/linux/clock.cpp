// The monotonic clock and its sleeps, and the wall clock, on clock_gettime and clock_nanosleep
// (both safe in a signal handler, which the panic hook's wait needs).
#include "machine/d_os/clock.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace dorv_lib::d_os {
namespace {

constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kNsPerMs = 1000000;
// The longest single sleep, so that a deadline never overflows.
constexpr uint64_t kChunkMs = uint64_t(86400) * 1000;

timespec SpecOf(int64_t ns) { return timespec{time_t(ns / kNsPerSec), long(ns % kNsPerSec)}; }

}  // namespace

int64_t Os_NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

uint64_t Os_NowMs() { return uint64_t(Os_NowNs() / kNsPerMs); }

uint64_t Os_WallMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec / kNsPerMs);
}

void Os_SleepUntilNs(int64_t deadlineNs) {
  const timespec until = SpecOf(std::max<int64_t>(deadlineNs, 0));
  // An absolute deadline: a sleep a signal cuts short goes on to the same end, never drifting.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void Os_SleepNs(int64_t ns) {
  if (ns > 0) Os_SleepUntilNs(Os_NowNs() + ns);
}

void Os_SleepMs(uint64_t ms) {
  while (ms > 0) {
    const uint64_t chunk = std::min(ms, kChunkMs);
    Os_SleepNs(int64_t(chunk) * kNsPerMs);
    ms -= chunk;
  }
}

bool Os_WaitFor(const std::function<bool()>& done, uint64_t limitMs, uint64_t stepMs) {
  const uint64_t start = Os_NowMs();
  const uint64_t deadline = limitMs > UINT64_MAX - start ? UINT64_MAX : start + limitMs;
  for (;;) {
    if (done()) return true;
    const uint64_t now = Os_NowMs();
    if (now >= deadline) return false;
    Os_SleepMs(std::min(stepMs, deadline - now));
  }
}

}  // namespace dorv_lib::d_os
