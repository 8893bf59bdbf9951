// Running another program: the one way dorv starts a child, from an argument list (never a
// shell), with each standard stream captured, inherited or on the null device, optional input,
// a deadline, and the child either waited for or left to run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "d_local/result.h"

namespace dorv_lib::d_os {

// Where one of the child's standard streams goes.
enum class stream_t : uint8_t {
  NUL,      // the null device
  INHERIT,  // this process's own
  CAPTURE,  // a pipe drained while the child runs (output and error only)
};

// How a child is run.
struct runOpts_t {
  std::optional<std::string> input;  // fed to standard input, then closed; none: as `in` says
  stream_t in = stream_t::NUL;       // NUL or INHERIT
  stream_t out = stream_t::CAPTURE;
  stream_t err = stream_t::CAPTURE;
  std::optional<std::chrono::milliseconds> deadline;  // then the child is killed (SIGKILL)
  std::size_t cap = SIZE_MAX;  // bytes kept of each captured stream; the rest is read and dropped
  // Started and left to run: nothing is captured, fed or timed, and the child is reaped on a
  // thread of its own when it ends.
  bool detached = false;
};

// How a child ended, and what it printed on the captured streams.
struct childEnd_t {
  std::string out;  // standard output, bytes as written (at most the cap)
  std::string err;  // standard error, bytes as written (at most the cap)
  // The exit code, 128 + the signal when a signal ended it, -1 when it could not be learnt; 0
  // for a detached child.
  int status = 0;
  bool timedOut = false;  // the deadline passed and the child was killed

  bool ExitedZero() const { return status == 0 && !timedOut; }
};

// The system's description of an error number followed by " (os error N)".
std::string Os_ErrnoText(int err);

// Runs `argv` (argv[0] looked up in PATH when it holds no "/"). The child inherits the
// environment and the working directory, descriptors 0-2 only (never the API socket) and a fresh
// signal state; captured streams are drained while it runs, so a child that fills one cannot
// stall. Fails with Os_ErrnoText of the reason when the child could not be started, and refuses
// (EINVAL) an empty list, an argument holding a NUL (it would reach the child cut short) and a
// detached run that asks for capture, input or a deadline.
d_local::result_t<childEnd_t> Os_Run(const std::vector<std::string>& argv,
                                     const runOpts_t& opts = {});

// Starts `argv` detached with the standard streams inherited: the opener's way.
d_local::done_t Os_Spawn(const std::vector<std::string>& argv);

// Keeps the environment variable `name` from every child started after this: a variable dorv
// sets only for itself and the engine of its window (which reads it as it starts its own helper
// processes) must not reach the programs dorv starts, such as the browser a link opens in.
void Os_KeepFromChildren(const std::string& name);

}  // namespace dorv_lib::d_os
