// The sampler's kept /proc/PID/stat descriptors: a kept descriptor never reads a newer process
// that got the same pid, the owner it reports follows a setuid, descriptors of ended processes
// are closed, and processes beyond the cap are still read.
#include "machine/d_os/linux/statfds.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "machine/children.h"
#include "machine/d_os/os.h"

using namespace dorv_lib;
using namespace dorv_test;

namespace {

// The child's side: only raw system calls, as it may be a bare clone of a threaded process.
// Takes the name, becomes `uid` (staying dumpable, so /proc shows its owner), and, when `gate`
// is open, waits for one byte and takes root back as its effective uid, as a set-user-ID
// program would. Then sleeps until killed.
[[noreturn]] void ChildBody(const char* name, uint32_t uid, int gate) {
  prctl(PR_SET_NAME, name);
  syscall(SYS_setgroups, 0, nullptr);
  syscall(SYS_setresgid, uid, uid, uid);
  // The gated child keeps root as its saved uid, so that it can take it back.
  syscall(SYS_setresuid, uid, uid, gate >= 0 ? 0 : uid);
  prctl(PR_SET_DUMPABLE, 1);
  if (gate >= 0) {
    char byte;
    while (syscall(SYS_read, gate, &byte, 1) < 0) {
    }
    syscall(SYS_setresuid, -1, 0, -1);
  }
  for (;;) pause();
}

// A child made with clone3, at pid `at` when it is not 0. -errno on failure.
pid_t Spawn(const char* name, pid_t at = 0, int gate = -1) {
  clone_args args{};
  args.exit_signal = SIGCHLD;
  pid_t want[1] = {at};
  if (at) {
    args.set_tid = uint64_t(uintptr_t(want));
    args.set_tid_size = 1;
  }
  long pid = syscall(SYS_clone3, &args, sizeof args);
  if (pid == 0) ChildBody(name, kUid, gate);
  return pid < 0 ? -errno : pid_t(pid);
}

void End(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Ends the child when a test leaves early.
struct ender_t {
  pid_t pid = -1;
  ~ender_t() {
    if (pid > 0) End(pid);
  }
};

// A sampler that can keep descriptors for every process of the machine, else none.
std::optional<d_os::sampler_t> RoomySampler() {
  d_os::sampler_t s = d_os::Os_NewSampler();
  if (s.fds->cap < 2 * (d_os::Os_ListProcs().size() + 64)) return std::nullopt;
  return s;
}

// Samples until the process shows `name` and `uid` (the child sets them after it starts).
const d_rules::proc_t* SampleUntil(d_os::sampler_t& s, d_os::sample_t& out, pid_t pid,
                                   const std::string& name, uint32_t uid) {
  for (int i = 0; i < 500; ++i) {
    out = d_os::Os_Sample(s);
    for (const auto& p : out.procs)
      if (p.pid == uint32_t(pid) && p.name == name && p.uid == uid) return &p;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

// Each process as (pid, start time), so that a reused pid is another process.
std::set<std::pair<uint32_t, int64_t>> Identities(const std::vector<d_os::rawProc_t>& list) {
  std::set<std::pair<uint32_t, int64_t>> ids;
  for (const auto& p : list) ids.insert({p.pid, p.created});
  return ids;
}

size_t OpenFds() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

}  // namespace

TEST(StatFds, AnEndedProcessNeverReadsAsTheNewOneWithItsPid) {
  if (geteuid() != 0) GTEST_SKIP() << "choosing a pid needs root";
  auto roomy = RoomySampler();
  if (!roomy) GTEST_SKIP() << "too few descriptors";
  d_os::sampler_t& s = *roomy;
  pid_t older = Spawn("dorv-older");
  ASSERT_GT(older, 0);
  ender_t endOlder{older};
  d_os::sample_t out;
  ASSERT_TRUE(SampleUntil(s, out, older, "dorv-older", kUid));
  ASSERT_TRUE(s.fds->kept.contains(uint32_t(older)));
  const int keptFd = s.fds->kept.at(uint32_t(older)).fd;
  const int64_t olderCreated = s.fds->kept.at(uint32_t(older)).created;

  End(older);
  endOlder.pid = -1;
  // The kernel's side: the descriptor still refers to the ended process and reads nothing.
  char buf[512];
  errno = 0;
  ssize_t n = pread(keptFd, buf, sizeof buf, 0);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ESRCH)) << n << " " << errno;

  // A new process with the very same pid, started at once (often within the same clock tick,
  // so even the start times may match).
  pid_t newer = Spawn("dorv-newer", older);
  if (newer == -EPERM || newer == -EEXIST) GTEST_SKIP() << "the pid could not be chosen";
  ASSERT_EQ(newer, older);
  ender_t endNewer{newer};
  n = pread(keptFd, buf, sizeof buf, 0);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ESRCH)) << "the old descriptor reads the new process";

  const auto* p = SampleUntil(s, out, newer, "dorv-newer", kUid);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->created, CreatedOf(newer));
  ASSERT_TRUE(s.fds->kept.contains(uint32_t(newer)));
  EXPECT_GE(s.fds->kept.at(uint32_t(newer)).created, olderCreated);
  for (const auto& q : out.procs) {
    if (q.pid == uint32_t(newer)) {
      EXPECT_EQ(q.name, "dorv-newer");
    }
  }
}

TEST(StatFds, TheOwnerFollowsASetuidThroughTheKeptDescriptor) {
  if (geteuid() != 0) GTEST_SKIP() << "changing a child's uid needs root";
  auto roomy = RoomySampler();
  if (!roomy) GTEST_SKIP() << "too few descriptors";
  d_os::sampler_t& s = *roomy;
  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ChildBody("dorv-setuid", kUid, gate[0]);
  ender_t end{pid};
  close(gate[0]);

  d_os::sample_t out;
  ASSERT_TRUE(SampleUntil(s, out, pid, "dorv-setuid", kUid));
  ASSERT_TRUE(s.fds->kept.contains(uint32_t(pid)));
  const int keptFd = s.fds->kept.at(uint32_t(pid)).fd;
  ASSERT_EQ(write(gate[1], "x", 1), 1);
  EXPECT_TRUE(SampleUntil(s, out, pid, "dorv-setuid", 0));
  // Read through the same descriptor all along.
  ASSERT_TRUE(s.fds->kept.contains(uint32_t(pid)));
  EXPECT_EQ(s.fds->kept.at(uint32_t(pid)).fd, keptFd);
  close(gate[1]);
}

TEST(StatFds, DescriptorsOfEndedProcessesAreClosed) {
  const size_t before = OpenFds();
  {
    auto roomy = RoomySampler();
    if (!roomy) GTEST_SKIP() << "too few descriptors";
    d_os::sampler_t& s = *roomy;
    std::vector<child_t> children;
    for (int i = 0; i < 12; ++i) {
      childOptions_t o;
      o.helper = "sleep";
      o.uid = geteuid() == 0 ? int(kUid) : -1;
      children.push_back(Start(o));
    }
    auto out = d_os::Os_Sample(s);
    for (const auto& c : children) EXPECT_TRUE(s.fds->kept.contains(uint32_t(c.pid))) << c.pid;
    EXPECT_EQ(s.fds->kept.size(), out.procs.size());
    // Two for each process, and the children's output pipes.
    EXPECT_EQ(OpenFds(), before + 2 * s.fds->kept.size() + children.size());

    for (auto& c : children) c.Stop();
    out = d_os::Os_Sample(s);
    for (const auto& c : children) EXPECT_FALSE(s.fds->kept.contains(uint32_t(c.pid))) << c.pid;
    EXPECT_EQ(s.fds->kept.size(), out.procs.size());
    children.clear();
    EXPECT_EQ(OpenFds(), before + 2 * s.fds->kept.size());
  }
  EXPECT_EQ(OpenFds(), before);
}

TEST(StatFds, ProcessesBeyondTheCapAreStillRead) {
  ASSERT_GT(d_os::Os_ListProcs().size(), 5u);
  for (size_t cap : {size_t(0), size_t(1), size_t(10)}) {
    const size_t before = OpenFds();
    d_os::statFds_t fds;
    fds.cap = cap;
    for (int round = 0; round < 2; ++round) {
      // The machine's processes come and go while the test runs; every one that was there
      // before the listing and still is after it must be in it.
      auto prior = Identities(d_os::Os_ListProcs());
      auto list = d_os::Os_ListProcs(fds);
      auto later = Identities(d_os::Os_ListProcs());
      EXPECT_EQ(fds.kept.size(), cap / 2);
      auto listed = Identities(list);
      EXPECT_TRUE(listed.contains({uint32_t(getpid()), CreatedOf(getpid())}));
      size_t stayed = 0;
      for (const auto& id : prior) {
        if (!later.contains(id)) continue;
        ++stayed;
        EXPECT_TRUE(listed.contains(id)) << "pid " << id.first << " with cap " << cap;
      }
      EXPECT_GT(stayed, 5u);
    }
    EXPECT_EQ(OpenFds(), before + cap / 2 * 2);
  }
  // A fresh table leaves room under the descriptor limit.
  rlimit lim{};
  d_os::statFds_t fds = d_os::Os_NewStatFds();
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  EXPECT_EQ(fds.cap + 512, std::min<rlim_t>(lim.rlim_cur, 16384));
}
