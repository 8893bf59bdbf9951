// dorvctl: the command-line tool. `Cli_Main` is its whole life: it reads the command line,
// answers help, quit and rules at once, finds the running application (or makes a one-second dry
// run of what it would decide), builds one report context and hands it to the command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "d_local/records.h"
#include "d_local/result.h"
#include "front/d_cli/args.h"
#include "install/d_settings/checked.h"

namespace dorv_lib::d_cli {

using d_local::action_t;
using d_local::apiFile_t;
using d_local::focus_t;
using d_local::held_t;
using d_local::kind_t;
using d_local::lane_t;
using d_local::levers_t;
using d_local::point_t;
using d_local::pressure_t;
using d_local::procView_t;
using d_local::result_t;
using d_local::rule_t;
using d_local::settings_t;
using d_local::snapshotEvent_t;
using d_local::stall_t;
using d_local::step_t;

inline constexpr const char* kDryBanner =
    "(Dorv isn't running: a dry run of what it would decide, changing nothing)\n\n";

// The report context, built once a run.
struct seen_t {
  std::optional<snapshotEvent_t> snapshot;  // absent when the application answered null
  std::vector<procView_t> procs;
  std::optional<apiFile_t> api;  // absent in a dry run
  bool live = false;
};

// One group of work as the tool reports it.
struct group_t {
  std::string id;
  std::string title;
  lane_t lane{};
  kind_t kind{};
  std::optional<std::string> rule;
  std::optional<std::string> agent;
  step_t step{};
  step_t target{};
  float cpu = 0;
  std::uint32_t processes = 0;
  std::vector<std::string> exes;
  std::vector<held_t> held;
  float stuckCpu = 0;
  std::vector<std::string> notes;
};

// ---- the run and its dispatch ----------------------------------------------------------------

// Reads the process's arguments and returns the exit code (0, 1, 2, or the MCP server's or
// bench's own).
int Cli_Main(int argc, char** argv);
// The same over an argument list without the program name.
int Cli_Run(const args_t& args);

// The first option of `command`'s that parsed but means nothing (an unknown lane, a negative
// --min, a bench of no seconds), as the text to show; none when all are good.
std::optional<std::string> Cli_BadOpts(const std::string& command, const args_t& args,
                                       const opts_t& o);

// The settings in force, as Dorv takes them from settings.json in the data folder: a rule or focus
// app the rule sheet would refuse is left out (and given in `leftOut` when asked for). The
// defaults on any failure.
settings_t Cli_LoadSettings(d_settings::leftOut_t* leftOut = nullptr);

std::string_view Cli_EnumText(lane_t lane);
std::string_view Cli_StepText(step_t step);
// "steady", "busy", "strained".
std::string_view Cli_PressureText(pressure_t pressure);

// `rules`: the user's rules in force then the built-in ones; each rule left out is named on
// standard error with the reason.
int Cli_Rules(bool json);

// ---- the dry run -----------------------------------------------------------------------------

seen_t Cli_DryRun();
// The CPUs kept for the user, as the dry run works them out.
std::uint32_t Cli_DryReserved(const settings_t& settings, std::uint32_t cores, bool focusApp);

// ---- switch commands -------------------------------------------------------------------------

int Cli_Steer(const seen_t& seen, bool json, bool on, std::optional<std::uint32_t> forSecs);
int Cli_Focus(const seen_t& seen, bool json, bool on);
int Cli_Reserve(const seen_t& seen, const std::optional<std::string>& word);
std::string Cli_FocusText(const snapshotEvent_t& snapshot);

// ---- reports ---------------------------------------------------------------------------------

int Cli_Status(const seen_t& seen, bool json);

std::vector<group_t> Cli_Groups(const std::vector<procView_t>& views);
std::string Cli_GroupTable(const std::vector<group_t>& groups);
// The compact JSON of a list of groups.
std::string Cli_GroupsJson(const std::vector<group_t>& groups);
int Cli_Work(const seen_t& seen, bool json);
int Cli_Missed(const seen_t& seen, bool json, float min);
int Cli_Procs(const seen_t& seen, bool json, bool all, const std::optional<std::string>& lane);

// For each match, its chain of parents among `views`: root first, the match last, at most 33.
std::vector<std::vector<procView_t>> Cli_ParentChain(const std::vector<procView_t>& matches,
                                                     const std::vector<procView_t>& views);
// The levers line's text: "priority {}, disk {}, memory {}, efficiency mode {}, cpus {}".
std::string Cli_LeversText(const levers_t& levers, std::uint32_t cores);
int Cli_Why(const seen_t& seen, bool json, const std::string& target);

int Cli_Actions(const seen_t& seen, bool json);
int Cli_Stalls(const seen_t& seen, bool json);
// The likely cause of one slow answer.
std::string_view Cli_StallCause(const stall_t& stall);

// Slow answers counted by the share of their time the program ran: busy with its own work (at
// least half), waiting (less), or unknown (the system could not tell).
struct stallCounts_t {
  std::size_t count = 0, busy = 0, waiting = 0, other = 0;
  void Add(const stall_t& stall);
};

}  // namespace dorv_lib::d_cli
