/*
 * Turns pairs of nanosecond readings into milliseconds through one template, shared by the float
 * and double forms, and passes wall time and sleeping on to d_os.
 */
#include "front/d_bench/clock.h"

#include <limits>

#include "machine/d_os/clock.h"

namespace dorv_lib::d_bench {

namespace {

constexpr std::int64_t kNsPerSec = 1000000000;

template <class F>
F Elapsed(std::int64_t t0Ns, std::int64_t t1Ns) {
  if (t1Ns < t0Ns) return 0;
  const std::int64_t d = t1Ns - t0Ns;
  // 1,500,000,000 ns gives (1 + 0.5) * 1000 = 1500.
  return (F(d / kNsPerSec) + F(d % kNsPerSec) / F(1e9)) * F(1000);
}

}  // namespace

float Bench_ElapsedMs(std::int64_t t0Ns, std::int64_t t1Ns) { return Elapsed<float>(t0Ns, t1Ns); }

double Bench_ElapsedMs64(std::int64_t t0Ns, std::int64_t t1Ns) {
  return Elapsed<double>(t0Ns, t1Ns);
}

std::uint64_t Bench_WallMs() { return d_os::Os_WallMs(); }

void Bench_Sleep(std::uint64_t secs) {
  // One second above kMax / 1000 would wrap the product to a sleep of 384 ms.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Longer than the milliseconds count holds is for ever all the same.
  d_os::Os_SleepMs(secs > kMax / 1000 ? kMax : secs * 1000);
}

}  // namespace dorv_lib::d_bench
