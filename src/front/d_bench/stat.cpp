// The statistics of a sample list, and the pooling of phases into one summary.
#include <algorithm>
#include <cmath>
#include <limits>

#include "front/d_bench/bench.h"
#include "machine/d_probe/probe.h"

namespace dorv_lib::d_bench {

namespace {

// A float as an unsigned count: negative values and NaN give 0, values beyond the range the
// largest value.
template <class U>
U Saturate(float value) {
  if (!(value > 0)) return 0;
  // The largest value of U isn't exact as a float: for 32 and 64 bits it rounds up to 2^32 and
  // 2^64. Comparing with >= therefore stops each value the cast below couldn't represent.
  if (value >= float(std::numeric_limits<U>::max())) return std::numeric_limits<U>::max();
  return U(value);
}

void Pool(std::vector<float>& into, const std::vector<float>& from) {
  into.insert(into.end(), from.begin(), from.end());
}

}  // namespace

// Nearest rank, counted from 1 and turned into an index: n = 5 with q = 0.5 gives ceil(2.5) = 3,
// so index 2. For n = 4 it gives index 1, the lower of the two middle samples. An empty list gives
// 0 too, which is no valid index, so Bench_Stat returns before it gets here.
std::size_t Bench_Index(std::size_t n, float q) {
  const auto rank = Saturate<std::uint64_t>(std::ceil(q * float(n)));
  if (rank == 0) return 0;
  return std::size_t(std::min<std::uint64_t>(rank, n)) - 1;
}

stat_t Bench_Stat(const std::vector<float>& samples) {
  if (samples.empty()) return {};
  std::vector<float> sorted = samples;
  d_probe::Pr_SortSamples(sorted);
  const std::size_t n = sorted.size();
  return {n, sorted[Bench_Index(n, 0.5f)], sorted[Bench_Index(n, 0.9f)],
          sorted[Bench_Index(n, 0.99f)], sorted.back()};
}

// A phase whose steering is none equals neither true nor false, so a plain run yields no summary
// for either side.
std::optional<phase_t> Bench_Summary(const std::vector<phase_t>& phases, bool steering) {
  std::vector<const phase_t*> chosen;
  for (const phase_t& p : phases)
    if (p.steering == steering) chosen.push_back(&p);
  if (chosen.empty()) return std::nullopt;
  phase_t sum;
  sum.steering = steering;
  // The span starts from a real phase, so that a default value can't win the min or max. It also
  // covers phases of the other kind that ran in between.
  sum.from = chosen.front()->from;
  sum.to = chosen.front()->to;
  std::vector<float> cpus, steered, wake, burst, spawn, ui;
  for (const phase_t* p : chosen) {
    sum.from = std::min(sum.from, p->from);
    sum.to = std::max(sum.to, p->to);
    if (p->cpu) cpus.push_back(*p->cpu);
    if (p->steered) steered.push_back(float(*p->steered));
    Pool(wake, p->wakeSamples);
    Pool(burst, p->burstSamples);
    Pool(spawn, p->spawnSamples);
    Pool(ui, p->uiSamples);
    sum.uiMissed += p->uiMissed;
  }
  // These two are medians of one value per phase (10, 30 and 20 give 20), while the sample lists
  // are pooled, so a phase with more samples weighs more there.
  sum.cpu = Bench_Stat(cpus).p50;
  sum.steered = Saturate<std::uint32_t>(Bench_Stat(steered).p50);
  sum.wake = Bench_Stat(wake);
  sum.burst = Bench_Stat(burst);
  sum.spawn = Bench_Stat(spawn);
  sum.ui = Bench_Stat(ui);
  return sum;
}

}  // namespace dorv_lib::d_bench
