// Time spent runnable but waiting for a CPU, from the scheduler's statistics in /proc.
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
  std::optional<uint64_t> sum;
  Os_EachTask(atFd, path, [&](int taskFd, uint32_t tid) {
    char name[32];
    std::snprintf(name, sizeof name, "%u/schedstat", tid);
    if (auto waited = ReadWait(taskFd, name)) sum = sum.value_or(0) + *waited;
    return true;
  });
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
