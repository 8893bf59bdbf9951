/*
 * Applies changes to steering, reserve and focus, runs the timer that ends a steering lease, and
 * starts a requested quit. `Sys_Change` saves a setting first and tells the page only after the
 * save worked. A lease goes through `StartLease` to one long-lived thread, which at the deadline
 * calls `Sys_LeaseEnd`; that comes back into `Sys_Change` to switch steering on, provided no
 * steering change has happened since.
 */
#include "lib/change.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "d_local/json.h"
#include "d_log/log.h"
#include "install/d_settings/store.h"
#include "lib/sys.h"
#include "machine/d_os/os.h"
#include "steer/d_gov/gov.h"

namespace dorv_lib {
namespace {

constexpr std::string_view kTarget = "dorv_lib";

std::atomic<std::uint64_t> leaseCounter{0};
std::atomic<std::uint64_t> leasesEnded{0};
std::atomic<bool> quitScheduled{false};

void EmitSettings(const appRef_t& app, const d_local::settings_t& settings) {
  std::string payload;
  d_local::Json_WriteSettingsEvent(d_local::settingsEvent_t{settings}, payload);
  Sys_Emit(app, "settings-event-t", payload);
}

// One lease timer at a time: a newer lease replaces the pending one (which the lease counter
// would have made do nothing anyway), so no stream of requests can pile up sleeping threads.
struct leaseTimer_t {
  std::mutex lock;
  std::condition_variable wake;
  bool running = false;
  bool pending = false;
  appRef_t app;
  std::uint32_t seconds = 0;
  std::uint64_t counter = 0;
  std::chrono::steady_clock::time_point deadline;
};

leaseTimer_t& Timer() {
  // Never freed, so the lease thread, whose loop has no end, can still use it while the program
  // exits.
  static leaseTimer_t* timer = new leaseTimer_t();
  return *timer;
}

void LeaseLoop() {
  leaseTimer_t& t = Timer();
  std::unique_lock<std::mutex> hold(t.lock);
  for (;;) {
    // Each wake goes round again, since a wait may end for no reason or because a newer lease
    // moved the deadline.
    if (!t.pending) {
      t.wake.wait(hold);
      continue;
    }
    if (std::chrono::steady_clock::now() < t.deadline) {
      t.wake.wait_until(hold, t.deadline);
      continue;
    }
    // Cleared before the unlock, so a lease that `StartLease` sets while this one is ending stays
    // pending.
    t.pending = false;
    appRef_t app = std::move(t.app);
    std::uint32_t seconds = t.seconds;
    std::uint64_t counter = t.counter;
    // The ending may write the settings file; with the lock held, `StartLease` would have to wait
    // for that.
    hold.unlock();
    Sys_LeaseEnd(app, seconds, counter);
    ++leasesEnded;
    hold.lock();
  }
}

void StartLease(const appRef_t& app, std::uint32_t seconds, std::uint64_t counter) {
  leaseTimer_t& t = Timer();
  std::lock_guard<std::mutex> hold(t.lock);
  if (!t.running) {
    if (!d_os::Os_StartThread("dorv-lease", LeaseLoop)) return;  // no timer: steering stays off
    t.running = true;
  }
  t.pending = true;
  t.app = app;
  t.seconds = seconds;
  t.counter = counter;
  t.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  t.wake.notify_all();
}

}  // namespace

std::uint64_t Sys_LeaseBump() { return ++leaseCounter; }
std::uint64_t Sys_LeaseCounter() { return leaseCounter.load(); }
std::uint64_t Sys_LeasesEnded() { return leasesEnded.load(); }

void Sys_Change(const appRef_t& app, const change_t& change) {
  auto warn = [&](const std::string& error) {
    d_log::Log_Warn(kTarget, "Sys_Change: " + Sys_ChangeText(change) + ": " + error);
  };
  if (auto* s = std::get_if<changeSteering_t>(&change)) {
    // A lease of 600 s given counter 5 does nothing if steering is switched again before it ends,
    // as the counter is then 6 or more.
    Sys_LeaseBump();
    auto saved = d_settings::S_Update(d_settings::settingsChange_t::Steering(s->on, s->lease));
    if (!saved) return warn(saved.error);
    if (!s->on) {
      d_gov::Gov_PutBackAll(false);
      if (s->lease) StartLease(app, *s->lease, Sys_LeaseCounter());
    }
    EmitSettings(app, *saved);
  } else if (auto* r = std::get_if<changeReserve_t>(&change)) {
    // Capped at 8: a request for 12 saves 8.
    auto saved = d_settings::S_Update(
        d_settings::settingsChange_t::Reserve(std::min<std::uint32_t>(r->n, 8)));
    if (!saved) return warn(saved.error);
    EmitSettings(app, *saved);
  } else if (auto* f = std::get_if<changeFocus_t>(&change)) {
    auto focus = d_gov::Gov_SetFocus(f->on);
    if (!focus) warn(focus.error);
  } else {
    if (quitScheduled.exchange(true)) return;
    // On its own thread, so the caller isn't held for the wait and the put-back; a failed start
    // clears the flag so that a later request can try again.
    if (!d_os::Os_StartThread("dorv-quit", [app] { Sys_QuitSoon(app); })) quitScheduled = false;
  }
}

void Sys_QuitSoon(const appRef_t& app) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Sys_Quit(app, "asked to over the local api");
}

void Sys_LeaseEnd(const appRef_t& app, std::uint32_t seconds, std::uint64_t counter) {
  if (Sys_LeaseCounter() != counter) return;
  d_log::Log_Info(kTarget, "Sys_Change: steering was off for " + std::to_string(seconds) +
                               " s on a lease; on again");
  Sys_Change(app, changeSteering_t{true, std::nullopt});
}

}  // namespace dorv_lib
