// The bridge: every call from a page is routed by the window's permissions to a shell operation
// on its window, or to the page commands; and the page's scheme is answered from the embedded
// page.
#include <gtk/gtk.h>

#include <optional>

#include "d_local/json.h"
#include "front/d_cmds/commands.h"
#include "lib/sys.h"
#include "shell/page/acl.h"
#include "shell/page/serve.h"
#include "shell/view.h"
#include "shell/windows.h"

namespace dorv_shell {
namespace {

using dorv_lib::d_cmds::answer_t;
using dorv_lib::d_local::jsonValue_t;

using reply_t = std::function<void(bool ok, const std::string& text)>;

void Answer(const reply_t& reply, const answer_t& answer) { reply(answer.ok, answer.text); }

// A success carries JSON, so an operation with nothing to return answers the literal "null"; a
// failure carries plain text.
answer_t Ok(std::string json) { return {true, std::move(json)}; }
answer_t Fail(std::string text) { return {false, std::move(text)}; }

// Gives an empty string when the argument is missing or is not text, so callers can't tell those
// cases from an empty value.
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

// Hands the drag to GTK as if button 1 were held at the pointer's present place; no coordinates
// are read from the call. An edge makes it a resize, none a move.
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

// Asks the program first: the run handler gets the event by reference and may set `prevent` before
// the dispatch returns. Otherwise the window is hidden here, not destroyed.
answer_t Close(window_t& window) {
  dorv_lib::runEvent_t event;
  event.kind = dorv_lib::runKind_t::CloseRequested;
  event.label = window.label;
  Sh_DispatchRun(event);
  if (!event.prevent) gtk_widget_hide(GTK_WIDGET(window.gtk));
  return Ok("null");
}

// Ids come from one counter shared by all windows, so two registrations never get the same one.
// The page needs the id, with the same event name, to unlisten.
answer_t Listen(window_t& window, const jsonValue_t& args) {
  uint64_t id = ++View().nextListener;
  window.listens[Text(args, "event")].insert(id);
  return Ok(std::to_string(id));
}

answer_t Unlisten(window_t& window, const jsonValue_t& args) {
  const jsonValue_t* id = args.Find("eventId");
  // The id must be an unsigned integer and is erased only under the named event; an id already
  // gone changes nothing and is still answered with "null".
  if (id && id->type == dorv_lib::d_local::jsonType_t::UInt) {
    window.listens[Text(args, "event")].erase(id->uint);
  }
  return Ok("null");
}

// An empty target reaches every window, which is how plain emit uses it; otherwise the label must
// match exactly. A target that matches no window is still a success.
answer_t Emit(const jsonValue_t& args, const std::string& target) {
  for (auto& [label, window] : View().windows) {
    if (target.empty() || target == label)
      Deliver(*window, Text(args, "event"), Text(args, "payload"));
  }
  return Ok("null");
}

// Runs after Page_Route has granted the command. A new operation needs a branch here and its name
// in `kProvided`, or the route refuses it before this is reached.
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
  // Reached only if `kProvided` lists a name that has no branch above.
  return Fail(Page_NotFound(command));
}

}  // namespace

void Br_Call(viewCall_t call) {
  window_t* window = Find(call.label);
  auto parsed = dorv_lib::d_local::Json_ParseTree(call.message);
  if (!window || !parsed || parsed->Find("cmd") == nullptr) {
    return Answer(call.reply, Fail("Malformed call"));
  }
  std::string command = Text(*parsed, "cmd");
  const jsonValue_t* argsIn = parsed->Find("args");
  // A call without "args" gets an empty object, so lookups in it simply find nothing.
  jsonValue_t args = argsIn ? *argsIn : dorv_lib::d_local::Json_Object();
  route_t route = Page_Route(*View().context, command, window->label, call.ownOrigin);
  if (route.kind == routeKind_t::Refused) return Answer(call.reply, Fail(route.refusal));
  if (route.kind == routeKind_t::ShellOperation) {
    return Answer(call.reply, ShellOperation(*window, command, args));
  }
  // The responder may be called from a worker thread (Path_Set_f): the reply is always sent
  // from the main loop.
  reply_t reply = call.reply;
  // Holds its own copy of the reply, because it may be called after Br_Call has returned.
  auto respond = [reply](answer_t answer) { Sh_Post([reply, answer] { Answer(reply, answer); }); };
  static const dorv_lib::d_cmds::host_t host = dorv_lib::Sys_PageHost(Sh_App());
  // The name is copied into the request, so it is still there for the refusal; a false return
  // means the command was not taken, and the answer is sent from here.
  if (!dorv_lib::d_cmds::Sys_Invoke(host, {command, std::move(args), respond})) {
    Answer(reply, Fail(Page_NotFound(command)));
  }
}

viewServed_t Br_Serve(const std::string& requestPath) {
  auto served = Page_Serve(*View().context, requestPath);
  if (!served) return {false, {}, {}, std::nullopt, served.error};
  return {
      true, std::move(served->body), std::move(served->contentType), std::move(served->policy), {}};
}

}  // namespace dorv_shell
