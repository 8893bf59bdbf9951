/*
 * Hands the API's UTF-8 check to d_local's validator unchanged.
 */
#include "front/d_api/utf8.h"

#include "d_local/utf8.h"

namespace dorv_lib::d_api {

bool Api_IsUtf8(std::string_view bytes) { return d_local::Utf8_IsValid(bytes); }

}  // namespace dorv_lib::d_api
