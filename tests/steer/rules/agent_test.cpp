/*
 * Pins how an environment, given as NAME=value strings, is mapped to the id of an agent rule, or
 * to no id. The first test is a table of single cases, the second checks the ids for named agents
 * against the built-in rule list, and the third walks the marker variables in priority order. A
 * marker added to the lookup needs a row at the matching place in that last table, because row
 * order there is the expected precedence.
 */
#include <gtest/gtest.h>

#include "steer/d_rules/rules.h"

using namespace dorv_lib::d_rules;
using V = std::vector<std::string>;

TEST(AgentFromEnvironment, NamesTheAgentRule) {
  // A known name in AI_AGENT beats a marker, so gemini wins over the Claude marker, while an
  // unknown name such as junie yields "agent.other" only when no marker matches.
  const struct {
    V env;
    std::optional<std::string_view> agent;
  } cases[] = {
      {{"AI_AGENT=Claude-Code"}, "agent.claude"},  // the run stops at the hyphen
      {{"AI_AGENT=codex_cli"}, "agent.codex"},
      {{"AI_AGENT=COPILOT"}, "agent.copilot"},
      {{"AI_AGENT=windsurf"}, "agent.windsurf"},
      {{"AI_AGENT=junie"}, "agent.other"},
      {{"AI_AGENT=junie", "CODEX_THREAD_ID=7"}, "agent.codex"},  // markers before "other"
      {{"CLAUDE_CODE_CHILD_SESSION=1", "AI_AGENT=gemini"}, "agent.gemini"},
      {{"AI_AGENT="}, std::nullopt},
      {{"AI_AGENT=-x"}, "agent.other"},
      {{"AI_AGENT=\xc3\xa9t\xc3\xa9"}, "agent.other"},   // no ASCII letter leads
      {{"AI_AGENT=", "AI_AGENT=claude"}, std::nullopt},  // only the first entry counts
      {{"CLINE_ACTIVE=1"}, std::nullopt},
      {{"CLINE_ACTIVE=true"}, "agent.cline"},
      {{"ROO_ACTIVE=TRUE"}, std::nullopt},
      {{"CURSOR_AGENT=0"}, "agent.cursor"},
      {{"CURSOR_AGENT="}, std::nullopt},
      {{"COPILOT_AGENT=1", "COPILOT_AGENT_SESSION_ID=s"}, "agent.copilot"},
      {{"COPILOT_AGENT=1"}, "agent.copilot.editor"},
      {{"WINDSURF_CASCADE_TERMINAL=x", "AMP_CURRENT_THREAD_ID=t"}, "agent.amp"},
      {{"KILO=1"}, "agent.kilo"},
      {{"OPENCODE_SESSION_ID=abc"}, "agent.opencode"},
      {{"GOOSE_TERMINAL=1", "HOME=/root"}, "agent.goose"},
      {{"ai_agent=claude", "CODEX", "CODEX_SANDBOXX=1"}, std::nullopt},  // exact names only
      {{"CODEX_SANDBOX=seatbelt"}, "agent.codex"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The guard is needed because the last case has an empty environment, where env[0] would be
    // out of range.
    EXPECT_EQ(Ru_AgentFromEnv(c.env), c.agent) << (c.env.empty() ? "" : c.env[0]);
  }
}

TEST(AgentFromEnvironment, NamesOnlyAgentRulesThatExist) {
  std::vector<std::string_view> agents;
  for (const rule_t& r : Ru_Builtins()) {
    // Keeping only rules with the agent flag makes the test fail for an id that exists but belongs
    // to another kind of rule.
    if (r.agent) agents.push_back(r.id);
  }
  for (const char* name : {"claude", "codex",  "gemini", "copilot", "cursor",   "opencode", "aider",
                           "amp",    "goose",  "qwen",   "crush",   "droid",    "kiro",     "cline",
                           "kimi",   "auggie", "kilo",   "roo",     "windsurf", "unknown"}) {
    const V env{std::string("AI_AGENT=") + name};
    const auto id = Ru_AgentFromEnv(env);
    // Must be fatal, since the next line dereferences the optional.
    ASSERT_TRUE(id.has_value());
    EXPECT_NE(std::find(agents.begin(), agents.end(), *id), agents.end()) << *id;
  }
}

// The marker variables as data, in the order they are tried; "" stands for any non-empty value.
TEST(AgentFromEnvironment, MarkersHoldTheirValuesAndTheEarlierWins) {
  const struct {
    const char* variable;
    const char* value;
    const char* id;
  } markers[] = {
      {"AMP_CURRENT_THREAD_ID", "", "agent.amp"},
      {"CLAUDE_CODE_CHILD_SESSION", "1", "agent.claude"},
      {"KILO", "1", "agent.kilo"},
      {"OPENCODE", "1", "agent.opencode"},
      {"OPENCODE_SESSION_ID", "", "agent.opencode"},
      {"QWEN_CODE", "1", "agent.qwen"},
      {"GEMINI_CLI", "1", "agent.gemini"},
      {"CODEX_THREAD_ID", "", "agent.codex"},
      {"CODEX_SESSION_ID", "", "agent.codex"},
      {"CODEX_SANDBOX", "", "agent.codex"},
      {"CODEX_SANDBOX_NETWORK_DISABLED", "", "agent.codex"},
      {"CRUSH", "1", "agent.crush"},
      {"AUGMENT_AGENT", "1", "agent.auggie"},
      {"COPILOT_AGENT_SESSION_ID", "", "agent.copilot"},
      {"COPILOT_CLI", "1", "agent.copilot"},
      {"COPILOT_AGENT", "1", "agent.copilot.editor"},
      {"CURSOR_AGENT", "", "agent.cursor"},
      {"CLINE_ACTIVE", "true", "agent.cline"},
      {"ROO_ACTIVE", "true", "agent.roo"},
      {"GOOSE_TERMINAL", "1", "agent.goose"},
      {"WINDSURF_CASCADE_TERMINAL", "", "agent.windsurf"},
  };
  // Changes together with the table; a row added or dropped without updating the count stops the
  // test here.
  ASSERT_EQ(std::size(markers), 21u);
  for (size_t k = 0; k < std::size(markers); ++k) {
    const auto& m = markers[k];
    const std::string var = m.variable;
    const std::string value = *m.value ? m.value : "x";
    SCOPED_TRACE(var);
    EXPECT_EQ(Ru_AgentFromEnv(V{var + "=" + value}), m.id);
    // An empty value counts as unset, even for markers that accept any other value.
    EXPECT_EQ(Ru_AgentFromEnv(V{var + "="}), std::nullopt);
    if (*m.value) {
      // Fixed values must match whole, not as a prefix: "1" becomes "10" and "true" becomes
      // "true0", and neither may match.
      EXPECT_EQ(Ru_AgentFromEnv(V{var + "=" + value + "0"}), std::nullopt);
    }
    // Every later marker set as well, listed first in the environment: this one still wins.
    V env;
    // Counts down from the last row to k inclusive, as j is decremented right after the test. For
    // k = 19 it pushes row 20, then row 19, so the expected winner is last in the environment and
    // a lookup that followed environment order would fail.
    for (size_t j = std::size(markers); j-- > k;) {
      env.push_back(std::string(markers[j].variable) + "=" +
                    (*markers[j].value ? markers[j].value : "x"));
    }
    EXPECT_EQ(Ru_AgentFromEnv(env), m.id);
  }
}
