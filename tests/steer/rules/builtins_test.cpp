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

namespace {

using F = family_t;
using L = lane_t;
using K = kind_t;

struct row_t {
  std::string id, name;
  family_t family;
  std::vector<std::string> exe, args, any;
  lane_t lane;
  kind_t kind;
};

// The built-in table as data, row by row; the order is behaviour.
// clang-format off
const std::vector<row_t> kTable = {
    {"agent.claude.bridge", "Claude's browser bridge", F::Agents, {"claude", "node", "bun"}, {"--chrome-native-host"}, {"claude", "claude-code"}, L::Untouched, K::Other},
    {"agent.claude", "Claude Code", F::Agents, {"claude", "node", "bun"}, {}, {"claude", "claude-code"}, L::Responsive, K::Agent},
    {"agent.codex", "Codex", F::Agents, {"codex", "node"}, {}, {"codex"}, L::Responsive, K::Agent},
    {"agent.gemini", "Gemini CLI", F::Agents, {"gemini", "node"}, {}, {"gemini", "gemini-cli"}, L::Responsive, K::Agent},
    {"agent.copilot", "Copilot CLI", F::Agents, {"copilot", "node"}, {}, {"copilot"}, L::Responsive, K::Agent},
    {"agent.cursor", "Cursor Agent", F::Agents, {"cursor-agent"}, {}, {}, L::Responsive, K::Agent},
    {"agent.opencode", "OpenCode", F::Agents, {"opencode"}, {}, {}, L::Responsive, K::Agent},
    {"agent.aider", "Aider", F::Agents, {"aider", "python", "python3", "py"}, {}, {"aider"}, L::Responsive, K::Agent},
    {"agent.amp", "Amp", F::Agents, {"amp", "node", "bun"}, {}, {"amp"}, L::Responsive, K::Agent},
    {"agent.goose", "Goose", F::Agents, {"goose"}, {}, {}, L::Responsive, K::Agent},
    {"agent.qwen", "Qwen Code", F::Agents, {"qwen", "node"}, {}, {"qwen", "qwen-code"}, L::Responsive, K::Agent},
    {"agent.crush", "Crush", F::Agents, {"crush"}, {}, {}, L::Responsive, K::Agent},
    {"agent.droid", "Droid", F::Agents, {"droid"}, {}, {}, L::Responsive, K::Agent},
    {"agent.kiro", "Kiro CLI", F::Agents, {"kiro-cli", "kiro-cli-chat"}, {}, {}, L::Responsive, K::Agent},
    {"agent.cline", "Cline", F::Agents, {"cline", "node"}, {}, {"cline"}, L::Responsive, K::Agent},
    {"agent.kimi", "Kimi Code", F::Agents, {"kimi", "python", "python3", "py"}, {}, {"kimi"}, L::Responsive, K::Agent},
    {"agent.auggie", "Auggie", F::Agents, {"auggie", "node"}, {}, {"auggie"}, L::Responsive, K::Agent},
    {"agent.copilot.editor", "Copilot in VS Code", F::Agents, {}, {}, {}, L::Responsive, K::Agent},
    {"agent.windsurf", "Windsurf Cascade", F::Agents, {}, {}, {}, L::Responsive, K::Agent},
    {"agent.roo", "Roo Code", F::Agents, {}, {}, {}, L::Responsive, K::Agent},
    {"agent.kilo", "Kilo Code", F::Agents, {}, {}, {}, L::Responsive, K::Agent},
    {"agent.other", "Another agent", F::Agents, {}, {}, {}, L::Responsive, K::Agent},
    {"go.test", "Go tests and races", F::Go, {"go"}, {"test"}, {}, L::Background, K::Test},
    {"go.run", "Go run", F::Go, {"go"}, {"run"}, {}, L::Responsive, K::Server},
    {"go.build", "Go builds", F::Go, {"go"}, {}, {"build", "vet", "install", "get", "generate", "mod", "list", "work", "tool", "fmt"}, L::Background, K::Build},
    {"go.tools", "Go compiler", F::Go, {"compile", "asm", "cgo", "vet", "covdata"}, {}, {}, L::Background, K::Build},
    {"go.binary", "Go test binaries", F::Go, {"*.test"}, {}, {}, L::Background, K::Test},
    {"go.lint", "Go linters", F::Go, {"golangci-lint", "staticcheck", "govulncheck"}, {}, {}, L::Background, K::Build},
    {"rust.test", "Cargo tests", F::Rust, {"cargo"}, {}, {"test", "t", "nextest", "bench", "miri"}, L::Background, K::Test},
    {"rust.run", "Cargo run", F::Rust, {"cargo"}, {}, {"run", "r"}, L::Responsive, K::Server},
    {"rust.build", "Cargo builds", F::Rust, {"cargo"}, {}, {"build", "b", "check", "c", "clippy", "doc", "install", "fix"}, L::Background, K::Build},
    {"rust.tools", "Rust compiler", F::Rust, {"rustc", "rustdoc", "clippy-driver", "build-script-build", "build-script-main", "rust-lld"}, {}, {}, L::Background, K::Build},
    {"native.cc", "C and C++ compilers", F::Native, {"cl", "link", "lld-link", "ld", "ld.lld", "ld.gold", "ld.bfd", "ld64.lld", "lld", "mold", "wasm-ld", "collect2", "lto1", "clang", "clang++", "clang-cl", "clang-*", "gcc", "g++", "cc", "c++", "gcc-*", "g++-*", "*-gcc", "*-g++", "cc1", "cc1plus", "mspdbsrv", "nvcc", "cicc", "ptxas"}, {}, {}, L::Background, K::Build},
    {"native.build", "Build systems", F::Native, {"ninja", "make", "mingw32-make", "nmake", "cmake", "msbuild", "ccache", "sccache", "bazel", "buck2", "meson", "xmake"}, {}, {}, L::Background, K::Build},
    {"node.lsp", "Editor language servers", F::Node, {}, {}, {"lsp-proxy", "--lsp", "lsp", "--node-ipc"}, L::Untouched, K::App},
    {"node.pminstall", "Package installs", F::Node, {"node", "npm", "pnpm", "yarn", "bun", "corepack"}, {"pnpm|npm|npm-cli|yarn|bun"}, {"install", "i", "ci", "add"}, L::Background, K::Build},
    {"node.test", "JavaScript tests", F::Node, {"node", "bun", "deno", "npx", "jest", "vitest"}, {}, {"jest", "vitest", "mocha", "ava", "playwright", "cypress", "karma", "tap", "jasmine", "jest-worker", "tinypool", "--test", "*.test", "*.spec"}, L::Background, K::Test},
    {"node.pmtest", "Package tests and checks", F::Node, {"node", "npm", "pnpm", "yarn", "bun", "corepack"}, {"pnpm|npm|npm-cli|yarn|bun"}, {"test", "check", "lint", "typecheck", "verify", "ci", "e2e"}, L::Background, K::Test},
    {"node.pmbuild", "Package builds", F::Node, {"node", "npm", "pnpm", "yarn", "bun", "corepack"}, {"pnpm|npm|npm-cli|yarn|bun", "build"}, {}, L::Background, K::Build},
    {"node.pmdev", "Package dev servers", F::Node, {"node", "npm", "pnpm", "yarn", "bun", "corepack"}, {"pnpm|npm|npm-cli|yarn|bun"}, {"dev", "start", "serve", "preview", "watch"}, L::Responsive, K::Server},
    {"node.deno", "Deno tests and checks", F::Node, {"deno"}, {}, {"test", "bench", "check", "lint", "fmt", "compile", "doc"}, L::Background, K::Test},
    {"node.check", "Check scripts", F::Node, {"node", "bun", "deno"}, {}, {"check", "check-*", "*-check", "lint", "typecheck", "verify*", "*.check"}, L::Background, K::Test},
    {"node.appbuild", "App builds", F::Node, {"node", "bun", "deno", "npx"}, {"build"}, {"vite", "next", "astro", "nuxt", "remix", "svelte-kit", "react-scripts", "expo", "rsbuild", "rspack", "storybook"}, L::Background, K::Build},
    {"node.build", "JavaScript builds", F::Node, {"node", "bun", "deno", "npx"}, {}, {"tsc", "vue-tsc", "webpack", "rollup", "esbuild", "tsup", "turbo", "nx", "eslint", "prettier", "babel", "swc", "jscpd", "parcel", "lerna", "typedoc", "knip", "tsdown", "rolldown", "oxlint", "biome", "stylelint", "svelte-check"}, L::Background, K::Build},
    {"node.native", "Native JavaScript tools", F::Node, {"tsgo", "swc", "rolldown", "oxlint", "biome", "turbo", "bun-build"}, {}, {}, L::Background, K::Build},
    {"node.dev", "Dev servers", F::Node, {"node", "bun", "deno", "npx"}, {}, {"vite", "next", "nodemon", "webpack-dev-server", "ts-node-dev", "astro", "nuxt", "remix", "react-scripts", "wrangler", "expo", "rsbuild", "rspack", "storybook"}, L::Responsive, K::Server},
    {"py.install", "Python installs", F::Python, {"pip", "pip3", "uv", "poetry", "pdm", "conda", "mamba", "micromamba", "python", "python3", "py"}, {"pip|pip3|uv|poetry|pdm|conda|mamba|micromamba"}, {"install", "sync", "lock", "add", "update", "create", "download", "wheel", "compile"}, L::Background, K::Build},
    {"py.test", "Python tests", F::Python, {"python", "python3", "py", "pythonw", "uv", "pytest", "tox", "nox"}, {}, {"pytest", "py.test", "unittest", "tox", "nox"}, L::Background, K::Test},
    {"py.check", "Python checkers", F::Python, {"python", "python3", "py", "uv", "mypy", "ruff", "pylint", "black", "flake8"}, {}, {"mypy", "ruff", "pylint", "black", "flake8", "pyright"}, L::Background, K::Build},
    {"py.tools", "Python type checkers", F::Python, {"ty", "pyrefly", "dmypy"}, {}, {}, L::Background, K::Build},
    {"py.dev", "Python servers", F::Python, {"python", "python3", "py", "pythonw", "uv"}, {}, {"uvicorn", "gunicorn", "hypercorn", "runserver", "flask", "fastapi", "streamlit", "jupyter"}, L::Responsive, K::Server},
    {"dotnet.test", ".NET tests", F::Dotnet, {"dotnet", "vstest.console", "testhost"}, {}, {"test", "vstest", "testhost", "vstest.console"}, L::Background, K::Test},
    {"dotnet.build", ".NET builds", F::Dotnet, {"dotnet"}, {}, {"build", "publish", "restore", "pack", "msbuild", "format"}, L::Background, K::Build},
    {"dotnet.run", ".NET run", F::Dotnet, {"dotnet"}, {}, {"run", "watch"}, L::Responsive, K::Server},
    {"java.build", "Gradle and Maven", F::Dotnet, {"java", "javaw", "gradle", "mvn"}, {}, {"gradle", "mvn", "gradle-wrapper", "org.gradle.wrapper.gradlewrappermain", "org.gradle.launcher.daemon.bootstrap.gradledaemon", "org.codehaus.plexus.classworlds.launcher.launcher"}, L::Background, K::Build},
    {"java.tools", "Java and Kotlin compilers", F::Dotnet, {"javac", "kotlinc", "kotlinc-jvm", "scalac"}, {}, {}, L::Background, K::Build},
    {"ruby.test", "Ruby tests and linters", F::More, {"ruby", "rspec", "rubocop"}, {}, {"rspec", "rubocop", "minitest"}, L::Background, K::Test},
    {"ruby.rake", "Rake and Rails tests", F::More, {"ruby", "rake", "rails"}, {"rake|rails"}, {"test", "spec"}, L::Background, K::Test},
    {"php.test", "PHP tests and checkers", F::More, {"php", "phpunit", "pest"}, {}, {"phpunit", "pest", "paratest", "phpstan", "psalm", "php-cs-fixer"}, L::Background, K::Test},
    {"php.artisan", "Laravel tests", F::More, {"php"}, {"artisan", "test"}, {}, L::Background, K::Test},
    {"swift.build", "Swift and Xcode builds", F::More, {"swift-build", "swift-test", "swift-frontend", "swiftc", "swift-driver", "xcodebuild", "xcbbuildservice"}, {}, {}, L::Background, K::Build},
    {"dart.build", "Dart and Flutter tests and builds", F::More, {"dart", "flutter"}, {}, {"test", "analyze", "build", "compile", "format"}, L::Background, K::Build},
    {"server.db", "Databases and servers", F::Servers, {"postgres", "mysqld", "mariadbd", "redis-server", "mongod", "memcached", "nginx", "caddy", "httpd", "etcd", "temporal", "minio"}, {}, {}, L::Responsive, K::Server},
    {"server.emulator", "Emulators", F::Servers, {"qemu-system-*", "emulator*"}, {}, {}, L::Responsive, K::Server},
};
// clang-format on

}  // namespace

TEST(BuiltinRules, EveryRowHoldsItsFieldsInTableOrder) {
  const std::vector<rule_t> rules = Ru_Builtins();
  ASSERT_EQ(kTable.size(), 64u);
  ASSERT_EQ(rules.size(), kTable.size());
  for (size_t k = 0; k < rules.size(); ++k) {
    const rule_t& r = rules[k];
    const row_t& t = kTable[k];
    SCOPED_TRACE("row " + std::to_string(k) + " " + t.id);
    EXPECT_EQ(r.id, t.id);
    EXPECT_EQ(r.name, t.name);
    EXPECT_EQ(r.family, t.family);
    EXPECT_EQ(r.exe, t.exe);
    EXPECT_EQ(r.args, t.args);
    EXPECT_EQ(r.any, t.any);
    EXPECT_EQ(r.lane, t.lane);
    EXPECT_EQ(r.kind, t.kind);
    EXPECT_TRUE(r.builtin);
    EXPECT_EQ(r.agent, k >= 1 && k <= 21);
    EXPECT_EQ(r.children, k >= 22);
  }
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
