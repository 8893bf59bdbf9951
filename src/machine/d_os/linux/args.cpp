// Another process's arguments and environment, read through its /proc directory after the
// identity check so that a reused pid is never read by mistake.
#include <string.h>

#include "machine/d_os/linux/procfs.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_os {
namespace {

using namespace linux_os;

constexpr size_t kMaxRecord = 1 << 20;

std::optional<std::string> ReadOf(uint32_t pid, int64_t created, const char* file) {
  opened_t proc = Os_OpenProc(pid, created);
  if (proc.err) return std::nullopt;
  std::string bytes;
  if (Os_ReadAt(proc.dir.fd, file, kMaxRecord, bytes) != 0) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::string> Os_ProcArgs(uint32_t pid, int64_t created) {
  return ReadOf(pid, created, "cmdline");
}

std::optional<std::vector<std::string>> Os_ReadArgs(uint32_t pid, int64_t created) {
  auto bytes = Os_ProcArgs(pid, created);
  if (!bytes) return std::nullopt;
  return Os_SplitArgs(*bytes);
}

std::optional<std::vector<std::string>> Os_ReadEnv(uint32_t pid, int64_t created) {
  auto bytes = ReadOf(pid, created, "environ");
  if (!bytes) return std::nullopt;
  auto list = Os_SplitEnv(*bytes);
  // Another process's environment may hold secrets: wipe the raw copy before it is freed.
  explicit_bzero(bytes->data(), bytes->size());
  return list;
}

}  // namespace dorv_lib::d_os
