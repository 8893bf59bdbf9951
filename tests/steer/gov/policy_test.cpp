// The pressure level, the policy table, the CPUs kept for the user and the levers of a step.
#include <gtest/gtest.h>

#include "steer/d_gov/gov.h"

namespace dorv_lib::d_gov {
namespace {

using L = lane_t;
using P = pressure_t;
using S = step_t;

// Follows the governor's decision from measurement to lever values. Gov_Pressure smooths the CPU
// load and keeps a level, Gov_Plan adds up what each group uses and waits for, Gov_Target picks a
// step and the reason for any exemption, and Gov_StepLevers turns the step into priority, CPU mask
// and the other levers. Gov_MergeLevers works the way back. The functions are called directly with
// values made up here, so no process is read or changed.
TEST(GovPressure, WorkedSeriesRisesCalmCalmBusyBusyStrained) {
  pressureState_t s;
  Gov_Pressure(s, sensitivity_t::Balanced, 10.0f, true, 0);  // primes at 10 %
  // Each tick moves the smoothed value 0.4 of the way to the sample: 10 + 0.4 * 90 = 46, then 46 +
  // 0.4 * 54 = 67.6. The level follows the smoothed value, so a load of 100 % needs three ticks to
  // read as busy and five as strained.
  const float cpus[] = {46.0f, 67.6f, 80.56f, 88.336f, 93.0016f};
  const P levels[] = {P::Calm, P::Calm, P::Busy, P::Busy, P::Strained};
  for (int i = 0; i < 5; ++i) {
    Gov_Pressure(s, sensitivity_t::Balanced, 100.0f, true, 0);
    EXPECT_FLOAT_EQ(s.smoothCpu, cpus[i]) << i;
    EXPECT_EQ(s.level, levels[i]) << i;
  }
}

TEST(GovPressure, StepsDownOneLevelAfterSixQuietTicks) {
  struct row_t {
    const char* name;
    P start;
    float cpu;
    float lag;
    int ticks;
    P after;
  };
  const row_t rows[] = {
      {"strained at 75 falls to busy on the sixth tick", P::Strained, 75, 0, 6, P::Busy},
      {"strained at 75 holds for five ticks", P::Strained, 75, 0, 5, P::Strained},
      {"busy at 75 holds (75 >= 62)", P::Busy, 75, 0, 30, P::Busy},
      {"busy at 50 with 3 ms lag holds (3 >= 2.4)", P::Busy, 50, 3, 30, P::Busy},
      {"strained at 40 reaches calm after twelve", P::Strained, 40, 0, 12, P::Calm},
      {"strained at 40 is busy after eleven", P::Strained, 40, 0, 11, P::Busy},
  };
  for (const row_t& r : rows) {
    pressureState_t s;
    s.level = r.start;
    s.primed = true;
    // With the smoothed value already at the sample, smoothing changes nothing, so the outcome
    // depends on the tick count alone. The state must also be marked as primed, as a new one would
    // take its first sample as the starting point.
    s.smoothCpu = r.cpu;
    // Each level down needs six quiet ticks of its own: strained at 40 is busy after six, still
    // busy after eleven and calm after twelve.
    for (int i = 0; i < r.ticks; ++i) Gov_Pressure(s, sensitivity_t::Balanced, r.cpu, true, r.lag);
    EXPECT_EQ(s.level, r.after) << r.name;
  }
}

TEST(GovPressure, JumpsAtOnceAndALoudTickResetsTheCount) {
  pressureState_t s;
  Gov_Pressure(s, sensitivity_t::Balanced, 5, true, 0);
  // Going up has no waiting time: one slow wake-up takes the level from calm straight to strained,
  // past busy.
  Gov_Pressure(s, sensitivity_t::Balanced, 5, true, 12.0f);
  EXPECT_EQ(s.level, P::Strained);  // a 12 ms wake delay is strained under balanced

  s.smoothCpu = 40;
  // Five quiet ticks, one short of the six that would lower the level, so the loud tick that
  // follows has a count to clear.
  for (int i = 0; i < 5; ++i) Gov_Pressure(s, sensitivity_t::Balanced, 40, true, 0);
  EXPECT_EQ(s.holdTicks, 5u);
  Gov_Pressure(s, sensitivity_t::Balanced, 40, true, 8.0f);  // 8 >= 0.6 * 12: held, not raised
  EXPECT_EQ(s.holdTicks, 0u);
  EXPECT_EQ(s.level, P::Strained);

  // A probe that took no sample in a tick reports 100 ms: strained under every sensitivity.
  pressureState_t g;
  Gov_Pressure(g, sensitivity_t::Gentle, 0, true, 100.0f);
  EXPECT_EQ(g.level, P::Strained);

  // An unmeasured busy percent changes nothing.
  pressureState_t u;
  // The lag of 50 ms is dropped along with the percentage, and the state stays unprimed, so the
  // next measured tick can still be the first.
  Gov_Pressure(u, sensitivity_t::Firm, 100, false, 50);
  EXPECT_FALSE(u.primed);
  EXPECT_EQ(u.level, P::Calm);
}

TEST(GovPolicy, RowsAreTheFiveOfThePage) {
  const auto rows = Gov_PolicyRows();
  // The rows are read by index below, so a shorter table has to stop the test here.
  ASSERT_EQ(rows.size(), 5u);
  struct want_t {
    L lane;
    bool yours;
    S calm, busy, strained, focus;
  };
  // The person's own background work gets a gentler row than an agent's: lowered, not fenced, when
  // strained. In focus the two are treated alike.
  const want_t want[] = {
      {L::Responsive, false, S::Normal, S::Normal, S::Normal, S::Lowered},
      {L::Flexible, false, S::Normal, S::Lowered, S::Fenced, S::Fenced},
      {L::Background, false, S::Lowered, S::Quiet, S::Fenced, S::Fenced},
      {L::Background, true, S::Normal, S::Lowered, S::Lowered, S::Fenced},
      {L::Untouched, false, S::Normal, S::Normal, S::Normal, S::Normal},
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rows[i].lane, want[i].lane);
    EXPECT_EQ(rows[i].yours, want[i].yours);
    EXPECT_EQ(rows[i].calm, want[i].calm) << i;
    EXPECT_EQ(rows[i].busy, want[i].busy) << i;
    EXPECT_EQ(rows[i].strained, want[i].strained) << i;
    EXPECT_EQ(rows[i].focus, want[i].focus) << i;
  }
  // (flexible, yours) reads as (flexible, no).
  EXPECT_EQ(Gov_PolicyRows({{L::Flexible, true}})[0].strained, S::Fenced);
}

TEST(GovPolicy, ReservedCpusAndFenceMask) {
  struct row_t {
    uint32_t cores, reserve;
    bool focus;
    uint32_t reserved;
    uint64_t mask;
  };
  // A mask with every bit set means no fence: all CPUs stay open to the work.
  const uint64_t all = ~uint64_t(0);
  // The reserve takes the lowest CPUs: 2 of 8 clears bits 0 and 1, giving 0xFC. Focus doubles it
  // to 4, giving 0xF0. It stops at half the cores, so 10 of 16 becomes 8, with focus too. The rows
  // with 4 cores or fewer keep nothing back, whatever the setting asks. With 70 cores the mask
  // still has just 64 bits.
  const row_t rows[] = {
      {8, 2, false, 2, 0xFC},      {8, 2, true, 4, 0xF0},     {8, 0, false, 0, all},
      {8, 0, true, 0, all},        {4, 4, false, 0, all},     {4, 8, true, 0, all},
      {16, 10, false, 8, 0xFF00},  {16, 10, true, 8, 0xFF00}, {1, 3, false, 0, all},
      {70, 2, false, 2, all << 2},
  };
  for (const row_t& r : rows) {
    const uint32_t reserved = Gov_Reserved(r.reserve, r.cores, r.focus);
    EXPECT_EQ(reserved, r.reserved) << r.cores << " cores, reserve " << r.reserve;
    EXPECT_EQ(Gov_FenceMask(reserved, r.cores), r.mask) << r.cores << " cores";
  }
}

TEST(GovPolicy, TargetReasonsAndSteps) {
  settings_t on;
  on.focusApps = {"obs64"};
  settings_t off = on;
  off.steering = false;
  proc_t p;
  p.pid = 500;
  p.name = "cargo";
  decision_t bg;
  bg.lane = L::Background;
  // Root 0 ties each decision to the group 0 that the plan below fills in; the two must agree for
  // the core figures to count.
  bg.root = 0;
  bg.agent = 3;  // an agent's work
  decision_t mine = bg;
  // Without an agent the work counts as the person's own and takes the gentler background row.
  mine.agent.reset();
  decision_t flex = bg;
  flex.lane = L::Flexible;
  proc_t focusApp = p;
  focusApp.name = "obs64";

  // The group of root 0 uses `rootCores` and waits for `waitCores` more.
  auto plan = [](P level, bool focus, uint32_t reserved, float rootCores, float waitCores = 0) {
    plan_t pl;
    pl.level = level;
    pl.focus = focus;
    pl.reserved = reserved;
    pl.groupCores[0] = rootCores;
    // Demand is what the group gets plus what it waits for. Lightness is judged by demand, so a
    // starved group is not mistaken for an idle one.
    pl.groupDemand[0] = rootCores + waitCores;
    return pl;
  };
  struct row_t {
    const char* name;
    plan_t plan;
    const settings_t* settings;
    const proc_t* proc;
    const decision_t* d;
    // "before" tells whether the work was already held. It keeps flexible work held when its use
    // drops, where new work of the same size would be left alone as light, so work near the limit
    // does not flip back and forth.
    bool spared, before;
    // No reason means that the work is steered and the step comes from the policy table. In the
    // rows here, a reason always goes with the normal step.
    std::optional<held_t> reason;
    S step;
  };
  // Two rows depend on more than the table. With no CPUs reserved there is nothing to fence off,
  // so Fenced becomes Quiet. The last row is calm, where own background work would run at Normal,
  // so its Fenced can come from the focus column alone.
  const row_t rows[] = {
      {"steering off", plan(P::Strained, false, 2, 4), &off, &p, &bg, false, false, held_t::Paused,
       S::Normal},
      {"focus app beats spared", plan(P::Strained, false, 2, 4), &on, &focusApp, &bg, true, false,
       held_t::Focused, S::Normal},
      {"spared", plan(P::Strained, false, 2, 4), &on, &p, &bg, true, false, held_t::Spared,
       S::Normal},
      {"light flexible", plan(P::Strained, false, 2, 0.3f), &on, &p, &flex, false, false,
       held_t::Light, S::Normal},
      {"flexible at 0.6 cores strained", plan(P::Strained, false, 2, 0.6f), &on, &p, &flex, false,
       false, std::nullopt, S::Fenced},
      // On a machine with more work than cores, the group gets little but wants more.
      {"flexible getting 0.2 cores and waiting for 0.4 is not light",
       plan(P::Strained, false, 2, 0.2f, 0.4f), &on, &p, &flex, false, false, std::nullopt,
       S::Fenced},
      {"flexible getting 0.2 cores and waiting for 0.2 is light",
       plan(P::Strained, false, 2, 0.2f, 0.2f), &on, &p, &flex, false, false, held_t::Light,
       S::Normal},
      {"held flexible stays held while light", plan(P::Strained, false, 2, 0.3f), &on, &p, &flex,
       false, true, std::nullopt, S::Fenced},
      {"agent background busy", plan(P::Busy, false, 2, 4), &on, &p, &bg, false, false,
       std::nullopt, S::Quiet},
      {"own background busy", plan(P::Busy, false, 2, 4), &on, &p, &mine, false, false,
       std::nullopt, S::Lowered},
      {"fenced becomes quiet with no reserve", plan(P::Strained, false, 0, 4), &on, &p, &bg, false,
       false, std::nullopt, S::Quiet},
      {"focus fences own background", plan(P::Calm, true, 4, 4), &on, &p, &mine, false, false,
       std::nullopt, S::Fenced},
  };
  for (const row_t& r : rows) {
    const auto [reason, step] = Gov_Target(r.plan, *r.settings, *r.proc, *r.d, r.spared, r.before);
    EXPECT_EQ(reason, r.reason) << r.name;
    EXPECT_EQ(step, r.step) << r.name;
  }
}

TEST(GovPolicy, PlanSumsWhatEachGroupUsesAndWaitsFor) {
  // 4 cores; two processes of group 0, one of group 2.
  std::vector<proc_t> procs(3);
  procs[0].cpu = 10, procs[0].wait = 5;    // 0.4 cores used, 0.2 waited for
  procs[1].cpu = 2.5f, procs[1].wait = 0;  // 0.1 used
  procs[2].cpu = 0, procs[2].wait = 25;    // 1 core waited for, none got
  std::vector<decision_t> d(3);
  // The root is the index of the group's first process in the list, so processes 0 and 1 add up
  // under key 0 and process 2 stands alone under key 2.
  d[0].root = 0, d[1].root = 0, d[2].root = 2;
  // Both cpu and wait are percentages of the whole machine, so with 4 cores 25 means one core.
  // Group 0 uses 0.4 + 0.1 = 0.5 and wants 0.2 more, which gives a demand of 0.7.
  const plan_t pl = Gov_Plan(procs, d, settings_t{}, P::Busy, 4, false);
  EXPECT_FLOAT_EQ(pl.groupCores.at(0), 0.5f);
  EXPECT_FLOAT_EQ(pl.groupDemand.at(0), 0.7f);
  // A group that got no CPU time must still have an entry, as at() throws on a missing key.
  EXPECT_FLOAT_EQ(pl.groupCores.at(2), 0.0f);
  EXPECT_FLOAT_EQ(pl.groupDemand.at(2), 1.0f);
}

TEST(GovLevers, StepLeversAndMerge) {
  levers_t normal;
  levers_t idle;
  idle.priority = 0x40;
  levers_t high;
  high.priority = 0x80;
  levers_t full;
  full.affinity = 0xFF;
  full.memory = 5;
  full.io = 2;
  full.eco = d_local::pairU32_t{0, 0};

  // Lowered may bring a priority down but never up: idle work stays at 0x40, while normal and high
  // both land on 0x4000.
  EXPECT_EQ(Gov_StepLevers(idle, S::Lowered, ~0ull, false).priority, 0x40u);
  EXPECT_EQ(Gov_StepLevers(normal, S::Lowered, ~0ull, false).priority, 0x4000u);
  EXPECT_EQ(Gov_StepLevers(high, S::Lowered, ~0ull, false).priority, 0x4000u);
  levers_t nice5;
  // Already below normal, so Lowered leaves the value exactly as it was read.
  nice5.priority = 0x1000000 + 25;
  EXPECT_EQ(Gov_StepLevers(nice5, S::Lowered, ~0ull, false).priority, nice5.priority);
  EXPECT_EQ(Gov_StepLevers(normal, S::Quiet, ~0ull, false).priority, 0x40u);

  // Fencing narrows the mask to the CPUs both sides allow, 0xFF & 0xFC = 0xFC, and sets the
  // memory, I/O and eco levers as well.
  const levers_t fenced = Gov_StepLevers(full, S::Fenced, 0xFC, false);
  EXPECT_EQ(fenced.priority, 0x40u);
  EXPECT_EQ(fenced.affinity, 0xFCu);
  EXPECT_EQ(fenced.memory, 2u);
  EXPECT_EQ(fenced.io, 1u);
  EXPECT_EQ(fenced.eco, (d_local::pairU32_t{1, 1}));
  // The last argument asks for relief: priority and memory return to the process's own values, and
  // the CPU fence alone remains.
  const levers_t relieved = Gov_StepLevers(full, S::Fenced, 0xFC, true);
  EXPECT_EQ(relieved.priority, 0x20u);  // its own priority back
  EXPECT_EQ(relieved.affinity, 0xFCu);  // still off the CPUs kept for the user
  EXPECT_EQ(relieved.memory, 5u);
  levers_t narrow = full;
  // The process is bound to CPUs 0 and 1, both of them reserved. It keeps its own mask, since an
  // empty one would leave it nowhere to run.
  narrow.affinity = 0x3;
  EXPECT_EQ(Gov_StepLevers(narrow, S::Fenced, 0xFC, false).affinity, 0x3u);  // AND would be 0
  // With no mask read there is nothing to narrow, and none is made up.
  EXPECT_FALSE(Gov_StepLevers(normal, S::Fenced, 0xFC, false).affinity.has_value());

  // What dorv set and is still in force goes back, never above normal; others' changes stay.
  EXPECT_EQ(Gov_MergeLevers(idle, idle, high).priority, 0x20u);
  // The arguments are the current levers, those dorv set and the original ones. Current equals set
  // here, so the original comes back.
  EXPECT_EQ(Gov_MergeLevers(idle, idle, normal).priority, 0x20u);
  // The current 0x80 is not the 0x40 that dorv set, so someone else changed it since, and it
  // stays.
  EXPECT_EQ(Gov_MergeLevers(high, idle, normal).priority, 0x80u);
  levers_t setMask = normal;
  setMask.affinity = 0xFC;
  levers_t curMask = setMask;
  // The mask is still dorv's and the original had none, so the result has none either.
  EXPECT_EQ(Gov_MergeLevers(curMask, setMask, normal).affinity, std::nullopt);
  curMask.affinity = 0x0F;
  EXPECT_EQ(Gov_MergeLevers(curMask, setMask, normal).affinity, 0x0Fu);

  EXPECT_STREQ(d_local::Levers_PriorityName(0x1000000 + 10), "above normal");
  EXPECT_STREQ(d_local::Levers_PriorityName(0x1000000 + 20), "below normal");
  EXPECT_STREQ(d_local::Levers_PriorityName(7), "unknown");
  // The limit lies between 19 and 20 above the base 0x1000000: 19 still counts as raised, 20 no
  // longer does.
  EXPECT_TRUE(Gov_IsRaised(0x8000));
  EXPECT_TRUE(Gov_IsRaised(0x1000000 + 19));
  EXPECT_FALSE(Gov_IsRaised(0x1000000 + 20));
  // Values above normal are cut to 0x20, while lower ones such as idle pass through unchanged.
  EXPECT_EQ(Gov_NormalOrBelow(0x100), 0x20u);
  EXPECT_EQ(Gov_NormalOrBelow(0x40), 0x40u);
}

}  // namespace
}  // namespace dorv_lib::d_gov
