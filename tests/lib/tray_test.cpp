#include <gtest/gtest.h>

#include "lib/tray.h"

namespace dorv_lib {
namespace {

TEST(TrayText, SaysTheStateCpuAndSteeredCount) {
  d_local::snapshotEvent_t s;
  s.steering = true;
  s.point.pressure = d_local::pressure_t::Busy;
  s.point.cpu = 37.6f;
  s.steered = 3;
  EXPECT_EQ(Sys_TrayText(s), "Dorv \u00B7 Busy \u00B7 CPU 38% \u00B7 3 steered");
  s.point.pressure = d_local::pressure_t::Calm;
  EXPECT_EQ(Sys_TrayText(s), "Dorv \u00B7 Steady \u00B7 CPU 38% \u00B7 3 steered");
  s.focus.app = "obs";
  EXPECT_EQ(Sys_TrayText(s), "Dorv \u00B7 Focus \u00B7 CPU 38% \u00B7 3 steered");
  s.steering = false;
  s.focus.manual = true;
  s.point.pressure = d_local::pressure_t::Strained;
  EXPECT_EQ(Sys_TrayText(s), "Dorv \u00B7 Paused \u00B7 CPU 38% \u00B7 3 steered");
}

}  // namespace
}  // namespace dorv_lib
