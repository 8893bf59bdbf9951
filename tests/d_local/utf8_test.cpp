// The one UTF-8 reader every module shares: what counts as well formed, and the two ways of
// replacing what does not.
#include "d_local/utf8.h"

#include <gtest/gtest.h>

namespace dorv_lib::d_local {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// A failed decode gives U+FFFD and the number of bytes to step over, which is at least 1 in these
// rows, so a reading loop moves on. E2 80 could still begin a character and counts as 2. E0 80
// can't, because 80 is not allowed after E0, so only the lead byte is taken.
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
    // Each well-formed row is exactly one character, so the validity of the whole string must
    // agree with the decoder's ok.
    EXPECT_EQ(Utf8_IsValid(r.bytes), r.ok) << r.bytes;
  }
}

// Utf8_Lossy writes one replacement for a cut-short sequence and Utf8_LossyBytes one for each of
// its bytes, so E2 80 gives one or two. The literals are split before the b because it is a hex
// digit and would otherwise be read as part of the escape.
TEST(Utf8, ReplacementBySequenceOrByByte) {
  EXPECT_EQ(Utf8_Lossy("a\xE2\x80"
                       "b"),
            "a" + R + "b");
  EXPECT_EQ(Utf8_LossyBytes("a\xE2\x80"
                            "b"),
            "a" + R + R + "b");
  EXPECT_EQ(Utf8_LossyBytes("a\xff"
                            "b"),
            "a" + R + "b");
  EXPECT_EQ(Utf8_LossyBytes("\xE2\x80"), R + R);
  EXPECT_EQ(Utf8_Lossy("\xff\xfe"), R + R);
  EXPECT_EQ(Utf8_Lossy("h\xC3\xA9llo"), "h\xC3\xA9llo");
  EXPECT_EQ(Utf8_LossyBytes("h\xC3\xA9llo"), "h\xC3\xA9llo");
  std::string out;
  // One code point for each encoded length from 1 to 4 bytes.
  for (char32_t cp : {char32_t{'x'}, char32_t{0xE9}, char32_t{0x2026}, char32_t{0x1F600}})
    Utf8_Append(out, cp);
  EXPECT_EQ(out, "x\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80");
  EXPECT_TRUE(Utf8_IsValid(out));
}

// Counts are in characters and cuts in bytes: three two-byte letters count as 3, and the first two
// end at byte 4. Trimming knows the no-break and ideographic spaces as well as the ASCII ones.
TEST(Utf8, CountsCutsAndTrimsByCharacter) {
  const std::string nbsp = "\xC2\xA0", ideo = "\xE3\x80\x80", e = "\xC3\xA9";
  struct row_t {
    std::string text;
    size_t count;
    size_t cutAt2;  // the byte length of the first 2 characters, npos for 2 or fewer
    std::string trimmed, trimmedEnd;
  };
  const size_t none = std::string_view::npos;
  const row_t rows[] = {
      {"", 0, none, "", ""},
      {"ab", 2, none, "ab", "ab"},
      {"abc", 3, 2, "abc", "abc"},
      {e + e + e, 3, 4, e + e + e, e + e + e},
      {"a\xE2\x80z", 3, 3, "a\xE2\x80z", "a\xE2\x80z"},  // a cut-short sequence is one
      {" \t" + nbsp + "x y" + ideo + "\n", 8, 2, "x y", " \t" + nbsp + "x y"},
      {nbsp + ideo, 2, none, "", ""},
      {"\x85x", 2, none, "\x85x", "\x85x"},  // a stray byte is no white space
  };
  for (const row_t& r : rows) {
    EXPECT_EQ(Utf8_Count(r.text), r.count) << r.text;
    EXPECT_EQ(Utf8_Cut(r.text, 2), r.cutAt2) << r.text;
    EXPECT_EQ(Utf8_Trim(r.text), r.trimmed) << r.text;
    EXPECT_EQ(Utf8_TrimEnd(r.text), r.trimmedEnd) << r.text;
  }
  EXPECT_EQ(Utf8_Cut("abc", 0), 0u);
  // An empty text already has no more than 0 characters, so there is nothing to cut and the answer
  // is npos, not 0.
  EXPECT_EQ(Utf8_Cut("", 0), none);
  // 0x85 is white space as a code point, while the lone byte 85 in the table above is malformed
  // UTF-8 and is not trimmed.
  const char32_t spaces[] = {0x09,   0x20,   0x85,   0xA0,   0x1680,
                             0x2000, 0x200A, 0x2028, 0x202F, 0x3000};
  const char32_t others[] = {0x00, 0x08, 0x0E, 0x1F, 0x200B, 0xFEFF, 0xFFFD, U'a'};
  for (char32_t cp : spaces) EXPECT_TRUE(Utf8_IsSpace(cp)) << uint32_t(cp);
  for (char32_t cp : others) EXPECT_FALSE(Utf8_IsSpace(cp)) << uint32_t(cp);
}

}  // namespace
}  // namespace dorv_lib::d_local
