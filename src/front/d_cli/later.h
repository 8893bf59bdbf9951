// The load bench belongs to a module of its own (d_bench), built separately; until it is,
// dorvctl says so plainly.
#pragma once

#include <cstdint>
#include <optional>

#include "d_local/records.h"

namespace dorv_lib::d_cli {

int Bench_Run(const std::optional<d_local::apiFile_t>& api, bool json, bool ab, std::uint64_t secs,
              std::optional<std::uint64_t> threads, std::optional<std::uint64_t> iters);

}  // namespace dorv_lib::d_cli
