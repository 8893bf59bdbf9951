// The read side of the governor: process views with their reasons, copies of the latest
// snapshot and the history, work groups looked up by id, and the dry run's decision step.
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "steer/d_gov/gov.h"
#include "steer/d_gov/slot.h"
#include "steer/d_gov/tick_steps.h"

namespace dorv_lib::d_gov {

namespace {

// Exact comparison of the whole name: case counts, and a path or a longer name that merely starts
// with a listed one is no match.
bool IsNeverTouch(const std::string& name) {
  for (const auto& n : d_rules::Ru_NeverTouch) {
    if (name == n) return true;
  }
  return false;
}

// Returns a position in `procs`, not a pid, so the result only makes sense with the same list it
// was searched in. It is empty when the list was taken without this process, and Gov_Why then
// picks the group head another way.
std::optional<std::size_t> OwnPosition(const std::vector<proc_t>& procs, uint32_t ownPid) {
  for (std::size_t i = 0; i < procs.size(); ++i) {
    if (procs[i].pid == ownPid) return i;
  }
  return std::nullopt;
}

// Gov_Why takes the reasons by reference. The static map gives the dry run something empty to
// pass, since nothing was really attempted there and no refusal or exit can have been recorded.
const std::unordered_map<procKey_t, held_t, procKeyHash_t>& NoReasons() {
  static const std::unordered_map<procKey_t, held_t, procKeyHash_t> none;
  return none;
}

}  // namespace

// The switch has no default; a value outside the listed ones falls through to the empty text at
// the end. The results are string literals, so callers may keep the pointer.
const char* Gov_ReasonNote(held_t reason) {
  switch (reason) {
    case held_t::System:
      return "the system itself, or dorv: never touched";
    case held_t::Paused:
      return "steering is paused";
    case held_t::Spared:
      return "left alone by the person until it ends";
    case held_t::Foreground:
      return "owns the window in front";
    case held_t::Light:
      return "flexible work under half a core: too light to steer";
    case held_t::Raised:
      return "raised above normal, and no agent started it (or the system wouldn't let dorv put "
             "it back): left alone";
    case held_t::Changed:
      return "its priority was changed after dorv, by the person or the program: theirs now";
    case held_t::Refused:
      return "the system refused: another user's, or elevated while dorv isn't";
    case held_t::Gone:
      return "exited before dorv could change it";
    case held_t::Starved:
      return "got no cpu at its step: its own priority back for a few seconds, still off the cpus "
             "kept for you";
    case held_t::Focused:
      return "one of your focus apps: never touched";
  }
  return "";
}

// Joins one process with its outcome into the row people see. `k` must be a valid position in
// `procs`, and `ownPos` must come from that same list. Rule and root positions from the decision
// are checked against their lists before use.
procView_t Gov_Why(const std::vector<proc_t>& procs, std::size_t k, const outcome_t& o,
                   const std::vector<rule_t>& rules, std::optional<std::size_t> ownPos,
                   const std::unordered_set<uint32_t>& tree,
                   const std::unordered_map<procKey_t, held_t, procKeyHash_t>& reasons) {
  const proc_t& p = procs[k];
  const decision_t& d = o.decision;
  const bool inTree = tree.contains(p.pid);
  // Picks the process that names the group. Anything in dorv's own tree is shown under dorv,
  // whatever root was decided. Otherwise the decided root is used, and a root past the end of the
  // list makes the process its own head.
  const proc_t& head = ownPos && inTree        ? procs[*ownPos]
                       : d.root < procs.size() ? procs[d.root]
                                               : p;
  procView_t v{};
  v.pid = p.pid;
  v.ppid = p.ppid;
  v.created = p.created;
  v.exe = d_rules::Ru_ShowName(p.name);
  v.title = d_rules::Ru_UnwrapShell(p);
  v.command = d_rules::Ru_ShowCommand(p.args, p.name);
  v.cpu = p.cpu;
  // Bytes to units of 1024 * 1024, divided as double and narrowed last: 1572864 bytes become 1.5.
  v.memoryMb = float(double(p.memory) / 1048576.0);
  v.lane = d.lane;
  v.kind = d.kind;
  // The id combines pid and creation time, so a later process that gets the same pid does not
  // inherit the group.
  v.group = Gov_WorkId(head.pid, head.created);
  v.groupTitle = d_rules::Ru_UnwrapShell(head);
  if (d.rule && *d.rule < rules.size()) v.rule = rules[*d.rule].name;
  // Asks the rules about this process alone, while `rule` above is what the decision settled on,
  // so the two names can differ. The first match in list order wins; with no match `own` stays
  // empty.
  for (const rule_t& r : rules) {
    if (d_rules::Ru_Match(r, p)) {
      v.own = r.name;
      break;
    }
  }
  if (d.agent && *d.agent < rules.size()) v.agent = rules[*d.agent].name;
  v.step = o.step;
  v.target = o.target;
  std::optional<held_t> held;
  // The order of these tests is the precedence of the reasons. System comes first, so a root-owned
  // process with a recorded refusal still reads as system. Then comes what was recorded for this
  // pid and creation time, then the outcome's own reason, and relief only when nothing else
  // explains it.
  if (p.uid == 0 || p.pid < 5 || IsNeverTouch(p.name) || inTree) {
    held = held_t::System;
  } else if (const auto r = reasons.find(procKey_t{p.pid, p.created}); r != reasons.end()) {
    held = r->second;
  } else if (o.reason) {
    held = o.reason;
  } else if (o.relieved) {
    held = held_t::Starved;
  }
  v.held = held;
  if (held) v.note = std::string(Gov_ReasonNote(*held));
  return v;
}

const char* Gov_WatchOnlyNote() {
  return "dorv only watches: Linux would not let it bring this back from the background band "
         "(that takes CAP_SYS_NICE or a nice limit of 20), so it moved nothing; dorvctl status "
         "says how to let it steer";
}

// Processes and outcomes are paired by position, and the shorter list sets the count. The own
// position and tree are worked out once for the whole list. There is no locking here: Gov_Procs
// holds the slot's lock around the call.
std::vector<procView_t> Gov_ProcsOf(const gov_t& gov) {
  const std::vector<proc_t>& procs = gov.lastProcs;
  const auto ownPos = OwnPosition(procs, gov.layer.ownPid);
  const auto tree = Gov_Tree(procs, gov.layer.ownPid);
  const std::size_t n = std::min(procs.size(), gov.lastOutcomes.size());
  std::vector<procView_t> views;
  views.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    views.push_back(
        Gov_Why(procs, k, gov.lastOutcomes[k], gov.lastRules, ownPos, tree, gov.reasons));
    // A dorv that may move nothing is refused everything, and not for the usual reasons.
    if (!gov.layer.canSteer && views.back().held == held_t::Refused)
      views.back().note = Gov_WatchOnlyNote();
  }
  return views;
}

std::vector<procView_t> Gov_Procs() {
  govSlot_t& slot = Gov_Slot();
  std::lock_guard guard(slot.lock);
  if (!slot.gov) return {};
  return Gov_ProcsOf(*slot.gov);
}

std::optional<snapshotEvent_t> Gov_Latest() {
  govSlot_t& slot = Gov_Slot();
  std::lock_guard guard(slot.lock);
  if (!slot.gov) return std::nullopt;
  // The return value is built before the guard lets go, so the caller gets a copy that a later
  // tick cannot change.
  return slot.gov->latest;
}

std::vector<point_t> Gov_History() {
  govSlot_t& slot = Gov_Slot();
  std::lock_guard guard(slot.lock);
  if (!slot.gov) return {};
  return {slot.gov->pointLog.begin(), slot.gov->pointLog.end()};
}

// A group stores its head as a position in `lastProcs`. An unknown id and a position past the end
// give the same answer, that the work has finished. The caller must keep `gov` from changing
// during the call.
govResult_t<std::pair<proc_t, work_t>> Gov_FindWork(const gov_t& gov, const std::string& id) {
  const auto it = gov.groups.find(id);
  if (it == gov.groups.end() || it->second.first >= gov.lastProcs.size()) {
    return govResult_t<std::pair<proc_t, work_t>>::Fail(kWorkFinished);
  }
  return govResult_t<std::pair<proc_t, work_t>>::Ok(
      {gov.lastProcs[it->second.first], it->second.second});
}

govResult_t<std::string> Gov_ExeOf(const std::string& id) {
  govSlot_t& slot = Gov_Slot();
  std::lock_guard guard(slot.lock);
  if (!slot.gov) return govResult_t<std::string>::Fail(kStillStarting);
  auto found = Gov_FindWork(*slot.gov, id);
  if (!found) return govResult_t<std::string>::Fail(found.error);
  return govResult_t<std::string>::Ok(found->first.name);
}

// Only drafts a rule from the group's head, title and kind for the given lane. The rule is
// returned to the caller and not added to the governor's own.
govResult_t<rule_t> Gov_RuleFor(const std::string& id, lane_t lane) {
  govSlot_t& slot = Gov_Slot();
  std::lock_guard guard(slot.lock);
  if (!slot.gov) return govResult_t<rule_t>::Fail(kStillStarting);
  auto found = Gov_FindWork(*slot.gov, id);
  if (!found) return govResult_t<rule_t>::Fail(found.error);
  const auto& [head, work] = *found;
  return govResult_t<rule_t>::Ok(d_rules::Ru_RuleFromWork(head, work.title, work.kind, lane));
}

d_local::done_t Gov_SpareOn(gov_t& gov, const std::string& id, bool spare) {
  // Looked up before the set is touched, so an id whose work has ended never enters `spared`.
  // Taking the mark away needs a living group too. Repeating either request changes nothing and
  // still succeeds.
  auto found = Gov_FindWork(gov, id);
  if (!found) return d_local::done_t::Fail(found.error);
  if (spare) {
    gov.spared.insert(id);
  } else {
    gov.spared.erase(id);
  }
  return d_local::done_t::Ok();
}

d_local::done_t Gov_Spare(const std::string& id, bool spare) {
  govSlot_t& slot = Gov_Slot();
  std::lock_guard guard(slot.lock);
  if (!slot.gov) return d_local::done_t::Fail(kStillStarting);
  return Gov_SpareOn(*slot.gov, id, spare);
}

std::vector<procView_t> Gov_DryRun(const std::vector<proc_t>& procs,
                                   const std::vector<rule_t>& rules, pressure_t pressure,
                                   const settings_t& settings, uint32_t cores, uint32_t ownPid) {
  // The lookup answers null for every pid, so decisions rest on the given processes alone, without
  // remembered parents that have exited.
  const std::vector<decision_t> decisions = d_rules::Ru_Decide(
      procs, rules, ownPid,
      d_rules::ghostLookup_t([](uint32_t) -> const ghost_t* { return nullptr; }));
  const bool focus = settings.steering && Gov_FocusApp(settings, procs).has_value();
  const plan_t plan = Gov_Plan(procs, decisions, settings, pressure, cores, focus);
  const auto ownPos = OwnPosition(procs, ownPid);
  const auto tree = Gov_Tree(procs, ownPid);
  std::vector<procView_t> views;
  views.reserve(procs.size());
  for (std::size_t k = 0; k < procs.size() && k < decisions.size(); ++k) {
    const auto [reason, target] = Gov_Target(plan, settings, procs[k], decisions[k], false, false);
    // No tick has run, so the current step is given as Normal, and `target` carries what the plan
    // would choose. A row can therefore read Normal now with a different target.
    const outcome_t o{decisions[k], false, step_t::Normal, target, reason};
    views.push_back(Gov_Why(procs, k, o, rules, ownPos, tree, NoReasons()));
  }
  return views;
}

std::vector<procView_t> Gov_DryRun(const std::vector<proc_t>& procs,
                                   const std::vector<rule_t>& rules, pressure_t pressure,
                                   const settings_t& settings, uint32_t cores) {
  return Gov_DryRun(procs, rules, pressure, settings, cores, uint32_t(getpid()));
}

}  // namespace dorv_lib::d_gov
