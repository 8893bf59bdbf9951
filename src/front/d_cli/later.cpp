#include "front/d_cli/later.h"

#include "front/d_cli/out.h"

namespace dorv_lib::d_cli {

int Mcp_Serve() {
  Out_Error("the MCP server isn't part of this build yet");
  return 1;
}

}  // namespace dorv_lib::d_cli
