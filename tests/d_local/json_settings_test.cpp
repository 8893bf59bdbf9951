// settings.json read over the defaults (the tree route), with the texts that reach the log.
#include <gtest/gtest.h>

#include "d_local/json.h"

using namespace dorv_lib::d_local;

namespace {

// The helper `without` in FailureTexts cuts members out of this text by searching it, so keep it
// free of blanks and keep `builtin` last.
const char* kRule =
    R"({"id":"yours.1","name":"make","exe":["make"],"args":[],"any":[],"lane":"background",)"
    R"("kind":"build","children":true,"agent":false,"family":"yours","builtin":false})";

// Keeps only the verdict, so the table can compare plain texts; the value read is checked in the
// other tests.
std::string Outcome(std::string_view file) {
  auto r = Json_ParseSettings(file);
  return r ? "ok" : r.error;
}

}  // namespace

// Valid JSON that isn't an object counts as a file without members. Only broken syntax fails at
// the top level, as with the empty file in FailureTexts.
TEST(JsonSettingsFile, TopLevelsThatGiveTheDefaultsWithoutFailure) {
  for (const char* file : {"{}", "[]", "null", "42", "\"text\"", "true", " {} \n"}) {
    auto r = Json_ParseSettings(file);
    ASSERT_TRUE(r) << file << ": " << r.error;
    // Settings are compared by their written text, so a member that differs from its default shows
    // up in the output.
    std::string a, b;
    Json_WriteSettings(*r, a);
    Json_WriteSettings(settings_t{}, b);
    EXPECT_EQ(a, b) << file;
  }
}

TEST(JsonSettingsFile, MembersReplaceTheDefaultsWhole) {
  // `tray` comes as false and then true. The tree route accepts the repetition, unlike the
  // journal, where a duplicate field is an error.
  auto r = Json_ParseSettings(std::string(R"({"Steering":false,"tray":false,"tray":true,)") +
                              R"("reserve":100,"rules":[)" + kRule +
                              R"(],"extra":{"x":[1,2]},"sensitivity":{"firm":null},)"
                              R"("appearance":{"dark":null},"focusApps":["obs"]})");
  ASSERT_TRUE(r) << r.error;
  EXPECT_TRUE(r->steering);  // "Steering" is no member: dropped
  EXPECT_TRUE(r->tray);      // the last of a repeated member counts
  // The reader takes 100 as it stands; it checks the type and the u32 range, not whether the
  // number is sensible.
  EXPECT_EQ(r->reserve, 100u);
  EXPECT_EQ(r->sensitivity, sensitivity_t::Firm);
  EXPECT_EQ(r->appearance, appearance_t::Dark);
  // The list in the file takes the place of the default one and isn't appended to it; the size
  // must hold before the element is read.
  ASSERT_EQ(r->rules.size(), 1u);
  EXPECT_EQ(r->rules[0].exe, std::vector<std::string>{"make"});
  EXPECT_EQ(r->rules[0].kind, kind_t::Build);
  EXPECT_EQ(r->focusApps, std::vector<std::string>{"obs"});
  EXPECT_TRUE(r->updates);  // missing: default kept
}

// One refused member fails the whole parse, so reading -0 as a float would lose `steering` as
// well.
TEST(JsonSettingsFile, MinusZeroWithoutFractionIsTheIntegerZero) {
  auto r = Json_ParseSettings(R"({"reserve": -0, "steering": false})");
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(r->reserve, 0u);
  EXPECT_FALSE(r->steering);  // the file was read, not replaced by the defaults
  // With a fraction it is a float and is refused, sign and all. The text has no line and column,
  // since the tree keeps no places; only syntax errors have them on this route.
  EXPECT_EQ(Json_ParseSettings(R"({"reserve": -0.0})").error,
            "invalid type: floating point `-0.0`, expected u32");
}

TEST(JsonSettingsFile, WrittenSettingsReadBackTheSame) {
  settings_t s;
  s.steering = false;
  s.sensitivity = sensitivity_t::Gentle;
  s.reserve = 12;
  s.appearance = appearance_t::Light;
  rule_t r;
  r.id = "yours.77";
  // Quotes and a backslash, so both escapes have to survive writing and reading.
  r.name = "a \"quoted\" \\ name";
  r.exe = {"node", "bun*"};
  r.args = {"test|spec"};
  r.any = {"*.js"};
  r.lane = lane_t::Flexible;
  r.kind = kind_t::Test;
  r.agent = true;
  // The same rule twice, id included: reading keeps both and neither merges nor refuses them.
  s.rules = {r, r};
  s.off = {"go.test"};
  s.focusApps = {"obs64"};
  std::string pretty;
  // Written in the pretty layout but compared in the compact one below, so white space plays no
  // part in the result.
  Json_PrettySettings(s, pretty);
  auto back = Json_ParseSettings(pretty);
  ASSERT_TRUE(back) << back.error;
  std::string a, b;
  Json_WriteSettings(s, a);
  Json_WriteSettings(*back, b);
  EXPECT_EQ(a, b);
}

TEST(JsonSettingsFile, FailureTexts) {
  const std::string rule = kRule;
  // Returns kRule without one member. For `id` the cut runs from its opening quote through the
  // comma, turning {"id":"yours.1","name":... into {"name":... and leaving valid JSON. It needs a
  // member that exists, as the result of the search isn't checked.
  auto without = [&](std::string_view member) {
    std::string r = rule;
    size_t at = r.find("\"" + std::string(member) + "\"");
    // The value is taken to end at the first comma or brace after the colon, so a member whose
    // value contains one of those can't be removed this way.
    size_t end = r.find_first_of(",}", r.find(':', at));
    if (r[end] == ',') ++end;
    r.erase(at, end - at);
    // The last member, `builtin`, has no comma behind it but leaves the one before it in front of
    // the brace; without this step the file would fail as a trailing comma and not as a missing
    // field.
    if (r[r.size() - 2] == ',') r.erase(r.size() - 2, 1);
    return r;
  };
  // Syntax errors keep their place, such as column 18 for 1e999, while type errors name only the
  // reason. Numbers are printed from their value, so 2.5e1 shows up as 25.0. In an enum object the
  // name is checked before its value: {"Dark": 1} complains about the name, {"dark": 1} about the
  // integer.
  const struct {
    std::string file;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"reserve\": 2.0}", "invalid type: floating point `2.0`, expected u32"},
      {"{\"reserve\": -1}", "invalid value: integer `-1`, expected u32"},
      {"{\"reserve\": \"2\"}", "invalid type: string \"2\", expected u32"},
      {"{\"reserve\": 4294967296}", "invalid value: integer `4294967296`, expected u32"},
      {"{\"steering\": \"true\"}", "invalid type: string \"true\", expected a boolean"},
      {"{\"sensitivity\": \"Firm\"}",
       "unknown variant `Firm`, expected one of `gentle`, `balanced`, `firm`"},
      {"{\"appearance\": {\"dark\": 1}}", "invalid type: integer `1`, expected unit"},
      {"{\"appearance\": {}}", "invalid value: map, expected map with a single key"},
      {"{\"appearance\": {\"dark\": null, \"light\": null}}",
       "invalid value: map, expected map with a single key"},
      {"{\"appearance\": 3}", "invalid type: integer `3`, expected string or map"},
      {"{\"appearance\": {\"Dark\": 1}}",
       "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {"{\"rules\": \"none\"}", "invalid type: string \"none\", expected a sequence"},
      {"{\"rules\": [\"r\"]}", "invalid type: string \"r\", expected struct rule_t"},
      {"{\"off\": [1]}", "invalid type: integer `1`, expected a string"},
      {"{\"tray\": false, \"rules\": [" + without("builtin") + "]}", "missing field `builtin`"},
      {"{\"rules\": [" + without("id") + "]}", "missing field `id`"},
      // Members are visited in byte order of their names; missing ones are looked at last.
      {R"({"rules":[{"lane":"x","kind":"y"}]})",
       "unknown variant `y`, expected one of `agent`, `test`, `build`, `server`, `cluster`, "
       "`script`, `app`, `system`, `other`"},
      {R"({"rules":[{"name":"n","kind":"y"}]})",
       "unknown variant `y`, expected one of `agent`, `test`, `build`, `server`, `cluster`, "
       "`script`, `app`, `system`, `other`"},
      {R"({"rules":[["i","n",[],[],[],"background","build",true,false,"yours"]]})",
       "invalid length 10, expected struct rule_t with 11 elements"},
      {R"({"rules":[["i","n",[],[],[],"background","build",true,false,"yours",false,1]]})",
       "invalid length 12, expected fewer elements in array"},
      {R"({"steering": 1e999})", "number out of range at line 1 column 18"},
      {R"({"reserve": 2.5e1})", "invalid type: floating point `25.0`, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.file), c.error) << c.file;
}

TEST(JsonSettingsFile, RuleFormsThatAreRead) {
  const std::string arrayForm =
      R"({"rules":[["i","n",["x"],[],[],"background","build",true,false,"yours",false]]})";
  auto a = Json_ParseSettings(arrayForm);
  ASSERT_TRUE(a) << a.error;
  // Third in the array form, which is the place of `exe`.
  EXPECT_EQ(a->rules.at(0).exe, std::vector<std::string>{"x"});
  // The unchanged rule is read first, so if the next case fails, the inserted note is the cause.
  auto extra = Json_ParseSettings(std::string(R"({"rules":[)") + kRule + "]}");
  ASSERT_TRUE(extra);
  std::string withNote = kRule;
  // Goes in right behind the opening brace. Its nested value shows that an unknown member may have
  // any shape and is dropped, while the known ones are still read.
  withNote.insert(1, R"("note":{"deep":[[1]]},)");
  auto b = Json_ParseSettings(R"({"rules":[)" + withNote + "]}");
  ASSERT_TRUE(b) << b.error;
  EXPECT_EQ(b->rules.at(0).name, "make");
}
