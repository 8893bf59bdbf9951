/*
 * Builds the context dorvctl works from when no Dorv is running, in the same seen_t form that a
 * live answer fills. Cli_DryRun loads the settings, samples the machine over one second, derives
 * the pressure and the active rules, and lets the governor work out the process views. It then
 * fills a snapshot by hand, with zero for figures it has no measurement of, and marks the result
 * as not live.
 */
#include <unistd.h>

#include "front/d_cli/cli.h"
#include "machine/d_os/clock.h"
#include "machine/d_os/os.h"
#include "steer/d_gov/gov.h"
#include "steer/d_rules/rules.h"

namespace dorv_lib::d_cli {

namespace {

pressure_t DryPressure(float busy, const d_local::thresholds_t& t) {
  if (busy >= t.strained) return pressure_t::Strained;
  if (busy >= t.busy) return pressure_t::Busy;
  return pressure_t::Calm;
}

}  // namespace

std::uint32_t Cli_DryReserved(const settings_t& settings, std::uint32_t cores, bool focusApp) {
  return d_gov::Gov_Reserved(settings.reserve, cores, settings.steering && focusApp);
}

seen_t Cli_DryRun() {
  settings_t settings = Cli_LoadSettings();
  d_os::sampler_t sampler = d_os::Os_NewSampler();
  // Load is measured between two samples, so this first one only sets the starting point and its
  // result is dropped.
  d_os::Os_Sample(sampler);
  d_os::Os_SleepMs(1000);
  d_os::sample_t sample = d_os::Os_Sample(sampler);
  std::uint32_t cores = sampler.cores;

  d_local::thresholds_t thresholds = d_gov::Gov_Thresholds(settings.sensitivity);
  pressure_t pressure = DryPressure(sample.busy, thresholds);
  std::vector<rule_t> rules = d_gov::Gov_ActiveRules(settings, d_rules::Ru_Builtins());
  std::uint32_t own = static_cast<std::uint32_t>(::getpid());

  seen_t seen;
  seen.procs = d_gov::Gov_DryRun(sample.procs, rules, pressure, settings, cores, own);

  std::optional<std::string> app;
  // The order in the settings decides: with A and B listed and both running, A wins wherever its
  // process stands in the sample. Processes of root don't count.
  for (const std::string& name : settings.focusApps) {
    for (const d_rules::proc_t& p : sample.procs)
      if (p.uid != 0 && p.name == name) {
        app = name;
        break;
      }
    if (app) break;
  }

  snapshotEvent_t s;
  s.seq = 0;
  s.point.at = 0;
  s.point.cpu = sample.busy;
  s.point.latency = 0;
  s.point.front = 0;
  s.point.pressure = pressure;
  s.smooth = sample.busy;
  s.steering = false;
  s.focus.manual = false;
  s.focus.app = app;
  s.cores = cores;
  s.reserved = Cli_DryReserved(settings, cores, app.has_value());
  s.steered = 0;
  s.processes = static_cast<std::uint32_t>(seen.procs.size());
  s.thresholds = thresholds;
  s.probe = false;
  s.tickMsec = 0;
  s.dorvCpu = 0;
  seen.snapshot = std::move(s);
  seen.live = false;
  return seen;
}

}  // namespace dorv_lib::d_cli
