// Changes that come from outside the window (status-bar menu, local API, the end of a steering
// lease) and the one operation that applies them.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "d_local/change.h"
#include "d_local/records.h"
#include "d_local/result.h"
#include "lib/app.h"

namespace dorv_lib {

using d_local::change_t;
using d_local::changeFocus_t;
using d_local::changeQuit_t;
using d_local::changeReserve_t;
using d_local::changeSteering_t;

// The text form in log records: "Steering { on: false, lease: Some(600) }", "Reserve(4)",
// "Focus(true)", "Quit".
std::string Sys_ChangeText(const change_t& change);

// Raised by every steering change (here and the page's steering switch); a lease acts only if
// the counter still holds the value it was given.
std::uint64_t Sys_LeaseBump();
std::uint64_t Sys_LeaseCounter();

// Applies a change; failures are logged (target dorv_lib).
void Sys_Change(const appRef_t& app, const change_t& change);

// The steering switch, wherever it comes from: counts a steering change (an earlier lease then
// does nothing), saves the setting, and when off puts every held process back and starts the
// lease if one is given. The settings after it, or why they couldn't be saved (nothing else done).
d_local::result_t<d_local::settings_t> Sys_SetSteering(const appRef_t& app,
                                                       const changeSteering_t& change);

// Body of "dorv-quit": waits 100 ms, then quits with "asked to over the local api".
void Sys_QuitSoon(const appRef_t& app);

// Lease ending: after `seconds`, steering on again unless the counter moved on.
void Sys_LeaseEnd(const appRef_t& app, std::uint32_t seconds, std::uint64_t counter);

// How many leases the timer has ended, whether they acted or not: a lease that must do nothing
// is seen to have ended without a guess at how long to wait.
std::uint64_t Sys_LeasesEnded();

}  // namespace dorv_lib
