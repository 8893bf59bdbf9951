#include <gtest/gtest.h>

#include <set>

#include "steer/d_rules/rules.h"
#include "steer/rules/helpers.h"

using namespace dorv_lib::d_rules;
using dorv_lib::d_local::family_t;
using dorv_test::Proc;

TEST(BuiltinRules, AreSixtyFourRowsWithTheirFlags) {
  const std::vector<rule_t> rules = Ru_Builtins();
  ASSERT_EQ(rules.size(), 64u);
  std::set<std::string> ids;
  for (size_t k = 0; k < rules.size(); ++k) {
    const rule_t& r = rules[k];
    EXPECT_TRUE(ids.insert(r.id).second) << r.id;
    EXPECT_TRUE(r.builtin);
    EXPECT_EQ(r.agent, k >= 1 && k <= 21) << r.id;
    EXPECT_EQ(r.children, k >= 22) << r.id;
    EXPECT_EQ(r.family == family_t::Agents, k <= 21) << r.id;
  }
  EXPECT_EQ(rules[0].id, "agent.claude.bridge");
  EXPECT_EQ(rules[21].id, "agent.other");
  EXPECT_EQ(rules[22].id, "go.test");
  EXPECT_EQ(rules[63].id, "server.emulator");
  EXPECT_EQ(rules[54].family, family_t::Dotnet);  // java.build
  EXPECT_EQ(rules[55].family, family_t::Dotnet);  // java.tools
  EXPECT_EQ(rules[32].exe.size(), 31u);           // native.cc
  EXPECT_EQ(rules[54].any.back(), "org.codehaus.plexus.classworlds.launcher.launcher");
}

// The first rule that matches decides, so the table's order is behaviour.
TEST(BuiltinRules, TheFirstMatchingRowDecides) {
  const std::vector<rule_t> rules = Ru_Builtins();
  const struct {
    const char* name;
    const char* line;
    const char* rule;  // "" for none
    lane_t lane;
    kind_t kind;
  } cases[] = {
      {"claude", "claude --chrome-native-host", "agent.claude.bridge", lane_t::Untouched,
       kind_t::Other},
      {"claude", "claude", "agent.claude", lane_t::Responsive, kind_t::Agent},
      {"node", "node /usr/lib/node_modules/@anthropic-ai/claude-code/cli.js", "agent.claude",
       lane_t::Responsive, kind_t::Agent},
      {"node", "node /opt/codex/bin/codex.js", "agent.codex", lane_t::Responsive, kind_t::Agent},
      {"python3", "python3 -m aider", "agent.aider", lane_t::Responsive, kind_t::Agent},
      {"cursor-agent", "cursor-agent", "agent.cursor", lane_t::Responsive, kind_t::Agent},
      {"go", "go test ./...", "go.test", lane_t::Background, kind_t::Test},
      {"go", "go run .", "go.run", lane_t::Responsive, kind_t::Server},
      {"go", "go mod tidy", "go.build", lane_t::Background, kind_t::Build},
      {"go", "go version", "", lane_t::Untouched, kind_t::App},
      {"compile", "compile -o x", "go.tools", lane_t::Background, kind_t::Build},
      {"pkg.test", "pkg.test -test.v", "go.binary", lane_t::Background, kind_t::Test},
      {"pkg.tests", "pkg.tests", "", lane_t::Untouched, kind_t::App},
      {"cargo", "cargo t", "rust.test", lane_t::Background, kind_t::Test},
      {"cargo", "cargo r", "rust.run", lane_t::Responsive, kind_t::Server},
      {"cargo", "cargo clippy", "rust.build", lane_t::Background, kind_t::Build},
      {"build-script-build", "build-script-build", "rust.tools", lane_t::Background, kind_t::Build},
      {"cc1plus", "cc1plus -quiet x.cpp", "native.cc", lane_t::Background, kind_t::Build},
      {"clang-18", "clang-18 -c x.c", "native.cc", lane_t::Background, kind_t::Build},
      {"x86_64-linux-gnu-gcc", "x86_64-linux-gnu-gcc", "native.cc", lane_t::Background,
       kind_t::Build},
      {"ninja", "ninja -C build", "native.build", lane_t::Background, kind_t::Build},
      {"node", "node /x/tsserver.js --node-ipc", "node.lsp", lane_t::Untouched, kind_t::App},
      {"rust-analyzer", "rust-analyzer lsp", "node.lsp", lane_t::Untouched, kind_t::App},
      {"npm", "npm ci", "node.pminstall", lane_t::Background, kind_t::Build},
      {"node", "node ./node_modules/.bin/vitest run", "node.test", lane_t::Background,
       kind_t::Test},
      {"node", "node x/vitest.mjs --config vite.config.ts", "node.test", lane_t::Background,
       kind_t::Test},
      {"npm", "npm test", "node.pmtest", lane_t::Background, kind_t::Test},
      {"npm", "npm run build", "node.pmbuild", lane_t::Background, kind_t::Build},
      {"pnpm", "pnpm dev", "node.pmdev", lane_t::Responsive, kind_t::Server},
      {"deno", "deno fmt", "node.deno", lane_t::Background, kind_t::Test},
      {"node", "node scripts/check-types.js", "node.check", lane_t::Background, kind_t::Test},
      {"node", "node ./node_modules/.bin/vite build", "node.appbuild", lane_t::Background,
       kind_t::Build},
      {"node", "node /p/node_modules/typescript/bin/tsc -p .", "node.build", lane_t::Background,
       kind_t::Build},
      {"biome", "biome check", "node.native", lane_t::Background, kind_t::Build},
      {"node", "node ./node_modules/.bin/vite", "node.dev", lane_t::Responsive, kind_t::Server},
      {"python3", "python3 -m pip install requests", "py.install", lane_t::Background,
       kind_t::Build},
      {"python3", "python3 -m install", "", lane_t::Untouched, kind_t::App},  // no installer word
      {"uv", "uv sync", "py.install", lane_t::Background, kind_t::Build},
      {"python3", "python3 -m pytest -x", "py.test", lane_t::Background, kind_t::Test},
      {"ruff", "ruff check .", "py.check", lane_t::Background, kind_t::Build},
      {"python3", "python3 -m uvicorn app:app", "py.dev", lane_t::Responsive, kind_t::Server},
      {"dotnet", "dotnet test", "dotnet.test", lane_t::Background, kind_t::Test},
      {"dotnet", "dotnet watch", "dotnet.run", lane_t::Responsive, kind_t::Server},
      {"java", "java -cp gradle-wrapper.jar org.gradle.wrapper.GradleWrapperMain build",
       "java.build", lane_t::Background, kind_t::Build},
      {"ruby", "ruby /usr/bin/rake test", "ruby.rake", lane_t::Background, kind_t::Test},
      {"ruby", "ruby /usr/bin/rake db:migrate", "", lane_t::Untouched, kind_t::App},
      {"php", "php artisan test", "php.artisan", lane_t::Background, kind_t::Test},
      {"php", "php artisan serve", "", lane_t::Untouched, kind_t::App},
      {"flutter", "flutter test", "dart.build", lane_t::Background, kind_t::Build},
      {"postgres", "postgres -D /var/lib/pg", "server.db", lane_t::Responsive, kind_t::Server},
      {"qemu-system-aarch64", "qemu-system-aarch64", "server.emulator", lane_t::Responsive,
       kind_t::Server},
  };
  for (const auto& c : cases) {
    const std::vector<proc_t> procs{Proc(c.name, c.line)};
    const decision_t d = Ru_Decide(procs, rules, 1, ghostLookup_t{})[0];
    EXPECT_EQ(d.rule ? rules[*d.rule].id : "", c.rule) << c.line;
    EXPECT_EQ(d.lane, c.lane) << c.line;
    EXPECT_EQ(d.kind, c.kind) << c.line;
  }
}

TEST(BuiltinRules, SwitchingOneOffLeavesTheOthersInOrder) {
  std::vector<rule_t> rules = Ru_Builtins();
  std::erase_if(rules, [](const rule_t& r) { return r.id == "node.test"; });
  const std::vector<proc_t> procs{Proc("node", "node ./node_modules/.bin/vite --mode test x.test")};
  const decision_t d = Ru_Decide(procs, rules, 1, ghostLookup_t{})[0];
  ASSERT_TRUE(d.rule);
  EXPECT_EQ(rules[*d.rule].id, "node.dev");
}
