// Reading the page commands' named arguments out of the call's argument object (a parsed tree).
// No argument is optional: a member missing from the object is
//   "command {command} missing required key {name}",
// a member present (null included) is read by its type, and any failure becomes the rejection
//   "invalid args `{name}` for command `{command}`: {failure}".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "d_local/enums.h"
#include "d_local/json.h"
#include "d_local/records.h"
#include "d_local/result.h"

namespace dorv_lib::d_local {

// The member's value, or the lookup failure (also when args is not an object).
result_t<const jsonValue_t*> Json_ArgLookup(std::string_view command, std::string_view name,
                                            const jsonValue_t& args);

// The readers, from one tree value; failures are the reader's text without place.
result_t<std::string> Json_ArgText(const jsonValue_t& v);
result_t<bool> Json_ArgBool(const jsonValue_t& v);
result_t<uint32_t> Json_ArgU32(const jsonValue_t& v);
result_t<sensitivity_t> Json_ArgSensitivity(const jsonValue_t& v);
result_t<appearance_t> Json_ArgAppearance(const jsonValue_t& v);
result_t<lane_t> Json_ArgLane(const jsonValue_t& v);
result_t<rule_t> Json_ArgRule(const jsonValue_t& v);

// "invalid args `{name}` for command `{command}`: {failure}".
std::string Json_ArgReject(std::string_view name, std::string_view command,
                           std::string_view failure);

// Lookup, read and rejection text in one: T is one of std::string, bool, uint32_t,
// sensitivity_t, appearance_t, lane_t, rule_t.
template <class T>
result_t<T> Json_Arg(std::string_view command, std::string_view name, const jsonValue_t& args);

}  // namespace dorv_lib::d_local
