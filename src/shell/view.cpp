// The window "main", its web view, the page served under our own scheme, and the bridge: every
// call from the page arrives through one script message handler with reply, and every event goes
// to the page as a string argument of a fixed function, never spliced into script text.
#include "shell/view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <set>

#include "d_local/json.h"
#include "front/d_cmds/commands.h"
#include "machine/d_os/os.h"
#include "shell/page/acl.h"
#include "shell/page/serve.h"

namespace dorv_shell {
namespace {

using dorv_lib::d_cmds::answer_t;
using dorv_lib::d_local::jsonValue_t;

constexpr const char* kHandler = "dorv";
// Before the program exits, the events already sent get this long to reach the page, and the
// page this long to draw them.
constexpr int kDeliveryWaitMs = 2000;
constexpr int kDeliveryPollMs = 10;
constexpr int kDrawGraceMs = 300;
constexpr const char* kFocusChanged = "focus-changed";
// The one function events reach the page through; its arguments are data, never script.
constexpr const char* kDeliver =
    "window.dispatchEvent(new CustomEvent('dorv:' + name, {detail: payload}));";

struct window_t {
  std::string label;
  std::string page;
  GtkWindow* gtk = nullptr;
  WebKitWebView* view = nullptr;
  std::map<std::string, std::set<uint64_t>> listens;  // event name -> listener ids
};

struct viewState_t {
  const dorv_lib::appContext_t* context = nullptr;
  bool automation = false;
  WebKitWebContext* web = nullptr;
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

// ---- serving the page --------------------------------------------------------------------

// The part of the address after the origin: the path with its query and fragment.
std::string RequestPath(const char* uri) {
  std::string_view rest(uri ? uri : "");
  auto scheme = rest.find("://");
  if (scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  auto path = rest.find_first_of("/?#");
  return std::string(path == std::string_view::npos ? "" : rest.substr(path));
}

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  auto served =
      Page_Serve(*View().context, RequestPath(webkit_uri_scheme_request_get_uri(request)));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The decompressed bytes belong to the response and are freed with it.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, served->contentType.c_str());
  if (served->policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- events to the page --------------------------------------------------------------------

void Deliver(window_t& window, const std::string& name, const std::string& payloadJson) {
  auto it = window.listens.find(name);
  if (window.view == nullptr || it == window.listens.end() || it->second.empty()) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payloadJson.c_str()));
  ++View().inFlight;
  webkit_web_view_call_async_javascript_function(
      window.view, kDeliver, -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        --View().inFlight;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
      },
      nullptr);
}

void OnActive(GObject*, GParamSpec*, gpointer data) {
  auto* window = static_cast<window_t*>(data);
  Deliver(*window, kFocusChanged, gtk_window_is_active(window->gtk) ? "true" : "false");
}

// ---- the bridge ----------------------------------------------------------------------------

// One pending reply to the page; answered exactly once, on the main thread.
struct reply_t {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  reply_t(WebKitScriptMessageReply* r, JSCContext* context)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(context))) {}
  reply_t(const reply_t&) = delete;
  reply_t& operator=(const reply_t&) = delete;
  ~reply_t() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

void Answer(const std::shared_ptr<reply_t>& pending, const answer_t& answer) {
  if (answer.ok) {
    JSCValue* value = jsc_value_new_string(pending->js, answer.text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending->reply, answer.text.c_str());
  }
}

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

bool FromOurScheme(WebKitWebView* view) {
  std::string_view uri(webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "");
  return uri.starts_with(std::string(kOrigin) + "/");
}

void Call(window_t& window, const std::string& message, const std::shared_ptr<reply_t>& pending) {
  auto parsed = dorv_lib::d_local::Json_ParseTree(message);
  if (!parsed || parsed->Find("cmd") == nullptr) return Answer(pending, Fail("Malformed call"));
  std::string command = Text(*parsed, "cmd");
  const jsonValue_t* argsIn = parsed->Find("args");
  jsonValue_t args = argsIn ? *argsIn : dorv_lib::d_local::Json_Object();
  route_t route = Page_Route(*View().context, command, window.label, FromOurScheme(window.view));
  if (route.kind == routeKind_t::Refused) return Answer(pending, Fail(route.refusal));
  if (route.kind == routeKind_t::ShellOperation) {
    return Answer(pending, ShellOperation(window, command, args));
  }
  // The responder may be called from a worker thread (Path_Set_f): the reply is always sent
  // from the main loop.
  auto respond = [pending](answer_t answer) {
    Sh_Post([pending, answer] { Answer(pending, answer); });
  };
  if (!dorv_lib::d_cmds::Sys_Invoke(Sh_App(), {command, std::move(args), respond})) {
    Answer(pending, Fail(Page_NotFound(command)));
  }
}

gboolean OnMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) {
  auto pending = std::make_shared<reply_t>(reply, jsc_value_get_context(value));
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::string message = text ? text : "";
  g_free(text);
  Call(*static_cast<window_t*>(data), message, pending);
  return TRUE;
}

// ---- navigation ----------------------------------------------------------------------------

bool IsOurs(std::string_view uri) { return uri.starts_with(std::string(kScheme) + ":"); }

bool IsWebPage(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://") || uri.starts_with("mailto:");
}

// The page stays on our scheme; a link to the web opens in the person's browser; nothing
// opens a window of its own.
gboolean OnDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                  gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (IsOurs(uri) && !newWindow) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  bool clicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (IsWebPage(uri) && (clicked || newWindow)) dorv_lib::d_os::Os_Open(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void OnLoad(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has none of the old one's listeners.
  if (event == WEBKIT_LOAD_STARTED) static_cast<window_t*>(data)->listens.clear();
}

// ---- making the view -----------------------------------------------------------------------

void MakeContext() {
  if (View().web) return;
  View().web =
      View().automation ? webkit_web_context_new_ephemeral() : webkit_web_context_get_default();
  WebKitWebContext* web = View().web;
  webkit_web_context_register_uri_scheme(web, kScheme.data(), OnSchemeRequest, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.data());
}

WebKitWebView* MakeView(window_t& window) {
  if (window.view) return window.view;
  MakeContext();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler,
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::dorv", G_CALLBACK(OnMessage),
                   &window);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", View().web, "user-content-manager", content,
                   "is-controlled-by-automation", View().automation, nullptr));
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecide), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoad), &window);
  gtk_container_add(GTK_CONTAINER(window.gtk), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  window.view = view;
  webkit_web_view_load_uri(view, (std::string(kOrigin) + "/" + window.page).c_str());
  return view;
}

WebKitWebView* OnAutomationView(WebKitAutomationSession*, gpointer) {
  window_t* main = Find("main");
  if (main == nullptr) return nullptr;
  Vw_Show("main");
  return main->view;
}

void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(OnAutomationView), nullptr);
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
  if (!automation) return;
  // WebKitWebDriver reaches the program through the context it allows automation on; the view
  // it drives is the window's own.
  MakeContext();
  webkit_web_context_set_automation_allowed(View().web, TRUE);
  g_signal_connect(View().web, "automation-started", G_CALLBACK(OnAutomationStarted), nullptr);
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
