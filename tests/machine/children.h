// Child processes for the machine layer's tests: the test binary itself, started again in a
// helper mode (chosen by the DORV_OS_HELPER variable), optionally as another uid through setpriv.
// Tests only ever change processes started here.
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorv_test {

inline constexpr uint32_t kUid = 4242;
inline constexpr uint32_t kOtherUid = 4243;

// The CPU mask of thread `tid` (the first 64 CPUs), none when it has gone.
inline std::optional<uint64_t> MaskOf(pid_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(tid, sizeof set, &set) != 0) return std::nullopt;
  uint64_t mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu)
    if (CPU_ISSET(cpu, &set)) mask |= uint64_t(1) << cpu;
  return mask;
}

struct childOptions_t {
  std::string helper;             // helper mode, see children.cpp
  std::vector<std::string> args;  // further arguments after the program
  std::vector<std::string> env;   // extra NAME=value entries
  std::string program;            // run this path instead of the test binary
  int uid = -1;                   // -1: run as the test's own user
  bool capSysNice = false;        // give an ambient CAP_SYS_NICE (with uid)
  bool ignoreHup = false;         // start with SIGHUP ignored, as nohup does
  int niceLimit = -1;             // RLIMIT_NICE for the child, -1 to inherit
  bool session = false;           // in a session of its own (setsid)
  int cpu = -1;                   // confined to this CPU, -1 for any
};

struct child_t {
  pid_t pid = -1;
  int out = -1;  // the child's standard output
  child_t() = default;
  child_t(child_t&& o) noexcept : pid(o.pid), out(o.out) { o.pid = -1, o.out = -1; }
  child_t(const child_t&) = delete;
  ~child_t();
  // Reads standard output until end of file (the child has exited) or `marker` is seen.
  std::string ReadUntil(const std::string& marker, int timeoutMs = 10000);
  // SIGKILL and reap; the exit status, or -1.
  int Stop();
  int Wait();
};

child_t Start(const childOptions_t& options);

// Kills the whole session of a child started with `session`, whatever way the test ends.
struct sessionKill_t {
  pid_t pid;
  ~sessionKill_t() { kill(-pid, SIGKILL); }
};

// The child's start time as the machine layer computes it.
int64_t CreatedOf(pid_t pid);

// Waits until the process has `count` threads (up to 10 s); false if it never does.
bool WaitThreads(pid_t pid, size_t count);

// The thread ids of a process.
std::vector<pid_t> Tids(pid_t pid);

// sched_getscheduler of every thread, reset-on-fork flag removed.
std::vector<int> Policies(pid_t pid);

}  // namespace dorv_test
