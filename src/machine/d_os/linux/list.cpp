// The process table from /proc: one read of /proc/PID/stat per process.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "machine/d_os/linux/procfs.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_os {
namespace {

using namespace linux_os;

// The kernel keeps only 15 bytes of a program's name. Names cut there are completed once per
// process (from the executable's or argv[0]'s base name) and kept until the process ends.
std::mutex longNamesLock;
std::unordered_map<procKey_t, std::string, procKeyHash_t> longNames;

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string FullName(int procFd, uint32_t pid, std::string_view comm) {
  char path[48];
  std::snprintf(path, sizeof path, "%u/exe", pid);
  char target[4096];
  ssize_t n = readlinkat(procFd, path, target, sizeof target);
  if (n > 0) {
    std::string_view exe(target, size_t(n));
    if (exe.ends_with(" (deleted)")) exe.remove_suffix(10);
    std::string_view base = BaseName(exe);
    if (base.starts_with(comm)) return std::string(base);
  }
  std::snprintf(path, sizeof path, "%u/cmdline", pid);
  std::string cmdline;
  if (Os_ReadAt(procFd, path, 65536, cmdline) == 0) {
    std::string_view argv0(cmdline.data(), std::min(cmdline.find('\0'), cmdline.size()));
    std::string_view base = BaseName(argv0);
    if (base.starts_with(comm)) return std::string(base);
  }
  return std::string(comm);
}

// The runnable threads of a process in the background band, each with a counter that moves
// whenever the thread runs (its run time in ns from schedstat, else its CPU ticks).
void ListRunnable(int procFd, uint32_t pid, std::vector<std::pair<uint32_t, uint32_t>>& out) {
  char path[48];
  std::snprintf(path, sizeof path, "%u/task", pid);
  int taskFd = openat(procFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (taskFd < 0) return;
  DIR* dir = fdopendir(taskFd);
  if (!dir) {
    close(taskFd);
    return;
  }
  std::string text;
  while (dirent* e = readdir(dir)) {
    uint32_t tid = 0;
    if (std::sscanf(e->d_name, "%u", &tid) != 1 || tid == 0) continue;
    std::snprintf(path, sizeof path, "%u/stat", tid);
    if (Os_ReadAt(taskFd, path, 4096, text) != 0) continue;
    auto s = Os_ParseStat(text);
    if (!s || s->state != 'R') continue;
    uint64_t counter = s->utime + s->stime;
    std::snprintf(path, sizeof path, "%u/schedstat", tid);
    unsigned long long runNs = 0;
    if (Os_ReadAt(taskFd, path, 4096, text) == 0 && std::sscanf(text.c_str(), "%llu", &runNs) == 1)
      counter = runNs;
    out.emplace_back(tid, uint32_t(counter));
  }
  closedir(dir);
}

}  // namespace

std::vector<rawProc_t> Os_ListProcs() {
  std::vector<rawProc_t> list;
  int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) return list;
  DIR* dir = fdopendir(procFd);
  if (!dir) {
    close(procFd);
    return list;
  }
  const uint64_t hz = Os_Hz();
  const uint64_t page = Os_PageSize();
  std::unordered_map<procKey_t, std::string, procKeyHash_t> names;
  std::unordered_map<procKey_t, std::string, procKeyHash_t> known;
  {
    std::lock_guard<std::mutex> hold(longNamesLock);
    known.swap(longNames);
  }
  char buf[4096];
  char path[48];
  while (dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (name[0] < '1' || name[0] > '9') continue;
    uint32_t pid = 0;
    bool digits = true;
    for (const char* c = name; *c; ++c) {
      if (*c < '0' || *c > '9') {
        digits = false;
        break;
      }
      pid = pid * 10 + uint32_t(*c - '0');
    }
    if (!digits) continue;
    std::snprintf(path, sizeof path, "%u/stat", pid);
    int fd = openat(procFd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    struct stat st;
    bool owned = fstat(fd, &st) == 0;
    close(fd);
    if (n <= 0 || !owned) continue;
    auto s = Os_ParseStat(std::string_view(buf, size_t(n)));
    if (!s) continue;
    rawProc_t p;
    p.pid = pid;
    p.ppid = s->ppid;
    // /proc/PID belongs to the process's effective uid (root for one that is not dumpable).
    p.uid = Os_OwnerUid(st.st_uid);
    p.created = Os_StatCreated(*s);
    p.cpuTime = (s->utime + s->stime) * (10000000 / hz);
    p.memory = s->rssPages * page;
    if (s->comm.size() == 15) {
      procKey_t key{pid, p.created};
      auto it = known.find(key);
      std::string full = it != known.end() ? std::move(it->second)
                                           : Os_CName(FullName(procFd, pid, s->comm), 4096);
      p.name = full;
      names.emplace(key, std::move(full));
    } else {
      p.name = Os_CName(s->comm, 64);
    }
    if (s->policy == kSchedIdle) ListRunnable(procFd, pid, p.threads);
    list.push_back(std::move(p));
  }
  closedir(dir);
  std::lock_guard<std::mutex> hold(longNamesLock);
  for (auto& [key, value] : names) longNames.insert_or_assign(key, std::move(value));
  return list;
}

}  // namespace dorv_lib::d_os
