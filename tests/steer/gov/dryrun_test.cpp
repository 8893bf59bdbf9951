// The dry run's decision step: the same rules and policy over one sample, changing nothing.
#include <gtest/gtest.h>

#include "steer/gov/fake_machine.h"

namespace dorv_lib::d_gov {
namespace {

using test::fakeMachine_t;
using test::kBasePid;
using test::kOwnPid;

// Runs the dry run three times over one fixed process list: busy, calm with a focus app running,
// and strained with steering off. The fake machine serves just to build that list; its levers are
// not called. The settings change between runs and the changes add up, so the order of the three
// runs matters.
TEST(GovDryRun, DecidesEveryProcessWithTheToolItselfAsTheSystem) {
  fakeMachine_t m;
  m.Add(kOwnPid, 1, "dorvctl", 10);
  m.Add(kBasePid + 1, kOwnPid, "child", 11);
  m.Add(kBasePid + 2, 1, "bgwork", 12).p.agent = "agent.other";
  m.Add(kBasePid + 3, 1, "flexwork", 13).p.cpu = 1.0f;  // 0.08 cores on 8: light
  m.Add(kBasePid + 4, 1, "obs", 14);
  std::vector<proc_t> procs;
  for (const auto& f : m.procs) procs.push_back(f.p);
  settings_t settings = test::FakeSettings();
  const auto rules = Gov_ActiveRules(settings, d_rules::Ru_Builtins());

  auto views = Gov_DryRun(procs, rules, pressure_t::Busy, settings, 8, kOwnPid);
  ASSERT_EQ(views.size(), 5u);
  EXPECT_EQ(views[0].held, held_t::System);
  EXPECT_EQ(views[1].held, held_t::System);
  // The child shares the tool's group, whose id is made from the root's pid and its creation time,
  // 10.
  EXPECT_EQ(views[1].group, Gov_WorkId(kOwnPid, 10));
  EXPECT_EQ(views[2].held, std::nullopt);
  EXPECT_EQ(views[2].target, step_t::Quiet);
  EXPECT_EQ(views[2].step, step_t::Normal) << "the dry run sets nothing";
  EXPECT_EQ(views[3].held, held_t::Light);

  settings.focusApps = {"obs"};
  views = Gov_DryRun(procs, rules, pressure_t::Calm, settings, 8, kOwnPid);
  EXPECT_EQ(views[4].held, held_t::Focused);
  EXPECT_EQ(views[2].target, step_t::Fenced) << "Focus holds while a focus app runs";

  settings.steering = false;
  views = Gov_DryRun(procs, rules, pressure_t::Strained, settings, 8, kOwnPid);
  // The focus app from the run before is still set, yet "obs" reads Paused: steering off comes
  // before focus.
  for (std::size_t i = 2; i < views.size(); ++i) {
    EXPECT_EQ(views[i].held, held_t::Paused) << i;
    EXPECT_EQ(views[i].target, step_t::Normal) << i;
  }
}

}  // namespace
}  // namespace dorv_lib::d_gov
