// A closed pipe seen as an error, fatal signals handed to a handler, and a process ended the way
// a signal ends it. Each case runs in a child of its own, which ends one way or another.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "machine/d_os/signals.h"

namespace d_os = dorv_lib::d_os;

namespace {

int fatalPipe = -1;

void NoteThenEnd(int signal) {
  const char byte = char(signal);
  ssize_t ignored = write(fatalPipe, &byte, 1);
  (void)ignored;
  d_os::Os_EndBySignal(signal);
}

void DoNothing(int) {}

// How a child that runs `body` (and then exits 0) ended: the signal that ended it, or 1000 + its
// exit code.
int EndOf(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
}

}  // namespace

TEST(SignalEnds, EndBySignalEndsAsThatSignalWhateverItsHandlerOrMask) {
  struct case_t {
    const char* what;
    int signal;
    bool handled, blocked;
  } cases[] = {
      {"default action", SIGTERM, false, false},
      {"a handler of its own", SIGINT, true, false},
      {"blocked on this thread", SIGHUP, false, true},
      {"handled and blocked", SIGTERM, true, true},
  };
  for (const case_t& c : cases) {
    const int end = EndOf([&] {
      if (c.handled) ::signal(c.signal, DoNothing);
      if (c.blocked) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, c.signal);
        sigprocmask(SIG_BLOCK, &set, nullptr);
      }
      d_os::Os_EndBySignal(c.signal);
    });
    EXPECT_EQ(end, c.signal) << c.what;
  }
}

TEST(SignalEnds, ABrokenPipeIsAnErrorOnceIgnored) {
  auto writeToClosedPipe = [](bool ignore) {
    return [ignore] {
      int fds[2];
      if (pipe(fds) != 0) _exit(2);
      close(fds[0]);
      if (ignore) d_os::Os_IgnoreBrokenPipe();
      const bool epipe = write(fds[1], "x", 1) < 0 && errno == EPIPE;
      _exit(epipe ? 0 : 1);
    };
  };
  EXPECT_EQ(EndOf(writeToClosedPipe(false)), SIGPIPE);
  EXPECT_EQ(EndOf(writeToClosedPipe(true)), 1000);
}

TEST(SignalEnds, EachFatalSignalReachesTheHandlerOnceAndEndsTheProcess) {
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int end = EndOf([&] {
      close(fds[0]);
      fatalPipe = fds[1];
      d_os::Os_OnFatalSignal(NoteThenEnd);
      raise(signal);
    });
    close(fds[1]);
    char got[2] = {0, 0};
    const ssize_t n = read(fds[0], got, sizeof got);
    close(fds[0]);
    EXPECT_EQ(end, signal) << strsignal(signal);
    EXPECT_EQ(n, 1) << strsignal(signal);
    EXPECT_EQ(got[0], char(signal)) << strsignal(signal);
  }
}
