// dorvctl's two output streams. Reports go to standard output through Out_Print; a reader that
// goes away (a closed pipe) ends the tool at once with exit 0 and nothing more written; any other
// failed write ends it with exit 1 and the system's reason on standard error.
#pragma once

#include <string_view>

namespace dorv_lib::d_term {

// Writes all of `text` to standard output, or ends the process as described above.
void Out_Print(std::string_view text);

// Writes "dorvctl: " + `text` + a newline to standard error; a failure there is ignored.
void Out_Error(std::string_view text);

// Writes `text` to standard error as it is; a failure there is ignored.
void Out_ErrRaw(std::string_view text);

// Sets up the process for the above: SIGPIPE ignored, so that a closed pipe shows as EPIPE.
void Out_Init();

}  // namespace dorv_lib::d_term
