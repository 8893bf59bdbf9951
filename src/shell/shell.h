// The window shell over GTK 3, WebKitGTK and an Ayatana AppIndicator status-bar icon. Only the
// desktop program links it. Calls from other threads are posted to the main loop and never
// waited for.
#pragma once

#include "lib/sys.h"

namespace dorv_shell {

// How long the window stays hidden before its web view, and WebKit's processes, are released.
inline constexpr int kHiddenReleaseMs = 2 * 60 * 1000;

// The shell; with `automation` (dorv --automation) WebKitWebDriver may drive the window. The
// window's web view is released when the window has stayed hidden for `releaseAfterMs` (the
// tests build a dorv that waits less).
dorv_lib::shell_t Sh_Gtk(bool automation, int releaseAfterMs = kHiddenReleaseMs);

}  // namespace dorv_shell
