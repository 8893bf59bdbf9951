// Writing a full snapshot (60 work groups, 40 actions) and reading it back; reading a
// settings.json with 50 user rules.
#include <benchmark/benchmark.h>

#include <string>

#include "d_local/json.h"

using namespace dorv_lib::d_local;

namespace {

// Every value is fixed, with no clock or random source, so each run writes the same text and the
// write and read benchmarks below measure the same bytes.
snapshotEvent_t FullSnapshot() {
  snapshotEvent_t s;
  s.seq = 86400;
  s.point = {1765886400123, 87.25f, 6.5f, 0, pressure_t::Strained};
  s.smooth = 81.125f;
  s.steering = true;
  s.focus = {false, std::nullopt};
  s.cores = 16;
  s.reserved = 2;
  s.steered = 48;
  s.processes = 712;
  for (int k = 0; k < 60; ++k) {
    work_t w;
    // Ids stay distinct, running from 20000 to 20059 before the dot.
    w.id = std::to_string(20000 + k) + ".133500000000000000";
    w.title = "cargo test --workspace " + std::to_string(k);
    w.command = "/home/dev/.cargo/bin/cargo test --workspace --all-features -- --nocapture";
    w.exe = "cargo";
    w.kind = kind_t::Test;
    w.lane = lane_t::Background;
    w.rule = "cargo test";
    // Odd k names an agent and even k leaves it empty, so 30 items carry the optional text and 30
    // go without it.
    w.agent = k % 2 ? std::optional<std::string>("Claude Code") : std::nullopt;
    w.step = step_t::Quiet;
    w.cpu = 12.345f + static_cast<float>(k);
    w.processes = static_cast<uint32_t>(k + 1);
    // Dividing by k + 1 gives fractions of differing length, such as 1024.5, then 512.25, then
    // 341.5, so number formatting is not timed on round values alone.
    w.memoryMb = 1024.5f / static_cast<float>(k + 1);
    w.relieved = static_cast<uint32_t>(k % 3);
    s.work.push_back(std::move(w));
  }
  for (int k = 0; k < 40; ++k) {
    // Times step by one second, from 1765886400000 to 1765886439000.
    s.actions.push_back({1765886400000u + static_cast<uint64_t>(k) * 1000, "npm run build",
                         kind_t::Build, step_t::Normal, step_t::Fenced, 4, pressure_t::Busy,
                         false});
  }
  s.thresholds = {60, 85, 8, 20};
  s.probe = true;
  s.tickMsec = 2.75f;
  s.dorvCpu = 0.4f;
  s.update = update_t{"0.2.0", "https://example.invalid/dorv/0.2.0"};
  return s;
}

// Makes n rules with distinct ids and names but the same patterns, so the length of the text grows
// almost evenly with n.
std::string SettingsWithRules(int n) {
  settings_t s;
  for (int k = 0; k < n; ++k) {
    rule_t r;
    r.id = "yours." + std::to_string(1765886400 + k);
    r.name = "My build " + std::to_string(k);
    r.exe = {"make", "ninja", "cmake*"};
    r.args = {"build|test"};
    r.any = {"--release", "-j*"};
    r.kind = kind_t::Build;
    r.children = true;
    s.rules.push_back(std::move(r));
  }
  s.off = {"go.test", "node.vitest"};
  s.focusApps = {"obs64", "zoom"};
  std::string text;
  Json_PrettySettings(s, text);
  return text;
}

void BM_WriteSnapshot(benchmark::State& state) {
  const snapshotEvent_t s = FullSnapshot();
  std::string out;
  // The string lives outside the loop and is cleared on each pass, so its storage can be reused
  // and growing it is not charged to every write.
  for (auto _ : state) {
    out.clear();
    Json_WriteSnapshot(s, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Each pass writes the same record, so the size left by the last one times the iterations is the
  // total written.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteSnapshot);

void BM_ReadSnapshot(benchmark::State& state) {
  std::string text;
  // The text is written once before the loop, so only reading it is timed.
  Json_WriteSnapshot(FullSnapshot(), text);
  for (auto _ : state) {
    auto r = Json_Read<std::optional<snapshotEvent_t>>(text);
    if (!r) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadSnapshot);

void BM_ReadSettings50Rules(benchmark::State& state) {
  // Building and printing the rules stays outside the timed loop; each pass parses the same
  // 50-rule text afresh.
  const std::string text = SettingsWithRules(50);
  for (auto _ : state) {
    auto r = Json_ParseSettings(text);
    if (!r) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadSettings50Rules);

}  // namespace
