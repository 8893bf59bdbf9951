// SIGTERM, SIGINT and SIGHUP become one byte on a pipe; "dorv-signals" turns it into a quit on an
// ordinary thread.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "d_local/result.h"
#include "d_log/log.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_os {
namespace {

constexpr const char* kTarget = "dorv_lib::d_os";
// The quit pipe: the handler writes to one end, "dorv-signals" reads the other. A byte written
// before the watcher starts waits in the pipe, so no signal between the two is lost.
std::atomic<int> quitWriteFd{-1};
int quitReadFd = -1;

}  // namespace

void Os_QuitHandler(int signal) {
  int saved = errno;
  int fd = quitWriteFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    char q = char(signal);  // the quit signals all have numbers below 128
    ssize_t ignored = write(fd, &q, 1);
    (void)ignored;
  }
  errno = saved;
}

void Os_QuitWatch(int readFd, std::function<void(int signal)> onQuit) {
  for (;;) {
    char byte;
    ssize_t n = read(readFd, &byte, 1);
    if (n == 1) {
      onQuit(static_cast<unsigned char>(byte));
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

d_local::done_t Os_CatchQuitSignals() {
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (quitReadFd >= 0) return d_local::done_t::Ok();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return d_local::done_t::Fail(std::string("no pipe: ") + std::strerror(errno));
  // A burst of signals must never block the handler: the watcher needs only the first byte.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  quitReadFd = fds[0];
  quitWriteFd.store(fds[1]);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    // A signal the parent told us to ignore (nohup) stays ignored.
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = Os_QuitHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, nullptr);
  }
  return d_local::done_t::Ok();
}

void Os_OnQuitSignal(std::function<void(int signal)> onQuit) {
  if (auto caught = Os_CatchQuitSignals(); !caught) {
    d_log::Log_Warn(kTarget, "Os_OnQuitSignal: " + caught.error);
    return;
  }
  auto watching = Os_StartThread("dorv-signals", [readFd = quitReadFd, onQuit = std::move(onQuit)] {
    Os_QuitWatch(readFd, onQuit);
  });
  if (!watching) d_log::Log_Warn(kTarget, "Os_OnQuitSignal: " + watching.error);
}

}  // namespace dorv_lib::d_os
