// The window shell over GTK 3, WebKitGTK and an Ayatana AppIndicator status-bar icon. Only the
// desktop program links it. Calls from other threads are posted to the main loop and never
// waited for.
#pragma once

#include "lib/sys.h"

namespace dorv_shell {

// The shell; with `automation` (dorv --automation) WebKitWebDriver may drive the window.
dorv_lib::shell_t Sh_Gtk(bool automation);

}  // namespace dorv_shell
