/*
 * Display repair copies printable ASCII byte by byte and decodes only the rest, while the ASCII
 * comparisons fold case as they go, without building a lowered copy.
 */
#include "steer/d_rules/names/utf8.h"

#include "d_local/utf8.h"

namespace dorv_lib::d_rules::utf8 {

std::string ForDisplay(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {  // printable ASCII, most of any command line
      out.push_back(char(b));
      ++i;
      continue;
    }
    // Decoding moves i past the whole character, so this path has no ++i.
    const char32_t cp = d_local::Utf8_Next(s, i);
    if (d_local::Utf8_IsHiddenMark(cp)) {
      d_local::Utf8_AppendEscape(out, cp);
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      // Of 0x7F to 0x9F only 0x85, the next-line control, counts as white space.
      const bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x85;
      d_local::Utf8_Append(out, space ? U' ' : d_local::UTF8_REPLACEMENT);
    } else {
      d_local::Utf8_Append(out, cp);
    }
  }
  return out;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool AsciiStartsWith(std::string_view s, std::string_view lower) {
  if (s.size() < lower.size()) return false;
  for (size_t k = 0; k < lower.size(); ++k) {
    // Only s is folded, so an upper-case letter in `lower` can never match.
    if (AsciiLower(s[k]) != lower[k]) return false;
  }
  return true;
}

bool AsciiEquals(std::string_view s, std::string_view lower) {
  // With equal sizes the prefix test covers all of s: "-C" equals "-c", "-cx" does not.
  return s.size() == lower.size() && AsciiStartsWith(s, lower);
}

}  // namespace dorv_lib::d_rules::utf8
