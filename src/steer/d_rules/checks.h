// The checks a user's rule and a focus app pass, wherever they come from (the page's rule sheet
// or a settings.json edited by hand): what would do harm is refused with a sentence for the
// person, the rest is cleaned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "d_local/records.h"
#include "d_local/result.h"

namespace dorv_lib::d_rules {

inline constexpr std::size_t kRuleWordsCap = 12;
inline constexpr std::size_t kRuleAltsCap = 12;  // alternatives of one pattern, split by "|"
inline constexpr std::size_t kRuleNameCap = 60;  // characters
inline constexpr std::size_t kFocusAppsCap = 24;
inline constexpr std::string_view kUserRulePrefix = "yours.";

// The cleaned rule: word lists trimmed, lower case, without ".exe", at most 12 each; the name
// trimmed to 60 characters; agent and builtin false, family yours. Refused: a rule that names
// nothing, and a pattern that would match (nearly) every process: "*", a star with fewer than two
// other characters ("*a", "a*"), more than 12 alternatives. With `nowMs`, an id that does not
// begin "yours." becomes "yours." and `nowMs`; without, the id is kept.
d_local::result_t<d_local::rule_t> Ru_CheckRule(d_local::rule_t rule,
                                                std::optional<uint64_t> nowMs);

// The cleaned program name of a focus app, or why it can't be one.
d_local::result_t<std::string> Ru_CheckFocusApp(std::string_view text);

}  // namespace dorv_lib::d_rules
