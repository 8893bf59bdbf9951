/*
 * Checks the three parts of asking for an update: reading a version, judging the answer text, and
 * running curl to fetch it. The first two run tables of strings through the parser and the
 * acceptance check. The curl tests either aim the real program at a closed port on this machine or
 * use a fixture that puts a shell script named curl first on PATH. That fixture changes PATH and
 * HOME for the whole process, so its TearDown has to put them back before another test runs.
 */
#include "install/d_update/update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace dorv_lib::d_update {
namespace {

// Outer spaces, a repeated lower-case v and a plus sign before a part are tolerated; a capital V
// is not. A part must fit 32 bits: 4294967295 is read, while 4294967296 is refused and does not
// wrap round to 0.
TEST(UpdateVersion, ReadsThreePartsAndRefusesTheRest) {
  struct {
    const char* text;
    std::optional<version_t> version;
  } cases[] = {
      {" v0.1.3 ", version_t{0, 1, 3}}, {"vv1.0.0", version_t{1, 0, 0}},
      {"+1.+0.+0", version_t{1, 0, 0}}, {"4294967295.0.0", version_t{4294967295u, 0, 0}},
      {"4294967296.0.0", std::nullopt}, {"0.1", std::nullopt},
      {"V0.1.3", std::nullopt},         {"0.1.-3", std::nullopt},
      {"0.1.3.4", std::nullopt},        {"0..3", std::nullopt},
      {"0.1.3 beta", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Upd_ParseVersion(c.text), c.version) << c.text;
}

// The versions sit on both sides of 0.1.2: 0.1.3 is accepted and 0.1.2 itself refused, so an equal
// version is not newer. These strings therefore depend on the version the program is built as.
TEST(UpdateAnswer, AcceptsOnlyANewerReleaseOnOurPages) {
  auto answer = [](const std::string& version, const std::string& url) {
    return R"({"version":")" + version + R"(","url":")" + url + R"("})";
  };
  const std::string page = "https://ombrixworks.com/dorv/0.2.0";
  for (const char* newer : {"v0.1.3", " 0.2.0 ", "1.0.0"}) {
    auto got = Upd_Accept(answer(newer, page));
    ASSERT_TRUE(got) << newer;
    // The version comes back as it was sent, with its v or its spaces, not rebuilt from the three
    // numbers.
    EXPECT_EQ(got->version, newer);
  }
  for (const char* older : {"0.1.2", "0.1.1", "0.1"})
    EXPECT_FALSE(Upd_Accept(answer(older, page))) << older;
  EXPECT_FALSE(Upd_Accept(answer("1.0.0", "https://elsewhere.example/dorv/1.0.0")));
  EXPECT_FALSE(Upd_Accept(answer("1.0.0", "https://ombrixworks.com/dorv/a b")));
  EXPECT_FALSE(Upd_Accept(answer("1.0.0", "https://ombrixworks.com/dorv/a\u00a0b")));
  EXPECT_FALSE(Upd_Accept("not json"));
  // Control characters, escapes and ways out of our pages.
  for (const char* url :
       {"https://ombrixworks.com/dorv/a\\u001b[2Jb", "https://ombrixworks.com/dorv/a\\u007f",
        "https://ombrixworks.com/dorv/a\\u0085", "https://ombrixworks.com/dorv/../x",
        "https://ombrixworks.com/dorv/a/./b", "https://ombrixworks.com/dorv/..",
        "https://ombrixworks.com/dorv/%2e%2e/x", "https://ombrixworks.com/dorv/a\\\\b",
        "https://ombrixworks.com/dorv/a?x=\\u0007"}) {
    EXPECT_FALSE(Upd_Accept(answer("1.0.0", url))) << url;
  }
  // Dots inside a file name are no way out of the folder, so 1.0.0.html must pass.
  EXPECT_TRUE(Upd_Accept(answer("1.0.0", "https://ombrixworks.com/dorv/releases/1.0.0.html")));
}

// A stand-in curl first on PATH, for what only the program's side of the call can show.
class CurlStandIn : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  std::string oldPath, oldHome;
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/dorv-curl-XXXXXX";
    dir = ::mkdtemp(tmpl);
    // Copied into strings, because a later setenv can invalidate the pointer getenv gave.
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  }
  void TearDown() override {
    ::setenv("PATH", oldPath.c_str(), 1);
    ::setenv("HOME", oldHome.c_str(), 1);
    std::filesystem::remove_all(dir);
  }
  // The old PATH stays behind the new folder, so the script still finds tools such as grep and
  // sleep.
  void StandIn(const std::string& body) {
    std::filesystem::create_directories(dir / "bin");
    // The unnamed stream closes at the end of this statement. Linux refuses to execute a file that
    // is still open for writing.
    std::ofstream(dir / "bin/curl") << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(dir / "bin/curl", std::filesystem::perms::owner_all);
    ::setenv("PATH", ((dir / "bin").string() + ":" + oldPath).c_str(), 1);
  }
};

TEST_F(CurlStandIn, ARequestIsNotChangedByTheUsersCurlrc) {
  // Without -q first, this .curlrc would make any failed request print an "answer".
  ::setenv("HOME", dir.c_str(), 1);
  std::ofstream(dir / ".curlrc") << "write-out = \"from curlrc\"\n";
  curlResult_t got = Upd_Curl({"-sSf", "http://127.0.0.1:1/dorv/latest.json"}, std::nullopt);
  EXPECT_FALSE(got.ok) << got.text;
  // Prints each argument with a space after it, hence the space that ends the expected text. The
  // order matters: curl heeds -q as a way to skip .curlrc only when it is the first argument.
  StandIn("printf '%s ' \"$@\"");
  got = Upd_Curl({"-sSf", "x"}, std::nullopt);
  EXPECT_EQ(got.text, "-q --max-time 20 -sSf x ");
}

TEST_F(CurlStandIn, CurlGetsOnlyTheStandardDescriptors) {
  // A descriptor this process left open across exec must not reach curl.
  const std::string marker = (dir / "leak-marker").string();
  // Opened without O_CLOEXEC, so it stays open across exec unless the code that starts curl closes
  // it.
  const int leak = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(leak, 3);
  // $$ is the script's own shell, so the loop resolves the descriptors that shell holds. grep -c
  // prints 0 when none of them leads to the marker.
  StandIn("for fd in /proc/$$/fd/*; do readlink \"$fd\"; done | grep -c leak-marker");
  const curlResult_t got = Upd_Curl({}, std::nullopt);
  ::close(leak);
  EXPECT_EQ(got.text, "0\n");
}

TEST_F(CurlStandIn, ACurlThatHangsIsKilledAtTheDeadline) {
  // exec turns the shell into the sleep, so killing that one process leaves no child holding the
  // output open.
  StandIn("echo started >&2; exec sleep 600");
  const auto t0 = std::chrono::steady_clock::now();
  const curlResult_t got = Upd_Curl({}, std::nullopt, std::chrono::milliseconds(300));
  // Far above the 300 ms deadline to allow for a loaded machine, yet far below the 600 s sleep, so
  // passing means the sleep was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "curl: no answer in 300 ms");
}

TEST(UpdateCurl, RunsCurlFromAnArgumentListAndReportsItsError) {
  // Port 1 on the loopback address: refused at once, no traffic leaves the machine.
  curlResult_t refused = Upd_Curl({"-sSf", "http://127.0.0.1:1/dorv/latest.json"}, std::nullopt);
  EXPECT_FALSE(refused.ok);
  // 7 is curl's exit code for a failed connection.
  EXPECT_NE(refused.text.find("curl: (7)"), std::string::npos) << refused.text;
  // The body reaches curl's standard input ("-K -" reads a config from it), and output on
  // standard output is the answer even though curl fails.
  curlResult_t written =
      Upd_Curl({"-s", "-K", "-"},
               std::string("url = \"http://127.0.0.1:1/x\"\nwrite-out = \"answered anyway\"\n"));
  EXPECT_TRUE(written.ok) << written.text;
  EXPECT_EQ(written.text, "answered anyway");
}

}  // namespace
}  // namespace dorv_lib::d_update
