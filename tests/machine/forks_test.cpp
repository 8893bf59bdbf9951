// Waiting out a fork a process has under way, on a real process whose forks take a while.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "machine/children.h"
#include "machine/d_os/linux/procfs.h"

using namespace dorv_test;
namespace lo = dorv_lib::d_os::linux_os;

namespace {

std::string ChildrenOf(pid_t pid) {
  std::string text;
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
  lo::Os_ReadAt(AT_FDCWD, (path + "/children").c_str(), 4096, text);
  return text;
}

// A process of 3 GB in small pages takes tens of ms of CPU to copy its page tables, and more
// than 100 ms to fork where two busy threads share its CPU. Asked to wait for the fork it has just
// begun, dorv goes on only once the child is there: the child takes the mask its parent had when
// the fork began and the group the parent is in when the fork ends.
TEST(ForksUnderWay, TheWaitEndsOnlyOnceTheForkUnderWayIsDone) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "needs 2 CPUs";
  childOptions_t o;
  o.helper = "bigfork";
  o.args = {"3072"};
  o.session = true;
  child_t w = Start(o);
  const sessionKill_t killSession{w.pid};
  ASSERT_NE(w.ReadUntil("ready", 60000).find("ready"), std::string::npos);
  childOptions_t busy;
  busy.helper = "threads";
  busy.args = {"2", "spin"};
  busy.cpu = 1;
  child_t load = Start(busy);
  ASSERT_NE(load.ReadUntil("ready").find("ready"), std::string::npos);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(1, &one);
  ASSERT_EQ(sched_setaffinity(w.pid, sizeof one, &one), 0);

  ASSERT_EQ(ChildrenOf(w.pid), "");
  ASSERT_EQ(kill(w.pid, SIGUSR1), 0);
  ASSERT_NE(w.ReadUntil("forking").find("forking"), std::string::npos);
  lo::Os_WaitForksDone({uint32_t(w.pid)});
  EXPECT_NE(ChildrenOf(w.pid), "") << "the wait ended with the fork still under way";
}

}  // namespace
