#include "steer/d_rules/names/utf8.h"

#include <cstdint>

namespace dorv_lib::d_rules::utf8 {

namespace {

// Decodes one character; `ok` is false for an ill-formed sequence (which gives U+FFFD).
char32_t Decode(std::string_view s, size_t& i, bool& ok) {
  ok = false;
  const auto b0 = static_cast<uint8_t>(s[i]);
  ++i;
  if (b0 < 0x80) {
    ok = true;
    return b0;
  }
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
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
    return kReplacement;
  }
  for (size_t k = 0; k < need; ++k) {
    if (i >= s.size()) return kReplacement;
    const auto b = static_cast<uint8_t>(s[i]);
    if (b < lo || b > hi) return kReplacement;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  ok = true;
  return cp;
}

}  // namespace

char32_t Next(std::string_view s, size_t& i) {
  bool ok;
  return Decode(s, i, ok);
}

void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsValid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    bool ok;
    Decode(s, i, ok);
    if (!ok) return false;
  }
  return true;
}

std::string Repair(std::string_view s) {
  if (IsValid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) Append(out, Next(s, i));
  return out;
}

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
