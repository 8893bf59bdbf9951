// Who a process is, as the sampler sees it over its life: its owner, name, arguments and agent,
// also for a process that hides its /proc files or runs another program after it was first seen;
// and the time its threads wait for a CPU. Real children of the test, as an ordinary user in a
// session of their own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "machine/children.h"
#include "machine/d_os/linux/procfs.h"
#include "machine/d_os/os.h"

using namespace dorv_lib;
using namespace dorv_test;

namespace {

const d_rules::proc_t* Find(const d_os::sample_t& s, pid_t pid) {
  for (const auto& p : s.procs)
    if (p.pid == uint32_t(pid)) return &p;
  return nullptr;
}

// A folder of symlinks to the test binary under long names, removed at the end.
struct links_t {
  std::filesystem::path dir;
  links_t() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dorv-identity-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
  }
  ~links_t() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string To(const std::string& name) {
    std::filesystem::path link = dir / name;
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), link);
    return link.string();
  }
};

childOptions_t AsUser(const std::string& helper) {
  childOptions_t o;
  o.helper = helper;
  o.uid = int(kUid);
  o.session = true;
  return o;
}

}  // namespace

TEST(Identity, ANonDumpableProcessIsStillItsOwnersWithItsArgumentsAndAgent) {
  // Its /proc files, stat among them, belong to root now; /proc/PID itself does not.
  childOptions_t o = AsUser("nodump");
  o.args = {"--marker-argument"};
  o.env = {"CODEX_THREAD_ID=t-2"};
  child_t child = Start(o);
  ASSERT_NE(child.ReadUntil("ready").find("ready"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(("/proc/" + std::to_string(child.pid) + "/stat").c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, 0u);  // the premise: the stat file reads as root's

  // Seen new, then known through the kept descriptors.
  d_os::sampler_t s = d_os::Os_NewSampler();
  for (int round = 0; round < 2; ++round) {
    auto out = d_os::Os_Sample(s);
    const auto* p = Find(out, child.pid);
    ASSERT_TRUE(p) << round;
    EXPECT_EQ(p->uid, kUid) << round;
    ASSERT_EQ(p->args.size(), 2u) << round;
    EXPECT_EQ(p->args[1], "--marker-argument");
    EXPECT_EQ(p->agent, std::optional<std::string>("agent.codex"));
  }
  // The listing alone, without kept descriptors, agrees.
  for (const auto& raw : d_os::Os_ListProcs()) {
    if (raw.pid == uint32_t(child.pid)) {
      EXPECT_EQ(raw.uid, kUid);
    }
  }
}

TEST(Identity, AProcessThatRunsAnotherProgramGetsItsNewNameAndArguments) {
  // Both names are longer than the 15 bytes the kernel keeps, so each has to be completed.
  links_t links;
  const std::string before = links.To("First-Long-Program-Name");
  const std::string after = links.To("Second-Long-Program-Name");
  childOptions_t o = AsUser("exec");
  o.program = before;
  o.args = {after, "--after-exec"};
  child_t child = Start(o);
  ASSERT_NE(child.ReadUntil("ready").find("ready"), std::string::npos);

  d_os::sampler_t s = d_os::Os_NewSampler();
  auto first = d_os::Os_Sample(s);
  const auto* p = Find(first, child.pid);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "first-long-program-name");
  EXPECT_EQ(p->args.size(), 3u);
  const int64_t created = p->created;

  ASSERT_EQ(kill(child.pid, SIGUSR1), 0);
  // Samples until one shows the new name. It may have caught the exec in the middle (the new
  // name set, the arguments not yet): allowed once. The first sample after the new program says
  // it runs must show what it really is.
  const d_rules::proc_t* q = nullptr;
  d_os::sample_t later;
  for (int i = 0; i < 500; ++i) {
    later = d_os::Os_Sample(s);
    q = Find(later, child.pid);
    if (q && q->name != "first-long-program-name") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(q);
  EXPECT_EQ(q->created, created);  // the same process
  ASSERT_NE(child.ReadUntil("ready").find("ready"), std::string::npos);
  later = d_os::Os_Sample(s);
  q = Find(later, child.pid);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->name, "second-long-program-name");
  ASSERT_EQ(q->args.size(), 2u);
  EXPECT_EQ(q->args[1], "--after-exec");
}

TEST(Identity, AScriptWithALongNameIsNamedAfterTheScript) {
  // The executable and argv[0] are the interpreter's; the kernel's name is the script's, cut.
  links_t links;
  const std::filesystem::path script = links.dir / "agent-build-and-test-all.sh";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\necho ready\nsleep 1000\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms(0755));
  childOptions_t o = AsUser("");
  o.program = script.string();
  o.args = {"--all"};
  child_t child = Start(o);
  ASSERT_NE(child.ReadUntil("ready").find("ready"), std::string::npos);
  d_os::sampler_t s = d_os::Os_NewSampler();
  const d_os::sample_t sample = d_os::Os_Sample(s);
  const auto* p = Find(sample, child.pid);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "agent-build-and-test-all.sh");
  EXPECT_EQ(p->args.back(), "--all");
  kill(-child.pid, SIGKILL);  // the script and its sleep: a process group of their own
}

TEST(Identity, AProgramStartedThroughSetprivIsItsNewOwnersFromTheFirstListingThatSeesIt) {
  // setpriv changes the owner and then runs the program: the listing that first finds the new
  // program must not report it under root, the owner of the program before it (the known
  // process's owner is otherwise looked at only every few listings).
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process that becomes another user";
  links_t links;
  childOptions_t o;
  o.helper = "exec";
  o.program = links.To("First-Long-Program-Name");
  o.session = true;
  const std::string uid = "--reuid=" + std::to_string(kUid);
  const std::string gid = "--regid=" + std::to_string(kUid);
  o.args = {"/usr/bin/setpriv", uid, gid, "--clear-groups", links.To("Second-Long-Program-Name")};
  child_t child = Start(o);
  ASSERT_NE(child.ReadUntil("ready").find("ready"), std::string::npos);

  d_os::sampler_t s = d_os::Os_NewSampler();
  const d_os::sample_t first = d_os::Os_Sample(s);
  const auto* p = Find(first, child.pid);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->uid, 0u);
  ASSERT_EQ(kill(child.pid, SIGUSR1), 0);
  // Waits for the second exec by the kernel's name, without listing in between.
  const std::string comm = "/proc/" + std::to_string(child.pid) + "/comm";
  std::string name;
  for (int i = 0; i < 500 && name != "Second-Long-Pro\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(comm);
    name.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(name, "Second-Long-Pro\n");
  for (int round = 0; round < 2; ++round) {
    const d_os::sample_t later = d_os::Os_Sample(s);
    const auto* q = Find(later, child.pid);
    ASSERT_TRUE(q) << round;
    EXPECT_EQ(q->name, "second-long-program-name") << round;
    EXPECT_EQ(q->uid, kUid) << round;
  }
}

TEST(Identity, TheTimeThreadsWaitForACpuIsCounted) {
  // Three spinning threads confined to one CPU: together they wait about two thirds of the time,
  // all of it in threads other than the main one (which sleeps). A process that sleeps waits
  // next to nothing.
  childOptions_t o = AsUser("threads");
  o.args = {"3", "spin"};
  o.cpu = 0;
  child_t spinners = Start(o);
  ASSERT_NE(spinners.ReadUntil("ready").find("ready"), std::string::npos);
  // The sleeper is measured once it sleeps: starting it (setpriv, then the test binary) is work
  // that waits for a CPU on a busy machine.
  child_t sleeper = Start(AsUser("sleep"));
  ASSERT_NE(sleeper.ReadUntil("ready").find("ready"), std::string::npos);

  d_os::sampler_t s = d_os::Os_NewSampler();
  d_os::Os_Sample(s);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto out = d_os::Os_Sample(s);
  const auto* p = Find(out, spinners.pid);
  const auto* z = Find(out, sleeper.pid);
  ASSERT_TRUE(p);
  ASSERT_TRUE(z);
  const float waitedCores = p->wait / 100.0f * float(s.cores);
  EXPECT_GT(waitedCores, 0.5f) << "cpu " << p->cpu << " %, wait " << p->wait << " %";
  // It may still wake (to finish saying "ready", or for the kernel's own reasons), but it never
  // spins: its wait is far below the spinners'.
  EXPECT_LT(z->wait / 100.0f * float(s.cores), 0.05f) << "wait " << z->wait << " %";
}
