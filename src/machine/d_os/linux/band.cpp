// The background band: dorv's idle CPU group, or, where dorv has none for a process, SCHED_IDLE
// on every SCHED_OTHER thread, and back; hunger relief in dorv's relief group beside the idle
// one; the fence's CPU mask on its threads, and back; and what children took from held work put
// back (born.cpp decides what). Nothing is ever set that dorv could not put back.
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "machine/d_os/clock.h"
#include "machine/d_os/linux/cgroup.h"
#include "machine/d_os/linux/procfs.h"
#include "machine/d_os/os.h"

#ifndef SCHED_RESET_ON_FORK
#define SCHED_RESET_ON_FORK 0x40000000
#endif

namespace dorv_lib::d_os {
namespace {

using namespace linux_os;
using d_local::levers_t;

constexpr int kCapSysNice = 23;
// A process that keeps starting threads must not hold the walk forever.
constexpr int kMaxPasses = 16;
constexpr int kMaskBits = 64;
// What moving a process with a real-time thread into a group without real-time budget gives.
constexpr int kRealtimeRefused = EINVAL;

bool HasCapSysNice() {
  static const bool has = [] {
    std::string status;
    if (Os_ReadAt(AT_FDCWD, "/proc/self/status", 65536, status) != 0) return false;
    size_t at = status.find("\nCapEff:");
    if (at == std::string::npos) return false;
    unsigned long long mask = 0;
    if (std::sscanf(status.c_str() + at + 8, "%llx", &mask) != 1) return false;
    return ((mask >> kCapSysNice) & 1) != 0;
  }();
  return has;
}

bool IsRoot() { return geteuid() == 0; }

// A failed identity check is a refusal only when the system said so; anything else means the
// process is not there (or not the one recorded).
osErr_t ErrOf(int err) {
  return err == EPERM || err == EACCES ? osErr_t::OS_DENIED : osErr_t::OS_GONE;
}

// A task that is exiting (PF_EXITING), has exited and is not yet reaped (Z), or is being reaped
// (X). The kernel takes an exiting task out of its CPU group before it becomes a zombie, so its
// levers read as normal, and nothing set on it matters any more.
bool Ending(const statLine_t& s) {
  return s.state == 'Z' || s.state == 'X' || (s.flags & kTaskExiting) != 0;
}

// Every thread of the process is ending. A group leader that exited before its other threads
// shows Z too, but lives on in them.
bool AllEnding(int dirFd, const statLine_t& leader) {
  if (!Ending(leader)) return false;
  if (leader.threads <= 1) return true;
  bool all = true;
  std::string text;
  Os_EachTask(dirFd, "task", [&](int taskFd, uint32_t tid) {
    auto s = Os_TaskStat(taskFd, tid, text);
    if (s) all = Ending(*s);
    return all;
  });
  return all;
}

// The identity check of a process whose levers are read or set: one that is ending is gone.
opened_t OpenLive(uint32_t pid, int64_t created) {
  opened_t proc = Os_OpenProc(pid, created);
  if (proc.err == 0 && AllEnding(proc.dir.fd, proc.stat)) proc.err = ESRCH;
  return proc;
}

// The thread that speaks for the process: its main thread, or, once that has exited while
// others run on, the first of those. The kernel shows an exited leader as a zombie outside
// every CPU group (cgroup v1) with its own policy and mask, while its threads run on where
// they were.
struct voice_t {
  uint32_t tid = 0;
  statLine_t stat;
  std::string text;  // the thread's stat line, when it is not the main thread
  procDir_t own;     // the thread's folder, when it is not the main thread
  int dirFd = -1;    // where its cgroup file is read
};

voice_t VoiceOf(const opened_t& proc, uint32_t pid) {
  voice_t v;
  v.tid = pid;
  v.stat = proc.stat;
  v.dirFd = proc.dir.fd;
  if (!Ending(proc.stat)) return v;
  std::string text;
  Os_EachTask(proc.dir.fd, "task", [&](int taskFd, uint32_t tid) {
    auto s = Os_TaskStat(taskFd, tid, text);
    if (!s || Ending(*s)) return true;
    char name[16];
    std::snprintf(name, sizeof name, "%u", tid);
    procDir_t dir(openat(taskFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return true;
    v.own = std::move(dir);
    v.text = std::move(text);
    v.stat = *Os_ParseStat(v.text);
    v.tid = tid;
    v.dirFd = v.own.fd;
    return false;
  });
  return v;
}

// A failed change is the process gone only when it no longer exists; any other error is a refusal.
osErr_t SetErrOf(int err) { return err == ESRCH ? osErr_t::OS_GONE : osErr_t::OS_DENIED; }

// With the capability the kernel would let dorv change anyone's processes; dorv keeps to the
// processes of its own user unless it runs as root.
bool OwnUser(int dirFd) {
  if (IsRoot()) return true;
  std::string status;
  if (Os_ReadAt(dirFd, "status", 65536, status) != 0) return false;
  auto uids = Os_ParseUids(status);
  uint32_t me = getuid();
  return uids && (uids->real == me || uids->effective == me);
}

// Leaving SCHED_IDLE for a thread at `nice` needs CAP_SYS_NICE or RLIMIT_NICE >= 20 - nice.
bool CanLeave(uint64_t niceLimit, int64_t nice) {
  return HasCapSysNice() || int64_t(niceLimit) >= 20 - nice;
}

uint64_t NiceLimit(int dirFd) {
  if (HasCapSysNice()) return 40;
  std::string limits;
  if (Os_ReadAt(dirFd, "limits", 65536, limits) != 0) return 0;
  return Os_ParseNiceLimit(limits).value_or(0);
}

// Sets one thread's policy, keeping its reset-on-fork flag; 0 or the errno.
int SetPolicy(uint32_t tid, int policy) {
  int current = sched_getscheduler(pid_t(tid));
  if (current < 0) return errno;
  sched_param param{};
  if (sched_setscheduler(pid_t(tid), policy | (current & SCHED_RESET_ON_FORK), &param) != 0)
    return errno;
  return 0;
}

struct thread_t {
  uint32_t tid;
  uint32_t policy;
  int64_t nice;
};

std::vector<thread_t> Threads(int dirFd) {
  std::vector<thread_t> list;
  std::string text;
  Os_EachTask(dirFd, "task", [&](int taskFd, uint32_t tid) {
    if (auto s = Os_TaskStat(taskFd, tid, text)) list.push_back({tid, s->policy, s->nice});
    return true;
  });
  return list;
}

bool Contains(const std::optional<std::vector<uint32_t>>& list, uint32_t tid) {
  return list && std::find(list->begin(), list->end(), tid) != list->end();
}

// The threads moved so far and the first refusal.
struct moved_t {
  std::vector<uint32_t> tids;
  int err = 0;
};

// One walk over the threads: each in policy `from` (and not in `keep`) moves to `to`. Gives
// whether any moved.
bool MovePass(int dirFd, uint32_t from, int to, uint64_t niceLimit,
              const std::optional<std::vector<uint32_t>>& keep, moved_t& moved) {
  bool changed = false;
  for (const thread_t& t : Threads(dirFd)) {
    if (t.policy != from || Contains(keep, t.tid)) continue;
    // Entering: a thread whose nice the limit could not bring back stays where it is.
    if (to == SCHED_IDLE && !CanLeave(niceLimit, t.nice)) continue;
    int err = SetPolicy(t.tid, to);
    if (err == 0) {
      moved.tids.push_back(t.tid);
      changed = true;
    } else if (err != ESRCH && moved.err == 0) {
      moved.err = err;
    }
  }
  return changed;
}

// Walks again until a walk finds nothing left to move, so threads started during a walk are
// caught without waiting a fixed time. A thread still being created when its creator moved
// (it took the old policy before it showed in /proc) can show after the last walk; the recheck
// applies the band again and catches it.
void MoveRest(int dirFd, uint32_t from, int to, uint64_t niceLimit,
              const std::optional<std::vector<uint32_t>>& keep, moved_t& moved) {
  for (int pass = 0; pass < kMaxPasses && moved.err == 0; ++pass)
    if (!MovePass(dirFd, from, to, niceLimit, keep, moved)) return;
}

void Undo(const moved_t& moved, int policy) {
  for (uint32_t tid : moved.tids) SetPolicy(tid, policy);
}

// ---- CPU masks ----

std::optional<uint64_t> MaskOf(uint32_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(pid_t(tid), sizeof set, &set) != 0) return std::nullopt;
  uint64_t mask = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    if (cpu >= kMaskBits) return std::nullopt;  // a mask of 64 bits can't say it
    mask |= uint64_t(1) << cpu;
  }
  return mask;
}

int SetMask(uint32_t tid, uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < kMaskBits; ++cpu)
    if ((mask >> cpu) & 1) CPU_SET(cpu, &set);
  return sched_setaffinity(pid_t(tid), sizeof set, &set) == 0 ? 0 : errno;
}

// Gives `to` to every thread whose mask is exactly `from`; a thread a program pinned elsewhere
// keeps its own. 0 or the first refusal's errno.
int MoveMask(int dirFd, uint64_t from, uint64_t to) {
  if (from == to) return 0;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    bool changed = false;
    for (const thread_t& t : Threads(dirFd)) {
      if (MaskOf(t.tid) != from) continue;
      int err = SetMask(t.tid, to);
      if (err == 0) changed = true;
      if (err != 0 && err != ESRCH) return err;
    }
    if (!changed) return 0;
  }
  return 0;
}

// Gives `mask` to every thread that shares the speaking thread's mask. Fencing and putting back
// both go from that mask, so a put-back restores exactly the threads the fence moved.
int ApplyMask(int dirFd, uint32_t tid, uint64_t mask) {
  const std::optional<uint64_t> from = MaskOf(tid);
  return from ? MoveMask(dirFd, *from, mask) : 0;
}

// ---- CPU groups ----

// Where the process stands in dorv's CPU groups.
struct place_t {
  const cgTree_t* tree = nullptr;  // none: dorv has no group to use
  std::string group;
  std::string home;       // the group it came from, where it is in one of dorv's
  bool inBand = false;    // in one of dorv's idle groups
  bool inRelief = false;  // in one of dorv's relief groups
  bool canBand = false;   // dorv may move it into one
  bool InDorvs() const { return inBand || inRelief; }
};

place_t PlaceOf(int dirFd) {
  place_t place;
  const std::optional<cgTree_t>& tree = Cg_Tree();
  if (!tree) return place;
  std::optional<std::string> group = Cg_GroupOf(dirFd, *tree);
  if (!group) return place;
  place.tree = &*tree;
  place.group = *group;
  place.inBand = Cg_IsBand(*group);
  place.inRelief = Cg_IsRelief(*group);
  place.home = place.InDorvs() ? Cg_HomeOf(*group) : *group;
  place.canBand = place.InDorvs() || Cg_CanBand(*tree, *group);
  return place;
}

bool IsRealtime(uint32_t policy) {
  return policy == kSchedFifo || policy == kSchedRr || policy == kSchedDeadline;
}

// What the threads say: the ones already in SCHED_IDLE, and whether any is real-time (the
// kernel keeps real-time threads out of a group without real-time budget, so such a process
// is steered by the thread lever alone).
struct threadSummary_t {
  std::optional<std::vector<uint32_t>> idle;
  bool realtime = false;
};

threadSummary_t SummaryOf(int dirFd) {
  threadSummary_t sum;
  std::vector<uint32_t> tids;
  for (const thread_t& t : Threads(dirFd)) {
    if (t.policy == kSchedIdle) tids.push_back(t.tid);
    sum.realtime = sum.realtime || IsRealtime(t.policy);
  }
  std::sort(tids.begin(), tids.end());
  if (!tids.empty()) sum.idle = std::move(tids);
  return sum;
}

// Into the band. Where dorv has a group for the process the band is that group alone: no
// thread's policy changes, so SCHED_IDLE anywhere is a program's own, and whatever forks from
// now on is born in the group, dorv's one record of what it moved. The kernel keeps a process
// with a real-time thread out of a group without real-time budget; that one, and every process
// where dorv has no group, takes the thread lever: each SCHED_OTHER thread into SCHED_IDLE.
int EnterBand(int dirFd, uint32_t pid, const voice_t& voice, const place_t& place) {
  uint64_t niceLimit = NiceLimit(dirFd);
  if (!CanLeave(niceLimit, voice.stat.nice)) return EPERM;
  if (place.inBand) return 0;
  if (place.canBand) {
    const int err = Cg_Enter(*place.tree, pid, place.group);
    if (err != kRealtimeRefused) return err;
  }
  moved_t moved;
  MoveRest(dirFd, kSchedOther, SCHED_IDLE, niceLimit, std::nullopt, moved);
  // Half a process in the band is no state to leave behind: put back what moved.
  if (moved.err != 0) Undo(moved, SCHED_OTHER);
  return moved.err;
}

// Out of the band, the way in backwards: the CPU mask first, then the group (or the threads'
// policy), so a child forked meanwhile is either in the group, where the sweep finds it, or has
// nothing of the band. A fork under way copied the fence before the mask moved, and its child
// joins the group its parent is in when the fork is done: a process whose fence comes off waits
// in the relief group (not idle, so the fork does finish) until such a fork is done. The mask
// moves once more after that, for a thread that started with the fence meanwhile.
// Outside dorv's group, where dorv has one, SCHED_IDLE is the program's own and stays.
int LeaveBand(int dirFd, uint32_t pid, uint32_t tid, const place_t& place, const levers_t& levers) {
  const std::optional<uint64_t> from = MaskOf(tid);
  auto maskBack = [&] {
    return levers.affinity && from ? MoveMask(dirFd, *from, *levers.affinity) : 0;
  };
  if (place.InDorvs()) {
    const bool fenced = levers.affinity && from && *from != *levers.affinity;
    std::string group = place.group;
    if (fenced && place.inBand && Cg_Relieve(*place.tree, pid, place.home) == 0)
      group = Cg_ReliefFor(place.home);
    int err = maskBack();
    if (fenced) Os_WaitForksDone({pid});
    const int groupErr = Cg_Leave(*place.tree, pid, group);
    if (err == 0) err = maskBack();
    return err != 0 ? err : groupErr;
  }
  int err = maskBack();
  if (place.canBand && !SummaryOf(dirFd).realtime) return err;
  moved_t moved;
  MoveRest(dirFd, kSchedIdle, SCHED_OTHER, 0, levers.ownIdle, moved);
  return err != 0 ? err : moved.err;
}

// Where dorv has a group for the process, the band is the group: SCHED_IDLE outside it is the
// program's own (listed in ownIdle). Inside it a nice below 0 is a change by another hand.
uint32_t PriorityOf(const statLine_t& s, const place_t& place, bool realtimeThread) {
  if (IsRealtime(s.policy)) return d_local::PRIORITY_REALTIME;
  if (s.nice < 0) return d_local::PRIORITY_ABOVE_NORMAL;
  const bool groupLever = place.canBand && !realtimeThread;
  if (place.inBand || (s.policy == kSchedIdle && !groupLever)) return d_local::PRIORITY_IDLE;
  return d_local::PRIORITY_NORMAL;
}

// The priority a process runs at, whoever set it: a main thread in SCHED_IDLE is idle also where
// dorv would call it the program's own, and a nice other than 0 is its nice code.
uint32_t ActualPriority(const statLine_t& s, const place_t& place, bool realtimeThread) {
  const uint32_t priority = PriorityOf(s, place, realtimeThread);
  if (priority != d_local::PRIORITY_NORMAL && priority != d_local::PRIORITY_ABOVE_NORMAL)
    return priority;
  if (s.policy == kSchedIdle) return d_local::PRIORITY_IDLE;
  if (s.nice != 0) return d_local::PRIORITY_NICE_BASE + uint32_t(20 + s.nice);
  return priority;
}

std::variant<levers_t, osErr_t> ReadLevers(uint32_t pid, int64_t created,
                                           uint32_t (*priorityOf)(const statLine_t&, const place_t&,
                                                                  bool)) {
  opened_t proc = OpenLive(pid, created);
  if (proc.err) return ErrOf(proc.err);
  if (!OwnUser(proc.dir.fd)) return osErr_t::OS_DENIED;
  const voice_t voice = VoiceOf(proc, pid);
  const place_t place = PlaceOf(voice.dirFd);
  const threadSummary_t threads = SummaryOf(proc.dir.fd);
  levers_t levers;
  levers.priority = priorityOf(voice.stat, place, threads.realtime);
  levers.affinity = MaskOf(voice.tid);
  if (!place.inBand) levers.ownIdle = threads.idle;
  return levers;
}

// ---- children born in the band ----

using row_t = bornRow_t;
using lookup_t = bornLookup_t;

// The user of an open process, as the table gives it: 0 for a system account or where unread.
uint32_t UidOf(int dirFd) {
  std::string status;
  if (Os_ReadAt(dirFd, "status", 65536, status) != 0) return 0;
  const auto uids = Os_ParseUids(status);
  return uids ? Os_OwnerUid(uids->effective) : 0;
}

row_t RowOf(const statLine_t& s, uint32_t pid, int64_t created, uint32_t uid) {
  return row_t{s.ppid, s.pgrp, created, s.session, uid, pid};
}

// One process read where it is, for a process the table does not hold: an ancestor, or one
// started since the table was read. Its user is not read (a row without one fits any user's
// held work); only the process decided on needs it.
std::optional<row_t> ReadRow(uint32_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  std::string text;
  if (Os_ReadAt(AT_FDCWD, path, 4096, text) != 0) return std::nullopt;
  const auto s = Os_ParseStat(text);
  if (!s) return std::nullopt;
  return RowOf(*s, pid, Os_StatCreated(*s), 0);
}

// Whether pid is the init of a PID namespace: its own pid there, the last in NSpid, is 1.
bool NsInit(uint32_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/status", pid);
  std::string text;
  if (Os_ReadAt(AT_FDCWD, path, 16384, text) != 0) return false;
  const size_t at = text.find("\nNSpid:");
  if (at == std::string::npos) return false;
  const size_t end = text.find('\n', at + 1);
  const std::string_view line = std::string_view(text).substr(
      at + 1, (end == std::string::npos ? text.size() : end) - at - 1);
  const size_t last = line.find_last_of(" \t");
  return last != std::string_view::npos && line.substr(last + 1) == "1";
}

// `groups`: dorv has its CPU group, which holds every daemon of held work, so no process outside
// it is taken for one.
const bandRoot_t* RootOf(const lookup_t& look, const row_t& p, const std::vector<bandRoot_t>& roots,
                         std::optional<uint64_t> mask, bool groups) {
  return Os_BornRoot(look, NsInit, p, roots, mask, !groups);
}

bool IsHeldRoot(const std::vector<bandRoot_t>& roots, uint32_t pid, int64_t created) {
  return std::any_of(roots.begin(), roots.end(),
                     [&](const bandRoot_t& r) { return r.pid == pid && r.created == created; });
}

// The decision for the process whose speaking thread is `voice` and whose row is `row`:
// `related` is the root it was born of, if any; one in dorv's groups with no such root is matched
// to a root whose fence it has. Outside them, one that took nothing by those rules may have
// started during a relief of thread-lever work.
bornFix_t FixOf(const voice_t& voice, const row_t& row, const bandRoot_t* related,
                const std::vector<bandRoot_t>& roots) {
  const place_t place = PlaceOf(voice.dirFd);
  bornCase_t c;
  c.related = related != nullptr;
  c.inBandGroup = place.InDorvs();
  c.groupLever = place.canBand;
  c.mainIdle = voice.stat.policy == kSchedIdle;
  c.mask = MaskOf(voice.tid);
  const bandRoot_t* root = related;
  for (const bandRoot_t& r : roots)
    if (!root && c.inBandGroup && r.Gave(c.mask)) root = &r;
  c.idleThreads = root ? root->idleThreads
                       : std::any_of(roots.begin(), roots.end(),
                                     [](const bandRoot_t& r) { return r.idleThreads; });
  return Os_BornFix(c, root, c.inBandGroup ? nullptr : Os_ReliefRoot(row, roots, c.mask));
}

// Opens the process of `row` and puts back what it was born with; whether anything was.
bool PutBackBorn(const row_t& row, const bandRoot_t* related,
                 const std::vector<bandRoot_t>& roots) {
  const opened_t proc = OpenLive(row.pid, row.created);
  if (proc.err || !OwnUser(proc.dir.fd)) return false;
  const voice_t voice = VoiceOf(proc, row.pid);
  const bornFix_t fix = FixOf(voice, row, related, roots);
  // The mask before the policy, as every way out of the band goes.
  if (fix.mask) ApplyMask(proc.dir.fd, voice.tid, *fix.mask);
  if (fix.leaveIdle) {
    moved_t moved;
    MoveRest(proc.dir.fd, kSchedIdle, SCHED_OTHER, 0, std::nullopt, moved);
  }
  return fix.Any();
}

// The machine's processes by pid, for the decision.
struct table_t {
  std::vector<rawProc_t> procs;
  std::unordered_map<uint32_t, const rawProc_t*> byPid;
  lookup_t Lookup() const {
    return [this](uint32_t pid) -> std::optional<row_t> {
      auto it = byPid.find(pid);
      if (it == byPid.end()) return std::nullopt;
      const rawProc_t& p = *it->second;
      return row_t{p.ppid, p.pgrp, p.created, p.sid, p.uid, p.pid};
    };
  }
};

table_t Table() {
  table_t t;
  t.procs = Os_ListProcs();
  for (const rawProc_t& p : t.procs) t.byPid[p.pid] = &p;
  return t;
}

// Children born of held work outside dorv's groups, where the thread lever held it: found
// through their parents, as long as those still live, through the job of held work, for one its
// parent did not start, through its user's held work, and for one started during a relief,
// through the fence that relief kept.
size_t ClearBorn(const table_t& table, const std::vector<bandRoot_t>& roots, bool groups) {
  if (roots.empty()) return 0;
  const lookup_t look = table.Lookup();
  size_t count = 0;
  for (const rawProc_t& p : table.procs) {
    // Put back by its own entry; a system account's process is never dorv's.
    if (p.uid == 0 || IsHeldRoot(roots, p.pid, p.created)) continue;
    const std::optional<uint64_t> mask = MaskOf(p.pid);
    const row_t row{p.ppid, p.pgrp, p.created, p.sid, p.uid, p.pid};
    const bandRoot_t* root = RootOf(look, row, roots, mask, groups);
    // Only the band's policy or a root's fence can be what it took from the root.
    const bool took = root && (p.policy == kSchedIdle || root->Gave(mask));
    if (!took && !Os_ReliefRoot(row, roots, mask)) continue;
    count += PutBackBorn(row, took ? root : nullptr, roots);
  }
  return count;
}

// Whether dorv may make its idle group beside its own group: what it can do for its own
// processes it can do for the agents' work of the same user.
bool GroupsWritable() {
  const std::optional<cgTree_t>& tree = Cg_Tree();
  if (!tree) return false;
  procDir_t self(open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (self.fd < 0) return false;
  std::optional<std::string> group = Cg_GroupOf(self.fd, *tree);
  return group && Cg_CanBand(*tree, *group);
}

constexpr const char* kNoGroupNote =
    "Dorv steers agents' work thread by thread only, so it gives way to other work in the same "
    "session but not to your apps in other sessions: Linux shares the CPUs between sessions and "
    "CPU groups first. To reach them Dorv needs a CPU group it may write (cgroup v1 \"cpu\", or "
    "cgroup v2 with the cpu controller delegated to your user, as a systemd user manager does), "
    "or to run as root.";

}  // namespace

std::variant<levers_t, osErr_t> Os_ReadLevers(uint32_t pid, int64_t created) {
  return ReadLevers(pid, created, PriorityOf);
}

std::variant<levers_t, osErr_t> Os_ReadLeversAsIs(uint32_t pid, int64_t created) {
  return ReadLevers(pid, created, ActualPriority);
}

namespace {

// Opens (pid, created), runs `set` on it, and tells how that went.
std::optional<osErr_t> SetOn(
    uint32_t pid, int64_t created,
    const std::function<int(int dirFd, const voice_t& voice, const place_t& place)>& set) {
  opened_t proc = OpenLive(pid, created);
  if (proc.err) return ErrOf(proc.err);
  int dirFd = proc.dir.fd;
  if (!OwnUser(dirFd)) return osErr_t::OS_DENIED;
  const voice_t voice = VoiceOf(proc, pid);
  if (const int err = set(dirFd, voice, PlaceOf(voice.dirFd))) return SetErrOf(err);
  // The directory still opens only while the same process lives.
  std::string check;
  if (Os_ReadAt(dirFd, "stat", 65536, check) != 0) return osErr_t::OS_GONE;
  return std::nullopt;
}

}  // namespace

std::optional<osErr_t> Os_SetLevers(uint32_t pid, int64_t created, const levers_t& levers) {
  return SetOn(pid, created, [&](int dirFd, const voice_t& voice, const place_t& place) {
    if (levers.priority != d_local::PRIORITY_IDLE)
      return LeaveBand(dirFd, pid, voice.tid, place, levers);
    const int err = EnterBand(dirFd, pid, voice, place);
    return err == 0 && levers.affinity ? ApplyMask(dirFd, voice.tid, *levers.affinity) : err;
  });
}

std::optional<osErr_t> Os_Relieve(uint32_t pid, int64_t created, const levers_t& levers) {
  return SetOn(pid, created, [&](int dirFd, const voice_t& voice, const place_t& place) {
    if (!place.inBand) return LeaveBand(dirFd, pid, voice.tid, place, levers);
    // Out of the idle group into the relief group beside it, with the mask it has: whatever it
    // starts meanwhile is born there, where put-back finds it.
    const int err = Cg_Relieve(*place.tree, pid, place.home);
    return err == 0 && levers.affinity ? ApplyMask(dirFd, voice.tid, *levers.affinity) : err;
  });
}

std::optional<osErr_t> Os_MoveMask(uint32_t pid, int64_t created, uint64_t from, uint64_t to) {
  opened_t proc = OpenLive(pid, created);
  if (proc.err) return ErrOf(proc.err);
  if (!OwnUser(proc.dir.fd)) return osErr_t::OS_DENIED;
  if (int err = MoveMask(proc.dir.fd, from, to)) return SetErrOf(err);
  return std::nullopt;
}

std::optional<osErr_t> Os_LeaveIdle(uint32_t pid, int64_t created,
                                    const std::optional<std::vector<uint32_t>>& keep) {
  const opened_t proc = OpenLive(pid, created);
  if (proc.err) return ErrOf(proc.err);
  if (!OwnUser(proc.dir.fd)) return osErr_t::OS_DENIED;
  moved_t moved;
  MoveRest(proc.dir.fd, kSchedIdle, SCHED_OTHER, 0, keep, moved);
  if (moved.err != 0) return SetErrOf(moved.err);
  return std::nullopt;
}

bornFix_t Os_BornOf(uint32_t pid, int64_t created, const std::vector<bandRoot_t>& roots) {
  const opened_t proc = OpenLive(pid, created);
  if (proc.err || !OwnUser(proc.dir.fd)) return {};
  // Read where they are: a handful of ancestors and the roots, not the whole table.
  const voice_t voice = VoiceOf(proc, pid);
  const row_t row = RowOf(proc.stat, pid, created, UidOf(proc.dir.fd));
  const bandRoot_t* root = RootOf(ReadRow, row, roots, MaskOf(voice.tid), GroupsWritable());
  return FixOf(voice, row, root, roots);
}

std::variant<d_local::bandLever_t, osErr_t> Os_LeverOf(uint32_t pid, int64_t created) {
  const opened_t proc = OpenLive(pid, created);
  if (proc.err) return ErrOf(proc.err);
  if (!OwnUser(proc.dir.fd)) return osErr_t::OS_DENIED;
  const place_t place = PlaceOf(VoiceOf(proc, pid).dirFd);
  const bool group = place.inBand || (place.canBand && !SummaryOf(proc.dir.fd).realtime);
  return group ? d_local::bandLever_t::Group : d_local::bandLever_t::Thread;
}

void Os_BandScope(std::string_view key) { Cg_SetScope(key); }

namespace {

// How long a fork under way is given to finish before the band is cleared once more.
constexpr uint64_t kForkSettleMs = 100;
// Looks after the first; more while the last one still put something back, up to the cap.
constexpr int kSettlePasses = 3;
constexpr int kMaxSettlePasses = 10;

// With dorv's group, only work the thread lever held has children outside dorv's groups to put
// back; the group held all the rest, and what that started is in one of them.
std::vector<bandRoot_t> ThreadRoots(const std::vector<bandRoot_t>& roots) {
  std::vector<bandRoot_t> some;
  for (const bandRoot_t& r : roots)
    if (r.idleThreads) some.push_back(r);
  return some;
}

size_t ClearOnce(const std::vector<bandRoot_t>& roots, bool groups) {
  size_t count = 0;
  const table_t table = Table();
  if (const std::optional<cgTree_t>& tree = Cg_Tree()) {
    // Whatever is in dorv's groups was born in the band or moved there by dorv.
    const lookup_t look = table.Lookup();
    count += Cg_Sweep(*tree, [&](uint32_t pid) {
      // One started since the table was read is read where it is.
      std::optional<row_t> row = look(pid);
      if (!row) row = ReadRow(pid);
      if (!row) return false;
      return PutBackBorn(*row, RootOf(look, *row, roots, MaskOf(pid), groups), roots);
    });
  }
  return count + ClearBorn(table, groups ? ThreadRoots(roots) : roots, groups);
}

}  // namespace

size_t Os_ClearBand(const std::vector<bandRoot_t>& roots) {
  const bool groups = GroupsWritable();
  size_t count = ClearOnce(roots, groups);
  // The group's sweep misses nothing. With the thread lever, a fork under way while its parent
  // was put back copied the parent's policy and CPU mask before they changed, and shows in /proc
  // only once it is done: such a child, missed above, would keep the band for life once dorv
  // has ended. It looks a few times: a child seen while it exits is passed over, and the worker
  // it forked just before may show only after that look. A look that put a child back looks
  // again: that child, starved in the band, may have been forking too, and its own child shows
  // only after it.
  // Work an earlier version held was given SCHED_IDLE by the thread too.
  const bool threads = !groups || std::any_of(roots.begin(), roots.end(),
                                              [](const bandRoot_t& r) { return r.idleThreads; });
  if (!threads) return count;
  size_t last = count;
  for (int pass = 0; pass < kMaxSettlePasses && (pass < kSettlePasses || last > 0); ++pass) {
    Os_SleepMs(kForkSettleMs);
    last = ClearOnce(roots, groups);
    count += last;
  }
  return count;
}

bool Os_KillWait(uint32_t pid, uint64_t limitMs) {
  // Signal 0 only asks whether the pid exists; nothing is delivered.
  return Os_WaitFor([pid] { return kill(pid_t(pid), 0) != 0 && errno == ESRCH; }, limitMs, 50);
}

const canSteer_t& Os_CanSteer() {
  static const canSteer_t answer = [] {
    canSteer_t r;
    rlimit lim{};
    bool niceLimit =
        getrlimit(RLIMIT_NICE, &lim) == 0 && (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= 20);
    // Root needs the capability too: other users' processes are as far from it as from anyone.
    r.canSteer = HasCapSysNice() || niceLimit;
    if (!r.canSteer) {
      passwd* pw = getpwuid(getuid());
      std::string user = pw && pw->pw_name ? pw->pw_name : "your-user-name";
      r.steerNote =
          "Linux lets Dorv move work into the background band, but bringing it back takes the "
          "CAP_SYS_NICE capability or a nice limit of 20, and Dorv never moves what it could not "
          "put back, so it only watches. To let it steer, add the line \"" +
          user +
          " - nice 0\" to /etc/security/limits.d/dorv.conf and sign in again, or start Dorv with "
          "CAP_SYS_NICE as an ambient capability.";
    }
    if (r.canSteer && !GroupsWritable()) r.steerNote = kNoGroupNote;
    return r;
  }();
  return answer;
}

}  // namespace dorv_lib::d_os
