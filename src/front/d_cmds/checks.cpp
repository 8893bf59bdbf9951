/*
 * Hands rules and focus app names on to the d_rules checks, and words the refusal for a full list
 * from kFocusAppsCap, so the sentence follows the limit.
 */
#include "front/d_cmds/checks.h"

#include "steer/d_rules/checks.h"

namespace dorv_lib::d_cmds {

d_local::result_t<d_local::rule_t> S_CheckRule(d_local::rule_t rule, uint64_t nowMs) {
  return d_rules::Ru_CheckRule(std::move(rule), nowMs);
}

d_local::result_t<std::string> S_CheckFocusApp(std::string_view text) {
  return d_rules::Ru_CheckFocusApp(text);
}

std::string S_FocusAppsFullText() {
  return "Dorv keeps " + std::to_string(kFocusAppsCap) +
         " focus apps at most: take one away in Settings first";
}

}  // namespace dorv_lib::d_cmds
