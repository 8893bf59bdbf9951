// One governor tick: sense, pressure, decisions, Focus, plan, fence mask, recheck, forgetting,
// targets, journal ahead, applying oldest first, journal, work groups and actions, point,
// snapshot, ghosts. Gov_TickOn reads as these steps; the helpers above it act on one process.
#include <algorithm>
#include <cstdio>
#include <numeric>

#include "d_log/log.h"
#include "machine/d_os/clock.h"
#include "steer/d_gov/gov.h"
#include "steer/d_gov/tick_steps.h"

namespace dorv_lib::d_gov {

namespace {

std::string Fmt(const char* format, auto... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string out(n > 0 ? std::size_t(n) : 0, '\0');
  if (n > 0) std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

const char* ErrName(osErr_t e) { return d_os::Os_ErrText(e); }

std::optional<osErr_t> SetLevers(const gov_t& gov, uint32_t pid, int64_t created,
                                 const levers_t& levers) {
  if (!gov.layer.setLevers) return osErr_t::OS_DENIED;
  return gov.layer.setLevers(pid, created, levers);
}

std::optional<osErr_t> Relieve(const gov_t& gov, uint32_t pid, int64_t created,
                               const levers_t& levers) {
  if (!gov.layer.relieve) return SetLevers(gov, pid, created, levers);
  return gov.layer.relieve(pid, created, levers);
}

std::variant<levers_t, osErr_t> ReadLevers(const gov_t& gov, uint32_t pid, int64_t created) {
  if (!gov.layer.readLevers) return osErr_t::OS_DENIED;
  return gov.layer.readLevers(pid, created);
}

levers_t LeversOf(const touched_t& e, uint64_t mask) {
  return Gov_StepLevers(e.original, e.step, mask, e.reliefLeft > 0);
}

// Whether a step holds a process in the background band.
bool InBand(step_t step) { return step == step_t::Quiet || step == step_t::Fenced; }

// The lever that holds a process in the band, as the machine tells, is written in its entry:
// asked before it first enters the band, so the journal written then says it, and again after
// each entry, which the kernel may have refused the group (a real-time thread). Once the thread
// lever, always: what it forked while held may run SCHED_IDLE, which recovery puts back.
void NoteLever(gov_t& gov, touched_t& e) {
  using d_local::bandLever_t;
  if (!gov.layer.leverOf || e.lever == bandLever_t::Thread) return;
  const auto read = gov.layer.leverOf(e.pid, e.created);
  const bandLever_t* lever = std::get_if<bandLever_t>(&read);
  if (!lever || e.lever == *lever) return;
  e.lever = *lever;
  e.policyKept = *lever != bandLever_t::Thread;
  gov.journalDirty = true;
}

bool Lists(const std::optional<std::vector<uint32_t>>& tids, uint32_t tid) {
  return tids && std::find(tids->begin(), tids->end(), tid) != tids->end();
}

// A held process's CPU mask, as `current` reads, no longer what dorv set: the person or the
// program chose it. Dorv stops fencing it and takes its fence off the threads that still have
// it; at put-back the mask stays as they chose. The band stays.
void TheirMask(gov_t& gov, touched_t& e, const levers_t& current, const proc_t* p) {
  const std::optional<uint64_t> fence = LeversOf(e, gov.fenceMask).affinity;
  if (!current.affinity || !fence || *current.affinity == *fence) return;
  const uint64_t chosen = *current.affinity, set = *fence;
  if (e.original.affinity && *e.original.affinity != set && gov.layer.moveMask)
    (void)gov.layer.moveMask(e.pid, e.created, set, *e.original.affinity);
  e.original.affinity.reset();
  gov.journalDirty = true;
  d_log::Log_Info(kGovTarget,
                  Fmt("Gov_Recheck: %s (pid %u) runs on CPUs %llx of its own choosing, not %llx as "
                      "dorv set: no longer fenced, its CPUs stay as they are",
                      p ? p->name.c_str() : "?", e.pid, static_cast<unsigned long long>(chosen),
                      static_cast<unsigned long long>(set)));
}

}  // namespace

void Gov_KeepTheirMask(gov_t& gov, touched_t& e, const proc_t* p) {
  if (!LeversOf(e, gov.fenceMask).affinity) return;  // no mask of dorv's to keep
  const auto read = ReadLevers(gov, e.pid, e.created);
  if (const levers_t* now = std::get_if<levers_t>(&read)) TheirMask(gov, e, *now, p);
}

namespace {

// The recheck: a held process whose priority class is no longer what dorv set was changed by
// the person or the program. It is released, logged once and never steered again. A mask they
// changed is theirs from then on (TheirMask).
void Recheck(gov_t& gov, const std::vector<proc_t>& procs,
             const std::unordered_map<uint32_t, std::size_t>& byPid) {
  struct note_t {
    uint32_t pid;
    bool changed;
    uint32_t current;
    uint32_t expected;
  };
  auto procOf = [&](const touched_t& e) -> const proc_t* {
    const auto at = byPid.find(e.pid);
    return at != byPid.end() && procs[at->second].created == e.created ? &procs[at->second]
                                                                       : nullptr;
  };
  std::vector<note_t> notes;
  for (auto& [pid, e] : gov.heldProcs) {
    const auto read = ReadLevers(gov, e.pid, e.created);
    if (const osErr_t* err = std::get_if<osErr_t>(&read)) {
      if (*err == osErr_t::OS_GONE) notes.push_back({pid, false, 0, 0});
      continue;
    }
    const levers_t& current = std::get<levers_t>(read);
    TheirMask(gov, e, current, procOf(e));
    const levers_t set = LeversOf(e, gov.fenceMask);
    const uint32_t expected = set.priority;
    const uint32_t classCode =
        expected == d_local::PRIORITY_IDLE ? d_local::PRIORITY_IDLE : d_local::PRIORITY_NORMAL;
    // With the thread lever alone a main thread idle by the program's own choice reads idle.
    const bool ownIdle = current.priority == d_local::PRIORITY_IDLE &&
                         classCode == d_local::PRIORITY_NORMAL && Lists(e.original.ownIdle, e.pid);
    if (current.priority == classCode || ownIdle) {
      // Still as dorv set it: setting it again catches threads started while it moved.
      if (classCode == d_local::PRIORITY_IDLE)
        (void)SetLevers(gov, e.pid, e.created, LeversOf(e, gov.fenceMask));
      continue;
    }
    levers_t rest = e.original;
    rest.priority = current.priority;
    if (const auto err = SetLevers(gov, e.pid, e.created, rest)) {
      d_log::Log_Warn(kGovTarget, Fmt("Gov_Recheck: putting back the rest of pid %u: %s", e.pid,
                                      ErrName(*err)));
    }
    notes.push_back({pid, true, current.priority, expected});
  }
  for (const note_t& n : notes) {
    const auto it = gov.heldProcs.find(n.pid);
    if (it == gov.heldProcs.end()) continue;
    const touched_t e = it->second;
    gov.born[n.pid] = Gov_BornOf(e, gov.fenceMask);
    gov.heldProcs.erase(it);
    gov.journalDirty = true;
    if (!n.changed) continue;
    const proc_t* p = procOf(e);
    const std::string command = p ? d_rules::Ru_ShowCommand(p->args, p->name) : std::string();
    d_log::Log_Info(
        kGovTarget,
        Fmt("Gov_Recheck: %s (pid %u, parent %u) is at %s, dorv set %s: changed after dorv, "
            "theirs now. %s",
            p ? p->name.c_str() : "?", n.pid, p ? p->ppid : 0u,
            d_local::Levers_PriorityName(n.current), d_local::Levers_PriorityName(n.expected),
            command.c_str()));
    gov.reasons[procKey_t{n.pid, e.created}] = held_t::Changed;
  }
}

// A child of work that runs SCHED_IDLE by its own choice took that choice from it, not the band:
// its main thread stays idle at put-back (in dorv's group its idle threads are not listed).
void KeepInheritedIdle(const gov_t& gov, const proc_t& p, const levers_t& current, levers_t& own) {
  const auto h = gov.heldProcs.find(p.ppid);
  const auto b = gov.born.find(p.ppid);
  const bool parentIdle = h != gov.heldProcs.end()
                              ? Lists(h->second.original.ownIdle, p.ppid)
                              : b != gov.born.end() && Lists(b->second.original.ownIdle, p.ppid);
  const bool idle = current.priority == d_local::PRIORITY_IDLE || Lists(current.ownIdle, p.pid);
  if (!parentIdle || !idle) return;
  own.ownIdle = current.ownIdle ? current.ownIdle : std::vector<uint32_t>{p.pid};
}

// The fences p's parent was given while it was held, as far as p could have taken one.
std::vector<uint64_t> ParentFences(const gov_t& gov, const proc_t& p) {
  const auto h = gov.heldProcs.find(p.ppid);
  if (h != gov.heldProcs.end()) return Gov_FencesOf(h->second, gov.fenceMask);
  const auto b = gov.born.find(p.ppid);
  return b != gov.born.end() ? b->second.fences : std::vector<uint64_t>();
}

// The levers a child had before dorv, from what it has now and what it inherited from its held
// parent: a mask equal to any fence the parent was given is the parent's, not only the last one
// (a child forked before the fence moved keeps the earlier one).
levers_t OwnOf(const gov_t& gov, const proc_t& p, const levers_t& current,
               std::pair<levers_t, levers_t> inherited) {
  const std::vector<uint64_t> fences = ParentFences(gov, p);
  if (current.affinity && inherited.first.affinity &&
      std::find(fences.begin(), fences.end(), *current.affinity) != fences.end())
    inherited.first.affinity = current.affinity;
  levers_t own = Gov_MergeLevers(current, inherited.first, inherited.second);
  KeepInheritedIdle(gov, p, current, own);
  return own;
}

// A child that inherited the levers dorv set on its parent, and that is not to be held
// itself, gets its own levers back.
void Unborn(gov_t& gov, const proc_t& p) {
  const auto b = gov.born.find(p.pid);
  if (b != gov.born.end() && b->second.created == p.created) return;
  const auto inherited = Gov_HeldEntry(gov, p);
  if (!inherited) return;
  const auto read = ReadLevers(gov, p.pid, p.created);
  if (!std::holds_alternative<levers_t>(read)) return;
  const levers_t& current = std::get<levers_t>(read);
  const levers_t own = OwnOf(gov, p, current, *inherited);
  gov.born[p.pid] = born_t{current, own, p.created, 0, {}};
  if (Gov_SameLevers(own, current)) return;
  if (const auto err = SetLevers(gov, p.pid, p.created, own)) {
    d_log::Log_Warn(kGovTarget,
                    Fmt("Gov_Unborn: %s (pid %u): %s", p.name.c_str(), p.pid, ErrName(*err)));
    return;
  }
  d_log::Log_Write(
      d_log::logLevel_t::Debug, kGovTarget,
      Fmt("Gov_Unborn: %s (pid %u) was born with dorv's levers from its parent; given back "
          "its own",
          p.name.c_str(), p.pid));
  ++gov.unbornCount;
}

// The first change of a process journalled by Reserve; returns the step it is at afterwards.
step_t FirstSet(gov_t& gov, const proc_t& p, step_t target) {
  gov.pending.erase(p.pid);
  const auto held = gov.heldProcs.find(p.pid);
  const touched_t e = held->second;
  if (const auto err = SetLevers(gov, p.pid, p.created,
                                 Gov_StepLevers(e.original, e.step, gov.fenceMask, false))) {
    // A refusal can come after a first lever moved (the band entered, then the fence refused):
    // no entry will name the process at put-back, so what moved goes back now.
    if (*err == osErr_t::OS_DENIED) (void)SetLevers(gov, p.pid, p.created, e.original);
    gov.reasons[{p.pid, p.created}] = *err == osErr_t::OS_GONE ? held_t::Gone : held_t::Refused;
    gov.heldProcs.erase(held);
    gov.journalDirty = true;
    return step_t::Normal;
  }
  if (InBand(e.step)) NoteLever(gov, held->second);
  return target;
}

// Moving work into the band can cost the kernel milliseconds a process (a CPU group change waits
// for every CPU to pass a quiescent state), and a burst of new work would hold the tick, and the
// governor's lock, for as long. Once the tick's changes have taken this long, and this many
// processes were held anew, further work about to be held for the first time waits for the next
// tick instead.
constexpr uint64_t kNewHoldBudgetMs = 20;
constexpr uint32_t kNewHoldsAlways = 2;

// The time of points and actions, ms since the epoch.
uint64_t NowMs(const gov_t& gov) { return gov.layer.nowMs ? gov.layer.nowMs() : d_os::Os_WallMs(); }

// The clock for spans of time, which setting the wall clock never moves.
uint64_t MonoMs(const gov_t& gov) {
  return gov.layer.monoMs ? gov.layer.monoMs() : d_os::Os_NowMs();
}

// How many ended held processes are kept in mind, and for how long.
constexpr std::size_t kEndedRootsCap = 256;

// Now, when a relief ends, on the clock of processes' start times; without that clock (which
// BeginRelief needs to remember one) the relief stays open.
int64_t ReliefNow(const gov_t& gov) {
  return gov.layer.createdNow ? gov.layer.createdNow() : INT64_MAX;
}

// A held process that has ended is kept in mind for a while as a root of the band.
void Ended(gov_t& gov, const touched_t& e) {
  d_os::bandRoot_t root = Gov_BandRoot(e, gov.fenceMask);
  // A relief it ended in is over.
  for (d_local::relief_t& r : root.reliefs)
    if (r.to == 0) r.to = ReliefNow(gov);
  gov.endedRoots.emplace_back(std::move(root), MonoMs(gov));
  gov.journalDirty = true;
}

// How many reliefs an entry keeps: the oldest is forgotten first.
constexpr std::size_t kReliefsKept = 64;

// With the thread lever, relief gives the threads' policy back and keeps the fence, so what the
// work starts meanwhile shows nothing of the band but the fence. The relief is remembered, with
// when it began, and journalled before the policy moves: a process of the work's user started
// during it with that fence took the fence from it. With the group nothing needs remembering:
// what relieved work starts is born in dorv's relief group.
void BeginRelief(gov_t& gov, touched_t& e, std::optional<uint64_t> fence) {
  if (e.lever != d_local::bandLever_t::Thread || !fence || fence == e.original.affinity ||
      !gov.layer.createdNow)
    return;
  std::vector<d_local::relief_t>& list = e.reliefs ? *e.reliefs : e.reliefs.emplace();
  if (list.size() >= kReliefsKept) list.erase(list.begin());
  list.push_back(d_local::relief_t{gov.layer.createdNow(), 0, *fence});
  gov.journalDirty = true;
  (void)Gov_Journal(gov);  // a failed write is logged and tried again at the next tick
}

// The relief under way, if any, ended now.
void EndRelief(gov_t& gov, touched_t& e) {
  if (!e.reliefs || e.reliefs->empty() || e.reliefs->back().to != 0) return;
  e.reliefs->back().to = ReliefNow(gov);
  gov.journalDirty = true;
}

// Ended held work is forgotten once it has been gone for a while, at every tick, whether or not
// more held work ends: a pid it had may be reused by a new job's leader.
void ForgetEnded(gov_t& gov) {
  const uint64_t now = MonoMs(gov);
  while (!gov.endedRoots.empty() &&
         (gov.endedRoots.size() > kEndedRootsCap ||
          now - std::min(now, gov.endedRoots.front().second) >= kGhostLifeMs)) {
    gov.endedRoots.pop_front();
    gov.journalDirty = true;
  }
}

// The first holds of one tick, counted against the budget from when applying began.
struct newHolds_t {
  uint64_t since = 0;  // the governor's monotonic clock, ms
  uint32_t count = 0;
};

// Whether a process reserved for its first hold is held this tick. A child of held work was
// born in the band already: finishing its move is cheap and never waits, or it would sit half
// in the band until the next tick.
bool TakeNewHold(const gov_t& gov, newHolds_t& holds, const proc_t& p) {
  const uint64_t now = MonoMs(gov);
  const bool late = now > holds.since && now - holds.since > kNewHoldBudgetMs;
  if (late && holds.count >= kNewHoldsAlways && !Gov_HeldEntry(gov, p)) return false;
  ++holds.count;
  return true;
}

// A process reserved for its first hold this tick, left as it is until the next: its entry goes
// (the journal is written again at the end of the tick) and no reason is kept, so it is
// looked at afresh.
void Defer(gov_t& gov, uint32_t pid) {
  if (gov.pending.erase(pid) == 0) return;
  gov.heldProcs.erase(pid);
  gov.journalDirty = true;
}

// Applies the policy's target to one process; returns the step it is at afterwards.
step_t ApplyOne(gov_t& gov, const proc_t& p, step_t target) {
  const auto held = gov.heldProcs.find(p.pid);
  if (held != gov.heldProcs.end() && gov.pending.contains(p.pid)) return FirstSet(gov, p, target);
  if (held != gov.heldProcs.end()) {
    touched_t& e = held->second;
    if (e.step == target) return e.step;
    Gov_KeepTheirMask(gov, e, &p);
    const auto err =
        SetLevers(gov, p.pid, p.created, Gov_StepLevers(e.original, target, gov.fenceMask, false));
    if (!err) {
      if (target != step_t::Normal) {
        e.step = target;
        if (e.reliefLeft > 0) EndRelief(gov, e);
        e.reliefCpu = 0, e.waitRun = 0, e.reliefLeft = 0, e.reliefWaits = 0;
        if (InBand(target)) NoteLever(gov, e);
        gov.journalDirty = true;
        return target;
      }
      gov.born[p.pid] = Gov_BornOf(e, gov.fenceMask);
      gov.heldProcs.erase(held);
      gov.journalDirty = true;
      return step_t::Normal;
    }
    if (*err == osErr_t::OS_GONE) {
      Ended(gov, e);
      gov.heldProcs.erase(held);
      gov.journalDirty = true;
      return step_t::Normal;
    }
    return e.step;  // denied: tried again next tick
  }
  if (target == step_t::Normal && !gov.reasons.contains({p.pid, p.created})) Unborn(gov, p);
  return step_t::Normal;
}

// A process about to be held with no entry of a parent's to say what it inherited, that shows
// the band or the fence dorv gave held work: it may be a child of held work whose parent has
// ended (a fork-and-exit worker). What the machine layer finds it took from that work goes back
// to what the work had; what it chose itself stays its own.
levers_t Orphan(const gov_t& gov, const proc_t& p, levers_t now) {
  // Idle: read as the band, or (where dorv has a group) as the program's own outside it.
  const bool idle = now.priority == d_local::PRIORITY_IDLE || Lists(now.ownIdle, p.pid);
  if (!gov.layer.bornOf || (!idle && !now.affinity)) return now;
  const std::vector<d_os::bandRoot_t> roots = Gov_BandRoots(gov);
  const bool fenced = std::any_of(roots.begin(), roots.end(), [&](const d_os::bandRoot_t& r) {
    return r.Gave(now.affinity) && r.home != now.affinity;
  });
  if (!idle && !fenced) return now;
  const d_os::bornFix_t fix = gov.layer.bornOf(p.pid, p.created, roots);
  if (fix.leaveIdle) now.ownIdle.reset();
  if (fix.mask) now.affinity = fix.mask;
  return now;
}

// A process about to be held for the first time gets its entry, with the levers it has now,
// before any lever moves: the journal written after this names it. `since` is when the hold
// begins, on the clock of the processes' start times.
void Reserve(gov_t& gov, const proc_t& p, step_t target, int64_t since) {
  const procKey_t key{p.pid, p.created};
  if (target == step_t::Normal || gov.heldProcs.contains(p.pid) || gov.reasons.contains(key))
    return;
  // A dorv that may move nothing holds nothing, not even at a step that changes nothing here.
  if (!gov.layer.canSteer) {
    gov.reasons[key] = held_t::Refused;
    return;
  }
  const auto read = ReadLevers(gov, p.pid, p.created);
  if (const osErr_t* err = std::get_if<osErr_t>(&read)) {
    gov.reasons[key] = *err == osErr_t::OS_GONE ? held_t::Gone : held_t::Refused;
    return;
  }
  levers_t original = std::get<levers_t>(read);
  if (const auto inherited = Gov_HeldEntry(gov, p)) {
    original = OwnOf(gov, p, original, *inherited);
  } else {
    original = Orphan(gov, p, original);
  }
  if (Gov_IsRaised(original.priority)) {
    gov.reasons[key] = held_t::Raised;
    return;
  }
  // Read as idle: in dorv's CPU group (dorv's doing, and no thread there is listed as the
  // program's own), or, with the thread lever alone, a main thread in SCHED_IDLE, which stays
  // listed as the program's own unless it came from held work. Either way its priority was
  // normal before dorv.
  if (original.priority == d_local::PRIORITY_IDLE) original.priority = d_local::PRIORITY_NORMAL;
  touched_t e;
  e.pid = p.pid;
  e.created = p.created;
  e.original = original;
  e.step = target;
  e.since = std::max(since, p.created);
  e.policyKept = true;
  if (InBand(target)) NoteLever(gov, e);
  gov.heldProcs[p.pid] = e;
  gov.pending.insert(p.pid);
  gov.journalDirty = true;
}

// Hunger relief: a held process with a thread waiting for a CPU that got almost no CPU for
// kStarvedTicks ticks in a row gets its own priority back for kReliefTicks ticks.
// Less CPU than this in a tick, in cores, is almost none.
constexpr float kStarvedCores = 0.1f;
// Ticks in a row a held process starves before it is relieved.
constexpr uint8_t kStarvedTicks = 3;
// Ticks a relieved process keeps its own priority before it is steered again.
constexpr uint8_t kReliefTicks = 5;

// A tick of relief; returns whether the process is still relieved afterwards.
bool Relieving(gov_t& gov, const proc_t& p, touched_t& e, float used, bool starved) {
  e.reliefCpu += used;
  // Relieved, it is out of the band, where the lister lists no threads: whether it still
  // starves shows in the time it waited for a CPU against the time it ran.
  const float waited = p.wait / 100.0f * float(gov.layer.cores);
  if (starved || (waited >= kStarvedCores && used < kStarvedCores)) ++e.reliefWaits;
  e.waitRun = 0;
  if (--e.reliefLeft > 0) return true;
  Gov_KeepTheirMask(gov, e, &p);
  if (!SetLevers(gov, p.pid, p.created, Gov_StepLevers(e.original, e.step, gov.fenceMask, false))) {
    EndRelief(gov, e);
    NoteLever(gov, e);
    d_log::Log_Info(kGovTarget,
                    Fmt("Gov_Hunger: %s (pid %u) relieved: used %.2f cores on average, still "
                        "stalled %u of %u s; steered again",
                        p.name.c_str(), p.pid, double(e.reliefCpu / float(kReliefTicks)),
                        unsigned(e.reliefWaits), unsigned(kReliefTicks)));
  }
  return false;
}

// Counts a held process's starved ticks and relieves it after kStarvedTicks in a row; returns
// whether it was relieved now.
bool StartRelief(gov_t& gov, const proc_t& p, touched_t& e, bool starved) {
  if (!starved) {
    e.waitRun = 0;
    return false;
  }
  if (++e.waitRun < kStarvedTicks) return false;
  Gov_KeepTheirMask(gov, e, &p);
  e.waitRun = 0;
  e.reliefLeft = kReliefTicks;
  const levers_t own = Gov_StepLevers(e.original, e.step, gov.fenceMask, true);
  BeginRelief(gov, e, own.affinity);
  if (Relieve(gov, p.pid, p.created, own)) {
    EndRelief(gov, e);
    e.reliefLeft = 0;
    return false;
  }
  e.reliefCpu = 0;
  e.reliefWaits = 0;
  d_log::Log_Info(
      kGovTarget,
      Fmt("Gov_Hunger: %s (pid %u) had a thread wait for a cpu, never running, %u s in a row "
          "at %s: relieved for %u s",
          p.name.c_str(), p.pid, unsigned(kStarvedTicks),
          std::string(d_local::Step_LogName(e.step)).c_str(), unsigned(kReliefTicks)));
  return true;
}

// Hunger relief for one process; returns whether it counts as relieved this tick.
bool Relief(gov_t& gov, const proc_t& p) {
  const auto it = gov.heldProcs.find(p.pid);
  if (it == gov.heldProcs.end()) return false;
  touched_t& e = it->second;
  const float used = p.cpu / 100.0f * float(gov.layer.cores);
  const bool starved = p.waiting > 0 && used < kStarvedCores;
  if (e.reliefLeft > 0) return Relieving(gov, p, e, used, starved);
  return StartRelief(gov, p, e, starved);
}

}  // namespace

std::string Gov_WorkId(uint32_t pid, int64_t created) {
  char text[48];  // made once a tick for every group: one allocation, not three
  const int n = std::snprintf(text, sizeof text, "%u.%lld", pid, static_cast<long long>(created));
  return std::string(text, n > 0 ? std::size_t(n) : 0);
}

std::vector<rule_t> Gov_ActiveRules(const settings_t& settings,
                                    const std::vector<rule_t>& builtins) {
  std::vector<rule_t> rules;
  rules.reserve(settings.rules.size() + builtins.size());
  auto isOff = [&](const rule_t& r) {
    return std::find(settings.off.begin(), settings.off.end(), r.id) != settings.off.end();
  };
  for (const rule_t& r : settings.rules) {
    if (!isOff(r)) rules.push_back(r);
  }
  for (const rule_t& r : builtins) {
    if (!isOff(r)) rules.push_back(r);
  }
  return rules;
}

std::optional<std::pair<levers_t, levers_t>> Gov_HeldEntry(const gov_t& gov, const proc_t& p) {
  if (p.ppid == p.pid) return std::nullopt;
  const auto h = gov.heldProcs.find(p.ppid);
  // A child started before its parent's hold began took nothing from dorv. One started since
  // took the band, even while its parent is relieved: a fork that crossed the relief's way out
  // carries what it had before it.
  if (h != gov.heldProcs.end() && p.created >= h->second.since.value_or(h->second.created)) {
    const touched_t& e = h->second;
    return std::pair{Gov_StepLevers(e.original, e.step, gov.fenceMask, false), e.original};
  }
  const auto b = gov.born.find(p.ppid);
  if (b != gov.born.end() && p.created >= std::max(b->second.created, b->second.since)) {
    if (Gov_SameLevers(b->second.set, b->second.original)) return std::nullopt;
    return std::pair{b->second.set, b->second.original};
  }
  return std::nullopt;
}

namespace {

// What one tick has seen of the machine and decided about it, handed from step to step.
struct tick_t {
  govSample_t sample;
  float lag = 0;  // the wake-latency probe's p95, 0 when it does not run
  std::optional<float> front;
  uint32_t cores = 1;
  std::vector<rule_t> rules;
  std::vector<decision_t> decisions;
  std::optional<std::string> focusApp;
  plan_t plan;
};

// Samples the machine and reads the probes.
tick_t Sense(const gov_t& gov) {
  tick_t t;
  t.sample = gov.layer.sample ? gov.layer.sample() : govSample_t{};
  if (gov.probeOn && gov.layer.p95) {
    const auto [measured, p95] = gov.layer.p95();
    if (measured) t.lag = p95;
  }
  t.front = gov.layer.takeFront ? gov.layer.takeFront() : std::nullopt;
  t.cores = std::max<uint32_t>(gov.layer.cores, 1);
  return t;
}

// The entry of a process about to get `fence` names it first, so the journal written before the
// mask moves says which mask the children it forks from then on took from dorv (after a crash,
// the next run gives them back their own). Every fence stays named until put-back: children
// forked while one was in force still have it.
void NameFence(gov_t& gov, touched_t& e, std::optional<uint64_t> fence) {
  if (Gov_NameFence(e, fence)) gov.journalDirty = true;
}

// The fence mask follows the CPUs kept for the person; fenced work moves with it once the
// journal names the new fence. While it can't be written the work stays where it is, and the
// move is tried again at the next tick.
void Refence(gov_t& gov, uint64_t mask) {
  if (mask == gov.fenceMask) return;
  for (auto& [pid, e] : gov.heldProcs) {
    if (e.step == step_t::Fenced) NameFence(gov, e, Gov_FenceOf(e, step_t::Fenced, mask));
  }
  if (!Gov_Journal(gov)) return;
  for (auto& [pid, e] : gov.heldProcs)
    if (e.step == step_t::Fenced) Gov_KeepTheirMask(gov, e, nullptr);
  gov.fenceMask = mask;
  for (const auto& [pid, e] : gov.heldProcs) {
    if (e.step == step_t::Fenced) (void)SetLevers(gov, e.pid, e.created, LeversOf(e, mask));
  }
}

// Once a minute: the children given back their own levers.
void SummarizeUnborn(gov_t& gov) {
  if (gov.tickCount % kSummaryEvery != 0 || gov.unbornCount == 0) return;
  d_log::Log_Info(kGovTarget, Fmt("Gov_Unborn: %u processes born of steered work were given back "
                                  "their own levers in the last minute",
                                  gov.unbornCount));
  gov.unbornCount = 0;
}

void RecheckDue(gov_t& gov, const std::vector<proc_t>& procs) {
  if (gov.tickCount % kRecheckEvery != 0) return;
  std::unordered_map<uint32_t, std::size_t> byPid;
  byPid.reserve(procs.size());
  for (std::size_t i = 0; i < procs.size(); ++i) byPid[procs[i].pid] = i;
  Recheck(gov, procs, byPid);
}

// Forgets the departed. An empty sample means the listing failed, not that every process
// ended: forgetting then would lose the levers to put back.
void ForgetDeparted(gov_t& gov, const std::vector<proc_t>& procs) {
  if (procs.empty()) return;
  std::unordered_set<procKey_t, procKeyHash_t> alive;
  alive.reserve(procs.size());
  for (const proc_t& p : procs) alive.insert(procKey_t{p.pid, p.created});
  const std::size_t before = gov.heldProcs.size();
  std::erase_if(gov.heldProcs, [&](const auto& kv) {
    if (alive.contains({kv.second.pid, kv.second.created})) return false;
    Ended(gov, kv.second);
    return true;
  });
  if (gov.heldProcs.size() != before) gov.journalDirty = true;
  std::erase_if(gov.reasons, [&](const auto& kv) { return !alive.contains(kv.first); });
  std::erase_if(gov.born, [&](const auto& kv) {
    return !alive.contains({kv.first, kv.second.created});
  });
}

// One pass over the processes: their order, their groups' work ids and their targets.
struct pass_t {
  std::vector<std::size_t> order;    // oldest first; equal start times keep the sampler's order
  std::vector<std::string> rootIds;  // work ids by the root's position, made once per root
  std::vector<std::pair<std::optional<held_t>, step_t>> targets;
};

std::size_t RootOf(const tick_t& t, std::size_t i) {
  const std::size_t r = t.decisions[i].root;
  return r < t.sample.procs.size() ? r : i;
}

// What a held process is remembered by after it ends: the job and the user it was last seen
// with (a worker or daemon it leaves behind is found through them).
void Seen(gov_t& gov, touched_t& e, const proc_t& p) {
  if (e.job == p.pgrp && e.uid == p.uid) return;
  e.job = p.pgrp;
  e.uid = p.uid;
  gov.journalDirty = true;
}

// The policy's target of every process, oldest first; a process about to be held for the first
// time gets its entry now, before the journal is written.
pass_t Target(gov_t& gov, const settings_t& settings, const tick_t& t) {
  const std::vector<proc_t>& procs = t.sample.procs;
  pass_t pass;
  pass.order.resize(procs.size());
  std::iota(pass.order.begin(), pass.order.end(), std::size_t(0));
  std::stable_sort(pass.order.begin(), pass.order.end(), [&](std::size_t a, std::size_t b) {
    return procs[a].created < procs[b].created;
  });
  pass.rootIds.resize(procs.size());
  pass.targets.resize(procs.size());
  // The hold begins after this sample: every process in it started before, and its levers were
  // read before any lever moved, so it took nothing from the hold.
  int64_t since = 0;
  for (const proc_t& p : procs) since = std::max(since, p.created + 1);
  for (const std::size_t i : pass.order) {
    const std::size_t r = RootOf(t, i);
    if (pass.rootIds[r].empty()) pass.rootIds[r] = Gov_WorkId(procs[r].pid, procs[r].created);
    const std::string& id = pass.rootIds[r];
    const bool spared = gov.spared.contains(id);
    const auto total = gov.totals.find(id);
    const bool steeredBefore = total != gov.totals.end() && total->second.step != step_t::Normal;
    pass.targets[i] = Gov_Target(t.plan, settings, procs[i], t.decisions[i], spared, steeredBefore);
    const step_t target = pass.targets[i].second;
    Reserve(gov, procs[i], target, since);
    const auto held = gov.heldProcs.find(procs[i].pid);
    if (held == gov.heldProcs.end() || held->second.created != procs[i].created) continue;
    Seen(gov, held->second, procs[i]);
    NameFence(gov, held->second, Gov_FenceOf(held->second, target, gov.fenceMask));
  }
  return pass;
}

// Write-ahead: the new entries and fences reach the journal before their levers move. While it
// can't be written nothing new is held and no mask moves to a fence it does not name: a step up
// to fenced waits, and the write is tried again next tick.
void JournalAhead(gov_t& gov, const std::vector<proc_t>& procs, pass_t& pass) {
  if (Gov_Journal(gov)) return;
  for (const uint32_t pid : gov.pending) gov.heldProcs.erase(pid);
  gov.pending.clear();
  for (const std::size_t i : pass.order) {
    const auto held = gov.heldProcs.find(procs[i].pid);
    step_t& target = pass.targets[i].second;
    if (held != gov.heldProcs.end() && target == step_t::Fenced && held->second.step != target)
      target = held->second.step;
  }
}

// Applies every target in the pass's order, with hunger relief, into the work groups.
std::vector<outcome_t> Apply(gov_t& gov, const tick_t& t, const pass_t& pass,
                             groupTable_t& groups) {
  const std::vector<proc_t>& procs = t.sample.procs;
  std::vector<outcome_t> outcomes(procs.size());
  newHolds_t holds{MonoMs(gov), 0};
  for (const std::size_t i : pass.order) {
    const proc_t& p = procs[i];
    const auto& [reason, target] = pass.targets[i];
    if (gov.pending.contains(p.pid) && !TakeNewHold(gov, holds, p)) Defer(gov, p.pid);
    const step_t step = ApplyOne(gov, p, target);
    const bool relieved = Relief(gov, p);
    outcomes[i] = outcome_t{t.decisions[i], relieved, step, target, reason};
    const std::size_t r = RootOf(t, i);
    Accumulate(groups, pass.rootIds[r], r, p, step, relieved, t.plan);
  }
  return outcomes;
}

// The tick's point in the history.
point_t LogPoint(gov_t& gov, const tick_t& t, uint64_t now) {
  point_t point{};
  point.at = now;
  point.cpu = t.sample.busy;
  point.latency = t.lag;
  point.front = t.front.value_or(0.0f);
  point.pressure = gov.pressure.level;
  if (gov.pointLog.size() >= kPointCap) gov.pointLog.pop_front();
  gov.pointLog.push_back(point);
  return point;
}

snapshotEvent_t Snapshot(const gov_t& gov, const settings_t& settings, const tick_t& t,
                         const point_t& point, std::vector<work_t> work,
                         const std::unordered_set<uint32_t>& tree) {
  snapshotEvent_t snap{};
  snap.seq = gov.tickCount;
  snap.point = point;
  snap.smooth = gov.pressure.smoothCpu;
  snap.steering = settings.steering;
  snap.focus.manual = gov.focusByHand;
  snap.focus.app = t.focusApp;
  snap.cores = t.cores;
  snap.reserved = t.plan.reserved;
  snap.steered = uint32_t(gov.heldProcs.size());
  snap.processes = uint32_t(t.sample.procs.size());
  snap.work = std::move(work);
  snap.actions.assign(gov.actionLog.begin(), gov.actionLog.end());
  snap.thresholds = Gov_Thresholds(settings.sensitivity);
  snap.probe = gov.probeOn;
  float dorvCpu = 0;
  for (const proc_t& p : t.sample.procs) {
    if (tree.contains(p.pid)) dorvCpu += p.cpu;
  }
  snap.dorvCpu = dorvCpu;
  snap.update = gov.layer.latestUpdate ? gov.layer.latestUpdate() : std::nullopt;
  snap.lease = gov.layer.leaseLeft ? gov.layer.leaseLeft() : std::nullopt;
  snap.canSteer = gov.layer.canSteer;
  snap.steerNote = gov.layer.steerNote;
  return snap;
}

float MsSince(int64_t startedNs) {
  const int64_t elapsed = d_os::Os_NowNs() - startedNs;
  return elapsed < 0 ? 0.0f : float(double(elapsed) / 1e6);
}

}  // namespace

std::optional<std::string> Gov_FocusApp(const settings_t& settings,
                                        const std::vector<proc_t>& procs) {
  for (const std::string& app : settings.focusApps) {
    for (const proc_t& p : procs) {
      if (p.uid != 0 && p.name == app) return app;
    }
  }
  return std::nullopt;
}

std::optional<snapshotEvent_t> Gov_TickOn(gov_t& gov, const settings_t& settings) {
  if (gov.quitting) return std::nullopt;
  const int64_t started = d_os::Os_NowNs();
  tick_t t = Sense(gov);
  std::vector<proc_t>& procs = t.sample.procs;
  Gov_Pressure(gov.pressure, settings.sensitivity, t.sample.busy, t.sample.valid, t.lag);
  t.rules = Gov_ActiveRules(settings, gov.builtins);
  t.decisions = DecideAll(gov, procs, t.rules);
  t.focusApp = Gov_FocusApp(settings, procs);
  const bool focus = settings.steering && (gov.focusByHand || t.focusApp.has_value());
  t.plan = Gov_Plan(procs, t.decisions, settings, gov.pressure.level, t.cores, focus);
  Refence(gov, Gov_FenceMask(t.plan.reserved, t.cores));
  SummarizeUnborn(gov);
  RecheckDue(gov, procs);
  ForgetDeparted(gov, procs);
  ForgetEnded(gov);
  pass_t pass = Target(gov, settings, t);
  JournalAhead(gov, procs, pass);
  groupTable_t groups;
  std::vector<outcome_t> outcomes = Apply(gov, t, pass, groups);
  (void)Gov_Journal(gov);  // a failed write is logged and tried again at the next tick

  const std::unordered_set<uint32_t> tree = Gov_Tree(procs, gov.layer.ownPid);
  const uint64_t now = NowMs(gov);
  std::vector<work_t> work =
      BuildGroups(gov, groups, procs, t.decisions, t.rules, tree, t.plan, now);
  const point_t point = LogPoint(gov, t, now);
  ++gov.tickCount;
  snapshotEvent_t snap = Snapshot(gov, settings, t, point, std::move(work), tree);
  snap.tickMsec = MsSince(started);
  RememberGhosts(gov, procs, t.decisions, t.rules, point.at);

  gov.lastProcs = std::move(procs);
  gov.lastOutcomes = std::move(outcomes);
  gov.lastRules = std::move(t.rules);
  gov.latest = snap;
  return snap;
}

}  // namespace dorv_lib::d_gov
