// The real `dorvctl mcp`: how it ends, what it never writes, and one tool call through itself
// while no Dorv is running (the dry run).
#include <gtest/gtest.h>

#include <string>

#include "front/cli/harness.h"
#include "front/mcp/mcp_harness.h"

namespace {

// No line end here: the tests add it, so that they can also leave it off the last line.
const std::string PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// Compared byte for byte, so the order of the keys and the closing line end count.
const std::string PONG = R"({"id":1,"jsonrpc":"2.0","result":{}})"
                         "\n";

TEST(DorvctlMcp, EndsWithZeroAtTheEndOfInput) {
  dorv_test::TempHome home;
  // No input gives no output, and a last line without its line end is still answered. The byte FF
  // can't occur in UTF-8: it gets an error with a null id, and the ping after it is answered as
  // usual.
  struct row_t {
    std::string input, out;
  } table[] = {
      {"", ""},
      {PING + "\n" + PING, PONG + PONG},
      {PING + "\n\xFF\n" + PING + "\n",
       PONG +
           R"({"error":{"code":-32700,"message":"the line is not valid UTF-8"},"id":null,)"
           R"("jsonrpc":"2.0"})"
           "\n" +
           PONG},
  };
  for (const row_t& row : table) {
    dorv_test::mcpRun_t r = dorv_test::RunDorvctlMcp(row.input, home.Path());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "") << "the server writes nothing to standard error";
  }
}

TEST(DorvctlMcp, EndsWithZeroWhenNoOneReads) {
  dorv_test::TempHome home;
  // Writing to a pipe without a reader raises SIGPIPE, which would end the process and show here
  // as 128 + 13 = 141.
  dorv_test::mcpRun_t r = dorv_test::RunDorvctlMcp(PING + "\n" + PING + "\n", home.Path(), true);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
}

TEST(DorvctlMcp, ToolsRunDorvctlItself) {
  dorv_test::TempHome home;
  std::string calls =
      R"({"id":1,"method":"tools/call","params":{"name":"dorv_actions"}})"
      "\n"
      R"({"id":2,"method":"tools/call","params":{"name":"dorv_steer_off","arguments":{"seconds":5}}})"
      "\n";
  dorv_test::mcpRun_t r = dorv_test::RunDorvctlMcp(calls, home.Path());
  EXPECT_EQ(r.code, 0);
  // The answers come in the order of the calls. Having nothing to report is a success, while the
  // refused switch is an error whose text is what the child wrote to standard error.
  EXPECT_EQ(
      r.out,
      R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Dorv isn't running: it has done nothing","type":"text"}],"isError":false}})"
      "\n"
      R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"dorvctl: Dorv isn't running: there is nothing to steer","type":"text"}],"isError":true}})"
      "\n");
  EXPECT_EQ(r.err, "") << "a child's standard error goes into its tool's text only";
}

}  // namespace
