// The window "main", the events to its page, and the web view module, loaded when the window is
// first shown (dorv-webview.so, see shell/webview/api.h), so that dorv in the tray
// never maps WebKit and the system libraries it pulls in.
#include "shell/view.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <utility>

#include "d_log/log.h"
#include "lib/web.h"
#include "machine/d_os/os.h"
#include "shell/page/serve.h"
#include "shell/webview/api.h"
#include "shell/windows.h"

namespace dorv_shell {
namespace {

// Before the program exits, the events already sent get this long to reach the page, and the
// closing event to be drawn there (see webview.cpp); a hung page does not keep the program from
// ending.
constexpr int kDeliveryWaitMs = 2000;
constexpr int kDeliveryPollMs = 10;
constexpr const char* kFocusChanged = "focus-changed";
// The program exits after it, so its delivery completes only once the page has drawn it. Every
// other delivery completes once dispatched: waiting for frames would make the page draw two a
// second for the snapshot alone.
constexpr const char* kClosing = "closing-event-t";

}  // namespace

viewState_t& View() {
  static viewState_t* state = new viewState_t();
  return *state;
}

window_t* Find(const std::string& label) {
  auto it = View().windows.find(label);
  return it == View().windows.end() ? nullptr : it->second.get();
}

void Deliver(window_t& window, const std::string& name, const std::string& payloadJson) {
  auto it = window.listens.find(name);
  if (window.view == nullptr || it == window.listens.end() || it->second.empty()) return;
  ++View().inFlight;
  View().api->deliver(window.view, name, payloadJson, name == kClosing, [] { --View().inFlight; });
}

namespace {

void OnActive(GObject*, GParamSpec*, gpointer data) {
  auto* window = static_cast<window_t*>(data);
  Deliver(*window, kFocusChanged, gtk_window_is_active(window->gtk) ? "true" : "false");
}

// ---- the web view module --------------------------------------------------------------

std::string ModulePath() {
  auto exe = dorv_lib::d_os::Os_ExePath();
  std::string folder = exe ? exe->substr(0, exe->rfind('/')) : std::string(".");
  return folder + "/" + kViewModule;
}

const viewApi_t* Module() {
  if (View().api) return View().api;
  void* module = ::dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  auto init = module ? reinterpret_cast<viewInit_t>(::dlsym(module, kViewInit)) : nullptr;
  if (init == nullptr) {
    const char* why = ::dlerror();
    dorv_lib::d_log::Log_Error("dorv_lib", std::string("Sys_ShowMain: the window's web view "
                                                       "could not be loaded: ") +
                                               (why ? why : "no entry point"));
    return nullptr;
  }
  View().api = init(&View().host);
  return View().api;
}

void MakeView(window_t& window) {
  if (window.view || Module() == nullptr) return;
  window.view =
      View().api->makeView(window.gtk, window.label, std::string(kOrigin) + "/" + window.page);
}

void* AutomationView() {
  Vw_Show("main");
  window_t* main = Find("main");
  return main ? main->view : nullptr;
}

viewHost_t Host(bool automation) {
  viewHost_t host;
  host.automation = automation;
  host.scheme = std::string(kScheme);
  host.origin = std::string(kOrigin);
  host.serve = Br_Serve;
  host.call = Br_Call;
  host.openOutside = [](const std::string& uri) {
    if (auto opened = dorv_lib::d_os::Os_Open(uri); !opened)
      dorv_lib::d_log::Log_Warn("dorv_lib", "Os_Open: " + opened.error);
  };
  // A new document has none of the old one's listeners.
  host.loadStarted = [](const std::string& label) {
    if (window_t* window = Find(label)) window->listens.clear();
  };
  host.automationView = AutomationView;
  host.folders = []() -> std::optional<viewFolders_t> {
    const auto folders = dorv_lib::Sys_WebFolders();
    if (!folders) {
      dorv_lib::d_log::Log_Warn("dorv_lib",
                                "Sys_WebFolders: the window keeps nothing of its page (the note "
                                "that Dorv is steering shows again at each start): " +
                                    folders.error);
      return std::nullopt;
    }
    return viewFolders_t{folders->data.string(), folders->cache.string()};
  };
  return host;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  dorv_lib::runEvent_t event;
  event.kind = dorv_lib::runKind_t::CloseRequested;
  event.label = static_cast<window_t*>(data)->label;
  Sh_DispatchRun(event);
  return event.prevent ? TRUE : FALSE;
}

GdkPixbuf* IconPixbuf(const dorv_lib::icon_t& icon) {
  if (icon.rgba == nullptr) return nullptr;
  return gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                  icon.width * 4, nullptr, nullptr);
}

// ---- releasing the web view of a hidden window ----------------------------------------------

void ReleaseView(window_t& window) {
  void* view = std::exchange(window.view, nullptr);
  window.listens.clear();
  View().api->releaseView(view);
  // WebKit's objects in this process were freed: give the freed heap back to the system, and the
  // resident pages of the libraries that came with the web view (some 100 MB; what still runs is
  // read again from the page cache as it is touched).
  ::malloc_trim(0);
  dorv_lib::d_os::Os_DropFilePages();
  dorv_lib::d_log::Log_Info(
      "dorv_lib", "the window " + window.label + " stayed hidden: its web view was released");
}

void StopReleaseTimer(window_t& window) {
  if (window.releaseTimer != 0) g_source_remove(window.releaseTimer);
  window.releaseTimer = 0;
}

void OnHidden(GtkWidget*, gpointer data) {
  auto* window = static_cast<window_t*>(data);
  StopReleaseTimer(*window);
  if (window->view == nullptr) return;
  window->releaseTimer = g_timeout_add(
      static_cast<guint>(View().releaseAfterMs),
      [](gpointer hidden) -> gboolean {
        auto* w = static_cast<window_t*>(hidden);
        w->releaseTimer = 0;
        if (w->view && !gtk_widget_get_visible(GTK_WIDGET(w->gtk))) ReleaseView(*w);
        return G_SOURCE_REMOVE;
      },
      window);
}

void OnShown(GtkWidget*, gpointer data) { StopReleaseTimer(*static_cast<window_t*>(data)); }

GtkWindow* MakeWindow(const dorv_lib::window_t& desc, GdkPixbuf* icon, window_t& window) {
  auto* gtk = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(gtk, desc.title.c_str());
  gtk_window_set_default_size(gtk, desc.width, desc.height);
  GdkGeometry limits{};
  limits.min_width = desc.minWidth;
  limits.min_height = desc.minHeight;
  gtk_window_set_geometry_hints(gtk, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(gtk, desc.decorations);
  gtk_window_set_resizable(gtk, desc.resizable);
  if (desc.centred) gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
  if (icon) gtk_window_set_icon(gtk, icon);
  g_signal_connect(gtk, "delete-event", G_CALLBACK(OnDelete), &window);
  g_signal_connect(gtk, "notify::is-active", G_CALLBACK(OnActive), &window);
  g_signal_connect(gtk, "hide", G_CALLBACK(OnHidden), &window);
  g_signal_connect(gtk, "show", G_CALLBACK(OnShown), &window);
  return gtk;
}

}  // namespace

void Vw_Build(const dorv_lib::appContext_t& context, bool automation, int releaseAfterMs) {
  View().context = &context;
  View().releaseAfterMs = releaseAfterMs;
  GdkPixbuf* icon = IconPixbuf(context.icon);
  for (const dorv_lib::window_t& desc : context.windows) {
    auto window = std::make_unique<window_t>();
    window->label = desc.label;
    window->page = desc.page;
    window->gtk = MakeWindow(desc, icon, *window);
    View().windows[desc.label] = std::move(window);
  }
  if (icon) g_object_unref(icon);
  View().host = Host(automation);
  // WebKitWebDriver reaches the program through the context it allows automation on; the view
  // it drives is the window's own.
  if (automation && Module()) View().api->allowAutomation();
}

void Vw_Show(const std::string& label) {
  window_t* window = Find(label);
  if (window == nullptr) return;
  MakeView(*window);
  gtk_window_deiconify(window->gtk);
  gtk_widget_show(GTK_WIDGET(window->gtk));
  gtk_window_present(window->gtk);
}

void Vw_Hide(const std::string& label) {
  if (window_t* window = Find(label)) gtk_widget_hide(GTK_WIDGET(window->gtk));
}

void Vw_AfterDeliveries(std::function<void()> then) {
  struct wait_t {
    std::function<void()> then;
    int ticksLeft;
  };
  bool anyView = false;
  for (auto& [label, window] : View().windows) anyView = anyView || window->view != nullptr;
  if (!anyView) return then();
  auto* wait = new wait_t{std::move(then), kDeliveryWaitMs / kDeliveryPollMs};
  g_timeout_add(
      kDeliveryPollMs,
      [](gpointer data) -> gboolean {
        auto* polling = static_cast<wait_t*>(data);
        if (View().inFlight > 0 && --polling->ticksLeft > 0) return G_SOURCE_CONTINUE;
        polling->then();
        delete polling;
        return G_SOURCE_REMOVE;
      },
      wait);
}

void Vw_Emit(const std::string& name, const std::string& payloadJson) {
  for (auto& [label, window] : View().windows) Deliver(*window, name, payloadJson);
}

}  // namespace dorv_shell
