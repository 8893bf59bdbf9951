// The hash of the embedded page's perfect-hash table: FNV-1a over the key, started from a seed
// that the build tool (dorv_pack) chose so that every key of this build has a slot of its own.
#pragma once

#include <cstdint>
#include <string_view>

namespace dorv_shell {

inline uint32_t Page_Hash(std::string_view key, uint32_t seed) {
  constexpr uint32_t kFnvOffset = 2166136261u;
  constexpr uint32_t kFnvPrime = 16777619u;
  uint32_t h = kFnvOffset ^ (seed * kFnvPrime);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnvPrime;
  }
  return h;
}

}  // namespace dorv_shell
