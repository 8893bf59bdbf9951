#pragma once

namespace dorv_lib::d_cli {

// The usage text, 33 lines, ending without a newline: every place that prints it adds one.
extern const char* const Cli_Usage;

}  // namespace dorv_lib::d_cli
