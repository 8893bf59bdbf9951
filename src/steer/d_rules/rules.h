// The rules engine: which rule names each process, which agent its work belongs to, which
// process heads its work group, and its lane and kind. A pure computation over the sampled
// process list and the rules in force; it keeps no state and never touches a process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "d_local/enums.h"
#include "d_local/records.h"
#include "steer/d_rules/names/names.h"
#include "steer/d_rules/proc.h"

namespace dorv_lib::d_rules {

using d_local::family_t;
using d_local::kind_t;
using d_local::lane_t;
using d_local::rule_t;

// One process's decision for one tick. Positions refer to the lists passed to Ru_Decide.
struct decision_t {
  std::optional<size_t> rule;   // the rule that decided the process's group
  std::optional<size_t> agent;  // the agent rule the work belongs to
  size_t root = 0;              // position of the process that heads the work group
  bool children = false;        // the processes it starts inherit this decision
  bool isAgent = false;         // the process is itself an agent
  lane_t lane = lane_t::Untouched;
  kind_t kind = kind_t::App;
};

// A decision remembered for a process, so that its children (and the process itself, once
// re-parented) keep it after the parent has gone. Rules are named by id, not position.
struct ghost_t {
  std::optional<std::string> rule;
  std::optional<std::string> agent;
  int64_t created = 0;  // start time of the process it was taken from
  bool children = false;
  bool isAgent = false;
  lane_t lane = lane_t::Untouched;
  kind_t kind = kind_t::App;
};

// Looks a pid up among the remembered decisions; nullptr when there is none.
using ghostLookup_t = std::function<const ghost_t*(uint32_t pid)>;

// Processes that are never touched, compared with proc_t::name as whole, exact text.
// clang-format off
inline constexpr std::array<std::string_view, 31> Ru_NeverTouch = {
    "system", "idle", "registry", "memory compression", "secure system", "smss", "csrss",
    "wininit", "winlogon", "services", "lsass", "lsaiso", "svchost", "dwm", "explorer",
    "fontdrvhost", "sihost", "ctfmon", "audiodg", "taskmgr", "conhost", "openconsole",
    "windowsterminal", "startmenuexperiencehost", "shellexperiencehost", "searchhost",
    "textinputhost", "runtimebroker", "dorv", "dorvctl", "dorv-helper"};
// clang-format on

// Program names that count as an interpreter or a shell.
inline constexpr std::array<std::string_view, 20> Ru_Interpreters = {
    "node", "deno", "bun", "java", "javaw", "ruby", "perl", "python", "python3", "pythonw",
    "py",   "bash", "sh",  "zsh",  "dash",  "fish", "nu",   "cmd",    "pwsh",    "powershell"};

// Whether one rule word (which may hold "|" alternatives and a leading or trailing "*") matches
// any text of `words`. Byte for byte; an empty list matches nothing.
bool Ru_MatchPattern(std::string_view pattern, std::span<const std::string> words);

// Whether the rule names the process (its name against `exe`, its words against `args`, `any`).
bool Ru_Match(const rule_t& rule, const proc_t& proc);

// One decision per process, the k-th for procs[k]. `rules` are the rules in force in priority
// order (the user's, then the built-in ones not switched off); `ownPid` is the caller's pid.
std::vector<decision_t> Ru_Decide(std::span<const proc_t> procs, std::span<const rule_t> rules,
                                  uint32_t ownPid, const ghostLookup_t& ghosts);
std::vector<decision_t> Ru_Decide(std::span<const proc_t> procs, std::span<const rule_t> rules,
                                  uint32_t ownPid,
                                  const std::unordered_map<uint32_t, ghost_t>& ghosts);

// One built-in row: owned copies, builtin true, children true, agent false.
rule_t Ru_BuiltinRow(std::string_view id, std::string_view name, family_t family,
                     std::initializer_list<std::string_view> exe,
                     std::initializer_list<std::string_view> args,
                     std::initializer_list<std::string_view> any, lane_t lane, kind_t kind);

// The 64 built-in rules, fresh copies, in table order (the order settles overlaps).
std::vector<rule_t> Ru_Builtins();

// The agent rule id named by a process's environment (NAME=value entries in the process's
// order): AI_AGENT first, then the agents' marker variables. The result is static text.
std::optional<std::string_view> Ru_AgentFromEnv(std::span<const std::string> environment);

}  // namespace dorv_lib::d_rules
