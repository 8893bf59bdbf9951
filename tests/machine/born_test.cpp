// Whether a process was born in the band, and what dorv gives back to it: only what it took
// from held work (the band's policy, the exact fence mask dorv gave that work), never what a
// process chose itself, and never anything of a process dorv never held.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "machine/children.h"
#include "machine/d_os/linux/cgroup.h"
#include "machine/d_os/linux/procfs.h"
#include "machine/d_os/os.h"

using namespace dorv_lib::d_os;

namespace {

// The held work, all of user 4242: R lives (a job leader, fenced from 0xFF to 0xF0, held since
// 2000); E has ended, and led its job; Q is a journalled process whose pid 400 now belongs to
// another process; S runs SCHED_IDLE by its own choice; N is held in the job of a shell that is
// not; U and V are R's children, held after R; M has ended in the job of a shell that is not
// held and that it did not lead; K, in a job of its own, was fenced to 0xF0 and then, when the
// fence moved, to 0xE0; H's hold began in the sample in which its child 865 was first seen; L,
// in a job of its own, was held by an earlier version of dorv, whose band set SCHED_IDLE in its
// CPU group too.
constexpr uint32_t kUser = 4242;
const std::vector<bandRoot_t> kRoots = {
    {100, 1000, 2000, {0xF0}, 0xFF, false, 0, kUser},
    {300, 3000, 3000, {0xF0}, 0xFF, false, 0, kUser},
    {400, 111, 200, {0xF0}, 0xFF, false, 0, kUser},
    {500, 5000, 5000, {}, 0xFF, true, 0, kUser},
    {810, 1000, 2000, {0xF0}, 0xFF, false, 0, kUser},
    {650, 1200, 3000, {}, 0xFF, true, 0, kUser},
    {660, 2200, 4000, {0xF0}, 0xFF, false, 0, kUser},
    {820, 1100, 2000, {0xF0}, 0xFF, false, 830, kUser},
    {840, 1000, 2000, {0xF0, 0xE0}, 0xFF, false, 840, kUser},
    {860, 1000, 2501, {0xF0}, 0xFF, false, 860, kUser},
    {880, 1000, 2000, {0xF0}, 0xFF, false, 880, kUser, true},
};

// The machine: pid -> (ppid, pgrp, created, session, uid, pid).
const std::map<uint32_t, bornRow_t> kTable = {
    {100, {1, 100, 1000}},    // R
    {200, {100, 100, 2500}},  // a child R forked while held
    {400, {1, 400, 4000}},    // an unrelated process that took Q's pid
    {500, {1, 500, 5000}},    // S
    {600, {100, 100, 1200}},  // T: in R's job, idle by its own choice
    {610, {100, 100, 1200}},  // P: in R's job, pinned by its own choice to CPUs within the fence
    {650, {100, 100, 1200}},  // U: R's child, idle by its own choice, held after R (since 3000)
    {660, {100, 100, 2200}},  // V: R's child born in the band, held itself later (since 4000)
    {800, {10, 800, 900}},    // a job's shell, which leads it and is not held
    {810, {800, 800, 1000}},  // N, which the shell started
    {830, {10, 830, 900}},    // the shell of M's job, which leads it and is not held
    {840, {1, 840, 1000}},    // K
    {850, {1, 800, 2500}},    // a worker of N's whose parent exited, now init's
    {860, {10, 860, 1000}},   // H
    {880, {1, 880, 1000}},    // L
    {900, {1, 900, 100, 900, kUser, 900}},    // a subreaper, such as a user's service manager
    {950, {800, 800, 950}},                   // the init of a PID namespace, in the job
    {960, {10, 960, 2500, 960, kUser, 960}},  // a session leader started after holds began
};

bool Reaper(uint32_t pid) { return pid == 950; }

std::optional<bornRow_t> Look(uint32_t pid) {
  auto it = kTable.find(pid);
  if (it == kTable.end()) return std::nullopt;
  return it->second;
}

}  // namespace

TEST(BornInTheBand, OnlyWhatHeldWorkHandedDownGoesBack) {
  struct case_t {
    const char* what;
    bornRow_t row;
    bool inBandGroup;
    bool groupLever;
    bool idle;
    uint64_t mask;
    bornFix_t want;
  };
  const case_t cases[] = {
      {"a child born of held work, with the band and the fence",
       {100, 100, 2500},
       false,
       false,
       true,
       0xF0,
       {true, 0xFF}},
      {"a grandchild", {200, 100, 2600}, false, false, true, 0xF0, {true, 0xFF}},
      // With the thread lever alone only what the band gives tells: SCHED_IDLE and the fence.
      {"a child idle but pinned elsewhere, which shows no fence of the work's",
       {100, 100, 2500},
       false,
       false,
       true,
       0x0C,
       {}},
      {"a child of fenced work on the fence's CPUs, not idle",
       {100, 100, 2500},
       false,
       false,
       false,
       0xF0,
       {}},
      {"a child with every CPU of its own", {100, 100, 2500}, false, false, false, 0xFF, {}},
      {"a child started before the hold", {100, 100, 1500}, false, false, true, 0xF0, {}},
      {"a sibling in the job that started before the hold",
       {50, 100, 1500},
       false,
       false,
       true,
       0xF0,
       {}},
      {"a worker born into the job after the hold (fork and exit)",
       {1, 100, 2500},
       false,
       false,
       true,
       0xF0,
       {true, 0xFF}},
      {"a worker in the job of held work that has ended and led it",
       {1, 300, 3500},
       false,
       false,
       true,
       0xF0,
       {true, 0xFF}},
      {"the child of a process that took a journalled pid",
       {400, 400, 5000},
       false,
       false,
       true,
       0xF0,
       {}},
      // Where dorv has a group, the band is the group: nothing outside it is the band's.
      {"a child idle outside dorv's group", {100, 100, 2500}, false, true, true, 0xFF, {}},
      {"a worker of held work idle outside dorv's group",
       {1, 100, 2500},
       false,
       true,
       true,
       0xFF,
       {}},
      {"idle outside dorv's group, of no held work", {1, 700, 9000}, false, true, true, 0xFF, {}},
      // Relieved work moves to dorv's relief group, where what it forks is born: a child outside
      // dorv's groups on the fence's CPUs was put there by another hand.
      {"a child on the fence's CPUs outside dorv's groups",
       {100, 100, 2500},
       false,
       true,
       false,
       0xF0,
       {}},
      {"a child in dorv's relief group, on the fence it was born with",
       {100, 100, 2500},
       true,
       true,
       false,
       0xF0,
       {false, 0xFF}},
      {"in dorv's group with no held work on record: its policy is its own",
       {1, 1, 9000},
       true,
       true,
       true,
       0xFF,
       {}},
      {"a child in dorv's group with the fence, idle of its own",
       {100, 100, 2500},
       true,
       true,
       true,
       0xF0,
       {false, 0xFF}},
      {"a child of work idle by its own choice", {500, 500, 6000}, false, false, true, 0xFF, {}},
      {"a worker born into the job of work idle by its own choice",
       {1, 500, 6000},
       false,
       false,
       true,
       0xFF,
       {}},
      {"a process of no held work", {960, 700, 9000}, false, false, true, 0xF0, {}},
      // The sample in which a hold begins was read before any lever moved.
      {"a program seen in the sample its parent's hold began in",
       {860, 860, 2500},
       false,
       false,
       true,
       0xF0,
       {}},
      {"a program its parent started after that sample",
       {860, 860, 2501},
       false,
       false,
       true,
       0xF0,
       {true, 0xFF}},
      // An earlier version's band set SCHED_IDLE in its group too: it goes back as that version
      // put it back, in the group and by the thread lever's rules outside it.
      {"in dorv's group, a child of an earlier version's work",
       {880, 880, 2500},
       true,
       true,
       true,
       0xF0,
       {true, 0xFF}},
      {"outside dorv's group, a child of an earlier version's work with the band and the fence",
       {880, 880, 2500},
       false,
       true,
       true,
       0xF0,
       {true, 0xFF}},
      {"outside dorv's group, a child of an earlier version's work pinned elsewhere",
       {880, 880, 2500},
       false,
       true,
       true,
       0x0C,
       {}},
      // Held work that ended, remembered with its job.
      {"a worker of ended held work that did not lead its job",
       {1, 830, 2500},
       false,
       false,
       true,
       0xF0,
       {true, 0xFF}},
      // Every fence a hold gave.
      {"a child with the fence from before the fence moved",
       {840, 840, 2500},
       false,
       false,
       true,
       0xF0,
       {true, 0xFF}},
      {"a child in dorv's group with the fence after it moved",
       {840, 840, 2600},
       true,
       true,
       false,
       0xE0,
       {false, 0xFF}},
      {"a child of fenced work pinned elsewhere", {840, 840, 2500}, false, false, false, 0xC0, {}},
      // A daemon of held work (fork, setsid, fork): its parent did not start it, and it left the
      // job; only its user and when it started tell.
      {"a daemon re-parented to init",
       {1, 961, 2500, 961, kUser, 962},
       false,
       false,
       true,
       0xF0,
       {true, 0xFF}},
      {"a daemon re-parented to a subreaper in another session",
       {900, 961, 2500, 961, kUser, 962},
       false,
       false,
       true,
       0xF0,
       {true, 0xFF}},
      {"a daemon in dorv's group",
       {1, 961, 2500, 961, kUser, 962},
       true,
       true,
       true,
       0xF0,
       {false, 0xFF}},
      // A launcher's program (its parent left it at once) started after the user's work was
      // held: its choices are its own.
      {"a launcher's program idle of its own outside dorv's group",
       {1, 961, 2500, 961, kUser, 962},
       false,
       true,
       true,
       0xFF,
       {}},
      {"a launcher's program pinned to the fence's CPUs outside dorv's group",
       {1, 961, 2500, 961, kUser, 962},
       false,
       true,
       false,
       0xF0,
       {}},
      {"a launcher's program pinned to the fence's CPUs, with the thread lever",
       {1, 961, 2500, 961, kUser, 962},
       false,
       false,
       false,
       0xF0,
       {}},
      {"a launcher's program idle of its own on every CPU, with the thread lever",
       {1, 961, 2500, 961, kUser, 962},
       false,
       false,
       true,
       0xFF,
       {}},
      {"a daemon of another user", {1, 961, 2500, 961, 5000, 962}, false, false, true, 0xF0, {}},
      {"a daemon started before every hold",
       {1, 961, 150, 961, kUser, 962},
       false,
       false,
       true,
       0xF0,
       {}},
      {"a session leader started by a live parent",
       {10, 960, 2500, 960, kUser, 960},
       false,
       false,
       true,
       0xF0,
       {}},
      // Held work that is itself the child of held work.
      {"a child of work idle by its own choice, started before that work's hold",
       {650, 100, 2500},
       false,
       false,
       true,
       0xFF,
       {}},
      {"a child of work born in the band, started before that work's own hold",
       {660, 100, 3000},
       false,
       false,
       true,
       0xF0,
       {true, 0xFF}},
      // Started by a live parent in the job that is not held: its choices are its own.
      {"a sibling of held work, idle of its own", {800, 800, 2500}, false, false, true, 0xFF, {}},
      {"a sibling of held work, idle of its own outside dorv's group",
       {800, 800, 2500},
       false,
       true,
       true,
       0xFF,
       {}},
      {"a sibling of held work pinned to the fence's CPUs",
       {800, 800, 2500},
       false,
       false,
       false,
       0xF0,
       {}},
      // Re-parented when its parent exited: the job is all that is left of its line.
      {"a worker of held work re-parented to init",
       {1, 800, 2500},
       false,
       false,
       true,
       0xF0,
       {true, 0xFF}},
      {"a worker of held work re-parented to a live subreaper",
       {900, 800, 2500},
       false,
       false,
       true,
       0xF0,
       {true, 0xFF}},
      {"a worker of held work re-parented to its namespace's init",
       {950, 800, 2500},
       false,
       false,
       true,
       0xF0,
       {true, 0xFF}},
      {"a child of a re-parented worker", {850, 800, 2600}, false, false, true, 0xF0, {true, 0xFF}},
  };
  for (const case_t& c : cases) {
    // With dorv's group, a daemon is in the group or none of dorv's.
    const bandRoot_t* root = Os_BornRoot(Look, Reaper, c.row, kRoots, c.mask, !c.groupLever);
    bornCase_t in;
    in.related = root != nullptr;
    // One in dorv's group that is related to no held work answers to the work whose fence it has.
    for (const bandRoot_t& r : kRoots)
      if (!root && c.inBandGroup && r.Gave(c.mask)) root = &r;
    in.inBandGroup = c.inBandGroup;
    in.groupLever = c.groupLever;
    in.mainIdle = c.idle;
    in.mask = c.mask;
    in.idleThreads = root && root->idleThreads;
    const bornFix_t got = Os_BornFix(in, root);
    EXPECT_EQ(got.leaveIdle, c.want.leaveIdle) << c.what;
    EXPECT_EQ(got.mask, c.want.mask) << c.what;
  }

  // A job that holds work idle by its own choice (T) and work pinned within the fence (P, which
  // got no fence) beside R: a worker whose parent has gone took the band and the fence from R,
  // in whichever order the work is listed.
  std::vector<bandRoot_t> job = {
      {600, 1200, 1200, {}, 0xFF, true}, {610, 1200, 1200, {}, 0xC0, false}, kRoots[0]};
  std::sort(job.begin(), job.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  do {
    const std::string order = std::to_string(job[0].pid) + " " + std::to_string(job[1].pid);
    const bandRoot_t* root = Os_BornRoot(Look, Reaper, {1, 100, 2500}, job, 0xF0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->pid, 100u) << "order " << order;
    bornCase_t in;
    in.related = true;
    in.mainIdle = true;
    in.mask = 0xF0;
    const bornFix_t got = Os_BornFix(in, root);
    EXPECT_TRUE(got.leaveIdle) << "order " << order;
    EXPECT_EQ(got.mask, std::optional<uint64_t>(0xFF)) << "order " << order;
  } while (std::next_permutation(job.begin(), job.end(),
                                 [](const auto& a, const auto& b) { return a.pid < b.pid; }));

  // Found in dorv's group with nothing to relate it to, a process gets back the own mask of the
  // held work whose fence it has; its policy is its own.
  bornCase_t stray;
  stray.inBandGroup = stray.groupLever = stray.mainIdle = true;
  stray.mask = 0xF0;
  const bandRoot_t idleByChoice{600, 1200, 1200, {0xF0}, 0xFF, true, 100, kUser};
  EXPECT_EQ(Os_BornFix(stray, &idleByChoice), (bornFix_t{false, 0xFF}));
}

// Held by the thread lever, relieved work runs with its own policy and keeps its fence: a
// process of its user started during a relief with that fence took the fence from it, whoever
// started it; nothing else tells. W (0xFF of its own) was relieved on 0xF0 from 3000 to 3500 and
// is relieved again since 4000; X (0x0F of its own, fenced to 0x0C) once from 3000 to 3500; Y,
// whose user is not known, on 0xF0 throughout.
TEST(BornInTheBand, AProcessStartedDuringAReliefWithItsFenceTookItFromTheRelievedWork) {
  using dorv_lib::d_local::relief_t;
  const std::vector<bandRoot_t> roots = {
      {700,
       1000,
       2000,
       {0xF0},
       0xFF,
       false,
       700,
       kUser,
       true,
       {},
       {{3000, 3500, 0xF0}, {4000, 0, 0xF0}}},
      {710, 1000, 2000, {0x0C}, 0x0F, false, 710, kUser, true, {}, {{3000, 3500, 0x0C}}},
      {720, 1000, 2000, {0xF0}, 0xFF, false, 720, 0, true, {}, {{1000, 0, 0xF0}}},
  };
  struct case_t {
    const char* what;
    int64_t created;
    uint32_t uid;
    uint64_t mask;
    int want;  // the root's pid, or 0 for none
  };
  const case_t cases[] = {
      {"a daemon started during a relief, with its fence", 3200, kUser, 0xF0, 700},
      {"started as the relief began", 3000, kUser, 0xF0, 700},
      {"started as the relief ended", 3500, kUser, 0xF0, 700},
      {"started during the relief under way", 9000, kUser, 0xF0, 700},
      {"started during the other work's relief, with that fence", 3200, kUser, 0x0C, 710},
      {"started between two reliefs", 3700, kUser, 0xF0, 0},
      {"started before every relief", 2500, kUser, 0xF0, 0},
      {"started during a relief, on CPUs of its own", 3200, kUser, 0x30, 0},
      {"started during a relief, on every CPU", 3200, kUser, 0xFF, 0},
      {"another user's, with the fence", 3200, 5000, 0xF0, 0},
  };
  for (const case_t& c : cases) {
    const bandRoot_t* root = Os_ReliefRoot({1, 990, c.created, 990, c.uid, 991}, roots, c.mask);
    EXPECT_EQ(root ? int(root->pid) : 0, c.want) << c.what;
  }
  EXPECT_EQ(Os_ReliefRoot({1, 990, 3200, 990, kUser, 991}, roots, std::nullopt), nullptr)
      << "a mask that could not be read";
}

namespace {

// The pid of the process in process group `pgrp` whose arguments are exactly `args`, or -1.
pid_t Find(pid_t pgrp, const std::string& args) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmd(e.path() / "cmdline"), stat(e.path() / "stat");
    std::stringstream a, s;
    a << cmd.rdbuf(), s << stat.rdbuf();
    const auto line = linux_os::Os_ParseStat(s.str());
    if (a.str() == args && line && line->pgrp == uint32_t(pgrp)) return std::stoi(name);
  }
  return -1;
}

}  // namespace

// In a PID namespace of its own, a job's shell starts held work and, after the hold began, a
// sibling pinned to the held work's fence; the held work forks a worker on the same CPUs and
// exits it at once, so the worker goes to the namespace's init, which is in the same job. Read
// on the real processes, the worker took the fence from held work and the sibling's mask is its
// own.
TEST(BornInTheBand, ANamespacesInitTakesInHeldWorksOrphansButTheJobsShellStartsItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a PID namespace";
  const std::string kHeld =
      ": held; sleep 0.3; (chrt -i 0 taskset -c 1 sleep 100062 &); while :; do sleep 1; done";
  const std::string job =
      "sh -c '" + kHeld + "' & sleep 0.3; chrt -i 0 taskset -c 1 sleep 100061 & wait";
  dorv_test::childOptions_t o;
  o.program = "/usr/bin/unshare";
  o.session = true;
  o.args = {"--pid",
            "--fork",
            "--kill-child",
            "setpriv",
            "--reuid=4242",
            "--regid=4242",
            "--clear-groups",
            "sh",
            "-c",
            "sh -c \"$0\" & wait",
            job};
  dorv_test::child_t ns = dorv_test::Start(o);
  // setpriv's change of user clears the parent-death signal, so the namespace outlives unshare:
  // its whole process group goes.
  struct group_t {
    pid_t pgrp;
    ~group_t() { ::kill(-pgrp, SIGKILL); }
  } group{ns.pid};
  auto args = [](std::initializer_list<std::string> words) {
    std::string text;
    for (const std::string& w : words) text += w + '\0';
    return text;
  };
  pid_t held = -1, orphan = -1, sibling = -1;
  for (int i = 0; i < 200 && (held < 0 || orphan < 0 || sibling < 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held = Find(ns.pid, args({"sh", "-c", kHeld}));
    orphan = Find(ns.pid, args({"sleep", "100062"}));
    sibling = Find(ns.pid, args({"sleep", "100061"}));
  }
  ASSERT_GT(held, 0);
  ASSERT_GT(orphan, 0);
  ASSERT_GT(sibling, 0);
  // The hold began 150 ms after the held work and its job's shell started: before the sibling
  // and the worker, both started 300 ms after.
  const int64_t created = dorv_test::CreatedOf(held);
  // Read as dorv without a CPU group reads them (with one, being outside its group says it all):
  // both run SCHED_IDLE on CPU 1, the held work's fence, so only where they came from tells.
  const std::optional<linux_os::cgTree_t> tree = linux_os::Cg_Tree();
  struct restore_t {
    std::optional<linux_os::cgTree_t> tree;
    ~restore_t() { linux_os::Cg_UseTree(tree); }
  } restore{tree};
  linux_os::Cg_UseTree(std::nullopt);
  const uint64_t home = (uint64_t(1) << sysconf(_SC_NPROCESSORS_ONLN)) - 1;
  const std::vector<bandRoot_t> roots = {{uint32_t(held), created, created + 150, {0x2}, home}};

  const bornFix_t worker = Os_BornOf(uint32_t(orphan), dorv_test::CreatedOf(orphan), roots);
  EXPECT_EQ(worker, (bornFix_t{true, home})) << "the worker re-parented to the namespace's init";
  const bornFix_t own = Os_BornOf(uint32_t(sibling), dorv_test::CreatedOf(sibling), roots);
  EXPECT_FALSE(own.Any()) << "the sibling the job's shell started";
}
