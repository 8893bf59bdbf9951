// One bench phase with its real threads and process starts, without a running application.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "front/d_bench/bench.h"

namespace dorv_lib::d_bench {
namespace {

TEST(BenchLoop, RunsUntilStoppedAndSurvivesAFailingStep) {
  std::atomic<bool> stop{false};
  std::atomic<int> steps{0};
  auto counting = Bench_Loop(stop, 0, [&] {
    // The flag is looked at after each step, so the loop ends right after this one.
    if (++steps == 3) stop = true;
  });
  ASSERT_TRUE(counting);
  counting->join();
  EXPECT_EQ(steps, 3);

  // A flag set before the thread starts: not a single step.
  auto never = Bench_Loop(stop, 0, [&] { ++steps; });
  ASSERT_TRUE(never);
  never->join();
  EXPECT_EQ(steps, 3);

  // A step that throws ends its own thread, which is joined like any other.
  std::atomic<bool> go{false};
  auto failing = Bench_Loop(go, 0, [&] {
    ++steps;
    throw std::runtime_error("step failed");
  });
  ASSERT_TRUE(failing);
  failing->join();
  EXPECT_EQ(steps, 4);
}

TEST(BenchPhase, MeasuresBurstsAndProcessStarts) {
  const auto phase = Bench_Phase(true, 1, 2, 1000, std::nullopt);
  ASSERT_TRUE(phase) << phase.error;
  EXPECT_EQ(phase->steering, true);
  EXPECT_LE(phase->from, phase->to);
  EXPECT_GT(phase->burst.n, 0u);
  EXPECT_EQ(phase->burst.n, phase->burstSamples.size());
  EXPECT_GT(phase->spawn.n, 0u);  // "true" was started and waited for
  EXPECT_EQ(phase->spawn.n, phase->spawnSamples.size());
  EXPECT_LE(phase->burst.p50, phase->burst.max);
  // Linux tells no window in front: the phase names none and takes no answer time.
  EXPECT_FALSE(phase->front);
  EXPECT_EQ(phase->ui.n, 0u);
  EXPECT_EQ(phase->uiMissed, 0u);
  // Without the application nothing is asked of it.
  EXPECT_FALSE(phase->cpu);
  EXPECT_FALSE(phase->steered);
}

TEST(BenchPhase, NoSecondsStopsTheThreadsAtOnce) {
  // Zero threads count as one. The stop is set as soon as the threads are started, and a thread
  // looks at it after each pause, so each step after a thread's first follows a whole pause that
  // began after the phase did: however late the stop comes on a loaded machine, a thread made at
  // most one step more than the pauses that fit in the phase's time.
  const auto t0 = std::chrono::steady_clock::now();
  const auto phase = Bench_Phase(std::nullopt, 0, 0, 0, std::nullopt);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(phase) << phase.error;
  const auto fit = [&](std::uint64_t pauseMs) {
    return 1 + std::uint64_t(took / std::chrono::milliseconds(pauseMs));
  };
  EXPECT_LE(phase->burst.n, fit(kBurstPauseMs));
  EXPECT_LE(phase->spawn.n, fit(kSpawnPauseMs));
  EXPECT_FALSE(phase->front);
  // No seconds of measuring: the phase ends when its threads have stopped, far within the 30 s
  // a phase measures when no seconds are given on the command line.
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace dorv_lib::d_bench
