// The governor's view of the real machine: the Linux process table and levers, the wake-latency
// probe, the update check's result and the data folder.
#include <unistd.h>

#include <memory>

#include "install/d_settings/folder.h"
#include "install/d_settings/store.h"
#include "install/d_update/update.h"
#include "machine/d_os/os.h"
#include "machine/d_probe/probe.h"
#include "steer/d_gov/gov.h"

namespace dorv_lib::d_gov {

// Fills the layer with callbacks that forward to the machine, probe, update and settings code.
// Process calls take the creation time with the pid, because a pid can be reused.
govLayer_t Gov_RealLayer() {
  // The sample callback outlives this function and may be copied with the layer; shared ownership
  // keeps one sampler alive for all copies.
  auto sampler = std::make_shared<d_os::sampler_t>(d_os::Os_NewSampler());
  govLayer_t layer;
  // With a core count of 0, every use and demand worked out in Gov_Plan would be zero.
  layer.cores = sampler->cores > 0 ? sampler->cores : 1;
  layer.ownPid = uint32_t(::getpid());
  layer.sample = [sampler] {
    d_os::sample_t s = d_os::Os_Sample(*sampler);
    return govSample_t{std::move(s.procs), s.busy, s.busyValid};
  };
  layer.readLevers = [](uint32_t pid, int64_t created) {
    return d_os::Os_ReadLevers(pid, created);
  };
  layer.setLevers = [](uint32_t pid, int64_t created, const levers_t& levers) {
    return d_os::Os_SetLevers(pid, created, levers);
  };
  layer.relieve = [](uint32_t pid, int64_t created, const levers_t& levers) {
    return d_os::Os_Relieve(pid, created, levers);
  };
  layer.leverOf = [](uint32_t pid, int64_t created) { return d_os::Os_LeverOf(pid, created); };
  layer.createdNow = [] { return d_os::Os_CreatedNow(); };
  layer.p95 = [] {
    const d_probe::p95_t p = d_probe::Pr_P95();
    return std::pair{p.measured, p.p95};
  };
  layer.takeFront = [] { return d_probe::Pr_TakeFront(); };
  layer.latestUpdate = [] { return d_update::Upd_Latest(); };
  layer.leaseLeft = [] { return d_settings::S_LeaseLeft(); };
  // With no data folder, Gov_Journal writes nothing and Gov_RecoverWith returns before putting
  // anything back.
  layer.dataFolder = []() -> std::optional<std::string> {
    if (const auto dir = d_settings::S_DataDir()) return dir->string();
    return std::nullopt;
  };
  // Gov_RecoverWith calls this before it sets levers or clears the band.
  layer.scope = [](const std::string& folder) { d_os::Os_BandScope(folder); };
  layer.clearBand = [](const std::vector<d_os::bandRoot_t>& held) {
    return d_os::Os_ClearBand(held);
  };
  layer.bornOf = [](uint32_t pid, int64_t created, const std::vector<d_os::bandRoot_t>& held) {
    return d_os::Os_BornOf(pid, created, held);
  };
  layer.moveMask = [](uint32_t pid, int64_t created, uint64_t from, uint64_t to) {
    return d_os::Os_MoveMask(pid, created, from, to);
  };
  layer.leaveIdle = [](uint32_t pid, int64_t created,
                       const std::optional<std::vector<uint32_t>>& keep) {
    return d_os::Os_LeaveIdle(pid, created, keep);
  };
  // Asked once, while the layer is built, and stored as plain values; a later change on the
  // machine does not show here, unlike with the callbacks above.
  layer.canSteer = d_os::Os_CanSteer().canSteer;
  layer.steerNote = d_os::Os_CanSteer().steerNote;
  return layer;
}

}  // namespace dorv_lib::d_gov
