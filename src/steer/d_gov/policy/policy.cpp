// The policy: lane, pressure and Focus to a step; the CPUs kept for the user; the fence mask;
// the levers of a step; the pressure level with its smoothing and hysteresis.
#include <algorithm>

#include "steer/d_gov/gov.h"

namespace dorv_lib::d_gov {

namespace {

// Flexible work that wants less than this many cores is light and left alone.
constexpr float kLightCores = 0.5f;

// One row of the policy: the step for each pressure level, and the one that replaces all three
// while Focus is on. RowFor fills it by position, so the order of the fields matters.
struct row_t {
  step_t calm, busy, strained, focus;
};

// `yours` changes only the Background row: at Busy, background work gets Quiet, but Lowered when
// it is yours. A lane not listed shares the Untouched row and stays at Normal.
row_t RowFor(lane_t lane, bool yours) {
  switch (lane) {
    case lane_t::Responsive:
      return {step_t::Normal, step_t::Normal, step_t::Normal, step_t::Lowered};
    case lane_t::Flexible:
      return {step_t::Normal, step_t::Lowered, step_t::Fenced, step_t::Fenced};
    case lane_t::Background:
      if (yours) return {step_t::Normal, step_t::Lowered, step_t::Lowered, step_t::Fenced};
      return {step_t::Lowered, step_t::Quiet, step_t::Fenced, step_t::Fenced};
    case lane_t::Untouched:
    default:
      return {step_t::Normal, step_t::Normal, step_t::Normal, step_t::Normal};
  }
}

}  // namespace

// Lower numbers make Gov_Pressure react sooner. A sensitivity not listed gets the Balanced
// numbers.
thresholds_t Gov_Thresholds(sensitivity_t sensitivity) {
  thresholds_t t{};
  switch (sensitivity) {
    case sensitivity_t::Gentle:
      t.busy = 80.0f, t.strained = 95.0f, t.busyLag = 6.0f, t.strainLag = 18.0f;
      break;
    case sensitivity_t::Firm:
      t.busy = 55.0f, t.strained = 80.0f, t.busyLag = 2.5f, t.strainLag = 8.0f;
      break;
    case sensitivity_t::Balanced:
    default:
      t.busy = 70.0f, t.strained = 90.0f, t.busyLag = 4.0f, t.strainLag = 12.0f;
      break;
  }
  return t;
}

// The level rises at once but falls one step at a time, after six calls in a row that are well
// under the thresholds. An invalid sample changes nothing, not even the count towards a fall.
void Gov_Pressure(pressureState_t& s, sensitivity_t sensitivity, float busy, bool valid,
                  float lag) {
  if (!valid) return;
  const thresholds_t t = Gov_Thresholds(sensitivity);
  // The first valid reading is taken as it is; later ones close 40% of the gap. From 50, a reading
  // of 100 gives 70, and a second gives 82.
  const float cpu = s.primed ? s.smoothCpu + (busy - s.smoothCpu) * 0.4f : busy;
  pressure_t candidate = pressure_t::Calm;
  if (cpu >= t.strained || lag >= t.strainLag) {
    candidate = pressure_t::Strained;
  } else if (cpu >= t.busy || lag >= t.busyLag) {
    candidate = pressure_t::Busy;
  }
  const float margin = 8.0f;
  const float factor = 0.6f;
  // This relies on the enum order Calm, Busy, Strained. A rise may skip Busy.
  if (candidate > s.level) {
    s.level = candidate;
    s.holdTicks = 0;
  } else {
    // A fall needs both CPU and lag clearly below the line that was crossed, or the level would
    // flicker around it. With Balanced, Strained is left only below 82 CPU and 7.2 lag, Busy only
    // below 62 and 2.4. Calm has nowhere to fall.
    const bool hold =
        cpu >= t.strained - margin || lag >= factor * t.strainLag || s.level == pressure_t::Calm ||
        (s.level == pressure_t::Busy && (cpu >= t.busy - margin || lag >= factor * t.busyLag));
    if (hold) {
      s.holdTicks = 0;
    } else if (++s.holdTicks >= 6) {
      // The count starts again after each fall, so going from Strained to Calm takes at least
      // twelve valid calls.
      s.level = s.level == pressure_t::Strained ? pressure_t::Busy : pressure_t::Calm;
      s.holdTicks = 0;
    }
  }
  s.smoothCpu = cpu;
  s.primed = true;
}

// Uses the same RowFor as Gov_Target, so the table and the steering agree. It leaves out the
// exemptions of Gov_Target and its change from Fenced to Quiet when nothing is reserved.
std::vector<policy_t> Gov_PolicyRows(const std::vector<std::pair<lane_t, bool>>& pairs) {
  std::vector<policy_t> rows;
  rows.reserve(pairs.size());
  for (const auto& [lane, yours] : pairs) {
    const row_t r = RowFor(lane, yours && lane == lane_t::Background);
    policy_t p{};
    p.lane = lane;
    p.yours = yours;
    p.calm = r.calm;
    p.busy = r.busy;
    p.strained = r.strained;
    p.focus = r.focus;
    rows.push_back(p);
  }
  return rows;
}

std::vector<policy_t> Gov_PolicyRows() {
  return Gov_PolicyRows({{lane_t::Responsive, false},
                         {lane_t::Flexible, false},
                         {lane_t::Background, false},
                         {lane_t::Background, true},
                         {lane_t::Untouched, false}});
}

// A reserve that would leave no CPU for other work counts as none. Focus raises a set reserve to
// at least half the cores: 2 of 8 becomes 4. A reserve of 0 stays 0 even then.
uint32_t Gov_Reserved(uint32_t reserve, uint32_t cores, bool focus) {
  const uint32_t r = std::min(reserve, d_local::MAX_RESERVE);
  if (!focus) return r < cores ? r : 0;
  if (reserve > 0 && r < cores) return std::max(cores / 2, r);
  return 0;
}

// The two lists are matched by index, and a longer one is cut to the shorter. Percentages are of
// the whole machine: 25 on 8 cores is 2 cores.
plan_t Gov_Plan(const std::vector<proc_t>& procs, const std::vector<decision_t>& decisions,
                const settings_t& settings, pressure_t level, uint32_t cores, bool focus) {
  plan_t plan;
  plan.reserved = Gov_Reserved(settings.reserve, cores, focus);
  plan.focus = focus;
  plan.level = level;
  const std::size_t n = std::min(procs.size(), decisions.size());
  for (std::size_t i = 0; i < n; ++i) {
    const float used = procs[i].cpu / 100.0f * float(cores);
    plan.groupCores[decisions[i].root] += used;
    // Waiting counts as demand: on 8 cores, cpu 5 and wait 10 is 0.4 cores used but 1.2 wanted,
    // which is no longer light.
    plan.groupDemand[decisions[i].root] += used + procs[i].wait / 100.0f * float(cores);
  }
  return plan;
}

// The first check that matches gives the reason a process is left at Normal, so their order
// decides what is reported. An empty reason means the policy chose the step, which can still be
// Normal.
std::pair<std::optional<held_t>, step_t> Gov_Target(const plan_t& plan, const settings_t& settings,
                                                    const proc_t& proc, const decision_t& d,
                                                    bool spared, bool steeredBefore) {
  const bool focusApp = std::find(settings.focusApps.begin(), settings.focusApps.end(),
                                  proc.name) != settings.focusApps.end();
  if (!settings.steering) return {held_t::Paused, step_t::Normal};
  if (focusApp) return {held_t::Focused, step_t::Normal};
  if (spared) return {held_t::Spared, step_t::Normal};
  // Exempts this one pid, not the rest of its group.
  if (plan.foregroundPid && *plan.foregroundPid == proc.pid) {
    return {held_t::Foreground, step_t::Normal};
  }
  // Light is judged by demand, not by what the group obtains: on a machine with more work than
  // cores an agent's many busy processes each get little, and that is when holding them matters.
  if (d.lane == lane_t::Flexible && !steeredBefore) {
    // A group with no demand on record counts as light. Work steered before skips this test, so a
    // drop in demand alone does not release it.
    const auto it = plan.groupDemand.find(d.root);
    if (it == plan.groupDemand.end() || it->second < kLightCores) {
      return {held_t::Light, step_t::Normal};
    }
  }
  const bool yours = !d.agent.has_value() && !d.isAgent;
  const row_t row = RowFor(d.lane, yours && d.lane == lane_t::Background);
  step_t step;
  if (d.lane == lane_t::Untouched) {
    step = step_t::Normal;
  } else if (plan.focus) {
    step = row.focus;
  } else {
    step = plan.level == pressure_t::Calm   ? row.calm
           : plan.level == pressure_t::Busy ? row.busy
                                            : row.strained;
  }
  // With nothing reserved the fence mask has every bit set and would narrow nothing.
  if (step == step_t::Fenced && plan.reserved == 0) step = step_t::Quiet;
  return {std::nullopt, step};
}

// Clears the lowest `reserved` bits: 2 of 8 cores gives 0xFC. If nothing is reserved, or the
// reserve covers every core, all bits are set and nothing is fenced. Cores past 64 do not fit the
// mask.
uint64_t Gov_FenceMask(uint32_t reserved, uint32_t cores) {
  const uint32_t m = std::min<uint32_t>(cores, 64);
  if (reserved == 0 || reserved >= m) return ~uint64_t(0);
  // Shifting a 64-bit value by 64 is undefined, so 64 cores are handled apart.
  const uint64_t upTo = m == 64 ? ~uint64_t(0) : ((uint64_t(1) << m) - 1);
  const uint64_t below = (uint64_t(1) << reserved) - 1;
  return upTo & ~below;
}

// Works from the original levers, not from the last step, so steps never add up. While relieving,
// only the fence still applies; the other levers are the original ones.
levers_t Gov_StepLevers(const levers_t& original, step_t step, uint64_t fenceMask, bool relieving) {
  levers_t l = original;
  if (!relieving) {
    switch (step) {
      case step_t::Normal:
        break;
      case step_t::Lowered:
        // Lowering must not raise a process that is already at or below this priority.
        if (!(original.priority == d_local::PRIORITY_IDLE ||
              original.priority == d_local::PRIORITY_BELOW_NORMAL ||
              d_local::Levers_IsNiceNotNegative(original.priority))) {
          l.priority = d_local::PRIORITY_BELOW_NORMAL;
        }
        break;
      case step_t::Quiet:
      case step_t::Fenced:
        l.priority = d_local::PRIORITY_IDLE;
        break;
    }
  }
  if (step == step_t::Fenced && original.affinity) {
    const uint64_t masked = *original.affinity & fenceMask;
    // An empty mask would leave no CPU to run on: an original of 0x3 under a fence of 0xFC keeps
    // 0x3.
    l.affinity = masked != 0 ? masked : *original.affinity;
  }
  const bool hush = !relieving && (step == step_t::Quiet || step == step_t::Fenced);
  if (hush) {
    // A lever with no original value stays unset, and a memory or io value that is already lower
    // is kept.
    if (l.memory) l.memory = std::min<uint32_t>(*l.memory, 2);
    if (l.io) l.io = std::min<uint32_t>(*l.io, 1);
    if (l.eco) l.eco = {1, 1};
  }
  return l;
}

// Any value not known to be low becomes Normal, unknown ones included.
uint32_t Gov_NormalOrBelow(uint32_t p) {
  if (p == d_local::PRIORITY_IDLE || p == d_local::PRIORITY_BELOW_NORMAL ||
      d_local::Levers_IsNiceNotNegative(p))
    return p;
  return d_local::PRIORITY_NORMAL;
}

bool Gov_IsRaised(uint32_t p) {
  return p == d_local::PRIORITY_HIGH || p == d_local::PRIORITY_REALTIME ||
         p == d_local::PRIORITY_ABOVE_NORMAL ||
         (d_local::Levers_IsNice(p) && !d_local::Levers_IsNiceNotNegative(p));
}

// `ownIdle` is not compared, so levers that differ only there count as the same.
bool Gov_SameLevers(const levers_t& a, const levers_t& b) {
  return a.priority == b.priority && a.affinity == b.affinity && a.memory == b.memory &&
         a.io == b.io && a.eco == b.eco;
}

// A lever that still has the value dorv set goes back to the original; one changed since then is
// kept. With 0xFC set over 0xFF, a current 0xFC becomes 0xFF, while 0x0F stays.
levers_t Gov_MergeLevers(const levers_t& current, const levers_t& set, const levers_t& original) {
  levers_t out = current;
  // The original is capped here, so a raised priority comes back as Normal.
  out.priority =
      current.priority == set.priority ? Gov_NormalOrBelow(original.priority) : current.priority;
  auto merge = [](const auto& cur, const auto& st, const auto& orig) {
    return (cur && st && *cur == *st) ? orig : cur;
  };
  out.affinity = merge(current.affinity, set.affinity, original.affinity);
  out.memory = merge(current.memory, set.memory, original.memory);
  out.io = merge(current.io, set.io, original.io);
  out.eco = merge(current.eco, set.eco, original.eco);
  // Threads of a process born while its family was in the band took the band from it: none of
  // them was idle before dorv touched the family, so none is the program's own.
  if (set.priority == d_local::PRIORITY_IDLE) out.ownIdle.reset();
  return out;
}

}  // namespace dorv_lib::d_gov
