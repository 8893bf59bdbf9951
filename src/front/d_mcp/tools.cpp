// The tool table and the input schemas tools/list shows the agent.
#include <array>

#include "front/d_mcp/mcp.h"

namespace dorv_lib::d_mcp {

using d_local::Json_Array;
using d_local::Json_Object;
using d_local::Json_Text;
using d_local::Json_UInt;

namespace {

constexpr std::string_view STATUS[] = {"status"};
constexpr std::string_view WORK[] = {"work"};
constexpr std::string_view WHY[] = {"why", "{target}"};
constexpr std::string_view MISSED[] = {"missed"};
constexpr std::string_view ACTIONS[] = {"actions"};
constexpr std::string_view STALLS[] = {"stalls"};
constexpr std::string_view STEER_OFF[] = {"steer", "off", "--for", "{seconds}"};

// The descriptions say what Dorv shows on Linux: dorv_why the levers Linux reports (no memory or
// disk priority: the why report shows them as "?"), dorv_stalls that the window in front isn't
// measured; dorv_steer_off what it switches off, which is the whole machine only for a root Dorv
// (any other steers only its own user's work).
const std::array<tool_t, 7> TOOLS = {{
    {"dorv_status",
     "The machine's pressure, CPU, how late a normal thread wakes, what Dorv steers.", STATUS,
     Mcp_SchemaNone},
    {"dorv_work",
     "Every group of work on the machine (an agent's test run, a server and its workers), "
     "heaviest first, with its lane and what Dorv did to it.",
     WORK, Mcp_SchemaNone},
    {"dorv_why",
     "How Dorv decided one process: its chain of parents, each one's rule, and its priority and "
     "CPUs as Linux reports them now. Use it when a command is slower than expected.",
     WHY, Mcp_SchemaWhy},
    {"dorv_missed", "Busy work Dorv leaves alone or can't name: candidates for a rule.", MISSED,
     Mcp_SchemaNone},
    {"dorv_actions", "What Dorv changed, newest first.", ACTIONS, Mcp_SchemaNone},
    {"dorv_stalls",
     "The window in front's slow answers: not measured on Linux, so there are none to list.",
     STALLS, Mcp_SchemaNone},
    {"dorv_steer_off",
     "Switch steering off for a while (everything Dorv changed is put back), then on again by "
     "itself. For timing work without Dorv; it puts back all the work the running Dorv holds, "
     "not only yours, so keep it short.",
     STEER_OFF, Mcp_SchemaSteerOff},
}};

// {"type":"object","properties":{name: property},"required":[name]}
jsonValue_t OneRequired(std::string name, jsonValue_t property) {
  jsonValue_t properties = Json_Object();
  properties.Set(name, std::move(property));
  jsonValue_t required = Json_Array();
  required.items.push_back(Json_Text(std::move(name)));
  jsonValue_t schema = Json_Object();
  schema.Set("type", Json_Text("object"));
  schema.Set("properties", std::move(properties));
  schema.Set("required", std::move(required));
  return schema;
}

}  // namespace

std::span<const tool_t> Mcp_Table() { return TOOLS; }

jsonValue_t Mcp_SchemaNone() {
  jsonValue_t schema = Json_Object();
  schema.Set("type", Json_Text("object"));
  schema.Set("properties", Json_Object());
  return schema;
}

jsonValue_t Mcp_SchemaWhy() {
  jsonValue_t target = Json_Object();
  target.Set("type", Json_Text("string"));
  target.Set("description", Json_Text("a process id, or text from its name or command line"));
  return OneRequired("target", std::move(target));
}

jsonValue_t Mcp_SchemaSteerOff() {
  jsonValue_t seconds = Json_Object();
  seconds.Set("type", Json_Text("integer"));
  seconds.Set("minimum", Json_UInt(1));
  seconds.Set("maximum", Json_UInt(MCP_MAX_OFF_SECONDS));
  seconds.Set("description", Json_Text("how long steering stays off"));
  return OneRequired("seconds", std::move(seconds));
}

jsonValue_t Mcp_Tools(std::span<const tool_t> table) {
  jsonValue_t list = Json_Array();
  for (const tool_t& row : table) {
    jsonValue_t tool = Json_Object();
    tool.Set("description", Json_Text(std::string(row.description)));
    tool.Set("inputSchema", row.schema());
    tool.Set("name", Json_Text(std::string(row.name)));
    list.items.push_back(std::move(tool));
  }
  return list;
}

}  // namespace dorv_lib::d_mcp
