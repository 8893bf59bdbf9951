// Starting a helper program from an argument list: the one place that fills posix_spawn's
// argument array, closes every descriptor above 2 and gives the child a fresh signal state.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace dorv_lib::d_os {

// Starts argv[0] (searched on PATH unless it holds a "/") with `actions` applied first; the
// child keeps standard input, output and error and nothing else (never the API socket).
// Answers 0 and the child's pid, or the error number.
int Os_SpawnArgs(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions,
                 pid_t& pid);

}  // namespace dorv_lib::d_os
