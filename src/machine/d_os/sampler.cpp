// The per-tick sampler: one look at the machine turned into what a governor tick works on.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "machine/d_os/clock.h"
#include "machine/d_os/linux/procfs.h"
#include "machine/d_os/linux/statfds.h"
#include "machine/d_os/os.h"
#include "steer/d_rules/names/names.h"
#include "steer/d_rules/proc.h"
#include "steer/d_rules/rules.h"

namespace dorv_lib::d_os {
namespace {

using d_rules::proc_t;

// Arguments, words and agent of a process seen for the first time. Only ordinary users'
// processes are read; of the environment nothing is kept but the agent it names. An argument
// area or environment that reads as empty is what a process shows in the middle of an exec.
procInfo_t ReadInfo(const rawProc_t& raw) {
  procInfo_t info;
  bool eligible = raw.uid != 0 && raw.pid >= 5;
  if (eligible) {
    if (auto bytes = Os_ProcArgs(raw.pid, raw.created)) {
      info.args = Os_SplitArgs(*bytes);
      if (bytes->empty()) info.whole = false;
    }
  }
  const bool blank = std::all_of(info.args.begin(), info.args.end(),
                                 [](const std::string& a) { return a.empty(); });
  if (blank) info.args = {raw.name};
  info.words = d_rules::Ru_NameProc(info.args);
  if (eligible) {
    if (auto env = Os_ReadEnv(raw.pid, raw.created)) {
      if (env->empty()) info.whole = false;
      if (auto agent = d_rules::Ru_AgentFromEnv(*env)) info.agent = std::string(*agent);
      for (std::string& entry : *env) explicit_bzero(entry.data(), entry.size());
    }
  }
  return info;
}

// The part of `span` that a counter moved since its previous value, in percent (0 to 100). A
// counter that went down (a thread that ended took its share with it) moved by nothing.
float Share(uint64_t now, uint64_t before, double span) {
  uint64_t moved = now > before ? now - before : 0;
  return std::min(float(double(moved) / span * 100.0), 100.0f);
}

// What `readInfo` gives, marked with the name, owner and exec stamp it was read under.
procInfo_t ReadOnce(const rawProc_t& raw,
                    const std::function<procInfo_t(const rawProc_t&)>& readInfo) {
  procInfo_t info = readInfo(raw);
  info.name = raw.name;
  info.uid = raw.uid;
  info.stamp = raw.stamp;
  return info;
}

// Whether what was read of a process is no longer (or was never surely) its own: it runs
// another program now or as another user, or it was read in the middle of an exec. What was
// read under a stamp that did not show is final only when nothing read as empty (a process
// dorv may not inspect shows no stamp, but its arguments).
bool Stale(const procInfo_t& info, const rawProc_t& raw) {
  if (info.name != raw.name || info.uid != raw.uid || info.stamp != raw.stamp) return true;
  return !info.stamp.Shown() && !info.whole;
}

}  // namespace

sampler_t Os_NewSampler() {
  sampler_t s;
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  s.cores = cores > 0 ? uint32_t(cores) : 1;
  s.fds.reset(new statFds_t(Os_NewStatFds()));
  return s;
}

sample_t Os_Sample(sampler_t& sampler) {
  int64_t now = Os_NowNs();
  std::optional<std::pair<uint64_t, uint64_t>> ticks;
  if (auto t = linux_os::Os_CpuTicks()) ticks.emplace(t->busy, t->total);
  auto procs = sampler.fds ? Os_ListProcs(*sampler.fds) : Os_ListProcs();
  return Os_SampleFrom(sampler, now, ticks, std::move(procs), ReadInfo);
}

sample_t Os_SampleFrom(sampler_t& sampler, int64_t now,
                       std::optional<std::pair<uint64_t, uint64_t>> ticks,
                       std::vector<rawProc_t> raws,
                       const std::function<procInfo_t(const rawProc_t&)>& readInfo) {
  sample_t out;
  // 1. Elapsed time since the previous sample, in 100 ns units.
  double elapsed = 0;
  if (sampler.prevClock && now > *sampler.prevClock)
    elapsed = double(now - *sampler.prevClock) / 100.0;
  sampler.prevClock = now;

  // 2. Machine load.
  double busy = 0;
  if (ticks) {
    auto [busyTicks, totalTicks] = *ticks;
    if (sampler.haveTicks) {
      if (totalTicks > sampler.prevTotal) {
        uint64_t busyDelta = busyTicks > sampler.prevBusy ? busyTicks - sampler.prevBusy : 0;
        busy = double(busyDelta) / double(totalTicks - sampler.prevTotal) * 100.0;
      }
      out.busyValid = true;
    }
    sampler.prevBusy = busyTicks;
    sampler.prevTotal = totalTicks;
    sampler.haveTicks = true;
  } else {
    // A failed reading reports 0 with the flag as it was; the next good one starts afresh.
    out.busyValid = sampler.haveTicks;
    sampler.haveTicks = false;
  }
  out.busy = std::min(float(busy), 100.0f);

  // 3.-4. Processes.
  // The maps are updated in place and pruned after, rather than built afresh: a tick's cost is
  // mostly per process, and most processes are the same from one tick to the next.
  double span = elapsed * double(sampler.cores);
  const uint64_t sample = ++sampler.samples;
  decltype(sampler.lastThreads) threadsNow;
  out.procs.reserve(raws.size());
  for (rawProc_t& raw : raws) {
    if (raw.pid == 0) continue;
    procKey_t key{raw.pid, raw.created};
    proc_t p;
    auto [last, fresh] = sampler.lastCpu.try_emplace(key);
    if (!fresh && span > 0) {
      p.cpu = Share(raw.cpuTime, last->second.cpu, span);
      p.wait = Share(raw.waitTime, last->second.wait, span);
    }
    last->second = procTimes_t{raw.cpuTime, raw.waitTime, sample};
    auto info = sampler.info.find(key);
    if (info == sampler.info.end()) {
      info = sampler.info.emplace(key, ReadOnce(raw, readInfo)).first;
    } else if (Stale(info->second, raw)) {
      info->second = ReadOnce(raw, readInfo);
    }
    p.args = info->second.args;
    p.words = info->second.words;
    p.agent = info->second.agent;
    for (auto [tid, counter] : raw.threads) {
      auto seen = sampler.lastThreads.find(tid);
      if (seen != sampler.lastThreads.end() && seen->second == counter) ++p.waiting;
      threadsNow[tid] = counter;
    }
    p.name = std::move(raw.name);
    p.created = raw.created;
    p.memory = raw.memory;
    p.pid = raw.pid;
    p.ppid = raw.ppid;
    p.pgrp = raw.pgrp;
    p.uid = raw.uid;
    out.procs.push_back(std::move(p));
  }

  // 5. What ended is forgotten, so the maps never hold more than the live processes.
  std::erase_if(sampler.lastCpu,
                [sample](const auto& entry) { return entry.second.sample != sample; });
  std::erase_if(sampler.info,
                [&sampler](const auto& entry) { return !sampler.lastCpu.contains(entry.first); });
  sampler.lastThreads = std::move(threadsNow);
  return out;
}

}  // namespace dorv_lib::d_os
