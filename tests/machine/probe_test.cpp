// The wake-latency probe thread and the runnable threads of a process in the background band.
#include "machine/d_probe/probe.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "d_local/records.h"
#include "machine/children.h"
#include "machine/d_os/os.h"

using namespace dorv_lib;
using namespace dorv_test;

namespace {

bool HasThreadNow(const std::string& name) {
  for (pid_t tid : Tids(getpid())) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == name) return true;
  }
  return false;
}

// The thread names itself once it runs.
bool HasThread(const std::string& name) {
  for (int i = 0; i < 500; ++i) {
    if (HasThreadNow(name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(Probe, ThreadsRunAndTheBufferHoldsAtMost4096NonNegativeSamples) {
  ASSERT_TRUE(d_probe::Pr_Start());
  ASSERT_TRUE(d_probe::Pr_StartFront());
  EXPECT_TRUE(HasThread("dorv-probe"));
  EXPECT_TRUE(HasThread("dorv-front"));
  std::vector<float> got;
  for (int i = 0; i < 500 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = *d_probe::Pr_TakeSamples();
  }
  ASSERT_FALSE(got.empty());
  for (float f : got) EXPECT_GE(f, 0.0f);

  d_probe::Pr_TakeSamples();
  for (int i = 0; i < 5000; ++i) d_probe::Pr_AddSample(i == 0 ? -3.0 : 1.5);
  auto full = *d_probe::Pr_TakeSamples();
  EXPECT_EQ(full.size(), d_probe::kProbeCapacity);
  EXPECT_NE(std::find(full.begin(), full.end(), 0.0f), full.end());  // early wake counts as 0

  auto p95 = d_probe::Pr_P95();
  EXPECT_TRUE(p95.measured);
  EXPECT_FALSE(d_probe::Pr_TakeFront());
  EXPECT_TRUE(d_probe::Pr_Stalls().empty());
}

TEST(HungerRelief, HeldProcessesListTheirRunnableThreads) {
  childOptions_t o;
  o.helper = "threads";
  o.args = {"2", "spin"};
  o.uid = int(kUid);
  child_t w = Start(o);
  ASSERT_NE(w.ReadUntil("ready").find("ready"), std::string::npos);
  int64_t created = CreatedOf(w.pid);
  auto find = [&w] {
    for (auto& p : d_os::Os_ListProcs())
      if (p.pid == uint32_t(w.pid)) return p;
    return d_os::rawProc_t{};
  };
  EXPECT_TRUE(find().threads.empty());  // outside the band: no thread list
  d_local::levers_t idle;
  idle.priority = d_local::PRIORITY_IDLE;
  ASSERT_FALSE(d_os::Os_SetLevers(uint32_t(w.pid), created, idle));
  auto held = find();
  // The two spinning threads are runnable; the sleeping main thread is not listed.
  EXPECT_GE(held.threads.size(), 1u);
  EXPECT_LE(held.threads.size(), 2u);
  for (auto [tid, counter] : held.threads) EXPECT_NE(tid, uint32_t(w.pid));
}
