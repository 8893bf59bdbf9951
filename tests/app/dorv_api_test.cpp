// The real dorv's local API under clients that hold connections, and its quit client's writes.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>

#include "api/loopback.h"
#include "app/harness.h"

namespace dorv_test {
namespace {

using namespace std::chrono_literals;
using dorv_lib::d_api::ClosedByServer;
using dorv_lib::d_api::Dial;

TEST(DorvApi, DorvctlStatusIsAnsweredWhileSixtyFourIdleConnectionsAreHeld) {
  home_t home;
  WriteSettings(home);
  child_t dorv = Start(Desktop({"--tray"}), home.path, home.path + "/dorv.out");
  ASSERT_TRUE(WaitFor([&] { return ReadApi(home.DataDir()).has_value(); }, 30s))
      << ReadFile(home.path + "/dorv.out");
  api_t api = *ReadApi(home.DataDir());
  // After the first tick, status has a snapshot to report.
  std::string ask = "GET /status HTTP/1.1\r\nX-Dorv-Token: " + api.token + "\r\n\r\n";
  ASSERT_TRUE(WaitFor([&] { return !Exchange(api.port, ask).ends_with("\r\n\r\nnull"); }, 30s));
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

TEST(DorvQuitClient, AFailedWriteOfItsMessageExitsWithOne) {
  home_t home;
  // Nothing runs, so the quit client says so, into a full device.
  child_t quit = Start({DORV_BIN, "--quit"}, home.path, "/dev/full");
  EXPECT_EQ(Wait(quit, 30s), std::optional<int>(1));
}

}  // namespace
}  // namespace dorv_test
