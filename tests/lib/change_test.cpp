// The change applier over the real settings store (no data folder: changes stay in memory) with
// a recording application handle.
#include "lib/change.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "d_local/json.h"
#include "d_log/log.h"
#include "front/d_cmds/commands.h"
#include "install/d_settings/store.h"
#include "lib/sys.h"

namespace dorv_lib {
namespace {

using namespace std::chrono_literals;

// One lock guards both lists, because a lease ends on another thread while the test waits. The
// callbacks capture this, so the recorder has to outlive the application handle and the log sink.
struct recorder_t {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> logs;

  // Sets emit alone; a test that needs another callback adds it to a copy of the handle.
  appRef_t App() {
    auto app = std::make_shared<app_t>();
    app->emit = [this](const std::string& name, const std::string& payload) {
      std::lock_guard<std::mutex> hold(lock);
      events.emplace_back(name, payload);
      return true;
    };
    return app;
  }
  void Listen() {
    d_log::Log_SetSink([this](d_log::logLevel_t, std::string_view, std::string_view message) {
      std::lock_guard<std::mutex> hold(lock);
      logs.emplace_back(message);
    });
  }
  // Counts the messages that contain the text, so a message that holds it twice still counts once.
  size_t Count(std::string_view text) {
    std::lock_guard<std::mutex> hold(lock);
    size_t n = 0;
    for (const auto& l : logs) n += l.find(text) != std::string::npos;
    return n;
  }
  size_t Events() {
    std::lock_guard<std::mutex> hold(lock);
    return events.size();
  }
  // The name and payload of the newest event with a space between, or an empty string when none
  // was sent.
  std::string LastEvent() {
    std::lock_guard<std::mutex> hold(lock);
    return events.empty() ? "" : events.back().first + " " + events.back().second;
  }
};

// The settings and the log sink are shared by the whole process. Each test therefore starts from
// reset settings, and TearDown drops the sink before the recorder it points to is destroyed.
class SysChange : public ::testing::Test {
 protected:
  recorder_t rec;
  appRef_t app;
  void SetUp() override {
    d_settings::S_ResetForTests();
    Sys_RegisterEvents();
    rec.Listen();
    app = rec.App();
  }
  void TearDown() override { d_log::Log_SetSink({}); }
};

TEST_F(SysChange, KeepsTheReserveWithinItsLimitAndTellsThePage) {
  Sys_Change(app, changeReserve_t{100});
  // 100 is cut down to the upper limit of 8, not refused; 0 below is a valid reserve and is kept
  // as it is.
  EXPECT_EQ(d_settings::S_Get().reserve, 8u);
  EXPECT_NE(rec.LastEvent().find("settings-event-t"), std::string::npos);
  Sys_Change(app, changeReserve_t{0});
  EXPECT_EQ(d_settings::S_Get().reserve, 0u);
}

TEST_F(SysChange, FocusBeforeTheGovernorExistsIsLoggedAndSendsNoEvent) {
  Sys_Change(app, changeFocus_t{true});
  EXPECT_EQ(rec.Count("Sys_Change: Focus(true): Dorv is still starting"), 1u);
  EXPECT_EQ(rec.LastEvent(), "");
}

// Polls every 10 ms for up to 10 s. The last call to done decides, so a condition met just as the
// time runs out still counts. It is called many times, so it should only look and change nothing.
template <class F>
bool WaitUntil(F done) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  return done();
}

TEST_F(SysChange, ALeaseActsOnlyWhileNoNewerSteeringChangeCame) {
  // A lease cancelled by a newer steering change does nothing when it ends.
  const std::uint64_t ended = Sys_LeasesEnded();
  Sys_Change(app, changeSteering_t{false, 1u});
  EXPECT_FALSE(d_settings::S_Get().steering);
  Sys_Change(app, changeSteering_t{false, std::nullopt});
  // Waits until the cancelled lease has run out. Checked earlier, steering would be off and the
  // log empty of the message whether or not the cancelling works.
  ASSERT_TRUE(WaitUntil([&] { return Sys_LeasesEnded() > ended; }));
  EXPECT_FALSE(d_settings::S_Get().steering);
  EXPECT_EQ(rec.Count("on a lease; on again"), 0u);

  // A lease left alone switches steering back on and tells the page. Telling the page comes
  // last (after the settings are saved), so the test waits for that.
  Sys_Change(app, changeSteering_t{false, 1u});
  EXPECT_TRUE(WaitUntil([&] {
    return rec.LastEvent().find("\"steering\":true") != std::string::npos;
  })) << rec.LastEvent();
  EXPECT_TRUE(d_settings::S_Get().steering);
  EXPECT_EQ(rec.Count("Sys_Change: steering was off for 1 s on a lease; on again"), 1u);
}

TEST_F(SysChange, ThePagesSteeringSwitchIsTheSameSwitchAndAnswersTheSettings) {
  // Start-up hands the page's commands the steering switch: switching there also cancels a
  // lease, and the page gets the settings as its answer (no event besides).
  const d_cmds::host_t host = Sys_PageHost(app);
  // The reply is written to a local variable that is returned right after the call, so this helper
  // suits only commands that answer before Sys_Invoke returns.
  auto pageSteer = [&](bool on) {
    d_cmds::answer_t answer;
    auto args = d_local::Json_ParseTree(on ? R"({"on":true})" : R"({"on":false})");
    EXPECT_TRUE(d_cmds::Sys_Invoke(
        host, {"S_SetSteering_f", *args, [&](d_cmds::answer_t a) { answer = std::move(a); }}));
    return answer;
  };
  const std::uint64_t ended = Sys_LeasesEnded();
  Sys_Change(app, changeSteering_t{false, 1u});
  // Read after the lease change, so that change's own event is not counted. The comparison below
  // then covers both the page's switch and the end of the cancelled lease.
  const size_t eventsBefore = rec.Events();
  d_cmds::answer_t off = pageSteer(false);
  EXPECT_TRUE(off.ok) << off.text;
  EXPECT_NE(off.text.find("\"steering\":false"), std::string::npos) << off.text;
  ASSERT_TRUE(WaitUntil([&] { return Sys_LeasesEnded() > ended; }));
  EXPECT_FALSE(d_settings::S_Get().steering);
  EXPECT_EQ(rec.Count("on a lease; on again"), 0u);
  EXPECT_EQ(rec.Events(), eventsBefore);

  d_cmds::answer_t on = pageSteer(true);
  EXPECT_TRUE(on.ok) << on.text;
  EXPECT_TRUE(d_settings::S_Get().steering);
}

TEST_F(SysChange, TheStatusBarMenuSwitchesSteeringAndFocusAndOpensTheWindow) {
  std::vector<std::string> shown;
  // A copy keeps emit tied to the recorder, so the events are still seen, and adds showWindow for
  // this test alone.
  auto withWindow = std::make_shared<app_t>(*app);
  withWindow->showWindow = [&](const std::string& label) { shown.push_back(label); };
  appRef_t menuApp = withWindow;

  // The menu entry flips the current value, so the two checks below hold only when steering starts
  // out on.
  ASSERT_TRUE(d_settings::S_Get().steering);
  Sys_OnTrayMenu(menuApp, "steer");
  EXPECT_FALSE(d_settings::S_Get().steering);
  EXPECT_NE(rec.LastEvent().find("\"steering\":false"), std::string::npos);
  Sys_OnTrayMenu(menuApp, "steer");
  EXPECT_TRUE(d_settings::S_Get().steering);

  // Before the first tick, Focus asks for Focus on.
  Sys_OnTrayMenu(menuApp, "focus");
  EXPECT_EQ(rec.Count("Sys_Change: Focus(true)"), 1u);

  Sys_OnTrayMenu(menuApp, "open");
  Sys_OnTrayMenu(menuApp, "nothing");
  Sys_OnTrayClick(menuApp, {trayClick_t::button_t::Left, true, false});
  Sys_OnTrayClick(menuApp, {trayClick_t::button_t::Left, false, false});
  Sys_OnTrayClick(menuApp, {trayClick_t::button_t::Right, true, false});
  Sys_OnSecondLaunch(menuApp);
  // Six calls, three windows: the open entry, the left click with its first flag set and the
  // second launch. The unknown entry, the left click without that flag and the right click show
  // nothing.
  EXPECT_EQ(shown, (std::vector<std::string>{"main", "main", "main"}));
}

}  // namespace
}  // namespace dorv_lib
