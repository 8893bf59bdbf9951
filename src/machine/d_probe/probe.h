// The wake-latency probe ("dorv-probe": how late a 4 ms sleep wakes) and the front-window probe
// ("dorv-front", which on Linux only sleeps).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "d_local/records.h"
#include "d_local/result.h"

namespace dorv_lib::d_probe {

// Whether this system tells how quickly the window in front answers. Linux doesn't: the
// front-window probe only sleeps, so no answer time, stall or window in front is ever measured,
// and what shows them says so instead of showing zeros.
inline constexpr bool kFrontMeasured = false;

// At most this many samples wait for the next take; later ones are dropped.
inline constexpr size_t kProbeCapacity = 4096;

// Starts the detached thread "dorv-probe", or says why it could not. Sets the started flag first.
d_local::done_t Pr_Start();

// Starts the detached thread "dorv-front", or says why it could not.
d_local::done_t Pr_StartFront();

// The body of "dorv-probe": sleep 4 ms, record how late it woke, forever.
void Pr_ProbeLoop();

// The body of "dorv-front": sleep, forever, recording nothing.
void Pr_FrontLoop();

// Records one lateness in milliseconds (negative counts as 0) unless kProbeCapacity are held.
void Pr_AddSample(double latenessMs);

// The samples since the last take (moved out), or none before Pr_Start.
std::optional<std::vector<float>> Pr_TakeSamples();

// Sorts by the total order of 32-bit floats (NaNs at the ends by sign).
void Pr_SortSamples(std::vector<float>& samples);

// The `share` percentile (0.95 for p95) by the nearest-rank rule: index ceil(n * share) - 1,
// computed in 32-bit floats; 100.0 for an empty list.
float Pr_Percentile(std::vector<float> samples, float share);

struct p95_t {
  bool measured = false;  // the probe has been started
  float p95 = 100.0f;     // milliseconds; 100 when no sample came since the last take
};

// Takes the samples and gives their 95th percentile.
p95_t Pr_P95();

// The largest front-window answer time since the last call; always none on Linux.
std::optional<float> Pr_TakeFront();

// The slow answers of the window in front, oldest first; always empty on Linux.
std::vector<d_local::stall_t> Pr_Stalls();

}  // namespace dorv_lib::d_probe
