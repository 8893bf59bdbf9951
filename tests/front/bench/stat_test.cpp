// The bench's statistics, summaries, table rows, comparison line, switch requests and JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "front/d_bench/bench.h"

namespace dorv_lib::d_bench {
namespace {

// Feeds hand-built samples, phases and bench records to the bench's pure functions and compares
// the numbers and text they return exactly. The percentile index rule comes first because later
// results rest on it: Bench_Stat picks samples by it, and Bench_Summary picks its medians of cpu
// and steered counts the same way. The Phase and Stat helpers build inputs for the summary and
// table row tests. Rows, ratios, switch paths and JSON are compared as whole strings, so a change
// in spacing, rounding or member order fails here.
TEST(BenchStat, PicksTheSampleAtTheCeilingRank) {
  struct row_t {
    std::size_t n, p50, p90, p99;
  };
  // The expected index is ceil(n * q) - 1, counted from 0: for n = 10, p99 gives ceil(9.9) - 1 =
  // 9, and for n = 4096, p90 gives ceil(3686.4) - 1 = 3686. The rows for 100 and 1000 guard the
  // rounding: 0.99f is slightly above 0.99, so a product taken exactly would pass 99 and give
  // index 99 instead of 98.
  const row_t rows[] = {{1, 0, 0, 0},      {2, 0, 1, 1},          {10, 4, 8, 9},
                        {100, 49, 89, 98}, {1000, 499, 899, 989}, {4096, 2047, 3686, 4055}};
  // A fixed seed keeps the shuffled orders the same from run to run, so a failure can be repeated.
  std::mt19937 shuffle(7);
  for (const row_t& r : rows) {
    EXPECT_EQ(Bench_Index(r.n, 0.5f), r.p50) << r.n;
    EXPECT_EQ(Bench_Index(r.n, 0.9f), r.p90) << r.n;
    EXPECT_EQ(Bench_Index(r.n, 0.99f), r.p99) << r.n;
    // Samples 0, 1, ..., n - 1 in any order: each percentile is its own index.
    std::vector<float> samples(r.n);
    std::iota(samples.begin(), samples.end(), 0.0f);
    std::shuffle(samples.begin(), samples.end(), shuffle);
    const stat_t s = Bench_Stat(samples);
    EXPECT_EQ(s.n, r.n);
    EXPECT_EQ(s.p50, float(r.p50)) << r.n;
    EXPECT_EQ(s.p90, float(r.p90)) << r.n;
    EXPECT_EQ(s.p99, float(r.p99)) << r.n;
    EXPECT_EQ(s.max, float(r.n - 1)) << r.n;
  }
}

TEST(BenchStat, SmallLists) {
  struct row_t {
    std::vector<float> samples;
    stat_t want;
  };
  // An empty list gives all zeros rather than reading a sample. With three samples p50 is rank
  // ceil(1.5) = 2, the value 2, while p90 is already rank 3, the largest. With four, p90 is rank
  // ceil(3.6) = 4, so one NaN fills p90, p99 and max but leaves p50 a number.
  const row_t rows[] = {
      {{}, {0, 0, 0, 0, 0}},
      {{2.5f}, {1, 2.5f, 2.5f, 2.5f, 2.5f}},
      {{3, 1, 2}, {3, 2, 3, 3, 3}},
      // The total order puts -0 before 0 and a NaN last.
      {{NAN, 0.0f, -0.0f, 1}, {4, 0.0f, NAN, NAN, NAN}},
  };
  for (const row_t& r : rows) {
    const stat_t s = Bench_Stat(r.samples);
    EXPECT_EQ(s.n, r.want.n);
    for (auto [got, want] : {std::pair{s.p50, r.want.p50}, std::pair{s.p90, r.want.p90},
                             std::pair{s.p99, r.want.p99}, std::pair{s.max, r.want.max}}) {
      // NaN is unequal to itself, so EXPECT_EQ would fail on the very result that is wanted.
      if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got));
      else
        EXPECT_EQ(got, want);
    }
  }
}

// Builds a phase whose wake statistics agree with its raw samples, as the pooling test needs both.
phase_t Phase(std::optional<bool> steering, std::uint64_t from, std::uint64_t to,
              std::optional<float> cpu, std::optional<std::uint32_t> steered,
              std::vector<float> wake, std::uint64_t missed) {
  phase_t p;
  p.steering = steering;
  p.from = from;
  p.to = to;
  p.cpu = cpu;
  p.steered = steered;
  p.wakeSamples = std::move(wake);
  // Reads the member, not the parameter, which has been moved from by now.
  p.wake = Bench_Stat(p.wakeSamples);
  p.uiMissed = missed;
  p.front = "code 100%";
  return p;
}

TEST(BenchSummary, PoolsThePhasesOfOneSteeringValue) {
  // Three phases carry true, one false and one no value. Among the true ones, one lacks cpu, one
  // lacks a steered count and has no samples, and the last starts earliest, so neither missing
  // values nor list order may upset the result.
  const std::vector<phase_t> phases = {
      Phase(true, 100, 200, 40.0f, 3, {1, 2}, 1), Phase(false, 210, 300, 90.0f, 0, {5}, 0),
      Phase(true, 310, 400, std::nullopt, 5, {9}, 2), Phase(std::nullopt, 0, 999, 1.0f, 1, {7}, 9),
      Phase(true, 50, 150, 20.0f, std::nullopt, {}, 0)};
  const std::optional<phase_t> on = Bench_Summary(phases, true);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->steering, true);
  // The earliest start and the latest end of the pooled phases, not those of the first and last in
  // the list.
  EXPECT_EQ(on->from, 50u);
  EXPECT_EQ(on->to, 400u);
  EXPECT_EQ(on->cpu, 20.0f);      // the median of 40 and 20, as the index rule picks it
  EXPECT_EQ(on->steered, 3u);     // of 3 and 5
  EXPECT_EQ(on->wake.n, 3u);      // 1, 2 and 9 pooled
  EXPECT_EQ(on->wake.max, 9.0f);  // the phase without a steering value is not taken
  // Missed counts add up: 1 + 2 + 0. The 9 of the phase without a steering value stays out.
  EXPECT_EQ(on->uiMissed, 3u);
  EXPECT_FALSE(on->front);
  // The summary keeps the pooled statistics but not the samples behind them.
  EXPECT_TRUE(on->wakeSamples.empty());

  const std::optional<phase_t> off = Bench_Summary(phases, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->cpu, 90.0f);
  EXPECT_EQ(off->steered, 0u);

  // The only phase has no steering value, so nothing matches and there is no summary at all.
  EXPECT_FALSE(Bench_Summary({phases[3]}, true));
  // Phases that had no cpu and no steered count still give 0, not none.
  const auto blank = Bench_Summary({Phase(false, 1, 2, std::nullopt, std::nullopt, {}, 0)}, false);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->cpu, 0.0f);
  EXPECT_EQ(blank->steered, 0u);
}

// Sets max to p99, for tests that do not look at max.
stat_t Stat(std::uint64_t n, float p50, float p90, float p99) { return {n, p50, p90, p99, p99}; }

TEST(BenchRow, FillsTheColumns) {
  struct row_t {
    phase_t phase;
    std::string want;
  };
  phase_t measured;
  measured.steering = false;
  measured.cpu = 87.4f;
  measured.steered = 12;
  // The values show the rounding: wake has two decimals, 0.126 to 0.13, while burst and spawn have
  // one, 25.06 to 25.1.
  measured.wake = Stat(4096, 0.126f, 3.5f, 3.5f);
  measured.burst = Stat(812, 10.04f, 12.34f, 25.06f);
  measured.spawn = Stat(16, 1.26f, 2.04f, 2.04f);

  // Starts from the measured phase, so its wake and spawn columns stay as they were and only the
  // widened fields move the text.
  phase_t wide = measured;
  wide.steering = true;
  wide.cpu = 123456.0f;
  wide.steered = 123456;
  wide.burst = Stat(123456, 1234567.0f, 2.0f, 3.0f);
  // Linux measures no window in front: its ui columns show "-" whatever a phase holds.
  wide.ui = Stat(3, 150.0f, 200.0f, 250.0f);
  wide.uiMissed = 4321;
  // In the expected row the escape byte becomes U+FFFD, written as the bytes ef bf bd, and the
  // harmless rest, "[2J", stays as text.
  wide.front = "bad\x1b[2Jname 50%";

  const row_t rows[] = {
      {phase_t{},
       "-         -    - |  0.00   0.00 |    0.0    0.0    0.0    0 |    0.0    0.0    0 |     -  "
       "    -   -  "},
      {measured,
       "off     87%   12 |  0.13   3.50 |   10.0   12.3   25.1  812 |    1.3    2.0   16 |     -  "
       "    -   -  "},
      // A wider value pushes the columns right and is never cut; a name can't reach the terminal
      // with an escape sequence.
      {wide,
       "on    123456% 123456 |  0.13   3.50 | 1234567.0    2.0    3.0 123456 |    1.3    2.0   16 "
       "| "
       "    -      -   -  bad\xef\xbf\xbd[2Jname 50%"},
  };
  for (const row_t& r : rows) EXPECT_EQ(Bench_Row(r.phase), r.want);
}

TEST(BenchRatio, ComparesOffWithOn) {
  phase_t on, off;
  on.wake.p99 = 10.0f;
  off.wake.p99 = 12.5f;
  // A ratio needs a divisor above zero: 3 / 4 prints 0.75x, but on values of 0, NaN and -1 each
  // give "-". A zero on the off side is fine and prints 0.00x.
  on.burst = Stat(1, 4.0f, 0.0f, NAN);
  off.burst = Stat(1, 3.0f, 5.0f, 5.0f);
  on.spawn = Stat(1, 2.0f, -1.0f, 0);
  off.spawn = Stat(1, 0.0f, 1.0f, 0);
  // Not compared where the window in front isn't measured, whatever the phases hold.
  on.ui = Stat(1, 10.0f, 0.0f, 20.0f);
  off.ui = Stat(1, 20.0f, 0.0f, 40.0f);
  EXPECT_EQ(Bench_Ratio(on, off),
            "\noff / on   wake p99 1.25x   burst p50 0.75x p90 - p99 -   spawn p50 0.00x p90 -   "
            "ui p50 - p99 -\n");
}

TEST(BenchSwitch, OffCarriesALeaseThatOutlastsThePhase) {
  const std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
  struct row_t {
    bool on;
    std::uint64_t secs;
    std::string want;
  };
  // The lease is the phase's seconds plus 35, so 30 gives 65 and 0 still gives 35. At most - 36
  // the sum is one below the 32-bit limit, and at most - 35 it is exactly the limit. For the
  // largest 64-bit value the addition itself would wrap to 34, so the bound has to hold before
  // adding. Switching on carries no lease.
  const row_t rows[] = {
      {true, 30, "/steering?on=1"},
      {false, 30, "/steering?on=0&for=65"},
      {false, 0, "/steering?on=0&for=35"},
      {false, most - 36, "/steering?on=0&for=4294967294"},
      // Beyond what the application takes, the lease saturates instead of wrapping.
      {false, most - 35, "/steering?on=0&for=4294967295"},
      {false, std::numeric_limits<std::uint64_t>::max(), "/steering?on=0&for=4294967295"},
  };
  for (const row_t& r : rows) EXPECT_EQ(Bench_SwitchPath(r.on, r.secs), r.want) << r.secs;
  // Without switching there is one phase with no steering value; with it, on and off alternate in
  // three pairs, starting with on.
  EXPECT_EQ(Bench_Plan(false), std::vector<std::optional<bool>>{std::nullopt});
  EXPECT_EQ(Bench_Plan(true),
            (std::vector<std::optional<bool>>{true, false, true, false, true, false}));
}

TEST(BenchJson, WritesTheMembersInOrder) {
  bench_t bench;
  // An empty bench still writes every member, with null for what is absent, so a reader finds the
  // same keys each time.
  EXPECT_EQ(Bench_Json(bench),
            "{\"burstMsec\":10.0,\"phases\":[],\"on\":null,\"off\":null,\"selfCheck\":null,"
            "\"error\":null}");

  phase_t p;
  p.steering = false;
  // Both times exceed 32 bits and must come out as whole integers, without an exponent or lost
  // digits.
  p.from = 1797437095255;
  p.to = 1797437096299;
  p.cpu = 12.5f;
  p.steered = 3;
  // JSON has no NaN, so p90 becomes null. 0.1f is written as 0.1, the short form, not with the
  // digits of its exact binary value.
  p.wake = {2, 0.1f, NAN, 1.0f, 1.0f};
  p.uiMissed = 0;
  p.front = "say \"hi\"";
  bench.phases = {p};
  bench.on = p;
  // Clearing the optional members of the copy shows that each is written as null in its place
  // rather than left out.
  bench.on->steering = std::nullopt;
  bench.on->cpu = std::nullopt;
  bench.on->steered = std::nullopt;
  bench.on->front = std::nullopt;
  bench.error = "no";
  const std::string stat0 = "{\"n\":0,\"p50\":0.0,\"p90\":0.0,\"p99\":0.0,\"max\":0.0}";
  const std::string tail = ",\"burst\":" + stat0 + ",\"spawn\":" + stat0 + ",\"ui\":" + stat0 +
                           ",\"uiMissed\":0,\"front\":";
  const std::string wake = "\"wake\":{\"n\":2,\"p50\":0.1,\"p90\":null,\"p99\":1.0,\"max\":1.0}";
  EXPECT_EQ(Bench_Json(bench),
            "{\"burstMsec\":10.0,\"phases\":[{\"steering\":false,\"from\":1797437095255,\"to\":"
            "1797437096299,\"cpu\":12.5,\"steered\":3," +
                wake + tail +
                "\"say \\\"hi\\\"\"}],\"on\":{\"steering\":null,\"from\":"
                "1797437095255,\"to\":1797437096299,\"cpu\":null,\"steered\":null," +
                wake + tail + "null},\"off\":null,\"selfCheck\":null,\"error\":\"no\"}");
}

}  // namespace
}  // namespace dorv_lib::d_bench
