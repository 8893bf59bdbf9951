// Inside the GTK shell: the windows and what the bridge and the window code share. Main thread
// only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "lib/context.h"
#include "shell/webview/api.h"

namespace dorv_shell {

struct window_t {
  std::string label;
  std::string page;
  GtkWindow* gtk = nullptr;
  void* view = nullptr;                               // the module's WebKitWebView
  unsigned releaseTimer = 0;                          // runs while the window is hidden
  std::map<std::string, std::set<uint64_t>> listens;  // event name -> listener ids
};

struct viewState_t {
  const dorv_lib::appContext_t* context = nullptr;
  viewHost_t host;
  const viewApi_t* api = nullptr;
  std::map<std::string, std::unique_ptr<window_t>> windows;
  uint64_t nextListener = 0;
  int inFlight = 0;  // events handed to a page and not yet run there
  int releaseAfterMs = 0;
};

viewState_t& View();
window_t* Find(const std::string& label);

// Sends an event to one window's page when the page listens for it.
void Deliver(window_t& window, const std::string& name, const std::string& payloadJson);

// One call from a page: a shell operation or a page command, answered through its reply.
void Br_Call(viewCall_t call);

// The answer of the page's scheme to one request.
viewServed_t Br_Serve(const std::string& requestPath);

}  // namespace dorv_shell
