/*
 * Takes dorvctl from its arguments to an exit code. Cli_Run first settles help, mcp, quit and
 * rules, which need no process views, then checks the options and fills a seen_t from the running
 * application or from a dry run. Dispatch hands that context to the command named by the first
 * word. Wrong usage returns 2, and a failure to get the context returns 1.
 */
#include "d_local/enums.h"
#include "d_local/utf8.h"
#include "front/d_api/client.h"
#include "front/d_bench/bench.h"
#include "front/d_cli/cli.h"
#include "front/d_cli/usage.h"
#include "front/d_mcp/mcp.h"
#include "front/d_term/out.h"
#include "front/d_term/text.h"

namespace dorv_lib::d_cli {

using d_term::Out_Error;
using d_term::Out_ErrRaw;
using d_term::Out_Init;
using d_term::Out_Print;

std::string_view Cli_EnumText(lane_t lane) { return d_local::Json_EnumName(lane); }
std::string_view Cli_StepText(step_t step) { return d_local::Json_EnumName(step); }

std::string_view Cli_PressureText(pressure_t pressure) {
  switch (pressure) {
    case pressure_t::Calm:
      return "steady";
    case pressure_t::Busy:
      return "busy";
    case pressure_t::Strained:
      return "strained";
  }
  // Reached only by a value outside the enumerators, which then reads as steady.
  return "steady";
}

namespace {

// The context from the running application: GET /procs, then both bodies read.
std::optional<seen_t> Live(const apiFile_t& api, const std::string& statusBody, int& code) {
  auto procsBody = d_api::Api_Body(api, "GET", "/procs");
  if (!procsBody) {
    Out_Error(procsBody.error);
    code = 1;
    return std::nullopt;
  }
  auto procs = d_api::Api_ReadProcs(*procsBody);
  // The snapshot is read only if the process list was. Otherwise an empty result of the same type
  // takes its place, and the message below uses the error of the list; the call inside decltype is
  // never run.
  auto snapshot =
      procs ? d_api::Api_ReadSnapshot(statusBody) : decltype(d_api::Api_ReadSnapshot("")){};
  if (!procs || !snapshot) {
    Out_Error("the running Dorv is another version than this dorvctl (" +
              (procs ? snapshot.error : procs.error) + "): quit Dorv and start it again");
    code = 1;
    return std::nullopt;
  }
  seen_t seen;
  seen.snapshot = std::move(*snapshot);
  seen.procs = std::move(*procs);
  seen.api = api;
  seen.live = true;
  return seen;
}

int Dispatch(const seen_t& seen, const std::vector<std::string>& words, const opts_t& o) {
  // Needs at least one word; Cli_Run has already answered an empty list with the usage text.
  const std::string& command = words[0];
  std::optional<std::string> second;
  if (words.size() > 1) second = words[1];
  if (command == "status") return Cli_Status(seen, o.json);
  if (command == "work") return Cli_Work(seen, o.json);
  if (command == "procs") return Cli_Procs(seen, o.json, o.all, o.lane);
  if (command == "missed") return Cli_Missed(seen, o.json, o.min);
  if (command == "why") {
    if (!second) {
      Out_Error("why <pid|text>");
      return 2;
    }
    return Cli_Why(seen, o.json, *second);
  }
  if (command == "actions") return Cli_Actions(seen, o.json);
  if (command == "stalls") return Cli_Stalls(seen, o.json);
  if (command == "steer" || command == "focus") {
    if (!second || (*second != "on" && *second != "off")) {
      Out_Error(command + " on|off");
      return 2;
    }
    bool on = *second == "on";
    // A lease only goes with "off", so --for is dropped when switching on.
    if (command == "steer") return Cli_Steer(seen, o.json, on, on ? std::nullopt : o.forSecs);
    return Cli_Focus(seen, o.json, on);
  }
  if (command == "reserve") return Cli_Reserve(seen, second);
  if (command == "bench")
    return d_bench::Bench_Run(seen.api, o.json, o.ab, o.secs.value_or(30), o.threads, o.iters);
  Out_ErrRaw("dorvctl: no command " + command + "\n\n" + Cli_Usage + "\n");
  return 2;
}

}  // namespace

int Cli_Run(const args_t& args) {
  Out_Init();
  bool json = Cli_HasJson(args);
  std::vector<std::string> words = Cli_Positional(args);
  // Before any command is matched: "steer off --help" must not switch anything.
  if (words.empty() || words[0] == "help" || Cli_AsksHelp(args)) {
    Out_Print(std::string(Cli_Usage) + "\n");
    return 0;
  }
  const std::string& command = words[0];
  if (command == "mcp") return d_mcp::Mcp_Serve();
  if (command == "quit") return d_api::Api_AskQuit(json);
  if (command == "rules") return Cli_Rules(json);

  opts_t o = Cli_ParseOpts(args);
  // An error from parsing wins; the values are judged only when parsing went well.
  if (!o.error) o.error = Cli_BadOpts(command, args, o);
  if (o.error) {
    Out_Error(*o.error);
    return 2;
  }
  seen_t seen;
  d_api::found_t found = d_api::Api_Find();
  // A text here ends the run: the dry run is used only when Api_Find reports neither this nor a
  // running application.
  if (found.silent) {
    Out_Error(*found.silent);
    return 1;
  }
  if (auto& running = found.running) {
    int code = 0;
    // The status body came with Api_Find, so only the process list is fetched now, and the two can
    // be from slightly different moments.
    auto live = Live(running->file, running->status, code);
    if (!live) return code;
    seen = std::move(*live);
  } else {
    seen = Cli_DryRun();
  }
  return Dispatch(seen, words, o);
}

int Cli_Main(int argc, char** argv) {
  args_t args;
  // Arguments are bytes; every text the tool compares, shows or sends is valid UTF-8.
  for (int i = 1; i < argc; ++i) args.push_back(d_local::Utf8_LossyBytes(argv[i]));
  return Cli_Run(args);
}

}  // namespace dorv_lib::d_cli
