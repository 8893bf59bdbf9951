// Running a program to its end with its output captured through two pipes.
#include "machine/d_os/child.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "machine/d_os/os.h"

extern char** environ;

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

// Reads both pipes until each reaches its end (the child and anything it left behind closed it).
void Drain(fd_t& outRead, fd_t& errRead, captured_t& got) {
  std::array<char, READ_CHUNK> chunk;
  while (outRead.fd >= 0 || errRead.fd >= 0) {
    pollfd fds[2] = {{outRead.fd, POLLIN, 0}, {errRead.fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    fd_t* ends[2] = {&outRead, &errRead};
    std::string* sinks[2] = {&got.out, &got.err};
    for (int k = 0; k < 2; ++k) {
      if (ends[k]->fd < 0 || fds[k].revents == 0) continue;
      ssize_t n = ::read(ends[k]->fd, chunk.data(), chunk.size());
      if (n > 0)
        sinks[k]->append(chunk.data(), static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        ends[k]->Close();
    }
  }
}

// Starts the child with 0 from the null device, 1 and 2 into the pipes and nothing else open.
// Returns 0 or the error number.
int SpawnInto(const std::string& path, const std::vector<std::string>& args, int outFd, int errFd,
              pid_t& pid) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, FIRST_FREE_FD);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  Os_ChildSignals(attr);
  int err = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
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

result_t<captured_t> Os_RunCaptured(const std::string& path, const std::vector<std::string>& args) {
  // An argument reaches the child as a C string: one holding a NUL would arrive cut short and
  // mean something else, so it is refused instead.
  for (const std::string& a : args)
    if (a.find('\0') != std::string::npos) return result_t<captured_t>::Fail(Os_ErrnoText(EINVAL));
  fd_t outRead, outWrite, errRead, errWrite;
  int err = MakePipe(outRead, outWrite);
  if (err == 0) err = MakePipe(errRead, errWrite);
  pid_t pid = -1;
  if (err == 0) err = SpawnInto(path, args, outWrite.fd, errWrite.fd, pid);
  if (err != 0) return result_t<captured_t>::Fail(Os_ErrnoText(err));
  // Only the child may hold the write ends, or the reads below would never see the end.
  outWrite.Close();
  errWrite.Close();
  captured_t got;
  Drain(outRead, errRead, got);
  got.exitedZero = WaitExitedZero(pid);
  return result_t<captured_t>::Ok(std::move(got));
}

}  // namespace dorv_lib::d_os
