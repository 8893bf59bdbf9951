// What dorvctl asks of the machine layer: who is whose parent now, a process's levers now, and
// the two samples of the dry run.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "d_local/records.h"
#include "d_local/result.h"

namespace dorv_lib::d_cli {

struct procLink_t {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::int64_t created = 0;
};

// Every process of the machine now, with its parent and start time.
std::vector<procLink_t> Cli_ListLinks();

// The levers of the process with that pid and start time, or why the system won't say: it is
// gone, the pid belongs to another process now, or the process is another user's.
d_local::result_t<d_local::levers_t> Cli_ReadLeversNow(std::uint32_t pid, std::int64_t created);

}  // namespace dorv_lib::d_cli
