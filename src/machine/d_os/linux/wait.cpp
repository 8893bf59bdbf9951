// Time spent runnable but waiting for a CPU, from the scheduler's statistics in /proc.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "machine/d_os/linux/procfs.h"

namespace dorv_lib::d_os::linux_os {
namespace {

std::optional<uint64_t> ReadWait(int atFd, const char* path) {
  char buf[128];
  int fd = openat(atFd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0) return std::nullopt;
  return Os_ParseWaitNs(std::string_view(buf, size_t(n)));
}

// The sum over /proc/PID/task/*/schedstat.
std::optional<uint64_t> ThreadsWait(int atFd, const char* dir) {
  char path[64];
  std::snprintf(path, sizeof path, "%s/task", dir);
  int taskFd = openat(atFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (taskFd < 0) return std::nullopt;
  DIR* tasks = fdopendir(taskFd);
  if (!tasks) {
    close(taskFd);
    return std::nullopt;
  }
  std::optional<uint64_t> sum;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "%.20s/schedstat", e->d_name);
    if (auto waited = ReadWait(taskFd, path)) sum = sum.value_or(0) + *waited;
  }
  closedir(tasks);
  return sum;
}

}  // namespace

std::optional<uint64_t> Os_WaitNs(int atFd, const char* dir, uint32_t threads) {
  // /proc/PID/schedstat counts the main thread alone.
  if (threads > 1) return ThreadsWait(atFd, dir);
  char path[64];
  std::snprintf(path, sizeof path, "%s/schedstat", dir);
  return ReadWait(atFd, path);
}

}  // namespace dorv_lib::d_os::linux_os
