/*
 * Reads unsigned decimal text digit by digit and gives nothing for a stray character, empty input
 * or a value past 32 bits.
 */
#include "d_local/decimal.h"

namespace dorv_lib::d_local {

std::optional<std::uint32_t> Dec_ReadU32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after every digit, so the 64-bit sum can't wrap.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace dorv_lib::d_local
