// The built-in rules: what coding agents and the work they start look like. The first rule that
// matches decides, so the order of the rows settles every overlap.
#include "steer/d_rules/rules.h"

namespace dorv_lib::d_rules {

namespace {

using F = family_t;
using K = kind_t;
using L = lane_t;

// Agents start at position 1 because row 0, the browser bridge, has to stand before Claude's own
// row without being an agent itself. This is a position in the list Ru_Builtins writes out, so it
// has to move along with any row added or removed ahead of the agents.
constexpr size_t kFirstAgentRow = 1;
// Position of "agent.other", and inclusive: the loop in Ru_Builtins runs to k <= 21 and touches 22
// rows. One more agent row pushes "agent.other" to 22, and this number has to follow, or that row
// would keep `children` true and `agent` false. With one agent row fewer, position 21 would be
// "go.test", which would then be marked as an agent and stop passing anything to its children.
constexpr size_t kLastAgentRow = 21;

// Copies the words into strings the rule owns. The braced lists in a row only live until the
// statement that builds it ends, while the rules are returned and used long after. The iterator
// pair matters as well: turning a string_view into a string is an explicit conversion, which
// constructing the elements from a range allows.
std::vector<std::string> Owned(std::initializer_list<std::string_view> words) {
  return std::vector<std::string>(words.begin(), words.end());
}

}  // namespace

// Turns one row of the table into a full rule. `exe`, `args` and `any` have the same type, so
// swapping two of them still compiles and quietly changes what the row matches; check the order
// when adding a row. The same goes for `id` and `name`: the id is the fixed key, such as
// "go.test", and the name is the text shown in process views.
rule_t Ru_BuiltinRow(std::string_view id, std::string_view name, family_t family,
                     std::initializer_list<std::string_view> exe,
                     std::initializer_list<std::string_view> args,
                     std::initializer_list<std::string_view> any, lane_t lane, kind_t kind) {
  rule_t r;
  r.id = std::string(id);
  r.name = std::string(name);
  r.exe = Owned(exe);
  r.args = Owned(args);
  r.any = Owned(any);
  r.lane = lane;
  r.kind = kind;
  // The default for the ordinary rows: what a build or test tool starts is part of the same work.
  // Ru_Builtins switches it off afterwards for rows 0 to 21, so a row's final value is not settled
  // here.
  r.children = true;
  // Also provisional. Being an agent is decided by position in Ru_Builtins, not by the kind passed
  // in, so a row with K::Agent placed outside rows 1 to 21 would stay false.
  r.agent = false;
  r.family = family;
  r.builtin = true;
  return r;
}

// Builds a fresh list on each call, so a caller may change or extend its copy without affecting
// others. The ids of rows 1 to 21 are the ones Ru_AgentFromEnv can return; an id renamed here has
// to be renamed in its tables too, or work recognised by its environment would no longer find the
// row that names its agent.
std::vector<rule_t> Ru_Builtins() {
  // A short name for a plain function pointer. Its parameter types are known, which is what lets
  // the rows pass bare braced lists; a generic lambda with deduced parameters could not accept
  // them.
  const auto row = Ru_BuiltinRow;
  // Stands for a column a row does not use. Spelling it out keeps the three word lists in their
  // places, so a row reads the same way whether or not it sets them.
  constexpr std::initializer_list<std::string_view> none = {};
  // Specific rows stand before general ones. The bridge shares its programs and words with
  // "agent.claude" and differs only by --chrome-native-host, so below that row it would never be
  // reached. "node.appbuild" precedes "node.dev": both know vite, and the word build makes `vite
  // build` background work, while vite without it goes on to the responsive row. The word ci is in
  // both the package install and package test rows; the install row is earlier, so `npm ci` counts
  // as a build. Test any move of a row against such pairs.
  std::vector<rule_t> rules = {
      // 0-21: the agents themselves (and one helper of an agent that is left alone)
      row("agent.claude.bridge", "Claude's browser bridge", F::Agents, {"claude", "node", "bun"},
          {"--chrome-native-host"}, {"claude", "claude-code"}, L::Untouched, K::Other),
      row("agent.claude", "Claude Code", F::Agents, {"claude", "node", "bun"}, none,
          {"claude", "claude-code"}, L::Responsive, K::Agent),
      row("agent.codex", "Codex", F::Agents, {"codex", "node"}, none, {"codex"}, L::Responsive,
          K::Agent),
      row("agent.gemini", "Gemini CLI", F::Agents, {"gemini", "node"}, none,
          {"gemini", "gemini-cli"}, L::Responsive, K::Agent),
      row("agent.copilot", "Copilot CLI", F::Agents, {"copilot", "node"}, none, {"copilot"},
          L::Responsive, K::Agent),
      row("agent.cursor", "Cursor Agent", F::Agents, {"cursor-agent"}, none, none, L::Responsive,
          K::Agent),
      row("agent.opencode", "OpenCode", F::Agents, {"opencode"}, none, none, L::Responsive,
          K::Agent),
      row("agent.aider", "Aider", F::Agents, {"aider", "python", "python3", "py"}, none, {"aider"},
          L::Responsive, K::Agent),
      row("agent.amp", "Amp", F::Agents, {"amp", "node", "bun"}, none, {"amp"}, L::Responsive,
          K::Agent),
      row("agent.goose", "Goose", F::Agents, {"goose"}, none, none, L::Responsive, K::Agent),
      row("agent.qwen", "Qwen Code", F::Agents, {"qwen", "node"}, none, {"qwen", "qwen-code"},
          L::Responsive, K::Agent),
      row("agent.crush", "Crush", F::Agents, {"crush"}, none, none, L::Responsive, K::Agent),
      row("agent.droid", "Droid", F::Agents, {"droid"}, none, none, L::Responsive, K::Agent),
      row("agent.kiro", "Kiro CLI", F::Agents, {"kiro-cli", "kiro-cli-chat"}, none, none,
          L::Responsive, K::Agent),
      row("agent.cline", "Cline", F::Agents, {"cline", "node"}, none, {"cline"}, L::Responsive,
          K::Agent),
      row("agent.kimi", "Kimi Code", F::Agents, {"kimi", "python", "python3", "py"}, none, {"kimi"},
          L::Responsive, K::Agent),
      row("agent.auggie", "Auggie", F::Agents, {"auggie", "node"}, none, {"auggie"}, L::Responsive,
          K::Agent),
      // 17-21 match nothing by themselves: they name the agent of work found by its environment.
      row("agent.copilot.editor", "Copilot in VS Code", F::Agents, none, none, none, L::Responsive,
          K::Agent),
      row("agent.windsurf", "Windsurf Cascade", F::Agents, none, none, none, L::Responsive,
          K::Agent),
      row("agent.roo", "Roo Code", F::Agents, none, none, none, L::Responsive, K::Agent),
      row("agent.kilo", "Kilo Code", F::Agents, none, none, none, L::Responsive, K::Agent),
      row("agent.other", "Another agent", F::Agents, none, none, none, L::Responsive, K::Agent),

      // 22-27: Go
      row("go.test", "Go tests and races", F::Go, {"go"}, {"test"}, none, L::Background, K::Test),
      row("go.run", "Go run", F::Go, {"go"}, {"run"}, none, L::Responsive, K::Server),
      row("go.build", "Go builds", F::Go, {"go"}, none,
          {"build", "vet", "install", "get", "generate", "mod", "list", "work", "tool", "fmt"},
          L::Background, K::Build),
      row("go.tools", "Go compiler", F::Go, {"compile", "asm", "cgo", "vet", "covdata"}, none, none,
          L::Background, K::Build),
      row("go.binary", "Go test binaries", F::Go, {"*.test"}, none, none, L::Background, K::Test),
      row("go.lint", "Go linters", F::Go, {"golangci-lint", "staticcheck", "govulncheck"}, none,
          none, L::Background, K::Build),

      // 28-31: Rust
      row("rust.test", "Cargo tests", F::Rust, {"cargo"}, none,
          {"test", "t", "nextest", "bench", "miri"}, L::Background, K::Test),
      row("rust.run", "Cargo run", F::Rust, {"cargo"}, none, {"run", "r"}, L::Responsive,
          K::Server),
      row("rust.build", "Cargo builds", F::Rust, {"cargo"}, none,
          {"build", "b", "check", "c", "clippy", "doc", "install", "fix"}, L::Background, K::Build),
      row("rust.tools", "Rust compiler", F::Rust,
          {"rustc", "rustdoc", "clippy-driver", "build-script-build", "build-script-main",
           "rust-lld"},
          none, none, L::Background, K::Build),

      // 32-33: native toolchains
      row("native.cc", "C and C++ compilers", F::Native,
          {"cl",      "link", "lld-link", "ld",       "ld.lld", "ld.gold", "ld.bfd",  "ld64.lld",
           "lld",     "mold", "wasm-ld",  "collect2", "lto1",   "clang",   "clang++", "clang-cl",
           "clang-*", "gcc",  "g++",      "cc",       "c++",    "gcc-*",   "g++-*",   "*-gcc",
           "*-g++",   "cc1",  "cc1plus",  "mspdbsrv", "nvcc",   "cicc",    "ptxas"},
          none, none, L::Background, K::Build),
      row("native.build", "Build systems", F::Native,
          {"ninja", "make", "mingw32-make", "nmake", "cmake", "msbuild", "ccache", "sccache",
           "bazel", "buck2", "meson", "xmake"},
          none, none, L::Background, K::Build),

      // 34-45: JavaScript
      row("node.lsp", "Editor language servers", F::Node, none, none,
          {"lsp-proxy", "--lsp", "lsp", "--node-ipc"}, L::Untouched, K::App),
      row("node.pminstall", "Package installs", F::Node,
          {"node", "npm", "pnpm", "yarn", "bun", "corepack"}, {"pnpm|npm|npm-cli|yarn|bun"},
          {"install", "i", "ci", "add"}, L::Background, K::Build),
      row("node.test", "JavaScript tests", F::Node,
          {"node", "bun", "deno", "npx", "jest", "vitest"}, none,
          {"jest", "vitest", "mocha", "ava", "playwright", "cypress", "karma", "tap", "jasmine",
           "jest-worker", "tinypool", "--test", "*.test", "*.spec"},
          L::Background, K::Test),
      row("node.pmtest", "Package tests and checks", F::Node,
          {"node", "npm", "pnpm", "yarn", "bun", "corepack"}, {"pnpm|npm|npm-cli|yarn|bun"},
          {"test", "check", "lint", "typecheck", "verify", "ci", "e2e"}, L::Background, K::Test),
      row("node.pmbuild", "Package builds", F::Node,
          {"node", "npm", "pnpm", "yarn", "bun", "corepack"},
          {"pnpm|npm|npm-cli|yarn|bun", "build"}, none, L::Background, K::Build),
      row("node.pmdev", "Package dev servers", F::Node,
          {"node", "npm", "pnpm", "yarn", "bun", "corepack"}, {"pnpm|npm|npm-cli|yarn|bun"},
          {"dev", "start", "serve", "preview", "watch"}, L::Responsive, K::Server),
      row("node.deno", "Deno tests and checks", F::Node, {"deno"}, none,
          {"test", "bench", "check", "lint", "fmt", "compile", "doc"}, L::Background, K::Test),
      row("node.check", "Check scripts", F::Node, {"node", "bun", "deno"}, none,
          {"check", "check-*", "*-check", "lint", "typecheck", "verify*", "*.check"}, L::Background,
          K::Test),
      row("node.appbuild", "App builds", F::Node, {"node", "bun", "deno", "npx"}, {"build"},
          {"vite", "next", "astro", "nuxt", "remix", "svelte-kit", "react-scripts", "expo",
           "rsbuild", "rspack", "storybook"},
          L::Background, K::Build),
      row("node.build", "JavaScript builds", F::Node, {"node", "bun", "deno", "npx"}, none,
          {"tsc",      "vue-tsc", "webpack", "rollup",    "esbuild",     "tsup",
           "turbo",    "nx",      "eslint",  "prettier",  "babel",       "swc",
           "jscpd",    "parcel",  "lerna",   "typedoc",   "knip",        "tsdown",
           "rolldown", "oxlint",  "biome",   "stylelint", "svelte-check"},
          L::Background, K::Build),
      row("node.native", "Native JavaScript tools", F::Node,
          {"tsgo", "swc", "rolldown", "oxlint", "biome", "turbo", "bun-build"}, none, none,
          L::Background, K::Build),
      row("node.dev", "Dev servers", F::Node, {"node", "bun", "deno", "npx"}, none,
          {"vite", "next", "nodemon", "webpack-dev-server", "ts-node-dev", "astro", "nuxt", "remix",
           "react-scripts", "wrangler", "expo", "rsbuild", "rspack", "storybook"},
          L::Responsive, K::Server),

      // 46-50: Python
      row("py.install", "Python installs", F::Python,
          {"pip", "pip3", "uv", "poetry", "pdm", "conda", "mamba", "micromamba", "python",
           "python3", "py"},
          {"pip|pip3|uv|poetry|pdm|conda|mamba|micromamba"},
          {"install", "sync", "lock", "add", "update", "create", "download", "wheel", "compile"},
          L::Background, K::Build),
      row("py.test", "Python tests", F::Python,
          {"python", "python3", "py", "pythonw", "uv", "pytest", "tox", "nox"}, none,
          {"pytest", "py.test", "unittest", "tox", "nox"}, L::Background, K::Test),
      row("py.check", "Python checkers", F::Python,
          {"python", "python3", "py", "uv", "mypy", "ruff", "pylint", "black", "flake8"}, none,
          {"mypy", "ruff", "pylint", "black", "flake8", "pyright"}, L::Background, K::Build),
      row("py.tools", "Python type checkers", F::Python, {"ty", "pyrefly", "dmypy"}, none, none,
          L::Background, K::Build),
      row("py.dev", "Python servers", F::Python, {"python", "python3", "py", "pythonw", "uv"}, none,
          {"uvicorn", "gunicorn", "hypercorn", "runserver", "flask", "fastapi", "streamlit",
           "jupyter"},
          L::Responsive, K::Server),

      // 51-55: .NET and the JVM
      row("dotnet.test", ".NET tests", F::Dotnet, {"dotnet", "vstest.console", "testhost"}, none,
          {"test", "vstest", "testhost", "vstest.console"}, L::Background, K::Test),
      row("dotnet.build", ".NET builds", F::Dotnet, {"dotnet"}, none,
          {"build", "publish", "restore", "pack", "msbuild", "format"}, L::Background, K::Build),
      row("dotnet.run", ".NET run", F::Dotnet, {"dotnet"}, none, {"run", "watch"}, L::Responsive,
          K::Server),
      row("java.build", "Gradle and Maven", F::Dotnet, {"java", "javaw", "gradle", "mvn"}, none,
          {"gradle", "mvn", "gradle-wrapper", "org.gradle.wrapper.gradlewrappermain",
           "org.gradle.launcher.daemon.bootstrap.gradledaemon",
           "org.codehaus.plexus.classworlds.launcher.launcher"},
          L::Background, K::Build),
      row("java.tools", "Java and Kotlin compilers", F::Dotnet,
          {"javac", "kotlinc", "kotlinc-jvm", "scalac"}, none, none, L::Background, K::Build),

      // 56-61: more languages
      row("ruby.test", "Ruby tests and linters", F::More, {"ruby", "rspec", "rubocop"}, none,
          {"rspec", "rubocop", "minitest"}, L::Background, K::Test),
      row("ruby.rake", "Rake and Rails tests", F::More, {"ruby", "rake", "rails"}, {"rake|rails"},
          {"test", "spec"}, L::Background, K::Test),
      row("php.test", "PHP tests and checkers", F::More, {"php", "phpunit", "pest"}, none,
          {"phpunit", "pest", "paratest", "phpstan", "psalm", "php-cs-fixer"}, L::Background,
          K::Test),
      row("php.artisan", "Laravel tests", F::More, {"php"}, {"artisan", "test"}, none,
          L::Background, K::Test),
      row("swift.build", "Swift and Xcode builds", F::More,
          {"swift-build", "swift-test", "swift-frontend", "swiftc", "swift-driver", "xcodebuild",
           "xcbbuildservice"},
          none, none, L::Background, K::Build),
      row("dart.build", "Dart and Flutter tests and builds", F::More, {"dart", "flutter"}, none,
          {"test", "analyze", "build", "compile", "format"}, L::Background, K::Build),

      // 62-63: servers
      row("server.db", "Databases and servers", F::Servers,
          {"postgres", "mysqld", "mariadbd", "redis-server", "mongod", "memcached", "nginx",
           "caddy", "httpd", "etcd", "temporal", "minio"},
          none, none, L::Responsive, K::Server),
      row("server.emulator", "Emulators", F::Servers, {"qemu-system-*", "emulator*"}, none, none,
          L::Responsive, K::Server),
  };
  // Row 0 and the agents pass nothing to their children; rows 1-21 are agents.
  for (size_t k = 0; k <= kLastAgentRow; ++k) {
    // Overrides the true set by Ru_BuiltinRow. An agent starts builds, tests and servers that need
    // lanes of their own; if its row passed on to children, a compiler with no rule of its own
    // could end up in the agent's responsive lane. For row 0 it keeps the untouched lane from
    // spreading to what the bridge starts.
    rules[k].children = false;
    // Row 0 gives 0 >= 1, so the bridge stays a non-agent although it belongs to the agents
    // family. Rows 1 to 21 become true, including the five without any words, which need the mark
    // because they stand for agents found through the environment.
    rules[k].agent = k >= kFirstAgentRow;
  }
  // Positions in this list carry meaning beyond matching: decisions refer to their rule and agent
  // by index, and Gov_Why reads the names back that way. Code that reorders or filters the rules
  // must do so before deciding, and keep the same list for the views.
  return rules;
}

}  // namespace dorv_lib::d_rules
