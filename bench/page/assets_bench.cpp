// Serving the page's script under our scheme, Brotli decompression included (target: < 5 ms).
#include <benchmark/benchmark.h>

#include "shell/page/assets.h"
#include "shell/page/serve.h"

namespace {

// Takes the first key in slot order that ends in ".js", so no file name is written here. Slots
// with a null key are passed over, and an empty string comes back when nothing matches.
std::string ScriptKey(const dorv_lib::assets_t& assets) {
  for (std::size_t i = 0; i < assets.slotCount; ++i) {
    const char* key = assets.slots[i].key;
    if (key && std::string_view(key).ends_with(".js")) return key;
  }
  return {};
}

void BM_ServeScript(benchmark::State& state) {
  // The context and key are made once, before timing starts, so the loop measures serving alone.
  auto context = dorv_lib::Sys_MakeContext(dorv_shell::Sys_Assets());
  std::string key = ScriptKey(context.assets);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto served = dorv_shell::Page_Serve(context, key);
    // Overwritten on each pass: the counter shows the size of one body, not a sum.
    bytes = served->body.size();
    benchmark::DoNotOptimize(served);
  }
  state.counters["plainBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ServeScript)->Unit(benchmark::kMillisecond);

void BM_ServePage(benchmark::State& state) {
  auto context = dorv_lib::Sys_MakeContext(dorv_shell::Sys_Assets());
  for (auto _ : state) benchmark::DoNotOptimize(dorv_shell::Page_Serve(context, "/"));
}
BENCHMARK(BM_ServePage)->Unit(benchmark::kMicrosecond);

}  // namespace
