// Decimal numbers written as text, as the local API's query and the update answer's version
// carry them. Shared here so that neither of those modules borrows the other's reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dorv_lib::d_local {

// An unsigned 32-bit decimal number, optionally led by one "+", nothing else, no overflow.
std::optional<std::uint32_t> Dec_ReadU32(std::string_view text);

}  // namespace dorv_lib::d_local
