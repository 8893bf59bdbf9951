// dorvctl reaching the application: a live Dorv that does not answer is said as such, never
// taken for "isn't running" and a dry run.
#include <gtest/gtest.h>

#include "api/loopback.h"
#include "cli/harness.h"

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
                         ") is running but its local API didn't answer: Resource temporarily "
                         "unavailable\n");
}

}  // namespace
}  // namespace dorv_test
