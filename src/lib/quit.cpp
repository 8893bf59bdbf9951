// The one orderly way out, the run events of the window shell, and the panic hook.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "d_log/log.h"
#include "front/d_api/server.h"
#include "install/d_settings/store.h"
#include "lib/sys.h"
#include "machine/d_os/clock.h"
#include "machine/d_os/signals.h"
#include "steer/d_gov/gov.h"

namespace dorv_lib {
namespace {

constexpr std::string_view kTarget = "dorv_lib";

std::atomic<bool> quitting{false};
std::atomic<bool> panicPutBack{false};
std::atomic<bool> panicking{false};
// The thread whose fatal error came first: it puts back, reports and ends the process.
thread_local bool firstToPanic = false;

// A fatal error on another thread while the first one is still putting processes back must not
// end the process under it: this thread waits, and the first one aborts when it is done. The
// wait is bounded (10 s), so a first one stuck on a lock this thread held still ends.
void WaitForTheFirstPanic() { d_os::Os_SleepMs(10000); }

void OnTerminate() {
  std::string what = "terminate called without an active exception";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = std::string("uncaught exception of type ") + typeid(e).name() + ": " + e.what();
    } catch (...) {
      what = "uncaught exception of an unknown type";
    }
  }
  Sys_Panic(what);
}

// Fatal signals: best effort. The put-back is not async-signal-safe, but the process is lost
// anyway and putting processes back matters more than a clean report.
void OnFatalSignal(int signal) {
  if (!panicking.exchange(true)) {
    firstToPanic = true;
    if (!panicPutBack.exchange(true)) d_gov::Gov_PutBackOnPanic();
    d_log::Log_Error(kTarget, std::string("Sys_OnPanic: fatal signal ") + strsignal(signal));
  } else if (!firstToPanic) {
    WaitForTheFirstPanic();
  }
  d_os::Os_EndBySignal(signal);
}

void OnPanic(const std::string& description) {
  // Put back first: the report below must not be what stands between a held process and its
  // release. The put-back does not wait for the governor's lock, which this thread may hold.
  if (!panicPutBack.exchange(true)) d_gov::Gov_PutBackOnPanic();
  std::fprintf(stderr, "dorv: fatal error: %s\n", description.c_str());
  d_log::Log_Error(kTarget, "Sys_OnPanic: " + description);
}

}  // namespace

bool Sys_Quitting() { return quitting.load(); }

void Sys_Quit(const appRef_t& app, const std::string& reason) {
  if (quitting.exchange(true)) return;
  Sys_Emit(app, "closing-event-t", "{}");
  // Put back before anything that could wait: nothing, not even the log, stands between a held
  // process and its release.
  d_gov::Gov_PutBackAll(true);
  d_log::Log_Info(kTarget, "Sys_Quit: " + reason);
  d_api::Api_RemoveFile();
  if (app->exit) app->exit(0);
}

void Sys_OnRunEvent(const appRef_t& app, runEvent_t& event) {
  switch (event.kind) {
    case runKind_t::Ending:
      d_gov::Gov_PutBackAll(true);
      if (!quitting.load()) {
        d_log::Log_Info(kTarget,
                        "Sys_Quit: exiting without being asked (the system ending the session?)");
      }
      break;
    case runKind_t::ExitRequested:
      if (!quitting.load()) event.prevent = true;
      break;
    case runKind_t::CloseRequested:
      if (event.label != "main") break;
      event.prevent = true;
      if (d_settings::S_Get().tray) {
        if (app->hideWindow) app->hideWindow("main");
      } else {
        Sys_Quit(app, "window closed, no tray");
      }
      break;
    case runKind_t::Other:
      break;
  }
}

void Sys_InstallPanicHook() {
  std::set_terminate(OnTerminate);
  d_os::Os_OnFatalSignal(OnFatalSignal);
}

void Sys_Panic(const std::string& message) {
  if (!panicking.exchange(true)) {
    firstToPanic = true;
    OnPanic(message);
  } else if (!firstToPanic) {
    // A later fatal error is reported too, but the put-back is the first one's.
    std::fprintf(stderr, "dorv: fatal error: %s\n", message.c_str());
    d_log::Log_Error(kTarget, "Sys_OnPanic: " + message);
    WaitForTheFirstPanic();
  }
  d_os::Os_EndBySignal(SIGABRT);
}

}  // namespace dorv_lib
