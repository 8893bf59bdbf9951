// The two shapes of an operation that can fail: `result_t` for one that yields a value (the value
// or the reason there is none), `done_t` for one that yields nothing (done, or the reason not).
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

// Done, or why not. Failure always carries a reason; a caller that drops it gets a warning.
struct [[nodiscard]] done_t {
  std::string error;  // empty when done
  bool failed = false;

  static done_t Ok() { return done_t{}; }
  static done_t Fail(std::string e) {
    return done_t{e.empty() ? std::string("failed") : std::move(e), true};
  }

  bool ok() const { return !failed; }
  explicit operator bool() const { return !failed; }
};

}  // namespace dorv_lib::d_local
