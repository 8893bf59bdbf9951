// The band's CPU groups and CPU masks on real children of the test, run as another uid: this
// machine's cgroup v1 cpu hierarchy, and its cgroup v2 mount (which has no cpu controller, so
// there the groups only keep the books). Every group made here is removed, also on failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "d_local/json.h"
#include "d_local/records.h"
#include "machine/children.h"
#include "machine/d_os/linux/cgroup.h"
#include "machine/d_os/linux/procfs.h"
#include "machine/d_os/os.h"

#ifndef SCHED_RESET_ON_FORK
// sched_getscheduler can return this bit mixed into the policy, so it is masked off before
// policies are compared. Defined here for headers that lack it.
#define SCHED_RESET_ON_FORK 0x40000000
#endif

using namespace dorv_lib;
using namespace dorv_test;
namespace lo = dorv_lib::d_os::linux_os;
using d_local::levers_t;

namespace {

constexpr uint32_t kIdle = d_local::PRIORITY_IDLE;
constexpr uint32_t kNormal = d_local::PRIORITY_NORMAL;

levers_t Levers(uint32_t priority, std::optional<uint64_t> affinity = std::nullopt,
                std::optional<std::vector<uint32_t>> ownIdle = std::nullopt) {
  levers_t l;
  l.priority = priority;
  l.affinity = affinity;
  l.ownIdle = std::move(ownIdle);
  return l;
}

// A failed read is recorded and gives default levers, so the test goes on to its own checks and
// std::get does not throw. The creation time goes with the pid because a pid can be reused.
levers_t Read(pid_t pid) {
  auto r = d_os::Os_ReadLevers(uint32_t(pid), CreatedOf(pid));
  EXPECT_TRUE(std::holds_alternative<levers_t>(r));
  return std::holds_alternative<levers_t>(r) ? std::get<levers_t>(r) : levers_t{};
}

// Os_SetLevers returns a value only when it failed, hence the negation.
bool Set(pid_t pid, const levers_t& l) {
  return !d_os::Os_SetLevers(uint32_t(pid), CreatedOf(pid), l).has_value();
}

// The question mark given for an unreadable group cannot be mistaken for a real one, whose path
// starts with a slash.
std::string GroupOf(pid_t pid, const lo::cgTree_t& tree) {
  lo::procDir_t dir(open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY));
  return lo::Cg_GroupOf(dir.fd, tree).value_or("?");
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Bit n of the mask stands for CPU n, so 0x2 is CPU 1 alone. The call takes a thread id and leaves
// the process's other threads as they were.
void Pin(pid_t tid, uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu)
    if ((mask >> cpu) & 1) CPU_SET(cpu, &set);
  ASSERT_EQ(sched_setaffinity(tid, sizeof set, &set), 0);
}

int Count(const std::vector<int>& v, int policy) {
  return int(std::count(v.begin(), v.end(), policy));
}

// Counts threads besides the main one: Workload(3) runs four, which is why the policy checks
// expect 4. It waits for both the ready text and the thread count, so no thread is still being
// started when a test begins to change them.
child_t Workload(int threads) {
  childOptions_t o;
  o.helper = "threads";
  o.args = {std::to_string(threads), "sleep"};
  o.uid = int(kUid);
  child_t c = Start(o);
  EXPECT_NE(c.ReadUntil("ready").find("ready"), std::string::npos);
  EXPECT_TRUE(WaitThreads(c.pid, size_t(threads) + 1));
  return c;
}

// Moves the test's own child into `group` of `tree`, as someone other than dorv would.
void MoveInto(const lo::cgTree_t& tree, const std::string& group, pid_t pid) {
  // Writing a pid to cgroup.procs moves the whole process with its threads. The root group is
  // named by a slash alone, which is left out so that the path does not get two.
  std::ofstream out(tree.mount + (group == "/" ? "" : group) + "/cgroup.procs");
  out << pid;
}

// A child the forkonsignal helper forks when signalled, killed when the test ends; pid -1 when
// the helper said none.
struct forked_t {
  pid_t pid = -1;
  std::string said;
  explicit forked_t(child_t& w) {
    if (kill(w.pid, SIGUSR1) != 0) return;
    said = w.ReadUntil("\n", 5000) + w.ReadUntil("\n", 100);
    const size_t at = said.find("child ");
    // 6 is the length of "child " with its space, so the number is read from just behind it.
    if (at != std::string::npos) pid = pid_t(std::atoi(said.c_str() + at + 6));
  }
  ~forked_t() {
    // The test for a positive pid matters: kill with -1 would signal every process this user may
    // signal, and these tests run as root.
    if (pid > 0) kill(pid, SIGKILL);
  }
};

// A skip in SetUp keeps the test body from running, so the tests use tree without checking that it
// was found.
class BandGroups : public ::testing::Test {
 protected:
  lo::cgTree_t tree;
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to write the cgroup tree";
    const auto& found = lo::Cg_Tree();
    if (!found) GTEST_SKIP() << "no cgroup hierarchy with the cpu controller";
    tree = *found;
  }
};

// A group of the test's own, removed whatever happens.
struct testGroup_t {
  lo::cgTree_t tree;
  std::string group;
  testGroup_t(const lo::cgTree_t& t, std::string g) : tree(t), group(std::move(g)) {
    mkdir((tree.mount + group).c_str(), 0755);
  }
  // The kernel removes a cgroup only when it holds no processes and no child groups. So the groups
  // directly inside are emptied into the root and removed first, then the group itself. Groups
  // nested deeper are not handled.
  ~testGroup_t() {
    std::error_code ec;
    // With an error code, a group that is already gone gives no entries, where the plain form
    // would throw inside a destructor.
    for (const auto& e : std::filesystem::directory_iterator(tree.mount + group, ec)) {
      if (!e.is_directory()) continue;
      for (pid_t pid : Pids(e.path().string())) MoveInto(tree, "/", pid);
      rmdir(e.path().c_str());
    }
    for (pid_t pid : Pids(tree.mount + group)) MoveInto(tree, "/", pid);
    rmdir((tree.mount + group).c_str());
  }
  // Reads the whole list before the caller moves anything, since moving a process changes the file
  // being read.
  static std::vector<pid_t> Pids(const std::string& dir) {
    std::vector<pid_t> pids;
    std::ifstream in(dir + "/cgroup.procs");
    for (pid_t p; in >> p;) pids.push_back(p);
    return pids;
  }
};

}  // namespace

TEST_F(BandGroups, HeldWorkIsInAnIdleGroupBesideItsOwnAndBackAfterPutBack) {
  child_t w = Workload(3);
  // Read from the running child, since the test itself may have been started in any group.
  const std::string home = GroupOf(w.pid, tree);
  const std::string band = lo::Cg_BandFor(home);
  ASSERT_TRUE(Set(w.pid, Levers(kIdle)));
  EXPECT_EQ(GroupOf(w.pid, tree), band);
  EXPECT_EQ(Count(Policies(w.pid), SCHED_OTHER), 4) << "the group is the band: no policy changes";
  // Not every kernel offers cpu.idle, so its value is checked only where the file is there.
  if (Exists(tree.mount + band + "/cpu.idle")) {
    EXPECT_EQ(FileText(tree.mount + band + "/cpu.idle"), "1\n");
  }
  EXPECT_EQ(Read(w.pid).priority, kIdle);

  ASSERT_TRUE(Set(w.pid, Levers(kNormal)));
  EXPECT_EQ(GroupOf(w.pid, tree), home);
  EXPECT_EQ(Count(Policies(w.pid), SCHED_OTHER), 4);
  EXPECT_FALSE(Exists(tree.mount + band)) << "an emptied band group is removed";
}

TEST_F(BandGroups, ChildrenAreBornInTheBandAndClearingTheBandFindsThem) {
  childOptions_t o;
  o.helper = "forkonsignal";
  o.uid = int(kUid);
  child_t w = Start(o);
  ASSERT_NE(w.ReadUntil("ready").find("ready"), std::string::npos);
  const std::string home = GroupOf(w.pid, tree);
  ASSERT_TRUE(Set(w.pid, Levers(kIdle)));
  // Forked once the parent is in the band, the child is born in the group.
  const forked_t forked(w);
  const pid_t child = forked.pid;
  ASSERT_GT(child, 0) << forked.said;
  EXPECT_EQ(GroupOf(child, tree), lo::Cg_BandFor(home));
  EXPECT_EQ(Count(Policies(child), SCHED_OTHER), 1);

  // Putting the parent back names only the parent; the child stays until the band is cleared.
  ASSERT_TRUE(Set(w.pid, Levers(kNormal)));
  EXPECT_EQ(GroupOf(child, tree), lo::Cg_BandFor(home));
  // No roots are given, so being in the band's group is all that leads to the child. The count is
  // 1 because the parent is already back home.
  EXPECT_EQ(d_os::Os_ClearBand({}), 1u);
  EXPECT_EQ(GroupOf(child, tree), home);
  EXPECT_EQ(Count(Policies(child), SCHED_OTHER), 1);
  EXPECT_FALSE(Exists(tree.mount + lo::Cg_BandFor(home)));
}

// Relieved, held work leaves the idle group for dorv's relief group beside it and keeps its
// fence: what it forks then is born there, where put-back finds it, and it goes back to the idle
// group when the relief ends.
TEST_F(BandGroups, ReliefMovesWorkToTheReliefGroupWhereWhatItForksIsFound) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "needs 2 CPUs";
  childOptions_t o;
  o.helper = "forkonsignal";
  o.uid = int(kUid);
  child_t w = Start(o);
  ASSERT_NE(w.ReadUntil("ready").find("ready"), std::string::npos);
  const std::string home = GroupOf(w.pid, tree);
  const std::string relief = lo::Cg_ReliefFor(home);
  const levers_t original = Read(w.pid);
  ASSERT_TRUE(original.affinity);
  // The original mask without CPU 0: 0xF becomes 0xE. On a single CPU nothing would be left, hence
  // the skip above.
  const uint64_t fence = *original.affinity & ~uint64_t(1);
  ASSERT_TRUE(Set(w.pid, Levers(kIdle, fence)));

  // As with Os_SetLevers, a returned value means failure.
  ASSERT_FALSE(d_os::Os_Relieve(uint32_t(w.pid), CreatedOf(w.pid), Levers(kNormal, fence)));
  EXPECT_EQ(GroupOf(w.pid, tree), relief);
  EXPECT_FALSE(Exists(tree.mount + lo::Cg_BandFor(home))) << "the emptied idle group goes";
  if (Exists(tree.mount + relief + "/cpu.idle")) {
    EXPECT_EQ(FileText(tree.mount + relief + "/cpu.idle"), "0\n");
  }
  EXPECT_EQ(Read(w.pid).priority, kNormal);
  EXPECT_EQ(MaskOf(w.pid), fence) << "relief keeps the fence";
  const forked_t forked(w);
  const pid_t child = forked.pid;
  ASSERT_GT(child, 0) << forked.said;
  EXPECT_EQ(GroupOf(child, tree), relief);
  EXPECT_EQ(MaskOf(child), fence);

  ASSERT_TRUE(Set(w.pid, Levers(kIdle, fence)));
  EXPECT_EQ(GroupOf(w.pid, tree), lo::Cg_BandFor(home)) << "steered again";
  // The original levers name the mask from before the fence, so the parent loses both the group
  // and the fence here. The child is not named and keeps both.
  ASSERT_TRUE(Set(w.pid, original));
  EXPECT_EQ(GroupOf(w.pid, tree), home);
  EXPECT_EQ(MaskOf(w.pid), original.affinity);

  // The child is in no entry: clearing the band finds it in the relief group.
  d_os::bandRoot_t root;
  // A group does not record CPU masks, so the root supplies them: which mask was dorv's fence, and
  // which one the work had before. The checks below expect the child to end on the second.
  root.pid = uint32_t(w.pid);
  root.created = CreatedOf(w.pid);
  root.fences = {fence};
  root.home = original.affinity;
  EXPECT_EQ(d_os::Os_ClearBand({root}), 1u);
  EXPECT_EQ(GroupOf(child, tree), home);
  EXPECT_EQ(MaskOf(child), original.affinity);
  EXPECT_EQ(Count(Policies(child), SCHED_OTHER), 1);
  EXPECT_FALSE(Exists(tree.mount + relief));
}

// A fenced process forking all along is put back again and again, a fork under way each time
// perhaps: whatever it forked ends up in dorv's group, where clearing the band finds it, or with
// the mask it had before the fence, never outside the group on the fence.
TEST_F(BandGroups, WhatFencedWorkWasForkingAsItLeftIsInTheGroupOrOffTheFence) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "needs 2 CPUs";
  childOptions_t o;
  o.program = "/bin/sh";
  // Each pass starts a subshell that leaves a sleep running behind it, then counts to 300, which
  // spaces the forks out.
  o.args = {"-c", "while :; do (sleep 60 &); i=0; while [ $i -lt 300 ]; do i=$((i+1)); done; done"};
  o.uid = int(kUid);
  // The sleeps outlive the subshell that started them and get another parent, so the session id is
  // what still ties them to this shell.
  o.session = true;
  child_t w = Start(o);
  const sessionKill_t killSession{w.pid};
  const std::string home = GroupOf(w.pid, tree);
  const levers_t original = Read(w.pid);
  ASSERT_TRUE(original.affinity);
  const uint64_t fence = *original.affinity & ~uint64_t(1);
  // Whether a fork is under way at the moment of put-back is a matter of chance, so one round
  // would show little.
  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(Set(w.pid, Levers(kIdle, fence)));
    // Gives the shell 20 ms on the fence, time to fork before it is put back.
    usleep(20000);
    ASSERT_TRUE(Set(w.pid, original));
    ASSERT_EQ(GroupOf(w.pid, tree), home);
  }
  d_os::bandRoot_t root;
  root.pid = uint32_t(w.pid);
  root.created = CreatedOf(w.pid);
  root.fences = {fence};
  root.home = original.affinity;
  // The count is not checked, because how many children were caught in the group differs from run
  // to run.
  d_os::Os_ClearBand({root});
  std::string fenced;
  int children = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Only the directories in /proc with all-digit names are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    // A process that ended during the walk gives -1 here and is passed over like those of other
    // sessions.
    if (getsid(pid) != w.pid || pid == w.pid) continue;
    ++children;
    if (MaskOf(pid) == fence) fenced += " " + name + " (" + GroupOf(pid, tree) + ")";
  }
  // Without a child to look at, the empty list below would prove nothing.
  EXPECT_GT(children, 0);
  EXPECT_EQ(fenced, "") << "on the fence after the band was cleared, of " << children;
}

TEST_F(BandGroups, LeavingTheGroupByAnotherHandReadsAsAChange) {
  child_t w = Workload(2);
  const std::string home = GroupOf(w.pid, tree);
  ASSERT_TRUE(Set(w.pid, Levers(kIdle)));
  // Moves the process without Os_SetLevers, so the change can show only when the levers are read
  // again.
  MoveInto(tree, home, w.pid);
  EXPECT_EQ(Read(w.pid).priority, kNormal) << "out of the group is out of the band";
  ASSERT_TRUE(Set(w.pid, Levers(kNormal)));
  EXPECT_EQ(Count(Policies(w.pid), SCHED_OTHER), 3);
  // The work left the band by another hand, so the test removes the group itself; if it is already
  // gone, rmdir merely fails.
  rmdir((tree.mount + lo::Cg_BandFor(home)).c_str());
}

TEST_F(BandGroups, WhenItsOwnGroupIsGoneWorkGoesBackToTheNearestAncestor) {
  const std::string outer = "/dorv-test-" + std::to_string(getpid());
  // Declared before the workload, so it is destroyed after it and its cleanup comes last.
  testGroup_t group(tree, outer);
  mkdir((tree.mount + outer + "/inner").c_str(), 0755);
  child_t w = Workload(1);
  MoveInto(tree, outer + "/inner", w.pid);
  ASSERT_EQ(GroupOf(w.pid, tree), outer + "/inner");
  ASSERT_TRUE(Set(w.pid, Levers(kIdle)));
  // The band group is a sibling named after the home group, not a child of it. That is why the
  // emptied home can be removed below while its work is still held.
  EXPECT_EQ(GroupOf(w.pid, tree), outer + "/inner." + lo::Cg_BandName());
  ASSERT_EQ(rmdir((tree.mount + outer + "/inner").c_str()), 0);
  ASSERT_TRUE(Set(w.pid, Levers(kNormal)));
  // The path /inner no longer exists, so the work lands one level up.
  EXPECT_EQ(GroupOf(w.pid, tree), outer);
  MoveInto(tree, "/", w.pid);
}

TEST_F(BandGroups, WorkWhoseMainThreadEndedIsStillHeldAndPutBackWhole) {
  childOptions_t o;
  o.helper = "threads";
  o.args = {"3", "leaderexits"};
  o.uid = int(kUid);
  child_t w = Start(o);
  ASSERT_NE(w.ReadUntil("ready").find("ready"), std::string::npos);
  const std::string path = "/proc/" + std::to_string(w.pid) + "/stat";
  // A main thread that ends before the others stays as a zombie, state Z, and the pid remains
  // valid until the last thread is gone.
  auto leaderEnded = [&] {
    std::string stat;
    return lo::Os_ReadAt(AT_FDCWD, path.c_str(), 4096, stat) == 0 &&
           lo::Os_ParseStat(stat)->state == 'Z';
  };
  // Waits at most 500 times 10 ms, about 5 s, for the main thread to end.
  for (int i = 0; i < 500 && !leaderEnded(); ++i) usleep(10000);
  ASSERT_TRUE(leaderEnded());
  // The ended main thread is still listed among the tasks, so it is left out and the three live
  // threads remain.
  std::vector<pid_t> live;
  for (pid_t t : Tids(w.pid))
    if (t != w.pid) live.push_back(t);
  ASSERT_EQ(live.size(), 3u);
  // The threads' own group: an exited leader shows none of the v1 hierarchy's.
  auto groupOf = [&](pid_t tid) {
    lo::procDir_t dir(
        open(("/proc/" + std::to_string(w.pid) + "/task/" + std::to_string(tid)).c_str(),
             O_RDONLY | O_DIRECTORY));
    return lo::Cg_GroupOf(dir.fd, tree).value_or("?");
  };
  const std::string home = groupOf(live[0]);
  auto policies = [&](int policy) {
    for (pid_t t : live)
      if ((sched_getscheduler(t) & ~SCHED_RESET_ON_FORK) != policy) return false;
    return true;
  };

  ASSERT_TRUE(Set(w.pid, Levers(kIdle)));
  for (pid_t t : live) EXPECT_EQ(groupOf(t), lo::Cg_BandFor(home)) << t;
  EXPECT_TRUE(policies(SCHED_OTHER));
  EXPECT_EQ(Read(w.pid).priority, kIdle) << "still held: the recheck sees no change";

  ASSERT_TRUE(Set(w.pid, Levers(kNormal)));
  for (pid_t t : live) EXPECT_EQ(groupOf(t), home) << t;
  EXPECT_TRUE(policies(SCHED_OTHER));
  EXPECT_EQ(Read(w.pid).priority, kNormal);
}

TEST(BandV2, TheUnifiedHierarchyKeepsTheBooks) {
  const lo::cgTree_t v2{"/sys/fs/cgroup/unified", true};
  if (geteuid() != 0 || !Exists(v2.mount + "/cgroup.procs")) GTEST_SKIP() << "no cgroup v2 mount";
  const std::optional<lo::cgTree_t> saved = lo::Cg_Tree();
  // The tree in use is shared by the whole process. A destructor puts the old one back even when a
  // failed ASSERT leaves the test early, and the old one may be none at all.
  struct restore_t {
    std::optional<lo::cgTree_t> tree;
    ~restore_t() { lo::Cg_UseTree(tree); }
  } restore{saved};
  lo::Cg_UseTree(v2);
  child_t w = Workload(2);
  const std::string home = GroupOf(w.pid, v2);
  ASSERT_TRUE(Set(w.pid, Levers(kIdle)));
  EXPECT_EQ(GroupOf(w.pid, v2), lo::Cg_BandFor(home));
  EXPECT_EQ(Read(w.pid).priority, kIdle);
  ASSERT_TRUE(Set(w.pid, Levers(kNormal)));
  EXPECT_EQ(GroupOf(w.pid, v2), home);
  EXPECT_FALSE(Exists(v2.mount + lo::Cg_BandFor(home)));

  // Killed while held: the sweep finds the emptied group and removes it.
  ASSERT_TRUE(Set(w.pid, Levers(kIdle)));
  w.Stop();
  d_os::Os_ClearBand({});
  EXPECT_FALSE(Exists(v2.mount + lo::Cg_BandFor(home)));
}

TEST(BandMask, TheFenceReachesEveryThreadAndComesBackExactly) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 4) GTEST_SKIP() << "needs 4 CPUs";
  child_t w = Workload(3);
  const std::vector<pid_t> tids = Tids(w.pid);
  // Takes a thread other than the main one, from whichever end of the list has it.
  const pid_t pinned = tids.back() != w.pid ? tids.back() : tids.front();
  Pin(pinned, 0x2);  // the program's own choice
  const levers_t original = Read(w.pid);
  ASSERT_TRUE(original.affinity);
  const uint64_t all = *original.affinity;

  for (const uint64_t fence : {all & ~uint64_t(0x3), all & ~uint64_t(0xF)}) {
    ASSERT_TRUE(Set(w.pid, Levers(kIdle, fence)));
    // The pinned thread keeps 0x2 although neither fence contains CPU 1: a mask the program chose
    // itself is left alone. The second fence is set over the first with no put-back between, so
    // threads already fenced must still be told apart from the pinned one.
    for (pid_t t : Tids(w.pid)) EXPECT_EQ(MaskOf(t), t == pinned ? 0x2 : fence) << t;
  }
  ASSERT_TRUE(Set(w.pid, original));
  for (pid_t t : Tids(w.pid)) EXPECT_EQ(MaskOf(t), t == pinned ? 0x2 : all) << t;
}

TEST(BandOwnIdle, AProgramsOwnIdleThreadStaysIdleThroughLoweredPutBackAndRecovery) {
  child_t w = Workload(3);
  const std::vector<pid_t> tids = Tids(w.pid);
  const pid_t own = tids.back() != w.pid ? tids.back() : tids.front();
  // The call takes a thread id, and SCHED_IDLE accepts only priority 0, which the empty braces
  // give.
  sched_param p{};
  ASSERT_EQ(sched_setscheduler(own, SCHED_IDLE, &p), 0);  // the program's own choice
  const levers_t original = Read(w.pid);
  EXPECT_EQ(original.priority, kNormal);
  // The process as a whole still reads as normal, and its one idle thread is listed by id. That
  // list is what lets put-back tell this thread from those dorv made idle.
  ASSERT_EQ(original.ownIdle, std::vector<uint32_t>{uint32_t(own)});
  // Both sides must agree for each thread: the program's own one is idle and the others are not.
  auto idleOnlyOwn = [&] {
    for (pid_t t : Tids(w.pid))
      if ((sched_getscheduler(t) == SCHED_IDLE) != (t == own)) return false;
    return true;
  };

  // Lowered is below normal, outside the band: only dorv's threads leave it.
  levers_t lowered = original;
  lowered.priority = d_local::PRIORITY_BELOW_NORMAL;
  ASSERT_TRUE(Set(w.pid, Levers(kIdle)));
  ASSERT_TRUE(Set(w.pid, lowered));
  EXPECT_TRUE(idleOnlyOwn());

  ASSERT_TRUE(Set(w.pid, Levers(kIdle)));
  ASSERT_TRUE(Set(w.pid, original));
  EXPECT_TRUE(idleOnlyOwn());

  // After a crash the journal says the same.
  d_local::touched_t entry;
  entry.pid = uint32_t(w.pid);
  entry.created = CreatedOf(w.pid);
  entry.original = original;
  entry.step = d_local::step_t::Quiet;
  std::string text;
  // Writes the entry as text and reads it back, so the put-back below works from the parsed copy.
  // The list of own idle threads has to survive the round trip, or that thread would come back as
  // normal.
  d_local::Json_WriteJournal({&entry}, text);
  auto journal = d_local::Json_ReadJournal(text);
  ASSERT_TRUE(journal.ok()) << text;
  ASSERT_TRUE(Set(w.pid, Levers(kIdle)));
  ASSERT_TRUE(Set(w.pid, (*journal)[0].original));
  EXPECT_TRUE(idleOnlyOwn()) << text;
}
