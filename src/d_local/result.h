// A value or one failure text, never both: what every reader returns.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace dorv_lib::d_local {

template <class T>
struct result_t {
  std::optional<T> value;
  std::string error;  // empty when value holds

  static result_t Ok(T v) { return result_t{std::optional<T>(std::move(v)), {}}; }
  static result_t Fail(std::string e) { return result_t{std::nullopt, std::move(e)}; }

  bool ok() const { return value.has_value(); }
  explicit operator bool() const { return value.has_value(); }
  T& operator*() { return *value; }
  const T& operator*() const { return *value; }
  T* operator->() { return &*value; }
  const T* operator->() const { return &*value; }
};

}  // namespace dorv_lib::d_local
