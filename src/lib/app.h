// The application handle: what the library asks of the window shell. The desktop program fills
// it from the GTK shell (src/shell); tests of the logic may fill it with recorders. Every member
// may be called from any thread: the shell posts the work to its main loop and never waits for
// it. A member left empty does nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace dorv_lib {

struct app_t {
  // Sends an event with its JSON payload to the page; false when it could not be sent.
  std::function<bool(const std::string& name, const std::string& payloadJson)> emit;
  // Ends the event loop with an exit code (the shell asks the run-event handler first).
  std::function<void(int code)> exit;
  // The window by label: un-minimise, show and focus it; or hide it.
  std::function<void(const std::string& label)> showWindow;
  std::function<void(const std::string& label)> hideWindow;
  // The status-bar icon's tooltip text.
  std::function<void(const std::string& text)> setTooltip;
  // A menu check item's mark by item id ("steer", "focus"): set only when it differs.
  std::function<void(const std::string& itemId, bool on)> setCheck;
};

// Copies of the handle share one record.
using appRef_t = std::shared_ptr<const app_t>;

}  // namespace dorv_lib
