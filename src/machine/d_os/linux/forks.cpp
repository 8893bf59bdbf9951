// Waiting out the forks a process had under way. A child takes its parent's CPU mask when the
// kernel copies the parent, at the start of the fork, and its cgroup at the end: a process whose
// mask just changed still hands the old mask down from a fork it began before, to a child born
// in whichever group the parent is in when that fork ends.
#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "machine/d_os/clock.h"
#include "machine/d_os/linux/procfs.h"

namespace dorv_lib::d_os::linux_os {
namespace {

// The CPU a fork may take: it copies the parent's page tables, which took up to 40 ms a MB of
// them here (a process of 4 GB without huge pages has 8 MB).
constexpr uint64_t kForkCpuMs = 50;
constexpr uint64_t kForkCpuMsPerPageTableMb = 50;
// A thread that gets too little CPU for this long holds the caller no longer.
constexpr uint64_t kForkWaitMs = 2000;
constexpr uint64_t kForkLookMs = 2;

struct thread_t {
  uint32_t pid = 0;
  uint32_t tid = 0;
  uint64_t cpuTicks = 0;   // its CPU time when first seen, clock ticks
  uint64_t forkTicks = 0;  // the CPU time a fork of its process may take
};

// The size of a process's page tables, from its status text ("VmPTE:   52 kB"); 0 where not shown.
uint64_t PageTablesKb(std::string_view status) {
  const size_t at = status.find("\nVmPTE:");
  if (at == std::string_view::npos) return 0;
  std::string_view rest = status.substr(at + 7);
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
  uint64_t kb = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), kb);
  return kb;
}

// The CPU time, in clock ticks, within which a fork of `pid` is done once it runs. utime and
// stime are each rounded down to a tick, so their sum may lag by two.
uint64_t ForkTicks(uint32_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/status", pid);
  std::string status;
  Os_ReadAt(AT_FDCWD, path, 65536, status);
  const uint64_t ms = kForkCpuMs + kForkCpuMsPerPageTableMb * PageTablesKb(status) / 1024;
  return (ms * Os_Hz() + 999) / 1000 + 2;
}

// Inside a fork a thread runs, waits for a CPU (both R) or sleeps uninterruptibly (D); asleep
// (S), stopped or ended it is in none.
bool MayBeForking(const statLine_t& s) { return s.state == 'R' || s.state == 'D'; }

std::vector<thread_t> Watch(const std::vector<uint32_t>& pids) {
  std::vector<thread_t> watched;
  for (uint32_t pid : pids) {
    const size_t first = watched.size();
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%u/task", pid);
    Os_EachTask(AT_FDCWD, path, [&](int taskFd, uint32_t tid) {
      std::string text;
      const std::optional<statLine_t> s = Os_TaskStat(taskFd, tid, text);
      if (s && MayBeForking(*s)) watched.push_back({pid, tid, s->utime + s->stime});
      return true;
    });
    // A process whose threads are all asleep is not forking: its size is not read.
    if (watched.size() == first) continue;
    const uint64_t forkTicks = ForkTicks(pid);
    for (size_t i = first; i < watched.size(); ++i) watched[i].forkTicks = forkTicks;
  }
  return watched;
}

// Whether `t` may still be inside a fork it began before it was first seen: it has been neither
// out of one since nor on a CPU long enough to finish one.
bool StillMayBe(const thread_t& t) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%u/task/%u/stat", t.pid, t.tid);
  std::string text;
  if (Os_ReadAt(AT_FDCWD, path, 4096, text) != 0) return false;  // ended
  const std::optional<statLine_t> s = Os_ParseStat(text);
  return s && MayBeForking(*s) && s->utime + s->stime < t.cpuTicks + t.forkTicks;
}

}  // namespace

void Os_WaitForksDone(const std::vector<uint32_t>& pids) {
  std::vector<thread_t> watched = Watch(pids);
  Os_WaitFor(
      [&] {
        std::erase_if(watched, [](const thread_t& t) { return !StillMayBe(t); });
        return watched.empty();
      },
      kForkWaitMs, kForkLookMs);
}

}  // namespace dorv_lib::d_os::linux_os
