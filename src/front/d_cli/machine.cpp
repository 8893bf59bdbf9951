/*
 * Narrows the machine layer's answers to what dorvctl needs: parent links, and one process's
 * levers or an error text.
 */
#include "front/d_cli/machine.h"

#include <variant>

#include "machine/d_os/os.h"

namespace dorv_lib::d_cli {

std::vector<procLink_t> Cli_ListLinks() {
  std::vector<procLink_t> out;
  for (const d_os::rawProc_t& p : d_os::Os_ListProcs()) out.push_back({p.pid, p.ppid, p.created});
  return out;
}

d_local::result_t<d_local::levers_t> Cli_ReadLeversNow(std::uint32_t pid, std::int64_t created) {
  using result = d_local::result_t<d_local::levers_t>;
  auto read = d_os::Os_ReadLeversAsIs(pid, created);
  // Whatever else the variant holds ends in the one text below, so callers can't tell the causes
  // apart.
  if (auto* levers = std::get_if<d_local::levers_t>(&read)) return result::Ok(*levers);
  return result::Fail("the system won't say (gone, or another user's)");
}

}  // namespace dorv_lib::d_cli
