// Recognising an agent's work from its environment: AI_AGENT, then each agent's own markers.
#include "steer/d_rules/names/utf8.h"
#include "steer/d_rules/rules.h"

namespace dorv_lib::d_rules {

namespace {

// `name` is compared with a lowercased run of letters and digits, so an entry with a capital or a
// hyphen could never match.
struct agentName_t {
  std::string_view name;
  std::string_view id;
};

constexpr std::array<agentName_t, 19> kAgentNames = {{
    {"claude", "agent.claude"},     {"codex", "agent.codex"},   {"gemini", "agent.gemini"},
    {"copilot", "agent.copilot"},   {"cursor", "agent.cursor"}, {"opencode", "agent.opencode"},
    {"aider", "agent.aider"},       {"amp", "agent.amp"},       {"goose", "agent.goose"},
    {"qwen", "agent.qwen"},         {"crush", "agent.crush"},   {"droid", "agent.droid"},
    {"kiro", "agent.kiro"},         {"cline", "agent.cline"},   {"kimi", "agent.kimi"},
    {"auggie", "agent.auggie"},     {"kilo", "agent.kilo"},     {"roo", "agent.roo"},
    {"windsurf", "agent.windsurf"},
}};

struct marker_t {
  std::string_view variable;
  std::string_view value;  // empty: any non-empty value
  std::string_view id;
};

// Tried in this order; the first that holds wins.
constexpr std::array<marker_t, 21> kMarkers = {{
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
}};

// The value of the first entry named `name`; later entries of the same name do not count.
std::optional<std::string_view> Lookup(std::span<const std::string> env, std::string_view name) {
  for (const std::string& entry : env) {
    const std::string_view e = entry;
    // The size test comes first and keeps the index inside the entry. Requiring '=' right after
    // the name stops CODEX_SANDBOX from matching CODEX_SANDBOX_NETWORK_DISABLED=1. An entry such
    // as "KILO=" is found, with an empty value.
    if (e.size() > name.size() && e[name.size()] == '=' && e.starts_with(name)) {
      return e.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

// A known name in AI_AGENT beats the markers. The returned ids point at constants in this program,
// so they outlive `environment`.
std::optional<std::string_view> Ru_AgentFromEnv(std::span<const std::string> environment) {
  const auto announced = Lookup(environment, "AI_AGENT");
  const bool announces = announced && !announced->empty();
  if (announces) {
    // The leading run of letters and digits: "Claude-Code" and "codex_cli" name their agents.
    std::string run;
    for (char c : *announced) {
      if (!utf8::IsAsciiAlnum(c)) break;
      run.push_back(utf8::AsciiLower(c));
    }
    // The whole run must equal a name: "codex_cli" gives "codex" and matches, "codex2" does not. A
    // value that starts with punctuation gives an empty run and matches nothing.
    for (const agentName_t& a : kAgentNames) {
      if (a.name == run) return a.id;
    }
  }
  // Also reached when AI_AGENT holds an unknown name, so AI_AGENT=foo with CLINE_ACTIVE=true still
  // gives "agent.cline".
  for (const marker_t& m : kMarkers) {
    const auto value = Lookup(environment, m.variable);
    // Values are compared exactly, case included: ROO_ACTIVE=TRUE does not count. A variable that
    // is set but empty never counts.
    if (value && !value->empty() && (m.value.empty() || *value == m.value)) return m.id;
  }
  // Comes last, so that a marker can still put a name to an agent whose announcement was not
  // recognised.
  if (announces) return "agent.other";
  return std::nullopt;
}

}  // namespace dorv_lib::d_rules
