// Scripted sessions of the MCP server: request lines in, the exact reply bytes out. Tool calls run
// a stand-in that prints each argument it got on a line of its own, so a reply shows the child's
// argument list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/mcp/mcp_harness.h"

namespace {

using dorv_lib::d_mcp::Mcp_RunExe;
using dorv_lib::d_mcp::outcome_t;

struct exchange_t {
  std::string input;     // one or more lines, with their line ends
  std::string expected;  // every reply, each with its "\n"; empty for none
};

// The id and the result are pasted in as raw JSON text, so a string id has to bring its own
// quotes, as in "7" with them. The members stand in alphabetical order because the tests compare
// whole replies byte for byte.
std::string Ok(const std::string& id, const std::string& result) {
  return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":)" + result + "}\n";
}
// The message is pasted in without escaping, so one that holds a backslash has to be passed in its
// escaped JSON form, as the control character row does.
std::string Err(const std::string& id, int code, const std::string& message) {
  return R"({"error":{"code":)" + std::to_string(code) + R"(,"message":")" + message +
         R"("},"id":)" + id + R"(,"jsonrpc":"2.0"})" + "\n";
}
// The id is fixed at 1 to match the requests that Call builds. The text is raw JSON: a \n inside a
// raw string literal is the two characters of the JSON escape, which is how a line end of the
// child's output looks in a reply.
std::string Tool(const std::string& text, bool isError) {
  return Ok("1", R"({"content":[{"text":")" + text + R"(","type":"text"}],"isError":)" +
                     (isError ? "true" : "false") + "}");
}
// Empty arguments leave the member out altogether, which is a different case from passing {}.
// Anything else is pasted in as it is, so a test can also send an array or a bare string where an
// object is expected.
std::string Call(const std::string& name, const std::string& arguments = "") {
  std::string params = R"({"name":")" + name + "\"" +
                       (arguments.empty() ? "" : R"(,"arguments":)" + arguments) + "}";
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + params + "}\n";
}

// Holds no line end, so each test picks its own. It is 40 bytes long, which is why a stray byte
// right after it is reported at column 41.
const std::string PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string PONG = Ok("1", "{}");
const std::string TARGET_ERROR = Tool("target: a process id, or text from its name", true);
const std::string SECONDS_ERROR = Tool("seconds: a whole number from 1 to 600", true);

// The outer object counts as one level, so levels - 1 arrays go inside it. The text before the
// first bracket is 33 bytes, so with 128 levels the 127th bracket stands at column 33 + 127 = 160,
// where the recursion error points. Pass at least 2: 1 leaves params without a value, and 0 asks
// for a string of enormous length.
std::string Nested(int levels) {
  return R"({"id":1,"method":"ping","params":)" + std::string(levels - 1, '[') +
         std::string(levels - 1, ']') + "}\n";
}

// GoogleTest builds a new fixture for each test, so the child count starts at 0 every time. The
// echo script is made through standIns while the members are initialised, so standIns has to stay
// declared before it.
class McpSession : public ::testing::Test {
 protected:
  dorv_test::StandIns standIns;
  std::string echo = standIns.Script("echo-args", R"(printf '%s\n' "$@")");
  int children = 0;
  // The count goes up before the child is started, so a call whose child can't start is counted as
  // well. The expected texts carry no line end after the last argument, although the script prints
  // one.
  dorv_lib::d_mcp::runTool_t run = [this](const std::vector<std::string>& words) -> outcome_t {
    ++children;
    return Mcp_RunExe(echo, words);
  };

  // Each row is a session of its own: its whole input goes to one server, and everything that
  // server wrote must equal the expected text. Nothing carries over between rows but the child
  // count.
  void Check(const std::vector<exchange_t>& table) {
    for (const exchange_t& c : table)
      EXPECT_EQ(dorv_test::Session(c.input, run), c.expected) << "input: " << c.input;
  }
};

// Blank lines are skipped, and a request without an id is a notification, which gets no reply even
// when its method is known. The last row cuts the 7 bytes of the id member out of a normal
// tools/call line.
TEST_F(McpSession, LinesThatGetNoReply) {
  Check({
      {"\n", ""},
      {"   \n", ""},
      {"\t \xE3\x80\x80\xC2\x85\n", ""},  // Unicode white space only: U+3000, U+0085
      {R"({"jsonrpc":"2.0","method":"ping"})"
       "\n",
       ""},
      {Call("dorv_status").replace(Call("dorv_status").find(R"("id":1,)"), 7, ""), ""},
  });
  EXPECT_EQ(children, 0) << "a tools/call without id starts no child";
}

// A carriage return before the line end and spaces around the request are accepted. A form feed is
// not white space in JSON, so after the 40 bytes of PING it is a fault at column 41.
TEST_F(McpSession, LineEndsAndSurroundingSpace) {
  Check({
      {PING + "\n", PONG},
      {PING + "\r\n", PONG},
      {PING, PONG},  // the last line may end at the end of input
      {"  " + PING + "  \n", PONG},
      {PING + "\f\n", Err("null", -32700, "trailing characters at line 1 column 41")},
      {PING + "\n\n" + PING + "\r\n", PONG + PONG},
  });
}

// The reply's id is null even where a readable id came before the fault, since a line that fails
// to parse yields no request. Columns count from 1: in the row with the missing comma, the quote
// that opens "m" is the 9th byte. When the line simply ends too early, the column is that of its
// last byte, 17 for the first such row. 127 levels of nesting still parse and 128 do not.
TEST_F(McpSession, ParseFaultsWithTheirPlace) {
  Check({
      {"x\n", Err("null", -32700, "expected value at line 1 column 1")},
      {R"({"id":1,"method":)"
       "\n",
       Err("null", -32700, "EOF while parsing a value at line 1 column 17")},
      {R"({"id":[1,2)"
       "\n",
       Err("null", -32700, "EOF while parsing a list at line 1 column 10")},
      {R"({"id":1 "m":2})"
       "\n",
       Err("null", -32700, "expected `,` or `}` at line 1 column 9")},
      {R"({"id":tru})"
       "\n",
       Err("null", -32700, "expected ident at line 1 column 10")},
      {R"({"id":1,})"
       "\n",
       Err("null", -32700, "trailing comma at line 1 column 9")},
      {R"({"id":"a\q"})"
       "\n",
       Err("null", -32700, "invalid escape at line 1 column 10")},
      {R"({"id":1e999})"
       "\n",
       Err("null", -32700, "number out of range at line 1 column 11")},
      {"{\"id\":\"\t\"}\n",
       Err("null", -32700,
           R"(control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8)")},
      {Nested(127), PONG},
      {Nested(128), Err("null", -32700, "recursion limit exceeded at line 1 column 160")},
  });
}

TEST_F(McpSession, IdsComeBackWithTheirType) {
  Check({
      {R"({"id":null,"method":"ping"})"
       "\n",
       Ok("null", "{}")},
      {R"({"id":"7","method":"ping"})"
       "\n",
       Ok(R"("7")", "{}")},
      {R"({"id":7,"method":"ping"})"
       "\n",
       Ok("7", "{}")},
      {R"({"id":-7,"method":"ping"})"
       "\n",
       Ok("-7", "{}")},
      {R"({"id":7.5,"method":"ping"})"
       "\n",
       Ok("7.5", "{}")},
      {R"({"id":18446744073709551615,"method":"ping"})"
       "\n",
       Ok("18446744073709551615", "{}")},
      {R"({"id":{"z":1,"a":[true]},"method":"ping"})"
       "\n",
       Ok(R"({"a":[true],"z":1})", "{}")},
      {R"({"id":"\u00e9\"\\\u0001\t","method":"ping"})"
       "\n",
       Ok(R"("é\"\\\u0001\t")", "{}")},
      {R"({"method":"ping","id":1,"id":2})"
       "\n",
       Ok("2", "{}")},  // the last one wins
  });
}

// A method or tool name that is missing, or that isn't a string, is treated as an empty name,
// hence the messages that end in a space. Names are matched with their case. An unknown method
// answers -32601, and an unknown tool -32602, because there the method itself exists.
TEST_F(McpSession, UnknownMethodsAndTools) {
  Check({
      {R"({"id":1})"
       "\n",
       Err("1", -32601, "no method ")},
      {R"({"id":1,"method":7})"
       "\n",
       Err("1", -32601, "no method ")},
      {R"({"id":1,"method":"Tools/list"})"
       "\n",
       Err("1", -32601, "no method Tools/list")},
      {R"({"id":1,"method":"tools/call"})"
       "\n",
       Err("1", -32602, "no tool ")},
      {R"({"id":1,"method":"tools/call","params":[]})"
       "\n",
       Err("1", -32602, "no tool ")},
      {Call("nope"), Err("1", -32602, "no tool nope")},
      {Call("DORV_STATUS"), Err("1", -32602, "no tool DORV_STATUS")},
  });
  EXPECT_EQ(children, 0);
}

// Any string given as protocolVersion comes back unchanged, even an empty one or one that is no
// date. The server's own 2025-06-18 is used only when the member is missing or not a string, or
// when params is not an object.
TEST_F(McpSession, InitializeEchoesTheClientsVersion) {
  auto init = [](const std::string& params) {
    return R"({"id":1,"method":"initialize")" + (params.empty() ? "" : R"(,"params":)" + params) +
           "}\n";
  };
  auto version = [](const std::string& v) {
    return R"({"capabilities":{"tools":{}},"instructions":"Dorv steers the CPU priority of the work coding agents start (tests, builds, compilers lowered; servers kept quick) so the PC stays responsive. Use these tools when a command, build or test is unexpectedly slow, to see whether Dorv lowered it and why, or what is loading the machine.","protocolVersion":")" +
           v + R"(","serverInfo":{"name":"dorv","version":"0.1.2"}})";
  };
  Check({
      {init(""), Ok("1", version("2025-06-18"))},
      {init(R"({"protocolVersion":"2024-11-05","capabilities":{}})"),
       Ok("1", version("2024-11-05"))},
      {init(R"({"protocolVersion":""})"), Ok("1", version(""))},
      {init(R"({"protocolVersion":"not a date"})"), Ok("1", version("not a date"))},
      {init(R"({"protocolVersion":20250618})"), Ok("1", version("2025-06-18"))},
      {init(R"(["2024-11-05"])"), Ok("1", version("2025-06-18"))},
  });
}

TEST_F(McpSession, ToolsListInTableOrder) {
  std::string reply = dorv_test::Session(R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})"
                                         "\n",
                                         run);
  const std::vector<std::string> names = {"dorv_status",   "dorv_work",    "dorv_why",
                                          "dorv_missed",   "dorv_actions", "dorv_stalls",
                                          "dorv_steer_off"};
  // Each search starts where the last name was found, so a name that comes too early in the reply
  // is not found and the test stops there. The closing quote in the search text keeps a longer
  // name from matching.
  size_t at = 0;
  for (const std::string& name : names) {
    size_t found = reply.find(R"("name":")" + name + "\"", at);
    ASSERT_NE(found, std::string::npos) << name;
    at = found;
  }
  // The search text runs from the tool's opening brace to its closing one, so description, schema
  // and name are all pinned byte for byte.
  EXPECT_NE(
      reply.find(
          R"({"description":"How Dorv decided one process: its chain of parents, each one's rule, and its priority and CPUs as Linux reports them now. Use it when a command is slower than expected.","inputSchema":{"properties":{"target":{"description":"a process id, or text from its name or command line","type":"string"}},"required":["target"],"type":"object"},"name":"dorv_why"})"),
      std::string::npos);
  EXPECT_NE(
      reply.find(
          R"({"description":"The window in front's slow answers: not measured on Linux, so there are none to list.","inputSchema":{"properties":{},"type":"object"},"name":"dorv_stalls"})"),
      std::string::npos);
  EXPECT_NE(
      reply.find(
          R"({"description":"Switch steering off for a while (everything Dorv changed is put back), then on again by itself. For timing work without Dorv; it puts back all the work the running Dorv holds, not only yours, so keep it short.","inputSchema":{"properties":{"seconds":{"description":"how long steering stays off","maximum":600,"minimum":1,"type":"integer"}},"required":["seconds"],"type":"object"},"name":"dorv_steer_off"})"),
      std::string::npos);
  EXPECT_NE(reply.find(R"("inputSchema":{"properties":{},"type":"object"},"name":"dorv_status"})"),
            std::string::npos);
  EXPECT_TRUE(reply.starts_with(R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"description":)"))
      << reply;
  // The closing marks end, in order, the last tool, the tools array, the result and the reply.
  EXPECT_TRUE(reply.ends_with("}]}}\n"));
}

// The target is trimmed first and judged afterwards: two spaces become an empty text, and " -9"
// becomes "-9", which the child could take for an option. Both are refused, as is a number,
// because only a string counts.
TEST_F(McpSession, TargetIsOneTrimmedArgument) {
  Check({
      {Call("dorv_why"), TARGET_ERROR},
      {Call("dorv_why", R"({})"), TARGET_ERROR},
      {Call("dorv_why", R"({"target":"  "})"), TARGET_ERROR},
      {Call("dorv_why", R"({"target":" -9"})"), TARGET_ERROR},
      {Call("dorv_why", R"({"target":42})"), TARGET_ERROR},
      {Call("dorv_why", R"(["cargo"])"), TARGET_ERROR},
  });
  EXPECT_EQ(children, 0);
  // The ideographic space and the tab are trimmed from the ends while the blank inside stays, so
  // the child gets two arguments, why and cargo test. Other members are ignored.
  Check({
      {Call("dorv_why", R"({"target":" \u3000cargo test\t "})"), Tool(R"(why\ncargo test)", false)},
      {Call("dorv_why", R"({"target":"4242","other":1})"), Tool(R"(why\n4242)", false)},
      // A NUL would cut the child's argument short: the child is not started.
      {Call("dorv_why", R"({"target":"cargo\u0000--json"})"),
       Tool("dorvctl couldn't run: Invalid argument (os error 22)", true)},
  });
  // The call with the NUL is among the three: the runner counted it before the start failed.
  EXPECT_EQ(children, 3);
}

// The value must be written as an integer: 60.0 and 6e1 both equal 60 but are refused. The last
// refused row is 2 to the power of 64, one more than an unsigned 64-bit integer holds, and it gets
// the same error as any number out of range.
TEST_F(McpSession, SecondsAreAWholeNumberUpTo600) {
  Check({
      {Call("dorv_steer_off"), SECONDS_ERROR},
      {Call("dorv_steer_off", R"({"seconds":0})"), SECONDS_ERROR},
      {Call("dorv_steer_off", R"({"seconds":601})"), SECONDS_ERROR},
      {Call("dorv_steer_off", R"({"seconds":60.0})"), SECONDS_ERROR},
      {Call("dorv_steer_off", R"({"seconds":6e1})"), SECONDS_ERROR},
      {Call("dorv_steer_off", R"({"seconds":-5})"), SECONDS_ERROR},
      {Call("dorv_steer_off", R"({"seconds":"60"})"), SECONDS_ERROR},
      {Call("dorv_steer_off", R"({"seconds":18446744073709551616})"), SECONDS_ERROR},
  });
  EXPECT_EQ(children, 0);
  Check({
      {Call("dorv_steer_off", R"({"seconds":600})"), Tool(R"(steer\noff\n--for\n600)", false)},
      {Call("dorv_steer_off", R"({"seconds":1})"), Tool(R"(steer\noff\n--for\n1)", false)},
  });
}

// These tools pass a fixed word to the child, so their arguments are not looked at. An array, a
// bare string or a target that starts with a dash, each refused by or foreign to dorv_why, does no
// harm here.
TEST_F(McpSession, ToolsWithoutPlaceholdersIgnoreTheirArguments) {
  Check({
      {Call("dorv_status", R"("text")"), Tool("status", false)},
      {Call("dorv_status", R"([1,2])"), Tool("status", false)},
      {Call("dorv_work", R"({"target":"-x"})"), Tool("work", false)},
      {Call("dorv_missed"), Tool("missed", false)},
      {Call("dorv_actions"), Tool("actions", false)},
      {Call("dorv_stalls"), Tool("stalls", false)},
  });
}

// A line of more than 300000 bytes has to be put together whole before it is parsed. The fault in
// the third line and the missing line end of the fourth must neither change the order of the
// replies nor lose one.
TEST_F(McpSession, RepliesLeaveInOrderAndLongLinesAreWhole) {
  std::string big = R"({"id":2,"method":"ping","params":")" + std::string(300000, 'a') + "\"}\n";
  EXPECT_EQ(dorv_test::Session(PING + "\n" + big + "x\n" + PING, run),
            PONG + Ok("2", "{}") + Err("null", -32700, "expected value at line 1 column 1") + PONG);
}

// Well-formed JSON of the wrong shape answers -32600, bytes that aren't UTF-8 answer -32700, and
// both carry a null id. A batch gets a single error, even with a good request inside. The pings
// that follow show that the server keeps reading.
TEST_F(McpSession, WhatIsNoRequestGetsAnErrorAndTheServerGoesOn) {
  const std::string batch = Err("null", -32600, "a batch is not taken: send one request a line");
  const std::string notObject = Err("null", -32600, "a request is a JSON object");
  const std::string notUtf8 = Err("null", -32700, "the line is not valid UTF-8");
  const std::string tooLong =
      Err("null", -32600, "a line may hold at most 4194304 bytes: this one was skipped");
  // The head takes 34 bytes and the tail 2, so for the limit of 4194304 bytes 4194268 letters go
  // between them. The line end is added by the caller and doesn't count: a line at the limit is
  // answered, and one byte more is skipped. Fewer than 36 bytes would wrap the unsigned
  // subtraction.
  auto pingWith = [](size_t bytes) {  // a ping line of exactly `bytes` bytes
    const std::string head = R"({"id":2,"method":"ping","params":")", tail = "\"}";
    return head + std::string(bytes - head.size() - tail.size(), 'a') + tail;
  };
  Check({
      {"[" + PING + "]\n" + PING + "\n", batch + PONG},
      {"[]\n", batch},
      {"7\n" + PING + "\n", notObject + PONG},
      {"\"ping\"\n", notObject},
      {"null\n", notObject},
      {PING + "\n" + "{\"id\":1,\"method\":\"p\xFFing\"}\n" + PING + "\n", PONG + notUtf8 + PONG},
      {"\xC0\x80\n" + PING + "\n", notUtf8 + PONG},  // an overlong form
      {pingWith(4 << 20) + "\n" + PING + "\n", Ok("2", "{}") + PONG},
      {pingWith((4 << 20) + 1) + "\n" + PING + "\n", tooLong + PONG},
      {pingWith((4 << 20) + 1) + "\r\n" + PING + "\n", tooLong + PONG},
      {PING + "\n" + std::string(9 << 20, 'x'), PONG + tooLong},  // to the end of input
  });
}

// A numeric id keeps its exact text instead of passing through a number type: as a double,
// 1.00000000000000000001 would come back as 1, and 1E2 could come back as 100. Only the id at the
// top level counts, so the 5 inside params is passed over.
TEST_F(McpSession, NumericIdsComeBackAsWritten) {
  Check({
      {R"({"id":123456789012345678901234567890,"method":"ping"})"
       "\n",
       Ok("123456789012345678901234567890", "{}")},
      {R"({"id":-98765432109876543210,"method":"ping"})"
       "\n",
       Ok("-98765432109876543210", "{}")},
      {R"({"id":1.00000000000000000001,"method":"ping"})"
       "\n",
       Ok("1.00000000000000000001", "{}")},
      {R"({"id":1E2,"method":"x"})"
       "\n",
       Err("1E2", -32601, "no method x")},
      {R"({ "params" : {"id":5}, "id" : 12 , "method":"ping"})"
       "\n",
       Ok("12", "{}")},
      {R"({"id":1,"method":"ping","id":99999999999999999999})"
       "\n",
       Ok("99999999999999999999", "{}")},  // the last one wins
  });
}

}  // namespace

namespace {

// A failed read ends the loop just as the end of input does: status 0 and not one byte written.
// The runner only fills the parameter, since no request is ever read.
TEST(McpServe, AReadFailureEndsTheServerWithZero) {
  int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // reading it fails with EISDIR
  int out = dorv_test::BytesFd("");
  auto run = [](const std::vector<std::string>&) { return dorv_lib::d_mcp::outcome_t{}; };
  EXPECT_EQ(dorv_lib::d_mcp::Mcp_ServeFds(dir, out, run), 0);
  EXPECT_EQ(dorv_test::ReadAllFd(out), "");
  ::close(dir);
  ::close(out);
}

}  // namespace
