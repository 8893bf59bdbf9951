// One tool's run: a real child stand-in prints to its two streams, and the tool's text is what
// an agent gets back: the streams joined, trimmed, cut by characters at 24,000.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "front/mcp/mcp_harness.h"

namespace {

using dorv_lib::d_mcp::Mcp_RunExe;
using dorv_lib::d_mcp::Mcp_ToolText;
using dorv_lib::d_mcp::outcome_t;

const std::string NOTE = "\n\u2026(cut: ask about one process with dorv_why)";

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t k = 0; k < n; ++k) out += s;
  return out;
}

class McpRun : public ::testing::Test {
 protected:
  dorv_test::StandIns standIns;
  outcome_t Run(const std::string& body) { return Mcp_RunExe(standIns.Script("child", body), {}); }
};

TEST_F(McpRun, StreamsAreTrimmedAndJoined) {
  struct row_t {
    std::string body;
    std::string text;
  } table[] = {
      {"printf 'only out  \\n\\n'", "only out"},
      {"printf '  only err\\n' >&2", "only err"},
      {"printf '  out keeps its start \\n'; printf ' \\n err \\n' >&2",
       "  out keeps its start\nerr"},
      {"printf ' \\n'; printf 'err\\n' >&2", "err"},  // blank output counts as empty
      {"true", ""},
      {"printf 'bad \\377 byte \\300\\200'", "bad \uFFFD byte \uFFFD\uFFFD"},
      {"printf 'trailing NBSP\\302\\240\\342\\200\\203'", "trailing NBSP"},
  };
  for (const row_t& row : table) {
    outcome_t got = Run(row.body);
    EXPECT_EQ(got.text, row.text) << row.body;
    EXPECT_FALSE(got.isError) << row.body;
  }
}

TEST_F(McpRun, AnythingButExitZeroIsAnError) {
  EXPECT_EQ(Run("echo 'dorvctl: Dorv isn'\\''t running' >&2; exit 1").text,
            "dorvctl: Dorv isn't running");
  EXPECT_TRUE(Run("exit 1").isError);
  EXPECT_TRUE(Run("exit 2").isError);
  EXPECT_TRUE(Run("echo half; kill -KILL $$").isError);
  EXPECT_FALSE(Run("exit 0").isError);
}

TEST_F(McpRun, AChildThatCannotStartSaysWhy) {
  outcome_t got = Mcp_RunExe(standIns.Dir() + "/missing", {"status"});
  EXPECT_EQ(got.text, "dorvctl couldn't run: No such file or directory (os error 2)");
  EXPECT_TRUE(got.isError);
}

TEST_F(McpRun, TheChildGetsTheNullDeviceAndOnlyThreeDescriptors) {
  // A descriptor this process leaves open across exec must still not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  // sh -c rather than a script file, which the shell itself would hold open.
  outcome_t got = Mcp_RunExe(
      "/bin/sh",
      {"-c",
       "readlink /proc/$$/fd/0; for n in $(seq 0 40); do [ -e /proc/$$/fd/$n ] && echo $n; done"});
  ::close(leaked);
  EXPECT_EQ(got.text, "/dev/null\n0\n1\n2");
}

TEST_F(McpRun, BothStreamsAreDrainedWhileTheChildRuns) {
  // 1 MiB into standard error before a word on standard output: far more than a pipe holds.
  outcome_t got = Run("head -c 1048576 /dev/zero | tr '\\0' e >&2; echo out");
  EXPECT_FALSE(got.isError);
  EXPECT_TRUE(got.text.starts_with("out\neeee"));
  EXPECT_TRUE(got.text.ends_with("e" + NOTE));
}

TEST(McpToolText, CutAt24000CharactersNeverInsideOne) {
  EXPECT_EQ(Mcp_ToolText(std::string(24000, 'a'), ""), std::string(24000, 'a'));
  EXPECT_EQ(Mcp_ToolText(std::string(24001, 'a'), ""), std::string(24000, 'a') + NOTE);
  // Two-, three- and four-byte characters count once each.
  for (std::string ch : {"\u00e9", "\u2026", "\U0001F600"}) {
    EXPECT_EQ(Mcp_ToolText(Repeat(ch, 24000), ""), Repeat(ch, 24000));
    EXPECT_EQ(Mcp_ToolText(Repeat(ch, 24001), ""), Repeat(ch, 24000) + NOTE);
  }
  // The join counts: 23,999 + "\n" = 24,000 characters stays whole; one more is cut.
  EXPECT_EQ(Mcp_ToolText(std::string(23998, 'o'), "e"), std::string(23998, 'o') + "\ne");
  EXPECT_EQ(Mcp_ToolText(std::string(23999, 'o'), "e"), std::string(23999, 'o') + "\n" + NOTE);
  EXPECT_EQ(NOTE.size(), 46u);
}

TEST_F(McpRun, ACutThroughTheRealChild) {
  outcome_t got = Run("head -c 24001 /dev/zero | tr '\\0' x");
  EXPECT_EQ(got.text, std::string(24000, 'x') + NOTE);
}

}  // namespace
