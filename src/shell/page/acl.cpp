/*
 * Decides where a page's call goes by its name, the window's label and the page's origin. Names
 * without the shell prefix pass straight through as page commands. The others must first match a
 * permission, by exact command and label pattern, and then be in the fixed list of provided
 * operations. Nothing here keeps state or runs the operation.
 */
#include "shell/page/acl.h"

#include <algorithm>
#include <array>

namespace dorv_shell {
namespace {

constexpr std::string_view kShellPrefix = "plugin:";

// Must stay in step with the branches of ShellOperation in the bridge: a name missing here is
// refused even when granted.
constexpr std::array<std::string_view, 11> kProvided = {
    "plugin:window|close",           "plugin:window|minimize",
    "plugin:window|toggle_maximize", "plugin:window|internal_toggle_maximize",
    "plugin:window|start_dragging",  "plugin:window|start_resize_dragging",
    "plugin:window|is_focused",      "plugin:event|listen",
    "plugin:event|unlisten",         "plugin:event|emit",
    "plugin:event|emit_to",
};

}  // namespace

bool Page_Glob(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    // Tries each length for the star, from nothing up to the whole text; the `<=` lets "main*"
    // match "main", where the star is left with an empty rest.
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (Page_Glob(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern.front() != '?' && pattern.front() != text.front()) return false;
  return Page_Glob(pattern.substr(1), text.substr(1));
}

bool Page_Granted(const std::vector<dorv_lib::permission_t>& permissions, std::string_view command,
                  std::string_view label, bool ownOrigin) {
  if (!ownOrigin) return false;
  return std::any_of(permissions.begin(), permissions.end(), [&](const auto& p) {
    return p.command == command && Page_Glob(p.windowPattern, label);
  });
}

bool Page_Provided(std::string_view command) {
  return std::find(kProvided.begin(), kProvided.end(), command) != kProvided.end();
}

std::string Page_NotFound(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

route_t Page_Route(const dorv_lib::appContext_t& context, std::string_view command,
                   std::string_view label, bool ownOrigin) {
  if (!command.starts_with(kShellPrefix)) return {routeKind_t::PageCommand, {}};
  // Permission comes first, so an unknown name that is not granted reads as "not allowed" and only
  // a granted one as "not found".
  if (!Page_Granted(context.permissions, command, label, ownOrigin)) {
    return {routeKind_t::Refused, "Command " + std::string(command) + " not allowed by ACL"};
  }
  if (!Page_Provided(command)) return {routeKind_t::Refused, Page_NotFound(command)};
  return {routeKind_t::ShellOperation, {}};
}

}  // namespace dorv_shell
