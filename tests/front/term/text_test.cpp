// The terminal text layout and the indented JSON form, as pure functions.
#include "front/d_term/text.h"

#include <gtest/gtest.h>

#include "d_local/json.h"
#include "front/d_term/pretty.h"

namespace dorv_lib::d_term {
namespace {

// Widths count code points, not bytes: héllo takes 6 bytes but has width 5. Padding leaves a text
// that is too long as it is; only Txt_Cut shortens, and its ellipsis counts towards the limit, so
// 6 places hold 5 letters and the mark.
TEST(TermText, WidthsAndCutsCountScalarValues) {
  EXPECT_EQ(Txt_Width("héllo"), 5u);
  EXPECT_EQ(Txt_Left("é", 3), "é  ");
  EXPECT_EQ(Txt_Right("é", 3), "  é");
  EXPECT_EQ(Txt_Left("toolong", 3), "toolong");
  EXPECT_EQ(Txt_Cut("abcdef", 6), "abcdef");
  EXPECT_EQ(Txt_Cut("abcdefg", 6), "abcde…");
  EXPECT_EQ(Txt_Cut("ééééééé", 4), "ééé…");
  EXPECT_EQ(Txt_Width(Txt_Cut(std::string(60, 'x'), 52)), 52u);
  // What a process puts in its own command line never reaches the terminal as a control.
  EXPECT_EQ(Txt_Safe("a\x1b[2Jb\nc\x7f\xC2\x9b"),
            "a\xEF\xBF\xBD[2Jb\xEF\xBF\xBD"
            "c\xEF\xBF\xBD\xEF\xBF\xBD");
  // Printable characters of several bytes pass through, although their later bytes lie in the same
  // range as the second byte of the control U+009B above.
  EXPECT_EQ(Txt_Safe("é…"), "é…");
}

// Txt_Short gives the fewest digits that still name the same float, without an exponent, and keeps
// the sign of a negative zero.
TEST(TermText, NumberForms) {
  EXPECT_EQ(Txt_Short(3.0f), "3");
  EXPECT_EQ(Txt_Short(2.5f), "2.5");
  EXPECT_EQ(Txt_Short(0.1f), "0.1");
  EXPECT_EQ(Txt_Short(1e20f), "100000000000000000000");
  EXPECT_EQ(Txt_Short(0.0f), "0");
  EXPECT_EQ(Txt_Short(-0.0f), "-0");
  EXPECT_EQ(Txt_Short(0.00125f), "0.00125");
  EXPECT_EQ(Txt_Short(123.456f), "123.456");
  EXPECT_EQ(Txt_Fixed(42.5, 1), "42.5");
  EXPECT_EQ(Txt_Fixed(3.0, 0), "3");
  EXPECT_EQ(Txt_Fixed(0.25, 2), "0.25");
}

// Brackets, commas and colons inside a string are text and not structure, even after an escaped
// quote. Empty arrays and objects stay on one line.
TEST(TermPretty, IndentsCompactJson) {
  EXPECT_EQ(Txt_Pretty("[]"), "[]");
  EXPECT_EQ(Txt_Pretty("{\"a\":[],\"b\":{}}"), "{\n  \"a\": [],\n  \"b\": {}\n}");
  EXPECT_EQ(
      Txt_Pretty("[{\"x\":\"a,b:{[\\\"\",\"y\":[1,null]}]"),
      "[\n  {\n    \"x\": \"a,b:{[\\\"\",\n    \"y\": [\n      1,\n      null\n    ]\n  }\n]");
}

// Indenting the compact text has to give the same bytes as the shared writer's own pretty form, so
// the two can't drift apart.
TEST(TermPretty, MatchesTheSharedPrettyForm) {
  d_local::snapshotEvent_t s;
  s.seq = 3;
  s.focus.app = "obs64";
  s.work.push_back({});
  s.work[0].title = "a \"quoted\", {odd} [title]: yes";
  s.actions.push_back({});
  s.update = d_local::update_t{"0.2.0", "https://example.invalid/"};
  std::string compact, pretty;
  d_local::Json_Write(s, compact);
  d_local::Json_Pretty(s, pretty);
  EXPECT_EQ(Txt_Pretty(compact), pretty);

  d_local::settings_t settings;
  settings.rules.push_back({});
  // Both strings still hold the snapshot, so they are emptied before the settings are written.
  compact.clear();
  pretty.clear();
  d_local::Json_Write(settings, compact);
  d_local::Json_PrettySettings(settings, pretty);
  EXPECT_EQ(Txt_Pretty(compact), pretty);
}

}  // namespace
}  // namespace dorv_lib::d_term
