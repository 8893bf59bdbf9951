/*
 * Splits parsed settings into the part that takes effect and the part only carried along for the
 * file. S_Init runs S_LeaveOutUnchecked once and stores what it returns; S_Update later joins that
 * to each record it writes through S_WithLeftOut. The log and S_LeftOutText share one wording.
 */
#include "install/d_settings/checked.h"

#include <algorithm>
#include <unordered_set>

#include "d_log/log.h"
#include "install/d_settings/store.h"
#include "steer/d_rules/checks.h"

namespace dorv_lib::d_settings {
namespace {

std::string LeftOutText(const std::string& what, const std::string& why) {
  return what + " in settings.json is left out: " + why;
}

void Warn(const std::string& what, const std::string& why) {
  d_log::Log_Warn(kSettingsTarget, "S_Init: " + LeftOutText(what, why));
}

std::string RuleWhat(const d_local::rule_t& rule) {
  return "the rule " + rule.id + " (" + rule.name + ")";
}

}  // namespace

std::string S_LeftOutText(const leftOutRule_t& left) {
  return LeftOutText(RuleWhat(left.rule), left.why);
}

leftOut_t S_LeaveOutUnchecked(d_local::settings_t& s) {
  leftOut_t out;
  std::vector<d_local::rule_t> kept;
  // Holds only ids of rules that passed the check, so a failing rule doesn't block a later valid
  // one with its id.
  std::unordered_set<std::string> ids;
  for (d_local::rule_t& rule : s.rules) {
    auto checked = d_rules::Ru_CheckRule(rule, std::nullopt);
    std::string why;
    if (!checked) {
      why = checked.error;
    } else if (!ids.insert(rule.id).second) {
      why = "an earlier rule has the same id";
    } else {
      kept.push_back(std::move(*checked));
      continue;
    }
    // Must come before the push, which moves the rule and the reason away.
    Warn(RuleWhat(rule), why);
    out.rules.push_back({std::move(rule), std::move(why)});
  }
  s.rules = std::move(kept);
  std::vector<std::string> apps;
  // The cap counts kept apps only and is tested before repeats, so a repeat met at a full list is
  // reported as over the cap.
  for (std::string& app : s.focusApps) {
    auto checked = d_rules::Ru_CheckFocusApp(app);
    if (!checked) {
      Warn("the focus app \"" + app + "\"", checked.error);
    } else if (apps.size() >= d_rules::kFocusAppsCap) {
      Warn("the focus app \"" + app + "\"",
           "Dorv keeps " + std::to_string(d_rules::kFocusAppsCap) + " focus apps at most");
    } else if (std::find(apps.begin(), apps.end(), *checked) != apps.end()) {
      Warn("the focus app \"" + app + "\"", "it is listed already");
    } else {
      apps.push_back(std::move(*checked));
      continue;
    }
    out.focusApps.push_back(std::move(app));
  }
  s.focusApps = std::move(apps);
  return out;
}

d_local::settings_t S_WithLeftOut(d_local::settings_t s, const leftOut_t& out) {
  // Rules read as bad, good are written as good, bad; a repeated id stays behind the rule that was
  // kept.
  for (const leftOutRule_t& left : out.rules) s.rules.push_back(left.rule);
  s.focusApps.insert(s.focusApps.end(), out.focusApps.begin(), out.focusApps.end());
  return s;
}

}  // namespace dorv_lib::d_settings
