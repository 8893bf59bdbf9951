#include "machine/d_probe/probe.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "d_local/records.h"
#include "machine/d_os/clock.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_probe {
namespace {

// An hour.
constexpr long kFrontIdleNs = 3600L * 1000000000L;

std::atomic<bool> started{false};
std::mutex samplesLock;
std::vector<float> samples;

// Maps a float's bits to an integer whose order is the total order of floats: negative values
// (and negative NaNs) reversed below positive ones.
int32_t TotalKey(float f) {
  int32_t bits = std::bit_cast<int32_t>(f);
  return bits ^ int32_t(uint32_t(bits >> 31) >> 1);
}

}  // namespace

void Pr_AddSample(double latenessMs) {
  float value = float(std::max(latenessMs, 0.0));
  std::lock_guard<std::mutex> hold(samplesLock);
  if (samples.size() < kProbeCapacity) samples.push_back(value);
}

void Pr_ProbeLoop() {
  // The default 50 us timer slack would be measured as lateness; the probe measures the scheduler.
  d_os::Os_ExactTimers();
  for (;;) {
    int64_t t0 = d_os::Os_NowNs();
    d_os::Os_SleepNs(4000000);
    int64_t t1 = d_os::Os_NowNs();
    Pr_AddSample(double(t1 - t0) / 1e9 * 1000.0 - 4.0);
  }
}

void Pr_FrontLoop() {
  // Linux tells no front window's lateness: the thread records nothing, so it wakes as seldom as
  // it can (each wake costs the machine a little, for nothing).
  for (;;) d_os::Os_SleepNs(kFrontIdleNs);
}

d_local::done_t Pr_Start() {
  started.store(true, std::memory_order_release);
  return d_os::Os_StartThread("dorv-probe", Pr_ProbeLoop);
}

d_local::done_t Pr_StartFront() { return d_os::Os_StartThread("dorv-front", Pr_FrontLoop); }

std::optional<std::vector<float>> Pr_TakeSamples() {
  if (!started.load(std::memory_order_acquire)) return std::nullopt;
  std::vector<float> taken;
  std::lock_guard<std::mutex> hold(samplesLock);
  taken.swap(samples);
  return taken;
}

void Pr_SortSamples(std::vector<float>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](float a, float b) { return TotalKey(a) < TotalKey(b); });
}

float Pr_Percentile(std::vector<float> list, float share) {
  if (list.empty()) return 100.0f;
  Pr_SortSamples(list);
  size_t n = list.size();
  float rank = std::ceil(float(n) * share);
  size_t i = rank > 0 ? size_t(rank) : 0;
  size_t index = i == 0 ? 0 : std::min(i, n) - 1;
  return list[index];
}

p95_t Pr_P95() {
  auto taken = Pr_TakeSamples();
  if (!taken) return {false, 100.0f};
  // A probe that did not wake once in a whole tick counts as 100 ms late.
  return {true, Pr_Percentile(std::move(*taken), 0.95f)};
}

std::optional<float> Pr_TakeFront() { return std::nullopt; }

std::vector<d_local::stall_t> Pr_Stalls() { return {}; }

}  // namespace dorv_lib::d_probe
