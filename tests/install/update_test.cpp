#include "install/d_update/update.h"

#include <gtest/gtest.h>

namespace dorv_lib::d_update {
namespace {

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

TEST(UpdateAnswer, AcceptsOnlyANewerReleaseOnOurPages) {
  auto answer = [](const std::string& version, const std::string& url) {
    return R"({"version":")" + version + R"(","url":")" + url + R"("})";
  };
  const std::string page = "https://ombrixworks.com/dorv/0.2.0";
  for (const char* newer : {"v0.1.3", " 0.2.0 ", "1.0.0"}) {
    auto got = Upd_Accept(answer(newer, page));
    ASSERT_TRUE(got) << newer;
    EXPECT_EQ(got->version, newer);
  }
  for (const char* older : {"0.1.2", "0.1.1", "0.1"})
    EXPECT_FALSE(Upd_Accept(answer(older, page))) << older;
  EXPECT_FALSE(Upd_Accept(answer("1.0.0", "https://elsewhere.example/dorv/1.0.0")));
  EXPECT_FALSE(Upd_Accept(answer("1.0.0", "https://ombrixworks.com/dorv/a b")));
  EXPECT_FALSE(Upd_Accept(answer("1.0.0", "https://ombrixworks.com/dorv/a\u00a0b")));
  EXPECT_FALSE(Upd_Accept("not json"));
}

TEST(UpdateCurl, RunsCurlFromAnArgumentListAndReportsItsError) {
  // Port 1 on the loopback address: refused at once, no traffic leaves the machine.
  curlResult_t refused = Upd_Curl({"-sSf", "http://127.0.0.1:1/dorv/latest.json"}, std::nullopt);
  EXPECT_FALSE(refused.ok);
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
