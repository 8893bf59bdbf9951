#include "front/d_api/utf8.h"

#include "d_local/json_scan.h"

namespace dorv_lib::d_api {

bool Api_IsUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    std::size_t len = *p < 0x80 ? 1 : d_local::json_detail::Utf8SequenceLength(p, left);
    if (len == 0) return false;
    p += len;
    left -= len;
  }
  return true;
}

}  // namespace dorv_lib::d_api
