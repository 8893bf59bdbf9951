// The background band's thread lever on real children of the test, as another uid, with and
// without the capability to put them back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sstream>

#include "d_local/records.h"
#include "machine/children.h"
#include "machine/d_os/linux/cgroup.h"
#include "machine/d_os/linux/procfs.h"
#include "machine/d_os/os.h"

#ifndef SCHED_RESET_ON_FORK
#define SCHED_RESET_ON_FORK 0x40000000
#endif

using namespace dorv_lib;
using namespace dorv_test;
using d_os::osErr_t;

namespace {

constexpr uint32_t kIdle = d_local::PRIORITY_IDLE;
constexpr uint32_t kNormal = d_local::PRIORITY_NORMAL;

d_local::levers_t Levers(uint32_t priority) {
  d_local::levers_t l;
  l.priority = priority;
  return l;
}

uint32_t ReadPriority(pid_t pid, int64_t created) {
  auto r = d_os::Os_ReadLevers(uint32_t(pid), created);
  if (auto* l = std::get_if<d_local::levers_t>(&r)) return l->priority;
  return 0;
}

child_t Workload(int threads, const std::string& kind = "sleep", int niceLimit = -1) {
  childOptions_t o;
  o.helper = "threads";
  o.args = {std::to_string(threads), kind};
  o.uid = int(kUid);
  o.niceLimit = niceLimit;
  child_t c = Start(o);
  EXPECT_NE(c.ReadUntil("ready").find("ready"), std::string::npos);
  return c;
}

int Count(const std::vector<int>& v, int policy) {
  return int(std::count(v.begin(), v.end(), policy));
}

// Runs the "levers" helper as `uid` against (pid, created) and gives its output lines.
std::vector<std::string> LeversAs(int uid, bool cap, pid_t pid, int64_t created,
                                  const std::vector<uint32_t>& priorities) {
  childOptions_t o;
  o.helper = "levers";
  o.uid = uid;
  o.capSysNice = cap;
  o.args = {std::to_string(pid), std::to_string(created)};
  for (uint32_t p : priorities) o.args.push_back(std::to_string(p));
  child_t c = Start(o);
  std::string out = c.ReadUntil("done");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line != "done") lines.push_back(line);
  return lines;
}

// The thread lever, as dorv uses it where it has no CPU group of its own (the group's own tests
// are in band_groups_test.cpp).
class Band : public ::testing::Test {
 protected:
  void SetUp() override { d_os::linux_os::Cg_UseTree(std::nullopt); }
  void TearDown() override { d_os::linux_os::Cg_UseTree(tree_); }

 private:
  std::optional<d_os::linux_os::cgTree_t> tree_ = d_os::linux_os::Cg_Tree();
};

}  // namespace

TEST_F(Band, EveryThreadGoesInAndComesBack) {
  child_t w = Workload(4);
  ASSERT_TRUE(WaitThreads(w.pid, 5));
  int64_t created = CreatedOf(w.pid);
  EXPECT_EQ(ReadPriority(w.pid, created), kNormal);

  EXPECT_FALSE(d_os::Os_SetLevers(uint32_t(w.pid), created, Levers(kIdle)));
  EXPECT_EQ(Count(Policies(w.pid), SCHED_IDLE), 5);
  EXPECT_EQ(ReadPriority(w.pid, created), kIdle);
  // Again while in the band: nothing to change, still success.
  EXPECT_FALSE(d_os::Os_SetLevers(uint32_t(w.pid), created, Levers(kIdle)));

  // Below normal (the step lowered) changes nothing but the band, like every other code.
  EXPECT_FALSE(
      d_os::Os_SetLevers(uint32_t(w.pid), created, Levers(d_local::PRIORITY_BELOW_NORMAL)));
  EXPECT_EQ(Count(Policies(w.pid), SCHED_OTHER), 5);
  EXPECT_EQ(ReadPriority(w.pid, created), kNormal);
}

TEST_F(Band, ThreadsStartedDuringTheWalkAreCaught) {
  childOptions_t o;
  o.helper = "spawner";
  o.uid = int(kUid);
  child_t w = Start(o);
  ASSERT_NE(w.ReadUntil("ready").find("ready"), std::string::npos);
  ASSERT_TRUE(WaitThreads(w.pid, 5));
  int64_t created = CreatedOf(w.pid);
  // A thread whose start was under way when its creator moved took the creator's old policy and
  // shows in /proc only when the start ends, which no walk can wait for (a creator moved to
  // SCHED_IDLE on a busy machine may take long to finish it). Such a thread is born in the idle
  // group (it joins its creator's group late in its start), and the governor's recheck, which
  // applies the band again every tick while the process is held, gives it SCHED_IDLE. The test
  // waits for every start under way to end, then does what the recheck does.
  auto startsEnded = [&w] {
    ASSERT_EQ(kill(w.pid, SIGUSR1), 0);
    ASSERT_NE(w.ReadUntil("made").find("made"), std::string::npos);
  };
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(d_os::Os_SetLevers(uint32_t(w.pid), created, Levers(kIdle)));
    startsEnded();
    EXPECT_EQ(ReadPriority(w.pid, created), kIdle);
    EXPECT_FALSE(d_os::Os_SetLevers(uint32_t(w.pid), created, Levers(kIdle)));
    auto in = Policies(w.pid);
    EXPECT_EQ(Count(in, SCHED_IDLE), int(in.size()));
    // Out of the band the walk itself catches them: nothing applies it again.
    EXPECT_FALSE(d_os::Os_SetLevers(uint32_t(w.pid), created, Levers(kNormal)));
    auto out = Policies(w.pid);
    EXPECT_EQ(Count(out, SCHED_OTHER), int(out.size()));
  }
}

TEST_F(Band, RealtimeAndBatchThreadsAreNeverTouched) {
  child_t w = Workload(3, "batch");
  ASSERT_TRUE(WaitThreads(w.pid, 4));
  int64_t created = CreatedOf(w.pid);
  // Make one more thread real-time (the test runs as root and started this child).
  std::vector<pid_t> tids = Tids(w.pid);
  pid_t rt = 0;
  for (pid_t t : tids)
    if (t != w.pid && sched_getscheduler(t) == SCHED_OTHER) rt = t;
  ASSERT_NE(rt, 0);
  sched_param p{};
  p.sched_priority = 1;
  ASSERT_EQ(sched_setscheduler(rt, SCHED_FIFO, &p), 0);

  EXPECT_FALSE(d_os::Os_SetLevers(uint32_t(w.pid), created, Levers(kIdle)));
  auto in = Policies(w.pid);
  EXPECT_EQ(Count(in, SCHED_IDLE), 2);
  EXPECT_EQ(Count(in, SCHED_BATCH), 1);
  EXPECT_EQ(Count(in, SCHED_FIFO), 1);
  EXPECT_FALSE(d_os::Os_SetLevers(uint32_t(w.pid), created, Levers(kNormal)));
  auto out = Policies(w.pid);
  EXPECT_EQ(Count(out, SCHED_OTHER), 2);
  EXPECT_EQ(Count(out, SCHED_BATCH), 1);
  EXPECT_EQ(Count(out, SCHED_FIFO), 1);
}

TEST_F(Band, ResetOnForkFlagIsKept) {
  child_t w = Workload(1, "resetfork");
  ASSERT_TRUE(WaitThreads(w.pid, 2));
  int64_t created = CreatedOf(w.pid);
  pid_t flagged = 0;
  for (pid_t t : Tids(w.pid))
    if (t != w.pid) flagged = t;
  ASSERT_TRUE(sched_getscheduler(flagged) & SCHED_RESET_ON_FORK);
  EXPECT_FALSE(d_os::Os_SetLevers(uint32_t(w.pid), created, Levers(kIdle)));
  EXPECT_EQ(sched_getscheduler(flagged), SCHED_IDLE | SCHED_RESET_ON_FORK);
  EXPECT_FALSE(d_os::Os_SetLevers(uint32_t(w.pid), created, Levers(kNormal)));
  EXPECT_EQ(sched_getscheduler(flagged), SCHED_OTHER | SCHED_RESET_ON_FORK);
}

TEST_F(Band, ReadingMapsPolicyAndNice) {
  child_t w = Workload(0);
  int64_t created = CreatedOf(w.pid);
  ASSERT_EQ(setpriority(PRIO_PROCESS, id_t(w.pid), -5), 0);
  EXPECT_EQ(ReadPriority(w.pid, created), d_local::PRIORITY_ABOVE_NORMAL);
  sched_param p{};
  p.sched_priority = 1;
  ASSERT_EQ(sched_setscheduler(w.pid, SCHED_RR, &p), 0);
  EXPECT_EQ(ReadPriority(w.pid, created), d_local::PRIORITY_REALTIME);
  auto r = d_os::Os_ReadLevers(uint32_t(w.pid), created);
  auto& l = std::get<d_local::levers_t>(r);
  EXPECT_EQ(l.affinity, MaskOf(w.pid)) << "the fence is a real lever on Linux";
  EXPECT_FALSE(l.memory || l.io || l.eco);
}

TEST_F(Band, AnotherStartTimeOrAnEndedProcessIsGoneAndNothingChanges) {
  child_t w = Workload(2);
  ASSERT_TRUE(WaitThreads(w.pid, 3));
  int64_t created = CreatedOf(w.pid);
  EXPECT_EQ(d_os::Os_SetLevers(uint32_t(w.pid), created + 100000, Levers(kIdle)), osErr_t::OS_GONE);
  EXPECT_EQ(std::get<osErr_t>(d_os::Os_ReadLevers(uint32_t(w.pid), created - 1)), osErr_t::OS_GONE);
  EXPECT_EQ(Count(Policies(w.pid), SCHED_OTHER), 3);
  pid_t pid = w.pid;
  w.Stop();
  EXPECT_EQ(d_os::Os_SetLevers(uint32_t(pid), created, Levers(kIdle)), osErr_t::OS_GONE);
  EXPECT_TRUE(d_os::Os_KillWait(uint32_t(pid), 1000));
}

TEST_F(Band, AHeldProcessThatExitedButIsNotYetReapedIsGone) {
  child_t w = Workload(0);
  const int64_t created = CreatedOf(w.pid);
  ASSERT_FALSE(d_os::Os_SetLevers(uint32_t(w.pid), created, Levers(kIdle)));
  ASSERT_EQ(kill(w.pid, SIGKILL), 0);  // not reaped: the test is its parent and waits later
  std::string stat;
  const std::string path = "/proc/" + std::to_string(w.pid) + "/stat";
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(d_os::linux_os::Os_ReadAt(AT_FDCWD, path.c_str(), 4096, stat), 0);
    if (d_os::linux_os::Os_ParseStat(stat)->state == 'Z') break;
    usleep(10000);
  }
  ASSERT_EQ(d_os::linux_os::Os_ParseStat(stat)->state, 'Z');
  auto read = d_os::Os_ReadLevers(uint32_t(w.pid), created);
  ASSERT_TRUE(std::holds_alternative<osErr_t>(read)) << std::get<d_local::levers_t>(read).priority;
  EXPECT_EQ(std::get<osErr_t>(read), osErr_t::OS_GONE);
  EXPECT_EQ(d_os::Os_SetLevers(uint32_t(w.pid), created, Levers(kNormal)), osErr_t::OS_GONE);
}

TEST_F(Band, AReportShowsThePriorityAProcessSetItself) {
  // What the governor reads as normal (dorv did not set it), and what a report shows.
  struct case_t {
    const char* what;
    int nice;
    int policy;
    uint32_t governor;
    uint32_t report;
  };
  const case_t cases[] = {
      {"nice 10", 10, SCHED_OTHER, kNormal, d_local::PRIORITY_NICE_BASE + 30},
      {"nice -5", -5, SCHED_OTHER, d_local::PRIORITY_ABOVE_NORMAL,
       d_local::PRIORITY_NICE_BASE + 15},
      {"its own SCHED_IDLE", 0, SCHED_IDLE, 0, kIdle},
      {"as it started", 0, SCHED_OTHER, kNormal, kNormal},
  };
  for (const case_t& c : cases) {
    child_t w = Workload(0);
    const int64_t created = CreatedOf(w.pid);
    ASSERT_EQ(setpriority(PRIO_PROCESS, id_t(w.pid), c.nice), 0);
    sched_param p{};
    ASSERT_EQ(sched_setscheduler(w.pid, c.policy, &p), 0);
    // Without a CPU group of dorv's the thread lever is the band: SCHED_IDLE reads idle then.
    if (c.governor) {
      EXPECT_EQ(ReadPriority(w.pid, created), c.governor) << c.what;
    }
    auto r = d_os::Os_ReadLeversAsIs(uint32_t(w.pid), created);
    ASSERT_TRUE(std::holds_alternative<d_local::levers_t>(r)) << c.what;
    EXPECT_EQ(std::get<d_local::levers_t>(r).priority, c.report) << c.what;
  }
}

TEST_F(Band, WithoutTheCapabilityNothingIsSetThatCouldNotBePutBack) {
  child_t w = Workload(2);
  ASSERT_TRUE(WaitThreads(w.pid, 3));
  int64_t created = CreatedOf(w.pid);
  auto lines = LeversAs(int(kUid), false, w.pid, created, {kIdle, kNormal});
  EXPECT_EQ(lines, (std::vector<std::string>{"cansteer 0", "read 32", "set OS_DENIED", "set ok"}));
  EXPECT_EQ(Count(Policies(w.pid), SCHED_OTHER), 3);
}

TEST_F(Band, ANiceLimitOf20LetsTheSameUserSteerWithoutTheCapability) {
  child_t w = Workload(2, "sleep", 20);
  ASSERT_TRUE(WaitThreads(w.pid, 3));
  std::string limits;
  d_os::linux_os::Os_ReadAt(AT_FDCWD, ("/proc/" + std::to_string(w.pid) + "/limits").c_str(), 65536,
                            limits);
  if (d_os::linux_os::Os_ParseNiceLimit(limits) != 20u)
    GTEST_SKIP() << "this machine does not let the test raise RLIMIT_NICE (no CAP_SYS_RESOURCE)";
  int64_t created = CreatedOf(w.pid);
  auto lines = LeversAs(int(kUid), false, w.pid, created, {kIdle});
  EXPECT_EQ(lines, (std::vector<std::string>{"cansteer 0", "read 32", "set ok"}));
  EXPECT_EQ(Count(Policies(w.pid), SCHED_IDLE), 3);
  lines = LeversAs(int(kUid), false, w.pid, created, {kNormal});
  EXPECT_EQ(lines, (std::vector<std::string>{"cansteer 0", "read 64", "set ok"}));
  EXPECT_EQ(Count(Policies(w.pid), SCHED_OTHER), 3);
}

TEST_F(Band, WithTheCapabilityOnlyTheOwnUsersProcessesAreSteered) {
  child_t w = Workload(2);
  ASSERT_TRUE(WaitThreads(w.pid, 3));
  int64_t created = CreatedOf(w.pid);
  auto other = LeversAs(int(kOtherUid), true, w.pid, created, {kIdle});
  EXPECT_EQ(other, (std::vector<std::string>{"cansteer 1", "read OS_DENIED", "set OS_DENIED"}));
  EXPECT_EQ(Count(Policies(w.pid), SCHED_OTHER), 3);
  auto own = LeversAs(int(kUid), true, w.pid, created, {kIdle});
  EXPECT_EQ(own, (std::vector<std::string>{"cansteer 1", "read 32", "set ok"}));
  EXPECT_EQ(Count(Policies(w.pid), SCHED_IDLE), 3);
  own = LeversAs(int(kUid), true, w.pid, created, {kNormal});
  EXPECT_EQ(own, (std::vector<std::string>{"cansteer 1", "read 64", "set ok"}));
  EXPECT_EQ(Count(Policies(w.pid), SCHED_OTHER), 3);
}

TEST_F(Band, CannotSteerNoteSaysHowToAllowIt) {
  childOptions_t o;
  o.helper = "cansteer";
  o.uid = int(kUid);
  std::string without = Start(o).ReadUntil("done");
  EXPECT_NE(without.find("cansteer 0\nnote "), std::string::npos) << without;
  EXPECT_NE(without.find("CAP_SYS_NICE"), std::string::npos);
  EXPECT_NE(without.find(" - nice 0\" to /etc/security/limits.d/dorv.conf"), std::string::npos);
  // With the capability but no CPU group it may write (an ordinary user on this machine's
  // cgroup v1 tree) it steers, and says what it cannot reach.
  o.capSysNice = true;
  std::string with = Start(o).ReadUntil("done");
  EXPECT_EQ(with.find("cansteer 1\nnote "), 0u) << with;
  EXPECT_NE(with.find("not to your apps in other sessions"), std::string::npos);
}

TEST(KillWait, GoneAtOnceAndAliveUntilTheLimit) {
  child_t w = Workload(0);
  EXPECT_FALSE(d_os::Os_KillWait(uint32_t(w.pid), 120));
  pid_t pid = w.pid;
  w.Stop();
  EXPECT_TRUE(d_os::Os_KillWait(uint32_t(pid), 20000));
}
