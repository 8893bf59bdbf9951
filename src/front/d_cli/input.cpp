// Values of dorvctl's options that parse but mean nothing: refused before anything runs, with a
// text that says what each option takes.
#include <array>

#include "front/d_cli/cli.h"

namespace dorv_lib::d_cli {

namespace {

constexpr std::array<lane_t, 4> kLanes = {lane_t::Responsive, lane_t::Flexible, lane_t::Background,
                                          lane_t::Untouched};

bool Present(const args_t& args, std::string_view name) {
  for (const std::string& a : args)
    if (a == name) return true;
  return false;
}

bool IsLane(std::string_view word) {
  for (lane_t lane : kLanes)
    if (Cli_EnumText(lane) == word) return true;
  return false;
}

}  // namespace

std::optional<std::string> Cli_BadOpts(const std::string& command, const args_t& args,
                                       const opts_t& o) {
  if (Present(args, "--lane") && (!o.lane || !IsLane(*o.lane))) {
    return "--lane takes a lane: responsive, flexible, background or untouched";
  }
  if (o.min < 0.0f || o.min > 100.0f) return "--min takes a CPU percent from 0 to 100";
  if (command == "bench" && o.secs && *o.secs == 0) {
    return "--secs takes a number of seconds, 1 or more";
  }
  return std::nullopt;
}

}  // namespace dorv_lib::d_cli
