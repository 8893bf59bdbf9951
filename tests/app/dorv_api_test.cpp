// The real dorv's local API under clients that hold connections, and its quit client's writes.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/harness.h"
#include "front/api/flood.h"
#include "front/api/loopback.h"
#include "front/d_api/server.h"

namespace dorv_test {
namespace {

using namespace std::chrono_literals;
using dorv_lib::d_api::ClosedByServer;
using dorv_lib::d_api::Dial;

// One dorv with the test's settings, started once its status has a snapshot to report (after the
// first tick); stopped (the whole group the test started) if still running.
class DorvApi : public ::testing::Test {
 protected:
  home_t home;
  api_t api;
  child_t dorv;

  void SetUp() override {
    WriteSettings(home);
    ASSERT_TRUE(StartWithSnapshot(home, dorv, api)) << ReadFile(home.path + "/dorv.out");
  }

  void TearDown() override { Stop(dorv); }
};

TEST_F(DorvApi, DorvctlStatusIsAnsweredWhileSixtyFourIdleConnectionsAreHeld) {
  int code = -1;
  auto timed = [&](std::string& out) {
    auto start = std::chrono::steady_clock::now();
    out = RunCapture({DORVCTL_BIN, "status"}, home.path, code);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  };
  std::string out;
  auto alone = timed(out);
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) idle.push_back(Dial(api.port));
  auto took = timed(out);
  int closed = 0;
  for (int fd : idle) closed += ClosedByServer(fd) ? 1 : 0;
  for (int fd : idle) ::close(fd);
  Stop(dorv);
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out.find("isn't running"), std::string::npos) << out;
  // Answered while the idle connections still wait for their heads, not after their deadlines.
  EXPECT_EQ(closed, 0);
  double load[3] = {0, 0, 0};
  ::getloadavg(load, 3);
  std::printf("dorvctl status: %lld ms alone, %lld ms with 64 idle connections held (load %.2f)\n",
              static_cast<long long>(alone.count()), static_cast<long long>(took.count()), load[0]);
}

// Another user (uid 4243) holds 200, then 1,000 connections to dorv's API and opens a new one
// whenever dorv closes one: every dorvctl status of dorv's own user is answered by the running
// dorv, and dorv --quit quits it. The times are printed, not judged.
TEST_F(DorvApi, AnotherUsersCrowdOfConnectionsNeverShutsTheOwnerOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // No crowd first: the owner's times on this machine at this load, to hold the others against.
  for (int crowd : {0, 200, 1000}) {
    SCOPED_TRACE(std::to_string(crowd) + " connections");
    std::unique_ptr<dorv_test_flood::flood_t> flood;
    if (crowd > 0) {
      flood = std::make_unique<dorv_test_flood::flood_t>(api.port, crowd);
      ASSERT_TRUE(flood->Held());
    }
    const long openedBefore = flood ? flood->Opened() : 0;
    const auto start = std::chrono::steady_clock::now();
    int answered = 0;
    std::vector<long long> times;
    for (int call = 0; call < 10; ++call) {
      int code = -1;
      const auto before = std::chrono::steady_clock::now();
      std::string out = RunCapture({DORVCTL_BIN, "status"}, home.path, code);
      times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - before)
                          .count());
      const bool live = code == 0 && out.find("\napi           127.0.0.1:") != std::string::npos;
      EXPECT_TRUE(live) << "call " << call << " (exit " << code << "):\n" << out;
      answered += live ? 1 : 0;
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long reopened = flood ? flood->Opened() - openedBefore : 0;
    std::sort(times.begin(), times.end());
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf(
        "another user's %d connections, reopened %.0f times a second: the owner's dorvctl status "
        "answered %d of 10, median %lld ms, slowest %lld ms (load %.2f)\n",
        crowd, static_cast<double>(reopened) / secs, answered, times[5], times.back(), load[0]);
    if (crowd != 1000) continue;
    int code = -1;
    std::string out = RunCapture({DORV_BIN, "--quit"}, home.path, code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "Dorv quit: everything it changed is put back\n");
    EXPECT_EQ(Wait(dorv, 15s), std::optional<int>(0));
  }
}

// The threads of a running process, from its status file.
int Threads(pid_t pid) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\nThreads:");
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 9);
}

// Floods of two other users: one holds 1,000 connections (uid 4243), the other runs 8 processes
// that connect and close at once, over and over (uid 4244), each alone and both at once. The
// owner's dorvctl status is answered by the running dorv every time, and dorv's threads stay
// within the connection caps (the other users' closed connections never pass for the owner's).
// The times and thread counts are printed, not judged.
TEST_F(DorvApi, FloodsOfOtherUsersNeitherShutTheOwnerOutNorGrowTheThreads) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as other users";
  const int before = Threads(pid_t(api.pid));
  // Each connection admitted has a thread: the other users' together, and a few of the owner's.
  const int ceiling = before + dorv_lib::d_api::kConnCap + 8;
  const struct {
    const char* what;
    int held;
    int churners;
  } cases[] = {
      {"8 processes connecting and closing", 0, 8},
      {"1,000 held connections", 1000, 0},
      {"both at once", 1000, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<dorv_test_flood::flood_t> held;
    if (c.held > 0) {
      held = std::make_unique<dorv_test_flood::flood_t>(api.port, c.held, 4243);
      ASSERT_TRUE(held->Held());
    }
    std::unique_ptr<dorv_test_flood::churn_t> churn;
    if (c.churners > 0)
      churn = std::make_unique<dorv_test_flood::churn_t>(api.port, c.churners, 4244);
    std::this_thread::sleep_for(500ms);  // the floods under way
    const long churnedBefore = churn ? churn->Opened() : 0;
    const auto start = std::chrono::steady_clock::now();
    int answered = 0, withinSecond = 0, mostThreads = 0;
    std::vector<long long> times;
    for (int call = 0; call < 10; ++call) {
      int code = -1;
      const auto t0 = std::chrono::steady_clock::now();
      std::string out = RunCapture({DORVCTL_BIN, "status"}, home.path, code);
      const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - t0)
                               .count();
      times.push_back(ms);
      withinSecond += ms <= 1000 ? 1 : 0;
      const bool live = code == 0 && out.find("\napi           127.0.0.1:") != std::string::npos;
      EXPECT_TRUE(live) << "call " << call << " (exit " << code << "):\n" << out;
      answered += live ? 1 : 0;
      mostThreads = std::max(mostThreads, Threads(pid_t(api.pid)));
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(mostThreads, ceiling);
    std::sort(times.begin(), times.end());
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf(
        "%s (%.0f connect-and-close a second): the owner's dorvctl status answered %d of 10, %d "
        "within 1 s, median %lld ms, slowest %lld ms; dorv's threads at most %d (%d at rest, "
        "ceiling %d; load %.2f)\n",
        c.what, churn ? double(churn->Opened() - churnedBefore) / secs : 0.0, answered,
        withinSecond, times[5], times.back(), mostThreads, before, ceiling, load[0]);
  }
}

TEST(DorvQuitClient, AFailedWriteOfItsMessageExitsWithOne) {
  home_t home;
  // Nothing runs, so the quit client says so, into a full device.
  child_t quit = Start({DORV_BIN, "--quit"}, home.path, "/dev/full");
  EXPECT_EQ(Wait(quit, 30s), std::optional<int>(1));
}

}  // namespace
}  // namespace dorv_test
