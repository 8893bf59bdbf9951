// The program's own path, and running a helper program to its end: with its standard error
// collected (the administrator prompt for the command-line link), or with the caller's standard
// streams (the bench's process starts).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "machine/d_os/linux/spawn.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_os {
namespace {

constexpr std::size_t kErrCap = 65536;
constexpr int kSignalBase = 128;

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < kErrCap) out.append(buf, std::min<std::size_t>(n, kErrCap - out.size()));
  }
  return out;
}

int WaitStatus(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return kSignalBase + WTERMSIG(status);
  return -1;
}

}  // namespace

d_local::result_t<std::string> Os_ExePath() {
  using result = d_local::result_t<std::string>;
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return result::Fail(std::strerror(errno));
  if (static_cast<std::size_t>(n) >= buf.size()) return result::Fail(std::strerror(ENAMETOOLONG));
  return result::Ok(std::string(buf.data(), n));
}

d_local::result_t<childEnd_t> Os_RunWait(const std::vector<std::string>& argv) {
  using result = d_local::result_t<childEnd_t>;
  if (argv.empty()) return result::Fail("Nothing to start");
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result::Fail(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  pid_t pid = 0;
  int err = Os_SpawnArgs(argv, actions, pid);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (err != 0) {
    ::close(pipeFds[0]);
    return result::Fail(std::strerror(err));
  }
  childEnd_t end;
  end.err = ReadAll(pipeFds[0]);
  ::close(pipeFds[0]);
  end.status = WaitStatus(pid);
  return result::Ok(std::move(end));
}

bool Os_RunInherited(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  pid_t pid = 0;
  int err = Os_SpawnArgs(argv, actions, pid);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return false;
  WaitStatus(pid);
  return true;
}

}  // namespace dorv_lib::d_os
