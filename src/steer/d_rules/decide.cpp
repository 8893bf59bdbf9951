// Decisions for one tick: parents are decided before their children (by start time), so a
// child can join its parent's work group, inherit its agent, or start a group of its own.
#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "lib/log.h"
#include "steer/d_rules/rules.h"

namespace dorv_lib::d_rules {

namespace {

std::optional<size_t> FindRule(std::span<const rule_t> rules, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  for (size_t k = 0; k < rules.size(); ++k) {
    if (rules[k].id == *id) return k;
  }
  return std::nullopt;
}

std::optional<size_t> FindAgentRule(std::span<const rule_t> rules, std::string_view id) {
  for (size_t k = 0; k < rules.size(); ++k) {
    if (rules[k].agent && rules[k].id == id) return k;
  }
  return std::nullopt;
}

kind_t ChildKind(const proc_t& p) {
  return Ru_InList(Ru_Interpreters, p.name) ? kind_t::Script : kind_t::Other;
}

}  // namespace

std::vector<decision_t> Ru_Decide(std::span<const proc_t> procs, std::span<const rule_t> rules,
                                  uint32_t ownPid, const ghostLookup_t& ghosts) {
  const size_t n = procs.size();
  if (n == 0) return {};
  auto ghostOf = [&ghosts](uint32_t pid) -> const ghost_t* { return ghosts ? ghosts(pid) : nullptr; };

  std::unordered_map<uint32_t, size_t> index;
  index.reserve(n);
  for (size_t i = 0; i < n; ++i) index[procs[i].pid] = i;  // a repeated pid: the later wins

  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [procs](size_t a, size_t b) {
    if (procs[a].created != procs[b].created) return procs[a].created < procs[b].created;
    return procs[a].pid < procs[b].pid;
  });

  std::vector<decision_t> out(n);
  std::vector<bool> decided(n, false);

  for (const size_t i : order) {
    const proc_t& p = procs[i];

    // The parent's decision, or a remembered one when the parent has gone. A parent that is
    // itself, started after p (a reused pid) or is not decided yet gives no context.
    std::optional<decision_t> ctx;
    const proc_t* parent = nullptr;  // set only for a context from a live parent
    const auto it = p.pid != 0 ? index.find(p.ppid) : index.end();
    if (it != index.end()) {
      const size_t j = it->second;
      if (j != i && p.pid != p.ppid && procs[j].created <= p.created && decided[j]) {
        ctx = out[j];
        parent = &procs[j];
      }
    } else if (const ghost_t* g = ghostOf(p.ppid); g && p.pid != p.ppid && g->created <= p.created) {
      ctx = decision_t{FindRule(rules, g->rule), FindRule(rules, g->agent), i, g->children,
                       g->isAgent, g->lane, g->kind};
    }
    // An untouched parent of the same program keeps its children in its group.
    const bool sameUntouchedParent =
        parent != nullptr && parent->name == p.name && ctx->lane == lane_t::Untouched;

    const bool system = p.uid == 0 || p.pid < 5 || Ru_InList(Ru_NeverTouch, p.name) ||
                        p.pid == ownPid;
    decision_t d;
    d.root = i;
    if (system) {
      d.kind = kind_t::System;
      if (sameUntouchedParent) d.root = ctx->root;
    } else {
      std::optional<size_t> r;
      for (size_t k = 0; k < rules.size(); ++k) {
        if (Ru_Match(rules[k], p)) {
          r = k;
          break;
        }
      }
      if (!r) {
        if (ctx && ctx->children) {
          d = *ctx;
          d.children = true;
          d.isAgent = false;
        } else if (ctx && ctx->isAgent) {
          // A direct child of an agent that no rule names: the agent's loose work.
          d.agent = ctx->agent;
          d.children = true;
          d.lane = lane_t::Flexible;
          d.kind = ChildKind(p);
        } else if (sameUntouchedParent) {
          d.root = ctx->root;
        }
      } else {
        const rule_t& R = rules[*r];
        if (ctx && R.agent && ctx->isAgent && ctx->rule == r) {
          d = *ctx;  // an agent started by the same agent joins its group
        } else if (ctx && !R.agent && ctx->children && ctx->lane == R.lane) {
          d = *ctx;
          d.children = true;
          d.isAgent = false;
        } else {
          d.rule = r;
          d.lane = R.lane;
          d.kind = R.kind;
          d.children = R.children;
          d.isAgent = R.agent;
          if (R.agent) {
            d.agent = r;
          } else if (ctx) {
            d.agent = ctx->agent;
          }
        }
      }

      // The agent this process had on an earlier tick, kept after its parent has gone.
      if (const ghost_t* own = ghostOf(p.pid);
          own && own->created == p.created && !own->isAgent && own->agent && !d.agent &&
          !d.isAgent) {
        if (const auto k = FindRule(rules, own->agent)) {
          d.agent = k;
          if (d.lane == lane_t::Untouched) {
            d.lane = own->lane;
            d.kind = own->kind;
            d.children = own->children;
            d.rule = FindRule(rules, own->rule);
            d.isAgent = false;
            d.root = i;
          }
        }
      }

      // The agent its environment names.
      if (p.agent && !d.agent && !d.isAgent) {
        if (const auto k = FindAgentRule(rules, *p.agent)) {
          d.agent = k;
          if (d.lane == lane_t::Untouched && !d.rule) {
            d.lane = lane_t::Flexible;
            d.kind = ChildKind(p);
            d.children = true;
            d.root = i;
          }
        }
      }
    }
    out[i] = d;
    decided[i] = true;
  }

  if (std::find(decided.begin(), decided.end(), false) != decided.end()) {
    Log_Error("dorv_lib::d_rules", "Ru_Decide: every process is decided");
    std::abort();
  }
  return out;
}

std::vector<decision_t> Ru_Decide(std::span<const proc_t> procs, std::span<const rule_t> rules,
                                  uint32_t ownPid,
                                  const std::unordered_map<uint32_t, ghost_t>& ghosts) {
  if (ghosts.empty()) return Ru_Decide(procs, rules, ownPid, ghostLookup_t{});
  return Ru_Decide(procs, rules, ownPid, [&ghosts](uint32_t pid) -> const ghost_t* {
    const auto it = ghosts.find(pid);
    return it == ghosts.end() ? nullptr : &it->second;
  });
}

}  // namespace dorv_lib::d_rules
