#include "front/d_bench/clock.h"

#include <time.h>

#include <algorithm>
#include <cerrno>

namespace dorv_lib::d_bench {

namespace {

// The longest single sleep, so that no time value overflows.
constexpr std::uint64_t kSleepChunkSecs = 86400;

template <class F>
F Elapsed(monoClock::time_point t0, monoClock::time_point t1) {
  if (t1 < t0) return 0;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(t1 - t0);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0 - whole);
  return (F(whole.count()) + F(ns.count()) / F(1e9)) * F(1000);
}

}  // namespace

float Bench_ElapsedMs(monoClock::time_point t0, monoClock::time_point t1) {
  return Elapsed<float>(t0, t1);
}

double Bench_ElapsedMs64(monoClock::time_point t0, monoClock::time_point t1) {
  return Elapsed<double>(t0, t1);
}

std::uint64_t Bench_WallMs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? std::uint64_t(ms) : 0;
}

void Bench_Sleep(std::uint64_t secs, long ns) {
  while (secs > 0 || ns > 0) {
    const std::uint64_t chunk = std::min(secs, kSleepChunkSecs);
    timespec want{time_t(chunk), ns};
    timespec left{};
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
    secs -= chunk;
    ns = 0;
  }
}

void Bench_SleepMs(std::uint64_t ms) { Bench_Sleep(ms / 1000, long(ms % 1000) * 1000000L); }

}  // namespace dorv_lib::d_bench
