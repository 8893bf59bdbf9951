// What Dorv shows of another user's process: any argument vector (bytes split at NUL, as the
// kernel keeps them) gives a command line of at most 400 characters and a title of at most 64,
// both valid UTF-8, without a crash or a hang; redacting a text keeps its separators.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "d_local/utf8.h"
#include "steer/d_rules/names/names.h"

using namespace dorv_lib;

namespace {

// Programs whose titles look through to a command or a script, and one that is shown as it is.
constexpr std::array<std::string_view, 5> kNames = {"bash", "sh", "python3", "node", "tool"};

bool IsSeparator(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void CheckShown(const std::string& text, size_t chars) {
  if (!d_local::Utf8_IsValid(text) || d_local::Utf8_Count(text) > chars) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view name = kNames[data[0] % kNames.size()];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  d_rules::proc_t p;
  p.name = std::string(name);
  p.args.push_back(p.name);
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    p.args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  CheckShown(d_rules::Ru_ShowCommand(p.args, p.name), 400);
  CheckShown(d_rules::Ru_UnwrapShell(p), 64);
  const std::string redacted = d_rules::Ru_Redact(text);
  if (std::count_if(redacted.begin(), redacted.end(), IsSeparator) !=
      std::count_if(text.begin(), text.end(), IsSeparator)) {
    std::abort();
  }
  return 0;
}
