// The MCP server and the load bench belong to modules of their own (d_mcp, d_bench), built
// separately; until they are, dorvctl says so plainly.
#pragma once

#include <cstdint>
#include <optional>

#include "d_local/records.h"

namespace dorv_lib::d_cli {

int Mcp_Serve();
int Bench_Run(const std::optional<d_local::apiFile_t>& api, bool json, bool ab, std::uint64_t secs,
              std::optional<std::uint64_t> threads, std::optional<std::uint64_t> iters);

}  // namespace dorv_lib::d_cli
