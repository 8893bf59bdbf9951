// Start-up: Sys_Run, the setup step, the governor loop, and the threads they start.
#include "lib/sys.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include "d_local/json.h"
#include "d_log/log.h"
#include "d_log/logfile.h"
#include "front/d_api/client.h"
#include "front/d_api/server.h"
#include "install/d_settings/folder.h"
#include "install/d_settings/store.h"
#include "install/d_update/update.h"
#include "lib/change.h"
#include "lib/tray.h"
#include "machine/d_os/clock.h"
#include "machine/d_os/files.h"
#include "machine/d_os/os.h"
#include "machine/d_os/signals.h"
#include "machine/d_probe/probe.h"
#include "steer/d_gov/gov.h"

namespace dorv_lib {
namespace {

constexpr std::string_view kTarget = "dorv_lib";

// The events the page can receive, registered before any thread that sends one starts.
const std::vector<std::string> kEvents = {"snapshot-event-t", "settings-event-t",
                                          "closing-event-t"};
std::atomic<bool> eventsRegistered{false};

constexpr const char* kUsage =
    "dorv -- keeps your desktop quick while AI agents' work runs in the background\n"
    "\n"
    "usage: dorv [--tray]\n"
    "\n"
    "  --tray          start with only the status-bar icon; the window opens from it\n"
    "  --quit          ask the running Dorv to quit: it puts back everything it changed\n"
    "  --automation    open the window at once for WebKitWebDriver to drive (tests)\n"
    "  --help, -h      this text\n"
    "\n"
    "dorvctl reports what Dorv sees and decides, and switches it: dorvctl help\n";

void StartLog() {
  // The log names the programs dorv steers: its folder is private like the data folder.
  auto logDir = d_settings::S_HomeLogDir();
  // A folder that can't be made shows as a log that can't be opened, which the log reports.
  if (logDir) (void)d_os::Os_MakePrivateDir(*logDir);
  d_log::Log_StartFile(logDir ? (*logDir / "dorv.log").string() : std::string());
}

// Ends a start whose folders aren't safe to keep dorv's files in (a root dorv given another
// user's HOME or runtime folder, as `sudo -E` keeps them), before anything is made or written
// there; not even the log, which would be one of those files.
void RefuseForeignFolders() {
  std::optional<std::string> refusal;
  for (const auto& dir : {d_settings::S_HomeDataDir(), d_settings::S_HomeLogDir()}) {
    if (dir && !refusal) refusal = d_settings::S_FolderRefusal(*dir);
  }
  if (!refusal) refusal = d_settings::S_TrayFolderRefusal();
  if (!refusal) return;
  std::fprintf(stderr, "%s\n", refusal->c_str());
  std::exit(1);
}

// Ends a start that can't make sure it is the only one, saying why in the log and to the user.
[[noreturn]] void RefuseToStart(const std::string& folder, const std::string& reason) {
  StartLog();
  const std::string text = "Dorv didn't start: " + reason +
                           ", so it can't make sure that no other Dorv runs for this home "
                           "folder. Check that " +
                           folder + " belongs to you and that you can write in it.";
  d_log::Log_Error(kTarget, "Sys_Run: " + text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

// How dorv was started, to repeat in advice: the program's name as given, or "dorv" where that
// would need quoting.
std::string ProgramAsStarted(const std::vector<std::string>& args) {
  constexpr std::string_view kPlain = "/._+-";
  const bool plain = !args.empty() && !args[0].empty() &&
                     std::all_of(args[0].begin(), args[0].end(), [&](unsigned char c) {
                       return std::isalnum(c) || kPlain.find(static_cast<char>(c)) != kPlain.npos;
                     });
  return plain ? args[0] : "dorv";
}

// Ends a start that has no display to show its window and icon on, as a refusal, not a fault:
// nothing is left behind but the data folder and its lock file, which stays after every run.
[[noreturn]] void RefuseWithoutDisplay(const shell_t& shell, const std::string& program,
                                       const std::string& why) {
  shell.leave();
  std::fprintf(stderr,
               "Dorv didn't start: it needs a graphical session, and %s. For a test without one, "
               "run it under a virtual display: xvfb-run -a dbus-run-session -- %s --tray\n",
               why.c_str(), program.c_str());
  std::exit(1);
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
appContext_t MakeContextOnBigStack(assets_t assets) {
  constexpr std::size_t kBigStack = 8 * 1024 * 1024;
  auto made = std::make_shared<std::promise<appContext_t>>();
  std::future<appContext_t> context = made->get_future();
  auto started = d_os::Os_StartThread(
      "dorv-context", [made, assets] { made->set_value(Sys_MakeContext(assets)); }, kBigStack);
  if (!started) Sys_Panic("unable to create thread with 8MiB stack: " + started.error);
  return context.get();
}

}  // namespace

const char* Sys_Usage() { return kUsage; }

startArgs_t Sys_ReadArgs(const std::vector<std::string>& args) {
  startArgs_t a;
  // The quit client answers to "--quit" wherever it stands, the program's name included.
  a.quit = std::find(args.begin(), args.end(), "--quit") != args.end();
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--help" || word == "-h") {
      a.help = true;
    } else if (word == "--tray") {
      a.tray = true;
    } else if (word != "--quit" && word != "--automation" && !a.unknown) {
      a.unknown = word;
    }
  }
  return a;
}

void Sys_RegisterEvents() { eventsRegistered = true; }

bool Sys_Emit(const appRef_t& app, const std::string& name, const std::string& payloadJson) {
  if (!eventsRegistered.load()) return false;
  if (std::find(kEvents.begin(), kEvents.end(), name) == kEvents.end()) return false;
  if (!app || !app->emit) return false;
  return app->emit(name, payloadJson);
}

d_cmds::host_t Sys_PageHost(const appRef_t& app) {
  d_cmds::host_t host;
  host.steer = [app](bool on) { return Sys_SetSteering(app, changeSteering_t{on, std::nullopt}); };
  host.quit = [app](const std::string& reason) { Sys_Quit(app, reason); };
  return host;
}

int64_t Sys_NextDeadline(int64_t deadlineNs, int64_t nowNs) {
  constexpr int64_t kSecondNs = 1000000000;
  // A tick that ran long, or a machine that slept, moves the deadline: never a burst.
  if (deadlineNs + kSecondNs <= nowNs) return nowNs + kSecondNs;
  return deadlineNs + kSecondNs;
}

void Sys_Steer(appRef_t app) {
  int64_t deadline = d_os::Os_NowNs();
  for (;;) {
    if (Sys_Quitting()) return;
    if (auto snapshot = d_gov::Gov_Tick()) {
      Sys_TrayRefresh(app, *snapshot);
      std::string payload;
      d_local::Json_WriteSnapshot(*snapshot, payload);
      Sys_Emit(app, "snapshot-event-t", payload);
    }
    deadline = Sys_NextDeadline(deadline, d_os::Os_NowNs());
    d_os::Os_SleepUntilNs(deadline);
  }
}

d_local::done_t Sys_Setup(const appRef_t& app, const shell_t& shell, bool tray,
                          const icon_t& icon) {
  using d_local::done_t;
  Sys_RegisterEvents();

  auto folder = d_settings::S_HomeDataDir();
  if (!folder) return done_t::Fail("No home folder");
  if (auto made = d_os::Os_MakePrivateDir(*folder); !made) return made;
  d_settings::S_Init(folder->string());

  // What this Dorv can't do here goes in the log at once, as the page and dorvctl status say it.
  const d_os::canSteer_t& steer = d_os::Os_CanSteer();
  if (!steer.canSteer)
    d_log::Log_Warn(kTarget, "Sys_Setup: watching only: " + steer.steerNote.value_or(""));
  else if (steer.steerNote)
    d_log::Log_Warn(kTarget, "Sys_Setup: " + *steer.steerNote);

  auto probe = d_probe::Pr_Start();
  if (!probe) d_log::Log_Warn(kTarget, "Pr_Start: dorv-probe: " + probe.error);
  if (auto front = d_probe::Pr_StartFront(); !front)
    d_log::Log_Warn(kTarget, "Pr_Start: dorv-front: " + front.error);
  // The governor over the real machine, with the update check's slot for its snapshots; making
  // it puts back whatever an earlier run left changed and takes a first sample.
  d_gov::govLayer_t layer = d_gov::Gov_RealLayer();
  layer.latestUpdate = [] { return d_update::Upd_Latest(); };
  layer.leaseLeft = [] { return d_settings::S_LeaseLeft(); };
  d_gov::Gov_Install(d_gov::Gov_Make(std::move(layer), probe.ok()));
  // api.json tells the world dorv runs, so a quit signal may follow at once. Signals are caught
  // before it is written (the default would end dorv on whichever thread takes one, with no
  // put-back and api.json left behind) and kept until the watcher runs the quit.
  if (auto caught = d_os::Os_CatchQuitSignals(); !caught)
    d_log::Log_Warn(kTarget, "Sys_Setup: quit signals end dorv at once: " + caught.error);
  d_api::Api_Start([app](const change_t& change) { Sys_Change(app, change); });
  d_os::Os_OnQuitSignal(
      [app](int) { Sys_Quit(app, "a signal asked (SIGTERM, SIGINT or SIGHUP)"); });

  std::vector<trayItem_t> items = {
      {"open", "Open Dorv", false, false, false},
      {"steer", "Steering", true, d_settings::S_Get().steering, false},
      {"focus", "Focus", true, false, false},
      {"", "", false, false, true},
      {"quit", "Quit Dorv", false, false, false},
  };
  if (shell.tray) {
    auto shown = shell.tray(
        items, "Dorv", icon, [app](const std::string& id) { Sys_OnTrayMenu(app, id); },
        [app](const trayClick_t& click) { Sys_OnTrayClick(app, click); });
    if (!shown) return shown;
  }

  if (auto governor = d_os::Os_StartThread("dorv-governor", [app] { Sys_Steer(app); }); !governor)
    d_log::Log_Error(kTarget, "Sys_Steer: the governor didn't start: " + governor.error);
  if (auto updates = d_os::Os_StartThread("dorv-updates", [] { d_update::Sys_Updates(); });
      !updates)
    d_log::Log_Warn(kTarget, "Sys_Updates: the update check didn't start: " + updates.error);
  if (!tray) Sys_ShowMain(app);
  return done_t::Ok();
}

void Sys_Run(const std::vector<std::string>& args, const shell_t& shell) {
  const startArgs_t start = Sys_ReadArgs(args);
  if (start.help) {
    std::fputs(kUsage, stdout);
    std::exit(std::fflush(stdout) == 0 ? 0 : 1);
  }
  // A mistyped option must not start a Dorv: run as root, that one would steer every user's work.
  if (start.unknown) {
    std::fprintf(stderr, "dorv: no option %s\n\n%s", start.unknown->c_str(), kUsage);
    std::exit(2);
  }
  if (start.quit) std::exit(d_api::Api_AskQuit(false));
  RefuseForeignFolders();

  // Writes to a closed peer come back as EPIPE instead of ending the program.
  d_os::Os_IgnoreBrokenPipe();
  Sys_InstallPanicHook();
  const bool tray = start.tray;
  appRef_t app = shell.app();

  // The lock and the hand-over socket live in the data folder, so it must exist first; where it
  // can't be made, taking the lock fails and says why.
  auto folder = d_settings::S_HomeDataDir();
  if (folder) (void)d_os::Os_MakePrivateDir(*folder);
  auto only = shell.singleInstance(folder ? folder->string() : std::string(),
                                   [app] { Sys_OnSecondLaunch(app); });
  if (!only) RefuseToStart(folder ? folder->string() : std::string(), only.error);
  if (!*only) std::exit(0);
  if (auto display = shell.display(); !display)
    RefuseWithoutDisplay(shell, ProgramAsStarted(args), display.error);
  StartLog();

  appContext_t context = MakeContextOnBigStack(shell.assets ? shell.assets() : assets_t{});
  if (auto built = shell.build(context); !built)
    Sys_Panic("Sys_Run: error while building dorv: " + built.error);
  if (auto setup = Sys_Setup(app, shell, tray, context.icon); !setup)
    Sys_Panic("Sys_Run: error while building dorv: " + setup.error);
  shell.run([app](runEvent_t& event) { Sys_OnRunEvent(app, event); });
  std::_Exit(0);
}

}  // namespace dorv_lib
