// UTF-8 as every module reads it: only well-formed sequences count (no overlong forms, no
// surrogates, nothing above U+10FFFF). An ill-formed sequence is taken as its maximal valid
// prefix, at least one byte, which is how ICU and the other decoders of the system see it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorv_lib::d_local {

inline constexpr char32_t UTF8_REPLACEMENT = 0xFFFD;

// One decoded character.
struct utf8Char_t {
  char32_t cp;  // U+FFFD for an ill-formed sequence
  size_t len;   // the bytes taken: the sequence, or an ill-formed one's maximal valid prefix
  bool ok;      // well formed
};

// Decodes the character at p; `avail` (at least 1) bytes may be read.
inline utf8Char_t Utf8_Decode(const unsigned char* p, size_t avail) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {UTF8_REPLACEMENT, 1, false};
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (k >= avail || p[k] < lo || p[k] > hi) return {UTF8_REPLACEMENT, k, false};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  return {cp, k, true};
}

// The length of the well-formed sequence at p (1 for ASCII), or 0 when none starts there.
inline size_t Utf8_SeqLen(const unsigned char* p, size_t avail) {
  utf8Char_t c = Utf8_Decode(p, avail);
  return c.ok ? c.len : 0;
}

// Decodes the character at s[i] and moves i past it (an ill-formed sequence gives U+FFFD and
// moves past its maximal valid prefix). Never reads past the end; i must be below s.size().
inline char32_t Utf8_Next(std::string_view s, size_t& i) {
  const utf8Char_t c =
      Utf8_Decode(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
  i += c.len;
  return c.cp;
}

// Whether every sequence of the bytes is well formed.
bool Utf8_IsValid(std::string_view bytes);

// The number of characters (an ill-formed sequence counts as one, as Utf8_Lossy replaces it).
size_t Utf8_Count(std::string_view s);

// The byte length of s's first `count` characters, or npos when s has no more than `count`.
size_t Utf8_Cut(std::string_view s, size_t count);

// Unicode White_Space.
bool Utf8_IsSpace(char32_t cp);

// s without the white space (Utf8_IsSpace) at both ends, or at its end only.
std::string_view Utf8_Trim(std::string_view s);
std::string_view Utf8_TrimEnd(std::string_view s);

// Appends a code point as UTF-8.
void Utf8_Append(std::string& out, char32_t cp);

// Marks that reorder text or show nothing: the direction embeddings, overrides and isolates
// (U+202A-202E, U+2066-2069), the zero-width characters and direction marks (U+200B-200F), the
// line and paragraph separators (U+2028, U+2029) and the byte-order mark (U+FEFF). A process
// that puts them in its name or arguments can make what is shown read as another command.
inline bool Utf8_IsHiddenMark(char32_t cp) {
  return cp >= 0x200B &&
         (cp <= 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
          cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF);
}

// Appends cp as the six characters "\uXXXX" (upper-case hex), visible wherever it is shown.
void Utf8_AppendEscape(std::string& out, char32_t cp);

// The bytes with each ill-formed sequence (its maximal valid prefix) replaced by one U+FFFD.
std::string Utf8_Lossy(std::string_view bytes);

// The bytes with each byte that starts no well-formed sequence replaced by one U+FFFD.
std::string Utf8_LossyBytes(std::string_view bytes);

}  // namespace dorv_lib::d_local
