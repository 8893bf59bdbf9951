// Signals, all of them: the quit signals (SIGTERM, SIGINT, SIGHUP) turned into a call on an
// ordinary thread, fatal signals handed to the panic hook, a closed pipe seen as an error, and a
// process ended the way a signal ends it. Log target: "dorv_lib::d_os".
#pragma once

#include <functional>

#include "d_local/result.h"

namespace dorv_lib::d_os {

// From now on SIGTERM, SIGINT and SIGHUP are caught and kept (the first one counts) until
// `Os_OnQuitSignal` starts watching; a signal ignored when dorv started stays ignored. Calling it
// again changes nothing.
d_local::done_t Os_CatchQuitSignals();

// Catches the quit signals (if not yet) and runs `onQuit` once on the thread "dorv-signals" at the
// first of them, with that signal's number, also when it came before this call. Failures are
// logged.
void Os_OnQuitSignal(std::function<void(int signal)> onQuit);

// The signal handler: writes one byte to the quit pipe, keeping errno.
void Os_QuitHandler(int signal);

// The body of "dorv-signals".
void Os_QuitWatch(int readFd, std::function<void(int signal)> onQuit);

// Writes to a closed pipe or socket fail with EPIPE instead of ending the process (SIGPIPE
// ignored). Children start with SIGPIPE at its default all the same.
void Os_IgnoreBrokenPipe();

// Runs `handler` (on the thread that faulted, once: the default action is back when it runs, and
// the same signal raised inside it is not held back) at SIGSEGV, SIGBUS, SIGILL, SIGFPE or
// SIGABRT. The handler must end the process, for instance with Os_EndBySignal.
void Os_OnFatalSignal(void (*handler)(int signal));

// Ends the process as `signal` does by default (so the parent sees that signal, and a core dump
// where it makes one), whatever handler it had; where the signal can't end it (blocked), exits
// with 128 + signal. Safe in a signal handler.
[[noreturn]] void Os_EndBySignal(int signal);

}  // namespace dorv_lib::d_os
