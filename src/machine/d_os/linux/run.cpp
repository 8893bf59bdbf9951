// Starting a program and waiting for it: the bench's process-start measurement.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "machine/d_os/os.h"

extern char** environ;

namespace dorv_lib::d_os {

bool Os_RunWait(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> cargs;
  for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input, output and error only: never the caller's sockets.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  Os_ChildSignals(attr);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, cargs[0], &actions, &attr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace dorv_lib::d_os
