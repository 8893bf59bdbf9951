// Internal to d_local: which kind of JSON value a C++ member type is.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "d_local/json_tables.h"

namespace dorv_lib::d_local::json_detail {

template <class T>
struct isOptional : std::false_type {};
template <class T>
struct isOptional<std::optional<T>> : std::true_type {};

// Whether a member's value is left out of the text (a later addition that is absent).
template <class F, class V>
bool Omitted(const F& f, const V& value) {
  if constexpr (isOptional<V>::value)
    return f.omitAbsent && !value;
  else
    return false;
}

template <class T>
struct isVector : std::false_type {};
template <class T>
struct isVector<std::vector<T>> : std::true_type {};

template <class T>
constexpr bool isPair = std::is_same_v<T, pairU32_t>;

template <class T>
constexpr bool isUnsigned =
    std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>;

// The expected word of an unsigned type: "u16", "u32", "u64".
template <class T>
constexpr std::string_view UnsignedWord() {
  if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  return "u64";
}

// "one of `a`, `b`, `c`".
template <class E>
std::string EnumList() {
  std::string s = "one of ";
  bool first = true;
  for (const auto& e : enumTable<E>::names) {
    if (!first) s += ", ";
    first = false;
    s += '`';
    s += e.name;
    s += '`';
  }
  return s;
}

template <class E>
const enumEntry_t<E>* EnumByName(std::string_view name) {
  for (const auto& e : enumTable<E>::names)
    if (e.name == name) return &e;
  return nullptr;
}

// "struct rule_t", and "struct rule_t with 11 elements".
template <class R>
std::string StructWord() {
  return "struct " + std::string(recordTable<R>::name);
}
template <class R>
std::string StructLengthWord() {
  return StructWord<R>() + " with " + std::to_string(RequiredCount<R>()) + " elements";
}

}  // namespace dorv_lib::d_local::json_detail

namespace dorv_lib::d_local::json_detail {

// The member names of a record in declaration order.
template <class R>
constexpr auto FieldNames() {
  std::array<std::string_view, FieldCount<R>()> names{};
  size_t k = 0;
  ForEachField<R>([&](const auto& f) { names[k++] = f.name; });
  return names;
}

// The index of the member of that name, or -1. Members usually come in declaration order, so
// the one after the previous member (`hint`) is tried first.
template <class R>
int FieldIndex(std::string_view name, size_t hint = 0) {
  static constexpr auto names = FieldNames<R>();
  if (hint < names.size() && names[hint] == name) return static_cast<int>(hint);
  for (size_t k = 0; k < names.size(); ++k)
    if (names[k] == name) return static_cast<int>(k);
  return -1;
}

}  // namespace dorv_lib::d_local::json_detail
