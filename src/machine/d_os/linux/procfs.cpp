/*
 * Turns the text of /proc files into numbers, and ties a pid to one process by its start time.
 * Os_OpenProc opens the folder, reads stat through it with Os_ReadAt, parses the line and compares
 * the start time from Os_StatCreated. Os_TaskStat uses the same reader and parser for one thread.
 * Tick rate, page size and boot time stay in static locals after the first call, so start times
 * worked out at different moments can be compared for equality.
 */
#include "machine/d_os/linux/procfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "machine/d_os/os.h"

namespace dorv_lib::d_os::linux_os {
namespace {

// Reads the next unsigned or signed decimal field after blanks; false at the end or on junk.
template <typename T>
bool NextField(std::string_view& rest, T& value) {
  size_t at = rest.find_first_not_of(' ');
  if (at == std::string_view::npos) return false;
  rest.remove_prefix(at);
  // Only blanks are skipped above, so a newline ends the fields: the next call fails there instead
  // of running on into the next line.
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc()) return false;
  rest.remove_prefix(size_t(end - rest.data()));
  return true;
}

}  // namespace

// The fields of a stat line that dorv reads, numbered from 1 as in proc(5).
enum statField_t : int {
  kState = 3,
  kPpid = 4,
  kPgrp = 5,
  kSession = 6,
  kFlags = 9,
  kUtime = 14,
  kStime = 15,
  kNice = 19,
  kThreads = 20,
  kStartTime = 22,
  kRss = 24,
  kPolicy = 41,
  kArgStart = 48,
  kArgEnd = 49,
  kEnvStart = 50,
  kEnvEnd = 51,
};

// Parses one field after ")" into `s`; false on junk.
bool TakeField(int field, std::string_view text, statLine_t& s) {
  // The whole text must be the number: "12x" fails here, while NextField would take the 12 and
  // leave the rest.
  auto number = [text](auto& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
  };
  switch (field) {
    case kState:
      s.state = text[0];
      return text.size() == 1;
    case kPpid:
      return number(s.ppid);
    case kPgrp:
      return number(s.pgrp);
    case kSession:
      return number(s.session);
    case kFlags:
      return number(s.flags);
    case kUtime:
      return number(s.utime);
    case kStime:
      return number(s.stime);
    case kNice:
      return number(s.nice);
    case kThreads:
      return number(s.threads);
    case kStartTime:
      return number(s.startTicks);
    // Read as signed, so a negative count becomes 0 instead of failing the whole line.
    case kRss: {
      int64_t rss = 0;
      if (!number(rss)) return false;
      s.rssPages = rss > 0 ? uint64_t(rss) : 0;
      return true;
    }
    case kPolicy:
      return number(s.policy);
    case kArgStart:
      return number(s.argStart);
    case kArgEnd:
      return number(s.argEnd);
    case kEnvStart:
      return number(s.envStart);
    case kEnvEnd:
      return number(s.envEnd);
    default:
      return true;
  }
}

std::optional<statLine_t> Os_ParseStat(std::string_view line) {
  // The name may itself hold ")" and blanks: it ends at the last ")".
  size_t open = line.find('(');
  // In "7 (a) b) S 1" this gives the name "a) b", and the fields start at S.
  size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  statLine_t s;
  s.comm = line.substr(open + 1, close - open - 1);
  // Fields are short: a plain walk over the characters beats a search per field.
  const char* at = line.data() + close + 1;
  const char* end = line.data() + line.size();
  auto blank = [](char c) { return c == ' ' || c == '\n'; };
  // The pid and the name are fields 1 and 2, so the first text after ")" is field 3.
  int field = kState;
  for (; field <= kEnvEnd; ++field) {
    while (at < end && blank(*at)) ++at;
    // field keeps the number of the first one missing: a line that ends after rss stops at 25 and
    // passes the check below, with policy and the addresses left at 0.
    if (at == end) break;
    const char* from = at;
    while (at < end && !blank(*at)) ++at;
    if (!TakeField(field, std::string_view(from, size_t(at - from)), s)) return std::nullopt;
  }
  // Every field up to rss must be there; older kernels end before policy (SCHED_OTHER) or
  // before the argument area.
  if (field <= kRss) return std::nullopt;
  return s;
}

std::optional<uint64_t> Os_ParseWaitNs(std::string_view text) {
  // run time, wait time, timeslices
  uint64_t runNs = 0, waitNs = 0;
  if (!NextField(text, runNs) || !NextField(text, waitNs)) return std::nullopt;
  return waitNs;
}

std::optional<uint64_t> Os_ParseNiceLimit(std::string_view limits) {
  size_t at = limits.find("Max nice priority");
  if (at == std::string_view::npos) return std::nullopt;
  // The label is 17 characters long; the first column after it is the soft limit.
  std::string_view rest = limits.substr(at + 17);
  size_t from = rest.find_first_not_of(' ');
  if (from == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(from);
  if (rest.starts_with("unlimited")) return std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  if (!NextField(rest, value)) return std::nullopt;
  return value;
}

std::optional<uids_t> Os_ParseUids(std::string_view status) {
  // The newline ties the match to the start of a line; the 5 characters skipped below are it and
  // "Uid:".
  size_t at = status.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = status.substr(at + 5);
  uids_t u;
  auto next = [&rest](uint32_t& v) {
    size_t from = rest.find_first_not_of(" \t");
    if (from == std::string_view::npos) return false;
    rest.remove_prefix(from);
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (ec != std::errc()) return false;
    rest.remove_prefix(size_t(end - rest.data()));
    return true;
  };
  if (!next(u.real) || !next(u.effective)) return std::nullopt;
  return u;
}

std::optional<cpuTicks_t> Os_ParseCpuTicks(std::string_view text) {
  // The blank after "cpu" keeps out the lines of single CPUs, such as "cpu0".
  if (!text.starts_with("cpu ")) return std::nullopt;
  std::string_view rest = text.substr(4);
  rest = rest.substr(0, rest.find('\n'));
  // user nice system idle iowait irq softirq steal (guest time is already in user and nice)
  uint64_t f[8] = {};
  int got = 0;
  while (got < 8 && NextField(rest, f[got])) ++got;
  if (got < 4) return std::nullopt;
  cpuTicks_t t;
  // For "cpu 10 2 3 80 5 1 1 0" busy is 10 + 2 + 3 + 1 + 1 + 0 = 17 and total is 17 + 80 + 5 =
  // 102.
  t.busy = f[0] + f[1] + f[2] + f[5] + f[6] + f[7];
  t.total = t.busy + f[3] + f[4];
  return t;
}

std::optional<cpuTicks_t> Os_CpuTicks() {
  char buf[512];
  int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0) return std::nullopt;
  return Os_ParseCpuTicks(std::string_view(buf, size_t(n)));
}

uint64_t Os_Hz() {
  static const uint64_t hz = [] {
    long v = sysconf(_SC_CLK_TCK);
    return v > 0 ? uint64_t(v) : uint64_t(100);
  }();
  return hz;
}

uint64_t Os_PageSize() {
  static const uint64_t size = [] {
    long v = sysconf(_SC_PAGESIZE);
    return v > 0 ? uint64_t(v) : uint64_t(4096);
  }();
  return size;
}

int64_t Os_BootSeconds() {
  // A failure is kept too: when btime can't be read, the boot time stays 0 for the rest of the
  // run.
  static const int64_t boot = [] {
    std::string text;
    if (Os_ReadAt(AT_FDCWD, "/proc/stat", 1 << 20, text) != 0) return int64_t(0);
    size_t at = text.find("\nbtime ");
    if (at == std::string::npos) return int64_t(0);
    std::string_view rest = std::string_view(text).substr(at + 7);
    int64_t v = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), v);
    return v;
  }();
  return boot;
}

procDir_t& procDir_t::operator=(procDir_t&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) close(fd);
    fd = o.fd;
    o.fd = -1;
  }
  return *this;
}

procDir_t::~procDir_t() {
  if (fd >= 0) close(fd);
}

int Os_ReadAt(int dirFd, const char* name, size_t limit, std::string& out) {
  int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  out.clear();
  size_t chunk = 4096;
  // Files in /proc commonly report size 0, so the length is found by reading until nothing comes.
  // Chunks double from 4096 bytes up to 65536.
  for (;;) {
    size_t have = out.size();
    // Tested before each read, so at most one chunk is held beyond the limit; a file of exactly
    // limit bytes passes.
    if (have > limit) {
      close(fd);
      out.clear();
      return EFBIG;
    }
    out.resize(have + chunk);
    ssize_t n = read(fd, out.data() + have, chunk);
    if (n < 0) {
      if (errno == EINTR) {
        // Takes back the bytes added for this read; left in, they would count as file text on the
        // next round.
        out.resize(have);
        continue;
      }
      // close may change errno, so it is saved first.
      int err = errno;
      close(fd);
      out.clear();
      return err;
    }
    out.resize(have + size_t(n));
    if (n == 0) break;
    if (chunk < 65536) chunk *= 2;
  }
  close(fd);
  if (out.size() > limit) {
    out.clear();
    return EFBIG;
  }
  return 0;
}

int64_t Os_StatCreated(const statLine_t& s) {
  return Os_CreatedFromTicks(Os_BootSeconds(), s.startTicks, Os_Hz());
}

opened_t Os_OpenProc(uint32_t pid, int64_t created) {
  opened_t r;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u", pid);
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    r.err = errno;
    return r;
  }
  // r owns the descriptor from here on, also when a later step fails: a caller must go by err, not
  // by whether dir is open.
  r.dir = procDir_t(fd);
  if (int err = Os_ReadAt(fd, "stat", 65536, r.statText)) {
    r.err = err;
    return r;
  }
  auto s = Os_ParseStat(r.statText);
  if (!s || Os_StatCreated(*s) != created) {
    r.err = ESRCH;
    return r;
  }
  r.stat = *s;
  return r;
}

bool Os_EachTask(int atFd, const char* path,
                 const std::function<bool(int taskFd, uint32_t tid)>& each) {
  int taskFd = openat(atFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (taskFd < 0) return false;
  // On success dir takes over taskFd and closedir closes it, so a callback must neither close it
  // nor keep it.
  DIR* dir = fdopendir(taskFd);
  if (!dir) {
    close(taskFd);
    return false;
  }
  while (dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (name[0] < '1' || name[0] > '9') continue;
    uint32_t tid = 0;
    auto [end, ec] = std::from_chars(name, name + std::strlen(name), tid);
    if (ec != std::errc() || *end != '\0') continue;
    if (!each(taskFd, tid)) break;
  }
  closedir(dir);
  return true;
}

std::optional<statLine_t> Os_TaskStat(int taskFd, uint32_t tid, std::string& text) {
  char path[32];
  std::snprintf(path, sizeof path, "%u/stat", tid);
  // The text is overwritten by each call, so the comm of an earlier result is no longer valid once
  // the same string is used again.
  if (Os_ReadAt(taskFd, path, 4096, text) != 0) return std::nullopt;  // ended meanwhile
  return Os_ParseStat(text);
}

}  // namespace dorv_lib::d_os::linux_os

namespace dorv_lib::d_os {

int64_t Os_CreatedNow() {
  // A process's start time is counted on the boot-time clock, in whole clock ticks.
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const uint64_t hz = linux_os::Os_Hz();
  constexpr uint64_t kNsPerSec = 1000000000;
  // The part of a second is rounded up, so a process that has already started doesn't get a later
  // tick than this one. At 100 ticks a second, 5.123 s gives 500 + 13 = 513, while a process
  // started at that moment counts 512.
  const uint64_t ticks =
      uint64_t(now.tv_sec) * hz + (uint64_t(now.tv_nsec) * hz + kNsPerSec - 1) / kNsPerSec;
  return Os_CreatedFromTicks(linux_os::Os_BootSeconds(), ticks, hz);
}

}  // namespace dorv_lib::d_os
