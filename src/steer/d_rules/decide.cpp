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

}  // namespace

std::vector<decision_t> Ru_Decide(std::span<const proc_t> procs, std::span<const rule_t> rules,
                                  uint32_t ownPid, const ghostLookup_t& ghosts) {
  const size_t n = procs.size();
  if (n == 0) return {};
  auto ghostOf = [&ghosts](uint32_t pid) -> const ghost_t* {
    return ghosts ? ghosts(pid) : nullptr;
  };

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
  matcher_t matcher(rules);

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
    } else if (const ghost_t* g = ghostOf(p.ppid);
               g && p.pid != p.ppid && g->created <= p.created) {
      ctx = decision_t{FindRule(rules, g->rule),
                       FindRule(rules, g->agent),
                       i,
                       g->children,
                       g->isAgent,
                       g->lane,
                       g->kind};
    }
    // An untouched parent of the same program keeps its children in its group.
    const bool sameUntouchedParent =
        parent != nullptr && parent->name == p.name && ctx->lane == lane_t::Untouched;

    const bool system =
        p.uid == 0 || p.pid < 5 || Ru_InList(Ru_NeverTouch, p.name) || p.pid == ownPid;
    decision_t d;
    d.root = i;
    if (system) {
      d.kind = kind_t::System;
      if (sameUntouchedParent) d.root = ctx->root;
    } else {
      const std::optional<size_t> r = matcher.First(p);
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
      if (const ghost_t* own = ghostOf(p.pid); own && own->created == p.created && !own->isAgent &&
                                               own->agent && !d.agent && !d.isAgent) {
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
    d_log::Log_Error("dorv_lib::d_rules", "Ru_Decide: every process is decided");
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
