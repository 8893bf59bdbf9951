// Text helpers of the name and display functions: display repair and ASCII case. Decoding,
// counting, trimming and repair are d_local's (d_local/utf8.h), which every module shares.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorv_lib::d_rules::utf8 {

// s repaired for display: tab, line breaks and other white-space controls become a blank, every
// other control character becomes U+FFFD, so no shown text can drive a terminal.
std::string ForDisplay(std::string_view s);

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
