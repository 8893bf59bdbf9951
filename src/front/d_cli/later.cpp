/*
 * Stands in for the load bench: it ignores its options, prints an error and returns 1.
 */
#include "front/d_cli/later.h"

#include "front/d_cli/out.h"

namespace dorv_lib::d_cli {

int Bench_Run(const std::optional<d_local::apiFile_t>&, bool, bool, std::uint64_t,
              std::optional<std::uint64_t>, std::optional<std::uint64_t>) {
  Out_Error("the bench isn't part of this build yet");
  return 1;
}

}  // namespace dorv_lib::d_cli
