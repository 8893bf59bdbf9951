// The shared records: plain values that cross threads, files, the local API, the page and
// dorvctl. Members are declared in their JSON order; each record's member table (json_tables.h)
// drives its writers and both readers. Some records belong to other modules by meaning
// (touched_t to d_gov, apiFile_t to d_api, update_t to d_update); they are declared here, beside
// their JSON form, and those modules alias them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "d_local/enums.h"

namespace dorv_lib::d_local {

// ---- snapshot and views -------------------------------------------------------------------

// One point of the history, one a tick.
struct point_t {
  uint64_t at = 0;    // epoch milliseconds
  float cpu = 0;      // percent of the whole machine
  float latency = 0;  // wake delay p95, milliseconds
  float front = 0;    // answer time of the window in front, milliseconds
  pressure_t pressure = pressure_t::Calm;
};

// The thresholds of the pressure level in force.
struct thresholds_t {
  float busy = 0;       // CPU percent
  float strained = 0;   // CPU percent
  float busyLag = 0;    // milliseconds
  float strainLag = 0;  // milliseconds
};

// The Focus state.
struct focus_t {
  bool manual = false;
  std::optional<std::string> app;  // the running focus app, if any
};

// One group of work: a process and what it started.
struct work_t {
  std::string id;
  std::string title;
  std::string command;
  std::string exe;
  kind_t kind = kind_t::Other;
  lane_t lane = lane_t::Responsive;
  std::optional<std::string> rule;   // rule name
  std::optional<std::string> agent;  // agent rule name
  step_t step = step_t::Normal;
  float cpu = 0;
  uint32_t processes = 0;
  float memoryMb = 0;
  bool spared = false;
  bool foreground = false;
  uint32_t relieved = 0;
};

// One step change the governor made to a group of work.
struct action_t {
  uint64_t at = 0;
  std::string title;
  kind_t kind = kind_t::Other;
  step_t from = step_t::Normal;
  step_t to = step_t::Normal;
  uint32_t processes = 0;
  pressure_t pressure = pressure_t::Calm;
  bool focus = false;
};

// A newer release found by the update check (d_update uses this record).
struct update_t {
  std::string version;
  std::string url;
};

// What one tick publishes.
struct snapshotEvent_t {
  uint32_t seq = 0;
  point_t point;
  float smooth = 0;
  bool steering = false;
  focus_t focus;
  uint32_t cores = 0;
  uint32_t reserved = 0;
  uint32_t steered = 0;
  uint32_t processes = 0;
  std::vector<work_t> work;       // heaviest first
  std::vector<action_t> actions;  // oldest first, at most 40
  thresholds_t thresholds;
  bool probe = false;
  float tickMsec = 0;  // measured, milliseconds
  float dorvCpu = 0;
  std::optional<update_t> update;
  // Seconds until steering comes back on by itself (steering off for a time); absent otherwise.
  std::optional<uint32_t> lease;
  // Whether this Dorv may move work at all (false: it only watches), and what it can't do here
  // and how to let it, as the page's constants say; both absent from a dry run.
  std::optional<bool> canSteer;
  std::optional<std::string> steerNote;
};

// One process as GET /procs and dorvctl show it.
struct procView_t {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  int64_t created = 0;  // 100 ns units since 1601-01-01 UTC
  std::string exe;
  std::string title;
  std::string command;
  float cpu = 0;
  float memoryMb = 0;
  lane_t lane = lane_t::Responsive;
  kind_t kind = kind_t::Other;
  std::string group;
  std::string groupTitle;
  std::optional<std::string> rule;
  std::optional<std::string> own;
  std::optional<std::string> agent;
  step_t step = step_t::Normal;
  step_t target = step_t::Normal;
  std::optional<held_t> held;
  std::optional<std::string> note;  // absent exactly when held is absent
};

// One slow answer of the window in front.
struct stall_t {
  uint64_t at = 0;
  float ms = 0;
  std::string exe;
  std::optional<float> ran;  // share 0..1 of the time the program ran
  bool answered = false;
};

// ---- rules, settings, page constants ------------------------------------------------------

// One rule that recognises work.
struct rule_t {
  std::string id;
  std::string name;
  std::vector<std::string> exe;
  std::vector<std::string> args;
  std::vector<std::string> any;
  lane_t lane = lane_t::Background;
  kind_t kind = kind_t::Other;
  bool children = false;
  bool agent = false;
  family_t family = family_t::Yours;
  bool builtin = false;
};

// The user's settings; the defaults are those of a fresh install.
struct settings_t {
  bool steering = true;
  sensitivity_t sensitivity = sensitivity_t::Balanced;
  uint32_t reserve = 2;
  bool startup = false;
  bool tray = true;
  appearance_t appearance = appearance_t::System;
  std::vector<rule_t> rules;
  std::vector<std::string> off;
  bool updates = true;
  std::vector<std::string> focusApps;
};

// The payload of "settings-event-t".
struct settingsEvent_t {
  settings_t settings;
};

// The payload of "closing-event-t", written {}.
struct closingEvent_t {};

// One row of the policy.
struct policy_t {
  lane_t lane = lane_t::Responsive;
  bool yours = false;
  step_t calm = step_t::Normal;
  step_t busy = step_t::Normal;
  step_t strained = step_t::Normal;
  step_t focus = step_t::Normal;
};

// The most CPUs the person can keep for themselves: a larger reserve is taken as this many.
constexpr uint32_t MAX_RESERVE = 8;

// The fixed values the page reads once. Defaults are this build's values; cores, canSteer,
// steerNote, policy and builtin are filled in at start.
struct constants_t {
  std::vector<policy_t> policy;
#ifdef DORV_VERSION
  std::string version = DORV_VERSION;
#else
  std::string version = "0.1.2";
#endif
  uint32_t cores = 1;
  bool canSteer = true;
  std::optional<std::string> steerNote;
  uint32_t maxReserve = MAX_RESERVE;
  uint32_t history = 300;
  uint32_t tickMsec = 1000;  // a whole number here, unlike the snapshot's measured tickMsec
  float frontSlow = 100.0f;
  bool packaged = false;
  std::optional<std::string> pathLink = std::string("/usr/local/bin/dorvctl");
  std::vector<rule_t> builtin;
};

// ---- journal and discovery ----------------------------------------------------------------

// Priority codes of levers_t.priority.
constexpr uint32_t PRIORITY_IDLE = 64;
constexpr uint32_t PRIORITY_BELOW_NORMAL = 16384;
constexpr uint32_t PRIORITY_NORMAL = 32;
constexpr uint32_t PRIORITY_ABOVE_NORMAL = 32768;
constexpr uint32_t PRIORITY_HIGH = 128;
constexpr uint32_t PRIORITY_REALTIME = 256;
constexpr uint32_t PRIORITY_NICE_BASE = 16777216;  // + 20 + nice, nice from -20 to 19
constexpr uint32_t PRIORITY_NICE_ZERO = PRIORITY_NICE_BASE + 20;
constexpr uint32_t PRIORITY_NICE_LAST = PRIORITY_NICE_BASE + 39;  // nice 19

// Whether a priority code is a nice value's; whether it is nice 0 or more (normal or below).
constexpr bool Levers_IsNice(uint32_t priority) {
  return priority >= PRIORITY_NICE_BASE && priority <= PRIORITY_NICE_LAST;
}
constexpr bool Levers_IsNiceNotNegative(uint32_t priority) {
  return priority >= PRIORITY_NICE_ZERO && priority <= PRIORITY_NICE_LAST;
}

// How log messages name a priority code: "idle", "below normal", ..., "unknown".
const char* Levers_PriorityName(uint32_t priority);

using pairU32_t = std::array<uint32_t, 2>;

// The controls the governor can pull on one process.
struct levers_t {
  uint32_t priority = PRIORITY_NORMAL;
  std::optional<uint64_t> affinity;  // CPU bit mask
  std::optional<uint32_t> memory;
  std::optional<uint32_t> io;
  std::optional<pairU32_t> eco;  // efficiency mode pair
  // Linux: the threads a program runs in the background band by its own choice, as read before
  // dorv first changed it; a put-back leaves them there. Absent when there are none.
  std::optional<std::vector<uint32_t>> ownIdle;
};

// A relief of held work that the thread lever holds: it ran with its own policy and the fence
// `fence` from `from` to `to`, on the clock of processes' start times (`to` 0: not over yet).
struct relief_t {
  int64_t from = 0;
  int64_t to = 0;
  uint64_t fence = 0;
  bool operator==(const relief_t&) const = default;
};

// The governor's record of one process it holds (d_gov uses this record). The relief counters
// live in memory; the rest is written to touched.json.
struct touched_t {
  uint32_t pid = 0;
  int64_t created = 0;
  levers_t original;
  step_t step = step_t::Normal;
  // Linux, journalled for the children born in the band: when the hold began (on the clock of
  // `created`), the CPU mask dorv gave the process last (absent when it gave none) and every one
  // it gave while the process was held, the process group and user it was last seen with, and,
  // set, that it has ended: it stays named while the workers it left may carry its levers.
  std::optional<int64_t> since;
  std::optional<uint64_t> fence;
  std::optional<std::vector<uint64_t>> fences;
  std::optional<uint32_t> job;
  std::optional<uint32_t> uid;
  std::optional<bool> ended;
  // True where dorv left the threads' policy as it was (the group held it, or it has not entered
  // the band yet); false where the thread lever held it. Absent in a journal of an earlier
  // version, which put the threads into SCHED_IDLE in its CPU group too.
  std::optional<bool> policyKept;
  // The lever that holds it in the band (absent before it first entered the band, and in a
  // journal of an earlier version); once the thread lever, always: what it forked then may run
  // SCHED_IDLE.
  std::optional<bandLever_t> lever;
  // Held by the thread lever and fenced: its reliefs, when a process its user started may have
  // taken the fence from it with its own policy.
  std::optional<std::vector<relief_t>> reliefs;
  // On the journal's first entry only: the pid and start time of every entry, in pairs, so
  // that a journal cut short still names what it held.
  std::optional<std::vector<int64_t>> all;
  float reliefCpu = 0;      // CPUs summed over the relief ticks
  uint8_t waitRun = 0;      // ticks in a row starved
  uint8_t reliefLeft = 0;   // relief ticks left
  uint8_t reliefWaits = 0;  // relief ticks still starved
};

// The discovery file api.json (d_api uses this record).
struct apiFile_t {
  uint16_t port = 0;
  uint32_t pid = 0;
  std::string token;
};

}  // namespace dorv_lib::d_local
