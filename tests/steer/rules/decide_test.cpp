#include <gtest/gtest.h>

#include <set>

#include "steer/d_rules/rules.h"
#include "steer/rules/helpers.h"

using namespace dorv_lib::d_rules;
using dorv_test::Proc;

namespace {

constexpr uint32_t kOwnPid = 777;

class Decisions : public ::testing::Test {
 protected:
  std::vector<rule_t> rules = Ru_Builtins();
  std::vector<proc_t> procs;
  std::unordered_map<uint32_t, ghost_t> ghosts;
  std::vector<decision_t> out;

  // Adds a process: pid, parent, start time, name and command line.
  void Add(uint32_t pid, uint32_t ppid, int64_t created, const char* name, const std::string& line,
           uint32_t uid = 1000) {
    procs.push_back(Proc(name, line, pid, ppid, created, uid));
  }
  void Decide() { out = Ru_Decide(procs, rules, kOwnPid, ghosts); }

  size_t At(uint32_t pid) const {
    for (size_t i = 0; i < procs.size(); ++i) {
      if (procs[i].pid == pid) return i;
    }
    ADD_FAILURE() << "no pid " << pid;
    return 0;
  }
  const decision_t& Of(uint32_t pid) const { return out[At(pid)]; }
  std::string RuleOf(uint32_t pid) const {
    const auto& r = Of(pid).rule;
    return r ? rules[*r].id : "";
  }
  std::string AgentOf(uint32_t pid) const {
    const auto& a = Of(pid).agent;
    return a ? rules[*a].id : "";
  }
  uint32_t RootOf(uint32_t pid) const { return procs[Of(pid).root].pid; }
};

}  // namespace

TEST_F(Decisions, AnEmptyListGivesNothing) {
  Decide();
  EXPECT_TRUE(out.empty());
}

TEST_F(Decisions, AnAgentsLooseWorkIsFlexibleAndCarriesTheAgent) {
  Add(10, 1, 100, "claude", "claude");
  Add(11, 10, 200, "python3", "python3 analyse.py");  // no rule names it
  Add(12, 11, 300, "sort", "sort -u");                // and what it starts joins it
  Add(13, 10, 250, "git", "git status");              // not an interpreter: kind other
  Decide();
  EXPECT_EQ(RuleOf(10), "agent.claude");
  EXPECT_TRUE(Of(10).isAgent);
  EXPECT_FALSE(Of(10).children);
  EXPECT_EQ(Of(10).lane, lane_t::Responsive);

  EXPECT_EQ(Of(11).lane, lane_t::Flexible);
  EXPECT_EQ(Of(11).kind, kind_t::Script);
  EXPECT_EQ(AgentOf(11), "agent.claude");
  EXPECT_EQ(RuleOf(11), "");
  EXPECT_TRUE(Of(11).children);
  EXPECT_FALSE(Of(11).isAgent);
  EXPECT_EQ(RootOf(11), 11u);

  EXPECT_EQ(Of(12).lane, lane_t::Flexible);
  EXPECT_EQ(Of(12).kind, kind_t::Script);
  EXPECT_EQ(AgentOf(12), "agent.claude");
  EXPECT_EQ(RootOf(12), 11u);

  EXPECT_EQ(Of(13).lane, lane_t::Flexible);
  EXPECT_EQ(Of(13).kind, kind_t::Other);
}

TEST_F(Decisions, ATestRunFromAnAgentsShellStartsAGroupItsCompilersJoin) {
  Add(10, 1, 100, "claude", "claude");
  Add(11, 10, 200, "bash", "bash -c go test ./...");
  Add(12, 11, 300, "go", "go test ./...");
  Add(13, 12, 400, "compile", "compile -o /tmp/x");
  Decide();
  EXPECT_EQ(Of(11).lane, lane_t::Flexible);
  EXPECT_EQ(RuleOf(12), "go.test");
  EXPECT_EQ(RootOf(12), 12u);
  EXPECT_EQ(AgentOf(12), "agent.claude");
  EXPECT_EQ(Of(12).lane, lane_t::Background);
  // Same lane, and go test passes its decision on: the compiler is part of the test run.
  EXPECT_EQ(RuleOf(13), "go.test");
  EXPECT_EQ(RootOf(13), 12u);
  EXPECT_EQ(Of(13).kind, kind_t::Test);
  EXPECT_EQ(AgentOf(13), "agent.claude");
}

TEST_F(Decisions, AnAgentStartedByTheSameAgentJoinsItsGroup) {
  Add(10, 1, 100, "claude", "claude");
  Add(14, 10, 200, "claude", "claude --resume");
  Add(15, 10, 300, "codex", "codex");  // another agent heads a group of its own
  Decide();
  EXPECT_EQ(RootOf(14), 10u);
  EXPECT_TRUE(Of(14).isAgent);
  EXPECT_EQ(RootOf(15), 15u);
  EXPECT_EQ(AgentOf(15), "agent.codex");
}

TEST_F(Decisions, AnUntouchedChildOfTheSameProgramJoinsItsParentsGroup) {
  Add(30, 1, 100, "vim", "vim notes.txt");
  Add(31, 30, 200, "vim", "vim --embed");
  Add(32, 30, 300, "less", "less");
  Decide();
  EXPECT_EQ(RootOf(31), 30u);
  EXPECT_EQ(Of(31).lane, lane_t::Untouched);
  EXPECT_EQ(Of(31).kind, kind_t::App);
  EXPECT_EQ(RootOf(32), 32u);
}

TEST_F(Decisions, NoContextFromItselfALaterParentOrAnUndecidedOne) {
  Add(10, 1, 100, "claude", "claude");
  Add(12, 10, 50, "python3", "python3 x.py");   // started before its "parent": a reused pid
  Add(13, 13, 300, "python3", "python3 x.py");  // its own parent
  Add(20, 1, 500, "claude", "claude");
  Add(19, 20, 500, "python3", "python3 x.py");  // same start, lower pid: decided first
  Decide();
  for (uint32_t pid : {12u, 13u, 19u}) {
    EXPECT_EQ(Of(pid).lane, lane_t::Untouched) << pid;
    EXPECT_EQ(Of(pid).kind, kind_t::App) << pid;
    EXPECT_EQ(AgentOf(pid), "") << pid;
    EXPECT_EQ(RootOf(pid), pid);
  }
}

TEST_F(Decisions, SystemProcessesAreNeverTouchedWhateverTheRules) {
  rule_t everything;
  everything.id = "yours.1";
  everything.exe = {"explorer|dorv-helper|make|init"};
  everything.lane = lane_t::Background;
  everything.kind = kind_t::Build;
  everything.children = true;
  rules.insert(rules.begin(), everything);
  Add(1, 0, 10, "init", "init", 0);  // a system account
  Add(3, 1, 20, "make", "make");     // pids below 5
  Add(0, 0, 5, "make", "make");
  Add(kOwnPid, 1, 30, "make", "make");
  Add(40, 1, 40, "explorer", "explorer");
  Add(41, 1, 50, "dorv-helper", "dorv-helper");
  Add(42, 1, 60, "make", "make");  // the same rule does name an ordinary process
  Add(43, 41, 70, "dorv-helper", "dorv-helper --child");
  Decide();
  for (uint32_t pid : {1u, 3u, 0u, kOwnPid, 40u, 41u, 43u}) {
    EXPECT_EQ(Of(pid).lane, lane_t::Untouched) << pid;
    EXPECT_EQ(Of(pid).kind, kind_t::System) << pid;
    EXPECT_FALSE(Of(pid).rule) << pid;
    EXPECT_FALSE(Of(pid).children) << pid;
  }
  EXPECT_EQ(RootOf(43), 41u);  // a system child of the same program joins its parent
  EXPECT_EQ(RuleOf(42), "yours.1");
  EXPECT_EQ(Of(42).lane, lane_t::Background);
}

TEST_F(Decisions, AGoneParentsGhostStillPassesItsDecisionOn) {
  ghosts[49] =
      ghost_t{"go.test", "agent.codex", 100, true, false, lane_t::Background, kind_t::Test};
  ghosts[59] =
      ghost_t{"go.test", "agent.codex", 900, true, false, lane_t::Background, kind_t::Test};
  Add(50, 49, 200, "compile", "compile x");
  Add(60, 59, 200, "compile", "compile x");  // the ghost is younger than the child: no context
  Decide();
  EXPECT_EQ(RuleOf(50), "go.test");
  EXPECT_EQ(AgentOf(50), "agent.codex");
  EXPECT_EQ(Of(50).kind, kind_t::Test);
  EXPECT_EQ(RootOf(50), 50u);
  EXPECT_EQ(RuleOf(60), "go.tools");
  EXPECT_EQ(AgentOf(60), "");
}

TEST_F(Decisions, AReparentedProcessKeepsItsAgentThroughItsOwnGhost) {
  Add(1, 0, 10, "systemd", "systemd", 0);
  Add(40, 1, 200, "python3", "python3 worker.py");
  Add(41, 1, 200, "python3", "python3 other.py");  // a ghost of another start time is ignored
  ghosts[40] =
      ghost_t{std::nullopt, "agent.claude", 200, true, false, lane_t::Flexible, kind_t::Script};
  ghosts[41] =
      ghost_t{std::nullopt, "agent.claude", 150, true, false, lane_t::Flexible, kind_t::Script};
  Decide();
  EXPECT_EQ(AgentOf(40), "agent.claude");
  EXPECT_EQ(Of(40).lane, lane_t::Flexible);
  EXPECT_EQ(Of(40).kind, kind_t::Script);
  EXPECT_TRUE(Of(40).children);
  EXPECT_EQ(Of(41).lane, lane_t::Untouched);
}

TEST_F(Decisions, AnAgentNamedByTheEnvironmentOwnsWorkNothingElseNames) {
  Add(70, 1, 100, "make", "make all");
  procs.back().agent = "agent.other";
  Add(71, 1, 100, "zsh", "zsh");
  procs.back().agent = "agent.kilo";
  Add(72, 1, 100, "tool", "tool");
  procs.back().agent = "agent.unknown";  // not a rule: ignored
  Decide();
  EXPECT_EQ(RuleOf(70), "native.build");  // a rule names it: it keeps its lane
  EXPECT_EQ(AgentOf(70), "agent.other");
  EXPECT_EQ(Of(70).lane, lane_t::Background);
  EXPECT_EQ(AgentOf(71), "agent.kilo");
  EXPECT_EQ(Of(71).lane, lane_t::Flexible);
  EXPECT_EQ(Of(71).kind, kind_t::Script);
  EXPECT_EQ(RuleOf(71), "");
  EXPECT_EQ(Of(72).lane, lane_t::Untouched);
}

TEST_F(Decisions, AreInTheOrderOfTheListAndALanguageServerPassesUntouchedOn) {
  Add(91, 90, 300, "node", "node eslint.js");
  Add(90, 1, 100, "node", "node /x/server.js --node-ipc");
  Decide();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(RuleOf(90), "node.lsp");
  EXPECT_EQ(RuleOf(91), "node.build");  // a different lane: a group of its own
  EXPECT_EQ(RootOf(91), 91u);
}

TEST(RuleMatching, PatternsWildcardsAndAlternatives) {
  const struct {
    const char* pattern;
    const char* word;
    bool match;
  } cases[] = {
      {"*.test", "pkg.test", true},
      {"*.test", "pkg.tests", false},
      {"clang-*", "clang-17", true},
      {"clang-*", "clang", false},
      {"*", "*", true},
      {"*", "anything", false},
      {"*mid*", "xmid*", true},
      {"*mid*", "xmidx", false},
      {"pnpm|npm", "npm", true},
      {"pnpm|npm", "pnpm", true},
      {"pnpm|npm", "yarn", false},
      {"a||b", "", true},
      {"", "", true},
      {"", "x", false},
      {"NPM", "npm", false},
      {"**", "**", true},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> words{c.word};
    EXPECT_EQ(Ru_MatchPattern(c.pattern, words), c.match) << c.pattern << " / " << c.word;
  }
  EXPECT_FALSE(Ru_MatchPattern("*", {}));
}

TEST(RuleMatching, WhatARuleNames) {
  rule_t r;
  const proc_t p = Proc("node", "node run vitest");
  EXPECT_FALSE(Ru_Match(r, p));  // a rule that says nothing names nothing
  r.any = {"jest", "vitest"};
  EXPECT_TRUE(Ru_Match(r, p));  // words alone, for any program
  r.exe = {"deno"};
  EXPECT_FALSE(Ru_Match(r, p));
  r.exe = {"deno", "bun|node"};
  EXPECT_TRUE(Ru_Match(r, p));
  r.args = {"run", "vite*"};
  EXPECT_TRUE(Ru_Match(r, p));
  r.args = {"run", "build"};
  EXPECT_FALSE(Ru_Match(r, p));
}

// Ru_Decide indexes the rules by program name; it must pick exactly the rule that trying every
// rule in order with Ru_Match picks, whatever the patterns.
TEST(RuleMatching, DecisionsPickTheFirstRuleThatMatches) {
  std::vector<rule_t> rules;
  const std::vector<std::vector<std::string>> exes = {
      {"*"}, {""}, {"a||b"}, {"**"}, {"*.test*"}, {"node|node"}, {"x*", "*y"}, {}};
  for (size_t k = 0; k < exes.size(); ++k) {
    rule_t r;
    r.id = "yours." + std::to_string(k);
    r.exe = exes[k];
    r.args = k % 2 ? std::vector<std::string>{"run|*z"} : std::vector<std::string>{};
    r.any = k == 7 ? std::vector<std::string>{"only-words"} : std::vector<std::string>{};
    rules.push_back(r);
  }
  for (rule_t& r : Ru_Builtins()) rules.push_back(std::move(r));

  const char* lines[] = {"* run",
                         " ",
                         "a",
                         "b",
                         "** z",
                         "pkg.test* run",
                         "node run vitest",
                         "xy",
                         "yx run",
                         "tool only-words",
                         "go test",
                         "npm run build",
                         "clang-17 -c",
                         "claude",
                         "python3 -m pytest",
                         "php artisan test",
                         "qemu-system-x86_64",
                         "node ./node_modules/.bin/vite build"};
  std::vector<proc_t> procs;
  uint32_t pid = 100;
  for (const char* line : lines) {
    std::vector<std::string> args = Ru_CleanArgs(line);
    proc_t p = Proc(args.empty() ? "" : args[0], line, pid++, 1, 1000);
    procs.push_back(p);
  }
  const auto out = Ru_Decide(procs, rules, 1, ghostLookup_t{});
  std::set<size_t> picked;
  for (size_t i = 0; i < procs.size(); ++i) {
    std::optional<size_t> first;
    for (size_t k = 0; k < rules.size() && !first; ++k) {
      if (Ru_Match(rules[k], procs[i])) first = k;
    }
    EXPECT_EQ(out[i].rule, first) << lines[i];
    if (first) picked.insert(*first);
  }
  EXPECT_GE(picked.size(), 12u);  // the cases reach many different rules
}

TEST_F(Decisions, ALiveParentThatGivesNoContextHidesItsGhost) {
  // Pid 10 is in the list but started after its "child": a reused pid. Its ghost, from the
  // earlier process of that pid, must not be consulted either.
  Add(10, 1, 500, "claude", "claude");
  Add(11, 10, 100, "python3", "python3 x.py");
  ghosts[10] =
      ghost_t{"agent.claude", "agent.claude", 50, false, true, lane_t::Responsive, kind_t::Agent};
  Decide();
  EXPECT_EQ(Of(11).lane, lane_t::Untouched);
  EXPECT_EQ(AgentOf(11), "");
}

TEST_F(Decisions, AnOwnGhostBringsBackTheRuleNothingNamesNow) {
  Add(1, 0, 10, "systemd", "systemd", 0);
  Add(40, 1, 200, "sort", "sort -u");  // re-parented after its go test ended
  Add(41, 1, 200, "sort", "sort -u");  // its ghost is an agent's: not taken
  Add(42, 1, 200, "make", "make");     // a rule names it: only the agent is taken
  ghosts[40] =
      ghost_t{"go.test", "agent.codex", 200, true, false, lane_t::Background, kind_t::Test};
  ghosts[41] =
      ghost_t{"agent.codex", "agent.codex", 200, false, true, lane_t::Responsive, kind_t::Agent};
  ghosts[42] =
      ghost_t{"go.test", "agent.codex", 200, true, false, lane_t::Background, kind_t::Test};
  Decide();
  EXPECT_EQ(RuleOf(40), "go.test");
  EXPECT_EQ(AgentOf(40), "agent.codex");
  EXPECT_EQ(Of(40).lane, lane_t::Background);
  EXPECT_EQ(Of(40).kind, kind_t::Test);
  EXPECT_EQ(RootOf(40), 40u);
  EXPECT_FALSE(Of(40).isAgent);
  EXPECT_EQ(Of(41).lane, lane_t::Untouched);
  EXPECT_EQ(AgentOf(41), "");
  EXPECT_EQ(RuleOf(42), "native.build");
  EXPECT_EQ(AgentOf(42), "agent.codex");
  EXPECT_EQ(Of(42).kind, kind_t::Build);
}
