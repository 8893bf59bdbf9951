// Quit and the run events, with a recording application handle. Quitting happens once per
// process, so the whole story is one test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "d_log/log.h"
#include "install/d_settings/store.h"
#include "lib/sys.h"

namespace dorv_lib {
namespace {

TEST(SysQuit, RunEventsThenOneQuitWithItsClosingEventAndExitCode) {
  d_settings::S_ResetForTests();
  Sys_RegisterEvents();
  std::mutex lock;
  std::vector<std::string> calls;
  auto record = [&](std::string call) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back(std::move(call));
  };
  auto app = std::make_shared<app_t>();
  app->emit = [&](const std::string& name, const std::string& payload) {
    record("emit " + name + " " + payload);
    return true;
  };
  app->exit = [&](int code) { record("exit " + std::to_string(code)); };
  app->hideWindow = [&](const std::string& label) { record("hide " + label); };
  std::vector<std::string> logs;
  d_log::Log_SetSink([&](d_log::logLevel_t, std::string_view, std::string_view message) {
    logs.emplace_back(message);
  });

  // Before quitting: an exit request is refused, and closing the window with `tray` on hides it.
  runEvent_t exitAsked{runKind_t::ExitRequested, "", false};
  Sys_OnRunEvent(app, exitAsked);
  EXPECT_TRUE(exitAsked.prevent);
  runEvent_t close{runKind_t::CloseRequested, "main", false};
  Sys_OnRunEvent(app, close);
  EXPECT_TRUE(close.prevent);
  EXPECT_EQ(calls, std::vector<std::string>{"hide main"});
  EXPECT_FALSE(Sys_Quitting());

  // With `tray` off, closing the window quits; a second quit does nothing.
  ASSERT_TRUE(d_settings::S_Update(d_settings::settingsChange_t::Tray(false)));
  runEvent_t closeAgain{runKind_t::CloseRequested, "main", false};
  Sys_OnRunEvent(app, closeAgain);
  EXPECT_TRUE(closeAgain.prevent);
  Sys_Quit(app, "quit from the tray");
  EXPECT_TRUE(Sys_Quitting());
  EXPECT_EQ(calls, (std::vector<std::string>{"hide main", "emit closing-event-t {}", "exit 0"}));
  EXPECT_EQ(logs, std::vector<std::string>{"Sys_Quit: window closed, no tray"});

  // Once quitting, the exit request goes through and the loop's end is no surprise.
  runEvent_t exitNow{runKind_t::ExitRequested, "", false};
  Sys_OnRunEvent(app, exitNow);
  EXPECT_FALSE(exitNow.prevent);
  runEvent_t ending{runKind_t::Ending, "", false};
  Sys_OnRunEvent(app, ending);
  EXPECT_EQ(logs.size(), 1u);
  d_log::Log_SetSink({});
}

TEST(SysPanicDeathTest, ReportsAndAborts) {
  EXPECT_DEATH(Sys_Panic("Sys_Run: error while building dorv: no display"),
               "fatal error: Sys_Run: error while building dorv: no display");
}

TEST(SysPanicDeathTest, ALaterFatalErrorOnAnotherThreadLetsTheFirstFinish) {
  // The first fatal error's report is still running (its put-back is done before it) when a
  // second thread fails: the second must not end the process under the first.
  // The first report goes on until the second has been reported (however late a loaded machine
  // starts its thread), and then a while longer, the time in which a second thread that did not
  // wait would end the process.
  EXPECT_DEATH(
      {
        static std::atomic<bool> secondReported{false};
        d_log::Log_SetSink([](d_log::logLevel_t, std::string_view, std::string_view message) {
          if (message == "Sys_OnPanic: second") secondReported = true;
          if (message != "Sys_OnPanic: first") return;
          std::thread([] { Sys_Panic("second"); }).detach();
          auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (!secondReported && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          std::fprintf(stderr, "the first fatal error finished\n");
        });
        Sys_Panic("first");
      },
      "fatal error: second(.|\n)*the first fatal error finished");
}

}  // namespace
}  // namespace dorv_lib
