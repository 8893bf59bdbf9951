// The background band: SCHED_IDLE on every SCHED_OTHER thread of a process, and back. Nothing is
// ever set that dorv could not put back.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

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

// Moves every thread in policy `from` to `to`, pass after pass until two passes in a row change
// nothing, so threads started during the walk are caught: a thread being created takes its
// policy from its creator before it shows in /proc, so one quiet pass can still miss it.
// Gives the threads moved and the first refusal.
struct moved_t {
  std::vector<uint32_t> tids;
  int err = 0;
};
moved_t MoveThreads(int dirFd, uint32_t from, int to, uint64_t niceLimit) {
  moved_t moved;
  int quietPasses = 0;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    bool changed = false;
    for (const thread_t& t : Threads(dirFd)) {
      if (t.policy != from) continue;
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
    if (moved.err != 0) break;
    quietPasses = changed ? 0 : quietPasses + 1;
    if (quietPasses == 2) break;
    // A thread that was creating one when it moved finishes that soon after; wait for it.
    if (quietPasses == 1 && !moved.tids.empty()) {
      timespec settle{0, 1000000};
      nanosleep(&settle, nullptr);
    }
  }
  return moved;
}

}  // namespace

std::variant<levers_t, osErr_t> Os_ReadLevers(uint32_t pid, int64_t created) {
  opened_t proc = Os_OpenProc(pid, created);
  if (proc.err) return ErrOf(proc.err);
  if (!OwnUser(proc.dir.fd)) return osErr_t::OS_DENIED;
  levers_t levers;
  const statLine_t& s = proc.stat;
  if (s.policy == kSchedIdle) {
    levers.priority = d_local::PRIORITY_IDLE;
  } else if (s.policy == kSchedFifo || s.policy == kSchedRr || s.policy == kSchedDeadline) {
    levers.priority = d_local::PRIORITY_REALTIME;
  } else if (s.nice < 0) {
    levers.priority = d_local::PRIORITY_ABOVE_NORMAL;
  } else {
    levers.priority = d_local::PRIORITY_NORMAL;
  }
  return levers;
}

std::optional<osErr_t> Os_SetLevers(uint32_t pid, int64_t created, const levers_t& levers) {
  opened_t proc = Os_OpenProc(pid, created);
  if (proc.err) return ErrOf(proc.err);
  int dirFd = proc.dir.fd;
  if (!OwnUser(dirFd)) return osErr_t::OS_DENIED;
  moved_t moved;
  if (levers.priority == d_local::PRIORITY_IDLE) {
    uint64_t niceLimit = NiceLimit(dirFd);
    if (!CanLeave(niceLimit, proc.stat.nice)) return osErr_t::OS_DENIED;
    moved = MoveThreads(dirFd, kSchedOther, SCHED_IDLE, niceLimit);
    if (moved.err != 0) {
      // Half a process in the band is no state to leave behind: put back what moved.
      for (uint32_t tid : moved.tids) SetPolicy(tid, SCHED_OTHER);
      return SetErrOf(moved.err);
    }
  } else {
    // Every thread that can go back goes back, even when one of them is refused.
    moved = MoveThreads(dirFd, kSchedIdle, SCHED_OTHER, 0);
    if (moved.err != 0) return SetErrOf(moved.err);
  }
  // The directory still opens only while the same process lives.
  std::string check;
  if (Os_ReadAt(dirFd, "stat", 65536, check) != 0) return osErr_t::OS_GONE;
  return std::nullopt;
}

bool Os_KillWait(uint32_t pid, uint64_t limitMs) {
  auto nowMs = [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
  };
  uint64_t start = nowMs();
  for (;;) {
    // Signal 0 only asks whether the pid exists; nothing is delivered.
    if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) return true;
    if (nowMs() - start >= limitMs) return false;
    timespec want{0, 50000000}, left;
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
  }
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
    return r;
  }();
  return answer;
}

}  // namespace dorv_lib::d_os
