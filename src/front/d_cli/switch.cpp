#include <cstdint>
#include <functional>
#include <limits>

#include "d_local/json.h"
#include "front/d_api/client.h"
#include "front/d_cli/cli.h"
#include "front/d_term/out.h"
#include "front/d_term/pretty.h"
#include "front/d_term/text.h"
#include "machine/d_os/clock.h"
#include "steer/d_gov/gov.h"

namespace dorv_lib::d_cli {

using d_term::Out_Error;
using d_term::Out_Print;
using d_term::Out_PrintRecords;
using d_term::Txt_Safe;

namespace {

constexpr uint64_t kWaitMs = 3000;
constexpr uint64_t kPauseMs = 100;

// Looks at the status until `shown` holds for its snapshot, every 100 ms for up to 3 s. The first
// look comes right after the change, without a pause. A change that never shows was not made as
// far as anyone can tell (Dorv answers a change it could not save like any other), so the caller
// says so and claims nothing about it.
bool Cli_WaitShown(const apiFile_t& api, const std::function<bool(const snapshotEvent_t&)>& shown) {
  return d_os::Os_WaitFor(
      [&] {
        auto status = d_api::Api_GetStatus(api);
        return status && status->has_value() && shown(**status);
      },
      kWaitMs, kPauseMs);
}

// Exit code of a change whose status never showed it.
int NotShown() {
  Out_Error(
      "the change didn't show in Dorv's status within 3 s, so it may not have been made; Dorv's "
      "log says why");
  return 1;
}

}  // namespace

std::string Cli_FocusText(const snapshotEvent_t& s) {
  const focus_t& focus = s.focus;
  std::string base;
  if (!focus.app) {
    if (!focus.manual) return "off";
    base = "on, by hand";
  } else if (!focus.manual) {
    base = "on while " + Txt_Safe(*focus.app) + " runs";
  } else {
    base = "on: by hand, and while " + Txt_Safe(*focus.app) + " runs";
  }
  if (s.canSteer == false) return base + ", but Dorv only watches: nothing is changed";
  if (s.steering)
    return base + ": work is fenced and quiet, agents and servers lowered, whatever the load";
  return base + ", but steering is paused: nothing is changed";
}

int Cli_Steer(const seen_t& seen, bool json, bool on, std::optional<std::uint32_t> forSecs) {
  if (!seen.api) {
    Out_Error("Dorv isn't running: there is nothing to steer");
    return 1;
  }
  // A lease of 0 seconds is no lease: the application keeps steering off. Send the plain
  // "off" so that what happens is what the line below says.
  const std::uint32_t lease = on ? 0 : forSecs.value_or(0);
  const bool zeroLease = !on && forSecs && lease == 0;
  std::string path = on ? "/steering?on=1" : "/steering?on=0";
  if (lease > 0) path += "&for=" + std::to_string(lease);
  auto answer = d_api::Api_Body(*seen.api, "POST", path);
  if (!answer) {
    Out_Error(answer.error);
    return 1;
  }
  if (!Cli_WaitShown(*seen.api, [on](const snapshotEvent_t& s) { return s.steering == on; }))
    return NotShown();
  if (json) {
    Out_Print(*answer + "\n");
  } else if (on) {
    Out_Print("steering on\n");
  } else if (zeroLease) {
    Out_Print(
        "steering off: everything Dorv changed is put back; --for 0 sets no time, so "
        "steering stays off until you switch it on\n");
  } else if (lease > 0) {
    Out_Print("steering off for " + std::to_string(lease) +
              " s: everything Dorv changed is put back, and steering comes back on by itself\n");
  } else {
    Out_Print("steering off: everything Dorv changed is put back\n");
  }
  return 0;
}

int Cli_Focus(const seen_t& seen, bool json, bool on) {
  if (!seen.api) {
    Out_Error("Dorv isn't running: there is nothing to focus");
    return 1;
  }
  auto answer = d_api::Api_Body(*seen.api, "POST", on ? "/focus?on=1" : "/focus?on=0");
  if (!answer) {
    Out_Error(answer.error);
    return 1;
  }
  if (!Cli_WaitShown(*seen.api, [on](const snapshotEvent_t& s) { return s.focus.manual == on; }))
    return NotShown();
  auto status = d_api::Api_GetStatus(*seen.api);
  if (!status || !status->has_value()) return 0;
  const snapshotEvent_t& snap = **status;
  if (json) return Out_PrintRecords(snap.focus);
  Out_Print("focus " + Cli_FocusText(snap) + "\n");
  return 0;
}

int Cli_Reserve(const seen_t& seen, const std::optional<std::string>& word) {
  if (!seen.api) {
    Out_Error("Dorv isn't running");
    return 1;
  }
  std::optional<std::uint64_t> n;
  if (word) n = Cli_ReadUnsigned(*word, std::numeric_limits<std::uint32_t>::max());
  if (!n) {
    Out_Error("reserve N");
    return 2;
  }
  auto answer = d_api::Api_Body(*seen.api, "POST", "/reserve?n=" + std::to_string(*n));
  if (!answer) {
    Out_Error(answer.error);
    return 1;
  }
  const std::uint64_t kept = std::min<std::uint64_t>(*n, d_local::MAX_RESERVE);
  // The CPUs the reserve keeps, by the governor's own rule: in Focus at least half the cores. The
  // cores and Focus come from the snapshot looked at, so a run that began before Dorv's first
  // tick still knows them.
  auto shown = [kept](const snapshotEvent_t& s) {
    const bool focus = s.steering && (s.focus.manual || s.focus.app.has_value());
    return s.reserved == d_gov::Gov_Reserved(static_cast<std::uint32_t>(kept), s.cores, focus);
  };
  if (!Cli_WaitShown(*seen.api, shown)) return NotShown();
  Out_Print("reserve " + std::to_string(kept) + "\n");
  return 0;
}

}  // namespace dorv_lib::d_cli
