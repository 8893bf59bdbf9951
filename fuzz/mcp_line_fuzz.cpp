// Any request line gives no reply or exactly one reply that is itself one line of valid JSON with
// an id, and a tool call reaches the runner only with words the child cannot read as options
// (but the fixed "--for"): never a crash, a hang or unbounded memory. No child is started.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "d_local/json.h"
#include "d_local/utf8.h"
#include "front/d_mcp/mcp.h"

using namespace dorv_lib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  // The loop never hands over a line with a line feed or invalid UTF-8.
  if (line.find('\n') != std::string_view::npos || !d_local::Utf8_IsValid(line)) return 0;
  auto run = [](const std::vector<std::string>& words) {
    if (words.empty()) std::abort();
    for (const std::string& w : words)
      if (w.empty() || (w.front() == '-' && w != "--for")) std::abort();
    return d_mcp::outcome_t{"ran", false};
  };
  auto reply = d_mcp::Mcp_Answer(line, run);
  if (!reply) return 0;
  if (reply->find('\n') != std::string::npos) std::abort();
  auto parsed = d_local::Json_ParseTree(*reply);
  if (!parsed || !parsed->Find("id") || !parsed->Find("jsonrpc")) std::abort();
  return 0;
}
