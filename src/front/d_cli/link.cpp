#include "front/d_cli/link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "front/d_api/client.h"
#include "front/d_cli/out.h"

namespace dorv_lib::d_cli {

using d_local::result_t;

result_t<std::string> Cli_Call(const d_local::apiFile_t& api, const std::string& method,
                               const std::string& path) {
  d_api::apiAnswer_t answer = d_api::Api_Call(api, method, path);
  if (answer.ok) return result_t<std::string>::Ok(std::move(answer.text));
  return result_t<std::string>::Fail(std::move(answer.text));
}

std::optional<std::string> Cli_DataDir() { return d_api::Api_DataDir(); }

int Cli_AskQuit(bool quiet) {
  int code = d_api::Api_AskQuit(quiet);
  // The quit client prints through the C library; a failed write there is judged as any other
  // of the tool's: a closed pipe ends quietly, any other failure is said and fails the run.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    int err = errno;
    if (err == EPIPE) return 0;
    Out_Error(std::string("couldn't write to standard output: ") + std::strerror(err));
    return 1;
  }
  return code;
}

}  // namespace dorv_lib::d_cli
