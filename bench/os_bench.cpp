// Os_Sample on a machine with 500 extra sleeping processes: after the first sample the work per
// process is one read of its stat file and a few map look-ups. Reported as time per process.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "machine/d_os/os.h"

extern char** environ;

namespace {

// Sleeping children of the bench (as an ordinary uid when it runs as root), ended at exit.
struct sleepers_t {
  std::vector<pid_t> pids;
  explicit sleepers_t(int count) {
    std::vector<std::string> argv = {"sleep", "3600"};
    if (geteuid() == 0)
      argv = {"setpriv", "--reuid=4242", "--regid=4242", "--clear-groups", "sleep", "3600"};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (int i = 0; i < count; ++i) {
      pid_t pid;
      if (posix_spawnp(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ) == 0)
        pids.push_back(pid);
    }
  }
  ~sleepers_t() {
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  }
};

void BM_SampleWith500Sleepers(benchmark::State& state) {
  sleepers_t sleepers(500);
  dorv_lib::d_os::sampler_t sampler = dorv_lib::d_os::Os_NewSampler();
  usleep(200000);                      // let the children reach their sleep
  dorv_lib::d_os::Os_Sample(sampler);  // the first sample reads arguments and environments
  size_t procs = 0;
  for (auto _ : state) {
    auto sample = dorv_lib::d_os::Os_Sample(sampler);
    procs = sample.procs.size();
    benchmark::DoNotOptimize(sample);
  }
  state.counters["procs"] = double(procs);
  state.counters["per_proc"] = benchmark::Counter(
      double(procs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SampleWith500Sleepers)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListProcs(benchmark::State& state) {
  size_t procs = 0;
  for (auto _ : state) {
    auto list = dorv_lib::d_os::Os_ListProcs();
    procs = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["per_proc"] = benchmark::Counter(
      double(procs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ListProcs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The sampler's own steps without /proc: what it adds to the listing per process.
void BM_SampleStepsOnly(benchmark::State& state) {
  std::vector<dorv_lib::d_os::rawProc_t> list = dorv_lib::d_os::Os_ListProcs();
  dorv_lib::d_os::sampler_t sampler;
  auto read = [](const dorv_lib::d_os::rawProc_t& r) {
    dorv_lib::d_os::procInfo_t info;
    info.args = {r.name, "--some-argument", "/a/path/to/a/file.txt"};
    info.words = {r.name, "--some-argument", "/a/path/to/a/file.txt", "file.txt", "file"};
    return info;
  };
  int64_t now = 0;
  for (auto _ : state) {
    auto copy = list;
    auto sample = dorv_lib::d_os::Os_SampleFrom(
        sampler, now += 1000000000, std::pair<uint64_t, uint64_t>{1, 2}, std::move(copy), read);
    benchmark::DoNotOptimize(sample);
  }
  state.counters["per_proc"] =
      benchmark::Counter(double(list.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}
BENCHMARK(BM_SampleStepsOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
