// The background band: SCHED_IDLE on every SCHED_OTHER thread of a process and dorv's idle CPU
// group, and back; the fence's CPU mask on its threads, and back. Nothing is ever set that dorv
// could not put back.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_map>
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
// A chain of parents longer than this is not followed.
constexpr int kMaxDepth = 64;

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
  int taskFd = openat(dirFd, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (taskFd < 0) return true;
  DIR* dir = fdopendir(taskFd);
  if (!dir) {
    close(taskFd);
    return true;
  }
  bool all = true;
  std::string text;
  char path[48];
  while (dirent* e = readdir(dir)) {
    uint32_t tid = 0;
    if (!all || std::sscanf(e->d_name, "%u", &tid) != 1 || tid == 0) continue;
    std::snprintf(path, sizeof path, "%u/stat", tid);
    if (Os_ReadAt(taskFd, path, 4096, text) != 0) continue;  // reaped meanwhile
    auto s = Os_ParseStat(text);
    all = s && Ending(*s);
  }
  closedir(dir);
  return all;
}

// The identity check of a process whose levers are read or set: one that is ending is gone.
opened_t OpenLive(uint32_t pid, int64_t created) {
  opened_t proc = Os_OpenProc(pid, created);
  if (proc.err == 0 && AllEnding(proc.dir.fd, proc.stat)) proc.err = ESRCH;
  return proc;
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
  int taskFd = openat(dirFd, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (taskFd < 0) return list;
  DIR* dir = fdopendir(taskFd);
  if (!dir) {
    close(taskFd);
    return list;
  }
  std::string text;
  char path[48];
  while (dirent* e = readdir(dir)) {
    uint32_t tid = 0;
    if (std::sscanf(e->d_name, "%u", &tid) != 1 || tid == 0) continue;
    std::snprintf(path, sizeof path, "%u/stat", tid);
    if (Os_ReadAt(taskFd, path, 4096, text) != 0) continue;
    if (auto s = Os_ParseStat(text)) list.push_back({tid, s->policy, s->nice});
  }
  closedir(dir);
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

// Gives `mask` to every thread that shares the main thread's mask; a thread a program pinned
// elsewhere keeps its own. Fencing and putting back both go from the main thread's mask, so a
// put-back restores exactly the threads the fence moved. 0 or the first refusal's errno.
int ApplyMask(int dirFd, uint32_t pid, uint64_t mask) {
  const std::optional<uint64_t> from = MaskOf(pid);
  if (!from || *from == mask) return 0;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    bool changed = false;
    for (const thread_t& t : Threads(dirFd)) {
      if (MaskOf(t.tid) != from) continue;
      int err = SetMask(t.tid, mask);
      if (err == 0) changed = true;
      if (err != 0 && err != ESRCH) return err;
    }
    if (!changed) return 0;
  }
  return 0;
}

// ---- CPU groups ----

// Where the process stands in dorv's CPU groups.
struct place_t {
  const cgTree_t* tree = nullptr;  // none: dorv has no group to use
  std::string group;
  bool inBand = false;   // in one of dorv's idle groups
  bool canBand = false;  // dorv may move it into one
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
  place.canBand = place.inBand || Cg_CanBand(*tree, *group);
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

// Into the band: the threads first, then the group, whose move waits for every thread being
// created to finish; then the threads once more, until none is left.
int EnterBand(const opened_t& proc, uint32_t pid, const place_t& place) {
  int dirFd = proc.dir.fd;
  uint64_t niceLimit = NiceLimit(dirFd);
  if (!CanLeave(niceLimit, proc.stat.nice)) return EPERM;
  moved_t moved;
  MovePass(dirFd, kSchedOther, SCHED_IDLE, niceLimit, std::nullopt, moved);
  bool entered = false;
  if (moved.err == 0 && place.canBand && !place.inBand) {
    int err = Cg_Enter(*place.tree, pid, place.group);
    entered = err == 0;
    if (err != kRealtimeRefused) moved.err = err;
  }
  MoveRest(dirFd, kSchedOther, SCHED_IDLE, niceLimit, std::nullopt, moved);
  // Moving into the group again changes nothing but waits, like the first move, for every thread
  // still being created (one that took the old policy from its creator); then it shows.
  if (moved.err == 0 && entered && Cg_Enter(*place.tree, pid, place.group) == 0)
    MoveRest(dirFd, kSchedOther, SCHED_IDLE, niceLimit, std::nullopt, moved);
  if (moved.err != 0) {
    // Half a process in the band is no state to leave behind: put back what moved.
    Undo(moved, SCHED_OTHER);
    if (entered) Cg_Leave(*place.tree, pid, Cg_BandFor(place.group));
  }
  return moved.err;
}

// Out of the band: every SCHED_IDLE thread but the program's own back to SCHED_OTHER (even when
// one of them is refused), its own CPU mask, and only then back to its own group: a child
// started meanwhile is born in the group, where clearing the band finds it. A thread still being
// created took SCHED_IDLE from its creator; its creator, idle in the idle group, may run seldom
// on a busy machine. Each move out of the group waits for every thread being created to finish
// (the first also lets the creator run again), and the walk after it finds them.
int LeaveBand(int dirFd, uint32_t pid, const place_t& place, const levers_t& levers) {
  moved_t moved;
  MoveRest(dirFd, kSchedIdle, SCHED_OTHER, 0, levers.ownIdle, moved);
  int err = moved.err;
  if (err == 0 && levers.affinity) err = ApplyMask(dirFd, pid, *levers.affinity);
  int groupErr = place.inBand ? Cg_Leave(*place.tree, pid, place.group) : 0;
  for (int again = 0; again < 2 && place.inBand && groupErr == 0; ++again) {
    MoveRest(dirFd, kSchedIdle, SCHED_OTHER, 0, levers.ownIdle, moved);
    if (again == 0) groupErr = Cg_Leave(*place.tree, pid, place.group);
  }
  return err != 0 ? err : (moved.err != 0 ? moved.err : groupErr);
}

// Where dorv has a group for the process, the band is the group: SCHED_IDLE outside it is the
// program's own (listed in ownIdle), and leaving the group is leaving the band.
uint32_t PriorityOf(const statLine_t& s, const place_t& place, bool realtimeThread) {
  if (IsRealtime(s.policy)) return d_local::PRIORITY_REALTIME;
  bool groupLever = place.canBand && !realtimeThread;
  if (s.policy == kSchedIdle && (place.inBand || !groupLever)) return d_local::PRIORITY_IDLE;
  if (s.nice < 0) return d_local::PRIORITY_ABOVE_NORMAL;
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
  const place_t place = PlaceOf(proc.dir.fd);
  const threadSummary_t threads = SummaryOf(proc.dir.fd);
  levers_t levers;
  levers.priority = priorityOf(proc.stat, place, threads.realtime);
  levers.affinity = MaskOf(pid);
  if (!place.inBand) levers.ownIdle = threads.idle;
  return levers;
}

// Every online CPU, as far as a 64-bit mask goes.
uint64_t OnlineMask() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n <= 0) return 1;
  return n >= kMaskBits ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

// A process found in the band that no record names: a child born of held work, which took the
// band from its parent. Its SCHED_IDLE threads go back, and a fenced mask it inherited becomes
// every CPU again (the put-back is exact for work that could use every CPU before).
void PutBackBorn(int dirFd, uint32_t pid) {
  moved_t moved;
  MoveRest(dirFd, kSchedIdle, SCHED_OTHER, 0, std::nullopt, moved);
  const uint64_t all = OnlineMask();
  const std::optional<uint64_t> mask = MaskOf(pid);
  if (mask && Os_FenceShaped(*mask, all)) ApplyMask(dirFd, pid, all);
}

struct procRow_t {
  uint32_t ppid = 0;
  uint32_t pgrp = 0;
  int64_t created = 0;
  uint32_t policy = 0;
};

std::unordered_map<uint32_t, procRow_t> ProcTable() {
  std::unordered_map<uint32_t, procRow_t> table;
  DIR* dir = opendir("/proc");
  if (!dir) return table;
  std::string text;
  char path[48];
  while (dirent* e = readdir(dir)) {
    uint32_t pid = 0;
    if (std::sscanf(e->d_name, "%u", &pid) != 1 || pid == 0) continue;
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    if (Os_ReadAt(AT_FDCWD, path, 4096, text) != 0) continue;
    if (auto st = Os_ParseStat(text))
      table[pid] = {st->ppid, st->pgrp, Os_StatCreated(*st), st->policy};
  }
  closedir(dir);
  return table;
}

// Whether `pid` descends from one of `roots` and started after it.
bool BornOf(const std::unordered_map<uint32_t, procRow_t>& table, uint32_t pid,
            const std::unordered_map<uint32_t, int64_t>& roots) {
  const int64_t created = table.at(pid).created;
  uint32_t up = table.at(pid).ppid;
  for (int depth = 0; depth < kMaxDepth && up > 1; ++depth) {
    auto root = roots.find(up);
    if (root != roots.end() && created >= root->second) return true;
    auto row = table.find(up);
    if (row == table.end()) return false;
    up = row->second.ppid;
  }
  return false;
}

// The process groups (jobs) of the roots that still live, each with the earliest start time of
// a root in it.
std::unordered_map<uint32_t, int64_t> JobsOf(const std::unordered_map<uint32_t, procRow_t>& table,
                                             const std::unordered_map<uint32_t, int64_t>& roots) {
  std::unordered_map<uint32_t, int64_t> jobs;
  for (const auto& [pid, created] : roots) {
    auto row = table.find(pid);
    if (row == table.end() || row->second.created != created || row->second.pgrp <= 1) continue;
    auto [job, fresh] = jobs.try_emplace(row->second.pgrp, created);
    if (!fresh) job->second = std::min(job->second, created);
  }
  return jobs;
}

// Whether `row` started, after a root, in that root's job. A worker whose parent exited at once
// (fork and exit) is no longer anyone's descendant, but it stays in its job.
bool InJobOf(const procRow_t& row, const std::unordered_map<uint32_t, int64_t>& jobs) {
  auto job = jobs.find(row.pgrp);
  return job != jobs.end() && row.created >= job->second;
}

// Children born in the band (or fenced) where no CPU group keeps them together: found through
// their parents, as long as those still live, or through the job of a root that still lives.
size_t ClearBornIdle(const std::vector<procKey_t>& keys) {
  if (keys.empty()) return 0;
  std::unordered_map<uint32_t, int64_t> roots;
  for (const procKey_t& k : keys) roots[k.pid] = k.created;
  const auto table = ProcTable();
  const auto jobs = JobsOf(table, roots);
  size_t count = 0;
  for (const auto& [pid, row] : table) {
    if (roots.contains(pid) || !(BornOf(table, pid, roots) || InJobOf(row, jobs))) continue;
    // Born in the band, or with a fenced mask (born while its parent was relieved).
    const std::optional<uint64_t> mask = MaskOf(pid);
    if (row.policy != kSchedIdle && !(mask && Os_FenceShaped(*mask, OnlineMask()))) continue;
    opened_t proc = Os_OpenProc(pid, row.created);
    if (proc.err || !OwnUser(proc.dir.fd)) continue;
    PutBackBorn(proc.dir.fd, pid);
    ++count;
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

std::optional<osErr_t> Os_SetLevers(uint32_t pid, int64_t created, const levers_t& levers) {
  opened_t proc = OpenLive(pid, created);
  if (proc.err) return ErrOf(proc.err);
  int dirFd = proc.dir.fd;
  if (!OwnUser(dirFd)) return osErr_t::OS_DENIED;
  const place_t place = PlaceOf(dirFd);
  int err = 0;
  if (levers.priority == d_local::PRIORITY_IDLE) {
    err = EnterBand(proc, pid, place);
    if (err == 0 && levers.affinity) err = ApplyMask(dirFd, pid, *levers.affinity);
  } else {
    err = LeaveBand(dirFd, pid, place, levers);
  }
  if (err != 0) return SetErrOf(err);
  // The directory still opens only while the same process lives.
  std::string check;
  if (Os_ReadAt(dirFd, "stat", 65536, check) != 0) return osErr_t::OS_GONE;
  return std::nullopt;
}

void Os_BandScope(std::string_view key) { Cg_SetScope(key); }

namespace {

// How long a fork under way is given to finish before the band is cleared once more.
constexpr uint64_t kForkSettleMs = 100;

size_t ClearOnce(const std::vector<procKey_t>& roots) {
  size_t count = 0;
  if (const std::optional<cgTree_t>& tree = Cg_Tree()) {
    // Whatever is in dorv's groups is there by dorv's hand, its SCHED_IDLE threads too.
    count += Cg_Sweep(*tree, [](uint32_t pid) {
      procDir_t dir(
          open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (dir.fd >= 0 && OwnUser(dir.fd)) PutBackBorn(dir.fd, pid);
    });
  }
  return count + ClearBornIdle(roots);
}

}  // namespace

size_t Os_ClearBand(const std::vector<procKey_t>& roots) {
  size_t count = ClearOnce(roots);
  if (roots.empty() && count == 0) return count;
  // A fork under way while its parent was put back copied the parent's policy and CPU mask
  // before they changed, and shows in /proc, in the parent's group of the moment, only once it
  // is done: such a child, missed above, would keep the band for life once dorv has ended.
  Os_SleepMs(kForkSettleMs);
  return count + ClearOnce(roots);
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

bool Os_FenceShaped(uint64_t mask, uint64_t all) {
  if (mask == 0 || mask == all || (mask & ~all) != 0) return false;
  const uint64_t below = (mask & (~mask + 1)) - 1;
  return mask == (all & ~below);
}

}  // namespace dorv_lib::d_os
