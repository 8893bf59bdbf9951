// Running one tool: dorvctl itself as a child, and the tool's text from what it printed.
#include "d_local/utf8.h"
#include "front/d_mcp/mcp.h"
#include "machine/d_os/child.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_mcp {

std::string Mcp_ToolText(std::string_view out, std::string_view err) {
  const std::string outText = d_local::Utf8_Lossy(out), errText = d_local::Utf8_Lossy(err);
  const std::string_view outPart = d_local::Utf8_TrimEnd(outText),
                         errPart = d_local::Utf8_Trim(errText);
  std::string text(outPart);
  if (!outPart.empty() && !errPart.empty()) text += '\n';
  text += errPart;
  const size_t cut = d_local::Utf8_Cut(text, MCP_TEXT_LIMIT);
  if (cut != std::string::npos) {
    text.resize(cut);
    text += MCP_CUT_NOTE;
  }
  return text;
}

outcome_t Mcp_RunExe(const std::string& path, const std::vector<std::string>& words) {
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), words.begin(), words.end());
  auto ran = d_os::Os_Run(argv);
  if (!ran) return {"dorvctl couldn't run: " + ran.error, true};
  return {Mcp_ToolText(ran->out, ran->err), !ran->ExitedZero()};
}

outcome_t Mcp_RunTool(const std::vector<std::string>& words) {
  auto self = d_os::Os_ExePath();
  if (!self) return {"dorvctl couldn't find itself: " + self.error, true};
  return Mcp_RunExe(*self, words);
}

}  // namespace dorv_lib::d_mcp
