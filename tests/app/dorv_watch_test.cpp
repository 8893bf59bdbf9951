// A dorv that may not steer (an ordinary user without CAP_SYS_NICE, nice limit 0) says so
// everywhere a person looks: its log, dorvctl status, work and why.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>

#include "app/harness.h"

namespace dorv_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUid = "4242";

// The same user's work, which only this test's rule names: a busy shell under a name of its own
// (the work report lists groups that use the CPU).
std::string WorkName() { return "watch" + std::to_string(::getpid()); }

std::vector<std::string> AsUser(std::vector<std::string> argv) {
  argv.insert(argv.begin(),
              {"setpriv", std::string("--reuid=") + kUid, std::string("--regid=") + kUid,
               "--clear-groups", "prlimit", "--nice=0:0", "--"});
  return argv;
}

class WatchOnly : public ::testing::Test {
 protected:
  home_t home;
  child_t dorv;
  child_t work;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run dorv as another user";
    WriteSettings(home, {BackgroundRule(WorkName())});
    const std::string dir = home.path + "/work", program = dir + "/" + WorkName();
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file("/bin/dash", program);
    const uid_t uid = uid_t(std::stoi(kUid));
    ::chown(home.path.c_str(), uid, uid);
    for (const auto& e : std::filesystem::recursive_directory_iterator(home.path))
      ::lchown(e.path().c_str(), uid, uid);
    work = Start(AsUser({program, "-c", "while :; do :; done"}), home.path);
    dorv =
        Start(AsUser({"xvfb-run", "-a", DORV_BIN, "--tray"}), home.path, home.path + "/dorv.out");
    ASSERT_TRUE(WaitFor([&] { return ReadApi(home.DataDir()).has_value(); }, 30s))
        << ReadFile(home.path + "/dorv.out");
  }
  void TearDown() override {
    Stop(dorv);
    Stop(work);
  }

  std::string Ctl(const std::vector<std::string>& args, int& code) {
    std::vector<std::string> argv = {DORVCTL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCapture(AsUser(argv), home.path, code);
  }
};

TEST_F(WatchOnly, StatusWorkWhyAndTheLogSayItOnlyWatchesAndWhy) {
  int code = -1;
  // Focus by hand fences background work, so dorv tries to move the work, and may not.
  Ctl({"focus", "on"}, code);
  ASSERT_EQ(code, 0);
  // setpriv and prlimit each exec the next: the work keeps the pid Start gave.
  const std::string pid = std::to_string(work.pid);
  std::string why;
  EXPECT_TRUE(WaitFor(
      [&] {
        why = Ctl({"why", pid}, code);
        return why.find("dorv only watches") != std::string::npos;
      },
      20s))
      << why << Ctl({"procs", "--json"}, code) << ReadFile(home.LogFile());
  EXPECT_EQ(why.find("another user's"), std::string::npos) << why;
  EXPECT_NE(why.find("CAP_SYS_NICE"), std::string::npos) << why;

  std::string out = Ctl({"work"}, code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("! dorv only watches"), std::string::npos) << out;
  EXPECT_EQ(out.find("another user's"), std::string::npos) << out;

  out = Ctl({"status"}, code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("\nsteering      watching only: "), std::string::npos) << out;
  EXPECT_NE(out.find("CAP_SYS_NICE"), std::string::npos) << out;
  EXPECT_EQ(out.find("kept for you\n"), std::string::npos) << out;
  EXPECT_NE(out.find("focus         on, by hand, but Dorv only watches: nothing is changed\n"),
            std::string::npos)
      << out;

  EXPECT_NE(ReadFile(home.LogFile()).find("WARN dorv_lib: Sys_Setup: watching only: "),
            std::string::npos)
      << ReadFile(home.LogFile());
  EXPECT_EQ(::sched_getscheduler(std::stoi(pid)), SCHED_OTHER) << "nothing was moved";
}

}  // namespace
}  // namespace dorv_test
