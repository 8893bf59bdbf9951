/*
 * Reads JSON syntax by moving one cursor, i, over the bytes of s, and words what goes wrong. The
 * caller looks at the next byte with Peek and picks the matching parser, because ParseString,
 * ParseNumber and ParseIdent take their first byte for granted. Key and Colon come before a
 * member's value and Next after it; SkipValue runs that whole cycle itself. A failing step leaves
 * its message in error and returns false, or -1 from Next. The free functions at the end turn
 * values and numbers into words for messages.
 */
#include "d_local/json_scan.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace dorv_lib::d_local::json_detail {

bool scanner_t::Fail(std::string_view message) {
  size_t line = 1, lineStart = 0;
  for (size_t k = 0; k < i && k < s.size(); ++k) {
    if (s[k] == '\n') {
      ++line;
      lineStart = k + 1;
    }
  }
  error.assign(message);
  error += " at line ";
  error += std::to_string(line);
  error += " column ";
  error += std::to_string(i - lineStart);
  return false;
}

bool scanner_t::FailNoValue() {
  if (i >= s.size()) return Fail("EOF while parsing a value");
  return FailAt("expected value");
}

// The cursor must already be past white space. The name is cleared first because ParseString
// appends.
bool scanner_t::Key(std::string& name) {
  int c = Peek();
  if (c == -1) return Fail("EOF while parsing an object");
  if (c != '"') return FailAt("key must be a string");
  name.clear();
  return ParseString(name);
}

bool scanner_t::Colon() {
  SkipWs();
  int c = Peek();
  if (c == -1) return Fail("EOF while parsing an object");
  if (c != ':') return FailAt("expected `:`");
  ++i;
  return true;
}

// The comma operator runs the failure call for its effect and returns -1 in place of its false,
// which would read as 0, a closed container.
int scanner_t::Next(char close) {
  const bool list = close == ']';
  SkipWs();
  int c = Peek();
  if (c == -1) return Fail(list ? "EOF while parsing a list" : "EOF while parsing an object"), -1;
  if (c == close) {
    ++i;
    return 0;
  }
  if (c != ',') return FailAt(list ? "expected `,` or `]`" : "expected `,` or `}`"), -1;
  ++i;
  SkipWs();
  // Refused here, as the caller would go on to read a value: "[1,]" fails at column 4. At the end
  // of the text the result is 1, and the next read meets the EOF.
  if (Peek() == close) return FailAt("trailing comma"), -1;
  return 1;
}

namespace {

int HexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Appends to out without clearing it, and on failure leaves there what was decoded so far. Each
// turn copies a run of plain bytes in one go, then deals with the byte that stopped it: the
// closing quote, a control character, a non-ASCII byte or a backslash.
bool scanner_t::ParseString(std::string& out) {
  ++i;  // the opening quote
  const size_t n = s.size();
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  for (;;) {
    size_t run = i;
    i = json_detail::SkipPlainBytes(b, i, n);
    out.append(s.data() + run, i - run);
    if (i >= n) return Fail("EOF while parsing a string");
    unsigned char c = b[i];
    if (c == '"') {
      ++i;
      return true;
    }
    // A raw newline ends up here too. FailAt consumes it, so the place given is column 0 of the
    // following line.
    if (c < 0x20) return FailAt("control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      size_t len = Utf8_SeqLen(b + i, n - i);
      if (len == 0) return FailAt("invalid unicode code point");
      out.append(s.data() + i, len);
      i += len;
      continue;
    }
    // A backslash.
    ++i;
    if (i >= n) return Fail("EOF while parsing a string");
    // The escape letter is consumed before it is judged, so the default case calls Fail; FailAt
    // would put the column one too far.
    char e = s[i++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto hex4 = [&](uint32_t& v) {
          v = 0;
          for (int k = 0; k < 4; ++k) {
            if (i >= n) return Fail("EOF while parsing a string");
            int d = HexDigit(b[i]);
            if (d < 0) return FailAt("invalid escape");
            ++i;
            v = v * 16 + static_cast<uint32_t>(d);
          }
          return true;
        };
        uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i >= n) return Fail("EOF while parsing a string");
          if (b[i] != '\\') return FailAt("unexpected end of hex escape");
          ++i;
          if (i >= n) return Fail("EOF while parsing a string");
          if (b[i] != 'u') return FailAt("unexpected end of hex escape");
          ++i;
          uint32_t lo;
          if (!hex4(lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return Fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        Utf8_Append(out, cp);
        break;
      }
      default:
        return Fail("invalid escape");
    }
  }
}

// Checks the grammar by hand, as from_chars alone would accept "01" or "1.". Digits without
// fraction or exponent become UInt or NegInt when they fit in 64 bits, anything else Float, so
// 18446744073709551616, one past the largest UInt, becomes a double and not a failure.
bool scanner_t::ParseNumber(number_t& out, bool convert) {
  const size_t start = i, n = s.size();
  bool negative = false;
  if (s[i] == '-') {
    negative = true;
    ++i;
  }
  auto digit = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  if (!digit(i)) return FailAt("invalid number");
  const size_t intStart = i;
  if (s[i] == '0') {
    ++i;
    if (digit(i)) return FailAt("invalid number");
  } else {
    while (digit(i)) ++i;
  }
  const size_t intEnd = i;
  bool isFloat = false;
  if (i < n && s[i] == '.') {
    isFloat = true;
    ++i;
    if (!digit(i)) return FailAt("invalid number");
    while (digit(i)) ++i;
  }
  long long exp10 = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    isFloat = true;
    ++i;
    bool expNeg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) expNeg = s[i++] == '-';
    if (!digit(i)) return FailAt("invalid number");
    while (digit(i)) {
      // The value stops growing at nine digits, so a very long exponent cannot overflow, yet its
      // digits are still consumed. It serves just to tell overflow from underflow below; the
      // conversion reads the digits itself.
      if (exp10 < 100000000) exp10 = exp10 * 10 + (s[i] - '0');
      ++i;
    }
    if (expNeg) exp10 = -exp10;
  }
  if (!isFloat) {
    uint64_t mag = 0;
    auto [p, ec] = std::from_chars(s.data() + intStart, s.data() + intEnd, mag);
    (void)p;
    if (ec == std::errc()) {
      // Without fraction or exponent a number is an integer, and -0 is the integer 0.
      if (!negative || mag == 0) {
        out = {jsonType_t::UInt, mag, 0, 0};
        return true;
      }
      // The bound includes 2^63, the magnitude of the smallest int64_t. Negating in unsigned
      // arithmetic before the cast reaches that value without signed overflow.
      if (mag != 0 && mag <= (uint64_t{1} << 63)) {
        out = {jsonType_t::NegInt, 0, static_cast<int64_t>(0 - mag), 0};
        return true;
      }
    }
  }
  // Range is not checked on this path, so 1e999 passes when convert is false.
  if (!convert) {
    out = {jsonType_t::Float, 0, 0, 0};
    return true;
  }
  double f = 0;
  auto [p, ec] = std::from_chars(s.data() + start, s.data() + i, f);
  (void)p;
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: tell them apart by the decimal exponent of the first digit.
    size_t k = intStart;
    while (k < intEnd && s[k] == '0') ++k;
    long long mag;
    if (k < intEnd) {
      // The power of ten of the first nonzero digit: "1e-400" has one integer digit, so 1 - 1 -
      // 400 = -400, an underflow.
      mag = static_cast<long long>(intEnd - k) - 1 + exp10;
    } else {
      // The integer part is zero, so the search starts behind the point: "0.001e-400" skips two
      // zeros, z - intEnd is 3 and mag is -403.
      size_t z = intEnd + 1;
      while (z < s.size() && s[z] == '0') ++z;
      mag = exp10 - static_cast<long long>(z - intEnd);
    }
    if (mag > 0) return Fail("number out of range");
    f = negative ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return Fail("invalid number");
  }
  if (!std::isfinite(f)) return Fail("number out of range");
  out = {jsonType_t::Float, 0, 0, f};
  return true;
}

// The byte after the word is not looked at: "nullx" succeeds and leaves the x to the caller.
// "trux" fails at column 4, the letter that differs.
bool scanner_t::ParseIdent(std::string_view word) {
  ++i;  // the first letter, already matched
  for (size_t k = 1; k < word.size(); ++k) {
    if (i >= s.size()) return Fail("EOF while parsing a value");
    if (s[i] != word[k]) return FailAt("expected ident");
    ++i;
  }
  return true;
}

// Keeps open brackets in a vector in place of call frames. For [1,{"a":2}] it pushes '[', reads 1,
// pushes '{', reads the name and 2, then pops twice as Next returns 0 for each bracket. Bytes
// after the value are left for the caller.
bool scanner_t::SkipValue() {
  // One byte per open container: '[' or '{'. The depth is bounded only by the text's length.
  std::vector<char> open;
  std::string scratch;
  for (;;) {
    // A value.
    SkipWs();
    int c = Peek();
    switch (c) {
      case -1:
        return Fail("EOF while parsing a value");
      case '"':
        scratch.clear();
        if (!ParseString(scratch)) return false;
        break;
      case 't':
        if (!ParseIdent("true")) return false;
        break;
      case 'f':
        if (!ParseIdent("false")) return false;
        break;
      case 'n':
        if (!ParseIdent("null")) return false;
        break;
      case '[':
        ++i;
        SkipWs();
        // An empty container is finished at once, because the loop would otherwise look for a
        // first element and fail on the bracket.
        if (Peek() == ']') {
          ++i;
          break;
        }
        open.push_back('[');
        continue;  // its first element
      case '{':
        ++i;
        SkipWs();
        if (Peek() == '}') {
          ++i;
          break;
        }
        open.push_back('{');
        goto key;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          number_t num;
          // Converted in full, so a skipped number that is out of range still fails.
          if (!ParseNumber(num)) return false;
          break;
        }
        return FailAt("expected value");
    }
    // After a value: close containers or go on to the next element or member.
    for (;;) {
      if (open.empty()) return true;
      const bool list = open.back() == '[';
      int more = Next(list ? ']' : '}');
      if (more < 0) return false;
      // The closed container is itself a finished value, so the loop now asks what follows it in
      // its parent.
      if (more == 0) {
        open.pop_back();
        continue;
      }
      if (list) break;  // the next element
      goto key;
    }
    continue;
  key:
    // A member's name and colon; the loop then reads its value.
    if (!Key(scratch) || !Colon()) return false;
  }
}

// A scalar is read to its end, so broken syntax is reported before a wrong type can be. On failure
// word stays as it was.
bool scanner_t::Describe(std::string& word) {
  SkipWs();
  int c = Peek();
  switch (c) {
    case '"': {
      std::string text;
      if (!ParseString(text)) return false;
      word = WordText(text);
      return true;
    }
    case 't':
      if (!ParseIdent("true")) return false;
      word = "boolean `true`";
      return true;
    case 'f':
      if (!ParseIdent("false")) return false;
      word = "boolean `false`";
      return true;
    case 'n':
      if (!ParseIdent("null")) return false;
      word = "null";
      return true;
    case '[':
      ++i;
      word = "sequence";
      return true;
    case '{':
      ++i;
      word = "map";
      return true;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        number_t num;
        if (!ParseNumber(num)) return false;
        word = WordNumber(num);
        return true;
      }
      return FailNoValue();
  }
}

// Splits the text into sign, digits and exponent, then places the point anew. With the range -5 to
// 15, "1.25e+07" becomes 12500000.0, "1.25e-03" becomes 0.00125, and "1e+20" falls outside and
// becomes 1e20 when plusSign is false.
void AppendDecimal(std::string_view sci, int lowExp, int highExp, bool plusSign, std::string& out) {
  char text[64];  // laid out here, appended once
  size_t t = 0;
  size_t p = 0;
  if (p < sci.size() && sci[p] == '-') {
    text[t++] = '-';
    ++p;
  }
  char digits[24];
  size_t nd = 0;
  while (p < sci.size() && sci[p] != 'e') {
    if (sci[p] != '.' && nd < sizeof digits) digits[nd++] = sci[p];
    ++p;
  }
  int exp10 = 0;
  if (p + 1 < sci.size()) {
    // from_chars accepts a minus but no plus, so the plus is stepped over.
    size_t q = p + 1 + (sci[p + 1] == '+' ? 1 : 0);
    std::from_chars(sci.data() + q, sci.data() + sci.size(), exp10);
  }
  while (nd > 1 && digits[nd - 1] == '0') --nd;  // zero is "0e+00"
  if (exp10 >= lowExp && exp10 <= highExp) {
    // Callers keep highExp below 24 and lowExp above -24, so the text fits.
    if (exp10 >= 0) {
      size_t intLen = static_cast<size_t>(exp10) + 1;
      for (size_t k = 0; k < intLen; ++k) text[t++] = k < nd ? digits[k] : '0';
      text[t++] = '.';
      if (nd > intLen) {
        for (size_t k = intLen; k < nd; ++k) text[t++] = digits[k];
      } else {
        text[t++] = '0';
      }
    } else {
      text[t++] = '0';
      text[t++] = '.';
      for (int k = 0; k < -exp10 - 1; ++k) text[t++] = '0';
      for (size_t k = 0; k < nd; ++k) text[t++] = digits[k];
    }
    out.append(text, t);
    return;
  }
  text[t++] = digits[0];
  if (nd > 1) {
    text[t++] = '.';
    for (size_t k = 1; k < nd; ++k) text[t++] = digits[k];
  }
  text[t++] = 'e';
  if (exp10 < 0)
    text[t++] = '-';
  else if (plusSign)
    text[t++] = '+';
  auto [end, ec] = std::to_chars(text + t, text + sizeof text, exp10 < 0 ? -exp10 : exp10);
  (void)ec;
  out.append(text, static_cast<size_t>(end - text));
}

// to_chars without a precision gives the shortest digits that read back as the same double.
// Infinities and NaN are worded first, since AppendDecimal needs digits.
std::string WordFloat(double f) {
  std::string s = "floating point `";
  if (!std::isfinite(f)) {
    s += std::isnan(f) ? "NaN" : (f < 0 ? "-inf" : "inf");
  } else {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    (void)ec;
    AppendDecimal(std::string_view(buf, static_cast<size_t>(p - buf)), -5, 15, false, s);
  }
  s += '`';
  return s;
}

std::string WordNumber(const number_t& n) {
  switch (n.type) {
    case jsonType_t::UInt:
      return "integer `" + std::to_string(n.u) + "`";
    case jsonType_t::NegInt:
      return "integer `" + std::to_string(n.i) + "`";
    default:
      return WordFloat(n.f);
  }
}

// Just quotes and backslashes are escaped; a newline in the text goes into the message as it is.
std::string WordText(std::string_view text) {
  std::string w = "string \"";
  for (char c : text) {
    if (c == '"' || c == '\\') w += '\\';
    w += c;
  }
  w += '"';
  return w;
}

// Gives the same words for a built value as Describe gives for one still in the text, so both
// kinds of failure read alike.
std::string Word(const jsonValue_t& v) {
  switch (v.type) {
    case jsonType_t::Null:
      return "null";
    case jsonType_t::Bool:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case jsonType_t::UInt:
      return "integer `" + std::to_string(v.uint) + "`";
    case jsonType_t::NegInt:
      return "integer `" + std::to_string(v.sint) + "`";
    case jsonType_t::Float:
      return WordFloat(v.real);
    case jsonType_t::Text:
      return WordText(v.text);
    case jsonType_t::Array:
      return "sequence";
    case jsonType_t::Object:
      return "map";
  }
  return "null";
}

// These frames add no line or column. The word goes in as it is, so its quotes must come from the
// word functions: WordText("x") gives: invalid type: string "x", expected ...
std::string InvalidType(std::string_view word, std::string_view expected) {
  return "invalid type: " + std::string(word) + ", expected " + std::string(expected);
}
std::string InvalidValue(std::string_view word, std::string_view expected) {
  return "invalid value: " + std::string(word) + ", expected " + std::string(expected);
}
std::string InvalidLength(size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}
std::string MissingField(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}
std::string DuplicateField(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}
std::string UnknownVariant(std::string_view name, std::string_view list) {
  return "unknown variant `" + std::string(name) + "`, expected " + std::string(list);
}

}  // namespace dorv_lib::d_local::json_detail
