// Page command arguments: lookup, readers and the exact rejection texts the page receives.
#include <gtest/gtest.h>

#include "d_local/args.h"

using namespace dorv_lib::d_local;

namespace {

// Parses through the tree route, because Json_Arg takes a parsed value and not text. The check is
// non-fatal: a malformed literal is reported with its text and error, and the caller goes on with
// a default value, so read that failure first when a later one looks odd.
jsonValue_t Args(std::string_view text) {
  auto t = Json_ParseTree(text);
  EXPECT_TRUE(t) << text << ": " << t.error;
  return t ? *t : jsonValue_t{};
}

// T appears nowhere in the parameters, so each caller has to name the type it wants read. An
// accepted value gives "ok", so a row that expects a rejection fails as a plain text mismatch.
template <class T>
std::string Outcome(std::string_view command, std::string_view name, std::string_view args) {
  auto r = Json_Arg<T>(command, name, Args(args));
  return r ? "ok" : r.error;
}

// Holds all eleven members of a rule, since a rule object with one missing is rejected. It must
// keep starting with the brace directly followed by the first member: the note case below inserts
// text at index 1.
const char* kRule =
    R"({"id":"yours.1","name":"make","exe":["make"],"args":[],"any":[],"lane":"background",)"
    R"("kind":"build","children":true,"agent":false,"family":"yours","builtin":false})";

}  // namespace

TEST(JsonPageArgs, ReadersAcceptTheirForms) {
  EXPECT_EQ(*Json_Arg<uint32_t>("S_SetReserve_f", "reserve", Args(R"({"reserve":100})")), 100u);
  // The neighbour `other` is there to show that the lookup goes by name and isn't disturbed by
  // members the command doesn't ask for.
  EXPECT_EQ(*Json_Arg<bool>("S_SetSteering_f", "on", Args(R"({"on":false,"other":1})")), false);
  EXPECT_EQ(*Json_Arg<std::string>("Ru_Remove_f", "id", Args(R"({"id":"yours.1"})")), "yours.1");
  // An enum can come as its bare name or as an object with that name as its one key and null as
  // value, so {"firm":null} reads as Firm.
  EXPECT_EQ(*Json_Arg<sensitivity_t>("S_SetSensitivity_f", "sensitivity",
                                     Args(R"({"sensitivity":{"firm":null}})")),
            sensitivity_t::Firm);
  EXPECT_EQ(
      *Json_Arg<appearance_t>("S_SetAppearance_f", "appearance", Args(R"({"appearance":"dark"})")),
      appearance_t::Dark);
  EXPECT_EQ(*Json_Arg<lane_t>("Ru_Always_f", "lane", Args(R"({"lane":"untouched"})")),
            lane_t::Untouched);
  auto rule = Json_Arg<rule_t>("Ru_Save_f", "rule", Args(std::string(R"({"rule":)") + kRule + "}"));
  ASSERT_TRUE(rule) << rule.error;
  EXPECT_EQ(rule->kind, kind_t::Build);
  // The array form has no names, so position decides: id, name, exe, args, any, lane, kind,
  // children, agent, family, builtin. The fifth element ["x"] therefore lands in `any` and the
  // tenth, "go", in `family`.
  auto arr = Json_Arg<rule_t>(
      "Ru_Save_f", "rule",
      Args(R"({"rule":["i","n",[],[],["x"],"flexible","test",false,true,"go",true]})"));
  ASSERT_TRUE(arr) << arr.error;
  EXPECT_EQ(arr->family, family_t::Go);
  EXPECT_EQ(arr->any, std::vector<std::string>{"x"});
  std::string withNote = kRule;
  // Index 1 is just behind the opening brace, and the inserted text brings its own comma, giving
  // {"note":"x","id":... as valid JSON. The unknown member must not make the rule fail.
  withNote.insert(1, R"("note":"x",)");
  EXPECT_TRUE(Json_Arg<rule_t>("Ru_Save_f", "rule", Args(R"({"rule":)" + withNote + "}")));
}

// Each text is a prefix naming argument and command, then the reader's reason. 2.0 is refused
// although it is whole, because its fraction makes it a float. Arguments sent as an array count as
// a missing key. The `id` row also carries a bad lane, which goes unmentioned since a call reads
// only the argument it names.
TEST(JsonPageArgs, RejectionTexts) {
  // `got` is filled while the table is built, so all the readers have run before the first
  // comparison.
  const struct {
    std::string got;
    const char* want;
  } cases[] = {
      {Outcome<uint32_t>("S_SetReserve_f", "reserve", R"({"reserve":2.5})"),
       "invalid args `reserve` for command `S_SetReserve_f`: invalid type: floating point `2.5`, "
       "expected u32"},
      {Outcome<uint32_t>("S_SetReserve_f", "reserve", R"({"reserve":2.0})"),
       "invalid args `reserve` for command `S_SetReserve_f`: invalid type: floating point `2.0`, "
       "expected u32"},
      {Outcome<uint32_t>("S_SetReserve_f", "reserve", R"({"reserve":-1})"),
       "invalid args `reserve` for command `S_SetReserve_f`: invalid value: integer `-1`, "
       "expected u32"},
      {Outcome<rule_t>("Ru_Save_f", "rule", "{}"),
       "invalid args `rule` for command `Ru_Save_f`: command Ru_Save_f missing required key rule"},
      {Outcome<bool>("Gov_Focus_f", "on", "[true]"),
       "invalid args `on` for command `Gov_Focus_f`: command Gov_Focus_f missing required key on"},
      {Outcome<bool>("S_SetSteering_f", "on", R"({"on":null})"),
       "invalid args `on` for command `S_SetSteering_f`: invalid type: null, expected a boolean"},
      {Outcome<std::string>("Ru_Always_f", "id", R"({"id":5,"lane":"nope"})"),
       "invalid args `id` for command `Ru_Always_f`: invalid type: integer `5`, expected a string"},
      {Outcome<sensitivity_t>("S_SetSensitivity_f", "sensitivity", R"({"sensitivity":"Firm"})"),
       "invalid args `sensitivity` for command `S_SetSensitivity_f`: unknown variant `Firm`, "
       "expected one of `gentle`, `balanced`, `firm`"},
      {Outcome<lane_t>("Ru_Always_f", "lane", R"({"lane":"fast"})"),
       "invalid args `lane` for command `Ru_Always_f`: unknown variant `fast`, expected one of "
       "`responsive`, `flexible`, `background`, `untouched`"},
      {Outcome<lane_t>("Ru_Always_f", "lane", R"({"lane":["background"]})"),
       "invalid args `lane` for command `Ru_Always_f`: invalid type: sequence, expected string "
       "or map"},
      {Outcome<rule_t>("Ru_Save_f", "rule",
                       R"({"rule":{"id":"i","name":"n","exe":[],"args":[],"any":[],)"
                       R"("lane":"background","kind":"build","children":true,"agent":false,)"
                       R"("family":"yours"}})"),
       "invalid args `rule` for command `Ru_Save_f`: missing field `builtin`"},
      {Outcome<rule_t>("Ru_Save_f", "rule",
                       R"({"rule":["i","n",[],[],[],"background","build",true,false,"yours"]})"),
       "invalid args `rule` for command `Ru_Save_f`: invalid length 10, expected struct rule_t "
       "with 11 elements"},
      {Outcome<rule_t>("Ru_Save_f", "rule", R"({"rule":"make"})"),
       "invalid args `rule` for command `Ru_Save_f`: invalid type: string \"make\", expected "
       "struct rule_t"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}
