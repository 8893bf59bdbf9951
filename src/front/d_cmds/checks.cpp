#include "front/d_cmds/checks.h"

#include <algorithm>

#include "d_local/utf8.h"
#include "steer/d_rules/names/names.h"
#include "steer/d_rules/rules.h"

namespace dorv_lib::d_cmds {
namespace {

using d_local::result_t;
using d_local::rule_t;

// The first `cap` characters of s.
std::string FirstChars(std::string_view s, std::size_t cap) {
  return std::string(s.substr(0, d_local::Utf8_Cut(s, cap)));
}

bool IsNeverTouch(std::string_view name) {
  return std::find(d_rules::Ru_NeverTouch.begin(), d_rules::Ru_NeverTouch.end(), name) !=
         d_rules::Ru_NeverTouch.end();
}

}  // namespace

result_t<rule_t> S_CheckRule(rule_t rule, uint64_t nowMs) {
  rule.exe = d_rules::Ru_CleanExes(rule.exe, kRuleWordsCap);
  rule.args = d_rules::Ru_CleanExes(rule.args, kRuleWordsCap);
  rule.any = d_rules::Ru_CleanExes(rule.any, kRuleWordsCap);
  rule.name = FirstChars(d_local::Utf8_Trim(rule.name), kRuleNameCap);
  if (std::find(rule.exe.begin(), rule.exe.end(), "*") != rule.exe.end()) {
    return result_t<rule_t>::Fail("A program of * would match every process");
  }
  if (rule.exe.empty() && rule.args.empty() && rule.any.empty()) {
    return result_t<rule_t>::Fail("A rule needs a program or a word to look for");
  }
  if (rule.name.empty()) {
    if (!rule.exe.empty())
      rule.name = rule.exe.front();
    else if (!rule.args.empty())
      rule.name = rule.args.front();
  }
  if (!rule.id.starts_with(kUserRulePrefix)) {
    rule.id = std::string(kUserRulePrefix) + std::to_string(nowMs);
  }
  rule.agent = false;
  rule.builtin = false;
  rule.family = d_local::family_t::Yours;
  return result_t<rule_t>::Ok(std::move(rule));
}

result_t<std::string> S_CheckFocusApp(std::string_view text) {
  std::string name = d_rules::Ru_ExeKey(d_local::Utf8_Trim(text));
  if (name.empty() || name.find_first_of("*/\\") != std::string::npos) {
    return result_t<std::string>::Fail("A focus app is a program's name, like cod or obs64");
  }
  if (IsNeverTouch(name) || d_rules::Ru_IsWrapper(name)) {
    return result_t<std::string>::Fail(
        name +
        " is always running somewhere: Focus would never end. Switch Focus on by hand instead");
  }
  return result_t<std::string>::Ok(std::move(name));
}

std::string S_FocusAppsFullText() {
  return "Dorv keeps " + std::to_string(kFocusAppsCap) +
         " focus apps at most: take one away in Settings first";
}

}  // namespace dorv_lib::d_cmds
