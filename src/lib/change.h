// Changes that come from outside the window (status-bar menu, local API, the end of a steering
// lease) and the one operation that applies them.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "lib/app.h"

namespace dorv_lib {

struct changeSteering_t {
  bool on = true;
  std::optional<std::uint32_t> lease;  // seconds; honoured only with on false
};
struct changeReserve_t {
  std::uint32_t n = 0;
};
struct changeFocus_t {
  bool on = false;
};
struct changeQuit_t {};

using change_t = std::variant<changeSteering_t, changeReserve_t, changeFocus_t, changeQuit_t>;

bool operator==(const changeSteering_t& a, const changeSteering_t& b);
bool operator==(const changeReserve_t& a, const changeReserve_t& b);
bool operator==(const changeFocus_t& a, const changeFocus_t& b);
bool operator==(const changeQuit_t& a, const changeQuit_t& b);

// The text form in log records: "Steering { on: false, lease: Some(600) }", "Reserve(4)",
// "Focus(true)", "Quit".
std::string Sys_ChangeText(const change_t& change);

// Raised by every steering change (here and the page's steering switch); a lease acts only if
// the counter still holds the value it was given.
std::uint64_t Sys_LeaseBump();
std::uint64_t Sys_LeaseCounter();

// Applies a change; failures are logged (target dorv_lib).
void Sys_Change(const appRef_t& app, const change_t& change);

// Body of "dorv-quit": waits 100 ms, then quits with "asked to over the local api".
void Sys_QuitSoon(const appRef_t& app);

// Lease ending: after `seconds`, steering on again unless the counter moved on.
void Sys_LeaseEnd(const appRef_t& app, std::uint32_t seconds, std::uint64_t counter);

// How many leases the timer has ended, whether they acted or not: a lease that must do nothing
// is seen to have ended without a guess at how long to wait.
std::uint64_t Sys_LeasesEnded();

}  // namespace dorv_lib
