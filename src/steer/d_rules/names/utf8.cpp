#include "steer/d_rules/names/utf8.h"

#include <cstdint>

#include "d_local/utf8.h"

namespace dorv_lib::d_rules::utf8 {

char32_t Next(std::string_view s, size_t& i) {
  d_local::utf8Char_t c =
      d_local::Utf8_Decode(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
  i += c.len;
  return c.cp;
}

void Append(std::string& out, char32_t cp) { d_local::Utf8_Append(out, cp); }

bool IsValid(std::string_view s) { return d_local::Utf8_IsValid(s); }

std::string Repair(std::string_view s) { return d_local::Utf8_Lossy(s); }

size_t Count(std::string_view s) {
  size_t n = 0, i = 0;
  while (i < s.size()) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
    } else {
      Next(s, i);
    }
    ++n;
  }
  return n;
}

bool IsSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view Trim(std::string_view s) {
  size_t i = 0, first = std::string_view::npos, end = 0;
  while (i < s.size()) {
    const size_t at = i;
    if (!IsSpace(Next(s, i))) {
      if (first == std::string_view::npos) first = at;
      end = i;
    }
  }
  if (first == std::string_view::npos) return {};
  return s.substr(first, end - first);
}

std::string ForDisplay(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const char32_t cp = Next(s, i);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      const bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x85;
      Append(out, space ? U' ' : kReplacement);
    } else {
      Append(out, cp);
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
    if (AsciiLower(s[k]) != lower[k]) return false;
  }
  return true;
}

bool AsciiEquals(std::string_view s, std::string_view lower) {
  return s.size() == lower.size() && AsciiStartsWith(s, lower);
}

}  // namespace dorv_lib::d_rules::utf8
