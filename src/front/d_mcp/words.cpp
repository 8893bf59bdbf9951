// Filling a tool's command words from the call's arguments. The filled words become separate
// arguments of the child, never a command line, so a target with blanks stays one argument; a
// target beginning with "-" is refused because dorvctl would read it as an option.
#include "d_local/utf8.h"
#include "front/d_mcp/mcp.h"

namespace dorv_lib::d_mcp {

using d_local::jsonType_t;

namespace {

constexpr std::string_view TARGET_WORD = "{target}";
constexpr std::string_view SECONDS_WORD = "{seconds}";
constexpr std::string_view TARGET_ERROR = "target: a process id, or text from its name";

std::string SecondsError() {
  return "seconds: a whole number from 1 to " + std::to_string(MCP_MAX_OFF_SECONDS);
}

result_t<std::string> FillTarget(const jsonValue_t& arguments) {
  const jsonValue_t* target = arguments.Find("target");
  if (target && target->type == jsonType_t::Text) {
    std::string_view trimmed = d_local::Utf8_Trim(target->text);
    if (!trimmed.empty() && trimmed.front() != '-')
      return result_t<std::string>::Ok(std::string(trimmed));
  }
  return result_t<std::string>::Fail(std::string(TARGET_ERROR));
}

// Only a number written as a plain unsigned integer counts: 60.0, 6e1, -5 and "60" do not.
result_t<std::string> FillSeconds(const jsonValue_t& arguments) {
  const jsonValue_t* seconds = arguments.Find("seconds");
  if (seconds && seconds->type == jsonType_t::UInt && seconds->uint >= 1 &&
      seconds->uint <= MCP_MAX_OFF_SECONDS)
    return result_t<std::string>::Ok(std::to_string(seconds->uint));
  return result_t<std::string>::Fail(SecondsError());
}

}  // namespace

result_t<std::string> Mcp_FillWord(std::string_view word, const jsonValue_t& arguments) {
  if (word == TARGET_WORD) return FillTarget(arguments);
  if (word == SECONDS_WORD) return FillSeconds(arguments);
  return result_t<std::string>::Ok(std::string(word));
}

result_t<std::vector<std::string>> Mcp_Words(std::span<const std::string_view> words,
                                             const jsonValue_t& arguments) {
  std::vector<std::string> filled;
  for (std::string_view word : words) {
    auto one = Mcp_FillWord(word, arguments);
    if (!one) return result_t<std::vector<std::string>>::Fail(std::move(one.error));
    filled.push_back(std::move(*one));
  }
  return result_t<std::vector<std::string>>::Ok(std::move(filled));
}

}  // namespace dorv_lib::d_mcp
