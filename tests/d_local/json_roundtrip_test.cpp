// Every record reads back from what its writers write, on both routes and in both layouts.
#include <gtest/gtest.h>

#include "d_local/json.h"

using namespace dorv_lib::d_local;

namespace {

// Filled by position, so the order must follow the fields of rule_t: the three lists are exe, args
// and any. The quotes in the name force the writer to escape.
rule_t SampleRule() {
  return {"go.test",      "go test \"x\"",    {"go"},       {"test"},
          {"-run", "-v"}, lane_t::Background, kind_t::Test, true,
          false,          family_t::Go,       true};
}

// The trailing tab in the command needs an escape, and the empty optional makes the writer produce
// a null. Fractions such as 123.5 and 512.25 are exact in binary, so rounding can't blur the
// comparison.
work_t SampleWork() {
  return {"12.34",
          "go test",
          "go test ./... \t",
          "go",
          kind_t::Test,
          lane_t::Background,
          "go test",
          std::nullopt,
          step_t::Quiet,
          123.5f,
          7,
          512.25f,
          false,
          true,
          2};
}

// The time doesn't fit in 32 bits, so a reader that narrowed it would be caught.
point_t SamplePoint() { return {1700000000123, 99.5f, 4.25f, 0, pressure_t::Strained}; }

// Declared without a general body, so a type added to recordTypes without its own sample fails to
// build instead of being tested with an empty record.
template <class T>
T Sample();
template <>
point_t Sample() {
  return SamplePoint();
}
template <>
thresholds_t Sample() {
  return {55, 85.5f, 6, 18};
}
template <>
focus_t Sample() {
  return {true, "obs"};
}
template <>
work_t Sample() {
  return SampleWork();
}
template <>
action_t Sample() {
  return {1700000000999,  "cargo", kind_t::Build,    step_t::Normal,
          step_t::Fenced, 3,       pressure_t::Busy, true};
}
template <>
update_t Sample() {
  return {"0.2.0", "https://example.invalid/dorv/0.2.0"};
}
template <>
snapshotEvent_t Sample() {
  // Set by name and not by position, which leaves members not listed at their defaults.
  snapshotEvent_t s;
  s.seq = 9;
  s.point = SamplePoint();
  s.smooth = 51.5f;
  s.steering = true;
  s.focus = {false, "code"};
  s.cores = 16;
  s.reserved = 2;
  s.steered = 4;
  s.processes = 600;
  // Two entries, so that the separator between records in a list is written and read too.
  s.work = {SampleWork(), SampleWork()};
  s.actions = {Sample<action_t>()};
  s.thresholds = Sample<thresholds_t>();
  s.probe = true;
  s.tickMsec = 3.5f;
  s.dorvCpu = 0.75f;
  // The optional update is filled here; left empty, only its null would be tried.
  s.update = Sample<update_t>();
  return s;
}
template <>
procView_t Sample() {
  procView_t v;
  v.pid = 4242;
  v.ppid = 1;
  // Above 2^53, where a double can no longer hold each integer, so this value belongs on the
  // integer path all the way.
  v.created = 133500000000000000;
  v.exe = "node";
  v.title = "vitest";
  v.command = "node vitest run";
  v.cpu = 12;
  v.memoryMb = 80.5f;
  v.lane = lane_t::Flexible;
  v.kind = kind_t::Test;
  v.group = "4242.133500000000000000";
  v.groupTitle = "vitest";
  v.rule = "vitest";
  v.agent = "Claude Code";
  v.step = step_t::Lowered;
  v.target = step_t::Quiet;
  v.held = held_t::Starved;
  v.note = "got no CPU";
  return v;
}
template <>
stall_t Sample() {
  return {1700000000000, 150.5f, "code", 0.5f, false};
}
template <>
rule_t Sample() {
  return SampleRule();
}
template <>
settings_t Sample() {
  // Only some members are set; the others go through the round trip with their defaults.
  settings_t s;
  s.reserve = 3;
  s.rules = {SampleRule()};
  s.off = {"go.build"};
  s.focusApps = {"obs64", "zoom"};
  return s;
}
template <>
settingsEvent_t Sample() {
  return {Sample<settings_t>()};
}
template <>
closingEvent_t Sample() {
  return {};
}
template <>
policy_t Sample() {
  return {lane_t::Background, true, step_t::Normal, step_t::Lowered, step_t::Quiet, step_t::Quiet};
}
template <>
constants_t Sample() {
  constants_t c;
  c.policy = {Sample<policy_t>()};
  c.cores = 8;
  c.canSteer = false;
  c.steerNote = "Watching only";
  // Explicitly empty, so this record also covers a null text.
  c.pathLink = std::nullopt;
  c.builtin = {SampleRule()};
  return c;
}
template <>
levers_t Sample() {
  // All the optional levers are filled, including the list at the end, which the journal test
  // leaves empty.
  return {PRIORITY_IDLE, 0xF, 5, 0, pairU32_t{1, 0}, std::vector<uint32_t>{7, 9}};
}
template <>
touched_t Sample() {
  touched_t t;
  t.pid = 77;
  // Negative, so the signed reader is used on both routes.
  t.created = -3;
  t.original = Sample<levers_t>();
  t.step = step_t::Fenced;
  return t;
}
template <>
apiFile_t Sample() {
  // 65535 is the largest port a u16 holds, and 4000000000 is above the signed 32-bit maximum of
  // 2147483647, so a reader with too narrow or signed a type fails here.
  return {65535, 4000000000u, "00ff"};
}

// Serves as the equality test for records: two are taken as equal when their compact text is the
// same, so the types need no comparison operator of their own.
template <class T>
std::string Compact(const T& v) {
  std::string s;
  Json_Write(v, s);
  return s;
}

}  // namespace

// Carries no state; it exists so that the suite can be instantiated once for each type in
// recordTypes.
template <class T>
class JsonRoundTrip : public ::testing::Test {};

using recordTypes =
    ::testing::Types<point_t, thresholds_t, focus_t, work_t, action_t, update_t, snapshotEvent_t,
                     procView_t, stall_t, rule_t, settings_t, settingsEvent_t, closingEvent_t,
                     policy_t, constants_t, levers_t, touched_t, apiFile_t>;
TYPED_TEST_SUITE(JsonRoundTrip, recordTypes);

// The compact text is the reference. Each route has to turn either layout back into a record that
// writes exactly this text again.
TYPED_TEST(JsonRoundTrip, BothRoutesAndBothLayoutsGiveTheSameRecord) {
  const TypeParam v = Sample<TypeParam>();
  const std::string compact = Compact(v);
  std::string pretty;
  Json_Pretty(v, pretty);

  for (const std::string& text : {compact, pretty}) {
    // First route: straight from text to record, without a tree in between.
    auto viaText = Json_Read<TypeParam>(text);
    ASSERT_TRUE(viaText) << viaText.error;
    EXPECT_EQ(Compact(*viaText), compact);

    auto tree = Json_ParseTree(text);
    ASSERT_TRUE(tree) << tree.error;
    // Second route: the same text goes through a parsed tree, where numbers already have their
    // kind before the record's readers see them.
    auto viaTree = Json_Take<TypeParam>(*tree);
    ASSERT_TRUE(viaTree) << viaTree.error;
    EXPECT_EQ(Compact(*viaTree), compact);
  }

  // Here the tree is built from the record itself and never was text, so a difference between
  // built and parsed trees shows up only at this point.
  auto fromBuiltTree = Json_Take<TypeParam>(Json_Tree(v));
  ASSERT_TRUE(fromBuiltTree) << fromBuiltTree.error;
  EXPECT_EQ(Compact(*fromBuiltTree), compact);

  // A list of them, as the API's array bodies carry.
  std::vector<TypeParam> list{v, v};
  // Two equal elements are enough to show that reading one record stops at its end and leaves the
  // comma and the next record to the list.
  auto listBack = Json_Read<std::vector<TypeParam>>(Compact(list));
  ASSERT_TRUE(listBack) << listBack.error;
  EXPECT_EQ(Compact(*listBack), Compact(list));
}
