// The window's permissions: which of the shell's own operations ("plugin:window|close") a page
// may call. The program's own page commands carry no permission.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/context.h"

namespace dorv_shell {

// A label against a window pattern: "*" matches any run of characters, "?" one character.
bool Page_Glob(std::string_view pattern, std::string_view text);

// Whether a permission grants `command` to a page in the window `label`; pages that are not of
// our own origin are granted nothing.
bool Page_Granted(const std::vector<dorv_lib::permission_t>& permissions, std::string_view command,
                  std::string_view label, bool ownOrigin);

// The shell operations this shell provides (a granted operation it lacks is "not found").
bool Page_Provided(std::string_view command);

enum class routeKind_t { PageCommand, ShellOperation, Refused };

struct route_t {
  routeKind_t kind = routeKind_t::Refused;
  std::string refusal;  // for Refused: the text the page's call is rejected with
};

// Where one call from the page goes: a shell operation that is granted and provided, a page
// command (anything not named "plugin:..."), or a refusal ("Command {} not allowed by ACL",
// "Command {} not found").
route_t Page_Route(const dorv_lib::appContext_t& context, std::string_view command,
                   std::string_view label, bool ownOrigin);

// "Command {} not found": the answer for a name that is neither a page command nor provided.
std::string Page_NotFound(std::string_view command);

}  // namespace dorv_shell
