// /proc access shared by the Linux lister, the argument reader and the band. Internal to d_os.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv_lib::d_os::linux_os {

inline constexpr uint32_t kSchedOther = 0;
inline constexpr uint32_t kSchedFifo = 1;
inline constexpr uint32_t kSchedRr = 2;
inline constexpr uint32_t kSchedBatch = 3;
inline constexpr uint32_t kSchedIdle = 5;
inline constexpr uint32_t kSchedDeadline = 6;
// The task has begun to exit (the kernel's PF_EXITING).
inline constexpr uint32_t kTaskExiting = 0x4;

// The fields of /proc/PID/stat (or /proc/PID/task/TID/stat) that dorv uses.
struct statLine_t {
  std::string_view comm;  // between the first "(" and the last ")"
  char state = 0;
  uint32_t ppid = 0;
  uint32_t pgrp = 0;  // process group
  uint32_t session = 0;
  uint32_t flags = 0;  // the kernel's PF_* flags of the task
  uint64_t utime = 0;  // clock ticks
  uint64_t stime = 0;
  int64_t nice = 0;
  uint32_t threads = 0;
  uint64_t startTicks = 0;  // clock ticks after boot
  uint64_t rssPages = 0;
  uint32_t policy = 0;
  // Where the program's arguments and environment lie in its memory. The kernel shows them only
  // to a reader that may inspect the process, else 0.
  uint64_t argStart = 0;
  uint64_t argEnd = 0;
  uint64_t envStart = 0;
  uint64_t envEnd = 0;
};

// Parses one stat line; none when it is malformed. `comm` points into `line`.
std::optional<statLine_t> Os_ParseStat(std::string_view line);

// The time a task has spent runnable but waiting for a CPU, in ns: the second field of a
// /proc/PID/schedstat (or task/TID/schedstat) text; none when it is malformed.
std::optional<uint64_t> Os_ParseWaitNs(std::string_view schedstat);

// The time the threads of a process have waited for a CPU, in ns, read from the process's folder
// `dir` below `atFd` (for example "." below an open /proc/PID, or "PID" below /proc). The kernel
// keeps the counter per thread, so a process of several threads is summed over its threads (one
// that ended takes its share with it). None when nothing could be read.
std::optional<uint64_t> Os_WaitNs(int atFd, const char* dir, uint32_t threads);

// The "Max nice priority" soft limit of a /proc/PID/limits text; none when absent. "unlimited"
// gives a large value.
std::optional<uint64_t> Os_ParseNiceLimit(std::string_view limits);

// The real and effective uid of a /proc/PID/status text.
struct uids_t {
  uint32_t real = 0;
  uint32_t effective = 0;
};
std::optional<uids_t> Os_ParseUids(std::string_view status);

// The machine's CPU tick counters: busy = user + nice + system + irq + softirq + steal, total =
// busy + idle + iowait. From the first "cpu" line of a /proc/stat text; none when it is absent.
struct cpuTicks_t {
  uint64_t busy = 0;
  uint64_t total = 0;
};
std::optional<cpuTicks_t> Os_ParseCpuTicks(std::string_view procStat);

// The counters as they are now.
std::optional<cpuTicks_t> Os_CpuTicks();

// Clock ticks a second, bytes a page and the boot time (Unix seconds from /proc/stat's btime),
// each read once per run: the boot time moves when the clock is stepped, and `created` must
// stay the same for the same process throughout a run.
uint64_t Os_Hz();
uint64_t Os_PageSize();
int64_t Os_BootSeconds();

// An open /proc/PID directory. Files opened through it belong to that very process: once it
// ends, they can no longer be opened, even when the pid is reused.
struct procDir_t {
  int fd = -1;
  procDir_t() = default;
  explicit procDir_t(int f) : fd(f) {}
  procDir_t(procDir_t&& o) noexcept : fd(o.fd) { o.fd = -1; }
  procDir_t& operator=(procDir_t&& o) noexcept;
  procDir_t(const procDir_t&) = delete;
  procDir_t& operator=(const procDir_t&) = delete;
  ~procDir_t();
};

// Reads a whole file below `dirFd` into `out` (at most `limit` bytes; a larger file is EFBIG).
// 0 on success, else the errno.
int Os_ReadAt(int dirFd, const char* name, size_t limit, std::string& out);

// The identity check: opens /proc/PID and compares the start time in its stat with `created`.
// Success gives the directory and its stat line (in `statText`); a failure gives the errno, and
// a different start time ESRCH (not the same process).
struct opened_t {
  procDir_t dir;
  int err = 0;
  std::string statText;
  statLine_t stat;
};
opened_t Os_OpenProc(uint32_t pid, int64_t created);

// The start time of a parsed stat line as a file time.
int64_t Os_StatCreated(const statLine_t& s);

// The one walk over a process's threads: calls `each(taskFd, tid)` for every thread listed in
// the folder `path` below `atFd` ("task" below an open /proc/PID, or "PID/task" below /proc),
// until it gives false. False when the folder can't be opened (the process has ended).
bool Os_EachTask(int atFd, const char* path,
                 const std::function<bool(int taskFd, uint32_t tid)>& each);

// The stat line of thread `tid` below an open task folder; `text` holds the line.
std::optional<statLine_t> Os_TaskStat(int taskFd, uint32_t tid, std::string& text);

// Waits, at most two seconds, until no thread of `pids` can still be inside a fork it began
// before the call: each has since been seen out of any fork (asleep, stopped or ended) or on a
// CPU long enough to finish one, as long as its process's page tables need.
void Os_WaitForksDone(const std::vector<uint32_t>& pids);

}  // namespace dorv_lib::d_os::linux_os
