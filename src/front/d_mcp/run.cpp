// Running one tool: dorvctl itself as a child, and the tool's text from what it printed.
#include "d_local/utf8.h"
#include "front/d_mcp/mcp.h"
#include "machine/d_os/child.h"
#include "machine/d_os/os.h"
#include "steer/d_rules/names/utf8.h"

namespace dorv_lib::d_mcp {

namespace {

namespace utf8 = d_rules::utf8;

// s without the Unicode white space at its end.
std::string_view TrimEnd(std::string_view s) {
  size_t i = 0, end = 0;
  while (i < s.size()) {
    if (!utf8::IsSpace(utf8::Next(s, i))) end = i;
  }
  return s.substr(0, end);
}

// The byte length of the first `count` characters of valid UTF-8, or npos when it has fewer.
size_t PrefixBytes(std::string_view s, size_t count) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool lead = (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    if (lead && chars++ == count) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string Mcp_ToolText(std::string_view out, std::string_view err) {
  const std::string outText = d_local::Utf8_Lossy(out), errText = d_local::Utf8_Lossy(err);
  const std::string_view outPart = TrimEnd(outText), errPart = utf8::Trim(errText);
  std::string text(outPart);
  if (!outPart.empty() && !errPart.empty()) text += '\n';
  text += errPart;
  const size_t cut = PrefixBytes(text, MCP_TEXT_LIMIT);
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
