// The type descriptions the page's bindings are written from.
#include "d_local/types.h"

#include <gtest/gtest.h>

#include "front/d_cmds/commands.h"

namespace {

using namespace dorv_lib::d_local;

// Event names are split at capitals and underscores and joined by hyphens, and the binding is the
// same name in camel case. A command's binding drops the underscores, lowers the first letter and
// keeps the inner capitals: S_SetReserve_f becomes sSetReserveF.
TEST(TypeDescriptions, NamesFollowTheTypeAndCommandNames) {
  struct row_t {
    std::string_view in, event, binding;
  };
  for (const row_t& row : {row_t{"snapshotEvent_t", "snapshot-event-t", "snapshotEventT"},
                           row_t{"closingEvent_t", "closing-event-t", "closingEventT"},
                           row_t{"settingsEvent_t", "settings-event-t", "settingsEventT"}}) {
    EXPECT_EQ(Ts_EventName(row.in), row.event);
    EXPECT_EQ(Ts_EventBinding(row.in), row.binding);
  }
  EXPECT_EQ(Ts_CommandBinding("D_Constants_f"), "dConstantsF");
  EXPECT_EQ(Ts_CommandBinding("S_SetReserve_f"), "sSetReserveF");
  EXPECT_EQ(Ts_CommandBinding("Gov_Spare_f"), "govSpareF");
  EXPECT_EQ(Ts_CommandBinding("Path_Get_f"), "pathGetF");
}

// Both calls fill the same map, so the twenty types are counted only after the events have added
// theirs. The checks below go by position, so a command inserted earlier in the list shifts them.
TEST(TypeDescriptions, TwentyFourCommandsTwentyNamedTypesThreeEvents) {
  tsTypes_t types;
  auto commands = dorv_lib::d_cmds::Sys_Commands(types);
  auto events = dorv_lib::d_cmds::Sys_Events(types);
  // Stops the test on a wrong count, before the fixed indexes up to 23 are used.
  ASSERT_EQ(commands.size(), 24u);
  EXPECT_EQ(types.size(), 20u);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "snapshot-event-t");
  EXPECT_EQ(events[2].payload, "closingEvent_t");

  int async = 0;
  // Each flag adds 0 or 1. A total of one, with the flag set at index 19, shows that no other
  // command is async.
  for (const tsCommand_t& c : commands) async += c.async;
  EXPECT_EQ(async, 1);
  EXPECT_TRUE(commands[19].async);
  EXPECT_EQ(commands[19].name, "Path_Set_f");
  EXPECT_FALSE(commands[3].result.has_value()) << "D_Quit_f answers nothing of its own";
  ASSERT_EQ(commands[23].args.size(), 2u);
  EXPECT_EQ(commands[23].args[1].name, "lane");
  EXPECT_EQ(commands[23].args[1].type.name, "lane_t");
}

TEST(TypeDescriptions, MembersKeepTheWritersTypes) {
  tsTypes_t types;
  dorv_lib::d_cmds::Sys_Commands(types);
  dorv_lib::d_cmds::Sys_Events(types);
  // An unknown type throws from at() and fails the test, while an unknown member gives a default
  // tsType_t, whose kind is then compared.
  auto member = [&](const std::string& type, const std::string& name) {
    for (const tsMember_t& m : types.at(type).members)
      if (m.name == name) return m.type;
    return tsType_t{};
  };
  // The same member name is a float in the snapshot and a whole number in the constants.
  EXPECT_EQ(member("snapshotEvent_t", "tickMsec").kind, tsKind_t::F32);
  EXPECT_EQ(member("constants_t", "tickMsec").kind, tsKind_t::U32);
  EXPECT_EQ(member("point_t", "at").kind, tsKind_t::U64);
  EXPECT_EQ(member("snapshotEvent_t", "update").kind, tsKind_t::OrNull);
  EXPECT_EQ(types.at("update_t").module, "dorv_lib::d_update");
  EXPECT_FALSE(types.at("settingsEvent_t").camelCase);
  EXPECT_TRUE(types.at("lane_t").isEnum);
  EXPECT_EQ(types.at("lane_t").variants.front(), "Responsive");
  // variants holds the C++ names and strings the written ones, here compared at the same position.
  EXPECT_EQ(types.at("lane_t").strings.front(), "responsive");
  EXPECT_TRUE(types.at("closingEvent_t").members.empty());
}

}  // namespace
