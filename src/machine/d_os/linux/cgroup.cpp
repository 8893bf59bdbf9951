#include "machine/d_os/linux/cgroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "machine/d_os/linux/procfs.h"

namespace dorv_lib::d_os::linux_os {
namespace {

constexpr const char* kBandPrefix = "dorv-idle-";
constexpr const char* kReliefPrefix = "dorv-relief-";
// Deep enough for any systemd tree; a walk never follows a loop of bind mounts forever.
constexpr int kMaxDepth = 16;
constexpr size_t kSmallFile = 65536;

// Reached through a function: the test binary's helpers run before static initialisation ends.
struct cgState_t {
  std::mutex lock;
  std::optional<cgTree_t> tree;
  bool found = false;
  std::string tag;  // what follows the prefix in the names of this dorv's groups
  std::string bandName;
  std::string reliefName;
  std::set<std::string> entered;  // the band groups this run has moved work into
};

cgState_t& State() {
  static cgState_t state;
  return state;
}

bool HasWord(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (list.substr(0, comma) == word) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool FileHasWord(const std::string& path, std::string_view word) {
  std::string text;
  if (Os_ReadAt(AT_FDCWD, path.c_str(), kSmallFile, text) != 0) return false;
  std::istringstream in(text);
  for (std::string w; in >> w;)
    if (w == word) return true;
  return false;
}

// From /proc/self/mountinfo: "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS ... - FSTYPE SOURCE SUPER".
std::optional<cgTree_t> FindTree() {
  std::string text;
  if (Os_ReadAt(AT_FDCWD, "/proc/self/mountinfo", 1 << 20, text) != 0) return std::nullopt;
  std::optional<cgTree_t> v2;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string id, parent, dev, root, mount;
    f >> id >> parent >> dev >> root >> mount;
    std::string word;
    while (f >> word && word != "-") {
    }
    std::string type, source, super;
    f >> type >> source >> super;
    if (type == "cgroup" && HasWord(super, "cpu") && root == "/") return cgTree_t{mount, false};
    if (type == "cgroup2" && !v2 && FileHasWord(mount + "/cgroup.controllers", "cpu"))
      v2 = cgTree_t{mount, true};
  }
  return v2;
}

std::string Parent(std::string_view group) {
  size_t slash = group.rfind('/');
  if (slash == 0 || slash == std::string_view::npos) return "/";
  return std::string(group.substr(0, slash));
}

std::string Path(const cgTree_t& tree, std::string_view group) {
  return group == "/" ? tree.mount : tree.mount + std::string(group);
}

int WriteText(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = write(fd, text.data(), text.size()) == ssize_t(text.size()) ? 0 : errno;
  close(fd);
  return err;
}

// The band gives way to every other group: cpu.idle where the kernel has it, else the smallest
// weight. On a hierarchy without the cpu controller neither file exists and the group only
// keeps the books. Not idle, it has an ordinary group's share: a band being emptied lets its
// processes run as their home group's do, so a fork under way there finishes while they wait
// to leave.
void MakeIdle(const cgTree_t& tree, const std::string& dir, bool idle = true) {
  if (WriteText(dir + "/cpu.idle", idle ? "1" : "0") != ENOENT) return;
  if (tree.v2)
    WriteText(dir + "/cpu.weight", idle ? "1" : "100");
  else
    WriteText(dir + "/cpu.shares", idle ? "2" : "1024");
}

int MoveTo(const cgTree_t& tree, std::string_view group, uint32_t pid) {
  return WriteText(Path(tree, group) + "/cgroup.procs", std::to_string(pid));
}

// Whether `base` (a group's last part) is `name`, or ends in "." and `name`.
bool IsNamed(std::string_view base, const std::string& name) {
  if (base == name) return true;
  return base.size() > name.size() + 1 && base.ends_with(name) &&
         base[base.size() - name.size() - 1] == '.';
}

bool IsBandName(std::string_view base) { return IsNamed(base, Cg_BandName()); }
bool IsReliefName(std::string_view base) { return IsNamed(base, Cg_ReliefName()); }

std::string_view BaseOf(std::string_view group) { return group.substr(group.rfind('/') + 1); }

// The group beside `home` named `name`.
std::string Beside(std::string_view home, const std::string& name) {
  if (home == "/") return "/" + name;
  return std::string(home) + "." + name;
}

// Makes the group `group` (with `make` run on a new one) and moves `pid` into it; a new group
// that took nothing is removed again. 0 or the errno.
int MoveInto(const cgTree_t& tree, const std::string& group, uint32_t pid,
             const std::function<void(const std::string& dir)>& make) {
  const std::string dir = Path(tree, group);
  if (mkdir(dir.c_str(), 0755) == 0)
    make(dir);
  else if (errno != EEXIST)
    return errno;
  int err = MoveTo(tree, group, pid);
  if (err != 0) rmdir(dir.c_str());  // fails while others are in it
  return err;
}

std::vector<uint32_t> ProcsOf(const cgTree_t& tree, std::string_view group) {
  std::vector<uint32_t> pids;
  std::string text;
  if (Os_ReadAt(AT_FDCWD, (Path(tree, group) + "/cgroup.procs").c_str(), 1 << 22, text) != 0)
    return pids;
  std::istringstream in(text);
  for (uint32_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

void FindBands(const cgTree_t& tree, const std::string& group, int depth,
               std::vector<std::string>& out) {
  if (depth > kMaxDepth) return;
  DIR* dir = opendir(Path(tree, group).c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    if (e->d_type != DT_DIR || e->d_name[0] == '.') continue;
    std::string child = (group == "/" ? "/" : group + "/") + e->d_name;
    if (IsBandName(e->d_name) || IsReliefName(e->d_name))
      out.push_back(child);
    else
      FindBands(tree, child, depth + 1, out);
  }
  closedir(dir);
}

}  // namespace

const std::optional<cgTree_t>& Cg_Tree() {
  cgState_t& st = State();
  std::lock_guard guard(st.lock);
  if (!st.found) {
    st.tree = FindTree();
    st.found = true;
  }
  return st.tree;
}

void Cg_UseTree(std::optional<cgTree_t> tree) {
  cgState_t& st = State();
  std::lock_guard guard(st.lock);
  st.tree = std::move(tree);
  st.found = true;
}

void Cg_SetScope(std::string_view key) {
  // FNV-1a: short, stable across runs and builds.
  uint32_t h = 2166136261u;
  for (char c : key) h = (h ^ uint8_t(c)) * 16777619u;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", h);
  cgState_t& st = State();
  std::lock_guard guard(st.lock);
  st.tag = hex;
  st.bandName = kBandPrefix + st.tag;
  st.reliefName = kReliefPrefix + st.tag;
}

namespace {

cgState_t& Named() {
  cgState_t& st = State();
  // Without a scope (a test of the machine layer alone) the groups are this run's own.
  if (st.tag.empty()) {
    st.tag = "p" + std::to_string(getpid());
    st.bandName = kBandPrefix + st.tag;
    st.reliefName = kReliefPrefix + st.tag;
  }
  return st;
}

}  // namespace

const std::string& Cg_BandName() {
  std::lock_guard guard(State().lock);
  return Named().bandName;
}

const std::string& Cg_ReliefName() {
  std::lock_guard guard(State().lock);
  return Named().reliefName;
}

std::optional<std::string> Cg_GroupOf(int dirFd, const cgTree_t& tree) {
  std::string text;
  if (Os_ReadAt(dirFd, "cgroup", kSmallFile, text) != 0) return std::nullopt;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t a = line.find(':');
    size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    std::string_view id = std::string_view(line).substr(0, a);
    std::string_view controllers = std::string_view(line).substr(a + 1, b - a - 1);
    bool match = tree.v2 ? (id == "0" && controllers.empty()) : HasWord(controllers, "cpu");
    if (match) return line.substr(b + 1);
  }
  return std::nullopt;
}

bool Cg_IsBand(std::string_view group) {
  return group.rfind('/') != std::string_view::npos && IsBandName(BaseOf(group));
}

bool Cg_IsRelief(std::string_view group) {
  return group.rfind('/') != std::string_view::npos && IsReliefName(BaseOf(group));
}

std::string Cg_BandFor(std::string_view group) { return Beside(group, Cg_BandName()); }

std::string Cg_ReliefFor(std::string_view group) { return Beside(group, Cg_ReliefName()); }

std::string Cg_HomeOf(std::string_view band) {
  const std::string& name = Cg_IsRelief(band) ? Cg_ReliefName() : Cg_BandName();
  if (band.ends_with("/" + name)) return Parent(band);
  return std::string(band.substr(0, band.size() - name.size() - 1));
}

bool Cg_CanBand(const cgTree_t& tree, std::string_view group) {
  // Another dorv's band (another user's, or another data folder's) is left to that dorv: a
  // second move would take the work out of the group its own put-back looks in.
  const std::string_view base = BaseOf(group);
  const bool ours = Cg_IsBand(group) || Cg_IsRelief(group);
  if (!ours && (base.find(kBandPrefix) != std::string_view::npos ||
                base.find(kReliefPrefix) != std::string_view::npos))
    return false;
  return faccessat(AT_FDCWD, Path(tree, group == "/" ? "/" : Parent(group)).c_str(), W_OK,
                   AT_EACCESS) == 0;
}

int Cg_Enter(const cgTree_t& tree, uint32_t pid, std::string_view from) {
  const bool relieved = Cg_IsRelief(from);
  const std::string band = Cg_BandFor(relieved ? Cg_HomeOf(from) : std::string(from));
  const int err = MoveInto(tree, band, pid, [&](const std::string& dir) { MakeIdle(tree, dir); });
  if (err != 0) return err;
  {
    cgState_t& st = State();
    std::lock_guard guard(st.lock);
    st.entered.insert(band);
  }
  // Back from relief: the relief group goes once it is empty.
  if (relieved) rmdir(Path(tree, from).c_str());
  return 0;
}

int Cg_Relieve(const cgTree_t& tree, uint32_t pid, std::string_view home) {
  // A new group has cpu.idle 0 and the default weight: its processes share the CPUs as their
  // home group's do.
  const int err = MoveInto(tree, Cg_ReliefFor(home), pid, [](const std::string&) {});
  if (err == 0) rmdir(Path(tree, Cg_BandFor(home)).c_str());  // fails while others are in it
  return err;
}

std::vector<uint32_t> Cg_Members() {
  std::vector<uint32_t> pids;
  const std::optional<cgTree_t> tree = Cg_Tree();
  cgState_t& st = State();
  std::lock_guard guard(st.lock);
  if (!tree) return pids;
  // A group that is gone (emptied and removed) is forgotten.
  std::erase_if(st.entered, [&](const std::string& band) {
    std::string text;
    if (Os_ReadAt(AT_FDCWD, (Path(*tree, band) + "/cgroup.procs").c_str(), 1 << 22, text) != 0)
      return true;
    std::istringstream in(text);
    for (uint32_t pid; in >> pid;) pids.push_back(pid);
    return false;
  });
  std::sort(pids.begin(), pids.end());
  return pids;
}

int Cg_Leave(const cgTree_t& tree, uint32_t pid, std::string_view band) {
  std::string home = Cg_HomeOf(band);
  int err = MoveTo(tree, home, pid);
  // A group that is gone gives ENOENT; its nearest living ancestor takes the process.
  while (err == ENOENT && home != "/") {
    home = Parent(home);
    err = MoveTo(tree, home, pid);
  }
  if (err == 0) rmdir(Path(tree, band).c_str());  // fails while others are still in it
  return err;
}

// A group whose processes keep forking must not hold the sweep forever.
constexpr int kSweepPasses = 16;

size_t Cg_Sweep(const cgTree_t& tree, const std::function<bool(uint32_t)>& each) {
  std::vector<std::string> bands;
  FindBands(tree, "/", 0, bands);
  size_t moved = 0;
  for (const std::string& band : bands) {
    MakeIdle(tree, Path(tree, band), false);
    // A fork under way copied its parent's mask before `each` changed it, and its child joins
    // the group the parent is in once it is done: a changed process stays in the group until
    // such a fork is done, and the group is read again until a pass moves nothing.
    for (int pass = 0; pass < kSweepPasses; ++pass) {
      const std::vector<uint32_t> pids = ProcsOf(tree, band);
      std::vector<uint32_t> changed;
      for (uint32_t pid : pids)
        if (each(pid)) changed.push_back(pid);
      if (!changed.empty()) Os_WaitForksDone(changed);
      bool any = false;
      for (uint32_t pid : pids)
        if (Cg_Leave(tree, pid, band) == 0) ++moved, any = true;
      if (!any) break;
    }
    rmdir(Path(tree, band).c_str());
  }
  return moved;
}

}  // namespace dorv_lib::d_os::linux_os
