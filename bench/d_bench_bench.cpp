// The bench's own costs: the burst, whose time must grow with its iterations (the optimiser may
// not remove the work), and the statistics of a full probe's worth of samples.
#include <benchmark/benchmark.h>

#include <random>

#include "front/d_bench/bench.h"

namespace {

using namespace dorv_lib::d_bench;

// Per iteration the time should stay the same from 10^4 to 10^7 iterations.
void BM_Burst(benchmark::State& state) {
  const auto iters = std::uint64_t(state.range(0));
  for (auto _ : state) Bench_Burst(iters);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Burst)->RangeMultiplier(10)->Range(10000, 10000000)->Unit(benchmark::kMillisecond);

// 4,096 samples: what the probe holds at most between two takes.
void BM_Stat(benchmark::State& state) {
  std::mt19937 random(1);
  std::exponential_distribution<float> lateness(10.0f);
  std::vector<float> samples(4096);
  for (float& s : samples) s = lateness(random);
  for (auto _ : state) benchmark::DoNotOptimize(Bench_Stat(samples));
}
BENCHMARK(BM_Stat);

}  // namespace
