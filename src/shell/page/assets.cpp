/*
 * Looks up an embedded file by its key and unpacks its Brotli stream into a string. The lookup
 * costs one hash and one comparison, since the table gives each key its own slot. The asset it
 * returns points into the table and is what the decoder takes.
 */
#include "shell/page/assets.h"

#include <brotli/decode.h>

#include <cstring>
#include <memory>

#include "shell/page/hash.h"

namespace dorv_shell {
namespace {

using dorv_lib::d_local::result_t;

constexpr std::size_t kWindow = 4096;

using decoder_t = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

}  // namespace

const dorv_lib::asset_t* Page_Find(const dorv_lib::assets_t& assets, std::string_view key) {
  if (assets.slotCount == 0) return nullptr;
  const dorv_lib::asset_t& slot = assets.slots[Page_Hash(key, assets.seed) % assets.slotCount];
  // Any key hashes to some slot, so a key that is not in the table lands on an empty slot or
  // another file's; only the comparison tells.
  if (slot.key == nullptr || key != slot.key) return nullptr;
  return &slot;
}

result_t<std::string> Page_Decode(const dorv_lib::asset_t& asset) {
  decoder_t decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
                    BrotliDecoderDestroyInstance);
  if (!decoder) return result_t<std::string>::Fail("out of memory");
  std::string out;
  out.reserve(asset.size);
  uint8_t in[kWindow], window[kWindow];
  std::size_t offset = 0;
  BrotliDecoderResult state = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  std::size_t availIn = 0;
  const uint8_t* nextIn = in;
  while (state != BROTLI_DECODER_RESULT_SUCCESS) {
    if (state == BROTLI_DECODER_RESULT_ERROR) break;
    // Refilled only when the decoder asks, as unread input would be overwritten otherwise: 10000
    // bytes go in as 4096, 4096 and 1808. When it wants more output room instead, the rest of `in`
    // is kept.
    if (state == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (offset == asset.size) break;  // the stream ends before its last block
      availIn = std::min(kWindow, asset.size - offset);
      std::memcpy(in, asset.data + offset, availIn);
      offset += availIn;
      nextIn = in;
    }
    std::size_t availOut = kWindow;
    uint8_t* nextOut = window;
    state = BrotliDecoderDecompressStream(decoder.get(), &availIn, &nextIn, &availOut, &nextOut,
                                          nullptr);
    out.append(reinterpret_cast<const char*>(window), kWindow - availOut);
  }
  // Success alone is not enough: bytes left over after the end of the stream also count as damage.
  if (state != BROTLI_DECODER_RESULT_SUCCESS || availIn != 0 || offset != asset.size) {
    return result_t<std::string>::Fail("damaged stream");
  }
  return result_t<std::string>::Ok(std::move(out));
}

}  // namespace dorv_shell
