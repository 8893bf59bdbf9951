// The bench's driver: calibrate, plan, switch steering before each phase, run the phases, put
// steering back, check whether the bench itself was steered, and report.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>

#include "d_local/enums.h"
#include "front/d_api/client.h"
#include "front/d_bench/bench.h"
#include "front/d_bench/clock.h"
#include "front/d_term/out.h"
#include "front/d_term/pretty.h"
#include "machine/d_os/clock.h"
#include "machine/d_os/os.h"
#include "machine/d_os/signals.h"
#include "machine/d_probe/probe.h"

namespace dorv_lib::d_bench {

namespace {

using d_local::lane_t;
using d_local::step_t;
using d_term::Out_ErrRaw;
using d_term::Out_Print;

constexpr std::uint64_t kCalibrationIters = 2000000;
constexpr int kCalibrationRuns = 7;
constexpr int kAbPhases = 6;
constexpr std::size_t kRuleWidth = 116;

// A float as an unsigned 64-bit count: negative values and NaN give 0, values beyond the range
// the largest value.
std::uint64_t SaturateU64(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t(value);
}

// A lane as the reports write it: its JSON name with a capital ("Background").
std::string LaneWord(lane_t lane) {
  std::string word(d_local::Json_EnumName(lane));
  if (!word.empty()) word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
  return word;
}

// The steering state to put back at the end, with the time left of a timed off (from the
// status); none when the settings can't be read.
std::optional<found_t> ReadSteering(const std::optional<apiFile_t>& api) {
  if (!api) return std::nullopt;
  auto settings = d_api::Api_GetSettings(*api, "/settings");
  if (!settings) return std::nullopt;
  found_t found{.on = settings->steering, .lease = std::nullopt};
  if (found.on) return found;
  auto status = d_api::Api_GetStatus(*api, "/status");
  if (status && *status) found.lease = (*status)->lease;
  return found;
}

// Only one thread talks to the application at a time: the main thread's switches, or the put
// back after a quit signal, which then holds it until the process ends so that no switch
// follows it.
std::mutex& ApiLock() {
  static std::mutex lock;
  return lock;
}

std::string Banner(std::size_t phases, std::uint64_t secs, bool ab, std::uint64_t iters) {
  std::string settle =
      ab ? ", " + std::to_string(kSettleSecs) + " s to settle after each switch" : "";
  return "dorvctl bench: " + std::to_string(phases) + " phase(s) of " + std::to_string(secs) +
         " s" + settle + "; burst = " + std::to_string(iters) + " iterations (about " +
         std::to_string(int(kBurstMsec)) + " ms on the least busy core at start)\n";
}

// What a run works with, settled before the first phase.
struct setup_t {
  std::optional<found_t> remembered;  // steering at the start; none when it couldn't be read
  std::int64_t readAtNs = 0;          // when it was read, on d_os's monotonic clock
  std::uint64_t threads = kDefaultThreads;
  std::uint64_t iters = 0;
  std::vector<std::optional<bool>> plan;
};

setup_t Prepare(const std::optional<apiFile_t>& api, bool ab, std::optional<std::uint64_t> threads,
                std::optional<std::uint64_t> iters) {
  setup_t setup;
  setup.remembered = ReadSteering(api);
  setup.readAtNs = d_os::Os_NowNs();
  if (threads) setup.threads = std::max<std::uint64_t>(*threads, 1);
  setup.iters = iters ? *iters : Bench_Calibrate();
  setup.plan = Bench_Plan(ab);
  return setup;
}

// What the phases gave: the phases run, and why they stopped early, if they did.
struct ran_t {
  std::vector<phase_t> phases;
  std::optional<std::string> switchError;  // a steering switch failed
  std::optional<std::string> failure;      // a phase could not run
};

// Switches steering for a phase and lets the machine settle.
d_local::done_t Switch(const apiFile_t& api, bool on, std::uint64_t secs) {
  std::unique_lock<std::mutex> hold(ApiLock());
  auto answer = d_api::Api_Body(api, "POST", Bench_SwitchPath(on, secs));
  hold.unlock();
  if (!answer) return d_local::done_t::Fail(answer.error);
  Bench_Sleep(kSettleSecs);
  return d_local::done_t::Ok();
}

ran_t RunPhases(const std::optional<apiFile_t>& api, bool json, const setup_t& setup,
                std::uint64_t secs) {
  ran_t ran;
  for (const std::optional<bool>& steering : setup.plan) {
    if (api && steering) {
      if (auto switched = Switch(*api, *steering, secs); !switched) {
        ran.switchError = switched.error;
        break;
      }
    }
    auto phase = Bench_Phase(steering, secs, setup.threads, setup.iters, api);
    if (!phase) {
      ran.failure = phase.error;
      break;
    }
    if (!json) Out_Print(Bench_Row(*phase) + "\n");
    ran.phases.push_back(std::move(*phase));
  }
  return ran;
}

// Back to the state remembered at the start, a lease with the time that remains of it; also
// after a failed switch. The caller holds the API lock.
void PutBack(const std::optional<apiFile_t>& api, bool ab, const setup_t& setup) {
  if (!api || !ab || !setup.remembered) return;
  const std::int64_t elapsedSecs = (d_os::Os_NowNs() - setup.readAtNs) / 1000000000;
  const std::string path = Bench_PutBackPath(*setup.remembered, std::uint64_t(elapsedSecs));
  auto answer = d_api::Api_Body(*api, "POST", path);
  if (!answer)
    Out_ErrRaw("dorvctl: couldn't put steering back " +
               std::string(setup.remembered->on ? "on" : "off") + ": " + answer.error + "\n");
}

// A quit signal (SIGINT, SIGTERM, SIGHUP) during a bench that switches steering puts it back
// first, then ends the bench the way the signal would have.
void PutBackOnSignal(const std::optional<apiFile_t>& api, bool ab, const setup_t& setup) {
  if (!api || !ab || !setup.remembered) return;
  d_os::Os_OnQuitSignal([api, setup](int sig) {
    ApiLock().lock();  // never released: no switch may follow the put back
    PutBack(api, true, setup);
    d_os::Os_EndBySignal(sig);
  });
}

// Whether the application steered this very process, which would make the numbers its own.
std::optional<std::string> SelfCheck(const std::optional<apiFile_t>& api) {
  if (!api) return std::nullopt;
  auto procs = d_api::Api_GetProcs(*api, "/procs");
  if (!procs) return procs.error;
  const auto me = std::uint32_t(::getpid());
  auto it = std::find_if(procs->begin(), procs->end(),
                         [me](const d_local::procView_t& v) { return v.pid == me; });
  if (it == procs->end() || (it->step == step_t::Normal && it->lane == lane_t::Untouched))
    return std::nullopt;
  return "dorv had dorvctl itself in " + LaneWord(it->lane) + " at " +
         std::string(d_local::Step_LogName(it->step)) + ": the numbers are of a steered bench";
}

bench_t Summarise(const std::optional<apiFile_t>& api, ran_t ran) {
  bench_t b;
  b.selfCheck = SelfCheck(api);
  b.on = Bench_Summary(ran.phases, true);
  b.off = Bench_Summary(ran.phases, false);
  b.error = std::move(ran.switchError);
  b.phases = std::move(ran.phases);
  return b;
}

int Report(const bench_t& b, bool json) {
  if (json) {
    d_term::Out_PrintJson(Bench_Json(b));
    return 0;
  }
  if (b.on && b.off)
    Out_Print(std::string(kRuleWidth, '-') + "\n" + Bench_Row(*b.on) + "   all on\n" +
              Bench_Row(*b.off) + "   all off\n" + Bench_Ratio(*b.on, *b.off) +
              "(above 1x: slower with steering off)\n");
  if (b.selfCheck) Out_Print("\n! " + *b.selfCheck + "\n");
  if (!b.error) return 0;
  Out_ErrRaw("dorvctl: steering couldn't be switched: " + *b.error + "\n");
  return 1;
}

}  // namespace

std::uint64_t Bench_Calibrate() {
  double best = std::numeric_limits<double>::max();
  for (int i = 0; i < kCalibrationRuns; ++i) {
    const std::int64_t t0 = d_os::Os_NowNs();
    Bench_Burst(kCalibrationIters);
    best = std::min(best, Bench_ElapsedMs64(t0, d_os::Os_NowNs()));
  }
  return SaturateU64(double(kCalibrationIters) * kBurstMsec / std::max(best, 0.001));
}

std::vector<std::optional<bool>> Bench_Plan(bool ab) {
  if (!ab) return {std::nullopt};
  std::vector<std::optional<bool>> plan;
  for (int i = 0; i < kAbPhases; ++i) plan.push_back(i % 2 == 0);
  return plan;
}

std::string Bench_SwitchPath(bool on, std::uint64_t secs) {
  if (on) return "/steering?on=1";
  // The application takes a lease of at most 2^32 - 1 seconds; a longer one would be refused
  // and, wrapped, would be short enough to switch steering on in the middle of the phase.
  constexpr std::uint64_t kMaxLease = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t lease =
      secs >= kMaxLease - kLeaseSlackSecs ? kMaxLease : secs + kLeaseSlackSecs;
  return "/steering?on=0&for=" + std::to_string(lease);
}

std::string Bench_PutBackPath(const found_t& found, std::uint64_t elapsedSecs) {
  if (found.on) return "/steering?on=1";
  if (!found.lease) return "/steering?on=0";
  // The lease would have ended by now: steering would be on again.
  if (elapsedSecs >= *found.lease) return "/steering?on=1";
  return "/steering?on=0&for=" + std::to_string(*found.lease - elapsedSecs);
}

int Bench_Run(const std::optional<apiFile_t>& api, bool json, bool ab, std::uint64_t secs,
              std::optional<std::uint64_t> threads, std::optional<std::uint64_t> iters) {
  if (ab && !api) {
    Out_ErrRaw("dorvctl: bench --ab switches steering: Dorv has to be running\n");
    return 1;
  }
  if (!d_probe::Pr_Start())
    Out_ErrRaw("dorvctl: no high resolution timer: wake delay can't be measured\n");
  const setup_t setup = Prepare(api, ab, threads, iters);
  if (!json) {
    Out_ErrRaw(Banner(setup.plan.size(), secs, ab, setup.iters));
    Out_Print(kBenchHeader);
  }
  PutBackOnSignal(api, ab, setup);
  ran_t ran = RunPhases(api, json, setup, secs);
  {
    std::lock_guard<std::mutex> hold(ApiLock());
    PutBack(api, ab, setup);
  }
  if (!ran.failure) return Report(Summarise(api, std::move(ran)), json);
  Out_ErrRaw("dorvctl: " + *ran.failure + "\n");
  return 1;
}

}  // namespace dorv_lib::d_bench
