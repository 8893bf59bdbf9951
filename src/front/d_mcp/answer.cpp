// Answering one request line: parse, pick the method, build the reply as a JSON tree.
#include "d_local/utf8.h"
#include "front/d_mcp/mcp.h"

namespace dorv_lib::d_mcp {

using d_local::Json_Array;
using d_local::Json_Bool;
using d_local::Json_Int;
using d_local::Json_Null;
using d_local::Json_Object;
using d_local::Json_Text;
using d_local::jsonType_t;

namespace {

// What a missing member reads as.
const jsonValue_t NO_VALUE = Json_Null();

constexpr std::string_view SERVER_NAME = "dorv";
constexpr std::string_view INSTRUCTIONS =
    "Dorv steers the CPU priority of the work coding agents start (tests, builds, compilers "
    "lowered; servers kept quick) so the PC stays responsive. Use these tools when a command, "
    "build or test is unexpectedly slow, to see whether Dorv lowered it and why, or what is "
    "loading the machine.";

// The text member `name` of an object, or the empty text.
std::string TextMember(const jsonValue_t& v, std::string_view name) {
  const jsonValue_t* m = v.Find(name);
  return m && m->type == jsonType_t::Text ? m->text : std::string();
}

bool IsBlank(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    if (!d_local::Utf8_IsSpace(d_local::Utf8_Next(line, i))) return false;
  }
  return true;
}

jsonValue_t Success(jsonValue_t id, jsonValue_t result) {
  jsonValue_t reply = Json_Object();
  reply.Set("id", std::move(id));
  reply.Set("jsonrpc", Json_Text("2.0"));
  reply.Set("result", std::move(result));
  return reply;
}

// The client's protocol version, echoed whatever it names; ours when it gives none as a text.
jsonValue_t Initialize(const jsonValue_t& params) {
  const jsonValue_t* asked = params.Find("protocolVersion");
  std::string version =
      asked && asked->type == jsonType_t::Text ? asked->text : std::string(MCP_PROTOCOL_VERSION);
  jsonValue_t capabilities = Json_Object();
  capabilities.Set("tools", Json_Object());
  jsonValue_t server = Json_Object();
  server.Set("name", Json_Text(std::string(SERVER_NAME)));
  server.Set("version", Json_Text(DORV_VERSION));
  jsonValue_t result = Json_Object();
  result.Set("capabilities", std::move(capabilities));
  result.Set("instructions", Json_Text(std::string(INSTRUCTIONS)));
  result.Set("protocolVersion", Json_Text(std::move(version)));
  result.Set("serverInfo", std::move(server));
  return result;
}

jsonValue_t CallResult(outcome_t outcome) {
  jsonValue_t item = Json_Object();
  item.Set("text", Json_Text(std::move(outcome.text)));
  item.Set("type", Json_Text("text"));
  jsonValue_t content = Json_Array();
  content.items.push_back(std::move(item));
  jsonValue_t result = Json_Object();
  result.Set("content", std::move(content));
  result.Set("isError", Json_Bool(outcome.isError));
  return result;
}

// A missing tool is a JSON-RPC error; a tool that fails is a result with isError.
jsonValue_t CallTool(jsonValue_t id, const jsonValue_t& params, const runTool_t& run) {
  const std::string name = TextMember(params, "name");
  const tool_t* row = nullptr;
  for (const tool_t& t : Mcp_Table())
    if (t.name == name) row = &t;
  if (!row) return Mcp_Error(std::move(id), MCP_BAD_PARAMS, "no tool " + name);
  const jsonValue_t* given = params.Find("arguments");
  auto words = Mcp_Words(row->words, given ? *given : NO_VALUE);
  outcome_t outcome = words ? run(*words) : outcome_t{std::move(words.error), true};
  return Success(std::move(id), CallResult(std::move(outcome)));
}

bool IsNumber(const jsonValue_t& v) {
  return v.type == jsonType_t::UInt || v.type == jsonType_t::NegInt || v.type == jsonType_t::Float;
}

// The end of the JSON value that starts at `i` of a text known to be valid JSON.
size_t ValueEnd(std::string_view s, size_t i) {
  int depth = 0;
  bool inString = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      return i;
    }
  }
  return s.size();
}

// The text of the request's last top-level "id" member, as written: a number is echoed in its
// own digits, where a round trip through a float would change a large one.
std::string RawId(std::string_view line) {
  std::string raw;
  size_t i = line.find('{') + 1;
  while (i < line.size()) {
    while (i < line.size() && line[i] != '"' && line[i] != '}') ++i;
    if (i >= line.size() || line[i] == '}') break;
    const size_t keyEnd = ValueEnd(line, i);
    auto key = d_local::Json_ParseTree(line.substr(i, keyEnd - i));
    i = line.find(':', keyEnd) + 1;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t end = ValueEnd(line, i);
    if (key && key->type == jsonType_t::Text && key->text == "id") {
      raw.assign(line.substr(i, end - i));
    }
    i = end;
  }
  return raw;
}

// Replaces the id the reply was written with by the request's own text of it. Every reply has
// "jsonrpc" right after "id", and no other member of a reply is named "id".
void PutRawId(std::string& reply, std::string_view raw) {
  constexpr std::string_view kIdKey = "\"id\":";
  const size_t at = reply.find(kIdKey);
  const size_t next = reply.find(",\"jsonrpc\":", at);
  if (raw.empty() || at == std::string::npos || next == std::string::npos) return;
  reply.replace(at + kIdKey.size(), next - at - kIdKey.size(), raw);
}

jsonValue_t Handle(const jsonValue_t& request, const runTool_t& run) {
  jsonValue_t id = *request.Find("id");
  const std::string method = TextMember(request, "method");
  const jsonValue_t* given = request.Find("params");
  const jsonValue_t& params = given ? *given : NO_VALUE;
  if (method == "initialize") return Success(std::move(id), Initialize(params));
  if (method == "ping") return Success(std::move(id), Json_Object());
  if (method == "tools/list") {
    jsonValue_t result = Json_Object();
    result.Set("tools", Mcp_Tools(Mcp_Table()));
    return Success(std::move(id), std::move(result));
  }
  if (method == "tools/call") return CallTool(std::move(id), params, run);
  return Mcp_Error(std::move(id), MCP_NO_METHOD, "no method " + method);
}

}  // namespace

jsonValue_t Mcp_Error(jsonValue_t id, int32_t code, std::string message) {
  jsonValue_t error = Json_Object();
  error.Set("code", Json_Int(code));
  error.Set("message", Json_Text(std::move(message)));
  jsonValue_t reply = Json_Object();
  reply.Set("error", std::move(error));
  reply.Set("id", std::move(id));
  reply.Set("jsonrpc", Json_Text("2.0"));
  return reply;
}

std::optional<std::string> Mcp_Answer(std::string_view line, const runTool_t& run) {
  if (IsBlank(line)) return std::nullopt;
  auto parsed = d_local::Json_ParseTree(line);
  jsonValue_t reply;
  std::optional<std::string> rawId;
  if (!parsed) {
    reply = Mcp_Error(Json_Null(), MCP_PARSE_ERROR, std::move(parsed.error));
  } else if (parsed->type == jsonType_t::Array) {
    reply = Mcp_Error(Json_Null(), MCP_INVALID_REQUEST,
                      "a batch is not taken: send one request a line");
  } else if (parsed->type != jsonType_t::Object) {
    reply = Mcp_Error(Json_Null(), MCP_INVALID_REQUEST, "a request is a JSON object");
  } else {
    // Notifications (no id) get no reply, and start nothing.
    const jsonValue_t* id = parsed->Find("id");
    if (!id) return std::nullopt;
    if (IsNumber(*id)) rawId = RawId(line);
    reply = Handle(*parsed, run);
  }
  std::string text;
  d_local::Json_WriteTree(reply, text);
  if (rawId) PutRawId(text, *rawId);
  return text;
}

}  // namespace dorv_lib::d_mcp
