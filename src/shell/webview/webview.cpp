// dorv-webview.so: the window's web view. It serves the page under our scheme, carries every call
// from the page through one script message handler with reply, sends events to the page as
// string arguments of a fixed function (never spliced into script text), keeps the page on our
// scheme, opens no window of its own, and lets WebKitWebDriver drive the view under automation.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/webview/api.h"

namespace dorv_shell {
namespace {

constexpr const char* kHandler = "dorv";
constexpr const char* kDispatch =
    "window.dispatchEvent(new CustomEvent('dorv:' + name, {detail: payload}));";
// The call completes once the page has drawn what the event changed: the page renders in a task
// after the dispatch, so the frame after next holds it, and the task after that frame's callbacks
// runs once it is drawn. A hidden page draws nothing, so its call completes at once. The frames
// it asks for are drawn even when nothing changed, so only a delivery that someone waits for
// asks for them.
constexpr const char* kDispatchUntilDrawn =
    "window.dispatchEvent(new CustomEvent('dorv:' + name, {detail: payload}));"
    "return new Promise((drawn) => {"
    "  if (document.visibilityState !== 'visible') return drawn();"
    "  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(drawn)));"
    "});";

const viewHost_t* host = nullptr;
WebKitWebContext* web = nullptr;
int views = 0;

// ---- serving the page --------------------------------------------------------------------

// The part of the address after the origin: the path with its query and fragment.
std::string RequestPath(const char* uri) {
  std::string_view rest(uri ? uri : "");
  auto scheme = rest.find("://");
  if (scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  auto path = rest.find_first_of("/?#");
  return std::string(path == std::string_view::npos ? "" : rest.substr(path));
}

void Refuse(WebKitURISchemeRequest* request, const std::string& why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  viewServed_t served = host->serve(RequestPath(webkit_uri_scheme_request_get_uri(request)));
  if (!served.found) return Refuse(request, served.error);
  // The decompressed bytes belong to the response and are freed with it.
  auto* body = new std::string(std::move(served.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, served.contentType.c_str());
  if (served.policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", served.policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- the bridge ----------------------------------------------------------------------------

// One pending reply to the page; answered exactly once.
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

struct viewData_t {
  std::string label;
  WebKitWebView* view = nullptr;
};

bool FromOurScheme(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with(host->origin + "/");
}

gboolean OnMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) {
  auto* view = static_cast<viewData_t*>(data);
  auto pending = std::make_shared<reply_t>(reply, jsc_value_get_context(value));
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  viewCall_t call{view->label, text ? text : "", FromOurScheme(view->view), nullptr};
  g_free(text);
  call.reply = [pending](bool ok, const std::string& answer) {
    if (!ok)
      return webkit_script_message_reply_return_error_message(pending->reply, answer.c_str());
    JSCValue* result = jsc_value_new_string(pending->js, answer.c_str());
    webkit_script_message_reply_return_value(pending->reply, result);
    g_object_unref(result);
  };
  host->call(std::move(call));
  return TRUE;
}

// ---- navigation ----------------------------------------------------------------------------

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
  if (uri.starts_with(host->scheme + ":") && !newWindow) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  bool clicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (IsWebPage(uri) && (clicked || newWindow)) host->openOutside(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void OnLoad(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) host->loadStarted(static_cast<viewData_t*>(data)->label);
}

// ---- the module's operations ---------------------------------------------------------------

// A context whose website data (the page's local storage) and cache live in dorv's own folders;
// WebKit's default places would be folders of their own, open to all. Under automation, or
// without those folders, nothing is kept.
WebKitWebContext* NewContext() {
  const std::optional<viewFolders_t> folders = host->automation ? std::nullopt : host->folders();
  if (!folders) return webkit_web_context_new_ephemeral();
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", folders->data.c_str(),
                                      "base-cache-directory", folders->cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  return context;
}

void MakeContext() {
  if (web) return;
  // Our own context rather than the default one, which lives as long as the process: releasing
  // it ends the network process.
  web = NewContext();
  // One page of our own, served from memory: no cache of other pages to keep.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web, host->scheme.c_str(), OnSchemeRequest, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, host->scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, host->scheme.c_str());
}

void* MakeView(void* window, const std::string& label, const std::string& url) {
  MakeContext();
  // Freed with the content manager's handler; the view holds the manager, so the data outlives
  // the view's own handlers too.
  auto* data = new viewData_t{label, nullptr};
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler,
                                                                         nullptr);
  g_signal_connect_data(
      content, "script-message-with-reply-received::dorv", G_CALLBACK(OnMessage), data,
      [](gpointer p, GClosure*) { delete static_cast<viewData_t*>(p); }, GConnectFlags(0));
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                   "is-controlled-by-automation", host->automation, nullptr));
  g_object_unref(content);
  data->view = view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecide), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoad), data);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, url.c_str());
  ++views;
  return view;
}

void ReleaseView(void* view) {
  // The window holds the view's only reference: taking it out of the window finalizes it, and
  // WebKit ends the view's web process.
  gtk_widget_destroy(GTK_WIDGET(view));
  if (--views > 0 || host->automation || web == nullptr) return;
  // The automation session lives on its context, so under automation the context stays.
  g_object_unref(web);
  web = nullptr;
}

void Deliver(void* view, const std::string& name, const std::string& payload, bool untilDrawn,
             std::function<void()> done) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  auto* box = new std::function<void()>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(view), untilDrawn ? kDispatchUntilDrawn : kDispatch, -1,
      g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        (*then)();
      },
      box);
}

WebKitWebView* OnAutomationView(WebKitAutomationSession*, gpointer) {
  return WEBKIT_WEB_VIEW(host->automationView());
}

void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(OnAutomationView), nullptr);
}

void AllowAutomation() {
  MakeContext();
  webkit_web_context_set_automation_allowed(web, TRUE);
  g_signal_connect(web, "automation-started", G_CALLBACK(OnAutomationStarted), nullptr);
}

const viewApi_t kApi = {MakeView, Deliver, AllowAutomation, ReleaseView};

}  // namespace
}  // namespace dorv_shell

extern "C" __attribute__((visibility("default"))) const dorv_shell::viewApi_t* dorv_view_init(
    const dorv_shell::viewHost_t* h) {
  dorv_shell::host = h;
  return &dorv_shell::kApi;
}
