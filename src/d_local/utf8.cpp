/*
 * Walks UTF-8 text one sequence at a time, to check, count, cut, trim or repair it, and encodes
 * single code points. The walks rest on the header's decoder, which takes at least one byte even
 * from an ill-formed sequence, so each loop advances and ends. Cutting and trimming work in byte
 * offsets that fall between sequences, so they never split a character. The trimmed views point
 * into the caller's bytes, which must outlive them.
 */
#include "d_local/utf8.h"

namespace dorv_lib::d_local {

namespace {
const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";
}  // namespace

bool Utf8_IsValid(std::string_view bytes) {
  const unsigned char* p = Bytes(bytes);
  for (size_t i = 0, n = bytes.size(); i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    utf8Char_t c = Utf8_Decode(p + i, n - i);
    if (!c.ok) return false;
    i += c.len;
  }
  return true;
}

size_t Utf8_Count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    if (static_cast<unsigned char>(s[i]) < 0x80)
      ++i;
    else
      Utf8_Next(s, i);
  }
  return n;
}

size_t Utf8_Cut(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t n = 0; i < s.size(); ++n) {
    // Tested only while bytes remain, so a count of 3 gives 3 for "abcd" but npos for "abc", where
    // nothing is left to cut.
    if (n == count) return i;
    Utf8_Next(s, i);
  }
  return std::string_view::npos;
}

bool Utf8_IsSpace(char32_t cp) {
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

std::string_view Utf8_Trim(std::string_view s) {
  size_t i = 0, first = std::string_view::npos, end = 0;
  while (i < s.size()) {
    const size_t at = i;
    if (!Utf8_IsSpace(Utf8_Next(s, i))) {
      if (first == std::string_view::npos) first = at;
      // The end moves only past a character that isn't space, so inner spaces stay: " a b " gives
      // first 1 and end 4.
      end = i;
    }
  }
  if (first == std::string_view::npos) return {};
  return s.substr(first, end - first);
}

std::string_view Utf8_TrimEnd(std::string_view s) {
  size_t i = 0, end = 0;
  while (i < s.size()) {
    if (!Utf8_IsSpace(Utf8_Next(s, i))) end = i;
  }
  return s.substr(0, end);
}

void Utf8_AppendEscape(std::string& out, char32_t cp) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  // Four digits hold 16 bits, so cp must not exceed U+FFFF.
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

void Utf8_Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Utf8_Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const unsigned char* p = Bytes(bytes);
  for (size_t i = 0, n = bytes.size(); i < n;) {
    utf8Char_t c = Utf8_Decode(p + i, n - i);
    if (c.ok)
      out.append(bytes.substr(i, c.len));
    else
      out += kReplacementBytes;
    i += c.len;
  }
  return out;
}

std::string Utf8_LossyBytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const unsigned char* p = Bytes(bytes);
  for (size_t i = 0, n = bytes.size(); i < n;) {
    // Steps one byte after a failure, where Utf8_Lossy skips the whole prefix: E2 82 41 gives two
    // replacements and "A" here, one and "A" there.
    size_t len = Utf8_SeqLen(p + i, n - i);
    if (len == 0) {
      out += kReplacementBytes;
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace dorv_lib::d_local
