#include <gtest/gtest.h>

#include "steer/d_rules/rules.h"

using namespace dorv_lib::d_rules;
using V = std::vector<std::string>;

TEST(AgentFromEnvironment, NamesTheAgentRule) {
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
    EXPECT_EQ(Ru_AgentFromEnv(c.env), c.agent) << (c.env.empty() ? "" : c.env[0]);
  }
}

TEST(AgentFromEnvironment, NamesOnlyAgentRulesThatExist) {
  std::vector<std::string_view> agents;
  for (const rule_t& r : Ru_Builtins()) {
    if (r.agent) agents.push_back(r.id);
  }
  for (const char* name : {"claude", "codex",  "gemini", "copilot", "cursor",   "opencode", "aider",
                           "amp",    "goose",  "qwen",   "crush",   "droid",    "kiro",     "cline",
                           "kimi",   "auggie", "kilo",   "roo",     "windsurf", "unknown"}) {
    const V env{std::string("AI_AGENT=") + name};
    const auto id = Ru_AgentFromEnv(env);
    ASSERT_TRUE(id.has_value());
    EXPECT_NE(std::find(agents.begin(), agents.end(), *id), agents.end()) << *id;
  }
}
