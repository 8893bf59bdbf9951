#pragma once

#include <string_view>

namespace dorv_lib::d_api {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool Api_IsUtf8(std::string_view bytes);

}  // namespace dorv_lib::d_api
