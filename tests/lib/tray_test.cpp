/*
 * Checks the tooltip text and the menu marks made from a snapshot, using an application handle
 * that records what it is told. The text cases change one snapshot step by step, so they also show
 * which state wins: paused over focus, and focus over the pressure. The CPU share is rounded to a
 * whole percent: 37.6 gives 38 and 2.4 gives 2.
 */
#include "lib/tray.h"

#include <gtest/gtest.h>

namespace dorv_lib {
namespace {

TEST(TrayText, SaysTheStateCpuAndSteeredCount) {
  d_local::snapshotEvent_t s;
  s.steering = true;
  s.point.pressure = d_local::pressure_t::Busy;
  s.point.cpu = 37.6f;
  s.steered = 3;
  EXPECT_EQ(Sys_TrayText(s), "Dorv \u00B7 Busy \u00B7 CPU 38% \u00B7 3 steered");
  // Calm is shown as Steady, so the words do not simply repeat the enum names.
  s.point.pressure = d_local::pressure_t::Calm;
  EXPECT_EQ(Sys_TrayText(s), "Dorv \u00B7 Steady \u00B7 CPU 38% \u00B7 3 steered");
  s.focus.app = "obs";
  EXPECT_EQ(Sys_TrayText(s), "Dorv \u00B7 Focus \u00B7 CPU 38% \u00B7 3 steered");
  s.steering = false;
  s.focus.manual = true;
  s.point.pressure = d_local::pressure_t::Strained;
  EXPECT_EQ(Sys_TrayText(s), "Dorv \u00B7 Paused \u00B7 CPU 38% \u00B7 3 steered");
}

TEST(TrayRefresh, SetsTheTooltipAndBothMarksFromTheSnapshot) {
  std::vector<std::string> calls;
  auto app = std::make_shared<app_t>();
  app->setTooltip = [&](const std::string& text) { calls.push_back("tooltip " + text); };
  app->setCheck = [&](const std::string& id, bool on) {
    calls.push_back(id + (on ? " on" : " off"));
  };
  d_local::snapshotEvent_t s;
  s.steering = false;
  s.focus.app = "obs";  // a running focus app counts for the mark, not only Focus by hand
  s.point.cpu = 2.4f;
  Sys_TrayRefresh(app, s);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"tooltip Dorv \u00B7 Paused \u00B7 CPU 2% \u00B7 0 steered",
                                      "steer off", "focus on"}));
}

}  // namespace
}  // namespace dorv_lib
