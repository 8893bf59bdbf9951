// The page commands as the bridge delivers them: argument rejections, the answers of the
// commands that need no governor, and the checks a rule and a focus app pass.
#include "front/d_cmds/commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "front/d_cmds/checks.h"
#include "install/d_settings/folder.h"
#include "install/d_settings/store.h"
#include "steer/d_gov/gov.h"

namespace {

using namespace dorv_lib;
using d_cmds::answer_t;

// Settings, data folder and governor are process-wide state reached through free functions, so
// each test starts from a reset of all three. Without it a reserve or rule left by one test would
// show up in the next.
class PageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    d_settings::S_ResetForTests();
    d_settings::S_ResetDataDirForTests();
    d_gov::Gov_ResetForTests();
  }
  void TearDown() override { d_settings::S_ResetForTests(); }

  // Calls a synchronous command; the answer comes before Sys_Invoke returns.
  answer_t Call(const std::string& name, std::string_view args) {
    // The text must be valid JSON, since the tree is dereferenced for the call below.
    auto tree = d_local::Json_ParseTree(args);
    EXPECT_TRUE(tree) << args;
    // Starts as a failed answer, so a command that stays silent also fails the caller's checks on
    // `ok` or the text.
    answer_t got{false, "no answer"};
    int answers = 0;
    // The callback writes to locals by reference, so only a command that answers before the call
    // returns may go through here. Path_Set_f does so just for refused arguments; with valid ones
    // it answers from another thread and has a test of its own.
    bool handled = d_cmds::Sys_Invoke(d_cmds::host_t{}, {name, *tree, [&](answer_t a) {
                                                           got = std::move(a);
                                                           ++answers;
                                                         }});
    EXPECT_TRUE(handled) << name;
    // Counting tells a missing answer (0) from a repeated one (2), which the stored value alone
    // would hide.
    EXPECT_EQ(answers, 1) << name;
    return got;
  }
};

TEST_F(PageCommands, MalformedArgumentsAreRefusedBeforeAnythingRuns) {
  struct row_t {
    std::string name;
    std::string_view args;
    std::string_view refusal;
  };
  // The refusals are compared word for word. Where two arguments are bad, as in the Ru_Always_f
  // row, the first one is reported: `id`, not the unknown lane. An array counts as having no keys,
  // so `[]` gives "missing", while an explicit null is a wrong type.
  for (const row_t& row : {
           row_t{"S_SetReserve_f", R"({"reserve":2.5})",
                 "invalid args `reserve` for command `S_SetReserve_f`: invalid type: floating "
                 "point `2.5`, expected u32"},
           row_t{"S_SetReserve_f", R"({"reserve":-1})",
                 "invalid args `reserve` for command `S_SetReserve_f`: invalid value: integer "
                 "`-1`, expected u32"},
           row_t{"Ru_Save_f", "{}",
                 "invalid args `rule` for command `Ru_Save_f`: command Ru_Save_f missing required "
                 "key rule"},
           row_t{"S_SetSteering_f", "[]",
                 "invalid args `on` for command `S_SetSteering_f`: command S_SetSteering_f "
                 "missing required key on"},
           row_t{"S_SetSteering_f", R"({"on":null})",
                 "invalid args `on` for command `S_SetSteering_f`: invalid type: null, expected a "
                 "boolean"},
           row_t{"Ru_Always_f", R"({"id":1,"lane":"nowhere"})",
                 "invalid args `id` for command `Ru_Always_f`: invalid type: integer `1`, "
                 "expected a string"},
           row_t{"S_SetSensitivity_f", R"({"sensitivity":"Firm"})",
                 "invalid args `sensitivity` for command `S_SetSensitivity_f`: unknown variant "
                 "`Firm`, expected one of `gentle`, `balanced`, `firm`"},
           row_t{"Path_Set_f", R"({"on":"yes"})",
                 "invalid args `on` for command `Path_Set_f`: invalid type: string \"yes\", "
                 "expected a boolean"},
       }) {
    answer_t answer = Call(row.name, row.args);
    EXPECT_FALSE(answer.ok) << row.name << " " << row.args;
    EXPECT_EQ(answer.text, row.refusal);
  }
  // The refused 2.5 and -1 must leave the stored reserve at its default.
  EXPECT_EQ(d_settings::S_Get().reserve, d_settings::S_Defaults().reserve);
}

TEST_F(PageCommands, OnlyTheTwentyFourExactNamesAreHandled) {
  // Near misses: wrong case, no suffix, a trailing blank, a window plugin's command and the empty
  // name. The match is exact, with no trimming or case folding.
  for (std::string name : {"s_get_f", "S_Get", "S_Get_f ", "plugin:window|close", ""}) {
    bool answered = false;
    // An unknown name returns false and leaves the callback uncalled.
    EXPECT_FALSE(d_cmds::Sys_Invoke(
        d_cmds::host_t{}, {name, d_local::Json_Object(), [&](answer_t) { answered = true; }}));
    EXPECT_FALSE(answered) << name;
  }
}

TEST_F(PageCommands, AnswersBeforeTheGovernorExists) {
  // Reading without a governor is no error: the latest value is null and the history an empty
  // list.
  EXPECT_EQ(Call("D_Latest_f", "{}").text, "null");
  EXPECT_EQ(Call("D_History_f", "{}").text, "[]");
  // The arguments here are well formed, so the refusal comes from the absent governor and not from
  // the argument check.
  for (auto [name, args] :
       {std::pair{"Gov_Spare_f", R"({"id":"1.2","spare":true})"},
        std::pair{"Gov_Focus_f", R"({"on":true})"}, std::pair{"S_FocusApp_f", R"({"id":"1.2"})"},
        std::pair{"Ru_Always_f", R"({"id":"1.2","lane":"background"})"}}) {
    answer_t answer = Call(name, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Dorv is still starting") << name;
  }
  EXPECT_EQ(Call("Upd_Open_f", "{}").text, "No newer Dorv is known");
}

TEST_F(PageCommands, SettersAnswerTheNewSettings) {
  // A setter answers with the whole settings as JSON, so one reader serves them all and each check
  // picks the field it changed.
  auto settings = [](const answer_t& a) {
    EXPECT_TRUE(a.ok) << a.text;
    return *d_local::Json_Read<d_local::settings_t>(a.text);
  };
  // A reserve above the limit is lowered, not refused: 20 becomes 8.
  EXPECT_EQ(settings(Call("S_SetReserve_f", R"({"reserve":20})")).reserve, 8u);
  // A variant may also come as an object with one key and a null value, which means the same as
  // the plain string "firm".
  EXPECT_EQ(settings(Call("S_SetSensitivity_f", R"({"sensitivity":{"firm":null}})")).sensitivity,
            d_local::sensitivity_t::Firm);
  EXPECT_EQ(settings(Call("Ru_Switch_f", R"({"id":"go.test","on":false})")).off,
            std::vector<std::string>{"go.test"});
  // Switching off a rule that is already off adds no second entry: the list stays at one.
  EXPECT_EQ(settings(Call("Ru_Switch_f", R"({"id":"go.test","on":false})")).off.size(), 1u);
  // The rule comes as an array, so its fields are told by position: id, name and programs first.
  // Changing the order of the fields in rule_t would break this form.
  auto saved = settings(Call(
      "Ru_Save_f",
      R"({"rule":["", " My Build ", [" Make.EXE "], [], [], "background", "build", true, true, "go", true]})"));
  ASSERT_EQ(saved.rules.size(), 1u);
  // The program is trimmed, put in lower case and loses its ending: " Make.EXE " becomes "make".
  EXPECT_EQ(saved.rules[0].exe, std::vector<std::string>{"make"});
  EXPECT_EQ(saved.rules[0].name, "My Build");
  // The empty id was replaced by a new one, and the builtin flag, sent as true, was cleared: a
  // page can't save a rule as built in.
  EXPECT_TRUE(saved.rules[0].id.starts_with("yours."));
  EXPECT_FALSE(saved.rules[0].builtin);
  // Reading the settings back shows that the rule was stored and not just echoed in the answer.
  EXPECT_EQ(settings(Call("S_Get_f", "{}")).rules.size(), 1u);

  auto constants = *d_local::Json_Read<d_local::constants_t>(Call("D_Constants_f", "{}").text);
  EXPECT_EQ(constants.builtin.size(), 64u);
  EXPECT_EQ(constants.policy.size(), 5u);
  EXPECT_GE(constants.cores, 1u);
  // The note explains why steering is impossible, so it is there exactly when canSteer is false.
  EXPECT_EQ(constants.canSteer, !constants.steerNote.has_value());
}

// The link command runs off the calling thread and answers from there. Beside the test program
// lies no dorvctl, so the real link is never touched.
TEST_F(PageCommands, TheLinkIsMadeOnAWorkerThreadAndAnsweredFromIt) {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<answer_t> got;
  std::thread::id answeredOn;
  ASSERT_TRUE(d_cmds::Sys_Invoke(
      d_cmds::host_t{}, {"Path_Set_f", *d_local::Json_ParseTree(R"({"on":true})"), [&](answer_t a) {
                           std::lock_guard hold(lock);
                           got = std::move(a);
                           answeredOn = std::this_thread::get_id();
                           changed.notify_all();
                         }}));
  // The lock is taken only after the call has returned. Held earlier, it would make a command that
  // answered on this thread lock against itself, instead of failing the thread check below.
  std::unique_lock hold(lock);
  // The predicate covers an answer that came before the wait began, whose notification would
  // otherwise be missed.
  ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(30), [&] { return got.has_value(); }));
  EXPECT_NE(answeredOn, std::this_thread::get_id());
  EXPECT_FALSE(got->ok);
  EXPECT_TRUE(got->text.starts_with("There is no dorvctl next to Dorv (")) << got->text;
}

TEST_F(PageCommands, StartupWritesAndRemovesTheAutostartEntry) {
  char tmpl[] = "/tmp/dorv-startup-XXXXXX";
  std::filesystem::path home = ::mkdtemp(tmpl);
  // Copied into strings, because a later setenv may invalidate what getenv returned.
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::string oldXdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  // With XDG_CONFIG_HOME unset the configuration folder falls back to .config under HOME, so the
  // entry lands in the temporary folder and not in the user's own autostart.
  auto entry = home / ".config/autostart/com.ombrixworks.dorv.desktop";

  answer_t on = Call("S_SetStartup_f", R"({"on":true})");
  EXPECT_TRUE(on.ok) << on.text;
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("--tray"), std::string::npos) << text;
  EXPECT_TRUE(d_settings::S_Get().startup);
  EXPECT_TRUE(Call("S_SetStartup_f", R"({"on":false})").ok);
  // Switching off must remove the file as well as the setting, or the desktop would go on starting
  // Dorv.
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(d_settings::S_Get().startup);

  ::setenv("HOME", oldHome.c_str(), 1);
  // Unset and empty both read as "" above, and both end as unset.
  if (!oldXdg.empty()) ::setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
  std::filesystem::remove_all(home);
}

TEST(RuleCheck, CleansAndRefusesAsTheTableSays) {
  auto rule = [](std::vector<std::string> exe, std::vector<std::string> args,
                 std::vector<std::string> any, std::string name = "", std::string id = "") {
    d_local::rule_t r;
    r.exe = std::move(exe);
    r.args = std::move(args);
    r.any = std::move(any);
    r.name = std::move(name);
    r.id = std::move(id);
    // Set to what a user's rule may not have, so the checks below can see S_CheckRule put them
    // back.
    r.agent = r.builtin = true;
    r.family = d_local::family_t::Go;
    return r;
  };
  struct row_t {
    d_local::rule_t in;
    std::string refusal;
  };
  // A lone * is refused even beside a real program. Blank entries are dropped before the rule is
  // judged, so a rule of blanks gets the same refusal as an empty one.
  for (const row_t& row : {
           row_t{rule({"cargo", "*"}, {}, {}), "A program of * would match every process"},
           row_t{rule({" ", ""}, {"  "}, {}), "A rule needs a program or a word to look for"},
           row_t{rule({}, {}, {}), "A rule needs a program or a word to look for"},
       }) {
    auto checked = d_cmds::S_CheckRule(row.in, 42);
    EXPECT_FALSE(checked);
    EXPECT_EQ(checked.error, row.refusal);
  }
  auto ok = d_cmds::S_CheckRule(
      rule({" Node.EXE ", "", "cargo*"}, {}, {}, std::string(80, 'x'), "Yours.1"), 42);
  ASSERT_TRUE(ok);
  // The blank entry is gone, and a star after some text is allowed.
  EXPECT_EQ(ok->exe, (std::vector<std::string>{"node", "cargo*"}));
  EXPECT_EQ(ok->name, std::string(60, 'x'));
  // The prefix is matched by case, so "Yours.1" is no id of a user's rule and a new one is made
  // from the number passed in, 42.
  EXPECT_EQ(ok->id, "yours.42");
  EXPECT_FALSE(ok->agent || ok->builtin);
  EXPECT_EQ(ok->family, d_local::family_t::Yours);
  // A blank name is filled from the argument word "test"; a word in `any`, as on the next line,
  // leaves it empty.
  EXPECT_EQ(d_cmds::S_CheckRule(rule({}, {"test"}, {}, " ", "yours."), 1)->name, "test");
  EXPECT_EQ(d_cmds::S_CheckRule(rule({}, {}, {"x"}, "", "yours.7"), 1)->name, "");
  EXPECT_EQ(d_cmds::S_CheckRule(rule({}, {}, {"x"}, "", "yours.7"), 1)->id, "yours.7");
  std::vector<std::string> fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back("p" + std::to_string(i));
  // Programs beyond the twelfth are dropped without a refusal.
  EXPECT_EQ(d_cmds::S_CheckRule(rule(fifteen, {}, {}), 1)->exe.size(), 12u);
  // Each accented letter takes two bytes in UTF-8, so 60 of them are 120 bytes; a cut at 60 bytes
  // would leave 30.
  std::string accents, sixty;
  for (int i = 0; i < 80; ++i) accents += "\u00e9";
  for (int i = 0; i < 60; ++i) sixty += "\u00e9";
  EXPECT_EQ(d_cmds::S_CheckRule(rule({"x"}, {}, {}, accents), 1)->name, sixty)
      << "60 characters, not bytes";
}

TEST(FocusAppCheck, CleansAndRefusesAsTheTableSays) {
  EXPECT_EQ(*d_cmds::S_CheckFocusApp("  OBS64.exe "), "obs64");
  // A name is wanted, not a path or a pattern: both kinds of slash and the star are refused, as is
  // a blank.
  for (std::string_view bad : {"", "  ", "a/b", "c:\\x", "obs*"}) {
    EXPECT_EQ(d_cmds::S_CheckFocusApp(bad).error,
              "A focus app is a program's name, like cod or obs64")
        << bad;
  }
  for (std::string_view always : {"explorer", "svchost", "node", "bash", "Dorv"}) {
    EXPECT_FALSE(d_cmds::S_CheckFocusApp(always)) << always;
  }
  EXPECT_EQ(d_cmds::S_CheckFocusApp("node").error,
            "node is always running somewhere: Focus would never end. Switch Focus on by hand "
            "instead");
  EXPECT_EQ(d_cmds::S_FocusAppsFullText(),
            "Dorv keeps 24 focus apps at most: take one away in Settings first");
}

}  // namespace
