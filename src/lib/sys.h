// The library root: start-up, the governor loop, quit, the panic hook and the status-bar
// handlers. The window shell itself is reached only through `shell_t` and `app_t`, so that this
// library never links GTK.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "d_local/result.h"
#include "lib/app.h"
#include "lib/context.h"

namespace dorv_lib {

enum class runKind_t { Ending, ExitRequested, CloseRequested, Other };

// A run event of the window shell's loop; `prevent` stops an exit request or a window close.
struct runEvent_t {
  runKind_t kind = runKind_t::Other;
  std::string label;  // the window, for CloseRequested
  bool prevent = false;
};

// A menu item of the status-bar icon.
struct trayItem_t {
  std::string id;
  std::string text;
  bool check = false;    // a check item
  bool checked = false;  // its first mark
  bool separator = false;
};

struct trayClick_t {
  enum class button_t { Left, Right, Middle } button = button_t::Left;
  bool up = true;  // the button state: released
  bool doubleClick = false;
};

// What `Sys_Run` needs of the window shell, in the order it uses it.
struct shell_t {
  // Single-instance facility: true when this is the only instance; false when another one runs
  // (it has been asked to bring its window forward and this process must end); fails with the
  // reason when it can't tell (its lock can't be had), and then this process must not run.
  std::function<d_local::result_t<bool>(const std::string& dataFolder,
                                        std::function<void()> onSecondLaunch)>
      singleInstance;
  // The embedded page (the program's compiled-in assets).
  std::function<assets_t()> assets;
  // Starts the toolkit and builds the windows of the context, hidden; an error text on failure.
  std::function<std::optional<std::string>(const appContext_t& context)> build;
  // The status-bar icon with its menu and tooltip; an error text on failure.
  std::function<std::optional<std::string>(const std::vector<trayItem_t>& items,
                                           const std::string& tooltip, const icon_t& icon,
                                           std::function<void(const std::string& id)> onMenu,
                                           std::function<void(const trayClick_t&)> onClick)>
      tray;
  // The application handle.
  std::function<appRef_t()> app;
  // Runs the event loop; ends the process with the code asked for.
  std::function<void(std::function<void(runEvent_t&)> onRunEvent)> run;
};

// Program entry; never returns.
[[noreturn]] void Sys_Run(const std::vector<std::string>& args, const shell_t& shell);

// The setup step; an error text fails the build.
std::optional<std::string> Sys_Setup(const appRef_t& app, const shell_t& shell, bool tray,
                                     const icon_t& icon);

// Body of "dorv-governor".
void Sys_Steer(appRef_t app);

// The governor loop's next deadline: one second after the last one, or one second after `now`
// when that is not later than now (a long tick, a machine that slept), so ticks never burst.
timespec Sys_NextDeadline(timespec deadline, const timespec& now);

// Quits once: closing event, put-back, api.json removed, exit 0. Any thread, any number of times.
void Sys_Quit(const appRef_t& app, const std::string& reason);
bool Sys_Quitting();

void Sys_OnRunEvent(const appRef_t& app, runEvent_t& event);

// Fatal errors: puts back first, then logs "Sys_OnPanic: {}" and aborts.
void Sys_InstallPanicHook();
[[noreturn]] void Sys_Panic(const std::string& message);

// The status bar.
void Sys_OnTrayMenu(const appRef_t& app, const std::string& id);
void Sys_OnTrayClick(const appRef_t& app, const trayClick_t& click);
void Sys_ShowMain(const appRef_t& app);
void Sys_OnSecondLaunch(const appRef_t& app);

// Puts the three events ("snapshot-event-t", "settings-event-t", "closing-event-t") into the
// registry; the setup step does it before any thread that sends one starts.
void Sys_RegisterEvents();

// Sends a registered event to the page; false when it is not registered or could not be sent.
bool Sys_Emit(const appRef_t& app, const std::string& name, const std::string& payloadJson);

}  // namespace dorv_lib
