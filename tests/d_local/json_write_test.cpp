// The one JSON form as written: number and string forms, compact and pretty layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "d_local/json.h"

using namespace dorv_lib::d_local;

namespace {

// Json_AppendF32 adds to the string it is given, so starting from an empty one leaves just the
// number's own text to compare.
std::string F32(float v) {
  std::string s;
  Json_AppendF32(v, s);
  return s;
}

std::string Text(std::string_view v) {
  std::string s;
  Json_AppendText(v, s);
  return s;
}

// T picks what Json_Write puts out, so the one helper serves structs and optionals alike. The
// string starts empty, which lets a test compare the whole result.
template <class T>
std::string Compact(const T& v) {
  std::string s;
  Json_Write(v, s);
  return s;
}

}  // namespace

// Digits are the fewest that read back as the same float, and whole values keep a ".0". The plain
// form runs from 0.000001 to just below 1e13, with an exponent outside that range: 1.5e-7 stays
// "1.5e-7" while 0.000001 is spelled out. 9999998779392 needs only seven digits to be told from
// its neighbours, so zeros fill the rest. Zero keeps its sign, and NaN and both infinities become
// null because JSON has no form for them.
TEST(JsonFloatForm, ShortestRoundTripWithPointAndExponentBounds) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    const char* out;
  } cases[] = {
      {2.0f, "2.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {100.0f, "100.0"},
      {1000000.0f, "1000000.0"},
      {1e13f, "1e+13"},
      {2.5e20f, "2.5e+20"},
      {9999998779392.0f, "9999999000000.0"},  // the float just below 1e13
      {0.0000001f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {0.000001f, "0.000001"},
      {0.25f, "0.25"},
      {123456.75f, "123456.75"},
      {12.5f, "12.5"},
      {-3.75f, "-3.75"},
      {0.1f, "0.1"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e-45f, "1e-45"},
      {std::nanf(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  // The expected text is also the failure label, since a NaN or a rounded float printed by itself
  // would not show which row failed.
  for (const auto& c : cases) EXPECT_EQ(F32(c.in), c.out) << c.out;
}

// 0x7F800000 is the bit pattern of infinity, so stopping below it keeps each value finite, and the
// clear sign bit keeps it positive. Starting at 1 takes in the smallest subnormal. The step is odd
// and gives about 28,700 values, with low mantissa bits varying along with the exponent.
TEST(JsonFloatForm, EveryWrittenFloatReadsBackExactly) {
  // A spread of bit patterns across the whole finite range.
  for (uint64_t bits = 1; bits < 0x7F800000u; bits += 0x00012345u) {
    uint32_t b = static_cast<uint32_t>(bits);
    float f;
    // Copying the bytes reinterprets the bits as a float without breaking the aliasing rules, as a
    // pointer cast would.
    std::memcpy(&f, &b, sizeof f);
    auto back = Json_Read<float>(F32(f));
    // A failed read holds no value, so the test must stop here before the result is dereferenced.
    ASSERT_TRUE(back) << F32(f) << ": " << back.error;
    // Exact equality is intended: a near match would hide a missing last digit.
    EXPECT_EQ(*back, f) << F32(f);
  }
}

TEST(JsonText, EscapesControlsAndKeepsEverythingElse) {
  const struct {
    // A std::string rather than a C string, because one row holds a NUL in the middle and needs
    // its length of 5 given explicitly.
    std::string in;
    const char* out;
  } cases[] = {
      {"a\tb\nc\x01", R"("a\tb\nc\u0001")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"\b\f\r\x1f", R"("\b\f\r\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"a/b \x7f caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80",
       "\"a/b \x7f caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80\""},
      // Invalid UTF-8 becomes U+FFFD, so the output stays valid.
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
      {"cut\xe2\x80", "\"cut\xef\xbf\xbd\xef\xbf\xbd\""},
      {"sur\xed\xa0\x80", "\"sur\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"over\xc0\xaf", "\"over\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.in), c.out);
}

// The replacement happens on writing, so the round trip succeeds but does not restore the name:
// the byte fe comes back as the three bytes of U+FFFD.
TEST(JsonWrite, InvalidUtf8ReadsBackAsReplacement) {
  rule_t r;
  r.name = "x\xfe";
  std::string s;
  Json_WriteRule(r, s);
  auto back = Json_Read<rule_t>(s);
  ASSERT_TRUE(back) << back.error;
  EXPECT_EQ(back->name, "x\xef\xbf\xbd");
}

// An empty optional and a NaN both come out as null, so a reader can't tell them apart. Members
// are never left out, and those not set here show their defaults, as in "memoryMb":0.0.
TEST(JsonWrite, AbsentAndNonFiniteValuesAreNull) {
  work_t w;
  w.id = "12.345";
  w.cpu = std::nanf("");
  EXPECT_EQ(Compact(w),
            R"({"id":"12.345","title":"","command":"","exe":"","kind":"other","lane":"responsive",)"
            R"("rule":null,"agent":null,"step":"normal","cpu":null,"processes":0,"memoryMb":0.0,)"
            R"("spared":false,"foreground":false,"relieved":0})");

  // The initializers are positional, in the order at, ms, exe, ran, answered. Reordering the
  // struct's members would silently change what this row means.
  stall_t st{1700000000123, 250.5f, "code", std::nullopt, true};
  EXPECT_EQ(Compact(st),
            R"({"at":1700000000123,"ms":250.5,"exe":"code","ran":null,"answered":true})");

  procView_t v;
  // A negative value shows that this member is written as a signed number.
  v.created = -5;
  std::string pv = Compact(v);
  EXPECT_NE(pv.find(R"("created":-5,)"), std::string::npos);
  // The closing brace in the searched text pins held and note as the last two members, while the
  // rest of the view is left open.
  EXPECT_NE(pv.find(R"("held":null,"note":null})"), std::string::npos);
  v.held = held_t::Focused;
  v.note = "n";
  EXPECT_NE(Compact(v).find(R"("held":"focused","note":"n"})"), std::string::npos);
}

// Whole numbers in the initializers still come out with ".0" where the member is a float: 60 is
// written as 60.0, while seq stays 1. Empty lists are written as [] and absent members as null.
TEST(JsonWrite, SnapshotAndEvents) {
  snapshotEvent_t s;
  s.seq = 1;
  s.point = {1700000000000, 12.5f, 0.25f, 0, pressure_t::Busy};
  s.thresholds = {60, 85, 8, 20};
  EXPECT_EQ(
      Compact(s),
      R"({"seq":1,"point":{"at":1700000000000,"cpu":12.5,"latency":0.25,"front":0.0,)"
      R"("pressure":"busy"},"smooth":0.0,"steering":false,"focus":{"manual":false,"app":null},)"
      R"("cores":0,"reserved":0,"steered":0,"processes":0,"work":[],"actions":[],)"
      R"("thresholds":{"busy":60.0,"strained":85.0,"busyLag":8.0,"strainLag":20.0},)"
      R"("probe":false,"tickMsec":0.0,"dorvCpu":0.0,"update":null,"lease":null,)"
      R"("canSteer":null,"steerNote":null})");
  // A type with no members still has to be an object, not null or empty text.
  EXPECT_EQ(Compact(closingEvent_t{}), "{}");
  settingsEvent_t e;
  std::string se;
  Json_WriteSettingsEvent(e, se);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // ignores the remaining settings.
  EXPECT_EQ(se.rfind(R"({"settings":{"steering":true,)", 0), 0u);
  EXPECT_EQ(Compact(std::optional<snapshotEvent_t>{}), "null");
}

// Only the policy is set. The other values are defaults and are pinned too, so changing one of
// them, the version included, means changing this text. The row's six values are lane, yours,
// calm, busy, strained and focus, in that order.
TEST(JsonWrite, ConstantsAndPolicy) {
  constants_t c;
  c.policy = {
      {lane_t::Background, true, step_t::Normal, step_t::Lowered, step_t::Quiet, step_t::Fenced}};
  EXPECT_EQ(Json_BodyConstants(c),
            R"({"policy":[{"lane":"background","yours":true,"calm":"normal","busy":"lowered",)"
            R"("strained":"quiet","focus":"fenced"}],"version":"0.1.2","cores":1,"canSteer":true,)"
            R"("steerNote":null,"maxReserve":8,"history":300,"tickMsec":1000,"frontSlow":100.0,)"
            R"("packaged":false,"pathLink":"/usr/local/bin/dorvctl","builtin":[]})");
}

// Entries keep the order of the list. The first has an untouched original, whose unset levers are
// written as null, and the second has them filled in. Its reliefLeft must not appear in the text.
TEST(JsonWrite, JournalAndDiscoveryFile) {
  touched_t a;
  a.pid = 42;
  // Larger than 2^53, and still written as plain integer digits without a point or exponent.
  a.created = 133500000000000000;
  a.step = step_t::Quiet;
  touched_t b;
  b.pid = 7;
  b.created = -1;
  // The first five values are priority, affinity, memory, io and eco: 0xF0 is written as decimal
  // 240 and the pair as [1,1]. The sixth is empty and gets no key in the output.
  b.original = {PRIORITY_IDLE, 0xF0, 2, 1, pairU32_t{1, 1}, std::nullopt};
  b.step = step_t::Fenced;
  b.reliefLeft = 3;  // in memory only
  std::string j;
  Json_WriteJournal({&a, &b}, j);
  EXPECT_EQ(j,
            R"([{"pid":42,"created":133500000000000000,"original":{"priority":32,"affinity":null,)"
            R"("memory":null,"io":null,"eco":null},"step":"quiet"},{"pid":7,"created":-1,)"
            R"("original":{"priority":64,"affinity":240,"memory":2,"io":1,"eco":[1,1]},)"
            R"("step":"fenced"}])");
  std::string empty;
  Json_WriteJournal({}, empty);
  EXPECT_EQ(empty, "[]");

  apiFile_t f{51234, 999, std::string(48, 'a')};
  EXPECT_EQ(Compact(f), R"({"port":51234,"pid":999,"token":")" + std::string(48, 'a') + "\"}");
}

// Each level indents by two spaces and a colon is followed by one space. A list with elements puts
// each on its own line, while an empty one stays on its key's line as [].
TEST(JsonPretty, SettingsWithOneRuleIsLaidOutLineByLine) {
  settings_t s;
  rule_t r;
  r.id = "yours.1";
  r.name = "make";
  r.exe = {"make"};
  r.kind = kind_t::Build;
  r.children = true;
  s.rules = {r};
  std::string out;
  Json_PrettySettings(s, out);
  EXPECT_EQ(out,
            "{\n"
            "  \"steering\": true,\n"
            "  \"sensitivity\": \"balanced\",\n"
            "  \"reserve\": 2,\n"
            "  \"startup\": false,\n"
            "  \"tray\": true,\n"
            "  \"appearance\": \"system\",\n"
            "  \"rules\": [\n"
            "    {\n"
            "      \"id\": \"yours.1\",\n"
            "      \"name\": \"make\",\n"
            "      \"exe\": [\n"
            "        \"make\"\n"
            "      ],\n"
            "      \"args\": [],\n"
            "      \"any\": [],\n"
            "      \"lane\": \"background\",\n"
            "      \"kind\": \"build\",\n"
            "      \"children\": true,\n"
            "      \"agent\": false,\n"
            "      \"family\": \"yours\",\n"
            "      \"builtin\": false\n"
            "    }\n"
            "  ],\n"
            "  \"off\": [],\n"
            "  \"updates\": true,\n"
            "  \"focusApps\": []\n"
            "}");
}

TEST(JsonPretty, DefaultSettingsAreTwelveLinesEndingInABrace) {
  std::string out;
  Json_PrettySettings(settings_t{}, out);
  // Ten members and two braces make twelve lines. Eleven line breaks therefore mean that none
  // follows the closing brace.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 11);
  EXPECT_EQ(out.back(), '}');
  EXPECT_NE(out.find("\n  \"rules\": [],\n"), std::string::npos);
  settings_t q;
  q.focusApps = {"a\"b\\c"};
  out.clear();
  Json_PrettySettings(q, out);
  // The pretty layout escapes text as the compact one does: the quote and the backslash each gain
  // a backslash.
  EXPECT_NE(out.find("\n    \"a\\\"b\\\\c\"\n"), std::string::npos);
  // The compact body has no space at all, which can be checked this way only because no text value
  // in these settings contains one.
  EXPECT_EQ(Json_BodySettings(q).find(' '), std::string::npos);
}

TEST(JsonPretty, FocusAndUpdateNested) {
  std::string out;
  // The last two arguments are the indent unit and the depth of the object. At depth 1 the members
  // get four spaces and the closing brace two, while the opening brace gets none because it would
  // follow a key.
  Json_PrettyFocus(focus_t{true, "obs"}, out, "  ", 1);
  EXPECT_EQ(out, "{\n    \"manual\": true,\n    \"app\": \"obs\"\n  }");
  out.clear();
  Json_PrettyUpdate(update_t{"1.2.0", "https://x/y"}, out, "  ", 0);
  EXPECT_EQ(out, "{\n  \"version\": \"1.2.0\",\n  \"url\": \"https://x/y\"\n}");
}

// The tree must match the text form: ten members for settings and eleven for a rule. Numbers are
// held in uint and enum names in text. Taking the settings back out of the tree returns the
// reserve of 12 that went in.
TEST(JsonTree, SettingsTreeHasTheTextFormsMembers) {
  settings_t s;
  s.reserve = 12;
  s.rules.push_back(rule_t{});
  jsonValue_t t = Json_TreeSettings(s);
  ASSERT_EQ(t.type, jsonType_t::Object);
  EXPECT_EQ(t.keys.size(), 10u);
  EXPECT_EQ(t.Find("reserve")->uint, 12u);
  EXPECT_EQ(t.Find("sensitivity")->text, "balanced");
  EXPECT_EQ(t.Find("rules")->items.at(0).keys.size(), 11u);
  EXPECT_EQ(Json_TreeFamily(family_t::Dotnet).text, "dotnet");
  EXPECT_EQ(Json_TakeSettings(t)->reserve, 12u);
}

// A value outside the named ones gives an empty name instead of failing. The log form is
// capitalised, "Fenced", where the JSON form is "fenced".
TEST(JsonEnums, NamesAndLogForms) {
  EXPECT_EQ(Json_EnumName(held_t::Focused), "focused");
  EXPECT_EQ(Json_EnumName(held_t::Starved), "starved");
  EXPECT_EQ(Json_EnumName(static_cast<held_t>(10)), "");
  EXPECT_EQ(Step_LogName(step_t::Fenced), "Fenced");
  // The three writers share one string to show that each appends its quoted name and adds no
  // separator. Commas are up to the caller.
  std::string k;
  Json_WriteKind(kind_t::Cluster, k);
  Json_WriteFamily(family_t::Yours, k);
  Json_WriteHeld(held_t::System, k);
  EXPECT_EQ(k, R"("cluster""yours""system")");
  // The names are C strings, so their contents are compared, not their pointers. Of the two values
  // built on the base, the smaller offset, 15, is the higher priority.
  EXPECT_STREQ(Levers_PriorityName(PRIORITY_NICE_BASE + 20 - 5), "above normal");
  EXPECT_STREQ(Levers_PriorityName(PRIORITY_NICE_BASE + 20), "below normal");
  EXPECT_STREQ(Levers_PriorityName(PRIORITY_IDLE), "idle");
  EXPECT_STREQ(Levers_PriorityName(7), "unknown");
}

// Moving the special bytes through offsets 0 to 19 takes them across the 8 and 16 byte boundaries,
// where a scan that reads several bytes at once could miss one. The 17 bytes behind them leave
// more than 16 still to scan.
TEST(JsonText, SpecialBytesAreFoundAtEveryPositionOfALongText) {
  const struct {
    std::string in;
    std::string out;
  } specials[] = {
      {"\"", "\\\""},           {"\\", "\\\\"},      {"\n", "\\n"},
      {"\x01", "\\u0001"},      {"\x1f", "\\u001f"}, {"\xc3\xa9", "\xc3\xa9"},
      {"\xff", "\xef\xbf\xbd"}, {"\x7f", "\x7f"},
  };
  for (const auto& sp : specials) {
    for (size_t at = 0; at < 20; ++at) {
      std::string in = std::string(at, 'a') + sp.in + std::string(17, 'b');
      std::string want = "\"" + std::string(at, 'a') + sp.out + std::string(17, 'b') + "\"";
      ASSERT_EQ(Text(in), want) << at;
      auto back = Json_Read<std::string>(want);
      ASSERT_TRUE(back) << back.error;
      // The byte ff was replaced on writing, so it reads back as U+FFFD and can't equal the input.
      if (sp.in != "\xff") {
        EXPECT_EQ(*back, in);
      }
    }
  }
}
