// One governor tick: over a fake table of 500 processes (decide, plan, apply, groups,
// snapshot), and over this machine's real process table with every lever change refused, so
// nothing on the machine is touched.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>

#include "steer/d_gov/gov.h"
#include "steer/d_rules/names/names.h"

namespace {

using namespace dorv_lib;
using namespace dorv_lib::d_gov;

struct fakeTable_t {
  std::vector<proc_t> procs;
  std::unordered_map<uint32_t, uint32_t> priority;
  uint64_t now = 1'700'000'000'000;
};

// 50 pieces of agent work, each a build tool with nine workers, 500 processes in all.
fakeTable_t MakeTable() {
  fakeTable_t t;
  uint32_t pid = 5000000;
  int64_t created = 1000;
  for (int g = 0; g < 50; ++g) {
    const uint32_t root = ++pid;
    for (int k = 0; k < 10; ++k) {
      proc_t p;
      p.pid = k == 0 ? root : ++pid;
      p.ppid = k == 0 ? 1 : root;
      p.name = k == 0 ? "cargo" : "rustc";
      p.args = {p.name, "build", "--release", "--target-dir", "/home/me/src/project/target"};
      p.words = d_rules::Ru_NameProc(p.args);
      p.created = ++created;
      p.uid = 1000;
      p.cpu = float(k % 4);
      p.memory = uint64_t(50) << 20;
      p.agent = "agent.claude";
      t.procs.push_back(p);
      t.priority[p.pid] = 0x20;
    }
  }
  return t;
}

void BM_TickFake500(benchmark::State& state) {
  fakeTable_t t = MakeTable();
  govLayer_t l;
  l.cores = 8;
  l.ownPid = 4999999;
  l.sample = [&t] { return govSample_t{t.procs, 100.0f, true}; };
  l.readLevers = [&t](uint32_t pid, int64_t) -> std::variant<levers_t, osErr_t> {
    levers_t lv;
    lv.priority = t.priority[pid];
    return lv;
  };
  l.setLevers = [&t](uint32_t pid, int64_t, const levers_t& lv) -> std::optional<osErr_t> {
    t.priority[pid] = lv.priority == 0x40 ? 0x40u : 0x20u;
    return std::nullopt;
  };
  l.nowMs = [&t] { return t.now += 1000; };
  gov_t gov = Gov_Make(l, false);
  const settings_t settings;
  for (auto _ : state) {
    auto snap = Gov_TickOn(gov, settings);
    benchmark::DoNotOptimize(snap);
  }
  state.counters["processes"] = double(t.procs.size());
  state.counters["steered"] = double(gov.heldProcs.size());
}
BENCHMARK(BM_TickFake500)->Unit(benchmark::kMicrosecond);

void BM_TickRealMachine(benchmark::State& state) {
  govLayer_t l = Gov_RealLayer();
  // The share of the machine layer's sample in the tick.
  auto sampled = std::make_shared<double>(0);
  l.sample = [real = l.sample, sampled] {
    const auto start = std::chrono::steady_clock::now();
    govSample_t s = real();
    *sampled +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    return s;
  };
  l.setLevers = [](uint32_t, int64_t, const levers_t&) -> std::optional<osErr_t> {
    return osErr_t::OS_DENIED;
  };
  l.dataFolder = {};
  gov_t gov = Gov_Make(l, false);
  const settings_t settings;
  std::size_t processes = 0;
  for (auto _ : state) {
    auto snap = Gov_TickOn(gov, settings);
    processes = snap ? snap->processes : 0;
    benchmark::DoNotOptimize(snap);
  }
  state.counters["processes"] = double(processes);
  state.counters["sampleUs"] = *sampled / double(state.iterations() + 1);
}
BENCHMARK(BM_TickRealMachine)->Unit(benchmark::kMicrosecond);

int CountProcesses() {
  int n = 0;
  if (DIR* d = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] >= '1' && e->d_name[0] <= '9';
    ::closedir(d);
  }
  return n;
}

// The same with sleeping children of this benchmark added until the machine has 500
// processes; as root they run as an ordinary uid, so their arguments and environment are read.
void BM_TickRealMachine500(benchmark::State& state) {
  std::vector<pid_t> children;
  for (int n = CountProcesses(); n < 500; ++n) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::geteuid() == 0) {
        ::execlp("setpriv", "setpriv", "--reuid=4242", "--regid=4242", "--clear-groups", "sleep",
                 "600", nullptr);
      }
      ::execlp("sleep", "sleep", "600", nullptr);
      ::_exit(127);
    }
    if (pid > 0) children.push_back(pid);
  }
  BM_TickRealMachine(state);
  for (pid_t pid : children) ::kill(pid, SIGKILL);
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_TickRealMachine500)->Unit(benchmark::kMicrosecond);

}  // namespace
