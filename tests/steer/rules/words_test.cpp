#include <gtest/gtest.h>

#include "steer/d_rules/names/names.h"
#include "steer/rules/helpers.h"

using namespace dorv_lib::d_rules;
using dorv_lib::d_local::kind_t;
using dorv_lib::d_local::lane_t;
using dorv_test::Proc;
using V = std::vector<std::string>;

TEST(ProgramNames, ExeKeyLowersAndDropsTheExeExtension) {
  EXPECT_EQ(Ru_ExeKey("NODE.EXE"), "node");
  EXPECT_EQ(Ru_ExeKey(".exe"), "");
  EXPECT_EQ(Ru_ExeKey("Tool.exe.bak"), "tool.exe.bak");
  EXPECT_EQ(Ru_ExeKey("ÉDITEUR"), "éditeur");
}

TEST(ProgramNames, CleanExesTrimsKeysDropsEmptiesAndStopsAtTheLimit) {
  EXPECT_EQ(Ru_CleanExes(V{"  Node.exe ", "", "   ", "make"}, 12), (V{"node", "make"}));
  V thirteen;
  for (int k = 0; k < 13; ++k) thirteen.push_back("p" + std::to_string(k));
  const V cleaned = Ru_CleanExes(thirteen, 12);
  ASSERT_EQ(cleaned.size(), 12u);
  EXPECT_EQ(cleaned.back(), "p11");
  // Unicode white space around a name is trimmed too.
  EXPECT_EQ(Ru_CleanExes(V{"\u3000cargo\u00a0"}, 12), V{"cargo"});
}

TEST(ProgramNames, WrappersAreTheInterpretersShellsAndDrivers) {
  for (const char* w : {"py", "go", "cargo", "powershell", "gradle", "javaw"}) {
    EXPECT_TRUE(Ru_IsWrapper(w)) << w;
  }
  for (const char* w : {"make", "Node", "rustc", ""}) EXPECT_FALSE(Ru_IsWrapper(w)) << w;
}

TEST(CommandLines, SplitLikeTheirProgramsSeeThem) {
  const struct {
    const char* line;
    V args;
  } cases[] = {
      {"one   two \t three", {"one", "two", "three"}},
      {"\"two words\" third", {"two words", "third"}},
      {"a \"\" b", {"a", "", "b"}},
      {R"(say \"hi\")", {"say", "\"hi\""}},     // one backslash: a literal quote
      {R"(a\\"b c" d)", {"a\\b c", "d"}},       // two backslashes: one, and a quoted stretch
      {R"(C:\dir\ x\)", {"C:\\dir\\", "x\\"}},  // backslashes elsewhere stay, also at the end
      {R"(\\\"x)", {"\\\"x"}},                  // three: one backslash and a literal quote
      {"", {}},
      {"   ", {}},
      {"\"\"", {""}},
      {"a\u00a0b\u2003c\u3000d", {"a", "b", "c", "d"}},  // Unicode white space separates
      {"x\x85y", {"x\xef\xbf\xbdy"}},                    // a lone byte is no NEL: it is U+FFFD
      {"x\xc2\x85y", {"x", "y"}},                        // NEL itself separates
  };
  for (const auto& c : cases) EXPECT_EQ(Ru_CleanArgs(c.line), c.args) << c.line;
}

TEST(CommandLines, InvalidUtf8BecomesReplacementCharacters) {
  const V args = Ru_CleanArgs("ok \xff\xfe \xe2\x82 \xed\xa0\x80 \xc0\xaf");
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[1], "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(args[2], "\xef\xbf\xbd");  // a cut-off sequence is one replacement
  EXPECT_EQ(args[3], "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // no surrogates
  EXPECT_EQ(args[4], "\xef\xbf\xbd\xef\xbf\xbd");              // no overlong forms
}

TEST(ProcessWords, AreDerivedFromEachArgument) {
  const struct {
    V args;
    V words;
  } cases[] = {
      {{"node", "/usr/lib/node_modules/@scope/tool/bin/run.js", "--port=3000"},
       {"node", "/usr/lib/node_modules/@scope/tool/bin/run.js", "run.js", "run", "@scope", "tool",
        "--port=3000", "--port"}},
      {{"C:\\Tools\\Build.CMD"}, {"c:/tools/build.cmd", "build.cmd", "build"}},
      {{"test:unit"}, {"test:unit", "test"}},
      {{"--env=a:b"}, {"--env=a:b", "--env"}},
      {{".bashrc"}, {".bashrc"}},
      {{"a/b/"}, {"a/b/"}},                         // no empty words
      {{"npm", "NPM", "x/npm"}, {"npm", "x/npm"}},  // no repeats
      {{"./node_modules/vitest/vitest.mjs"},
       {"./node_modules/vitest/vitest.mjs", "vitest.mjs", "vitest"}},
      {{"/p/node_modules/@types"}, {"/p/node_modules/@types", "@types"}},  // no scope member
      {{"ÄRGER.TXT"}, {"ärger.txt", "ärger"}},
      {{"İ"}, {"i\u0307"}},  // full lower case: a capital I with dot gives i and a combining dot
  };
  for (const auto& c : cases) EXPECT_EQ(Ru_NameProc(c.args), c.words) << c.args[0];
}

TEST(Scripts, TheScriptAnInterpreterRuns) {
  using R = std::optional<std::pair<size_t, std::string>>;
  const struct {
    const char* line;
    R script;
  } cases[] = {
      {"python3 -m pytest -x", R{{2, "pytest"}}},
      {"node --require ts-node/register ./src/index.ts", R{{3, "src"}}},
      {"node /usr/lib/node_modules/npm/bin/npm-cli.js run build", R{{1, "npm"}}},
      {"node ./node_modules/@scope/tool/dist/cli.js", R{{1, "tool"}}},
      {"node /x/node_modules/npx/bin/npx-cli.js", R{{1, "npx"}}},
      {"node -e", R{}},
      {"node --inspect", R{}},
      {"node --inspect Server.JS", R{{2, "server"}}},
      {"java -cp lib.jar Main.class", R{{3, "main"}}},  // generic, one component: the stem
      {"node C:\\app\\index.js", R{{1, "app"}}},
      {"node c:/index.js", R{{1, "index"}}},  // a drive is no folder name
      {"node ./index.js", R{{1, "index"}}},   // nor is "."
      {"python3 -c \"print(1)\"", R{{2, "print(1)"}}},
  };
  for (const auto& c : cases) {
    const V args = Ru_CleanArgs(c.line);
    EXPECT_EQ(Ru_PackageScript(args), c.script) << c.line;
  }
}

TEST(AlwaysRules, PinTheWorkByItsProgramAndTheWordThatNamesIt) {
  const struct {
    const char* name;
    const char* line;
    const char* id;
    V args;
  } cases[] = {
      {"go", "go test -race ./...", "yours.go.test", {"test"}},
      {"go", "go -v", "yours.go.any", {}},
      {"cargo", "cargo \"\" build", "yours.cargo.", {""}},  // an empty argument counts
      {"node", "node ./node_modules/.bin/vite --port 5173", "yours.node.vite", {"vite"}},
      {"python3", "python3 -m pytest -x", "yours.python3.pytest", {"pytest"}},
      {"python3", "python3 -c token=abc", "yours.python3.any", {}},  // redaction would change it
      // Code given inline is never a word of a rule, secret or not.
      {"python3", "python3 -c pass", "yours.python3.any", {}},
      {"node", "node -e work", "yours.node.any", {}},
      {"node", "node --eval work", "yours.node.any", {}},
      {"make", "make -j8 all", "yours.make.any", {}},
      // A secret never becomes part of a saved rule, even when only the option before it says so.
      {"npm", "npm --token s3cr3tvalue", "yours.npm.any", {}},
      {"go", "go ghp_abcdefghijklmnopqrstuvwxyz0123", "yours.go.any", {}},
  };
  for (const auto& c : cases) {
    const auto r = Ru_RuleFromWork(Proc(c.name, c.line), "Title", kind_t::Test, lane_t::Flexible);
    EXPECT_EQ(r.id, c.id) << c.line;
    EXPECT_EQ(r.args, c.args) << c.line;
    EXPECT_EQ(r.exe, V{c.name});
    EXPECT_TRUE(r.any.empty());
    EXPECT_EQ(r.name, "Title");
    EXPECT_EQ(r.kind, kind_t::Test);
    EXPECT_EQ(r.lane, lane_t::Flexible);
    EXPECT_TRUE(r.children);
    EXPECT_FALSE(r.agent);
    EXPECT_FALSE(r.builtin);
    EXPECT_EQ(r.family, dorv_lib::d_local::family_t::Yours);
  }
}

TEST(BadInput, HugeLinesAndThousandsOfArgumentsStayCorrect) {
  // One mebibyte of backslashes ending in an escaped quote, then many small arguments.
  std::string line((1 << 20) + 1, '\\');
  line += "\" tail";
  for (int k = 0; k < 5000; ++k) line += " a" + std::to_string(k % 100) + "=v/x.y";
  const V args = Ru_CleanArgs(line);
  ASSERT_EQ(args.size(), 5002u);
  EXPECT_EQ(args[0], std::string(1 << 19, '\\') + "\"");
  EXPECT_EQ(args[1], "tail");
  const V words = Ru_NameProc(args);
  // The big one and its last component, tail, each aN=v/x.y and aN, then x.y and x once.
  EXPECT_EQ(words.size(), 2u + 1 + 100 * 2 + 2);
  const std::string shown = Ru_ShowCommand(args, "x");
  EXPECT_TRUE(shown.ends_with("\u2026"));
  EXPECT_EQ(Ru_Truncate(shown, 400), shown);
}
