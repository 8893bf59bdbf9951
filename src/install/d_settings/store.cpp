// The settings store. One lock guards the record; `S_Update` holds it while it writes
// settings.json, so updates never interleave their writes and the file always matches the
// store after a successful update.
#include "install/d_settings/store.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <mutex>
#include <optional>

#include "d_local/json.h"
#include "d_log/log.h"
#include "install/d_settings/checked.h"
#include "install/d_settings/folder.h"
#include "machine/d_os/clock.h"
#include "machine/d_os/files.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_settings {

namespace {

std::mutex g_lock;
std::optional<settings_t> g_settings;
// settings.json could not be read or parsed at start: it is kept aside before the first save
// replaces it, so the person's hand-edited file is never lost.
bool g_keepUnreadable = false;
// What settings.json held that the checks left out at start: not in force, but written back
// with every save, so the person's file keeps it.
leftOut_t g_leftOut;
// When a timed steering off ends; kept with the settings because every steering change, which
// goes through `S_Update`, replaces it.
std::optional<uint64_t> g_leaseEndMs;  // on d_os's monotonic clock

bool LoginItemExists() {
  const std::optional<std::filesystem::path> path = d_os::Os_AutostartPath();
  return path && d_os::Os_Exists(*path);
}

std::string SettingsPath(const std::string& folder) {
  return (std::filesystem::path(folder) / "settings.json").string();
}

// Keeps the person's settings.json aside before the first save replaces it: a private copy when
// it can be read now, else the entry itself, moved (a rename needs no read access, and moves a
// link, never what it names). Done when kept (or nothing is left to keep), else why not.
d_local::done_t KeepAside(const std::filesystem::path& entry) {
  const auto now = d_os::Os_ReadFileIfAny(entry);
  if (now && !*now) return d_local::done_t::Ok();
  const auto kept = S_KeepAside(entry, now ? std::optional<std::string_view>(**now) : std::nullopt);
  if (!kept) return d_local::done_t::Fail(kept.error);
  d_log::Log_Warn(kSettingsTarget,
                  "S_Update: the unreadable settings were kept as " + kept->filename().string());
  return d_local::done_t::Ok();
}

// Where the save goes: settings.json itself, or, where it is a link (a dotfiles setup), the file
// the link names, so the link stays; but only a file of the person's own, never one of another
// user or a folder.
d_local::result_t<std::filesystem::path> SaveTarget(const std::string& folder) {
  using target_t = d_local::result_t<std::filesystem::path>;
  const std::filesystem::path entry = SettingsPath(folder);
  const std::filesystem::path file = S_LinkTarget(entry);
  if (file == entry || d_os::Os_IsMineToWrite(file)) return target_t::Ok(file);
  return target_t::Fail("settings.json links to " + file.string() +
                        ", which isn't a file of yours: point the link at a file of yours, or "
                        "remove it");
}

// Whether parsed settings came from something other than an object: they read as the defaults,
// but the file holds what the person wrote all the same (an array by mistake, say).
bool NotAnObject(std::string_view bytes) {
  const size_t first = bytes.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && bytes[first] != '{';
}

}  // namespace

settingsChange_t settingsChange_t::RuleSaved(rule_t rule) {
  return {.kind = changeKind_t::ruleSaved, .rule = std::move(rule)};
}
settingsChange_t settingsChange_t::RuleRemoved(std::string id) {
  return {.kind = changeKind_t::ruleRemoved, .text = std::move(id)};
}
settingsChange_t settingsChange_t::RuleSwitched(std::string id, bool on) {
  return {.kind = changeKind_t::ruleSwitched, .text = std::move(id), .on = on};
}
settingsChange_t settingsChange_t::Steering(bool on, std::optional<uint32_t> lease) {
  return {.kind = changeKind_t::steering, .on = on, .lease = on ? std::nullopt : lease};
}
settingsChange_t settingsChange_t::Sensitivity(sensitivity_t value) {
  return {.kind = changeKind_t::sensitivity, .sensitivity = value};
}
settingsChange_t settingsChange_t::Reserve(uint32_t n) {
  return {.kind = changeKind_t::reserve, .n = n};
}
settingsChange_t settingsChange_t::Tray(bool on) { return {.kind = changeKind_t::tray, .on = on}; }
settingsChange_t settingsChange_t::Updates(bool on) {
  return {.kind = changeKind_t::updates, .on = on};
}
settingsChange_t settingsChange_t::Appearance(appearance_t value) {
  return {.kind = changeKind_t::appearance, .appearance = value};
}
settingsChange_t settingsChange_t::Startup(bool on) {
  return {.kind = changeKind_t::startup, .on = on};
}
settingsChange_t settingsChange_t::FocusAppAdded(std::string name) {
  return {.kind = changeKind_t::focusAppAdded, .text = std::move(name)};
}
settingsChange_t settingsChange_t::FocusAppRemoved(std::string name) {
  return {.kind = changeKind_t::focusAppRemoved, .text = std::move(name)};
}

settings_t S_Defaults() {
  settings_t s{};
  s.steering = true;
  s.sensitivity = sensitivity_t::Balanced;
  s.reserve = 2;
  s.startup = false;
  s.tray = true;
  s.appearance = appearance_t::System;
  s.rules.clear();
  s.off.clear();
  s.updates = true;
  s.focusApps.clear();
  return s;
}

settingsResult_t S_Parse(std::string_view bytes) {
  return d_local::Json_ParseSettings(bytes, S_Defaults());
}

void S_Init(const std::string& dataFolder) {
  settings_t result = S_Defaults();
  bool unreadable = false;
  // Only a missing file means the defaults quietly: a file that is there but can't be read is
  // the person's settings all the same.
  const auto file = d_os::Os_ReadFileIfAny(SettingsPath(dataFolder));
  const bool missing = file && !*file;
  settingsResult_t parsed = !file     ? settingsResult_t::Fail(file.error)
                            : missing ? settingsResult_t::Fail("no settings file")
                                      : S_Parse(**file);
  leftOut_t leftOut;
  if (parsed) {
    result = std::move(*parsed);
    // Read quietly as the defaults, but kept aside before a save replaces it.
    unreadable = NotAnObject(**file);
    leftOut = S_LeaveOutUnchecked(result);
  } else if (!missing) {
    d_log::Log_Warn(kSettingsTarget,
                    "S_Init: settings unreadable, using the defaults: " + parsed.error);
    unreadable = true;
  }
  result.startup = LoginItemExists();
  {
    std::lock_guard guard(g_lock);
    g_settings = std::move(result);
    g_keepUnreadable = unreadable;
    g_leftOut = std::move(leftOut);
  }
  S_SetDataDir(dataFolder);
}

settings_t S_Get() {
  std::lock_guard guard(g_lock);
  return g_settings ? *g_settings : S_Defaults();
}

std::optional<uint32_t> S_LeaseLeft() {
  std::lock_guard guard(g_lock);
  const uint64_t now = d_os::Os_NowMs();
  if (!g_leaseEndMs || *g_leaseEndMs <= now) return std::nullopt;
  const uint64_t left = (*g_leaseEndMs - now + 999) / 1000;  // whole seconds, rounded up
  return uint32_t(std::min<uint64_t>(left, UINT32_MAX));
}

void S_Apply(settings_t& s, const settingsChange_t& c) {
  auto removeAll = [](std::vector<std::string>& list, const std::string& text) {
    std::erase(list, text);
  };
  switch (c.kind) {
    case changeKind_t::ruleSaved: {
      auto same = std::find_if(s.rules.begin(), s.rules.end(),
                               [&](const rule_t& r) { return r.id == c.rule.id; });
      if (same != s.rules.end()) {
        *same = c.rule;
      } else {
        s.rules.insert(s.rules.begin(), c.rule);
      }
      break;
    }
    case changeKind_t::ruleRemoved:
      std::erase_if(s.rules, [&](const rule_t& r) { return r.id == c.text; });
      removeAll(s.off, c.text);
      break;
    case changeKind_t::ruleSwitched:
      removeAll(s.off, c.text);
      if (!c.on) s.off.push_back(c.text);
      break;
    case changeKind_t::steering:
      s.steering = c.on;
      break;
    case changeKind_t::sensitivity:
      s.sensitivity = c.sensitivity;
      break;
    case changeKind_t::reserve:
      s.reserve = std::min(c.n, d_local::MAX_RESERVE);
      break;
    case changeKind_t::tray:
      s.tray = c.on;
      break;
    case changeKind_t::updates:
      s.updates = c.on;
      break;
    case changeKind_t::appearance:
      s.appearance = c.appearance;
      break;
    case changeKind_t::startup:
      s.startup = c.on;
      break;
    case changeKind_t::focusAppAdded:
      if (std::find(s.focusApps.begin(), s.focusApps.end(), c.text) == s.focusApps.end()) {
        s.focusApps.push_back(c.text);
      }
      break;
    case changeKind_t::focusAppRemoved:
      removeAll(s.focusApps, c.text);
      break;
  }
}

settingsResult_t S_Update(const settingsChange_t& change) {
  std::lock_guard guard(g_lock);
  settings_t work = g_settings ? *g_settings : S_Defaults();
  S_Apply(work, change);
  if (const std::optional<std::filesystem::path> dir = S_DataDir()) {
    const std::string folder = dir->string();
    if (g_keepUnreadable) {
      // Keep what the person wrote: the save below would replace it with the defaults.
      if (const auto kept = KeepAside(SettingsPath(folder)); !kept) {
        return settingsResult_t::Fail("Couldn't save the settings: " + kept.error);
      }
      g_keepUnreadable = false;
    }
    // What was left out at start goes back to the file, unless the change took it away.
    if (change.kind == changeKind_t::ruleRemoved) {
      std::erase_if(g_leftOut.rules,
                    [&](const leftOutRule_t& left) { return left.rule.id == change.text; });
    } else if (change.kind == changeKind_t::focusAppRemoved) {
      std::erase(g_leftOut.focusApps, change.text);
    }
    const auto file = SaveTarget(folder);
    if (!file) return settingsResult_t::Fail("Couldn't save the settings: " + file.error);
    std::string text;
    d_local::Json_PrettySettings(S_WithLeftOut(work, g_leftOut), text, "  ");
    if (const auto saved = d_os::Os_WriteAtomic(*file, text); !saved) {
      return settingsResult_t::Fail("Couldn't save the settings: " + saved.error);
    }
  }
  g_settings = work;
  if (change.kind == changeKind_t::steering) {
    g_leaseEndMs.reset();
    if (change.lease) g_leaseEndMs = d_os::Os_NowMs() + uint64_t(*change.lease) * 1000;
  }
  return settingsResult_t::Ok(std::move(work));
}

void S_ResetForTests() {
  std::lock_guard guard(g_lock);
  g_settings.reset();
  g_keepUnreadable = false;
  g_leftOut = {};
  g_leaseEndMs.reset();
}

}  // namespace dorv_lib::d_settings
