// dorvctl mcp: the Model Context Protocol server for coding agents. JSON-RPC 2.0 on standard
// input and output, one message a line. Each of its seven tools runs dorvctl itself once with the
// tool's command words and hands back what that printed; the server keeps nothing between
// messages. Replies are compact JSON with every object's members in ascending byte order of their
// names (the JSON tree keeps them so).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "d_local/json.h"
#include "d_local/result.h"

namespace dorv_lib::d_mcp {

using d_local::jsonValue_t;
using d_local::result_t;

// One row of the tool table.
struct tool_t {
  std::string_view name;
  std::string_view description;
  // The child's arguments; "{target}" and "{seconds}" are filled from the call's arguments.
  std::span<const std::string_view> words;
  jsonValue_t (*schema)();
};

// What a tool call gives back: its text, and whether the tool failed.
struct outcome_t {
  std::string text;
  bool isError = false;
};

// Runs one tool's filled command words; Mcp_RunTool in the server.
using runTool_t = std::function<outcome_t(const std::vector<std::string>& words)>;

inline constexpr std::string_view MCP_PROTOCOL_VERSION = "2025-06-18";
inline constexpr int32_t MCP_PARSE_ERROR = -32700;
inline constexpr int32_t MCP_INVALID_REQUEST = -32600;
// A request line holds at most this many bytes (its line end not counted); a longer one is
// skipped up to its line end and answered with an error.
inline constexpr size_t MCP_MAX_LINE = 4 << 20;
inline constexpr int32_t MCP_NO_METHOD = -32601;
inline constexpr int32_t MCP_BAD_PARAMS = -32602;
// A tool's text is cut after this many characters (Unicode scalar values).
inline constexpr size_t MCP_TEXT_LIMIT = 24000;
inline constexpr std::string_view MCP_CUT_NOTE =
    "\n\u2026(cut: ask about one process with dorv_why)";
// dorv_steer_off's seconds lie in 1..this.
inline constexpr uint64_t MCP_MAX_OFF_SECONDS = 600;

// The seven tools, in the order tools/list gives them.
std::span<const tool_t> Mcp_Table();

jsonValue_t Mcp_SchemaNone();
jsonValue_t Mcp_SchemaWhy();
jsonValue_t Mcp_SchemaSteerOff();

// The tools/list array: per row `description`, `inputSchema`, `name`.
jsonValue_t Mcp_Tools(std::span<const tool_t> table);

// An error reply: `error` {`code`, `message`}, `id`, `jsonrpc`.
jsonValue_t Mcp_Error(jsonValue_t id, int32_t code, std::string message);

// The word to pass to the child, or the error text for the agent.
result_t<std::string> Mcp_FillWord(std::string_view word, const jsonValue_t& arguments);
// Every word filled, or the first error text.
result_t<std::vector<std::string>> Mcp_Words(std::span<const std::string_view> words,
                                             const jsonValue_t& arguments);

// A tool's text from what the child printed: both streams as UTF-8 (invalid sequences become
// U+FFFD), standard output without trailing and standard error without surrounding white
// space, joined by "\n" when both have text, and cut to MCP_TEXT_LIMIT characters with the note.
std::string Mcp_ToolText(std::string_view out, std::string_view err);

// Runs the executable at `path` with the words; isError unless it exits with 0.
outcome_t Mcp_RunExe(const std::string& path, const std::vector<std::string>& words);
// Runs dorvctl itself (the running executable) with the words.
outcome_t Mcp_RunTool(const std::vector<std::string>& words);

// The compact reply to one line (without its line end), or none: no reply to a blank line or an
// object without `id` (a notification). A batch or any other value that is not an object gets an
// error; a numeric `id` comes back exactly as it was written.
std::optional<std::string> Mcp_Answer(std::string_view line, const runTool_t& run);

// Serves lines from `inFd` to `outFd` until the input ends, a read fails or a reply cannot be
// written; a line that is not valid UTF-8 or longer than MCP_MAX_LINE gets an error and the
// server goes on. Returns 0.
int Mcp_ServeFds(int inFd, int outFd, const runTool_t& run);

// `dorvctl mcp`: serves standard input and output with Mcp_RunTool. Returns the exit code, 0.
int Mcp_Serve();

}  // namespace dorv_lib::d_mcp
