// The settings store: one settings record for the whole application, behind one lock,
// mirrored in settings.json in the data folder. Read by copying (`S_Get`); changed only by
// `S_Update`, which applies one change, writes the whole file while it holds the lock, and
// only then makes the change visible, so a failed save leaves the settings as they were.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "d_local/records.h"
#include "d_local/result.h"

namespace dorv_lib::d_settings {

using d_local::appearance_t;
using d_local::rule_t;
using d_local::sensitivity_t;
using d_local::settings_t;

inline constexpr const char* kSettingsTarget = "dorv_lib::d_settings";

// The twelve kinds of change `S_Update` applies.
enum class changeKind_t : uint8_t {
  ruleSaved,        // rule
  ruleRemoved,      // id
  ruleSwitched,     // id, on
  steering,         // on
  sensitivity,      // sensitivity
  reserve,          // n
  tray,             // on
  updates,          // on
  appearance,       // appearance
  startup,          // on
  focusAppAdded,    // name
  focusAppRemoved,  // name
};

struct settingsChange_t {
  changeKind_t kind = changeKind_t::steering;
  rule_t rule{};       // ruleSaved: a checked rule
  std::string text{};  // ruleRemoved, ruleSwitched: the id; focusApp*: the program name
  bool on = false;     // ruleSwitched, steering, tray, updates, startup
  sensitivity_t sensitivity{};
  appearance_t appearance{};
  uint32_t n = 0;                   // reserve
  std::optional<uint32_t> lease{};  // steering off: seconds until it comes back on by itself

  static settingsChange_t RuleSaved(rule_t rule);
  static settingsChange_t RuleRemoved(std::string id);
  static settingsChange_t RuleSwitched(std::string id, bool on);
  static settingsChange_t Steering(bool on, std::optional<uint32_t> lease = std::nullopt);
  static settingsChange_t Sensitivity(sensitivity_t value);
  static settingsChange_t Reserve(uint32_t n);
  static settingsChange_t Tray(bool on);
  static settingsChange_t Updates(bool on);
  static settingsChange_t Appearance(appearance_t value);
  static settingsChange_t Startup(bool on);
  static settingsChange_t FocusAppAdded(std::string name);
  static settingsChange_t FocusAppRemoved(std::string name);
};

// The settings or the error text that reaches the caller unchanged.
using settingsResult_t = d_local::result_t<settings_t>;

// The settings used whenever there is nothing stored (`startup` false).
settings_t S_Defaults();

// Loads settings.json from the data folder, stores the result and sets the data folder.
// Never fails: an unreadable file gives the defaults.
void S_Init(const std::string& dataFolder);

// A copy of the stored settings; the defaults before `S_Init`.
settings_t S_Get();

// Seconds (rounded up) until steering, switched off for a time, comes back on by itself; none
// when steering is not off on a lease. Every steering change replaces the lease.
std::optional<uint32_t> S_LeaseLeft();

// Applies one change, saves, stores. A failed save gives "Couldn't save the settings: {}"
// and changes nothing.
settingsResult_t S_Update(const settingsChange_t& change);

// The settings from the bytes of settings.json, read over the defaults.
settingsResult_t S_Parse(std::string_view bytes);

// Applies a change to a settings record (the working copy of `S_Update`).
void S_Apply(settings_t& settings, const settingsChange_t& change);

// Forgets the stored settings (tests only: the store is never emptied in the program).
void S_ResetForTests();

}  // namespace dorv_lib::d_settings
