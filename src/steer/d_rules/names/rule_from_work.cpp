// The user rule that the page's "Always" builds from the process heading a work group.
#include <string>

#include "steer/d_rules/names/names.h"
#include "steer/d_rules/names/path.h"

namespace dorv_lib::d_rules {

namespace {

bool IsWord(const proc_t& proc, std::string_view w) {
  for (const std::string& word : proc.words) {
    if (word == w) return true;
  }
  return false;
}

// The word that names the work, when there is one that is safe to keep in a rule: the rule is
// saved in settings.json and shown on the page, so a word that redaction would change, or an
// argument that is a secret because of the option before it, is never taken.
std::optional<std::string> WorkWord(const proc_t& proc) {
  const std::vector<std::string> redacted = Ru_RedactArgs(proc.args);
  auto safe = [&](size_t pos, std::string_view w) {
    return redacted[pos] == proc.args[pos] && Ru_Redact(w) == w;
  };
  if (Ru_InList(Ru_Drivers, proc.name)) {
    for (size_t k = 1; k < proc.args.size(); ++k) {
      const std::string& a = proc.args[k];
      if (a.empty() || !a.starts_with('-')) {
        std::string w = Ru_Lower(a);
        if (!safe(k, w)) return std::nullopt;
        return w;
      }
    }
    return std::nullopt;
  }
  if (Ru_InList(Ru_ScriptHosts, proc.name)) {
    const auto script = Ru_PackageScript(proc.args);
    if (!script || Ru_IsInlineCode(proc.args, script->first)) return std::nullopt;
    const size_t d = script->first;
    const std::string stem = Ru_Lower(path::Stem(path::LastComponent(proc.args[d])));
    for (const std::string& candidate : {script->second, stem}) {
      if (IsWord(proc, candidate)) {
        if (!safe(d, candidate)) return std::nullopt;
        return candidate;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

d_local::rule_t Ru_RuleFromWork(const proc_t& proc, std::string_view name, d_local::kind_t kind,
                                d_local::lane_t lane) {
  const std::optional<std::string> w = WorkWord(proc);
  d_local::rule_t r;
  r.id = "yours." + proc.name + "." + (w ? *w : std::string("any"));
  r.name = std::string(name);
  r.exe = {proc.name};
  if (w) r.args = {*w};
  r.lane = lane;
  r.kind = kind;
  r.children = true;
  r.agent = false;
  r.family = d_local::family_t::Yours;
  r.builtin = false;
  return r;
}

}  // namespace dorv_lib::d_rules
