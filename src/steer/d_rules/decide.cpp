// Decisions for one tick: parents are decided before their children (by start time), so a
// child can join its parent's work group, inherit its agent, or start a group of its own.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <numeric>

#include "d_log/log.h"
#include "steer/d_rules/rules.h"

namespace dorv_lib::d_rules {

namespace {

std::optional<size_t> FindRule(std::span<const rule_t> rules,
                               const std::optional<std::string>& id) {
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

// The rules in force, split once per call into their alternatives, with the program names
// indexed: a process then only tries the rules whose `exe` can name it, in the rules' order,
// and gets exactly the rule that trying every rule with Ru_Match would give.
class matcher_t {
 public:
  explicit matcher_t(std::span<const rule_t> rules) : rules_(rules.size()) {
    for (uint32_t k = 0; k < rules.size(); ++k) {
      const rule_t& r = rules[k];
      for (const std::string& pattern : r.args) rules_[k].args.push_back(Split(pattern));
      for (const std::string& pattern : r.any) rules_[k].any.push_back(Split(pattern));
      if (r.exe.empty()) {
        if (!r.args.empty() || !r.any.empty()) wordsOnly_.push_back(k);
        continue;
      }
      for (const std::string& pattern : r.exe) {
        for (const alt_t& alt : Split(pattern)) {
          if (alt.form != form_t::Exact) {
            wild_.push_back({k, alt});
            continue;
          }
          std::vector<uint32_t>& list = byName_[alt.text];
          if (list.empty() || list.back() != k) list.push_back(k);
        }
      }
    }
  }

  // The position of the first rule that names p.
  std::optional<size_t> First(const proc_t& p) {
    candidates_.clear();
    if (const auto it = byName_.find(p.name); it != byName_.end()) {
      candidates_.insert(candidates_.end(), it->second.begin(), it->second.end());
    }
    for (const auto& [k, alt] : wild_) {
      if (Matches(alt, p.name)) candidates_.push_back(k);
    }
    candidates_.insert(candidates_.end(), wordsOnly_.begin(), wordsOnly_.end());
    std::sort(candidates_.begin(), candidates_.end());
    uint32_t last = UINT32_MAX;
    for (const uint32_t k : candidates_) {
      if (k == last) continue;
      last = k;
      if (WordsMatch(rules_[k], p.words)) return k;
    }
    return std::nullopt;
  }

 private:
  enum class form_t : uint8_t { Exact, EndsWith, StartsWith };
  struct alt_t {
    std::string_view text;  // without its star
    form_t form;
  };
  using pattern_t = std::vector<alt_t>;
  struct words_t {
    std::vector<pattern_t> args;
    std::vector<pattern_t> any;
  };

  // The same reading of a pattern as Ru_MatchPattern's.
  static pattern_t Split(std::string_view pattern) {
    pattern_t alts;
    size_t start = 0;
    while (true) {
      const size_t bar = pattern.find('|', start);
      std::string_view alt =
          pattern.substr(start, bar == std::string_view::npos ? bar : bar - start);
      if (alt.size() > 1 && alt.front() == '*') {
        alts.push_back({alt.substr(1), form_t::EndsWith});
      } else if (alt.size() > 1 && alt.back() == '*') {
        alts.push_back({alt.substr(0, alt.size() - 1), form_t::StartsWith});
      } else {
        alts.push_back({alt, form_t::Exact});
      }
      if (bar == std::string_view::npos) return alts;
      start = bar + 1;
    }
  }

  static bool Matches(const alt_t& alt, std::string_view text) {
    switch (alt.form) {
      case form_t::EndsWith:
        return text.ends_with(alt.text);
      case form_t::StartsWith:
        return text.starts_with(alt.text);
      default:
        // Most words differ in length or first letter; check those before comparing bytes.
        return text.size() == alt.text.size() && (text.empty() || text[0] == alt.text[0]) &&
               text == alt.text;
    }
  }

  static bool AnyWord(const pattern_t& pattern, std::span<const std::string> words) {
    for (const alt_t& alt : pattern) {
      for (const std::string& w : words) {
        if (Matches(alt, w)) return true;
      }
    }
    return false;
  }

  static bool WordsMatch(const words_t& r, std::span<const std::string> words) {
    for (const pattern_t& pattern : r.args) {
      if (!AnyWord(pattern, words)) return false;
    }
    if (r.any.empty()) return true;
    for (const pattern_t& pattern : r.any) {
      if (AnyWord(pattern, words)) return true;
    }
    return false;
  }

  std::vector<words_t> rules_;
  std::unordered_map<std::string_view, std::vector<uint32_t>> byName_;
  std::vector<std::pair<uint32_t, alt_t>> wild_;
  std::vector<uint32_t> wordsOnly_;
  std::vector<uint32_t> candidates_;
};

// One call's state: the processes and rules it decides on, and the decisions made so far.
struct run_t {
  std::span<const proc_t> procs;
  std::span<const rule_t> rules;
  uint32_t ownPid;
  const ghostLookup_t& ghosts;
  std::unordered_map<uint32_t, size_t> index;  // pid -> position; a repeated pid: the later wins
  std::vector<decision_t> out;
  std::vector<bool> decided;
  matcher_t matcher;
};

std::unordered_map<uint32_t, size_t> IndexByPid(std::span<const proc_t> procs) {
  std::unordered_map<uint32_t, size_t> index;
  index.reserve(procs.size());
  for (size_t i = 0; i < procs.size(); ++i) index[procs[i].pid] = i;
  return index;
}

// Parents before their children: by start time, then by pid.
std::vector<size_t> ParentsFirst(std::span<const proc_t> procs) {
  std::vector<size_t> order(procs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [procs](size_t a, size_t b) {
    if (procs[a].created != procs[b].created) return procs[a].created < procs[b].created;
    return procs[a].pid < procs[b].pid;
  });
  return order;
}

const ghost_t* GhostOf(const run_t& run, uint32_t pid) {
  return run.ghosts ? run.ghosts(pid) : nullptr;
}

// What a process is decided in the context of.
struct context_t {
  std::optional<decision_t> decision;
  const proc_t* parent = nullptr;  // set only for a context from a live parent
};

// The parent's decision, or a remembered one when the parent has gone. A parent that is the
// process itself, started after it (a reused pid) or is not decided yet gives no context.
context_t ContextOf(const run_t& run, size_t i) {
  const proc_t& p = run.procs[i];
  context_t c;
  const auto it = p.pid != 0 ? run.index.find(p.ppid) : run.index.end();
  if (it != run.index.end()) {
    const size_t j = it->second;
    if (j != i && p.pid != p.ppid && run.procs[j].created <= p.created && run.decided[j]) {
      c.decision = run.out[j];
      c.parent = &run.procs[j];
    }
  } else if (const ghost_t* g = GhostOf(run, p.ppid);
             g && p.pid != p.ppid && g->created <= p.created) {
    c.decision = decision_t{FindRule(run.rules, g->rule),
                            FindRule(run.rules, g->agent),
                            i,
                            g->children,
                            g->isAgent,
                            g->lane,
                            g->kind};
  }
  return c;
}

bool IsSystem(const proc_t& p, uint32_t ownPid) {
  return p.uid == 0 || p.pid < 5 || Ru_InList(Ru_NeverTouch, p.name) || p.pid == ownPid;
}

// A process that no rule names follows a parent that hands its decision on, becomes the loose
// work of the agent that started it, or stays in an untouched parent's group of its program.
decision_t Unnamed(const proc_t& p, const std::optional<decision_t>& ctx, bool sameUntouchedParent,
                   decision_t d) {
  if (ctx && ctx->children) {
    d = *ctx;
    d.children = true;
    d.isAgent = false;
  } else if (ctx && ctx->isAgent) {
    d.agent = ctx->agent;
    d.children = true;
    d.lane = lane_t::Flexible;
    d.kind = ChildKind(p);
  } else if (sameUntouchedParent) {
    d.root = ctx->root;
  }
  return d;
}

// A process that rule r names joins its parent's group when it is an agent started by the same
// agent, or work in the lane of a parent that hands its decision on; else r decides it.
decision_t Named(std::span<const rule_t> rules, size_t r, const std::optional<decision_t>& ctx,
                 decision_t d) {
  const rule_t& R = rules[r];
  if (ctx && R.agent && ctx->isAgent && ctx->rule == r) return *ctx;
  if (ctx && !R.agent && ctx->children && ctx->lane == R.lane) {
    d = *ctx;
    d.children = true;
    d.isAgent = false;
    return d;
  }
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
  return d;
}

// The agent this process had on an earlier tick, kept after its parent has gone.
void KeepRememberedAgent(const run_t& run, size_t i, decision_t& d) {
  const proc_t& p = run.procs[i];
  const ghost_t* own = GhostOf(run, p.pid);
  if (!own || own->created != p.created || own->isAgent || !own->agent || d.agent || d.isAgent)
    return;
  const auto k = FindRule(run.rules, own->agent);
  if (!k) return;
  d.agent = k;
  if (d.lane != lane_t::Untouched) return;
  d.lane = own->lane;
  d.kind = own->kind;
  d.children = own->children;
  d.rule = FindRule(run.rules, own->rule);
  d.isAgent = false;
  d.root = i;
}

// The agent the process's environment names.
void AgentFromEnvironment(const run_t& run, size_t i, decision_t& d) {
  const proc_t& p = run.procs[i];
  if (!p.agent || d.agent || d.isAgent) return;
  const auto k = FindAgentRule(run.rules, *p.agent);
  if (!k) return;
  d.agent = k;
  if (d.lane != lane_t::Untouched || d.rule) return;
  d.lane = lane_t::Flexible;
  d.kind = ChildKind(p);
  d.children = true;
  d.root = i;
}

decision_t DecideOne(run_t& run, size_t i) {
  const proc_t& p = run.procs[i];
  const context_t c = ContextOf(run, i);
  // An untouched parent of the same program keeps its children in its group.
  const bool sameUntouchedParent =
      c.parent != nullptr && c.parent->name == p.name && c.decision->lane == lane_t::Untouched;
  decision_t d;
  d.root = i;
  if (IsSystem(p, run.ownPid)) {
    d.kind = kind_t::System;
    if (sameUntouchedParent) d.root = c.decision->root;
    return d;
  }
  const std::optional<size_t> r = run.matcher.First(p);
  d = r ? Named(run.rules, *r, c.decision, d) : Unnamed(p, c.decision, sameUntouchedParent, d);
  KeepRememberedAgent(run, i, d);
  AgentFromEnvironment(run, i, d);
  return d;
}

}  // namespace

std::vector<decision_t> Ru_Decide(std::span<const proc_t> procs, std::span<const rule_t> rules,
                                  uint32_t ownPid, const ghostLookup_t& ghosts) {
  const size_t n = procs.size();
  if (n == 0) return {};
  run_t run{procs,
            rules,
            ownPid,
            ghosts,
            IndexByPid(procs),
            std::vector<decision_t>(n),
            std::vector<bool>(n, false),
            matcher_t(rules)};
  for (const size_t i : ParentsFirst(procs)) {
    run.out[i] = DecideOne(run, i);
    run.decided[i] = true;
  }
  if (std::find(run.decided.begin(), run.decided.end(), false) != run.decided.end()) {
    d_log::Log_Error("dorv_lib::d_rules", "Ru_Decide: every process is decided");
    std::abort();
  }
  return std::move(run.out);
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
