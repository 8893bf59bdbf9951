#include "front/d_cli/machine.h"

#include <variant>

#include "machine/d_os/os.h"

namespace dorv_lib::d_cli {

std::vector<procLink_t> Cli_ListLinks() {
  std::vector<procLink_t> out;
  for (const d_os::rawProc_t& p : d_os::Os_ListProcs()) out.push_back({p.pid, p.ppid, p.created});
  return out;
}

std::optional<d_local::levers_t> Cli_ReadLeversNow(std::uint32_t pid, std::int64_t created) {
  auto read = d_os::Os_ReadLeversAsIs(pid, created);
  if (auto* levers = std::get_if<d_local::levers_t>(&read)) return *levers;
  return std::nullopt;
}

}  // namespace dorv_lib::d_cli
