// UTF-8 helpers shared by the name and display functions. Texts from other processes may hold
// any bytes; these decode them the way ICU does (an ill-formed sequence, taken as its maximal
// valid prefix, becomes one U+FFFD), so counting, cutting and lowering agree with each other.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorv_lib::d_rules::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at s[i] and moves i past it. Never reads past the end.
char32_t Next(std::string_view s, size_t& i);

void Append(std::string& out, char32_t cp);

// Whether every byte sequence of s is well-formed UTF-8.
bool IsValid(std::string_view s);

// s with every ill-formed sequence replaced by U+FFFD.
std::string Repair(std::string_view s);

// The number of characters (Unicode scalar values; an ill-formed sequence counts as one).
size_t Count(std::string_view s);

// White space as the command-line splitter knows it (Unicode White_Space).
bool IsSpace(char32_t cp);

// s repaired for display: tab, line breaks and other white-space controls become a blank, every
// other control character becomes U+FFFD, so no shown text can drive a terminal.
std::string ForDisplay(std::string_view s);

// s without the white space (IsSpace) at both ends.
std::string_view Trim(std::string_view s);

inline bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ASCII lower case of one byte; other bytes unchanged.
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string AsciiLower(std::string_view s);

// Whether the ASCII lower case of s begins with / equals `lower` (which is lower case already).
bool AsciiStartsWith(std::string_view s, std::string_view lower);
bool AsciiEquals(std::string_view s, std::string_view lower);

}  // namespace dorv_lib::d_rules::utf8
