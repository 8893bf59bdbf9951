// Running a program to its end with its output captured through two pipes.
#include "machine/d_os/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "machine/d_os/linux/spawn.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_os {

namespace {

using d_local::result_t;

constexpr size_t READ_CHUNK = 64 * 1024;
constexpr int FIRST_FREE_FD = 3;  // above standard input, output and error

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

// A close-on-exec descriptor numbered 3 or above. When standard error (or another of 0-2) is
// closed, pipe2 may hand out that number, and the child's dup2 onto 1 and 2 would then clobber
// the other pipe's end.
int AboveStdio(int fd) {
  if (fd < 0 || fd >= FIRST_FREE_FD) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, FIRST_FREE_FD);
  int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

// Returns 0, or the errno of the failure.
int MakePipe(fd_t& readEnd, fd_t& writeEnd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  readEnd.fd = AboveStdio(ends[0]);
  writeEnd.fd = AboveStdio(ends[1]);
  if (readEnd.fd < 0 || writeEnd.fd < 0) return errno;
  return 0;
}

// The child's standard input: a socket pair rather than a pipe, so that feeding a child that has
// gone away fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE in this process.
int MakeInput(fd_t& readEnd, fd_t& writeEnd) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
  readEnd.fd = AboveStdio(ends[0]);
  writeEnd.fd = AboveStdio(ends[1]);
  if (readEnd.fd < 0 || writeEnd.fd < 0) return errno;
  return 0;
}

// The pipes between this process and a running child, and what is left to feed it.
struct streams_t {
  fd_t inWrite, outRead, errRead;
  std::string_view input;
};

// Milliseconds until the deadline for poll: -1 without one, 0 once it has passed.
int PollWait(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return int(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT32_MAX));
}

// Feeds the input and reads both pipes until each reaches its end (the child and anything it
// left behind closed it). False when the deadline passed first.
bool Drain(streams_t& io, const runOpts_t& opts, captured_t& got) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (opts.deadline) deadline = std::chrono::steady_clock::now() + *opts.deadline;
  std::array<char, READ_CHUNK> chunk;
  fd_t* ends[2] = {&io.outRead, &io.errRead};
  std::string* sinks[2] = {&got.out, &got.err};
  while (io.outRead.fd >= 0 || io.errRead.fd >= 0) {
    pollfd fds[3] = {
        {io.outRead.fd, POLLIN, 0}, {io.errRead.fd, POLLIN, 0}, {io.inWrite.fd, POLLOUT, 0}};
    const int ready = ::poll(fds, 3, PollWait(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;
    if (ready == 0) return false;  // only a deadline ends poll with nothing ready
    if (fds[2].revents != 0) {
      const ssize_t n =
          ::send(io.inWrite.fd, io.input.data(), io.input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) io.input.remove_prefix(size_t(n));
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || io.input.empty()) io.inWrite.Close();
    }
    for (int k = 0; k < 2; ++k) {
      if (ends[k]->fd < 0 || fds[k].revents == 0) continue;
      const ssize_t n = ::read(ends[k]->fd, chunk.data(), chunk.size());
      if (n > 0) {
        const size_t keep = std::min(size_t(n), opts.cap - std::min(opts.cap, sinks[k]->size()));
        sinks[k]->append(chunk.data(), keep);
      } else if (n == 0 || errno != EINTR) {
        ends[k]->Close();
      }
    }
  }
  return true;
}

// Starts the child with 0 from the input pipe or the null device, 1 and 2 into the pipes and
// nothing else open. Returns 0 or the error number.
int SpawnInto(const std::string& path, const std::vector<std::string>& args, int inFd, int outFd,
              int errFd, pid_t& pid) {
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, inFd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  const int err = Os_SpawnArgs(argv, actions, pid);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

bool WaitExitedZero(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string Os_ErrnoText(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

result_t<std::string> Os_SelfExe() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return result_t<std::string>::Fail(Os_ErrnoText(errno));
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return result_t<std::string>::Ok(std::move(path));
    }
    path.resize(path.size() * 2);  // maybe cut: try again with more room
  }
}

result_t<captured_t> Os_RunCaptured(const std::string& path, const std::vector<std::string>& args,
                                    const runOpts_t& opts) {
  // An argument reaches the child as a C string: one holding a NUL would arrive cut short and
  // mean something else, so it is refused instead.
  for (const std::string& a : args)
    if (a.find('\0') != std::string::npos) return result_t<captured_t>::Fail(Os_ErrnoText(EINVAL));
  streams_t io;
  fd_t inRead, outWrite, errWrite;
  int err = MakePipe(io.outRead, outWrite);
  if (err == 0) err = MakePipe(io.errRead, errWrite);
  if (err == 0 && opts.input) err = MakeInput(inRead, io.inWrite);
  pid_t pid = -1;
  if (err == 0) err = SpawnInto(path, args, inRead.fd, outWrite.fd, errWrite.fd, pid);
  if (err != 0) return result_t<captured_t>::Fail(Os_ErrnoText(err));
  // Only the child may hold its ends, or the reads below would never see the end.
  inRead.Close();
  outWrite.Close();
  errWrite.Close();
  if (opts.input) {
    io.input = *opts.input;
    if (io.input.empty()) io.inWrite.Close();
  }
  captured_t got;
  if (!Drain(io, opts, got)) {
    ::kill(pid, SIGKILL);  // our own child, not yet waited for, so the pid is still its own
    got.timedOut = true;
  }
  got.exitedZero = WaitExitedZero(pid) && !got.timedOut;
  return result_t<captured_t>::Ok(std::move(got));
}

}  // namespace dorv_lib::d_os
