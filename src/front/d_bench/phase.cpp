// One bench phase: burst threads, a process-start thread and, where the window in front is
// measured, a front thread run side by side for a number of seconds, each appending its samples
// to a list of its own behind its own lock.
#include <algorithm>
#include <bit>
#include <mutex>
#include <new>
#include <unordered_map>

#include "front/d_api/client.h"
#include "front/d_bench/bench.h"
#include "front/d_bench/clock.h"
#include "front/d_term/text.h"
#include "machine/d_os/child.h"
#include "machine/d_os/clock.h"
#include "machine/d_os/os.h"
#include "machine/d_probe/probe.h"

namespace dorv_lib::d_bench {

namespace {

template <class T>
struct locked_t {
  std::mutex lock;
  T value{};
};

// What a phase's measuring threads share with it.
struct shared_t {
  std::atomic<bool> stop{false};
  locked_t<std::vector<float>> burst;
  locked_t<std::vector<float>> spawn;
  locked_t<std::vector<float>> ui;
  locked_t<std::uint64_t> missed;
  locked_t<std::unordered_map<std::uint32_t, std::uint64_t>> front;
};

// The measuring threads of a phase. However the phase ends, they are stopped and joined in the
// order they were started before the shared state they write goes away.
struct crew_t {
  explicit crew_t(std::atomic<bool>& flag) : stop(flag) {}
  std::atomic<bool>& stop;
  std::vector<std::thread> threads;
  ~crew_t() { Halt(); }
  void Halt() {
    stop.store(true);
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
  }
};

// ---- the three steps -------------------------------------------------------------------------

void BurstStep(shared_t& s, std::uint64_t iters) {
  const std::int64_t t0 = d_os::Os_NowNs();
  Bench_Burst(iters);
  std::lock_guard<std::mutex> hold(s.burst.lock);
  // The time includes the wait for the lock, as every burst thread shares the list.
  s.burst.value.push_back(Bench_ElapsedMs(t0, d_os::Os_NowNs()));
}

void SpawnStep(shared_t& s) {
  const std::int64_t t0 = d_os::Os_NowNs();
  if (!Bench_Spawn()) return;
  std::lock_guard<std::mutex> hold(s.spawn.lock);
  s.spawn.value.push_back(Bench_ElapsedMs(t0, d_os::Os_NowNs()));
}

// Counts who owns the window in front. Where the window in front isn't measured the thread is
// not started: dorvctl links no window system and asks none, so the phase names no window.
void FrontStep(shared_t& s) {
  std::lock_guard<std::mutex> hold(s.front.lock);
  ++s.front.value[0];
}

// ---- starting and collecting -----------------------------------------------------------------

std::string StartFailure(const std::string& which, const std::string& why, std::size_t running) {
  return "couldn't start " + which + " (" + why + "): the " + std::to_string(running) +
         " measuring threads already started were stopped";
}

// Starts the burst threads, then the process-start thread and, where the window in front is
// measured, the front thread. On failure the error names the thread that could not start; the
// caller's crew stops the others.
std::optional<std::string> StartCrew(crew_t& crew, shared_t& s, std::uint64_t threads,
                                     std::uint64_t iters) {
  auto add = [&](std::uint64_t pause, std::function<void()> step,
                 const std::string& which) -> std::optional<std::string> {
    auto thread = Bench_Loop(s.stop, pause, std::move(step));
    if (!thread) return StartFailure(which, thread.error, crew.threads.size());
    try {
      crew.threads.push_back(std::move(*thread));
    } catch (const std::bad_alloc&) {
      // Not kept, it would end the program when dropped while running: stop it here.
      s.stop = true;
      thread->join();
      return StartFailure(which, "out of memory", crew.threads.size());
    }
    return std::nullopt;
  };
  for (std::uint64_t i = 0; i < threads; ++i) {
    std::string which = "burst thread " + std::to_string(i + 1) + " of " + std::to_string(threads);
    if (auto failed = add(
            kBurstPauseMs, [&s, iters] { BurstStep(s, iters); }, which))
      return failed;
  }
  if (auto failed = add(
          kSpawnPauseMs, [&s] { SpawnStep(s); }, "the process-start thread"))
    return failed;
  if (!d_probe::kFrontMeasured) return std::nullopt;
  return add(
      kFrontPauseMs, [&s] { FrontStep(s); }, "the front thread");
}

// "{name} {share:.0}%" of the pid most often in front (the last met on a tie); none when no
// front sample was taken.
std::optional<std::string> FrontText(const std::unordered_map<std::uint32_t, std::uint64_t>& c) {
  if (c.empty()) return std::nullopt;
  std::uint64_t total = 0, best = 0;
  std::uint32_t pid = 0;
  for (const auto& [p, n] : c) {
    total += n;
    if (n >= best) best = n, pid = p;
  }
  std::string name = "pid " + std::to_string(pid);
  for (const d_os::rawProc_t& proc : d_os::Os_ListProcs())
    if (proc.pid == pid) {
      name = proc.name;
      break;
    }
  const float share = float(best) * 100.0f / float(std::max<std::uint64_t>(total, 1));
  return name + " " + d_term::Txt_Fixed(share, 0) + "%";
}

// The application's CPU use over the phase and how many processes it holds; left none when it
// cannot be asked.
void AskApplication(phase_t& p, const apiFile_t& api) {
  if (auto history = d_api::Api_GetHistory(api, "/history")) {
    std::vector<float> cpus;
    for (const d_local::point_t& point : *history)
      if (point.at >= p.from) cpus.push_back(point.cpu);
    p.cpu = Bench_Stat(cpus).p50;
  }
  auto status = d_api::Api_GetStatus(api, "/status");
  if (status && status->has_value()) p.steered = (*status)->steered;
}

void Collect(phase_t& p, shared_t& s) {
  p.wakeSamples = d_probe::Pr_TakeSamples().value_or(std::vector<float>{});
  p.uiMissed = s.missed.value;
  p.front = FrontText(s.front.value);
  p.burstSamples = std::move(s.burst.value);
  p.spawnSamples = std::move(s.spawn.value);
  p.uiSamples = std::move(s.ui.value);
}

}  // namespace

void Bench_Burst(std::uint64_t iters) {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;  // 2^64 divided by the golden ratio
  for (std::uint64_t i = 0; i < iters; ++i) {
    state = std::rotl(state, 5) ^ i;
    // The compiler must assume the state is read and changed here, so the work stays.
    asm volatile("" : "+r"(state));
    state *= 0x100000001b3ULL;  // the 64-bit FNV prime
  }
}

d_local::done_t Bench_Spawn() {
  d_os::runOpts_t inherited;
  inherited.in = inherited.out = inherited.err = d_os::stream_t::INHERIT;
  auto ran = d_os::Os_Run({"true"}, inherited);
  return ran ? d_local::done_t::Ok() : d_local::done_t::Fail(ran.error);
}

result_t<std::thread> Bench_Loop(const std::atomic<bool>& stop, std::uint64_t pauseMs,
                                 std::function<void()> step) {
  return d_os::Os_StartJoinable("dorvctl-bench", [&stop, pauseMs, step = std::move(step)] {
    if (stop.load()) return;
    try {
      do {
        step();
        if (pauseMs > 0) d_os::Os_SleepMs(pauseMs);
      } while (!stop.load());
    } catch (...) {
      // A failed step ends this thread only; the phase joins it like the others.
    }
  });
}

result_t<phase_t> Bench_Phase(std::optional<bool> steering, std::uint64_t secs,
                              std::uint64_t threads, std::uint64_t iters,
                              const std::optional<apiFile_t>& api) {
  phase_t p;
  p.steering = steering;
  p.from = Bench_WallMs();
  shared_t s;
  d_probe::Pr_TakeSamples();  // only wakes of this phase count
  {
    crew_t crew(s.stop);
    if (auto failed = StartCrew(crew, s, std::max<std::uint64_t>(threads, 1), iters)) {
      crew.Halt();
      return result_t<phase_t>::Fail(*failed);
    }
    Bench_Sleep(secs);
  }
  Collect(p, s);
  if (api) AskApplication(p, *api);
  p.to = Bench_WallMs();
  p.wake = Bench_Stat(p.wakeSamples);
  p.burst = Bench_Stat(p.burstSamples);
  p.spawn = Bench_Stat(p.spawnSamples);
  p.ui = Bench_Stat(p.uiSamples);
  return result_t<phase_t>::Ok(std::move(p));
}

}  // namespace dorv_lib::d_bench
