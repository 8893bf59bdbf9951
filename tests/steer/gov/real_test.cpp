// The governor over the real Linux layer: real children, run as an unprivileged uid with an
// agent marker and burning CPU on several threads, go into the background band (dorv's idle CPU
// group, every thread keeping its policy; where dorv has no group, SCHED_IDLE on every thread),
// come back when steering goes off, and come back through the journal after a killed run.
//
// Only the children this test starts are visible to the governor: the layer is wrapped so the
// sample holds nothing else and the levers refuse every other pid.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "d_local/json.h"
#include "machine/d_os/linux/cgroup.h"
#include "steer/d_gov/gov.h"
#include "steer/gov/fake_machine.h"

namespace dorv_lib::d_gov {
namespace {

namespace fs = std::filesystem;

// Started with this variable set, the test binary only burns CPU on that many extra threads.
[[maybe_unused]] const int kBurner = [] {
  const char* n = std::getenv("DORV_GOV_TEST_BURN");
  if (!n) return 0;
  for (int i = 0; i < std::atoi(n); ++i) {
    std::thread([] {
      unsigned long x = 0;
      for (;;) {
        x = x + 1;
        asm volatile("" : "+r"(x));  // keeps the loop from being optimised away
      }
    }).detach();
  }
  for (;;) ::pause();
}();

struct children_t {
  std::vector<pid_t> pids;
  ~children_t() {
    for (pid_t p : pids) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }
};

pid_t StartBurner(const fs::path& program) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const char* argv[] = {"setpriv",        "--reuid=4242",  "--regid=4242",
                          "--clear-groups", "env",           "DORV_GOV_TEST_BURN=3",
                          "AI_AGENT=1",     program.c_str(), nullptr};
    ::execvp("setpriv", const_cast<char**>(argv));
    ::_exit(127);
  }
  return pid;
}

std::vector<int> ThreadPolicies(pid_t pid) {
  std::vector<int> policies;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const int tid = std::stoi(task.path().filename().string());
    const int policy = ::sched_getscheduler(tid);
    if (policy >= 0) policies.push_back(policy & ~SCHED_RESET_ON_FORK);
  }
  return policies;
}

bool AllThreads(pid_t pid, int policy) {
  const auto p = ThreadPolicies(pid);
  return !p.empty() && std::all_of(p.begin(), p.end(), [&](int x) { return x == policy; });
}

// Whether every thread of pid is in one of dorv's idle CPU groups.
bool AllInIdleGroup(pid_t pid) {
  std::error_code ec;
  bool any = false;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "cgroup");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("dorv-idle-") == std::string::npos) return false;
    any = true;
  }
  return any;
}

// Held: in dorv's idle group with every thread's policy as it was, or, where dorv has no group,
// every thread in SCHED_IDLE. Back: out of the group, every thread in SCHED_OTHER.
bool InBand(pid_t pid) {
  if (d_os::Os_CanSteer().steerNote) return AllThreads(pid, SCHED_IDLE);
  return AllInIdleGroup(pid) && AllThreads(pid, SCHED_OTHER);
}

bool Back(pid_t pid) { return !AllInIdleGroup(pid) && AllThreads(pid, SCHED_OTHER); }

// Starts `n` burners from a copy of this test binary in `dir`, each with its four threads.
void StartBurners(const test::tempDir_t& dir, int n, children_t& children) {
  fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path program = dir.path / "dorvgovburn";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
  // Readable too: a program run from an unreadable file is not dumpable, and its /proc entries
  // then belong to root.
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  for (int i = 0; i < n; ++i) children.pids.push_back(StartBurner(program));
  for (pid_t p : children.pids) {
    for (int i = 0; i < 200 && ThreadPolicies(p).size() < 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(ThreadPolicies(p).size(), 4u) << "the burner did not start its threads";
  }
}

TEST(GovReal, RealChildrenGoIntoTheBackgroundBandOnEveryThreadAndComeBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting children as another uid needs root";
  test::tempDir_t dir;
  children_t children;
  StartBurners(dir, 2, children);
  if (HasFatalFailure()) return;

  const std::set<uint32_t> mine(children.pids.begin(), children.pids.end());
  const govLayer_t real = Gov_RealLayer();
  govLayer_t layer = real;
  layer.sample = [real, mine] {
    govSample_t s = real.sample();
    std::erase_if(s.procs, [&](const proc_t& p) { return !mine.contains(p.pid); });
    s.busy = 100;  // the machine counts as strained whatever else runs on it
    s.valid = true;
    return s;
  };
  layer.readLevers = [real, mine](uint32_t pid,
                                  int64_t created) -> std::variant<levers_t, osErr_t> {
    if (!mine.contains(pid)) return osErr_t::OS_DENIED;
    return real.readLevers(pid, created);
  };
  layer.setLevers = [real, mine](uint32_t pid, int64_t created,
                                 const levers_t& l) -> std::optional<osErr_t> {
    if (!mine.contains(pid)) return osErr_t::OS_DENIED;
    return real.setLevers(pid, created, l);
  };
  layer.dataFolder = [&dir]() -> std::optional<std::string> { return dir.str(); };

  settings_t settings;
  settings.rules = {test::FakeRule("burn", "dorvgovburn", lane_t::Background, true)};

  gov_t gov = Gov_Make(layer, false);
  snapshotEvent_t snap = *Gov_TickOn(gov, settings);
  ASSERT_EQ(snap.processes, 2u);
  EXPECT_EQ(snap.steered, 2u);
  for (pid_t p : children.pids) EXPECT_TRUE(InBand(p)) << p;
  for (const procView_t& v : Gov_ProcsOf(gov)) {
    EXPECT_EQ(v.agent, std::optional<std::string>("Another agent"));
    EXPECT_NE(v.step, step_t::Normal);
  }
  EXPECT_TRUE(fs::exists(dir.path / "touched.json"));

  settings.steering = false;
  snap = *Gov_TickOn(gov, settings);
  EXPECT_EQ(snap.steered, 0u);
  for (pid_t p : children.pids) EXPECT_TRUE(Back(p)) << p;
  EXPECT_FALSE(fs::exists(dir.path / "touched.json"));

  // A run that steers them and is then killed leaves its journal behind.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t run = ::fork();
  if (run == 0) {
    settings.steering = true;
    gov_t other = Gov_Make(layer, false);
    Gov_TickOn(other, settings);
    (void)::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  char x;
  ASSERT_EQ(::read(ready[0], &x, 1), 1);
  ::kill(run, SIGKILL);
  ::waitpid(run, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  for (pid_t p : children.pids) EXPECT_TRUE(InBand(p)) << p;
  ASSERT_TRUE(fs::exists(dir.path / "touched.json"));

  Gov_RecoverWith(layer);
  for (pid_t p : children.pids) EXPECT_TRUE(Back(p)) << p;
  EXPECT_FALSE(fs::exists(dir.path / "touched.json"));
}

// An earlier version's band put held work's threads into SCHED_IDLE inside its CPU group too, and
// its journal does not say that the threads kept their policy: recovery puts them back as that
// version did, and takes the work out of the group.
TEST(GovReal, AJournalOfAnEarlierVersionHasItsThreadsPutBackFromTheBand) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting children as another uid needs root";
  if (d_os::Os_CanSteer().steerNote) GTEST_SKIP() << "no CPU group dorv may write";
  test::tempDir_t dir;
  children_t children;
  StartBurners(dir, 1, children);
  if (HasFatalFailure()) return;
  const pid_t p = children.pids[0];

  // Held as the earlier version held it: in the group, every thread in SCHED_IDLE.
  const govLayer_t layer = Gov_RealLayer();
  layer.scope(dir.str());
  const int64_t created = [&] {
    for (const proc_t& q : layer.sample().procs)
      if (q.pid == uint32_t(p)) return q.created;
    return int64_t(0);
  }();
  ASSERT_NE(created, 0);
  levers_t idle;
  idle.priority = d_local::PRIORITY_IDLE;
  ASSERT_FALSE(layer.setLevers(uint32_t(p), created, idle));
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
    sched_param param{};
    ASSERT_EQ(::sched_setscheduler(std::stoi(task.path().filename().string()), SCHED_IDLE, &param),
              0);
  }
  ASSERT_TRUE(AllInIdleGroup(p) && AllThreads(p, SCHED_IDLE));
  std::ofstream(dir.path / "touched.json")
      << "[{\"pid\":" << p << ",\"created\":" << created
      << ",\"original\":{\"priority\":32,\"affinity\":null,\"memory\":null,\"io\":null,"
         "\"eco\":null},\"step\":\"quiet\",\"since\":"
      << created << "}]";
  fs::permissions(dir.path / "touched.json", fs::perms::owner_read | fs::perms::owner_write);

  govLayer_t recover = layer;
  recover.dataFolder = [&dir]() -> std::optional<std::string> { return dir.str(); };
  Gov_RecoverWith(recover);
  EXPECT_TRUE(Back(p)) << "in the group: " << AllInIdleGroup(p)
                       << ", all SCHED_OTHER: " << AllThreads(p, SCHED_OTHER);
  EXPECT_FALSE(fs::exists(dir.path / "touched.json"));
}

// Work the thread lever held (here dorv found no CPU group; elsewhere the kernel keeps a process
// with a real-time thread out of it) has SCHED_IDLE on its threads, and its journal says so: a
// dorv that has a group, recovering after a crash, puts them back all the same.
TEST(GovReal, AJournalOfTheThreadLeverHasItsThreadsPutBackByADorvWithAGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting children as another uid needs root";
  if (d_os::Os_CanSteer().steerNote) GTEST_SKIP() << "no CPU group dorv may write";
  test::tempDir_t dir;
  children_t children;
  StartBurners(dir, 1, children);
  if (HasFatalFailure()) return;
  const pid_t p = children.pids[0];
  const auto tree = d_os::linux_os::Cg_Tree();
  struct restore_t {
    std::optional<d_os::linux_os::cgTree_t> tree;
    ~restore_t() { d_os::linux_os::Cg_UseTree(tree); }
  } restore{tree};

  const govLayer_t real = Gov_RealLayer();
  govLayer_t layer = real;
  layer.sample = [real, p] {
    govSample_t s = real.sample();
    std::erase_if(s.procs, [&](const proc_t& q) { return q.pid != uint32_t(p); });
    s.busy = 100;
    s.valid = true;
    return s;
  };
  layer.dataFolder = [&dir]() -> std::optional<std::string> { return dir.str(); };
  settings_t settings;
  settings.rules = {test::FakeRule("burn", "dorvgovburn", lane_t::Background, true)};
  d_os::linux_os::Cg_UseTree(std::nullopt);
  gov_t gov = Gov_Make(layer, false);
  ASSERT_EQ(Gov_TickOn(gov, settings)->steered, 1u);
  ASSERT_TRUE(AllThreads(p, SCHED_IDLE) && !AllInIdleGroup(p));
  const auto journal = d_local::Json_ReadJournal([&] {
    std::ifstream in(dir.path / "touched.json");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }());
  ASSERT_TRUE(journal && journal->size() == 1);
  EXPECT_EQ(journal->at(0).lever, d_local::bandLever_t::Thread);
  EXPECT_EQ(journal->at(0).policyKept, std::optional<bool>(false));

  // Dorv dies holding it; the next start has the group.
  d_os::linux_os::Cg_UseTree(tree);
  Gov_RecoverWith(layer);
  EXPECT_TRUE(Back(p)) << "in the group: " << AllInIdleGroup(p)
                       << ", all SCHED_OTHER: " << AllThreads(p, SCHED_OTHER);
  EXPECT_FALSE(fs::exists(dir.path / "touched.json"));
}

}  // namespace
}  // namespace dorv_lib::d_gov
