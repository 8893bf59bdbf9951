// A process's short name by pid, for telling a live dorv from a recycled pid.
#include <fstream>
#include <string>

#include "machine/d_os/os.h"

namespace dorv_lib::d_os {

std::optional<std::string> Os_ProcName(uint32_t pid) {
  // The kernel's comm: the executable's name cut at 15 bytes, one line.
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(in, name)) return std::nullopt;
  return name;
}

}  // namespace dorv_lib::d_os
