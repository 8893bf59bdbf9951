/*
 * Checks the text side of the local API without opening a connection. A path and query go in and
 * an optional change comes out, token bytes become hex, a status and body become a whole HTTP
 * answer, and a change becomes log text. Expected strings are written out in full, so one altered
 * space or header fails.
 */
#include "front/d_api/route.h"

#include <gtest/gtest.h>

#include "lib/change.h"

namespace dorv_lib::d_api {
namespace {

struct routeCase_t {
  const char* path;
  const char* query;
  // Empty when the request must be refused.
  std::optional<change_t> change;
};

// The first `on` wins, so "x=1&on=0&on=1" gives false, and unknown keys are skipped. Numbers take
// one leading plus and must fit 32 bits: 4294967295 passes, 4294967296 doesn't. `for` needs on=0
// and a value above zero.
TEST(ApiRoute, MapsPostsToChangesAndRefusesTheRest) {
  const routeCase_t cases[] = {
      {"/quit", "", changeQuit_t{}},
      {"/quit", "now", std::nullopt},
      {"/focus", "on=1", changeFocus_t{true}},
      {"/focus", "on=0", changeFocus_t{false}},
      {"/focus", "on=true", std::nullopt},
      {"/focus", "x=1&on=0&on=1", changeFocus_t{false}},
      {"/focus", "", std::nullopt},
      {"/reserve", "n=+3", changeReserve_t{3}},
      {"/reserve", "n=4294967295", changeReserve_t{4294967295u}},
      {"/reserve", "n=4294967296", std::nullopt},
      {"/reserve", "n=-1", std::nullopt},
      {"/reserve", "n=", std::nullopt},
      {"/reserve", "n=++3", std::nullopt},
      {"/reserve", "n=3x", std::nullopt},
      {"/steering", "on=1", changeSteering_t{true, std::nullopt}},
      {"/steering", "on=0", changeSteering_t{false, std::nullopt}},
      {"/steering", "on=0&for=600", changeSteering_t{false, 600u}},
      {"/steering", "for=600&on=0", changeSteering_t{false, 600u}},
      {"/steering", "on=0&for=+7", changeSteering_t{false, 7u}},
      {"/steering", "on=0&for=0", std::nullopt},
      {"/steering", "on=0&for=ten", std::nullopt},
      {"/steering", "on=0&for=", std::nullopt},
      {"/steering", "on=1&for=5", std::nullopt},
      {"/steering", "on=true", std::nullopt},
      {"/steering", "", std::nullopt},
      {"/Steering", "on=1", std::nullopt},
      {"/status", "", std::nullopt},
  };
  for (const routeCase_t& c : cases) {
    EXPECT_EQ(Api_Route(c.path, c.query), c.change) << c.path << "?" << c.query;
  }
}

TEST(ApiRoute, TokenIsFortyEightLowerCaseHexInByteOrder) {
  unsigned char bytes[24];
  // The largest value is 23 * 11 = 253 (fd), so none wraps; byte 1 is 11 and must keep its leading
  // zero as "0b".
  for (int i = 0; i < 24; ++i) bytes[i] = static_cast<unsigned char>(i * 11);
  EXPECT_EQ(Api_TokenText(bytes), "000b16212c37424d58636e79848f9aa5b0bbc6d1dce7f2fd");
  EXPECT_TRUE(Api_TokenMatches("abc", "abc"));
  EXPECT_FALSE(Api_TokenMatches("abd", "abc"));
  // The right token with more after it must fail too.
  EXPECT_FALSE(Api_TokenMatches("abcd", "abc"));
}

TEST(ApiRoute, ErrorBodiesHaveTheirFixedLengths) {
  EXPECT_EQ(kUnauthorizedBody.size(), 54u);
  EXPECT_EQ(kNotFoundBody.size(), 132u);
  // Content-Length counts the body alone: "null" is 4 bytes.
  EXPECT_EQ(Api_Answer("200 OK", "null"),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4\r\n"
            "Connection: close\r\n\r\nnull");
}

TEST(ChangeText, ReadsLikeTheLogRecords) {
  // Only the lease is written as Some or None.
  EXPECT_EQ(Sys_ChangeText(changeSteering_t{false, 600u}),
            "Steering { on: false, lease: Some(600) }");
  EXPECT_EQ(Sys_ChangeText(changeSteering_t{true, std::nullopt}),
            "Steering { on: true, lease: None }");
  EXPECT_EQ(Sys_ChangeText(changeReserve_t{4}), "Reserve(4)");
  EXPECT_EQ(Sys_ChangeText(changeFocus_t{true}), "Focus(true)");
  EXPECT_EQ(Sys_ChangeText(changeQuit_t{}), "Quit");
}

}  // namespace
}  // namespace dorv_lib::d_api
