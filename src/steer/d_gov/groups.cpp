// Work groups, actions, the own process tree and the remembered decisions (ghosts).
#include <algorithm>
#include <bit>
#include <cstring>

#include "steer/d_gov/gov.h"
#include "steer/d_gov/tick_steps.h"

namespace dorv_lib::d_gov {

// Turns a float into an integer that sorts the same way. Integers always compare consistently,
// while a NaN compared as a float would break the strict ordering that sorting requires. For
// example, -1.0f has the bits 0xbf800000 and becomes 0xc07fffff, while -2.0f becomes 0xbfffffff,
// which is lower, as it should be.
int32_t Gov_FloatKey(float f) {
  const int32_t bits = std::bit_cast<int32_t>(f);
  // Negative floats sort in reverse by their bits; flipping the magnitude bits fixes that.
  return bits < 0 ? int32_t(bits ^ 0x7fffffff) : bits;
}

// Adds one process to the entry of its root, creating the entry at the first process met. Entries
// therefore stand in first-seen order, and a process passed twice would be counted twice.
void Accumulate(groupTable_t& groups, const std::string& id, std::size_t root, const proc_t& p,
                step_t step, bool relieved, const plan_t& plan) {
  // The list's size before the push is the position the new entry is about to get, so the index
  // and the list must grow together.
  auto [it, fresh] = groups.index.try_emplace(root, groups.list.size());
  if (fresh) {
    groups.list.push_back(groupAcc_t{});
    groups.list.back().id = id;
    groups.list.back().root = root;
  }
  groupAcc_t& g = groups.list[it->second];
  g.cpu += p.cpu;
  g.memory += p.memory;
  g.processes += 1;
  if (p.name == "node") g.nodes += 1;
  if (relieved) g.relieved += 1;
  // A group shows the highest step among its processes, which relies on the order of the step_t
  // enumerators.
  if (step > g.step) g.step = step;
  if (plan.foregroundPid && *plan.foregroundPid == p.pid) g.foreground = true;
}

// Grows the tree from ownPid until a whole pass adds nothing.
std::unordered_set<uint32_t> Gov_Tree(const std::vector<proc_t>& procs, uint32_t ownPid) {
  std::unordered_set<uint32_t> tree{ownPid};
  std::unordered_map<uint32_t, int64_t> created;  // pid in the tree -> its start time
  for (const proc_t& p : procs) {
    if (p.pid == ownPid) {
      created[ownPid] = p.created;
      break;
    }
  }
  // Without the own process in the sample there is no start time to check children against, so the
  // tree is just ownPid.
  if (created.empty()) return tree;
  // A child may be listed before its parent. With 30 (parent 20), 20 (parent 10) and own pid 10 in
  // that order, the first pass adds 20, the second adds 30 and the third ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const proc_t& p : procs) {
      // Skipping pids already in the tree is also what ends the loop, since adding one again would
      // set grew on every pass.
      if (p.pid == p.ppid || created.contains(p.pid)) continue;
      const auto parent = created.find(p.ppid);
      // A process older than the one that now has its parent's pid can't be its child: the pid was
      // reused. Equal start times count as a child.
      if (parent == created.end() || p.created < parent->second) continue;
      created[p.pid] = p.created;
      tree.insert(p.pid);
      grew = true;
    }
  }
  return tree;
}

namespace {

using groupMap_t = decltype(gov_t::groups);

// The name of the rule at `index` (none when there is none), assigned only when it changed.
void SetName(std::optional<std::string>& name, const std::optional<std::size_t>& index,
             const std::vector<rule_t>& rules) {
  if (!index || *index >= rules.size()) {
    name.reset();
  } else if (name != rules[*index].name) {
    name = rules[*index].name;
  }
}

// Last tick's record of a group, taken out of `before` so that its memory (the map's node, the
// id and the texts) serves again; a new group gets a fresh one. The title and command line are
// made from the root (unwrapping shells, redacting secrets: the dearest step of a group), so
// they are kept while the root is the same process with the same name and arguments.
groupMap_t::node_type TakeGroup(groupMap_t& before, const std::vector<proc_t>& lastProcs,
                                const groupAcc_t& g, const proc_t& root) {
  groupMap_t::node_type node = before.extract(g.id);
  // The stored position points into the previous sample, so it is looked up in lastProcs and moved
  // to the new sample's position on reuse.
  if (!node.empty() && node.mapped().first < lastProcs.size()) {
    const proc_t& was = lastProcs[node.mapped().first];
    if (was.pid == root.pid && was.created == root.created && was.name == root.name &&
        was.args == root.args) {
      node.mapped().first = g.root;
      return node;
    }
  }
  // A node handle can only be taken out of a map, hence the map of one element.
  groupMap_t fresh;
  work_t w{};
  w.id = g.id;
  w.title = d_rules::Ru_UnwrapShell(root);
  w.command = d_rules::Ru_ShowCommand(root.args, root.name);
  fresh.emplace(g.id, std::pair{g.root, std::move(w)});
  return fresh.extract(fresh.begin());
}

}  // namespace

// Makes this tick's group records, logs step changes and returns the rows to show. It must run
// while gov.lastProcs still holds the sample that the positions in gov.groups refer to.
std::vector<work_t> BuildGroups(gov_t& gov, const groupTable_t& groups,
                                const std::vector<proc_t>& procs,
                                const std::vector<decision_t>& decisions,
                                const std::vector<rule_t>& rules,
                                const std::unordered_set<uint32_t>& tree, const plan_t& plan,
                                uint64_t now) {
  groupMap_t before = std::move(gov.groups);
  groupMap_t built;
  built.reserve(groups.list.size());
  for (const groupAcc_t& g : groups.list) {
    const proc_t& r = procs[g.root];
    const decision_t& d = decisions[g.root];
    groupMap_t::node_type node = TakeGroup(before, gov.lastProcs, g, r);
    // A reused record still holds last tick's values, so whatever can change between ticks has to
    // be assigned below.
    work_t& w = node.mapped().second;
    w.exe = d_rules::Ru_ShowName(r.name);
    w.kind = d.kind;
    const bool clusterable = d.kind == kind_t::Server || d.kind == kind_t::Cluster ||
                             d.kind == kind_t::Script || d.kind == kind_t::App ||
                             d.kind == kind_t::System || d.kind == kind_t::Other;
    // Three processes named exactly "node" make the group a cluster, unless its root's lane is
    // Untouched.
    if (clusterable && g.nodes >= 3 && d.lane != lane_t::Untouched) w.kind = kind_t::Cluster;
    w.lane = d.lane;
    SetName(w.rule, d.rule, rules);
    SetName(w.agent, d.agent, rules);
    w.step = g.step;
    w.cpu = g.cpu;
    w.processes = g.processes;
    w.memoryMb = float(double(g.memory) / 1048576.0);
    w.spared = gov.spared.contains(g.id);
    w.foreground = g.foreground;
    w.relieved = g.relieved;

    const auto total = gov.totals.find(g.id);
    const step_t previous = total != gov.totals.end() ? total->second.step : step_t::Normal;
    // A group without a record counts as Normal, so a new group that stays there logs nothing,
    // while one that starts at another step logs an action.
    if (g.step != previous) {
      gov.totals[g.id] = total_t{g.step};
      if (gov.actionLog.size() >= kActionCap) gov.actionLog.pop_front();
      action_t a{};
      a.at = now;
      a.title = w.title;
      a.kind = w.kind;
      a.from = previous;
      a.to = g.step;
      a.processes = g.processes;
      a.pressure = plan.level;
      a.focus = plan.focus;
      gov.actionLog.push_back(std::move(a));
    }
    built.insert(std::move(node));
  }
  // A failed listing (an empty sample) ends no group: the person's spares and the steps to
  // compare with stay for the next good sample.
  if (!procs.empty()) {
    std::erase_if(gov.totals, [&](const auto& kv) { return !built.contains(kv.first); });
    std::erase_if(gov.spared, [&](const std::string& id) { return !built.contains(id); });
  }

  std::vector<work_t> work;
  for (const groupAcc_t& g : groups.list) {
    // Dorv's own groups are left out of the rows but stay in the map.
    if (tree.contains(procs[g.root].pid)) continue;
    const work_t& w = built.at(g.id).second;
    // At normal step, a group with cpu 0.5 is shown, but in the Untouched lane it is hidden unless
    // spared or relieved.
    const float floor = w.lane == lane_t::Untouched ? 1.0f : 0.3f;
    if (w.step != step_t::Normal || w.spared || w.relieved > 0 || w.cpu >= floor) {
      work.push_back(w);
    }
  }
  std::stable_sort(work.begin(), work.end(), [](const work_t& a, const work_t& b) {
    const int32_t ka = Gov_FloatKey(a.cpu), kb = Gov_FloatKey(b.cpu);
    if (ka != kb) return ka > kb;
    return a.id < b.id;
  });
  // Cutting after the sort drops the groups using the least CPU.
  if (work.size() > kWorkCap) work.resize(kWorkCap);
  gov.groups = std::move(built);
  return work;
}

// Keeps the decision on each process under its pid, so that it outlasts the process. A pid no
// longer in the sample keeps its last stamp until it expires.
void RememberGhosts(gov_t& gov, const std::vector<proc_t>& procs,
                    const std::vector<decision_t>& decisions, const std::vector<rule_t>& rules,
                    uint64_t stamp) {
  for (std::size_t i = 0; i < procs.size() && i < decisions.size(); ++i) {
    const decision_t& d = decisions[i];
    if (d.lane == lane_t::Untouched && !d.isAgent) {
      gov.ghosts.erase(procs[i].pid);
      continue;
    }
    // Positions in the rules list hold only for this list, so ghosts store rule ids instead.
    const std::string* ruleId = d.rule && *d.rule < rules.size() ? &rules[*d.rule].id : nullptr;
    const std::string* agentId = d.agent && *d.agent < rules.size() ? &rules[*d.agent].id : nullptr;
    auto sameId = [](const std::optional<std::string>& kept, const std::string* id) {
      return id ? kept == *id : !kept.has_value();
    };
    if (const auto it = gov.ghosts.find(procs[i].pid); it != gov.ghosts.end()) {
      const ghost_t& k = it->second.first;
      if (k.created == procs[i].created && k.children == d.children && k.isAgent == d.isAgent &&
          k.lane == d.lane && k.kind == d.kind && sameId(k.rule, ruleId) &&
          sameId(k.agent, agentId)) {
        it->second.second = stamp;  // unchanged: only the stamp moves
        continue;
      }
    }
    ghost_t g{};
    if (d.rule && *d.rule < rules.size()) g.rule = rules[*d.rule].id;
    if (d.agent && *d.agent < rules.size()) g.agent = rules[*d.agent].id;
    g.created = procs[i].created;
    g.children = d.children;
    g.isAgent = d.isAgent;
    g.lane = d.lane;
    g.kind = d.kind;
    gov.ghosts[procs[i].pid] = {std::move(g), stamp};
  }
  std::erase_if(gov.ghosts, [&](const auto& kv) {
    // An entry last stamped at 100000 goes once stamp reaches 700000. The first test keeps the
    // unsigned subtraction from wrapping, which would expire an entry stamped later than `stamp`.
    const uint64_t at = kv.second.second;
    return at <= stamp && stamp - at >= kGhostLifeMs;
  });
}

}  // namespace dorv_lib::d_gov

namespace dorv_lib::d_gov {

// Decides with the ghosts as they stand. The lookup returns pointers into gov.ghosts, so the map
// must not change while the rules run.
std::vector<decision_t> DecideAll(const gov_t& gov, const std::vector<proc_t>& procs,
                                  const std::vector<rule_t>& rules) {
  const d_rules::ghostLookup_t lookup = [&gov](uint32_t pid) -> const ghost_t* {
    const auto it = gov.ghosts.find(pid);
    return it == gov.ghosts.end() ? nullptr : &it->second.first;
  };
  return d_rules::Ru_Decide(procs, rules, gov.layer.ownPid, lookup);
}

}  // namespace dorv_lib::d_gov
