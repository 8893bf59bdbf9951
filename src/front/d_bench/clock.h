// The bench's clocks: durations on d_os's monotonic clock, phase times on the wall clock.
#pragma once

#include <cstdint>

namespace dorv_lib::d_bench {

// t1Ns - t0Ns (readings of Os_NowNs) as (s + ns / 1e9) * 1000 milliseconds; 0 when the clock
// went backwards.
float Bench_ElapsedMs(std::int64_t t0Ns, std::int64_t t1Ns);
double Bench_ElapsedMs64(std::int64_t t0Ns, std::int64_t t1Ns);

// The wall clock in ms since the epoch; 0 before it.
std::uint64_t Bench_WallMs();

// Sleeps secs seconds, any number of them.
void Bench_Sleep(std::uint64_t secs);

}  // namespace dorv_lib::d_bench
