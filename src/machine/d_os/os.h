// The machine layer: the process table, one process's arguments and environment, the per-tick
// sampler, the priority levers, the login item, the opener, and this program's own path and
// threads (files, the clock, signals and children have headers of their own beside this one).
// Everything above this header speaks in these records; only src/machine/d_os/linux/ knows /proc
// and the scheduler calls. Log target: "dorv_lib::d_os".
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "d_local/records.h"
#include "d_local/result.h"
#include "steer/d_rules/proc.h"

namespace dorv_lib::d_os {

// ---- Process list and identity ----

// Where the kernel laid out a program's arguments and environment at its last exec: it changes
// at every exec, and reads 0 while an exec is under way (the new program's name is already set,
// its arguments not yet) or where dorv may not inspect the process. What is read of a process is
// keyed on it.
struct execStamp_t {
  uint64_t argStart = 0;
  uint64_t argEnd = 0;
  uint64_t envStart = 0;
  uint64_t envEnd = 0;
  bool operator==(const execStamp_t&) const = default;
  bool Shown() const { return argStart != 0 && envEnd != 0; }
};

// One process as the lister reports it.
struct rawProc_t {
  std::string name;  // program name, lower case
  // (thread id, counter that moves whenever the thread runs): filled only for processes in the
  // background band, and only for their runnable threads, so the sampler can see starving work.
  std::vector<std::pair<uint32_t, uint32_t>> threads;
  int64_t created = 0;   // start time, 100 ns units since 1601-01-01 UTC
  uint64_t cpuTime = 0;  // user + system CPU time, 100 ns units
  // Time spent runnable but waiting for a CPU, 100 ns units, as last read: it is read again
  // only for a process that is runnable or has run since the previous listing.
  uint64_t waitTime = 0;
  uint64_t memory = 0;  // resident memory, bytes
  uint32_t pid = 0;
  uint32_t ppid = 0;
  uint32_t uid = 0;     // owner's effective uid, 0 for a system account
  uint32_t pgrp = 0;    // process group
  uint32_t sid = 0;     // session
  uint32_t policy = 0;  // the main thread's scheduling policy (SCHED_*)
  execStamp_t stamp;
};

// The lister's descriptors kept from one listing to the next (machine/d_os/linux/statfds.h),
// owned by a sampler; none: every listing opens, reads and closes each process's files.
struct statFds_t;
struct statFdsFree_t {
  void operator()(statFds_t* fds) const;
};
using keptFds_t = std::unique_ptr<statFds_t, statFdsFree_t>;

// Every process of the machine, in /proc order. Never fails: an unreadable /proc gives an empty
// list and a process that can't be read is left out.
std::vector<rawProc_t> Os_ListProcs();

// Bytes up to the first zero byte (or `width`), decoded as UTF-8 with U+FFFD for each invalid
// sequence, in Unicode lower case.
std::string Os_CName(std::string_view bytes, size_t width);

// seconds * 10^7 + microseconds * 10 + 116444736000000000: the start time as a file time.
int64_t Os_Created(int64_t seconds, int64_t microseconds);

// The file time of a process that started `startTicks` clock ticks after a boot at
// `bootSeconds` (Unix time), with `hz` ticks a second.
int64_t Os_CreatedFromTicks(int64_t bootSeconds, uint64_t startTicks, uint64_t hz);

// Now, on the clock of processes' start times (Os_CreatedFromTicks), rounded up to a whole tick:
// a process that started before this reads no later.
int64_t Os_CreatedNow();

// A system account: uid below 1000 or at 60000 and above. Such owners are reported as 0.
uint32_t Os_OwnerUid(uint32_t uid);

// ---- Arguments and environment ----

// The raw NUL-separated argument bytes of (pid, created), read after the identity check; none
// when the process is gone, was replaced, or can't be read (or is larger than 1 MiB).
std::optional<std::string> Os_ProcArgs(uint32_t pid, int64_t created);

// The argument vector as the kernel keeps it, each argument decoded lossily; empty when there is
// none (kernel threads, zombies). Never joined and split again: a quote or a blank inside an
// argument stays where it is.
std::vector<std::string> Os_SplitArgs(std::string_view cmdline);

// The non-empty NUL-separated strings of an environment block, decoded lossily.
std::vector<std::string> Os_SplitEnv(std::string_view environ);

std::optional<std::vector<std::string>> Os_ReadArgs(uint32_t pid, int64_t created);
std::optional<std::vector<std::string>> Os_ReadEnv(uint32_t pid, int64_t created);

// ---- Per-tick sampler ----

struct procKey_t {
  uint32_t pid = 0;
  int64_t created = 0;
  bool operator==(const procKey_t&) const = default;
};
struct procKeyHash_t {
  size_t operator()(const procKey_t& k) const noexcept {
    return std::hash<uint64_t>()((uint64_t(k.pid) << 40) ^ uint64_t(k.created));
  }
};

// What is read once in a process's life, and again when it runs another program: the name,
// owner and exec stamp it was read under tell when.
struct procInfo_t {
  std::vector<std::string> args;
  std::vector<std::string> words;
  std::optional<std::string> agent;
  std::string name;
  uint32_t uid = 0;
  execStamp_t stamp;
  // False when the arguments or the environment read as empty, as they do in the middle of an
  // exec: unless the stamp said the exec was done, it is read again at the next sample.
  bool whole = true;
};

// The CPU time and the time waited for a CPU at the previous sample, 100 ns units, and that
// sample's number.
struct procTimes_t {
  uint64_t cpu = 0;
  uint64_t wait = 0;
  uint64_t sample = 0;
};

// The sampler's memory between ticks.
struct sampler_t {
  bool haveTicks = false;
  uint64_t prevBusy = 0;
  uint64_t prevTotal = 0;
  std::optional<int64_t> prevClock;  // CLOCK_MONOTONIC, nanoseconds
  std::unordered_map<procKey_t, procTimes_t, procKeyHash_t> lastCpu;
  std::unordered_map<procKey_t, procInfo_t, procKeyHash_t> info;
  std::unordered_map<uint32_t, uint32_t> lastThreads;
  uint32_t cores = 1;
  uint64_t samples = 0;  // samples taken
  keptFds_t fds;
};

// One sample: the processes (without pid 0), the machine's busy percent (0 to 100) and whether it
// was measured against an earlier reading.
struct sample_t {
  std::vector<d_rules::proc_t> procs;
  float busy = 0;
  bool busyValid = false;
};

sampler_t Os_NewSampler();
sample_t Os_Sample(sampler_t& sampler);

// The sampler's steps on given readings: the monotonic clock in ns, the machine's CPU tick
// counters (busy, total; none when they could not be read), the process list, and how to read
// what is read once per process. Os_Sample feeds it the machine's own.
sample_t Os_SampleFrom(sampler_t& sampler, int64_t nowNs,
                       std::optional<std::pair<uint64_t, uint64_t>> ticks,
                       std::vector<rawProc_t> procs,
                       const std::function<procInfo_t(const rawProc_t&)>& readInfo);

// ---- Priority levers ----

enum class osErr_t : uint8_t { OS_GONE, OS_DENIED };

// "OS_GONE" or "OS_DENIED".
const char* Os_ErrText(osErr_t err);

// The levers of (pid, created). `priority`: 0x40 while the process is in the background band by
// dorv's hand (in dorv's idle CPU group with its main thread SCHED_IDLE; where dorv has no group
// for it, its main thread SCHED_IDLE), 0x100 for a real-time policy, 0x8000 for a nice below 0,
// else 0x20. `affinity`: the main thread's CPU mask (absent on a machine with more than 64
// CPUs). `ownIdle`: outside dorv's groups, the threads already in SCHED_IDLE. `memory`, `io` and
// `eco` are absent. A process that has exited (not yet reaped) is OS_GONE.
std::variant<d_local::levers_t, osErr_t> Os_ReadLevers(uint32_t pid, int64_t created);

// The levers as a report shows them: the priority the process really runs at, whoever set it
// (its main thread in SCHED_IDLE is idle also outside dorv's groups, and a nice other than 0 is
// its nice code, PRIORITY_NICE_BASE + 20 + nice); the rest as Os_ReadLevers.
std::variant<d_local::levers_t, osErr_t> Os_ReadLeversAsIs(uint32_t pid, int64_t created);

// Priority 0x40 moves the process into dorv's idle CPU group, where dorv may write one, and
// changes no thread's policy; a process the kernel keeps out of the group (one with a real-time
// thread), and any process where dorv has no group, has every SCHED_OTHER thread moved into
// SCHED_IDLE instead. `affinity`, when present, then goes to every thread that shares the main
// thread's mask. Any other code goes the other way: the mask back first, then back to the group
// it came from (or every SCHED_IDLE thread but those in `ownIdle` back to SCHED_OTHER, where
// the thread lever held it). Real-time and batch threads are never touched. Refuses with
// OS_DENIED, changing nothing, where dorv could not put the process back. None = success.
std::optional<osErr_t> Os_SetLevers(uint32_t pid, int64_t created, const d_local::levers_t& levers);

// Hunger relief of held work, with `levers` its own priority and the mask it keeps (its fence):
// work in dorv's idle CPU group moves to dorv's relief group beside it, which is not idle, so
// whatever it starts meanwhile is in a group of dorv's still; setting it into the band again
// moves it back. Work the thread lever holds gets its threads' policy back, as Os_SetLevers
// gives it. None = success.
std::optional<osErr_t> Os_Relieve(uint32_t pid, int64_t created, const d_local::levers_t& levers);

// The lever that holds (pid, created) in the band, or would: the group where it is in dorv's
// idle group, or dorv may move it there and none of its threads is real-time; else the thread
// lever.
std::variant<d_local::bandLever_t, osErr_t> Os_LeverOf(uint32_t pid, int64_t created);

// Names this dorv's CPU groups after `key` (the data folder), so that a later run of the same
// dorv finds what an earlier one left. Call before the first lever is set.
void Os_BandScope(std::string_view key);

// A process dorv held, as far as putting back its children needs to know it: a child born of
// it while it was held took the band and the fence from it, and is put back only where it still
// has exactly those.
struct bandRoot_t {
  uint32_t pid = 0;
  int64_t created = 0;
  // When the hold began, on the start-time clock: after every process of the sample in which it
  // began. 0: unknown.
  int64_t since = 0;
  std::vector<uint64_t> fences;  // every CPU mask dorv gave it while it was held
  std::optional<uint64_t> home;  // its own CPU mask before dorv
  bool ownIdle = false;          // its main thread ran SCHED_IDLE by its own choice
  uint32_t job = 0;              // its process group when last seen; 0: unknown
  uint32_t uid = 0;              // its user; 0: unknown
  // Its band put its threads into SCHED_IDLE: the thread lever held it, or an earlier version of
  // dorv, whose band did that inside the CPU group too. What it hands down has the band's policy.
  bool idleThreads = false;
  std::optional<d_local::bandLever_t> lever = {};  // the lever that held it, where written
  // Held by the thread lever and fenced: its reliefs (see Os_ReliefRoot).
  std::vector<d_local::relief_t> reliefs = {};
  bool Gave(std::optional<uint64_t> mask) const {
    return mask && std::find(fences.begin(), fences.end(), *mask) != fences.end();
  }
  // Whether a process that started at `started` with `mask` started during one of its reliefs,
  // and has the fence that relief kept.
  bool ReliefGave(int64_t started, std::optional<uint64_t> mask) const {
    return mask && std::any_of(reliefs.begin(), reliefs.end(), [&](const d_local::relief_t& r) {
             return r.fence == *mask && started >= r.from && (r.to == 0 || started <= r.to);
           });
  }
  // A CPU mask it had while held, which a child it forked then took: a fence dorv gave it, or,
  // where it was given none, its own.
  bool Had(std::optional<uint64_t> mask) const {
    return Gave(mask) || (fences.empty() && (!home || !mask || *mask == *home));
  }
};

// What a process shows for the decision whether it was born in the band.
struct bornCase_t {
  // It descends from the root, or was born into the root's process group, after the hold began.
  bool related = false;
  bool inBandGroup = false;  // in one of this dorv's CPU groups (idle or relief)
  bool groupLever = false;   // dorv has a group for it, so SCHED_IDLE outside it is not the band
  bool mainIdle = false;     // its main thread runs SCHED_IDLE
  std::optional<uint64_t> mask;
  // Its root (or, with none, any root) had SCHED_IDLE put on its threads: by the thread lever,
  // or by an earlier version.
  bool idleThreads = false;
};

// What dorv gives back to a process born in the band: its SCHED_IDLE threads to SCHED_OTHER,
// and its root's own mask where it still has exactly the fence dorv gave the root.
struct bornFix_t {
  bool leaveIdle = false;
  std::optional<uint64_t> mask;
  bool Any() const { return leaveIdle || mask.has_value(); }
  bool operator==(const bornFix_t&) const = default;
};

// One process as the decision sees it.
struct bornRow_t {
  uint32_t ppid = 0;
  uint32_t pgrp = 0;  // process group
  int64_t created = 0;
  uint32_t sid = 0;  // session; 0 where not read
  uint32_t uid = 0;  // 0 where not read
  uint32_t pid = 0;  // 0 where not read
};
using bornLookup_t = std::function<std::optional<bornRow_t>(uint32_t pid)>;
// Whether a process is the init of a PID namespace: the orphans of its namespace come to it.
using bornReaper_t = std::function<bool(uint32_t pid)>;

// The root `p` was born of after its hold began: an ancestor that is a root (by pid and start
// time), else a root in p's process group, for a process whose line of parents within the job
// began after the hold began: a worker whose parent exited (fork and exit) is no longer anyone's
// descendant, but it stays in its job, re-parented to init or to a reaper. The root must live
// (by pid and start time) in that group, or have ended in it (the group it was last seen in, or
// led; the kernel reuses no pid while a group of that id lives). A process that a live parent in
// the job started, where that parent is not held work's, is never related. A process its parent
// did not start, in no such job (a daemon: fork, setsid, fork), is related to held work of its
// user whose hold began before it started, unless `daemons` is false (dorv's CPU group holds every
// daemon of held work). Of the held work that fits, one that gave `mask`, p's CPU mask where it
// was read, answers first. None when there is no such root.
const bandRoot_t* Os_BornRoot(const bornLookup_t& look, const bornReaper_t& reaper,
                              const bornRow_t& p, const std::vector<bandRoot_t>& roots,
                              std::optional<uint64_t> mask = std::nullopt, bool daemons = true);

// Held work the thread lever holds gives its threads' policy back during a relief and keeps its
// fence, so what it starts then shows nothing of the band but the fence, wherever it was
// started: a process of its user (p.uid) that started during one of its reliefs and has the fence
// that relief kept took the fence from it. Its mask goes back to the root's own; its policy is
// its own. Of several roots, the one with the most CPUs of its own. None when no root fits.
const bandRoot_t* Os_ReliefRoot(const bornRow_t& p, const std::vector<bandRoot_t>& roots,
                                std::optional<uint64_t> mask);

// The decision, given the root the process is related to (or, for one found in dorv's group, a
// root that gave it its mask), or none. In dorv's group, the group is the record: a mask equal to
// any fence the root was given goes back to the root's own, and no policy changes (but for an
// earlier version's work, whose SCHED_IDLE was the band's too). Outside them, where dorv has a
// group, nothing is the band's of work the group held (relieved work is in dorv's relief group).
// Of work the thread lever held, a related process is born in the
// band only where it shows what the band gives: SCHED_IDLE (or a root idle by its own choice),
// and one of the root's fences where the root was given any; its SCHED_IDLE goes back unless the
// root ran idle by its own choice, and its mask as above.
// `relieved`, where the rest gives nothing back to a process outside dorv's groups: the root of
// Os_ReliefRoot, whose fence goes back.
bornFix_t Os_BornFix(const bornCase_t& c, const bandRoot_t* root,
                     const bandRoot_t* relieved = nullptr);

// Puts back what an earlier put-back cannot name: every process left in this dorv's CPU groups,
// and every process born of `roots` in the band (see Os_BornFix); roots are matched by pid and
// start time. When there was anything to put back, it looks once more after a moment, for
// children whose fork was under way. Gives how many processes.
size_t Os_ClearBand(const std::vector<bandRoot_t>& roots);

// The decision for one process, (pid, created), about to be held with no entry of its parent's
// to say what it inherited (its parent ended at once, as a fork-and-exit worker's does).
bornFix_t Os_BornOf(uint32_t pid, int64_t created, const std::vector<bandRoot_t>& roots);

// Every SCHED_IDLE thread of (pid, created) but those in `keep` back to SCHED_OTHER: what an
// earlier version of dorv, whose band was the CPU group and the policy both, left on work it held.
std::optional<osErr_t> Os_LeaveIdle(uint32_t pid, int64_t created,
                                    const std::optional<std::vector<uint32_t>>& keep);

// Gives `to` to every thread of (pid, created) whose CPU mask is exactly `from`: the fence taken
// off the threads that still have it, where the program chose its own mask on others.
std::optional<osErr_t> Os_MoveMask(uint32_t pid, int64_t created, uint64_t from, uint64_t to);

// True when pid has ended within about `limitMs` (probing every 50 ms, sending nothing).
bool Os_KillWait(uint32_t pid, uint64_t limitMs);

// The short name of a running process (at most 15 bytes), or none when it is gone.
std::optional<std::string> Os_ProcName(uint32_t pid);

// Whether dorv may steer at all, measured once per run: it needs to be able to put a process
// back from the background band (root, CAP_SYS_NICE, or an RLIMIT_NICE of 20). The note says
// why not and how to allow it, or, when dorv steers without CPU groups, what it cannot reach.
struct canSteer_t {
  bool canSteer = false;
  std::optional<std::string> steerNote;
};
const canSteer_t& Os_CanSteer();

// ---- Owners of loopback TCP sockets ----

// The uid that owns the socket at the other end of `fd`, a connected TCP socket on the loopback
// address: the user of the process that opened it. None when the kernel can't say (the peer is
// gone or closing, or neither source can be read).
std::optional<uint32_t> Os_PeerUid(int fd);

// The owners of the TCP listeners that could take a connection to 127.0.0.1:port (bound to it, to
// 0.0.0.0, or to an IPv6 address that takes IPv4 connections); empty when nothing listens there.
// Fails with a reason when the kernel's socket tables can't be read.
d_local::result_t<std::vector<uint32_t>> Os_ListenerUids(uint16_t port);

// The next connection waiting on `listener`, a listening socket, as a close-on-exec descriptor;
// waits for one (a signal does not end the wait). Fails with the system's error text (out of
// descriptors or memory, a connection reset before it was taken).
d_local::result_t<int> Os_Accept(int listener);

// Whether the other end of the connected socket `fd` closed or reset it before sending a byte;
// asked without waiting. A flood of connections opened and closed at once is then dropped for
// the price of one call each, without asking the kernel who opened them.
bool Os_PeerGoneSilent(int fd);

// `size` bytes from the kernel's random source, fit for a secret (at most 256); fails with the
// system's error text when it has none to give.
d_local::result_t<std::string> Os_RandomBytes(size_t size);

// ---- Login item and opener ----

// $XDG_CONFIG_HOME/autostart/com.ombrixworks.dorv.desktop (XDG_CONFIG_HOME only when absolute),
// else HOME/.config/autostart/...; none when HOME is unset or empty.
std::optional<std::filesystem::path> Os_AutostartPath();

// One argument in the quoting of a desktop entry's Exec key (before the key's own escaping).
std::string Os_EscapeExecArg(std::string_view arg);

// The whole autostart file for `args` (program first), or an error text when an argument holds a
// control character or invalid UTF-8, the program holds "=", or there is no program.
d_local::result_t<std::string> Os_DesktopEntry(const std::vector<std::string>& args);

// Writes (on) or removes (off) the autostart file that starts `args` at sign-in; built from an
// argument list, never from a re-split string. Done, or the error text.
d_local::done_t Os_SetLoginItem(bool on, const std::vector<std::string>& args);

// Gives back the resident pages of this process's read-only file mappings that hold nothing but
// the file's bytes; a later touch reads them again from the page cache or the file. For the
// libraries of a part of the program that has stopped running.
void Os_DropFilePages();
// The address ranges of /proc/self/smaps text whose pages Os_DropFilePages gives back.
std::vector<std::pair<uintptr_t, uintptr_t>> Os_CleanFilePages(std::string_view smaps);

// Opens a web page or file in the desktop's default program (xdg-open). A target that begins
// with "-" is refused.
d_local::done_t Os_Open(std::string_view target);

// ---- This program ----

// Starts `body` on a detached thread named `name` (cut to the kernel's 15 bytes), with a stack
// of `stackBytes` (0: the system's default). Fails with the system's reason when no thread can
// be made; `body` then never runs.
d_local::done_t Os_StartThread(const std::string& name, std::function<void()> body,
                               std::size_t stackBytes = 0);

// Starts `body` on a thread named `name` as Os_StartThread does, for the caller to join; or the
// system's reason when no thread can be made.
d_local::result_t<std::thread> Os_StartJoinable(const std::string& name,
                                                std::function<void()> body);

// Sets the calling thread's timer slack to 1 ns: its sleeps end when they are due, not up to
// the default 50 us later.
void Os_ExactTimers();

// The running program's own executable path (on Linux the target of /proc/self/exe, no further
// links resolved), or the system's error text.
d_local::result_t<std::string> Os_ExePath();

}  // namespace dorv_lib::d_os
