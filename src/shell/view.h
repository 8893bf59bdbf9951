// Inside the GTK shell: the window "main" and its web view. The web view (and with it WebKit's
// own processes) is made when the window is first shown, or at once under --automation, and
// released when the window has stayed hidden for a while; showing the window makes it again.
#pragma once

#include <functional>
#include <string>

#include "lib/app.h"
#include "lib/context.h"
#include "lib/sys.h"

namespace dorv_shell {

// Runs `work` on the main loop; returns at once.
void Sh_Post(std::function<void()> work);

// Hands a run event to the program's handler.
void Sh_DispatchRun(dorv_lib::runEvent_t& event);

// The application handle the page commands are given.
dorv_lib::appRef_t Sh_App();

// Builds the windows of the context, hidden. With `automation`, the web view is made at once,
// controlled by WebKitWebDriver, with ephemeral website data. A window's web view is released
// once the window has been hidden for `releaseAfterMs`.
void Vw_Build(const dorv_lib::appContext_t& context, bool automation, int releaseAfterMs);

// Main thread only.
void Vw_Show(const std::string& label);
void Vw_Hide(const std::string& label);
// Runs `then` once the events sent so far have reached their pages and the pages had a moment to
// draw the closing event (at once when no page was ever shown).
void Vw_AfterDeliveries(std::function<void()> then);
// Sends an event to every window whose page listens for it.
void Vw_Emit(const std::string& name, const std::string& payloadJson);

}  // namespace dorv_shell
