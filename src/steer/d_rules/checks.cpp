/*
 * Turns what a person typed for a rule or a focus app into the form the matcher compares, then
 * refuses it if it would match too much or nothing. Cleaning runs first because the later checks
 * look at lower-case text without ".exe". The first check that fails returns its sentence at once,
 * so a rule with two faults reports one. No state is kept between calls.
 */
#include "steer/d_rules/checks.h"

#include <algorithm>
#include <vector>

#include "d_local/utf8.h"
#include "steer/d_rules/names/names.h"
#include "steer/d_rules/rules.h"

namespace dorv_lib::d_rules {
namespace {

using d_local::result_t;
using d_local::rule_t;

// The first `cap` characters of s.
std::string FirstChars(std::string_view s, std::size_t cap) {
  return std::string(s.substr(0, d_local::Utf8_Cut(s, cap)));
}

bool IsNeverTouch(std::string_view name) {
  return std::find(Ru_NeverTouch.begin(), Ru_NeverTouch.end(), name) != Ru_NeverTouch.end();
}

// Why a pattern would match (nearly) every process, or none: each alternative with a star must
// name two characters or more besides it, so that no handful of them ("*a|*b|...") covers every
// name, and a pattern holds at most kRuleAltsCap alternatives.
std::optional<std::string> TooBroad(std::string_view pattern) {
  std::size_t alts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = pattern.find('|', start);
    const std::string_view alt =
        pattern.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    const std::size_t stars = std::size_t(std::count(alt.begin(), alt.end(), '*'));
    // The stars count as characters too: "a*" has 2, fewer than 1 + 2, and is refused; "ab*" has 3
    // and passes; "*a*" has 3 but needs 4.
    if (stars > 0 && d_local::Utf8_Count(alt) < stars + 2) {
      return "A pattern like " + std::string(alt) +
             " would match nearly every process: give two letters or more beside the *";
    }
    if (++alts > kRuleAltsCap) {
      return "A pattern holds " + std::to_string(kRuleAltsCap) +
             " alternatives at most: split it into more rules";
    }
    if (bar == std::string_view::npos) return std::nullopt;
    start = bar + 1;
  }
}

}  // namespace

result_t<rule_t> Ru_CheckRule(rule_t rule, std::optional<uint64_t> nowMs) {
  // Entries past the cap are dropped without a refusal, so the checks below see just those kept.
  rule.exe = Ru_CleanExes(rule.exe, kRuleWordsCap);
  rule.args = Ru_CleanExes(rule.args, kRuleWordsCap);
  rule.any = Ru_CleanExes(rule.any, kRuleWordsCap);
  rule.name = FirstChars(d_local::Utf8_Trim(rule.name), kRuleNameCap);
  // This needs the cleaned list: "*.exe" has lost its ending by now and stands here as "*".
  if (std::find(rule.exe.begin(), rule.exe.end(), "*") != rule.exe.end()) {
    return result_t<rule_t>::Fail("A program of * would match every process");
  }
  if (rule.exe.empty() && rule.args.empty() && rule.any.empty()) {
    return result_t<rule_t>::Fail("A rule needs a program or a word to look for");
  }
  for (const std::vector<std::string>* list : {&rule.exe, &rule.args, &rule.any}) {
    for (const std::string& pattern : *list) {
      if (auto broad = TooBroad(pattern)) return result_t<rule_t>::Fail(std::move(*broad));
    }
  }
  if (rule.name.empty()) {
    if (!rule.exe.empty())
      rule.name = rule.exe.front();
    else if (!rule.args.empty())
      rule.name = rule.args.front();
  }
  if (nowMs && !rule.id.starts_with(kUserRulePrefix)) {
    rule.id = std::string(kUserRulePrefix) + std::to_string(*nowMs);
  }
  // Set whatever the input says: Named and FindAgentRule in decide.cpp treat a rule with this flag
  // as an agent, which a settings file must not bring about.
  rule.agent = false;
  rule.builtin = false;
  rule.family = d_local::family_t::Yours;
  return result_t<rule_t>::Ok(std::move(rule));
}

result_t<std::string> Ru_CheckFocusApp(std::string_view text) {
  // Trimming comes before the key, since ".exe" is removed only at the very end: "Cod.exe "
  // becomes "cod".
  std::string name = Ru_ExeKey(d_local::Utf8_Trim(text));
  if (name.empty() || name.find_first_of("*/\\") != std::string::npos) {
    return result_t<std::string>::Fail("A focus app is a program's name, like cod or obs64");
  }
  if (IsNeverTouch(name) || Ru_IsWrapper(name)) {
    return result_t<std::string>::Fail(
        name +
        " is always running somewhere: Focus would never end. Switch Focus on by hand instead");
  }
  return result_t<std::string>::Ok(std::move(name));
}

}  // namespace dorv_lib::d_rules
