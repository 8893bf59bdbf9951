// One governor tick: over a fake table of 500 processes (decide, plan, apply, groups,
// snapshot), and over this machine's real process table with every lever change refused, so
// nothing on the machine is touched.
#include <benchmark/benchmark.h>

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
}
BENCHMARK(BM_TickRealMachine)->Unit(benchmark::kMicrosecond);

}  // namespace
