/*
 * Prints the status screen from the snapshot in seen_t. With JSON the snapshot record goes out
 * alone and nothing more is requested. A dry run stops after the cpu and process lines, while a
 * live one goes on to WindowLine and StallsLine, which each ask the application once more. These
 * two return an empty text when the request fails or there is nothing to tell, so their line drops
 * out and the exit code stays 0.
 */
#include <algorithm>

#include "d_local/json.h"
#include "front/d_api/client.h"
#include "front/d_cli/cli.h"
#include "front/d_term/out.h"
#include "front/d_term/pretty.h"
#include "front/d_term/text.h"
#include "machine/d_probe/probe.h"

namespace dorv_lib::d_cli {

using d_term::Out_Error;
using d_term::Out_Print;
using d_term::Out_PrintRecords;
using d_term::Txt_Fixed;
using d_term::Txt_Safe;
using d_term::Txt_Short;

namespace {

constexpr float kSlowMs = 100.0f;
constexpr std::size_t kMinutePoints = 60;
constexpr std::uint64_t kMinuteMs = 60000;

// "your window ..." over the newest 60 points, or nothing when none was measured.
std::string WindowLine(const seen_t& seen) {
  // Both api and snapshot are used unchecked in this function and the next; Cli_Status calls them
  // only after its snapshot check and for a live context.
  auto history = d_api::Api_GetHistory(*seen.api);
  if (!history) return {};
  std::vector<float> samples;
  std::size_t taken = 0;
  // Walks back from the newest point. Points without a measurement use up the 60 too: if 20 of
  // them have front at 0, the line speaks of 40 seconds.
  for (auto it = history->rbegin(); it != history->rend() && taken < kMinutePoints; ++it, ++taken)
    if (it->front > 0) samples.push_back(it->front);
  if (samples.empty()) return {};
  // Sorting also puts the worst answer last, where back() takes it.
  std::sort(samples.begin(), samples.end());
  float median = d_probe::Pr_Percentile(samples, 0.5);
  float worst = samples.back();
  std::size_t slow =
      std::count_if(samples.begin(), samples.end(), [](float s) { return s >= kSlowMs; });
  return "your window   slowest answer " + Txt_Fixed(seen.snapshot->point.front, 0) +
         " ms now; over the last minute: median " + Txt_Fixed(median, 0) + " ms, worst " +
         Txt_Fixed(worst, 0) + " ms, " + std::to_string(slow) + " of " +
         std::to_string(samples.size()) + " seconds slower than " + Txt_Fixed(kSlowMs, 0) + " ms\n";
}

// The slow answers of the last minute, by the snapshot's clock.
std::string StallsLine(const seen_t& seen) {
  auto stalls = d_api::Api_GetStalls(*seen.api);
  if (!stalls) return {};
  std::uint64_t now = seen.snapshot->point.at;
  stallCounts_t n;
  for (const stall_t& s : *stalls) {
    // The stalls are fetched after the snapshot, so one can be newer than its clock. With now 1000
    // and a stall at 1200 the unsigned difference would wrap to a huge age and lose the stall; it
    // counts as age 0 instead.
    std::uint64_t age = s.at > now ? 0 : now - s.at;
    if (age <= kMinuteMs) n.Add(s);
  }
  if (n.count == 0) return {};
  return "              its " + std::to_string(n.count) +
         " slow answers in the last minute: " + std::to_string(n.busy) +
         " busy with its own work, " + std::to_string(n.waiting) + " waiting, " +
         std::to_string(n.other) + " unknown (dorvctl stalls)\n";
}

}  // namespace

int Cli_Status(const seen_t& seen, bool json) {
  if (!seen.snapshot) {
    Out_Error("Dorv has no snapshot yet");
    return 1;
  }
  const snapshotEvent_t& s = *seen.snapshot;
  if (json) return Out_PrintRecords(s);
  std::string text;
  if (!seen.live) text += kDryBanner;
  // A dry-run snapshot has steering false by construction, so the remark is kept for live ones.
  text += "pressure      " + std::string(Cli_PressureText(s.point.pressure)) +
          (seen.live && !s.steering ? " (steering paused)" : "") + "\n";
  const bool watching = s.canSteer == false;
  if (watching)
    text += "steering      watching only: " + Txt_Safe(s.steerNote.value_or("")) + "\n";
  else if (s.steerNote)
    text += "steering      " + Txt_Safe(*s.steerNote) + "\n";
  text += "cpu           " + Txt_Fixed(s.point.cpu, 1) + " %  (smoothed " + Txt_Fixed(s.smooth, 1) +
          " %; busy at " + Txt_Fixed(s.thresholds.busy, 0) + ", strained at " +
          Txt_Fixed(s.thresholds.strained, 0) + ")\n";
  // A dry run has to end here: the lines below show figures that Cli_DryRun only fills with zero,
  // and they read seen.api, which it doesn't set.
  if (!seen.live) {
    text += "processes     " + std::to_string(s.processes) + "; " + std::to_string(s.cores) +
            " cores\n";
    Out_Print(text);
    return 0;
  }
  // Without the probe the latency is no measurement, so the line says so instead of showing a
  // number.
  text += "wake delay    " +
          (s.probe ? Txt_Fixed(s.point.latency, 2) + " ms  (busy at " +
                         Txt_Short(s.thresholds.busyLag) + ", strained at " +
                         Txt_Short(s.thresholds.strainLag) + ")"
                   : std::string("not measured")) +
          "\n";
  text += "steered       " + std::to_string(s.steered) + " of " + std::to_string(s.processes) +
          " processes; " +
          (watching ? "no cpus are kept for you while Dorv only watches"
                    : std::to_string(s.reserved) + " of " + std::to_string(s.cores) +
                          " logical cpus kept for you") +
          "\n";
  text += "focus         " + Cli_FocusText(s) + "\n";
  if (s.update)
    text += "update        Dorv " + Txt_Safe(s.update->version) +
            " is out: " + Txt_Safe(s.update->url) + "\n";
  text += WindowLine(seen);
  text += StallsLine(seen);
  text += "dorv itself   " + Txt_Fixed(s.dorvCpu, 2) + " % of the machine; a tick takes " +
          Txt_Fixed(s.tickMsec, 0) + " ms\n";
  text += "api           127.0.0.1:" + std::to_string(seen.api->port) + "\n";
  Out_Print(text);
  return 0;
}

}  // namespace dorv_lib::d_cli
