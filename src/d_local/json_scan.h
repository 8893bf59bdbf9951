// Internal to d_local: the byte scanner both reading routes share (syntax, failure texts with
// their place), the value words of failure texts, and the number forms.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "d_local/json.h"
#include "d_local/utf8.h"

namespace dorv_lib::d_local::json_detail {

// The bytes a string can hold as they are: printable ASCII but the quote and the backslash.
struct plainBytes_t {
  bool plain[256] = {};
  constexpr plainBytes_t() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
inline constexpr plainBytes_t PLAIN_BYTES{};

// The index of the first byte from i on that a string cannot hold as it is (or n). Eight bytes
// at a time while none of them is a quote, a backslash, a control character or non-ASCII.
inline size_t SkipPlainBytes(const unsigned char* b, size_t i, size_t n) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  while (i + 8 <= n) {
    uint64_t x;
    std::memcpy(&x, b + i, 8);
    uint64_t quote = x ^ (ones * '"'), slash = x ^ (ones * '\\');
    uint64_t special =
        ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((x - ones * 0x20) & ~x) | x;
    if (special & highs) break;
    i += 8;
  }
  while (i < n && PLAIN_BYTES.plain[b[i]]) ++i;
  return i;
}

// Arrays and objects nest at most this deep.
constexpr int MAX_DEPTH = 127;

struct number_t {
  jsonType_t type = jsonType_t::UInt;  // UInt, NegInt or Float
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// Reads JSON syntax from a byte string. `i` counts the bytes consumed; a failure found at a byte
// consumes that byte first, so its column points at it ("expected value at line 1 column 1").
struct scanner_t {
  std::string_view s;
  size_t i = 0;
  std::string error;

  explicit scanner_t(std::string_view text) : s(text) {}

  int Peek() const { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; }
  void SkipWs() {
    while (i < s.size()) {
      char c = s[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++i;
    }
  }
  // Sets the failure with " at line L column C" for the bytes consumed so far; returns false.
  bool Fail(std::string_view message);
  // Consumes the offending byte (if any), then fails.
  bool FailAt(std::string_view message) {
    if (i < s.size()) ++i;
    return Fail(message);
  }

  // At the opening quote: reads a string, decoding escapes.
  bool ParseString(std::string& out);
  // At '-' or a digit. With `convert` false a number with a fraction or an exponent is only
  // checked, and its `f` left 0 (for a caller that converts the digits itself).
  bool ParseNumber(number_t& out, bool convert = true);
  // At the first letter of true, false or null: checks the rest of the word.
  bool ParseIdent(std::string_view word);
  // Skips one well-formed value of any depth without recursion.
  bool SkipValue();
  // For a value that is not what a reader wanted: reads a scalar (so its word can be given) or
  // steps over the opening bracket; fills `word`. Fails on bytes that start no value.
  bool Describe(std::string& word);
  // "EOF while parsing a value" at the end, "expected value" otherwise.
  bool FailNoValue();

  // At a member of an object: its name, which must be a string.
  bool Key(std::string& name);
  // After a member's name: white space and the colon.
  bool Colon();
  // After a value inside a list (close ']') or an object (close '}'): 1 when a comma and another
  // element or member follow (white space skipped), 0 when the closing bracket was consumed,
  // -1 on failure.
  int Next(char close);
};

// Lays out a number given in scientific form ("-1.25e+07", the shortest round-trip digits):
// plain with a point and at least one digit after it when the exponent lies in [lowExp, highExp],
// else "1.25e+7" style (the "+" only when plusSign).
void AppendDecimal(std::string_view scientific, int lowExp, int highExp, bool plusSign,
                   std::string& out);

// Value words of failure texts.
std::string Word(const jsonValue_t& v);
std::string WordNumber(const number_t& n);
std::string WordText(std::string_view text);
std::string WordFloat(double f);

// Failure frames.
std::string InvalidType(std::string_view word, std::string_view expected);
std::string InvalidValue(std::string_view word, std::string_view expected);
std::string InvalidLength(size_t n, std::string_view expected);
std::string MissingField(std::string_view name);
std::string DuplicateField(std::string_view name);
std::string UnknownVariant(std::string_view name, std::string_view list);

}  // namespace dorv_lib::d_local::json_detail
