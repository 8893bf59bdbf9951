// dorvctl bench: how the machine responds under load. Each phase loads it with burst threads for
// a number of seconds while measuring how late a sleeping thread wakes, how long each burst
// takes, how long a process start takes and, where the system tells, who owns the window in
// front and how quickly it answers (Linux doesn't: the ui columns show "-"); with --ab the phases
// alternate between the running application's steering on and off. Log target:
// "dorv_lib::d_bench".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "d_local/records.h"
#include "d_local/result.h"

namespace dorv_lib::d_bench {

using d_local::apiFile_t;
using d_local::result_t;

// The burst length the calibration aims at, in ms.
inline constexpr double kBurstMsec = 10.0;
// Seconds an off phase's lease outlasts the phase: the settle, the phase's closing requests and
// some slack, so the next switch always comes first.
inline constexpr std::uint64_t kLeaseSlackSecs = 35;
// Seconds the machine is given to settle after each switch.
inline constexpr std::uint64_t kSettleSecs = 5;
// Burst threads when --threads is not given.
inline constexpr std::uint64_t kDefaultThreads = 4;
// Pauses after each step of the measuring threads, in ms.
inline constexpr std::uint64_t kBurstPauseMs = 50;
inline constexpr std::uint64_t kSpawnPauseMs = 250;
inline constexpr std::uint64_t kFrontPauseMs = 50;

// The statistics of one list of samples (ms).
struct stat_t {
  std::uint64_t n = 0;
  float p50 = 0;
  float p90 = 0;
  float p99 = 0;
  float max = 0;
};

// One phase's results; the sample lists are kept for the summaries but never written.
struct phase_t {
  std::optional<bool> steering;  // none: no switch before it
  std::uint64_t from = 0;        // wall clock, ms since the epoch
  std::uint64_t to = 0;
  std::optional<float> cpu;  // the application's CPU use during the phase, %
  std::optional<std::uint32_t> steered;
  stat_t wake;
  stat_t burst;
  stat_t spawn;
  stat_t ui;
  std::uint64_t uiMissed = 0;
  std::optional<std::string> front;  // "{name} {share:.0}%"; none where it isn't measured
  std::vector<float> wakeSamples;
  std::vector<float> burstSamples;
  std::vector<float> spawnSamples;
  std::vector<float> uiSamples;
};

// What --json prints (burstMsec is always kBurstMsec).
struct bench_t {
  std::vector<phase_t> phases;
  std::optional<phase_t> on;
  std::optional<phase_t> off;
  std::optional<std::string> selfCheck;
  std::optional<std::string> error;
};

// ---- the driver ------------------------------------------------------------------------------

// The whole bench; returns the exit code. `api` is the running application's discovery record.
int Bench_Run(const std::optional<apiFile_t>& api, bool json, bool ab, std::uint64_t secs,
              std::optional<std::uint64_t> threads, std::optional<std::uint64_t> iters);

// Iterations for a burst of about kBurstMsec: the best of seven timed bursts of 2,000,000.
std::uint64_t Bench_Calibrate();

// The steering value of each planned phase: on, off, on, off, on, off with --ab, else one none.
std::vector<std::optional<bool>> Bench_Plan(bool ab);

// The request that switches steering for a phase; an off phase carries a lease of secs + 35,
// saturated at the largest lease the application takes.
std::string Bench_SwitchPath(bool on, std::uint64_t secs);

// The steering the bench found before it switched anything: on or off, and for an off with a
// lease, the seconds that were left of it.
struct found_t {
  bool on = true;
  std::optional<std::uint32_t> lease;
};

// The request that puts back what was found, `elapsedSecs` after it was read: on; off for good;
// or off for the time that remains of the lease (on once none remains).
std::string Bench_PutBackPath(const found_t& found, std::uint64_t elapsedSecs);

// ---- one phase -------------------------------------------------------------------------------

// Runs one phase. Fails, with every thread it started stopped and joined, when a measuring
// thread cannot be started.
result_t<phase_t> Bench_Phase(std::optional<bool> steering, std::uint64_t secs,
                              std::uint64_t threads, std::uint64_t iters,
                              const std::optional<apiFile_t>& api);

// Starts a thread that runs `step`, then pauses `pauseMs`, until `stop` is set (looked at before
// the first step and after each pause). A step that throws ends its thread. Fails with the
// system's reason when no thread can be started.
result_t<std::thread> Bench_Loop(const std::atomic<bool>& stop, std::uint64_t pauseMs,
                                 std::function<void()> step);

// A fixed piece of CPU work of `iters` iterations that the optimiser cannot remove.
void Bench_Burst(std::uint64_t iters);

// Starts "true" and waits for it, or says why it could not be started.
d_local::done_t Bench_Spawn();

// ---- statistics and summaries ----------------------------------------------------------------

stat_t Bench_Stat(const std::vector<float>& samples);

// The index into n sorted samples that the percentile q picks: ceil(q * n) in 32-bit floats,
// counted from 1.
std::size_t Bench_Index(std::size_t n, float q);

// The phases with that steering value pooled into one; none when there is none.
std::optional<phase_t> Bench_Summary(const std::vector<phase_t>& phases, bool steering);

// ---- output ----------------------------------------------------------------------------------

// The table's header line, with its newline.
extern const char* const kBenchHeader;

// One table row, without a line end.
std::string Bench_Row(const phase_t& phase);

// The comparison line of off against on, with the blank line before it and its newline.
std::string Bench_Ratio(const phase_t& on, const phase_t& off);

// The compact JSON of a phase and of the whole bench.
void Bench_WritePhase(const phase_t& phase, std::string& out);
std::string Bench_Json(const bench_t& bench);

}  // namespace dorv_lib::d_bench
