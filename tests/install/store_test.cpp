// The settings store over a real settings.json in a temporary data folder.
#include "install/d_settings/store.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "d_local/json.h"
#include "d_log/log.h"
#include "install/d_settings/folder.h"

namespace dorv_lib::d_settings {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, so a missing file shows up as a failed
// comparison.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the parent folders and replaces what the file held. The stream closes on return, so the
// text is written out before the store reads it.
void WriteFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Before S_Init there is no data folder and nothing is written.
TEST(SettingsBeforeStart, ChangesStayInMemory) {
  // The folder and the settings are state of the whole process, so both are cleared first,
  // whichever test ran before.
  S_ResetDataDirForTests();
  S_ResetForTests();
  EXPECT_EQ(S_Get().reserve, 2u);
  const auto r = S_Update(settingsChange_t::Reserve(5));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->reserve, 5u);
  EXPECT_EQ(S_Get().reserve, 5u);
  EXPECT_FALSE(S_Get().startup);
  EXPECT_EQ(S_DataDir(), std::nullopt);
  S_ResetForTests();
}

// Every test empties this folder first, and `S_Init` sets it as the data folder (unset again
// after the test). HOME points there too, so the login item is looked up inside it.
const fs::path& DataDir() {
  // Made once per process, on first use. mkdtemp fills in the X's of its argument, which is why
  // that is a writable array and not a literal.
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/dorv-store-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    return home / ".local/share/com.ombrixworks.dorv";
  }();
  return dir;
}

// Runs the store inside one temporary home that is emptied before each test. Log messages of level
// Warn and above are gathered in warnings; lower ones are dropped, so a test can demand an exact
// number of them.
class SettingsStore : public ::testing::Test {
 protected:
  std::vector<std::string> warnings;
  std::string oldHome;
  std::string oldXdg;

  void SetUp() override {
    if (const char* h = std::getenv("HOME")) oldHome = h;
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) oldXdg = x;
    // Three steps up undo .local, share and the folder's own name, which leads back to the
    // temporary home.
    const fs::path home = DataDir().parent_path().parent_path().parent_path();
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    // Removes the whole home and not just the data folder, so a login item or a dotfiles folder
    // from an earlier test goes too. The error code keeps a failure from throwing.
    fs::remove_all(home, ec);
    fs::create_directories(DataDir());
    S_ResetForTests();
    S_ResetDataDirForTests();
    d_log::Log_SetSink([this](d_log::logLevel_t level, std::string_view, std::string_view message) {
      if (level >= d_log::logLevel_t::Warn) warnings.emplace_back(message);
    });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it has to go before the fixture is destroyed,
    // or a later log message would write into freed memory.
    d_log::Log_SetSink({});
    S_ResetForTests();
    S_ResetDataDirForTests();
    ::setenv("HOME", oldHome.c_str(), 1);
    // An empty saved value stands for a variable that wasn't set, and it then stays unset.
    if (!oldXdg.empty()) ::setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
  }

  fs::path File() const { return DataDir() / "settings.json"; }
  // With XDG_CONFIG_HOME unset by SetUp, the autostart folder lies under .config in HOME, which is
  // inside the temporary home.
  fs::path LoginItem() const {
    return DataDir().parent_path().parent_path().parent_path() /
           ".config/autostart/com.ombrixworks.dorv.desktop";
  }

  // Without a text the file is left as it is, be it missing, saved by an earlier step or put there
  // by the test. S_Init can run several times in one test, and each run reads the file afresh.
  void Load(std::optional<std::string_view> text) {
    if (text) WriteFile(File(), *text);
    S_Init(DataDir().string());
  }

  // Compares the written JSON, so the members the writer puts out are all covered without a
  // comparison of their own.
  static bool SameSettings(const settings_t& a, const settings_t& b) {
    std::string ta, tb;
    d_local::Json_WriteSettings(a, ta);
    d_local::Json_WriteSettings(b, tb);
    return ta == tb;
  }
};

TEST_F(SettingsStore, MissingFileGivesTheDefaultsAndStartupFollowsTheLoginItem) {
  Load(std::nullopt);
  EXPECT_TRUE(SameSettings(S_Get(), S_Defaults()));
  EXPECT_TRUE(warnings.empty());
  // Loading alone creates no file; only a save does.
  EXPECT_FALSE(fs::exists(File()));

  WriteFile(LoginItem(), "[Desktop Entry]\n");
  Load(std::nullopt);
  EXPECT_TRUE(S_Get().startup);
}

TEST_F(SettingsStore, ReadsTheFileOverTheDefaults) {
  struct row_t {
    const char* text;
    bool warns;
    uint32_t reserve;
  };
  const row_t rows[] = {
      {"{}", false, 2},
      {"[]", false, 2},
      {"42", false, 2},
      {"null", false, 2},
      {"{\"reserve\": 5, \"colour\": \"red\"}", false, 5},
      {"{\"reserve\": 100}", false, 100},
      {"{\"reserve\": 5, \"reserve\": 6}", false, 6},
      {"{\"steering\": false, \"reserve\": \"5\"}", true, 2},
      {"{\"steering\": false, \"rules\": null}", true, 2},
      {"{\"reserve\": 2.0}", true, 2},
      {"{\"rules\": [{\"id\": \"yours.1\", \"name\": \"make\", \"exe\": [\"make\"], \"args\": [], "
       "\"any\": [], \"lane\": \"background\", \"kind\": \"build\", \"children\": true, "
       "\"agent\": false, \"builtin\": false}]}",
       true, 2},
      {"{\"startup\": true}", false, 2},
  };
  for (const row_t& r : rows) {
    // The warnings gather over the whole test, so each row has to start from an empty list.
    warnings.clear();
    Load(r.text);
    const settings_t s = S_Get();
    EXPECT_EQ(s.reserve, r.reserve) << r.text;
    EXPECT_EQ(!warnings.empty(), r.warns) << r.text;
    if (r.warns) {
      // rfind with position 0 only tests the start of the message; the parser's own reason follows
      // it.
      EXPECT_EQ(warnings[0].rfind("S_Init: settings unreadable, using the defaults: ", 0), 0u);
      EXPECT_TRUE(s.steering) << "all defaults, not the file's other members: " << r.text;
    }
    EXPECT_FALSE(s.startup) << "startup comes from the login item, not the file";
  }
}

// One text breaks off inside the object on its second line, the other has extra text after a
// complete object. Each must give exactly one warning that holds a line and a column.
TEST_F(SettingsStore, ASyntaxErrorNamesItsPlace) {
  for (const char* text : {"{\"reserve\": 5,\n  oops}", "{\"reserve\": 5} x"}) {
    warnings.clear();
    Load(text);
    ASSERT_EQ(warnings.size(), 1u) << text;
    EXPECT_NE(warnings[0].find(" at line "), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(" column "), std::string::npos) << warnings[0];
  }
}

// A settings.json edited by hand passes the rule sheet's checks as it loads: what fails them is
// not in force, is named in a warning, and stays in the file through later saves.
TEST_F(SettingsStore, HandEditedRulesAndFocusAppsPassTheSheetsChecks) {
  // The exe and args texts are pasted between the list's brackets, so they bring their own quotes,
  // and an empty one gives an empty list. Every member a rule needs is present, so the file parses
  // and only the sheet's checks can turn a rule down.
  auto rule = [](const std::string& id, const std::string& exe, const std::string& args = "") {
    return "{\"id\": \"" + id + "\", \"name\": \"n\", \"exe\": [" + exe + "], \"args\": [" + args +
           "], \"any\": [], \"lane\": \"background\", \"kind\": \"build\", \"children\": true, "
           "\"agent\": false, \"family\": \"yours\", \"builtin\": false}";
  };
  // The rows for yours.3 and yours.6 both hold 13 alternatives, one over the limit of 12, yet
  // yours.3 is turned down for its wide pattern: that reason comes before the count. In yours.8
  // each alternative has more than two letters beside its star, so it is kept.
  const struct {
    std::string rule;
    std::string id;
    const char* why;  // the warning's reason, nullptr when the rule is kept
  } rows[] = {
      {rule("yours.1", "\"make\""), "yours.1", nullptr},
      {rule("yours.2", "\" Cargo.EXE \""), "yours.2", nullptr},  // cleaned as the sheet cleans
      {rule("yours.3", "\"*a|*b|*c|*d|*e|*f|*g|*h|*i|*j|*k|*l|*m\""), "yours.3",
       "A pattern like *a would match nearly every process: give two letters or more beside the *"},
      {rule("yours.4", "\"*\""), "yours.4", "A program of * would match every process"},
      {rule("yours.5", "", "\"*x\""), "yours.5",
       "A pattern like *x would match nearly every process: give two letters or more beside the *"},
      {rule("yours.6", "\"aa|bb|cc|dd|ee|ff|gg|hh|ii|jj|kk|ll|mm\""), "yours.6",
       "A pattern holds 12 alternatives at most: split it into more rules"},
      {rule("yours.7", ""), "yours.7", "A rule needs a program or a word to look for"},
      {rule("yours.1", "\"ninja\""), "yours.1", "an earlier rule has the same id"},
      {rule("yours.8", "\"node*|*test\""), "yours.8", nullptr},
  };
  // All rows go into one file, as a repeated id can only be noticed next to the earlier rule that
  // has it.
  std::string rules;
  for (const auto& row : rows) rules += (rules.empty() ? "" : ", ") + row.rule;
  const std::string file =
      "{\"rules\": [" + rules +
      "], \"focusApps\": [\"\", \"*\", \"dorv\", \"obs64\", \"OBS64\", \"bash\"]}";
  Load(file);
  const settings_t s = S_Get();
  std::vector<std::string> kept;
  // Each rule expected here has a program, which front() relies on.
  for (const d_local::rule_t& r : s.rules) kept.push_back(r.id + " " + r.exe.front());
  EXPECT_EQ(kept,
            (std::vector<std::string>{"yours.1 make", "yours.2 cargo", "yours.8 node*|*test"}));
  EXPECT_EQ(s.focusApps, std::vector<std::string>{"obs64"});
  // The warnings are compared as a whole list, so their order matters too: first the rules, then
  // the focus apps, both in the order of the file. That makes 6 + 5 = 11 lines.
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    if (row.why) {
      expected.push_back("S_Init: the rule " + row.id +
                         " (n) in settings.json is left out: " + row.why);
    }
  }
  const std::string app = "S_Init: the focus app ";
  const std::string always =
      " is always running somewhere: Focus would never end. Switch Focus "
      "on by hand instead";
  for (const std::string& line :
       {app +
            "\"\" in settings.json is left out: A focus app is a program's name, like cod or obs64",
        app + "\"*\" in settings.json is left out: A focus app is a program's name, like cod or "
              "obs64",
        app + "\"dorv\" in settings.json is left out: dorv" + always,
        app + "\"OBS64\" in settings.json is left out: it is listed already",
        app + "\"bash\" in settings.json is left out: bash" + always}) {
    expected.push_back(line);
  }
  EXPECT_EQ(warnings, expected);

  // What was left out stays in the file when the settings are saved, unless taken away.
  ASSERT_TRUE(S_Update(settingsChange_t::Tray(false)).ok());
  // yours.6 was left out and is not in force, but removing it by its id still has to take it out
  // of the file.
  ASSERT_TRUE(S_Update(settingsChange_t::RuleRemoved("yours.6")).ok());
  warnings.clear();
  Load(std::nullopt);
  EXPECT_EQ(S_Get().rules.size(), 3u);
  // With yours.6 gone, 10 of the 11 warnings return. The saves therefore kept every other entry
  // that had been left out, while three rules are in force as before.
  EXPECT_EQ(warnings.size(), expected.size() - 1) << "all left out again but the one removed";
  const std::string saved = ReadFile(File());
  EXPECT_NE(saved.find("*a|*b|*c"), std::string::npos);
  EXPECT_EQ(saved.find("aa|bb|cc"), std::string::npos);
  EXPECT_NE(saved.find("\"OBS64\""), std::string::npos);
}

// The save writes every known member and not only the changed one. The loaded reserve of 5
// survives, colour is gone, and the text ends at the brace without a line end.
TEST_F(SettingsStore, SavesThePrettyFormAndDropsUnknownMembers) {
  Load("{\"reserve\": 5, \"colour\": \"red\"}");
  const auto saved = S_Update(settingsChange_t::Tray(false));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(ReadFile(File()),
            "{\n"
            "  \"steering\": true,\n"
            "  \"sensitivity\": \"balanced\",\n"
            "  \"reserve\": 5,\n"
            "  \"startup\": false,\n"
            "  \"tray\": false,\n"
            "  \"appearance\": \"system\",\n"
            "  \"rules\": [],\n"
            "  \"off\": [],\n"
            "  \"updates\": true,\n"
            "  \"focusApps\": []\n"
            "}");
  // The new text goes through a temporary file that is renamed into place, so none may be left
  // over after a good save.
  EXPECT_FALSE(fs::exists(DataDir() / "settings.tmp"));
  EXPECT_FALSE(S_Get().tray);
}

// The quotes and the backslash in the name must come out escaped. Members the test doesn't set,
// such as the lane and the family, are still written in full.
TEST_F(SettingsStore, SavesARuleAndAFocusAppInThePrettyForm) {
  Load(std::nullopt);
  d_local::rule_t r;
  r.id = "yours.make";
  r.name = "make \"all\" \\ more";
  r.exe = {"make"};
  r.kind = d_local::kind_t::Build;
  r.children = true;
  ASSERT_TRUE(S_Update(settingsChange_t::RuleSaved(r)).ok());
  ASSERT_TRUE(S_Update(settingsChange_t::FocusAppAdded("obs64")).ok());
  EXPECT_EQ(ReadFile(File()),
            "{\n"
            "  \"steering\": true,\n"
            "  \"sensitivity\": \"balanced\",\n"
            "  \"reserve\": 2,\n"
            "  \"startup\": false,\n"
            "  \"tray\": true,\n"
            "  \"appearance\": \"system\",\n"
            "  \"rules\": [\n"
            "    {\n"
            "      \"id\": \"yours.make\",\n"
            "      \"name\": \"make \\\"all\\\" \\\\ more\",\n"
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
            "  \"focusApps\": [\n"
            "    \"obs64\"\n"
            "  ]\n"
            "}");
}

// Applies the changes one after another to the same store, so each expectation builds on the steps
// before it.
TEST_F(SettingsStore, AppliesEachKindOfChange) {
  Load(std::nullopt);
  auto rule = [](std::string id, std::string name) {
    d_local::rule_t r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.exe = {"make"};
    return r;
  };
  S_Update(settingsChange_t::RuleSaved(rule("yours.1", "one")));
  S_Update(settingsChange_t::RuleSaved(rule("yours.2", "two")));
  S_Update(settingsChange_t::RuleSaved(rule("yours.1", "one again")));
  settings_t s = S_Get();
  ASSERT_EQ(s.rules.size(), 2u);
  EXPECT_EQ(s.rules[0].id, "yours.2");      // a new rule goes first
  EXPECT_EQ(s.rules[1].name, "one again");  // the same id is replaced in place

  S_Update(settingsChange_t::RuleSwitched("go.test", false));
  S_Update(settingsChange_t::RuleSwitched("yours.1", false));
  // Switching off a rule that is off already neither lists it twice nor moves it. The newest entry
  // goes first, so yours.1 stands before go.test.
  S_Update(settingsChange_t::RuleSwitched("go.test", false));
  EXPECT_EQ(S_Get().off, (std::vector<std::string>{"yours.1", "go.test"}));
  S_Update(settingsChange_t::RuleSwitched("go.test", true));
  // Removing a rule also takes its id off the list of switched-off rules. With go.test switched on
  // again just before, that list ends up empty.
  S_Update(settingsChange_t::RuleRemoved("yours.1"));
  s = S_Get();
  EXPECT_TRUE(s.off.empty());
  ASSERT_EQ(s.rules.size(), 1u);

  // A change is held to the limit of 8, unlike a value read from the file, where 100 loads as 100.
  S_Update(settingsChange_t::Reserve(100));
  EXPECT_EQ(S_Get().reserve, 8u);
  S_Update(settingsChange_t::Steering(false));
  S_Update(settingsChange_t::Sensitivity(d_local::sensitivity_t::Firm));
  S_Update(settingsChange_t::Appearance(d_local::appearance_t::Dark));
  S_Update(settingsChange_t::Updates(false));
  S_Update(settingsChange_t::Startup(true));
  S_Update(settingsChange_t::FocusAppAdded("obs64"));
  // New focus apps go to the end of the list, while new rules go to the front.
  S_Update(settingsChange_t::FocusAppAdded("cod"));
  s = S_Get();
  EXPECT_FALSE(s.steering);
  EXPECT_EQ(s.sensitivity, d_local::sensitivity_t::Firm);
  EXPECT_EQ(s.appearance, d_local::appearance_t::Dark);
  EXPECT_FALSE(s.updates);
  EXPECT_TRUE(s.startup);

  // A change that changes nothing is still saved.
  fs::remove(File());
  const auto same = S_Update(settingsChange_t::FocusAppAdded("obs64"));
  ASSERT_TRUE(same.ok());
  // Adding an app that is listed already leaves the list as it was, with no second entry.
  EXPECT_EQ(same->focusApps, (std::vector<std::string>{"obs64", "cod"}));
  EXPECT_TRUE(fs::exists(File()));
  S_Update(settingsChange_t::FocusAppRemoved("obs64"));
  EXPECT_EQ(S_Get().focusApps, (std::vector<std::string>{"cod"}));

  // What was saved reads back the same.
  const auto reread = S_Parse(ReadFile(File()));
  // S_Parse reads the text alone. Loading through S_Init would take startup from the login item
  // and not from what was saved.
  ASSERT_TRUE(reread.ok()) << reread.error;
  EXPECT_TRUE(SameSettings(*reread, S_Get()));
}

TEST_F(SettingsStore, AFailedSaveChangesNothing) {
  Load("{\"reserve\": 3}");
  // A folder that isn't empty in the file's place after the load: the rename fails.
  fs::remove(File());
  // A file can't be renamed over a folder, and the file inside keeps the folder from being removed
  // as an empty one.
  fs::create_directory(File());
  WriteFile(File() / "inside", "x");
  const auto result = S_Update(settingsChange_t::Reserve(1));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error.rfind("Couldn't save the settings: ", 0), 0u) << result.error;
  // The settings in memory still hold the loaded 3, so a caller that sees the error knows that
  // nothing took effect.
  EXPECT_EQ(S_Get().reserve, 3u);
  EXPECT_EQ(ReadFile(File() / "inside"), "x");
  for (const auto& e : fs::directory_iterator(DataDir()))
    EXPECT_NE(e.path().extension(), ".tmp") << "no temporary file is left: " << e.path();
}

// The text breaks at fals, so the store runs on the defaults. The first save must not destroy what
// the person wrote: it keeps the old text under another name and only then puts the new file in
// its place.
TEST_F(SettingsStore, AnUnreadableFileIsKeptAsideBeforeTheFirstSave) {
  const std::string mine = "{\"reserve\": 3, \"tray\": fals}";
  Load(mine);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(ReadFile(File()), mine) << "untouched until a save";
  ASSERT_TRUE(S_Update(settingsChange_t::Reserve(4)).ok());
  EXPECT_EQ(ReadFile(DataDir() / "settings.unreadable.json"), mine);
  EXPECT_EQ(S_Parse(ReadFile(File()))->reserve, 4u);
  // Only the first save keeps it: later saves leave the copy as it is.
  fs::remove(DataDir() / "settings.unreadable.json");
  // The copy was deleted just before. By now settings.json is the store's own readable file, so
  // this save has nothing to put aside.
  ASSERT_TRUE(S_Update(settingsChange_t::Reserve(5)).ok());
  EXPECT_FALSE(fs::exists(DataDir() / "settings.unreadable.json"));
}

// A settings.json that is there but can't be read is the person's all the same: a warning that
// says why, the defaults for now, and the file kept aside (moved, as it can't be copied) before
// the first save writes a new one. These failures hold for root too.
TEST_F(SettingsStore, AFileThatCantBeReadIsKeptAsideBeforeTheFirstSave) {
  const fs::path aside = DataDir() / "settings.unreadable.json";
  struct row_t {
    const char* what;
    std::function<void()> make;
    const char* reason;
  };
  // Each row puts something in the file's place that can't be read as settings. The FIFO has no
  // writer, so a plain blocking open for reading would hang the test instead of failing.
  const row_t rows[] = {
      {"a folder", [&] { fs::create_directory(File()); }, "Is a directory"},
      {"a link to itself", [&] { fs::create_symlink("settings.json", File()); },
       "Too many levels of symbolic links"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0); }, "not a regular file"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    std::error_code ec;
    // remove_all takes away a folder with its contents, a FIFO, or a link itself without following
    // it, so each row starts with both names free.
    fs::remove_all(File(), ec);
    fs::remove_all(aside, ec);
    row.make();
    // symlink_status looks at the entry itself. Following the link that names itself would fail,
    // and its kind couldn't be compared later.
    const auto kind = fs::symlink_status(File()).type();
    warnings.clear();
    Load(std::nullopt);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              std::string("S_Init: settings unreadable, using the defaults: ") + row.reason);
    EXPECT_TRUE(SameSettings(S_Get(), S_Defaults()));
    EXPECT_EQ(fs::symlink_status(File()).type(), kind) << "untouched until a save";
    ASSERT_TRUE(S_Update(settingsChange_t::Reserve(4)).ok());
    EXPECT_EQ(fs::symlink_status(aside).type(), kind) << "kept aside as it was";
    EXPECT_EQ(S_Parse(ReadFile(File()))->reserve, 4u);
    // Loading gave the first warning and the save adds exactly one more, which tells the person
    // where the old file went.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1],
              "S_Update: the unreadable settings were kept as settings.unreadable.json");
  }
}

// Mode 000 stops every user but root: run the store as uid 4242 in a child whose data folder it
// owns. The child answers with its exit code.
TEST_F(SettingsStore, AFileItsOwnerMayNotReadIsKeptAside) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  const std::string mine = "{\"steering\": false, \"reserve\": 3}";
  WriteFile(File(), mine);
  ASSERT_EQ(::chmod(File().c_str(), 0), 0);
  const fs::path home = DataDir().parent_path().parent_path().parent_path();
  // The iterator lists what lies below the home but not the home itself, which the chown after the
  // loop covers. lchown changes a link and not the file it names.
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), 4242, 4242), 0);
  }
  ASSERT_EQ(::chown(home.c_str(), 4242, 4242), 0);
  // The child gets its own copy of the fixture with the log sink, so the warnings it checks are
  // those of its own S_Init. It leaves through _exit, which skips the exit handlers and the rest
  // of the test run.
  const pid_t child = ::fork();
  if (child == 0) {
    // The order matters: once the user id is given up, the process may no longer change its
    // groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(4242) != 0 || ::setuid(4242) != 0) ::_exit(10);
    S_Init(DataDir().string());
    if (warnings.size() != 1 || warnings[0] !=
                                    "S_Init: settings unreadable, using the defaults: "
                                    "Permission denied") {
      ::_exit(11);
    }
    // The file says steering is false, so true shows that the defaults are in force.
    if (!S_Get().steering) ::_exit(12);
    if (!S_Update(settingsChange_t::Reserve(4)).ok()) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code only has a meaning when the child ended by itself and not through a signal.
  ASSERT_TRUE(WIFEXITED(status));
  // The code names the step that failed: 10 for changing the user, 11 for the warning, 12 for the
  // defaults and 13 for the save.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent still runs as root, so it can read the kept file whatever its mode is.
  EXPECT_EQ(ReadFile(DataDir() / "settings.unreadable.json"), mine);
  EXPECT_EQ(S_Parse(ReadFile(File()))->reserve, 4u);
}

// A settings.json that is a link (dotfiles) stays a link: the save goes to the file it names,
// through a temporary file beside that file. A link that names nothing yet is a missing file.
TEST_F(SettingsStore, ALinkedFileIsWrittenThroughToItsTarget) {
  // Lies beside the data folder, so ../dotfiles in a link's text, which is resolved from the
  // folder holding the link, leads here.
  const fs::path dotfiles = DataDir().parent_path() / "dotfiles";
  struct row_t {
    const char* what;
    fs::path text;  // the link's text
    fs::path target;
    bool exists;
  };
  const row_t rows[] = {
      {"relative", "../dotfiles/dorv.json", dotfiles / "dorv.json", true},
      {"absolute", dotfiles / "abs.json", dotfiles / "abs.json", true},
      {"a chain", "../dotfiles/chain.json", dotfiles / "abs.json", true},
      {"names nothing yet", "../dotfiles/new/dorv.json", dotfiles / "new/dorv.json", false},
  };
  fs::create_directories(dotfiles);
  // The second link of the chain. If the save replaced this link instead of following it, abs.json
  // would still hold 3 and the row would fail.
  fs::create_symlink("abs.json", dotfiles / "chain.json");
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    // Earlier rows saved 5 into these files, so both are set back to 3 for each row.
    WriteFile(dotfiles / "dorv.json", "{\"reserve\": 3}");
    WriteFile(dotfiles / "abs.json", "{\"reserve\": 3}");
    fs::remove(File());
    fs::create_symlink(row.text, File());
    warnings.clear();
    Load(std::nullopt);
    EXPECT_TRUE(warnings.empty());
    // A link to a file that isn't there loads the default of 2, without a warning, just as a
    // missing settings.json does.
    EXPECT_EQ(S_Get().reserve, row.exists ? 3u : 2u);
    // In the last row the folder new doesn't exist yet either, so the save has to make it before
    // it can write there.
    ASSERT_TRUE(S_Update(settingsChange_t::Reserve(5)).ok());
    EXPECT_TRUE(fs::is_symlink(File()));
    EXPECT_EQ(fs::read_symlink(File()), row.text);
    EXPECT_EQ(S_Parse(ReadFile(row.target))->reserve, 5u);
    EXPECT_FALSE(fs::exists(DataDir() / "settings.tmp"));
    // The temporary name is the target's own with .tmp for its extension, dorv.tmp for dorv.json,
    // in the target's folder. A rename only works within one file system, and the target may lie
    // on another one than the link.
    EXPECT_FALSE(fs::exists(row.target.parent_path() / (row.target.stem().string() + ".tmp")));
  }
}

// S_Get hands out a value, so changing it can't reach the store: only S_Update changes the
// settings in force.
TEST_F(SettingsStore, ReadersGetCopies) {
  Load(std::nullopt);
  settings_t copy = S_Get();
  copy.reserve = 7;
  EXPECT_EQ(S_Get().reserve, 2u);
}

}  // namespace
}  // namespace dorv_lib::d_settings
