// Starting helper programs (the browser opener) with an argument list, and reaping them.
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "machine/d_os/linux/spawn.h"
#include "machine/d_os/os.h"

extern char** environ;

namespace dorv_lib::d_os {

void Os_ChildSignals(posix_spawnattr_t& attr) {
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

int Os_SpawnArgs(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions,
                 pid_t& pid) {
  if (argv.empty()) return EINVAL;
  std::vector<char*> cargs;
  for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  Os_ChildSignals(attr);
  int err = posix_spawnp(&pid, cargs[0], &actions, &attr, cargs.data(), environ);
  posix_spawnattr_destroy(&attr);
  return err;
}

std::optional<std::string> Os_Spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::string("Nothing to start");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  pid_t pid = 0;
  int err = Os_SpawnArgs(argv, actions, pid);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return std::string(std::strerror(err));
  try {
    std::thread([pid] {
      pthread_setname_np(pthread_self(), "dorv-reap");
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is reaped here, which waits for it.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  return std::nullopt;
}

std::optional<std::string> Os_Open(std::string_view target) {
  // A target that begins with "-" would be read as an option by the opener.
  if (target.empty() || target.front() == '-')
    return std::string("Refusing to open \"") + std::string(target) + "\"";
  return Os_Spawn({"xdg-open", std::string(target)});
}

}  // namespace dorv_lib::d_os
