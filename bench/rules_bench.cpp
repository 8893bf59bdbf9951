// Ru_Decide over a machine's worth of processes: agents, their shells, builds, tests, servers
// and the desktop, with the built-in rules behind 20 rules of the user's.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "steer/d_rules/rules.h"

namespace {

using namespace dorv_lib::d_rules;

struct sample_t {
  const char* name;
  const char* line;
};

// Command lines seen on a developer's machine while agents work.
constexpr sample_t kSamples[] = {
    {"claude", "claude --dangerously-skip-permissions"},
    {"node", "node /usr/lib/node_modules/@openai/codex/bin/codex.js"},
    {"bash", "bash -c -l eval 'npm test' \\< /dev/null && pwd -P >| /tmp/claude-cwd"},
    {"zsh", "zsh -c cd /home/me/src/app && export CI=1 && go test ./..."},
    {"go", "go test -race ./internal/..."},
    {"compile", "compile -o /tmp/go-build/b001/_pkg_.a -trimpath -p main -complete"},
    {"cc1plus", "cc1plus -quiet -I /usr/include src/engine/scheduler.cpp -O2 -o /tmp/cc.s"},
    {"ninja", "ninja -C build -j8"},
    {"cargo", "cargo build --release"},
    {"rustc", "rustc --crate-name serde --edition=2021 src/lib.rs --crate-type lib"},
    {"node", "node /home/me/src/web/node_modules/.bin/vite --port 5173"},
    {"node", "node /home/me/src/web/node_modules/vitest/vitest.mjs run --reporter=dot"},
    {"npm", "npm run build"},
    {"python3", "python3 -m pytest -x -q tests/"},
    {"python3", "python3 -m uvicorn app.main:app --reload"},
    {"postgres", "postgres -D /var/lib/postgresql/15/main"},
    {"firefox-esr", "firefox-esr -contentproc -childID 12 -isForBrowser 1 tab"},
    {"gnome-shell", "gnome-shell"},
    {"code", "code --type=renderer --enable-crash-reporter --lang=en-US"},
    {"node", "node /usr/share/code/resources/app/extensions/tsserver.js --node-ipc"},
    {"git", "git status --porcelain"},
    {"systemd", "systemd --user"},
    {"pipewire", "pipewire"},
    {"ssh-agent", "ssh-agent -s"},
};

std::vector<proc_t> Machine(size_t count) {
  std::vector<proc_t> procs;
  procs.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    const sample_t& s = kSamples[k % std::size(kSamples)];
    proc_t p;
    p.name = s.name;
    p.args = Ru_CleanArgs(s.line);
    p.words = Ru_NameProc(p.args);
    p.pid = static_cast<uint32_t>(1000 + k);
    // Chains of parents so that contexts are looked up: every fifth process starts a chain.
    p.ppid = k % 5 == 0 ? 1 : static_cast<uint32_t>(1000 + k - 1);
    p.created = static_cast<int64_t>(k) * 10;
    p.uid = k % 7 == 0 ? 0 : 1000;
    if (k % 11 == 0) p.agent = "agent.claude";
    procs.push_back(std::move(p));
  }
  return procs;
}

std::vector<rule_t> RulesInForce() {
  std::vector<rule_t> rules;
  for (int k = 0; k < 20; ++k) {
    rule_t r;
    r.id = "yours." + std::to_string(k);
    r.name = "Rule " + std::to_string(k);
    r.exe = {"tool" + std::to_string(k), "helper-" + std::to_string(k) + "*"};
    r.args = {"job" + std::to_string(k)};
    r.lane = dorv_lib::d_local::lane_t::Background;
    r.kind = dorv_lib::d_local::kind_t::Build;
    r.children = true;
    rules.push_back(std::move(r));
  }
  for (rule_t& r : Ru_Builtins()) rules.push_back(std::move(r));
  return rules;
}

void BM_Decide1000(benchmark::State& state) {
  const std::vector<proc_t> procs = Machine(1000);
  const std::vector<rule_t> rules = RulesInForce();
  std::unordered_map<uint32_t, ghost_t> ghosts;
  for (size_t k = 0; k < procs.size(); k += 13) {
    ghosts[procs[k].pid] = ghost_t{"go.test",
                                   "agent.codex",
                                   procs[k].created,
                                   true,
                                   false,
                                   dorv_lib::d_local::lane_t::Background,
                                   dorv_lib::d_local::kind_t::Test};
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(Ru_Decide(procs, rules, 1, ghosts));
  }
}
BENCHMARK(BM_Decide1000)->Unit(benchmark::kMicrosecond);

void BM_NameProc(benchmark::State& state) {
  const std::vector<std::string> args =
      Ru_CleanArgs("node /home/me/src/web/node_modules/vitest/vitest.mjs run --reporter=dot");
  for (auto _ : state) benchmark::DoNotOptimize(Ru_NameProc(args));
}
BENCHMARK(BM_NameProc);

// What the views make of a machine's worth of processes: the display command line and the
// title of each, both redacted.
void BM_ShowAndTitle1000(benchmark::State& state) {
  const std::vector<proc_t> procs = Machine(1000);
  for (auto _ : state) {
    for (const proc_t& p : procs) {
      benchmark::DoNotOptimize(Ru_ShowCommand(p.args, p.name));
      benchmark::DoNotOptimize(Ru_UnwrapShell(p));
    }
  }
}
BENCHMARK(BM_ShowAndTitle1000)->Unit(benchmark::kMicrosecond);

// Another user's process chooses its arguments: one argument of 64 KB of crafted quoting, shown
// as the process list shows it (its command line and its title), must cost what its length does.
struct crafted_t {
  const char* label;
  const char* name;   // the program
  const char* flag;   // an option before the argument, or nothing
  const char* piece;  // repeated to 64 KB
};

constexpr crafted_t kCrafted[] = {
    {"tool \"' ", "tool", nullptr, "\"' "},
    {"tool --password '\\'' ", "tool", nullptr, "--password '\\'' "},
    {"bash -c \"' ", "bash", "-c", "\"' "},
    {"bash -c --password '\\'' ", "bash", "-c", "--password '\\'' "},
};

void BM_ShowAndTitleCraftedQuoting64K(benchmark::State& state) {
  const crafted_t& c = kCrafted[size_t(state.range(0))];
  proc_t p;
  p.name = c.name;
  p.args = {c.name};
  if (c.flag != nullptr) p.args.push_back(c.flag);
  std::string arg;
  while (arg.size() < 65536) arg += c.piece;
  arg.resize(65536);
  p.args.push_back(std::move(arg));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Ru_ShowCommand(p.args, p.name));
    benchmark::DoNotOptimize(Ru_UnwrapShell(p));
  }
  state.SetLabel(c.label);
  state.SetBytesProcessed(int64_t(state.iterations()) * 65536);
}
BENCHMARK(BM_ShowAndTitleCraftedQuoting64K)
    ->DenseRange(0, int(std::size(kCrafted)) - 1)
    ->Unit(benchmark::kMicrosecond);

void BM_ShowCommandOneMebibyte(benchmark::State& state) {
  std::vector<std::string> args{"tool"};
  for (int k = 0; k < 100000; ++k) args.push_back("--opt=value" + std::to_string(k));
  for (auto _ : state) benchmark::DoNotOptimize(Ru_ShowCommand(args, "tool"));
}
BENCHMARK(BM_ShowCommandOneMebibyte)->Unit(benchmark::kMicrosecond);

}  // namespace
