// The texts the machine layer reads from other processes (names, arguments, environments, /proc
// lines): no input may crash a parser, and decoded text is always valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "d_local/utf8.h"
#include "machine/d_os/linux/procfs.h"
#include "machine/d_os/os.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dorv_lib::d_os;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string decoded = dorv_lib::d_local::Utf8_Lossy(text);
  if (!dorv_lib::d_local::Utf8_IsValid(decoded)) std::abort();
  Os_CName(text, 64);
  for (const std::string& arg : Os_SplitArgs(text))
    if (!dorv_lib::d_local::Utf8_IsValid(arg)) std::abort();
  Os_SplitEnv(text);
  linux_os::Os_ParseStat(text);
  linux_os::Os_ParseUids(text);
  linux_os::Os_ParseNiceLimit(text);
  linux_os::Os_ParseCpuTicks(text);
  auto entry = Os_DesktopEntry({"/usr/bin/dorv", std::string(text)});
  if (entry && entry->find('\0') != std::string::npos) std::abort();
  return 0;
}
