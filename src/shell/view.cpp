// The window "main" and the bridge's routing. The web view itself lives in a module loaded when
// the window is first shown (dorv-webview.so, see shell/webview/api.h), so that dorv in the tray
// never maps WebKit and the system libraries it pulls in.
#include "shell/view.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <set>

#include "d_local/json.h"
#include "d_log/log.h"
#include "front/d_cmds/commands.h"
#include "machine/d_os/os.h"
#include "shell/page/acl.h"
#include "shell/page/serve.h"
#include "shell/webview/api.h"

namespace dorv_shell {
namespace {

using dorv_lib::d_cmds::answer_t;
using dorv_lib::d_local::jsonValue_t;

// Before the program exits, the events already sent get this long to reach the page, and the
// page this long to draw them.
constexpr int kDeliveryWaitMs = 2000;
constexpr int kDeliveryPollMs = 10;
constexpr int kDrawGraceMs = 300;
constexpr const char* kFocusChanged = "focus-changed";

struct window_t {
  std::string label;
  std::string page;
  GtkWindow* gtk = nullptr;
  void* view = nullptr;                               // the module's WebKitWebView
  std::map<std::string, std::set<uint64_t>> listens;  // event name -> listener ids
};

struct viewState_t {
  const dorv_lib::appContext_t* context = nullptr;
  bool automation = false;
  viewHost_t host;
  const viewApi_t* api = nullptr;
  std::map<std::string, std::unique_ptr<window_t>> windows;
  uint64_t nextListener = 0;
  int inFlight = 0;  // events handed to a page and not yet run there
};

viewState_t& View() {
  static viewState_t* state = new viewState_t();
  return *state;
}

window_t* Find(const std::string& label) {
  auto it = View().windows.find(label);
  return it == View().windows.end() ? nullptr : it->second.get();
}

// ---- events to the page --------------------------------------------------------------------

void Deliver(window_t& window, const std::string& name, const std::string& payloadJson) {
  auto it = window.listens.find(name);
  if (window.view == nullptr || it == window.listens.end() || it->second.empty()) return;
  ++View().inFlight;
  View().api->deliver(window.view, name, payloadJson, [] { --View().inFlight; });
}

void OnActive(GObject*, GParamSpec*, gpointer data) {
  auto* window = static_cast<window_t*>(data);
  Deliver(*window, kFocusChanged, gtk_window_is_active(window->gtk) ? "true" : "false");
}

// ---- the bridge ----------------------------------------------------------------------------

using reply_t = std::function<void(bool ok, const std::string& text)>;

void Answer(const reply_t& reply, const answer_t& answer) { reply(answer.ok, answer.text); }

answer_t Ok(std::string json) { return {true, std::move(json)}; }
answer_t Fail(std::string text) { return {false, std::move(text)}; }

std::string Text(const jsonValue_t& args, std::string_view name) {
  const jsonValue_t* v = args.Find(name);
  return v && v->type == dorv_lib::d_local::jsonType_t::Text ? v->text : std::string();
}

std::optional<GdkWindowEdge> Edge(const std::string& name) {
  static const std::map<std::string, GdkWindowEdge> edges = {
      {"North", GDK_WINDOW_EDGE_NORTH},
      {"South", GDK_WINDOW_EDGE_SOUTH},
      {"East", GDK_WINDOW_EDGE_EAST},
      {"West", GDK_WINDOW_EDGE_WEST},
      {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
      {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
      {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
      {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
  auto it = edges.find(name);
  if (it == edges.end()) return std::nullopt;
  return it->second;
}

// Where the pointer is, for a drag the page's press started.
void Pointer(GtkWindow* window, int& x, int& y) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
}

answer_t Drag(window_t& window, std::optional<GdkWindowEdge> edge) {
  int x = 0, y = 0;
  Pointer(window.gtk, x, y);
  if (edge)
    gtk_window_begin_resize_drag(window.gtk, *edge, 1, x, y, GDK_CURRENT_TIME);
  else
    gtk_window_begin_move_drag(window.gtk, 1, x, y, GDK_CURRENT_TIME);
  return Ok("null");
}

answer_t ToggleMaximize(window_t& window) {
  if (gtk_window_is_maximized(window.gtk))
    gtk_window_unmaximize(window.gtk);
  else
    gtk_window_maximize(window.gtk);
  return Ok("null");
}

answer_t Close(window_t& window) {
  dorv_lib::runEvent_t event;
  event.kind = dorv_lib::runKind_t::CloseRequested;
  event.label = window.label;
  Sh_DispatchRun(event);
  if (!event.prevent) gtk_widget_hide(GTK_WIDGET(window.gtk));
  return Ok("null");
}

answer_t Listen(window_t& window, const jsonValue_t& args) {
  uint64_t id = ++View().nextListener;
  window.listens[Text(args, "event")].insert(id);
  return Ok(std::to_string(id));
}

answer_t Unlisten(window_t& window, const jsonValue_t& args) {
  const jsonValue_t* id = args.Find("eventId");
  if (id && id->type == dorv_lib::d_local::jsonType_t::UInt) {
    window.listens[Text(args, "event")].erase(id->uint);
  }
  return Ok("null");
}

answer_t Emit(const jsonValue_t& args, const std::string& target) {
  for (auto& [label, window] : View().windows) {
    if (target.empty() || target == label)
      Deliver(*window, Text(args, "event"), Text(args, "payload"));
  }
  return Ok("null");
}

answer_t ShellOperation(window_t& window, const std::string& command, const jsonValue_t& args) {
  if (command == "plugin:window|close") return Close(window);
  if (command == "plugin:window|minimize") {
    gtk_window_iconify(window.gtk);
    return Ok("null");
  }
  if (command == "plugin:window|toggle_maximize" ||
      command == "plugin:window|internal_toggle_maximize") {
    return ToggleMaximize(window);
  }
  if (command == "plugin:window|start_dragging") return Drag(window, std::nullopt);
  if (command == "plugin:window|start_resize_dragging") {
    auto edge = Edge(Text(args, "value"));
    if (!edge) return Fail("invalid args `value` for command `start_resize_dragging`");
    return Drag(window, edge);
  }
  if (command == "plugin:window|is_focused") {
    return Ok(gtk_window_is_active(window.gtk) ? "true" : "false");
  }
  if (command == "plugin:event|listen") return Listen(window, args);
  if (command == "plugin:event|unlisten") return Unlisten(window, args);
  if (command == "plugin:event|emit") return Emit(args, "");
  if (command == "plugin:event|emit_to") return Emit(args, Text(args, "target"));
  return Fail(Page_NotFound(command));
}

void Call(viewCall_t call) {
  window_t* window = Find(call.label);
  auto parsed = dorv_lib::d_local::Json_ParseTree(call.message);
  if (!window || !parsed || parsed->Find("cmd") == nullptr) {
    return Answer(call.reply, Fail("Malformed call"));
  }
  std::string command = Text(*parsed, "cmd");
  const jsonValue_t* argsIn = parsed->Find("args");
  jsonValue_t args = argsIn ? *argsIn : dorv_lib::d_local::Json_Object();
  route_t route = Page_Route(*View().context, command, window->label, call.ownOrigin);
  if (route.kind == routeKind_t::Refused) return Answer(call.reply, Fail(route.refusal));
  if (route.kind == routeKind_t::ShellOperation) {
    return Answer(call.reply, ShellOperation(*window, command, args));
  }
  // The responder may be called from a worker thread (Path_Set_f): the reply is always sent
  // from the main loop.
  reply_t reply = call.reply;
  auto respond = [reply](answer_t answer) { Sh_Post([reply, answer] { Answer(reply, answer); }); };
  if (!dorv_lib::d_cmds::Sys_Invoke(Sh_App(), {command, std::move(args), respond})) {
    Answer(reply, Fail(Page_NotFound(command)));
  }
}

viewServed_t Serve(const std::string& requestPath) {
  auto served = Page_Serve(*View().context, requestPath);
  if (!served) return {false, {}, {}, std::nullopt, served.error};
  return {
      true, std::move(served->body), std::move(served->contentType), std::move(served->policy), {}};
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
  host.serve = Serve;
  host.call = Call;
  host.openOutside = [](const std::string& uri) { dorv_lib::d_os::Os_Open(uri); };
  // A new document has none of the old one's listeners.
  host.loadStarted = [](const std::string& label) {
    if (window_t* window = Find(label)) window->listens.clear();
  };
  host.automationView = AutomationView;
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
  return gtk;
}

}  // namespace

void Vw_Build(const dorv_lib::appContext_t& context, bool automation) {
  View().context = &context;
  View().automation = automation;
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
        auto* wait = static_cast<wait_t*>(data);
        if (View().inFlight > 0 && --wait->ticksLeft > 0) return G_SOURCE_CONTINUE;
        // Delivered: give the page a moment to draw what the event changed (the closing overlay).
        g_timeout_add(
            kDrawGraceMs,
            [](gpointer data) -> gboolean {
              auto* wait = static_cast<wait_t*>(data);
              wait->then();
              delete wait;
              return G_SOURCE_REMOVE;
            },
            wait);
        return G_SOURCE_REMOVE;
      },
      wait);
}

void Vw_Emit(const std::string& name, const std::string& payloadJson) {
  for (auto& [label, window] : View().windows) Deliver(*window, name, payloadJson);
}

}  // namespace dorv_shell
