// Changes that come from outside the window: the status-bar menu, the local API and the end of a
// steering lease make them; the change applier of start-up applies them.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace dorv_lib::d_local {

struct changeSteering_t {
  bool on = true;
  std::optional<std::uint32_t> lease;  // seconds; honoured only with on false
  bool operator==(const changeSteering_t&) const = default;
};
struct changeReserve_t {
  std::uint32_t n = 0;
  bool operator==(const changeReserve_t&) const = default;
};
struct changeFocus_t {
  bool on = false;
  bool operator==(const changeFocus_t&) const = default;
};
struct changeQuit_t {
  bool operator==(const changeQuit_t&) const = default;
};

using change_t = std::variant<changeSteering_t, changeReserve_t, changeFocus_t, changeQuit_t>;

}  // namespace dorv_lib::d_local
