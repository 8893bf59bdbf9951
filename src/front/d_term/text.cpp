/*
 * Lays out table cells, prints numbers and makes outside text fit for a terminal. Width, padding
 * and cutting share one way of stepping through text, so a cell cut to a width and then padded to
 * it lines up. Padding never shortens, so a text that may be too long goes through Txt_Cut first.
 */
#include "front/d_term/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "d_local/utf8.h"

namespace dorv_lib::d_term {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when there is none.
std::size_t SeqLen(std::string_view s) {
  if (s.empty()) return 0;
  return d_local::Utf8_SeqLen(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

}  // namespace

std::size_t Txt_Width(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    std::size_t n = SeqLen(text);
    // SeqLen gives 0 for a malformed byte; stepping over one byte anyway keeps the loop from
    // standing still.
    text.remove_prefix(n == 0 ? 1 : n);
    ++count;
  }
  return count;
}

std::string Txt_Left(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t w = Txt_Width(text);
  if (w < width) out.append(width - w, ' ');
  return out;
}

std::string Txt_Right(std::string_view text, std::size_t width) {
  std::size_t w = Txt_Width(text);
  std::string out;
  if (w < width) out.append(width - w, ' ');
  out.append(text);
  return out;
}

std::string Txt_Cut(std::string_view text, std::size_t width) {
  if (Txt_Width(text) <= width) return std::string(text);
  std::string out;
  std::size_t kept = 0;
  // One place is kept for the mark: "abcdef" cut to 4 gives "abc" and the mark.
  while (kept + 1 < width && !text.empty()) {
    std::size_t n = SeqLen(text);
    if (n == 0) n = 1;
    out.append(text.substr(0, n));
    text.remove_prefix(n);
    ++kept;
  }
  out.append("\xE2\x80\xA6");  // …
  return out;
}

std::string Txt_Fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The largest double has 309 digits before the point, which leaves room for about 200 decimals;
  // snprintf cuts off anything beyond the buffer.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

std::string Txt_Short(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back, then laid out in plain notation with zeros as needed.
  char buf[64];
  // Scientific form always has an exponent, so digits and point can be taken apart the same way
  // for every finite value.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = std::stoi(std::string(sci.substr(e + 1)));
  // 0.001 comes as "1e-03": digits "1", point -2, so two zeros go after "0.". 2.5 has digits "25"
  // and point 1, which splits them; 300 has digits "3" and point 3, which adds two zeros.
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string Txt_Safe(std::string_view text) {
  std::string in = d_local::Utf8_LossyBytes(text);
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const char32_t cp = d_local::Utf8_Next(in, i);
    // Tabs and line breaks fall in this range too, so the result stays on one line.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      d_local::Utf8_Append(out, d_local::UTF8_REPLACEMENT);
    } else if (d_local::Utf8_IsHiddenMark(cp)) {
      d_local::Utf8_AppendEscape(out, cp);
    } else {
      d_local::Utf8_Append(out, cp);
    }
  }
  return out;
}

}  // namespace dorv_lib::d_term
