// The MCP server belongs to a module of its own (d_mcp), built separately; until it is, dorvctl
// says so plainly.
#pragma once

#include <cstdint>
#include <optional>

#include "d_local/records.h"

namespace dorv_lib::d_cli {

int Mcp_Serve();

}  // namespace dorv_lib::d_cli
