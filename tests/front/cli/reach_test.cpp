// dorvctl reaching the application: a live Dorv that does not answer is said as such, never
// taken for "isn't running" and a dry run.
#include <gtest/gtest.h>

#include "front/api/loopback.h"
#include "front/cli/harness.h"

namespace dorv_test {
namespace {

TEST(DorvctlReach, ALiveDorvThatDoesNotAnswerIsSaidPlainly) {
  TempHome home;
  // The kernel accepts on the listener's queue, nobody answers; api.json names a live dorv.
  std::uint16_t port = 0;
  int listener = dorv_lib::d_api::ListenOnLoopback(port);
  dorv_lib::d_api::silentDorv_t dorv;
  home.WriteFile(".local/share/com.ombrixworks.dorv/api.json",
                 "{\"port\":" + std::to_string(port) + ",\"pid\":" + std::to_string(dorv.pid) +
                     ",\"token\":\"t0ken\"}");
  run_t run = RunCtl({"status"}, home.Path());
  ::close(listener);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "dorvctl: Dorv (pid " + std::to_string(dorv.pid) +
                         ") is running but its local API didn't answer within 5 s\n");
}

// A live Dorv that turns the connection away with 503 (too many connections are open) runs: no
// command takes it for "isn't running", neither the reports (no dry run) nor the switches.
TEST(DorvctlReach, ALiveDorvThatTurnsAwayIsRunningButDidNotAnswer) {
  TempHome home;
  FakeApi api([](const std::string&, const std::string&) {
    return answer_t{503, R"({"error":"Dorv is busy: too many connections are open, try again"})"};
  });
  dorv_lib::d_api::silentDorv_t dorv;
  api.Announce(home, static_cast<std::uint32_t>(dorv.pid));
  const std::string said = "dorvctl: Dorv (pid " + std::to_string(dorv.pid) +
                           ") is running but its local API didn't answer: too many connections "
                           "are open\n";
  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"work"}, {"steer", "off"}, {"focus", "on"}, {"reserve", "2"}, {"quit"}};
  for (const auto& command : commands) {
    run_t run = RunCtl(command, home.Path());
    EXPECT_EQ(run.code, 1) << command[0];
    EXPECT_EQ(run.out, "") << command[0];
    EXPECT_EQ(run.err, said) << command[0];
  }
}

}  // namespace
}  // namespace dorv_test
