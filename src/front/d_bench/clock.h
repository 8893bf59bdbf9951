// The bench's clocks: durations on the monotonic clock, phase times on the wall clock, and
// sleeps that last their whole time.
#pragma once

#include <chrono>
#include <cstdint>

namespace dorv_lib::d_bench {

using monoClock = std::chrono::steady_clock;

// t1 - t0 as (s + ns / 1e9) * 1000 milliseconds; 0 when the clock went backwards.
float Bench_ElapsedMs(monoClock::time_point t0, monoClock::time_point t1);
double Bench_ElapsedMs64(monoClock::time_point t0, monoClock::time_point t1);

// The wall clock in ms since the epoch; 0 before it.
std::uint64_t Bench_WallMs();

// Sleeps secs seconds and ns nanoseconds; a sleep interrupted by a signal goes on for the time
// left. Any length works: long waits are made of several sleeps.
void Bench_Sleep(std::uint64_t secs, long ns = 0);
void Bench_SleepMs(std::uint64_t ms);

}  // namespace dorv_lib::d_bench
