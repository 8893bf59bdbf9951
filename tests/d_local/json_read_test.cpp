// Reading the shared records back: the text route (journal, api.json, update answer, API bodies)
// and the syntax failures both routes share, with their exact texts and places.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "d_local/json.h"

using namespace dorv_lib::d_local;

namespace {

// Runs the text route, whose type errors carry a line and column; the tree route gives the same
// kind of reason without a place. Success becomes "ok" and so can't match an expected failure.
template <class T>
std::string ReadError(std::string_view text) {
  auto r = Json_Read<T>(text);
  return r ? "ok" : r.error;
}

}  // namespace

TEST(JsonSyntax, FailureTextsWithTheirPlace) {
  const struct {
    const char* in;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n", "EOF while parsing a value at line 2 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"[x]", "expected value at line 1 column 2"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"-", "invalid number at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\ud800\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) {
    auto tree = Json_ParseTree(c.in);
    // Non-fatal, so the remaining rows still run; the input is printed because the rows have no
    // other name.
    EXPECT_FALSE(tree) << c.in;
    EXPECT_EQ(tree.error, c.error) << c.in;
  }
}

// The limit counts open brackets, so the 128th opening bracket fails at column 128, before a
// single closing one is read.
TEST(JsonSyntax, NestingIsLimitedTo127Levels) {
  // nest(2) gives [[]], so the column of an opening bracket equals its depth.
  auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(Json_ParseTree(nest(127)));
  EXPECT_EQ(Json_ParseTree(nest(128)).error, "recursion limit exceeded at line 1 column 128");
  // Lists of lists on the text route count the same way.
  EXPECT_TRUE(Json_Read<std::vector<std::string>>("[]"));
  // The outer list is fine; the inner bracket at column 2 stands where a string is due, so the
  // type error comes long before the depth limit matters.
  EXPECT_EQ(ReadError<std::vector<std::string>>(nest(2)),
            "invalid type: sequence, expected a string at line 1 column 2");
}

TEST(JsonSyntax, NumberKinds) {
  const struct {
    const char* in;
    jsonType_t type;
  } cases[] = {
      {"0", jsonType_t::UInt},
      {"18446744073709551615", jsonType_t::UInt},
      {"18446744073709551616", jsonType_t::Float},
      {"-9223372036854775808", jsonType_t::NegInt},
      {"-9223372036854775809", jsonType_t::Float},
      {"-0", jsonType_t::UInt},  // no fraction, no exponent: an integer
      {"2.0", jsonType_t::Float},
      {"1e2", jsonType_t::Float},
      {"1e-400", jsonType_t::Float},
  };
  for (const auto& c : cases) {
    auto t = Json_ParseTree(c.in);
    // Fatal, because the next check reads through `t`, which holds no value after a failure.
    ASSERT_TRUE(t) << c.in << ": " << t.error;
    EXPECT_EQ(t->type, c.type) << c.in;
  }
  // Too small for a double, so it becomes zero without an error. The other end differs: 1e400 is
  // refused as out of range.
  EXPECT_EQ(Json_ParseTree("1e-400")->real, 0.0);
  // 1e39 fits a double, so it isn't out of range as a number, but a float ends near 3.4e38 and the
  // result is infinity, not a failure.
  EXPECT_EQ(*Json_Read<float>("1e39"), std::numeric_limits<float>::infinity());
  // 16777217 is 2^24+1, which a float can't hold; it lies halfway between two floats and goes to
  // the even one, 16777216.
  EXPECT_EQ(*Json_Read<float>("16777217"), 16777216.0f);
  // 2^64 has already become a Float here, so the message speaks of a floating point value and
  // prints it in exponent form, not with the digits of the input. Column 20 is its last digit.
  EXPECT_EQ(
      ReadError<uint64_t>("18446744073709551616"),
      "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20");
}

TEST(JsonSyntax, SurrogatePairsAndEscapesDecode) {
  auto r = Json_Read<std::string>(R"("\ud83d\ude00 \u00e9 \/ \" \\ \b\f\n\r\t \u0000")");
  ASSERT_TRUE(r) << r.error;
  // The length 21 has to be given: the expected text ends in a zero byte, and a string built from
  // the pointer alone would stop before it. Adjust it whenever the literal changes.
  EXPECT_EQ(*r, std::string("\xf0\x9f\x98\x80 \xc3\xa9 / \" \\ \b\f\n\r\t \0", 21));
}

TEST(JsonTextRoute, JournalReadsEveryWrittenForm) {
  touched_t a;
  a.pid = 42;
  // Negative, since `created` is a signed 64-bit field.
  a.created = -7;
  // The full 64-bit mask shows that large integers stay integers, as a double would round it to
  // 2^64. The last lever is left empty so that a null is written and read as well.
  a.original = {PRIORITY_IDLE, 0xFFFFFFFFFFFFFFFFull, 2, 1, pairU32_t{1, 1}, std::nullopt};
  a.step = step_t::Fenced;
  std::string text;
  Json_WriteJournal({&a}, text);
  auto r = Json_ReadJournal(text);
  ASSERT_TRUE(r) << r.error;
  // Fatal, because the element access below needs exactly this one record.
  ASSERT_EQ(r->size(), 1u);
  const touched_t& b = (*r)[0];
  EXPECT_EQ(b.pid, 42u);
  EXPECT_EQ(b.created, -7);
  EXPECT_EQ(b.original.priority, PRIORITY_IDLE);
  EXPECT_EQ(b.original.affinity, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(b.original.eco, (pairU32_t{1, 1}));
  EXPECT_EQ(b.step, step_t::Fenced);

  // Other accepted forms: array forms, a one-key object for the step, extra members, white space.
  auto other = Json_ReadJournal(
      " [ [1, 2, [32, null, null, null, null], {\"quiet\": null}],\n"
      "   {\"note\": {\"deep\": [[[]]]}, \"step\": \"lowered\", \"original\": {\"priority\": 64},"
      " \"created\": 5, \"pid\": 9} ]\n");
  ASSERT_TRUE(other) << other.error;
  ASSERT_EQ(other->size(), 2u);
  // The first record is in array form, and its step is given as {"quiet": null}.
  EXPECT_EQ((*other)[0].step, step_t::Quiet);
  EXPECT_EQ((*other)[1].original.priority, 64u);
  // The second record names only the priority. Levers left out read as empty, just like those
  // written as null; `step` has no such leniency and fails when missing.
  EXPECT_FALSE((*other)[1].original.affinity);
  EXPECT_FALSE((*other)[1].original.eco);
}

// A missing field is noticed at the closing brace of its object, column 49 in the first row. A
// repeated one fails at the closing quote of its second name, whereas settings.json lets the last
// one win. Arrays that are too short are reported at their closing bracket, as with column 22 for
// three elements of four. 9223372036854775808 is 2^63, one above the largest i64. A step object
// must hold one name with null, so a second member fails at the comma, column 23.
TEST(JsonTextRoute, JournalFailures) {
  const struct {
    const char* in;
    const char* error;
  } cases[] = {
      {R"([{"pid":1,"created":2,"original":{"priority":32}}])",
       "missing field `step` at line 1 column 49"},
      {R"([{"pid":1,"created":2,"original":{"priority":32},"step":"Quiet"}])",
       "unknown variant `Quiet`, expected one of `normal`, `lowered`, `quiet`, `fenced` at line 1 "
       "column 63"},
      {R"([{"pid":1,"pid":1}])", "duplicate field `pid` at line 1 column 15"},
      {R"([{"pid":-1}])", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {R"([{"pid":1.0}])", "invalid type: floating point `1.0`, expected u32 at line 1 column 11"},
      {R"([{"pid":"1"}])", "invalid type: string \"1\", expected u32 at line 1 column 11"},
      {R"([{"created":9223372036854775808}])",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 31"},
      {R"([[1,2,{"priority":32}]])",
       "invalid length 3, expected struct touched_t with 4 elements at line 1 column 22"},
      {R"([[1,2,[32,null,null,null]]])",
       "invalid length 4, expected struct levers_t with 5 elements at line 1 column 25"},
      {R"([[1,2,[32,null,null,null,null],"quiet",0,null,null,null,null,null,null,null,null,null,0]])",
       "trailing characters at line 1 column 87"},
      {R"([[1,2,[32,null,null,null,null],"quiet",]])", "trailing comma at line 1 column 40"},
      {R"([{"original":{"priority":32,"eco":[1]}}])",
       "invalid length 1, expected a tuple of size 2 at line 1 column 37"},
      {R"([{"original":{"priority":32,"eco":[1,2,3]}}])",
       "trailing characters at line 1 column 40"},
      {R"([{"step":{}}])", "expected value at line 1 column 11"},
      {R"([{"step":{"quiet":1}}])", "invalid type: integer `1`, expected unit at line 1 column 19"},
      {R"([{"step":{"quiet":null,"x":null}}])", "expected value at line 1 column 23"},
      {R"([{"step":{1:null}}])", "key must be a string at line 1 column 11"},
      {R"([{"step":2}])", "expected value at line 1 column 10"},
      {"[] x", "trailing characters at line 1 column 4"},
      {R"("journal")", "invalid type: string \"journal\", expected a sequence at line 1 column 9"},
      {R"([null])", "invalid type: null, expected struct touched_t at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadError<std::vector<touched_t>>(c.in), c.error) << c.in;
}

TEST(JsonTextRoute, DiscoveryFileAndUpdateAnswer) {
  const std::string token(48, 'f');
  // Ends in a newline on purpose: white space behind the value is accepted, while a second value
  // there is not.
  auto ok = Json_ParseApiFile(R"({"port":8080,"pid":12,"token":")" + token + "\"}\n");
  ASSERT_TRUE(ok) << ok.error;
  EXPECT_EQ(ok->port, 8080);
  EXPECT_EQ(ok->token, token);
  // The array form works here too, in the order port, pid, token.
  EXPECT_TRUE(Json_ParseApiFile(R"([1,2,"t"])"));

  // Two objects back to back fail at column 31, the first byte of the second one, so a doubled
  // file isn't read as its first half. 70000 is above 65535, the largest u16, and is reported at
  // its last digit, column 13.
  const struct {
    const char* in;
    const char* error;
  } cases[] = {
      {R"({"port":1,"pid":2,"token":"t"}{"port":1,"pid":2,"token":"t"})",
       "trailing characters at line 1 column 31"},
      {R"({"port":70000,"pid":2,"token":"t"})",
       "invalid value: integer `70000`, expected u16 at line 1 column 13"},
      {R"({"port":1,"pid":2})", "missing field `token` at line 1 column 18"},
      {R"([1,2])",
       "invalid length 2, expected struct apiFile_t with 3 elements at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadError<apiFile_t>(c.in), c.error) << c.in;

  // The required members may come in another order than in the record, behind an unknown one that
  // holds nested values.
  auto up = Json_ParseUpdate(R"({"notes":[1,{"a":null}],"url":"https://u","version":"1.0.0"})");
  ASSERT_TRUE(up) << up.error;
  EXPECT_EQ(up->version, "1.0.0");
  EXPECT_EQ(up->url, "https://u");
  EXPECT_EQ(Json_ParseUpdate(R"({"version":"1.0.0"})").error,
            "missing field `url` at line 1 column 19");
}

TEST(JsonTextRoute, UnknownMembersAreSkippedAtAnyDepthWithoutRecursion) {
  // Far above the 127 levels allowed elsewhere. Skipping a member that no field wants isn't held
  // to that limit, and a skipper that recursed per level could use up the stack at this depth.
  const int depth = 200000;
  std::string deep = R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') +
                     R"(,"version":"v","url":"u"})";
  EXPECT_TRUE(Json_ParseUpdate(deep));
  // The same for objects, where a name and colon stand between the levels: {"a": repeated, then 1,
  // then as many closing braces.
  std::string objects = R"({"x":)";
  for (int k = 0; k < depth; ++k) objects += R"({"a":)";
  objects += "1";
  objects += std::string(depth, '}');
  objects += R"(,"version":"v","url":"u"})";
  EXPECT_TRUE(Json_ParseUpdate(objects));
  // A skipped value must still be well formed.
  EXPECT_EQ(ReadError<update_t>(R"({"x":[1,}])"), "expected value at line 1 column 9");
  // The five bytes of {"x": come before the brackets, so input ends at column 5 + 200000. The last
  // bracket still waits for its first element, hence "a value" and not "a list".
  EXPECT_EQ(ReadError<update_t>(std::string(R"({"x":)") + std::string(depth, '[')),
            "EOF while parsing a value at line 1 column " + std::to_string(5 + depth));
}

// JSON has no spelling for NaN or infinity, so such floats are written as null, and a float field
// that isn't optional reads null back as NaN.
TEST(JsonTextRoute, RequiredFloatWrittenAsNullReadsAsNaN) {
  snapshotEvent_t s;
  s.seq = 3;
  s.point.cpu = std::nanf("");
  // Infinity goes in but NaN comes out, as null doesn't say which of the two it was; the check
  // below relies on that.
  s.dorvCpu = std::numeric_limits<float>::infinity();
  s.update = update_t{"2.0.0", "https://x"};
  s.work.push_back(work_t{});
  s.work[0].rule = "go test";
  s.actions.push_back(action_t{});
  std::string text;
  Json_WriteSnapshot(s, text);
  // The optional around the record is a second place for null: at the top it means no snapshot at
  // all, inside it a float without a number.
  auto r = Json_Read<std::optional<snapshotEvent_t>>(text);
  ASSERT_TRUE(r) << r.error;
  ASSERT_TRUE(r->has_value());
  EXPECT_TRUE(std::isnan((*r)->point.cpu));
  EXPECT_TRUE(std::isnan((*r)->dorvCpu));
  EXPECT_EQ((*r)->seq, 3u);
  EXPECT_EQ((*r)->work.at(0).rule, "go test");
  EXPECT_EQ((*r)->update->version, "2.0.0");
  auto none = Json_Read<std::optional<snapshotEvent_t>>(" null ");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // An optional f32 read as null is none.
  auto st = Json_Read<stall_t>(R"({"at":1,"ms":2,"exe":"e","ran":null,"answered":false})");
  ASSERT_TRUE(st) << st.error;
  // `ran` is optional, so null means absent here and not NaN as with the plain floats above.
  EXPECT_FALSE(st->ran);
  EXPECT_EQ(st->ms, 2.0f);
}

// The names are in lower case, and the one-key object form also works inside a list. An unknown
// name is reported with the whole list of accepted ones, so a new value changes that text; column
// 6 is the closing quote of "busy".
TEST(JsonTextRoute, HeldReadsByItsNames) {
  auto v = Json_Read<std::vector<held_t>>(R"(["focused","starved",{"system":null}])");
  ASSERT_TRUE(v) << v.error;
  EXPECT_EQ(*v, (std::vector<held_t>{held_t::Focused, held_t::Starved, held_t::System}));
  EXPECT_EQ(ReadError<held_t>(R"("busy")"),
            "unknown variant `busy`, expected one of `system`, `paused`, `spared`, `foreground`, "
            "`light`, `raised`, `changed`, `refused`, `gone`, `starved`, `focused` at line 1 "
            "column 6");
}
