// The checks a user's rule and a focus app pass before they reach the settings: what would do
// harm is refused with a sentence for the person, the rest is cleaned and given its identity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "d_local/records.h"
#include "d_local/result.h"

namespace dorv_lib::d_cmds {

inline constexpr std::size_t kRuleWordsCap = 12;
inline constexpr std::size_t kRuleNameCap = 60;  // characters
inline constexpr std::size_t kFocusAppsCap = 24;
inline constexpr std::string_view kUserRulePrefix = "yours.";

// The cleaned rule: word lists trimmed, lower case, without ".exe", at most 12 each; the name
// trimmed to 60 characters; a user rule's id (kept when it begins "yours.", else "yours." and
// `nowMs`); agent and builtin false, family yours.
d_local::result_t<d_local::rule_t> S_CheckRule(d_local::rule_t rule, uint64_t nowMs);

// The cleaned program name of a focus app, or why it can't be one.
d_local::result_t<std::string> S_CheckFocusApp(std::string_view text);

// "Dorv keeps 24 focus apps at most: take one away in Settings first".
std::string S_FocusAppsFullText();

}  // namespace dorv_lib::d_cmds
