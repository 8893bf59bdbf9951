// The governor: one state, one lock, one tick a second. It samples every process, derives the
// pressure level, asks the rules for each process's lane, applies the policy by changing or
// putting back levers, journals what it holds, and publishes a snapshot for the page, the
// local API and the status-bar icon.
//
// The state is a plain value (`gov_t`) that reaches the machine only through `govLayer_t`, a
// small set of function objects. The program drives the one real instance (`Gov_Init`,
// `Gov_Tick` and the other operations below work on the process-wide slot behind the lock);
// a test builds its own `gov_t` over a fake process table and fake levers and calls
// `Gov_TickOn` directly.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "d_local/enums.h"
#include "d_local/records.h"
#include "d_local/result.h"
#include "machine/d_os/os.h"
#include "steer/d_rules/proc.h"
#include "steer/d_rules/rules.h"

namespace dorv_lib::d_gov {

using d_local::action_t;
using d_local::focus_t;
using d_local::held_t;
using d_local::kind_t;
using d_local::lane_t;
using d_local::levers_t;
using d_local::point_t;
using d_local::policy_t;
using d_local::pressure_t;
using d_local::procView_t;
using d_local::rule_t;
using d_local::sensitivity_t;
using d_local::settings_t;
using d_local::snapshotEvent_t;
using d_local::step_t;
using d_local::thresholds_t;
using d_local::touched_t;
using d_local::update_t;
using d_local::work_t;
using d_os::osErr_t;
// The process identity: pid and start time.
using d_os::procKey_t;
using d_os::procKeyHash_t;
using d_rules::decision_t;
using d_rules::ghost_t;
using d_rules::proc_t;

inline constexpr const char* kGovTarget = "dorv_lib::d_gov";
inline constexpr std::size_t kPointCap = 300;
inline constexpr std::size_t kActionCap = 40;
inline constexpr std::size_t kWorkCap = 60;
inline constexpr uint32_t kRecheckEvery = 5;
inline constexpr uint32_t kSummaryEvery = 60;
inline constexpr uint64_t kGhostLifeMs = 600000;

// The error texts the read side and Focus give before the governor exists, and for a work
// group that has ended.
inline constexpr const char* kStillStarting = "Dorv is still starting";
inline constexpr const char* kWorkFinished = "That work has already finished";

// A value or the error text that reaches the page unchanged.
template <class T>
using govResult_t = d_local::result_t<T>;

// ---- the machine as the governor sees it -------------------------------------------------

// One look at the machine: the processes in the sampler's order, the busy percent of the
// whole machine, and whether that percent was measured against an earlier reading.
struct govSample_t {
  std::vector<proc_t> procs;
  float busy = 0;
  bool valid = false;
};

// Everything the governor asks of the machine. `Gov_RealLayer` wires these to the Linux layer;
// tests wire them to a fake table. A missing function counts as "nothing there".
struct govLayer_t {
  uint32_t cores = 1;  // online CPUs, at least 1
  uint32_t ownPid = 0;
  std::function<govSample_t()> sample;
  std::function<std::variant<levers_t, osErr_t>(uint32_t pid, int64_t created)> readLevers;
  // Empty optional: done.
  std::function<std::optional<osErr_t>(uint32_t pid, int64_t created, const levers_t&)> setLevers;
  // Hunger relief: see d_os::Os_Relieve. Without it, relief sets the levers as setLevers does.
  std::function<std::optional<osErr_t>(uint32_t pid, int64_t created, const levers_t&)> relieve;
  // The lever that holds a process in the band, or would: see d_os::Os_LeverOf.
  std::function<std::variant<d_local::bandLever_t, osErr_t>(uint32_t pid, int64_t created)> leverOf;
  // Now, on the clock of processes' start times; reliefs are not remembered without it.
  std::function<int64_t()> createdNow;
  // (measured, p95 ms) from the wake-latency probe; only asked when the probe runs.
  std::function<std::pair<bool, float>()> p95;
  std::function<std::optional<float>()> takeFront;
  std::function<std::optional<update_t>()> latestUpdate;
  // Seconds until a timed steering off ends; none without one.
  std::function<std::optional<uint32_t>()> leaseLeft;
  // Wall clock, milliseconds since the epoch: the time of points and actions.
  std::function<uint64_t()> nowMs;
  // Monotonic clock, milliseconds: spans of time within a tick.
  std::function<uint64_t()> monoMs;
  // The folder that holds touched.json; none while no data folder is set.
  std::function<std::optional<std::string>()> dataFolder;
  // Names the machine's own records of what dorv moved after the data folder, so that a later
  // run of the same dorv finds them.
  std::function<void(const std::string& folder)> scope;
  // Puts back what no entry names (children born of held work, anything left in dorv's CPU
  // groups), given the processes that were held; gives how many.
  std::function<std::size_t(const std::vector<d_os::bandRoot_t>& held)> clearBand;
  // What a process about to be held took from held work it is no child of on record (a
  // fork-and-exit worker's parent has ended): see d_os::Os_BornOf.
  std::function<d_os::bornFix_t(uint32_t pid, int64_t created,
                                const std::vector<d_os::bandRoot_t>& held)>
      bornOf;
  // Gives `to` to the threads of the process whose CPU mask is exactly `from`.
  std::function<std::optional<osErr_t>(uint32_t pid, int64_t created, uint64_t from, uint64_t to)>
      moveMask;
  // Every SCHED_IDLE thread of (pid, created) but `keep` back to SCHED_OTHER: for work an earlier
  // version held, whose band put its threads into SCHED_IDLE inside the CPU group too.
  std::function<std::optional<osErr_t>(uint32_t pid, int64_t created,
                                       const std::optional<std::vector<uint32_t>>& keep)>
      leaveIdle;
  // Whether dorv may move work at all, and what it can't do here; measured once at start.
  bool canSteer = true;
  std::optional<std::string> steerNote;
};

// The real layer: the Linux process table and levers, the probe, the update check's result,
// the data folder.
govLayer_t Gov_RealLayer();

// ---- records of the governor ---------------------------------------------------------------

struct total_t {
  step_t step = step_t::Normal;
};

struct born_t {
  levers_t set;
  levers_t original;
  int64_t created = 0;
  int64_t since = 0;  // when dorv's hold on it began (0: at its start)
  // Every CPU mask dorv gave it while it was held: a child forked before the fence moved has an
  // earlier one.
  std::vector<uint64_t> fences;
};

struct outcome_t {
  decision_t decision;
  bool relieved = false;
  step_t step{};
  step_t target{};
  std::optional<held_t> reason;
};

struct plan_t {
  uint32_t reserved = 0;
  bool focus = false;
  pressure_t level{};
  std::optional<uint32_t> foregroundPid;
  std::unordered_map<std::size_t, float> groupCores;  // root position -> cores
  // root position -> cores used plus cores waited for: what the group would use if it got them
  std::unordered_map<std::size_t, float> groupDemand;
};

// The pressure level's memory between ticks.
struct pressureState_t {
  float smoothCpu = 0;
  uint32_t holdTicks = 0;
  pressure_t level{};
  bool primed = false;
};

struct gov_t {
  govLayer_t layer;
  std::optional<snapshotEvent_t> latest;
  std::vector<rule_t> builtins;
  std::deque<point_t> pointLog;
  std::deque<action_t> actionLog;
  std::vector<proc_t> lastProcs;
  std::vector<outcome_t> lastOutcomes;
  std::vector<rule_t> lastRules;
  std::unordered_map<uint32_t, touched_t> heldProcs;
  std::unordered_map<procKey_t, held_t, procKeyHash_t> reasons;
  std::unordered_map<uint32_t, born_t> born;
  // Held processes that have ended, each with when it was noticed (the governor's monotonic
  // clock): a worker they forked and left (fork and exit), or a daemon they started, may still
  // carry the band they gave it. Journalled beside the held entries while remembered.
  std::deque<std::pair<d_os::bandRoot_t, uint64_t>> endedRoots;
  std::unordered_map<std::string, total_t> totals;
  std::unordered_set<std::string> spared;
  std::unordered_map<uint32_t, std::pair<ghost_t, uint64_t>> ghosts;
  std::unordered_map<std::string, std::pair<std::size_t, work_t>> groups;
  uint64_t fenceMask = ~uint64_t(0);
  pressureState_t pressure;
  uint32_t unbornCount = 0;
  uint32_t tickCount = 0;
  bool focusByHand = false;
  bool probeOn = false;
  bool journalDirty = false;
  bool journalFailing = false;  // the last write failed (logged once until one succeeds)
  // Processes journalled as held whose levers the tick has yet to set: the journal is written
  // before a lever moves.
  std::unordered_set<uint32_t> pending;
  bool quitting = false;
};

// ---- policy (d_gov/policy) ------------------------------------------------------------------

thresholds_t Gov_Thresholds(sensitivity_t sensitivity);

// One pressure step of the tick. `lag` is 0 when the probe does not run.
void Gov_Pressure(pressureState_t& state, sensitivity_t sensitivity, float busy, bool valid,
                  float lag);

std::vector<policy_t> Gov_PolicyRows(const std::vector<std::pair<lane_t, bool>>& pairs);
// The five rows the page shows, in their order.
std::vector<policy_t> Gov_PolicyRows();

plan_t Gov_Plan(const std::vector<proc_t>& procs, const std::vector<decision_t>& decisions,
                const settings_t& settings, pressure_t level, uint32_t cores, bool focus);

// The target step of one process, or the reason it is left at normal.
std::pair<std::optional<held_t>, step_t> Gov_Target(const plan_t& plan, const settings_t& settings,
                                                    const proc_t& proc, const decision_t& decision,
                                                    bool spared, bool steeredBefore);

// The affinity mask of fenced work: every CPU but the `reserved` lowest-numbered ones.
uint64_t Gov_FenceMask(uint32_t reserved, uint32_t cores);

// The CPUs kept for the user.
uint32_t Gov_Reserved(uint32_t reserve, uint32_t cores, bool focus);

// The levers in force for a step.
levers_t Gov_StepLevers(const levers_t& original, step_t step, uint64_t fenceMask, bool relieving);

// What the governor set and is still in force goes back to the original; what someone else
// changed stays. A put-back never raises a process above normal. Where `set` was the band,
// no thread of `current` is the program's own idle thread.
levers_t Gov_MergeLevers(const levers_t& current, const levers_t& set, const levers_t& original);

// Before dorv moves a held process's CPU mask (a step, a relief, a new fence, put-back): a mask
// that is no longer the one dorv set was chosen by the person or the program, and no move takes
// it away; dorv stops fencing the process and takes its fence off the threads that still have
// it. `p`: the process as sampled, for the log; none where it is not at hand.
void Gov_KeepTheirMask(gov_t& gov, touched_t& e, const proc_t* p);

// A priority code clamped to normal or below: idle, below normal and nice 0..19 stay; every
// other code becomes normal.
uint32_t Gov_NormalOrBelow(uint32_t priority);

// Whether a priority code is above normal (high, realtime, above normal, a negative nice).
bool Gov_IsRaised(uint32_t priority);

bool Gov_SameLevers(const levers_t& a, const levers_t& b);

// ---- the tick ------------------------------------------------------------------------------

// The rules in force: the user's, then the built-in ones, without the ids switched off.
std::vector<rule_t> Gov_ActiveRules(const settings_t& settings,
                                    const std::vector<rule_t>& builtins);

// "pid.created"
std::string Gov_WorkId(uint32_t pid, int64_t created);

// The first of the settings' focus apps that runs as a person's process; none when none does.
std::optional<std::string> Gov_FocusApp(const settings_t& settings,
                                        const std::vector<proc_t>& procs);

// The application and all its descendants.
std::unordered_set<uint32_t> Gov_Tree(const std::vector<proc_t>& procs, uint32_t ownPid);

// A new state over a layer: puts back what touched.json names, takes one sample and throws it
// away, builds the built-in rules.
gov_t Gov_Make(govLayer_t layer, bool probeOn);

// One tick on a state the caller holds; none when the governor is quitting.
std::optional<snapshotEvent_t> Gov_TickOn(gov_t& gov, const settings_t& settings);

// ---- held processes, journal and put-back (caller holds the state) -------------------------

// Writes touched.json when it changed; fails while it can't be written (the file may then name
// less than is held, so nothing new is held until a write succeeds). The first failure is logged.
d_local::done_t Gov_Journal(gov_t& gov);
void Gov_PutBack(gov_t& gov);
// The held processes as the machine layer needs them to find the children born of them.
std::vector<d_os::bandRoot_t> Gov_BandRoots(const gov_t& gov);
// The entry as a root: its fences are every one dorv gave it or is about to give it, and the
// one its step gives.
d_os::bandRoot_t Gov_BandRoot(const touched_t& e, uint64_t fenceMask);
// What a put-back or a step down to normal leaves of a held process: what its children born in
// the band since took from it.
born_t Gov_BornOf(const touched_t& e, uint64_t fenceMask);
// Names `fence` in the entry, before any mask moves to it; whether it was new to the entry.
bool Gov_NameFence(touched_t& e, std::optional<uint64_t> fence);
// Every CPU mask dorv gave the entry's process or is about to give it: the fences named in the
// entry and the one its step gives.
std::vector<uint64_t> Gov_FencesOf(const touched_t& e, uint64_t fenceMask);
// The CPU mask `step` gives the entry's process where that is not its own mask; none otherwise.
std::optional<uint64_t> Gov_FenceOf(const touched_t& e, step_t step, uint64_t fenceMask);
std::optional<std::pair<levers_t, levers_t>> Gov_HeldEntry(const gov_t& gov, const proc_t& proc);
// Puts back what touched.json in the layer's data folder names, then removes the file.
void Gov_RecoverWith(const govLayer_t& layer);

// ---- the process-wide instance ---------------------------------------------------------------

void Gov_Init(bool probeOn);
// Stores a state in the slot, replacing any earlier one (`Gov_Init` builds it with `Gov_Make`).
void Gov_Install(gov_t gov);
// Empties the slot (tests only: in the program it is never emptied once filled).
void Gov_ResetForTests();
std::optional<snapshotEvent_t> Gov_Tick();
void Gov_PutBackAll(bool quitting);
void Gov_PutBackOnPanic();
void Gov_Recover();
govResult_t<focus_t> Gov_SetFocus(bool on);

// ---- views (d_gov/views) ---------------------------------------------------------------------

std::optional<snapshotEvent_t> Gov_Latest();
std::vector<point_t> Gov_History();
std::vector<procView_t> Gov_Procs();
govResult_t<std::string> Gov_ExeOf(const std::string& id);
govResult_t<rule_t> Gov_RuleFor(const std::string& id, lane_t lane);
d_local::done_t Gov_Spare(const std::string& id, bool spare);

// The same views over a state the caller holds.
std::vector<procView_t> Gov_ProcsOf(const gov_t& gov);
govResult_t<std::pair<proc_t, work_t>> Gov_FindWork(const gov_t& gov, const std::string& id);
d_local::done_t Gov_SpareOn(gov_t& gov, const std::string& id, bool spare);
focus_t Gov_SetFocusOn(gov_t& gov, bool on);

// What the person reads for a reason.
const char* Gov_ReasonNote(held_t reason);
// The note of a refused process when dorv may move nothing at all (it only watches).
const char* Gov_WatchOnlyNote();

// One process view from a process and its step record.
procView_t Gov_Why(const std::vector<proc_t>& procs, std::size_t k, const outcome_t& outcome,
                   const std::vector<rule_t>& rules, std::optional<std::size_t> ownPos,
                   const std::unordered_set<uint32_t>& tree,
                   const std::unordered_map<procKey_t, held_t, procKeyHash_t>& reasons);

// The dry run's decision step: the rules and the policy over one sample, changing nothing.
std::vector<procView_t> Gov_DryRun(const std::vector<proc_t>& procs,
                                   const std::vector<rule_t>& rules, pressure_t pressure,
                                   const settings_t& settings, uint32_t cores, uint32_t ownPid);
std::vector<procView_t> Gov_DryRun(const std::vector<proc_t>& procs,
                                   const std::vector<rule_t>& rules, pressure_t pressure,
                                   const settings_t& settings, uint32_t cores);

}  // namespace dorv_lib::d_gov
