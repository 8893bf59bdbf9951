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
#include <unordered_map>

#include "machine/d_os/linux/cgroup.h"
#include "machine/d_os/linux/procfs.h"
#include "machine/d_os/linux/statfds.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_os {
namespace {

using namespace linux_os;

// The kernel keeps only 15 bytes of a program's name.
constexpr size_t kCommBytes = 15;
// A known process's owner is looked at again every this many listings (see ReadKept).
constexpr uint64_t kOwnerEvery = 8;

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

execStamp_t StampOf(const statLine_t& s) { return {s.argStart, s.argEnd, s.envStart, s.envEnd}; }

// The first of `paths` whose base name begins with the kernel's cut name.
std::optional<std::string> Completing(const std::vector<std::string_view>& paths,
                                      std::string_view comm) {
  for (std::string_view path : paths) {
    std::string_view base = BaseName(path);
    if (base.starts_with(comm)) return std::string(base);
  }
  return std::nullopt;
}

// A name the kernel cut at 15 bytes, completed from the executable, else from argv[0], else
// from a later argument: for a "#!" script the executable and argv[0] are the interpreter's,
// and the script's path, whose base name the kernel cut, follows among the arguments.
// None when nothing begins with it.
std::optional<std::string> FullName(int procFd, uint32_t pid, std::string_view comm) {
  char path[48];
  std::snprintf(path, sizeof path, "%u/exe", pid);
  char target[4096];
  ssize_t n = readlinkat(procFd, path, target, sizeof target);
  if (n > 0) {
    std::string_view exe(target, size_t(n));
    if (exe.ends_with(" (deleted)")) exe.remove_suffix(10);
    if (auto name = Completing({exe}, comm)) return name;
  }
  std::snprintf(path, sizeof path, "%u/cmdline", pid);
  std::string cmdline;
  if (Os_ReadAt(procFd, path, 65536, cmdline) != 0) return std::nullopt;
  std::vector<std::string_view> args;
  for (size_t at = 0; at < cmdline.size();) {
    size_t end = std::min(cmdline.find('\0', at), cmdline.size());
    args.emplace_back(cmdline.data() + at, end - at);
    at = end + 1;
  }
  return Completing(args, comm);
}

// The runnable threads of a process in the background band, each with a counter that moves
// whenever the thread runs (its run time in ns from schedstat, else its CPU ticks).
void ListRunnable(int procFd, uint32_t pid, std::vector<std::pair<uint32_t, uint32_t>>& out) {
  char path[48];
  std::snprintf(path, sizeof path, "%u/task", pid);
  std::string text;
  Os_EachTask(procFd, path, [&](int taskFd, uint32_t tid) {
    auto s = Os_TaskStat(taskFd, tid, text);
    if (!s || s->state != 'R') return true;
    uint64_t counter = s->utime + s->stime;
    char name[32];
    std::snprintf(name, sizeof name, "%u/schedstat", tid);
    unsigned long long runNs = 0;
    if (Os_ReadAt(taskFd, name, 4096, text) == 0 && std::sscanf(text.c_str(), "%llu", &runNs) == 1)
      counter = runNs;
    out.emplace_back(tid, uint32_t(counter));
    return true;
  });
}

void Close(const statFds_t::entry_t& entry) {
  if (entry.fd >= 0) close(entry.fd);
  if (entry.dirFd >= 0) close(entry.dirFd);
}

// The owner of /proc/PID is the process's effective uid, worked out afresh at each stat, so it
// follows a setuid. Its files are another matter: a process that made itself non-dumpable has
// them owned by root, so the owner is never taken from the stat file.
std::optional<uid_t> Owner(int dirFd) {
  struct stat st;
  if (fstat(dirFd, &st) != 0) return std::nullopt;
  return st.st_uid;
}

// The parsed line of an open /proc/PID/stat. The owner is taken before, so a successful read shows
// that the process still lived when it was taken: once it has ended the read fails (ESRCH).
// `buf` holds the line, which `comm` points into.
std::optional<statLine_t> ReadStat(int fd, char* buf, size_t size) {
  ssize_t n;
  do n = pread(fd, buf, size, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  return Os_ParseStat(std::string_view(buf, size_t(n)));
}

// What one listing found of one process.
struct found_t {
  statLine_t stat;
  uid_t owner = 0;
  int64_t created = 0;
  statFds_t::entry_t* kept = nullptr;  // its kept descriptors, when it has them
};

// The stat line of a kept process, or none once it has ended.
std::optional<statLine_t> ReadKeptStat(const statFds_t::entry_t& e, char* buf, size_t size) {
  auto s = ReadStat(e.fd, buf, size);
  if (!s || Os_StatCreated(*s) != e.created) return std::nullopt;
  return s;
}

bool TakeOwner(statFds_t::entry_t& e) {
  auto owner = Owner(e.dirFd);
  if (owner) e.owner = *owner;
  return owner.has_value();
}

// A known process through its kept descriptors; none once it has ended (the pid may belong to
// a new process then, which the caller opens afresh). Its owner is looked at again only every
// few listings, spread over the processes, and in the listing that finds its name changed (an
// exec, which is how a setuid program takes its owner, as setpriv and su do): the stat of
// /proc/PID costs about as much as reading the stat file, and an owner changes far more rarely
// than once a second. A new program is never reported under the owner of the one before it.
std::optional<found_t> ReadKept(statFds_t::entry_t& e, uint32_t pid, uint64_t listing, char* buf,
                                size_t size) {
  if ((listing + pid) % kOwnerEvery == 0 && !TakeOwner(e)) return std::nullopt;
  auto s = ReadKeptStat(e, buf, size);
  if (s && (s->comm != e.comm || StampOf(*s) != e.stamp)) {
    // The owner again, then the line again: read after the owner, it shows the process still
    // lived when the owner was taken (an ended one's /proc/PID reads as root's).
    if (!TakeOwner(e)) return std::nullopt;
    s = ReadKeptStat(e, buf, size);
  }
  if (!s) return std::nullopt;
  return found_t{*s, e.owner, e.created, &e};
}

// A process opened by path: its descriptors are kept when `fds` has room, else closed again.
std::optional<found_t> ReadNew(int procFd, const char* pidText, uint32_t pid, statFds_t* fds,
                               char* buf, size_t size) {
  int dirFd = openat(procFd, pidText, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return std::nullopt;
  statFds_t::entry_t entry;
  entry.dirFd = dirFd;
  entry.fd = openat(dirFd, "stat", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  auto owner = Owner(dirFd);
  std::optional<statLine_t> s;
  if (entry.fd >= 0 && owner) s = ReadStat(entry.fd, buf, size);
  bool keep = s && fds && (fds->kept.size() + 1) * 2 <= fds->cap;
  if (!keep) {
    Close(entry);
    if (!s) return std::nullopt;
    return found_t{*s, *owner, Os_StatCreated(*s), nullptr};
  }
  entry.created = Os_StatCreated(*s);
  entry.seen = fds->listing;
  entry.owner = *owner;
  statFds_t::entry_t& kept = fds->kept[pid] = std::move(entry);
  return found_t{*s, *owner, kept.created, &kept};
}

// The program name, lower case. A name the kernel cut at 15 bytes is completed (FullName). The
// name made is kept with the descriptors and used again while the kernel's name and the exec
// stamp stay the same; a new one (an exec, a rename) makes it afresh. A cut name that could not
// be completed while the stamp did not show (in the middle of an exec, when argv reads empty)
// is made again at the next listing.
std::string NameOf(int procFd, uint32_t pid, const statLine_t& stat, statFds_t::entry_t* kept) {
  const std::string_view comm = stat.comm;
  const execStamp_t stamp = StampOf(stat);
  if (kept && kept->nameWhole && kept->comm == comm && kept->stamp == stamp) return kept->name;
  const bool cut = comm.size() == kCommBytes;
  std::optional<std::string> full = cut ? FullName(procFd, pid, comm) : std::nullopt;
  std::string name = full ? Os_CName(*full, 4096) : Os_CName(comm, 64);
  if (kept) {
    kept->comm = comm;
    kept->stamp = stamp;
    kept->name = name;
    kept->nameWhole = !cut || full || stamp.Shown();
  }
  return name;
}

// The time waited for a CPU, read only where it can matter and is likely to have moved: for an
// ordinary user's process (a system account's is never steered) that is runnable now or has run
// since the previous listing (one that did neither has not been waiting for a CPU). Reading it
// costs a file per thread. Without kept descriptors, only a runnable process is read.
uint64_t WaitOf(int procFd, const char* pidText, const found_t& f) {
  const statLine_t& s = f.stat;
  uint64_t ticks = s.utime + s.stime;
  statFds_t::entry_t* kept = f.kept;
  bool ran = kept && kept->ticks != ticks;
  if (kept) kept->ticks = ticks;
  uint64_t before = kept ? kept->waitTime : 0;
  if (Os_OwnerUid(f.owner) == 0 || (s.state != 'R' && !ran)) return before;
  auto waited =
      kept ? Os_WaitNs(kept->dirFd, ".", s.threads) : Os_WaitNs(procFd, pidText, s.threads);
  if (!waited) return before;
  uint64_t units = *waited / 100;
  if (kept) kept->waitTime = units;
  return units;
}

// The pid a /proc entry names, or 0 for an entry that is no process.
uint32_t PidOf(const char* name) {
  if (name[0] < '1' || name[0] > '9') return 0;
  uint32_t pid = 0;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9') return 0;
    pid = pid * 10 + uint32_t(*c - '0');
  }
  return pid;
}

// A kept entry for `pid` that still reads the process it was opened on; a stale one is closed.
std::optional<found_t> FindKept(statFds_t* fds, uint32_t pid, char* buf, size_t size) {
  if (!fds) return std::nullopt;
  auto it = fds->kept.find(pid);
  if (it == fds->kept.end()) return std::nullopt;
  if (auto f = ReadKept(it->second, pid, fds->listing, buf, size)) {
    it->second.seen = fds->listing;
    return f;
  }
  // The process it was opened on has ended; the pid may belong to a new one now.
  Close(it->second);
  fds->kept.erase(it);
  return std::nullopt;
}

// `inBand`: the processes in dorv's idle groups, sorted.
rawProc_t RawOf(int procFd, uint32_t pid, const char* pidText, const found_t& f,
                const std::vector<uint32_t>& inBand) {
  const uint64_t hz = Os_Hz();
  rawProc_t p;
  p.pid = pid;
  p.ppid = f.stat.ppid;
  p.pgrp = f.stat.pgrp;
  p.sid = f.stat.session;
  p.policy = f.stat.policy;
  p.uid = Os_OwnerUid(f.owner);
  p.created = f.created;
  p.cpuTime = (f.stat.utime + f.stat.stime) * (10000000 / hz);
  p.waitTime = WaitOf(procFd, pidText, f);
  p.memory = f.stat.rssPages * Os_PageSize();
  p.name = NameOf(procFd, pid, f.stat, f.kept);
  p.stamp = StampOf(f.stat);
  if (f.stat.policy == kSchedIdle || std::binary_search(inBand.begin(), inBand.end(), pid))
    ListRunnable(procFd, pid, p.threads);
  return p;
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
  if (fds) ++fds->listing;
  list.reserve(fds ? fds->kept.size() + 64 : 512);
  char buf[4096];
  const std::vector<uint32_t> inBand = Cg_Members();
  while (dirent* e = readdir(dir)) {
    uint32_t pid = PidOf(e->d_name);
    if (pid == 0) continue;
    auto found = FindKept(fds, pid, buf, sizeof buf);
    if (!found) found = ReadNew(procFd, e->d_name, pid, fds, buf, sizeof buf);
    if (found) list.push_back(RawOf(procFd, pid, e->d_name, *found, inBand));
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

void statFdsFree_t::operator()(statFds_t* fds) const { delete fds; }

statFds_t Os_NewStatFds() {
  // A desktop session often starts programs with a soft limit of 1,024 under a far higher hard
  // limit; two kept descriptors per process need more than that on a busy machine. The raise
  // stops at 16,384 (8,000 processes): programs dorv starts inherit the limit, and some still
  // use select(), which can't take descriptors above 1,023.
  static constexpr rlim_t kEnough = 16384;
  // What the rest of dorv may hold at once: the local API's connections (128 of its own user's
  // and 128 of others') and the program's own (display, bus, log, journal, the web view's pipes).
  constexpr rlim_t kLeaveFree = 512;
  static const rlim_t soft = [] {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return rlim_t(0);
    const rlim_t want = std::min(lim.rlim_max, kEnough);  // RLIM_INFINITY is the largest value
    if (lim.rlim_cur < want) {
      rlimit raised = lim;
      raised.rlim_cur = want;
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return want;
    }
    return lim.rlim_cur;
  }();
  const rlim_t usable = std::min(soft, kEnough);
  statFds_t fds;
  fds.cap = usable > kLeaveFree ? size_t(usable - kLeaveFree) : 0;
  return fds;
}

std::vector<rawProc_t> Os_ListProcs() { return ListProcs(nullptr); }

std::vector<rawProc_t> Os_ListProcs(statFds_t& fds) { return ListProcs(&fds); }

}  // namespace dorv_lib::d_os
