// The child runner on Linux: posix_spawnp from an argument list, captured streams through pipes
// drained with poll, input through a socket pair, and the deadline kept through a pidfd.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>

#include "machine/d_os/child.h"
#include "machine/d_os/os.h"

extern char** environ;

namespace dorv_lib::d_os {
namespace {

using d_local::result_t;
using steady_t = std::chrono::steady_clock;
using deadline_t = std::optional<steady_t::time_point>;

constexpr size_t kReadChunk = 64 * 1024;
constexpr int kFirstFreeFd = 3;  // above standard input, output and error
constexpr int kSignalBase = 128;

// The variables no child is given (Os_KeepFromChildren).
std::mutex keptLock;
std::vector<std::string> kept;

// This process's environment less the kept variables. The entries point into `environ`.
std::vector<char*> ChildEnvironment() {
  std::vector<char*> env;
  const std::lock_guard lock(keptLock);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) env.push_back(*entry);
  }
  env.push_back(nullptr);
  return env;
}

// A descriptor closed when this goes out of scope.
struct fd_t {
  int fd = -1;
  fd_t() = default;
  explicit fd_t(int f) : fd(f) {}
  fd_t(const fd_t&) = delete;
  fd_t& operator=(const fd_t&) = delete;
  ~fd_t() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The ends the child gets as its standard streams, and this process's ends of the same.
struct plumbing_t {
  fd_t childIn, childOut, childErr;
  fd_t inWrite, outRead, errRead;
};

// A close-on-exec descriptor numbered 3 or above. When standard error (or another of 0-2) is
// closed, pipe2 may hand out that number, and the child's dup2 onto 1 and 2 would then clobber
// the other pipe's end.
int AboveStdio(int fd) {
  if (fd < 0 || fd >= kFirstFreeFd) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeFd);
  int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

// Returns 0, or the errno of the failure.
int KeepEnds(const int ends[2], fd_t& first, fd_t& second) {
  first.fd = AboveStdio(ends[0]);
  second.fd = AboveStdio(ends[1]);
  return first.fd < 0 || second.fd < 0 ? errno : 0;
}

int MakePipe(fd_t& readEnd, fd_t& writeEnd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  return KeepEnds(ends, readEnd, writeEnd);
}

// The child's standard input: a socket pair rather than a pipe, so that feeding a child that has
// gone away fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE in this process.
int MakeInput(fd_t& readEnd, fd_t& writeEnd) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
  return KeepEnds(ends, readEnd, writeEnd);
}

int Plumb(const runOpts_t& opts, plumbing_t& io) {
  int err = 0;
  if (opts.out == stream_t::CAPTURE) err = MakePipe(io.outRead, io.childOut);
  if (err == 0 && opts.err == stream_t::CAPTURE) err = MakePipe(io.errRead, io.childErr);
  if (err == 0 && opts.input) err = MakeInput(io.childIn, io.inWrite);
  return err;
}

bool Refused(const std::vector<std::string>& argv, const runOpts_t& opts) {
  if (argv.empty() || opts.in == stream_t::CAPTURE) return true;
  for (const std::string& a : argv)
    if (a.find('\0') != std::string::npos) return true;
  const bool attended =
      opts.input || opts.deadline || opts.out == stream_t::CAPTURE || opts.err == stream_t::CAPTURE;
  return opts.detached && attended;
}

// A fresh program's signal state: no blocked signals and SIGPIPE at its default. dorv ignores
// SIGPIPE and blocks the quit signals on some threads for itself; a child must inherit neither.
void ChildSignals(posix_spawnattr_t& attr) {
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

void Route(posix_spawn_file_actions_t& actions, int target, stream_t how, int end, int flags) {
  if (end >= 0) {
    posix_spawn_file_actions_adddup2(&actions, end, target);
  } else if (how == stream_t::NUL) {
    posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
  }
}

// Starts the child with its streams routed and nothing above 2 open. Returns 0 or the errno.
int Start(const std::vector<std::string>& argv, const runOpts_t& opts, const plumbing_t& io,
          pid_t& pid) {
  std::vector<char*> cargs;
  for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Route(actions, STDIN_FILENO, opts.in, io.childIn.fd, O_RDONLY);
  Route(actions, STDOUT_FILENO, opts.out, io.childOut.fd, O_WRONLY);
  Route(actions, STDERR_FILENO, opts.err, io.childErr.fd, O_WRONLY);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  ChildSignals(attr);
  std::vector<char*> env = ChildEnvironment();
  const int err = posix_spawnp(&pid, cargs[0], &actions, &attr, cargs.data(), env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

// Milliseconds until the deadline for poll: -1 without one, 0 once it has passed.
int PollWait(const deadline_t& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - steady_t::now());
  return int(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT32_MAX));
}

void Feed(fd_t& inWrite, std::string_view& input) {
  const ssize_t n = ::send(inWrite.fd, input.data(), input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n > 0) input.remove_prefix(size_t(n));
  if ((n < 0 && errno != EINTR && errno != EAGAIN) || input.empty()) inWrite.Close();
}

// Feeds the input and reads the captured streams until each reaches its end (the child and
// anything it left behind closed it). False when the deadline passed first.
bool Drain(plumbing_t& io, std::string_view input, size_t cap, const deadline_t& deadline,
           childEnd_t& got) {
  std::array<char, kReadChunk> chunk;
  fd_t* ends[2] = {&io.outRead, &io.errRead};
  std::string* sinks[2] = {&got.out, &got.err};
  if (input.empty()) io.inWrite.Close();
  while (io.outRead.fd >= 0 || io.errRead.fd >= 0 || io.inWrite.fd >= 0) {
    pollfd fds[3] = {
        {io.outRead.fd, POLLIN, 0}, {io.errRead.fd, POLLIN, 0}, {io.inWrite.fd, POLLOUT, 0}};
    const int ready = ::poll(fds, 3, PollWait(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;
    if (ready == 0) return false;  // only a deadline ends poll with nothing ready
    if (fds[2].revents != 0) Feed(io.inWrite, input);
    for (int k = 0; k < 2; ++k) {
      if (ends[k]->fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(ends[k]->fd, chunk.data(), chunk.size());
      if (n > 0) {
        const size_t keep = std::min(size_t(n), cap - std::min(cap, sinks[k]->size()));
        sinks[k]->append(chunk.data(), keep);
      } else if (n == 0 || errno != EINTR) {
        ends[k]->Close();
      }
    }
  }
  return true;
}

// Whether the child ends before the deadline. The kernel makes a pidfd readable when its process
// ends, so a child that closed its streams early is still timed. Without a pidfd (kernels before
// 5.3) the wait has no deadline.
bool EndsBy(pid_t pid, const deadline_t& deadline) {
  if (!deadline) return true;
  // Through syscall(): Debian 12's glibc declares pidfd_open without C linkage for C++.
  fd_t pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.fd < 0) return true;
  for (;;) {
    pollfd p{pidfd.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, PollWait(deadline));
    if (ready < 0 && errno == EINTR) continue;
    return ready != 0;
  }
}

int WaitStatus(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return kSignalBase + WTERMSIG(status);
  return -1;
}

void ReapLater(pid_t pid) {
  auto started = Os_StartThread("dorv-reap", [pid] { WaitStatus(pid); });
  if (!started) WaitStatus(pid);  // without a thread the child is reaped here, which waits for it
}

childEnd_t Finish(pid_t pid, plumbing_t& io, const runOpts_t& opts) {
  deadline_t deadline;
  if (opts.deadline) deadline = steady_t::now() + *opts.deadline;
  childEnd_t end;
  const std::string_view input = opts.input ? std::string_view(*opts.input) : std::string_view();
  if (!Drain(io, input, opts.cap, deadline, end) || !EndsBy(pid, deadline)) {
    ::kill(pid, SIGKILL);  // our own child, not yet waited for, so the pid is still its own
    end.timedOut = true;
  }
  end.status = WaitStatus(pid);
  return end;
}

}  // namespace

std::string Os_ErrnoText(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

result_t<childEnd_t> Os_Run(const std::vector<std::string>& argv, const runOpts_t& opts) {
  using result = result_t<childEnd_t>;
  if (Refused(argv, opts)) return result::Fail(Os_ErrnoText(EINVAL));
  plumbing_t io;
  pid_t pid = -1;
  int err = Plumb(opts, io);
  if (err == 0) err = Start(argv, opts, io, pid);
  if (err != 0) return result::Fail(Os_ErrnoText(err));
  // Only the child may hold its ends, or the reads would never see the end.
  io.childIn.Close();
  io.childOut.Close();
  io.childErr.Close();
  if (opts.detached) {
    ReapLater(pid);
    return result::Ok(childEnd_t{});
  }
  return result::Ok(Finish(pid, io, opts));
}

d_local::done_t Os_Spawn(const std::vector<std::string>& argv) {
  runOpts_t opts;
  opts.in = opts.out = opts.err = stream_t::INHERIT;
  opts.detached = true;
  auto ran = Os_Run(argv, opts);
  return ran ? d_local::done_t::Ok() : d_local::done_t::Fail(ran.error);
}

void Os_KeepFromChildren(const std::string& name) {
  const std::lock_guard lock(keptLock);
  if (std::find(kept.begin(), kept.end(), name) == kept.end()) kept.push_back(name);
}

}  // namespace dorv_lib::d_os
