// The library root: start-up, the governor loop, quit, the panic hook and the status-bar
// handlers. The window shell itself is reached only through `shell_t` and `app_t`, so that this
// library never links GTK.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "d_local/result.h"
#include "front/d_cmds/commands.h"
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
  // Opens the display the window and the status-bar icon are on; fails with why there is none
  // (no graphical session). Asked once this start is the only one.
  std::function<d_local::done_t()> display;
  // Gives up the single-instance facility's hand-over socket, for a start that ends before its
  // event loop runs (the lock file stays, as after every run).
  std::function<void()> leave;
  // The embedded page (the program's compiled-in assets).
  std::function<assets_t()> assets;
  // Builds the windows of the context, hidden, on the display opened.
  std::function<d_local::done_t(const appContext_t& context)> build;
  // The status-bar icon with its menu and tooltip.
  std::function<d_local::done_t(const std::vector<trayItem_t>& items, const std::string& tooltip,
                                const icon_t& icon,
                                std::function<void(const std::string& id)> onMenu,
                                std::function<void(const trayClick_t&)> onClick)>
      tray;
  // The application handle.
  std::function<appRef_t()> app;
  // Runs the event loop; ends the process with the code asked for.
  std::function<void(std::function<void(runEvent_t&)> onRunEvent)> run;
};

// What dorv's command line asks for. Every argument after the program's name must be one of
// the options of `Sys_Usage`; the first one that is not is `unknown`, and then nothing starts.
struct startArgs_t {
  bool help = false;  // "--help" or "-h"
  bool quit = false;  // "--quit", the program's name included
  bool tray = false;  // "--tray"
  std::optional<std::string> unknown;
};
startArgs_t Sys_ReadArgs(const std::vector<std::string>& args);

// The options dorv takes, ending in a newline.
const char* Sys_Usage();

// Program entry; never returns. "--help" prints the usage and ends with 0, an argument dorv
// doesn't take ends with 2 and the usage on standard error; neither starts anything. A start
// with no display to open ends with 1, saying so, with nothing left but its lock file.
[[noreturn]] void Sys_Run(const std::vector<std::string>& args, const shell_t& shell);

// The setup step; its failure fails the build.
d_local::done_t Sys_Setup(const appRef_t& app, const shell_t& shell, bool tray, const icon_t& icon);

// Body of "dorv-governor".
void Sys_Steer(appRef_t app);

// The governor loop's next deadline on the monotonic clock (d_os's Os_NowNs): one second after
// the last one, or one second after `nowNs` when that is not later than now (a long tick, a
// machine that slept), so ticks never burst.
int64_t Sys_NextDeadline(int64_t deadlineNs, int64_t nowNs);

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

// What the page's commands may call, bound to `app`: the steering switch and quit.
d_cmds::host_t Sys_PageHost(const appRef_t& app);

// Sends a registered event to the page; false when it is not registered or could not be sent.
bool Sys_Emit(const appRef_t& app, const std::string& name, const std::string& payloadJson);

}  // namespace dorv_lib
