// The meeting point of dorv and its web view module (dorv-webview.so). WebKit, and the system
// libraries it pulls in, are loaded only when the window is first shown, so that dorv in the
// tray never maps them. The module knows WebKit and GTK only; everything of the program (the
// page, the bridge's routing, the commands) stays in dorv and is reached through `viewHost_t`.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dorv_shell {

// One answer of the page's scheme.
struct viewServed_t {
  bool found = false;
  std::string body;
  std::string contentType;
  std::optional<std::string> policy;  // the Content-Security-Policy header
  std::string error;                  // when not found
};

// One call from a page: its message text, whether the page is of our own origin, and the reply
// (success with the answer's JSON text, or failure with the text), to be called exactly once on
// the main thread.
struct viewCall_t {
  std::string label;
  std::string message;
  bool ownOrigin = false;
  std::function<void(bool ok, const std::string& text)> reply;
};

// Where the web view keeps the page's storage and WebKit's cache: folders of dorv's own.
struct viewFolders_t {
  std::string data;
  std::string cache;
};

struct viewHost_t {
  bool automation = false;
  std::string scheme;  // "dorv"
  std::string origin;  // "dorv://localhost"
  std::function<viewServed_t(const std::string& requestPath)> serve;
  std::function<void(viewCall_t call)> call;
  std::function<void(const std::string& uri)> openOutside;
  std::function<void(const std::string& label)> loadStarted;
  // The view WebKitWebDriver drives: the window "main"'s, made and shown on demand.
  std::function<void*()> automationView;
  // The folders for the website data, made private, asked for as each context is made; none
  // when they can't be had, and then the view keeps nothing.
  std::function<std::optional<viewFolders_t>()> folders;
};

struct viewApi_t {
  // Makes the web view inside `window` (a GtkWindow*) and loads `url`; returns the view.
  void* (*makeView)(void* window, const std::string& label, const std::string& url);
  // Runs the page's event dispatch with `name` and `payload` as string arguments; `done` runs on
  // the main thread once the page has dispatched the event, with `untilDrawn` once it has drawn
  // what the event changed (or failed to run it).
  void (*deliver)(void* view, const std::string& name, const std::string& payload, bool untilDrawn,
                  std::function<void()> done);
  // Lets WebKitWebDriver drive the program (dorv --automation).
  void (*allowAutomation)();
  // Destroys a view made by makeView. With the last view gone, WebKit's web and network
  // processes end (under automation the driver's context, and its network process, stay).
  void (*releaseView)(void* view);
};

// The module's one entry point.
using viewInit_t = const viewApi_t* (*)(const viewHost_t* host);
inline constexpr const char* kViewInit = "dorv_view_init";
inline constexpr const char* kViewModule = "dorv-webview.so";

}  // namespace dorv_shell
