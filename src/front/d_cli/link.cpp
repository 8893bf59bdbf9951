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

// The client's own lookup keeps only the file; the tool needs the /status body too, so it makes
// the same three steps and keeps both, with one request.
std::optional<std::pair<d_local::apiFile_t, std::string>> Cli_FindRunning() {
  auto dir = d_api::Api_DataDir();
  if (!dir) return std::nullopt;
  auto file = d_api::Api_ReadFile(*dir);
  if (!file) return std::nullopt;
  d_api::apiAnswer_t status = d_api::Api_Call(*file, "GET", "/status");
  if (!status.ok) return std::nullopt;
  return std::make_pair(*file, std::move(status.text));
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
