// Matching rule words against a process's name and words.
#include "steer/d_rules/rules.h"

namespace dorv_lib::d_rules {

namespace {

// One alternative against one text: "*x" ends with x, "x*" starts with x, else equal. A lone
// "*" is literal; with a star at both ends the leading one wins and the trailing one is literal.
bool AltMatches(std::string_view alt, std::string_view text) {
  if (alt.size() > 1 && alt.front() == '*') return text.ends_with(alt.substr(1));
  if (alt.size() > 1 && alt.back() == '*') return text.starts_with(alt.substr(0, alt.size() - 1));
  return alt == text;
}

template <class Fn>
bool AnyAlternative(std::string_view pattern, Fn&& fn) {
  size_t start = 0;
  while (true) {
    const size_t bar = pattern.find('|', start);
    const std::string_view alt =
        pattern.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    if (fn(alt)) return true;
    if (bar == std::string_view::npos) return false;
    start = bar + 1;
  }
}

}  // namespace

bool Ru_MatchPattern(std::string_view pattern, std::span<const std::string> words) {
  if (words.empty()) return false;
  return AnyAlternative(pattern, [words](std::string_view alt) {
    for (const std::string& w : words) {
      if (AltMatches(alt, w)) return true;
    }
    return false;
  });
}

bool Ru_Match(const rule_t& rule, const proc_t& proc) {
  if (!rule.exe.empty()) {
    bool named = false;
    for (const std::string& pattern : rule.exe) {
      if (AnyAlternative(pattern,
                         [&](std::string_view alt) { return AltMatches(alt, proc.name); })) {
        named = true;
        break;
      }
    }
    if (!named) return false;
  } else if (rule.args.empty() && rule.any.empty()) {
    return false;  // a rule that says nothing names nothing
  }
  for (const std::string& pattern : rule.args) {
    if (!Ru_MatchPattern(pattern, proc.words)) return false;
  }
  if (rule.any.empty()) return true;
  for (const std::string& pattern : rule.any) {
    if (Ru_MatchPattern(pattern, proc.words)) return true;
  }
  return false;
}

}  // namespace dorv_lib::d_rules
