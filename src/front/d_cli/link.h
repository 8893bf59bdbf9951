// dorvctl's ties to the local API client: one place that calls it, so the commands see one
// shape of answer.
#pragma once

#include <optional>
#include <string>

#include "d_local/records.h"
#include "d_local/result.h"

namespace dorv_lib::d_cli {

// One request to the running application: the body of a 200 answer, or an error text.
d_local::result_t<std::string> Cli_Call(const d_local::apiFile_t& api, const std::string& method,
                                        const std::string& path);

// The application's data folder, or none when HOME is not set or empty.
std::optional<std::string> Cli_DataDir();

// `quit`: asks the running application to quit and waits for it; returns the exit code.
int Cli_AskQuit(bool quiet);

}  // namespace dorv_lib::d_cli
