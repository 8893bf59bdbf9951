#include "front/d_cli/link.h"

#include "front/d_api/client.h"

namespace dorv_lib::d_cli {

using d_local::result_t;

result_t<std::string> Cli_Call(const d_local::apiFile_t& api, const std::string& method,
                               const std::string& path) {
  d_api::apiAnswer_t answer = d_api::Api_Call(api, method, path);
  if (answer.ok) return result_t<std::string>::Ok(std::move(answer.text));
  return result_t<std::string>::Fail(std::move(answer.text));
}

std::optional<std::string> Cli_DataDir() { return d_api::Api_DataDir(); }

// The quit client judges its own writes as the tool does (Api_AskQuit), also for dorv --quit.
int Cli_AskQuit(bool quiet) { return d_api::Api_AskQuit(quiet); }

}  // namespace dorv_lib::d_cli
