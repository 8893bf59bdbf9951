// The clocks and the one sleep: the monotonic clock (it never jumps when the wall clock is
// set) and the wall clock, sleeps that last their whole time whatever signal cuts them short, and a
// wait that looks for an event at a steady pace until a time limit.
#pragma once

#include <cstdint>
#include <functional>

namespace dorv_lib::d_os {

// The monotonic clock (CLOCK_MONOTONIC): nanoseconds, and whole milliseconds, since a fixed
// point of no meaning. Only differences between two readings mean anything.
int64_t Os_NowNs();
uint64_t Os_NowMs();

// The wall clock (CLOCK_REALTIME): whole milliseconds since 1970-01-01 UTC, 0 before it. For
// times that are shown or stored; it jumps when the clock is set, so never for a span of time.
uint64_t Os_WallMs();

// Sleeps until the monotonic clock reads `deadlineNs` (at once when it is past).
void Os_SleepUntilNs(int64_t deadlineNs);

// Sleeps `ns` nanoseconds, or `ms` milliseconds; any length works. Safe in a signal handler.
void Os_SleepNs(int64_t ns);
void Os_SleepMs(uint64_t ms);

// Asks `done` at once and then every `stepMs` until it answers true (true) or `limitMs` have
// passed (false). The last pause is cut to the time left, and `done` is not asked again once the
// limit is reached.
bool Os_WaitFor(const std::function<bool()>& done, uint64_t limitMs, uint64_t stepMs);

}  // namespace dorv_lib::d_os
