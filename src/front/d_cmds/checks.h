// The checks a user's rule and a focus app pass before they reach the settings: what would do
// harm is refused with a sentence for the person, the rest is cleaned and given its identity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "d_local/records.h"
#include "d_local/result.h"
#include "steer/d_rules/checks.h"

namespace dorv_lib::d_cmds {

using d_rules::kFocusAppsCap;
using d_rules::kRuleNameCap;
using d_rules::kRuleWordsCap;
using d_rules::kUserRulePrefix;

// Ru_CheckRule for the rule sheet: a rule whose id does not begin "yours." gets "yours." and
// `nowMs`.
d_local::result_t<d_local::rule_t> S_CheckRule(d_local::rule_t rule, uint64_t nowMs);

// Ru_CheckFocusApp: the cleaned program name of a focus app, or why it can't be one.
d_local::result_t<std::string> S_CheckFocusApp(std::string_view text);

// "Dorv keeps 24 focus apps at most: take one away in Settings first".
std::string S_FocusAppsFullText();

}  // namespace dorv_lib::d_cmds
