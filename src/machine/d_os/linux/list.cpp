// The process table from /proc: one read of /proc/PID/stat per process, through a descriptor kept
// open across listings where the caller keeps a table of them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

void Close(const statFds_t::entry_t& entry) {
  if (entry.fd >= 0) close(entry.fd);
  if (entry.dirFd >= 0) close(entry.dirFd);
}

// The owner (from `ownerFd`) and the parsed stat line of an open /proc/PID/stat. The owner is
// taken first, so a successful read shows that the process still lived when it was taken. None
// once the process has ended (the read then fails with ESRCH) or when the line is malformed.
// `buf` holds the line, which `comm` points into.
std::optional<statLine_t> ReadStat(int fd, int ownerFd, char* buf, size_t size, uid_t& owner) {
  struct stat st;
  if (fstat(ownerFd, &st) != 0) return std::nullopt;
  ssize_t n;
  do n = pread(fd, buf, size, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  owner = st.st_uid;
  return Os_ParseStat(std::string_view(buf, size_t(n)));
}

std::vector<rawProc_t> ListProcs(statFds_t* fds) {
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
  if (fds) ++fds->listing;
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
    // /proc/PID belongs to the process's effective uid (root for one that is not dumpable). The
    // kernel works the owner of the directory out afresh at each fstat, so it follows a setuid;
    // an open stat file keeps the owner it had when last looked up by path, so the kept pair
    // takes the owner from the directory and the line from the file.
    uid_t owner = 0;
    std::optional<statLine_t> s;
    int64_t created = 0;
    if (fds) {
      auto it = fds->kept.find(pid);
      if (it != fds->kept.end()) {
        s = ReadStat(it->second.fd, it->second.dirFd, buf, sizeof buf, owner);
        if (s && Os_StatCreated(*s) == it->second.created) {
          it->second.seen = fds->listing;
          created = it->second.created;
        } else {
          // The process it was opened on has ended; the pid may belong to a new one now.
          s.reset();
          Close(it->second);
          fds->kept.erase(it);
        }
      }
    }
    if (!s) {
      // Opened by path, the file's owner is current too.
      bool keep = fds && (fds->kept.size() + 1) * 2 <= fds->cap;
      int dirFd = -1, fd = -1;
      if (keep) {
        std::snprintf(path, sizeof path, "%u", pid);
        dirFd = openat(procFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) continue;
        fd = openat(dirFd, "stat", O_RDONLY | O_CLOEXEC | O_NOCTTY);
      } else {
        std::snprintf(path, sizeof path, "%u/stat", pid);
        fd = openat(procFd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
      }
      statFds_t::entry_t entry{fd, dirFd, 0, fds ? fds->listing : 0};
      if (fd >= 0) s = ReadStat(fd, fd, buf, sizeof buf, owner);
      if (s) created = entry.created = Os_StatCreated(*s);
      if (s && keep)
        fds->kept[pid] = entry;
      else
        Close(entry);
      if (!s) continue;
    }
    rawProc_t p;
    p.pid = pid;
    p.ppid = s->ppid;
    p.uid = Os_OwnerUid(owner);
    p.created = created;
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
  if (fds) {
    // Processes no longer listed have ended: their descriptors go.
    std::erase_if(fds->kept, [fds](auto& entry) {
      if (entry.second.seen == fds->listing) return false;
      Close(entry.second);
      return true;
    });
  }
  std::lock_guard<std::mutex> hold(longNamesLock);
  for (auto& [key, value] : names) longNames.insert_or_assign(key, std::move(value));
  return list;
}

}  // namespace

statFds_t::statFds_t(statFds_t&& o) noexcept
    : kept(std::move(o.kept)), cap(o.cap), listing(o.listing) {
  o.kept.clear();
}

statFds_t& statFds_t::operator=(statFds_t&& o) noexcept {
  if (this != &o) {
    CloseAll();
    kept = std::move(o.kept);
    o.kept.clear();
    cap = o.cap;
    listing = o.listing;
  }
  return *this;
}

statFds_t::~statFds_t() { CloseAll(); }

void statFds_t::CloseAll() {
  for (auto& [pid, entry] : kept) Close(entry);
  kept.clear();
}

statFds_t Os_NewStatFds() {
  // A desktop session often starts programs with a soft limit of 1,024 under a far higher hard
  // limit; one kept descriptor per process needs more than that on a busy machine.
  static const rlim_t soft = [] {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return rlim_t(0);
    rlim_t want =
        lim.rlim_max == RLIM_INFINITY ? rlim_t(65536) : std::min<rlim_t>(lim.rlim_max, 65536);
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < want) {
      rlimit raised = lim;
      raised.rlim_cur = want;
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return want;
    }
    return lim.rlim_cur == RLIM_INFINITY ? rlim_t(65536) : lim.rlim_cur;
  }();
  constexpr rlim_t kLeaveFree = 256;
  const rlim_t usable = std::min<rlim_t>(soft, 65536);
  statFds_t fds;
  fds.cap = usable > kLeaveFree ? size_t(usable - kLeaveFree) : 0;
  return fds;
}

std::vector<rawProc_t> Os_ListProcs() { return ListProcs(nullptr); }

std::vector<rawProc_t> Os_ListProcs(statFds_t& fds) { return ListProcs(&fds); }

}  // namespace dorv_lib::d_os
