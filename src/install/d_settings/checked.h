// What a settings.json edited by hand holds that the rule sheet would have refused: left out of
// the settings in force, with a warning naming it, and kept in the file.
#pragma once

#include <string>
#include <vector>

#include "d_local/records.h"

namespace dorv_lib::d_settings {

// A rule left out, as the file had it, and why.
struct leftOutRule_t {
  d_local::rule_t rule;
  std::string why;
};

struct leftOut_t {
  std::vector<leftOutRule_t> rules;
  std::vector<std::string> focusApps;
};

// Takes out of `s` every rule that fails the rule sheet's checks or repeats an earlier rule's id,
// and every focus app that fails the focus app's check or repeats one; logs a Warn for each,
// naming it and why. Returns what was taken out; the rules kept are cleaned as the sheet cleans
// them.
leftOut_t S_LeaveOutUnchecked(d_local::settings_t& s);

// "the rule {id} ({name}) in settings.json is left out: {why}", as the Warn says it.
std::string S_LeftOutText(const leftOutRule_t& left);

// `s` with what was left out put back at the end, as the file had it: what is written.
d_local::settings_t S_WithLeftOut(d_local::settings_t s, const leftOut_t& out);

}  // namespace dorv_lib::d_settings
