// Running a program to its end and collecting what it printed: the MCP server's tool calls run
// dorvctl itself this way, and the update check runs curl.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "d_local/result.h"

namespace dorv_lib::d_os {

// What a finished child printed, and how it ended.
struct captured_t {
  std::string out;          // standard output, bytes as written (at most the cap)
  std::string err;          // standard error, bytes as written (at most the cap)
  bool exitedZero = false;  // ended with exit code 0; false for any other code or a signal
  bool timedOut = false;    // the deadline passed and the child was killed
};

// How a child is run: what it reads, how long it may take, how much of its output is kept.
struct runOpts_t {
  std::optional<std::string> input;  // fed to standard input, then closed; none: the null device
  std::optional<std::chrono::milliseconds> deadline;  // then the child is killed (SIGKILL)
  std::size_t cap = SIZE_MAX;  // bytes kept of each stream; the rest is read and dropped
};

// The system's description of an error number followed by " (os error N)".
std::string Os_ErrnoText(int err);

// The path of the running program's executable as the system gives it (on Linux the target of
// /proc/self/exe, no further links resolved). Failure: Os_ErrnoText of the reason.
d_local::result_t<std::string> Os_SelfExe();

// The one way a helper program is run to its end with what it prints captured: `path` (looked
// up in PATH when it holds no "/") with `args` (argv[0] is `path`); standard output and standard
// error each go into a pipe that is drained while the child runs, so a child that fills one
// cannot stall. The child inherits the environment, the working directory and descriptors 0-2
// only, with a fresh signal state. Failure (the child could not be started, or an argument holds
// a NUL, which would reach the child cut short): Os_ErrnoText of the reason.
d_local::result_t<captured_t> Os_RunCaptured(const std::string& path,
                                             const std::vector<std::string>& args,
                                             const runOpts_t& opts = {});

}  // namespace dorv_lib::d_os
