/*
 * Puts together the fixed description of the application that the shell builds its window from:
 * names, version, window sizes, security policy, icon and the operations the page may call.
 * `Sys_MakeContext` fills the record and gets its permissions from `Sys_Permissions`, which
 * flattens the table in `GrantedAreas` into one entry per operation. The page's assets are the
 * only input; the rest is constant.
 */
#include "lib/context.h"

#include <string_view>

namespace dorv_lib {
namespace {

#include "lib/icon_pixels.inc"

// The command bridge's HTTP origin when the custom scheme is not available.
constexpr std::string_view kBridgeOrigin = "http://ipc.localhost";

// One group of shell operations; `name` becomes the part before the bar in each command.
struct area_t {
  const char* name;
  std::vector<const char*> operations;
};

// The core's default sets, plus the five window operations the page's own frame needs because
// the window has no system decorations.
const std::vector<area_t>& GrantedAreas() {
  // Built on the first call and shared after that. An operation added or taken out here changes
  // the count of 97 given in the header.
  static const std::vector<area_t> areas = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "start_dragging",
        "start_resize_dragging",
        "theme",
        "title",
        "toggle_maximize"}},
  };
  return areas;
}

}  // namespace

std::vector<permission_t> Sys_Permissions() {
  std::vector<permission_t> granted;
  for (const area_t& area : GrantedAreas()) {
    for (const char* operation : area.operations) {
      // "window" and "close" make "plugin:window|close". The pattern "main" has to match the label
      // set in `Sys_MakeContext`, or that window is granted nothing.
      granted.push_back({std::string("plugin:") + area.name + "|" + operation, "main"});
    }
  }
  return granted;
}

appContext_t Sys_MakeContext(assets_t assets) {
  appContext_t context;
  context.productName = "Dorv";
  // The same version stands as numbers in `package` below and as `kRunningVersion` in the update
  // check; if they part, the check compares against another version than the one shown here.
  context.version = "0.1.2";
  context.identifier = "com.ombrixworks.dorv";

  // Fields not set here keep the defaults of `window_t`: the window starts hidden and without
  // decorations, and `Sys_Setup` has it shown later unless "--tray" was given.
  window_t main;
  main.label = "main";
  main.title = "Dorv";
  main.page = "index.html";
  main.width = 1080;
  main.height = 720;
  main.minWidth = 760;
  main.minHeight = 560;
  context.windows.push_back(main);

  context.securityPolicy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
      "data:; connect-src ipc: ";
  // The text above ends in a space, so the origin becomes a second source of connect-src, after
  // "ipc:".
  context.securityPolicy += kBridgeOrigin;
  context.devUrl = "http://127.0.0.1:1430/";
  context.distFolder = "../dist";
  context.bundleIcons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  context.minimumSystem = "10.13";
  context.package = {"Dorv",
                     {0, 1, 2},
                     "Ombrixworks",
                     "Dorv: keeps a busy PC steady while agents run tests, builds and servers",
                     "dorv"};
  context.permissions = Sys_Permissions();
  // Moves only pointers and sizes: the slot table and the files' bytes must outlive the context.
  context.assets = std::move(assets);
  // Points at the pixels without copying them: 32 * 32 * 4 = 4096 bytes.
  context.icon = {kIconPixels, 32, 32};
  return context;
}

}  // namespace dorv_lib
