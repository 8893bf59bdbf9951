// The window's permissions: which shell operations the page may call.
#include "shell/page/acl.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace dorv_shell;

// Checks the table of grants and the decision that rests on it. One test counts the grants, one
// sends calls through Page_Route with different window labels and origins, and one tries the glob
// matcher on window labels. Each test builds what it needs, so they can run in any order.
TEST(WindowPermissions, NinetySevenGrantedToTheMainWindow) {
  auto permissions = dorv_lib::Sys_Permissions();
  EXPECT_EQ(permissions.size(), 97u);
  // The set drops repeats, so a command granted twice would leave the list at 97 entries but bring
  // the distinct count below 97.
  std::set<std::string> distinct;
  for (const auto& p : permissions) {
    distinct.insert(p.command);
    EXPECT_EQ(p.windowPattern, "main");
  }
  EXPECT_EQ(distinct.size(), 97u);
}

TEST(WindowPermissions, RoutesEachCall) {
  auto context = dorv_lib::Sys_MakeContext({});
  struct row_t {
    std::string_view command, label;
    bool ownOrigin;
    routeKind_t kind;
    std::string_view refusal;
  };
  // Page commands pass whatever the label and origin, as the "other" row shows. Shell operations
  // need both: closing the window passes from "main" with its own origin and is refused when
  // either one differs. The refusal text also separates "not allowed by ACL" from "not found".
  for (const row_t& row : {
           row_t{"S_Get_f", "main", true, routeKind_t::PageCommand, ""},
           row_t{"S_Get_f", "other", false, routeKind_t::PageCommand, ""},
           row_t{"plugin:window|close", "main", true, routeKind_t::ShellOperation, ""},
           row_t{"plugin:window|start_resize_dragging", "main", true, routeKind_t::ShellOperation,
                 ""},
           row_t{"plugin:event|listen", "main", true, routeKind_t::ShellOperation, ""},
           row_t{"plugin:window|is_focused", "main", true, routeKind_t::ShellOperation, ""},
           row_t{"plugin:window|hide", "main", true, routeKind_t::Refused,
                 "Command plugin:window|hide not allowed by ACL"},
           row_t{"plugin:app|exit", "main", true, routeKind_t::Refused,
                 "Command plugin:app|exit not allowed by ACL"},
           row_t{"plugin:window|close", "second", true, routeKind_t::Refused,
                 "Command plugin:window|close not allowed by ACL"},
           row_t{"plugin:window|close", "main", false, routeKind_t::Refused,
                 "Command plugin:window|close not allowed by ACL"},
           row_t{"plugin:menu|popup", "main", true, routeKind_t::Refused,
                 "Command plugin:menu|popup not found"},
       }) {
    route_t route = Page_Route(context, row.command, row.label, row.ownOrigin);
    EXPECT_EQ(route.kind, row.kind) << row.command << " in " << row.label;
    EXPECT_EQ(route.refusal, row.refusal) << row.command << " in " << row.label;
  }
}

TEST(WindowPermissions, GlobPatterns) {
  EXPECT_TRUE(Page_Glob("main", "main"));
  EXPECT_FALSE(Page_Glob("main", "mainx"));
  EXPECT_TRUE(Page_Glob("m*", "main"));
  EXPECT_TRUE(Page_Glob("m?in", "main"));
  // An empty pattern matches no label here; it does not act as a wildcard.
  EXPECT_FALSE(Page_Glob("", "main"));
}

}  // namespace
