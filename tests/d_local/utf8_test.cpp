// The one UTF-8 reader every module shares: what counts as well formed, and the two ways of
// replacing what does not.
#include "d_local/utf8.h"

#include <gtest/gtest.h>

namespace dorv_lib::d_local {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, DecodesWellFormedSequencesAndTakesTheMaximalPrefixOfOthers) {
  struct row_t {
    std::string bytes;
    char32_t cp;
    size_t len;
    bool ok;
  };
  const row_t rows[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x80\xA6", 0x2026, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\x80", 0xFFFD, 1, false},              // a continuation byte alone
      {"\xC0\xAF", 0xFFFD, 1, false},          // overlong lead
      {"\xE0\x80\x80", 0xFFFD, 1, false},      // overlong three-byte form
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // a surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\xF5", 0xFFFD, 1, false},
      {"\xE2\x80", 0xFFFD, 2, false},  // cut short: its valid prefix
      {"\xE2\x80x", 0xFFFD, 2, false},
      {"\xF0\x9F\x98", 0xFFFD, 3, false},
  };
  for (const row_t& r : rows) {
    auto c = Utf8_Decode(reinterpret_cast<const unsigned char*>(r.bytes.data()), r.bytes.size());
    EXPECT_EQ(c.cp, r.cp) << r.bytes;
    EXPECT_EQ(c.len, r.len) << r.bytes;
    EXPECT_EQ(c.ok, r.ok) << r.bytes;
    EXPECT_EQ(Utf8_IsValid(r.bytes), r.ok) << r.bytes;
  }
}

TEST(Utf8, ReplacementBySequenceOrByByte) {
  EXPECT_EQ(Utf8_Lossy("a\xE2\x80"
                       "b"),
            "a" + R + "b");
  EXPECT_EQ(Utf8_LossyBytes("a\xE2\x80"
                            "b"),
            "a" + R + R + "b");
  EXPECT_EQ(Utf8_Lossy("\xff\xfe"), R + R);
  EXPECT_EQ(Utf8_Lossy("h\xC3\xA9llo"), "h\xC3\xA9llo");
  EXPECT_EQ(Utf8_LossyBytes("h\xC3\xA9llo"), "h\xC3\xA9llo");
  std::string out;
  for (char32_t cp : {char32_t{'x'}, char32_t{0xE9}, char32_t{0x2026}, char32_t{0x1F600}})
    Utf8_Append(out, cp);
  EXPECT_EQ(out, "x\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80");
  EXPECT_TRUE(Utf8_IsValid(out));
}

}  // namespace
}  // namespace dorv_lib::d_local
