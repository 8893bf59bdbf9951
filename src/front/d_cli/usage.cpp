#include "front/d_cli/usage.h"

namespace dorv_lib::d_cli {

// Descriptions start in column 23. The mcp line names the Linux program, which has no ".exe";
// the stalls and bench lines say what Linux doesn't let Dorv measure.
const char* const Cli_Usage =
    "dorvctl -- what Dorv sees and decides\n"
    "\n"
    "usage: dorvctl <command> [options]\n"
    "\n"
    "  status              pressure, cpu, responsiveness, what is steered\n"
    "  work                every group of work, heaviest first\n"
    "  procs [--all]       every process with its lane, rule, group and step\n"
    "        [--lane L]    only one lane: responsive, flexible, background, untouched\n"
    "  why <pid|text>      how a process was decided: its chain of parents, each one's rule\n"
    "  missed [--min N]    busy work Dorv leaves alone or can't name (default N = 3 % cpu)\n"
    "  actions             what Dorv did, newest first\n"
    "  stalls              the window in front's slow answers: not measured on\n"
    "                      Linux, so there are none to list\n"
    "  rules               every rule, in the order they're tried\n"
    "  steer on|off        switch steering (off puts back everything Dorv changed)\n"
    "        [--for N]     off for N seconds only, then on again by itself\n"
    "  reserve N           logical cpus kept for you (0: nothing is fenced)\n"
    "  focus on|off        Focus: all work Dorv knows gives way to what you're doing,\n"
    "                      whatever the load, until you switch it off or Dorv ends\n"
    "  quit                Dorv puts back everything it changed and ends\n"
    "  mcp                 these commands as an MCP server on stdin and stdout:\n"
    "                      claude mcp add dorv -- <path to dorvctl> mcp\n"
    "  bench [--secs N]    how the machine feels: wake delay, a burst of work, a\n"
    "        [--ab]        process start (the window in front: not on Linux). --ab:\n"
    "                      steering on and off in turns, N seconds each (default 30)\n"
    "        [--threads N] threads doing the burst (default 4)\n"
    "        [--iters N]   the burst's work, fixed: to compare runs\n"
    "\n"
    "  --json              machine-readable output (every command)\n"
    "\n"
    "With Dorv running, dorvctl reads it (127.0.0.1; port and token in api.json).\n"
    "Without, it watches the machine for one second and says what Dorv would\n"
    "decide, by the same policy.";

}  // namespace dorv_lib::d_cli
