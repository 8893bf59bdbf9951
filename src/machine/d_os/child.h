// Running a program to its end and collecting what it printed: the MCP server's tool calls run
// dorvctl itself this way.
#pragma once

#include <string>
#include <vector>

#include "d_local/result.h"

namespace dorv_lib::d_os {

// What a finished child printed, and how it ended.
struct captured_t {
  std::string out;          // standard output, bytes as written
  std::string err;          // standard error, bytes as written
  bool exitedZero = false;  // ended with exit code 0; false for any other code or a signal
};

// The system's description of an error number followed by " (os error N)".
std::string Os_ErrnoText(int err);

// The path of the running program's executable as the system gives it (on Linux the target of
// /proc/self/exe, no further links resolved). Failure: Os_ErrnoText of the reason.
d_local::result_t<std::string> Os_SelfExe();

// Runs `path` with `args` (argv[0] is `path`), standard input from the null device, standard
// output and standard error each into a pipe that is drained while the child runs, so a child
// that fills one cannot stall. The child inherits the environment, the working directory and
// descriptors 0-2 only, with a fresh signal state. No time limit. Failure (the child could not be
// started, or an argument holds a NUL, which would reach the child cut short): Os_ErrnoText of
// the reason.
d_local::result_t<captured_t> Os_RunCaptured(const std::string& path,
                                             const std::vector<std::string>& args);

}  // namespace dorv_lib::d_os
