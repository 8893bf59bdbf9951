// The other side of the local API: finding a running dorv, sending it one request, and the
// quit client that `dorv --quit` and `dorvctl quit` run. Needs neither the window shell nor the
// settings store: the data folder is found from HOME alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "d_local/records.h"
#include "d_local/result.h"

namespace dorv_lib::d_api {

using apiFile_t = d_local::apiFile_t;

// The answer of one request: the body of a 200 answer (ok), or an error text.
struct apiAnswer_t {
  bool ok = false;
  std::string text;
  // An HTTP answer came back. A connection closed without one and a 503 answer (dorv turning
  // away a connection over its caps) are no answers: a dorv runs there but didn't answer.
  bool answered = false;
  int sysErr = 0;        // the system's error number when a connect, send or receive failed
  bool foreign = false;  // the port's listener belongs to another user: nothing was sent
  bool late = false;     // no answer within the wait: `text` says so
};

// The data folder, ~/.local/share/com.ombrixworks.dorv; none when HOME is unset or empty, or when
// the folder is another user's or others may write in it.
std::optional<std::string> Api_DataDir();

// api.json of the folder, or why not: it is missing, unreadable, not a regular file of this user
// or root (a link is not followed) or does not parse.
d_local::result_t<apiFile_t> Api_ReadFile(const std::string& folder);

// One request to 127.0.0.1 at the file's port with its token; reads the answer to its end. The
// token is sent only when the listener at that port belongs to this process's own user (or to
// root): after a crash another user may have taken the port, and api.json is stale.
apiAnswer_t Api_Call(const apiFile_t& file, std::string_view method, std::string_view path);

// One request, as apiAnswer_t's short form: the body of a 200 answer, or the error text.
d_local::result_t<std::string> Api_Body(const apiFile_t& file, std::string_view method,
                                        std::string_view path);

// The application's answers read as the shared records (members in any order, unknown members
// skipped, a repeated member refused, every failure with its line and column); and the GET that
// asks for each.
d_local::result_t<std::optional<d_local::snapshotEvent_t>> Api_ReadSnapshot(std::string_view body);
d_local::result_t<std::vector<d_local::procView_t>> Api_ReadProcs(std::string_view body);
d_local::result_t<std::vector<d_local::point_t>> Api_ReadHistory(std::string_view body);
d_local::result_t<std::vector<d_local::stall_t>> Api_ReadStalls(std::string_view body);
d_local::result_t<d_local::settings_t> Api_ReadSettings(std::string_view body);

d_local::result_t<std::optional<d_local::snapshotEvent_t>> Api_GetStatus(
    const apiFile_t& file, const std::string& path = "/status");
d_local::result_t<std::vector<d_local::procView_t>> Api_GetProcs(
    const apiFile_t& file, const std::string& path = "/procs");
d_local::result_t<std::vector<d_local::point_t>> Api_GetHistory(
    const apiFile_t& file, const std::string& path = "/history");
d_local::result_t<std::vector<d_local::stall_t>> Api_GetStalls(const apiFile_t& file,
                                                               const std::string& path = "/stalls");
d_local::result_t<d_local::settings_t> Api_GetSettings(const apiFile_t& file,
                                                       const std::string& path = "/settings");

// A running instance: its discovery file and the body of its 200 answer to GET /status.
struct running_t {
  apiFile_t file;
  std::string status;
};

// What a client finds: the instance that answers GET /status with 200; or, when the process
// api.json names is a live dorv and something of this user accepts at its port but no answer came
// (no answer within 5 s, the connection closed without one, or 503), the text that says so
// (`silent`); or neither (no data folder, no readable api.json, a stale one: nothing listens, the
// listener is another user's, or another dorv refuses the token).
struct found_t {
  std::optional<running_t> running;
  std::optional<std::string> silent;
};
found_t Api_Find();

// Asks a running instance to quit and waits up to 20 s for it to end; the process exit code.
// `quiet` suppresses the two success messages on standard output. A live instance that does not
// answer is reported on standard error with exit code 1. A failed write of a message to standard
// output is reported there too and gives 1, but a closed pipe ends quietly with 0.
int Api_AskQuit(bool quiet);

}  // namespace dorv_lib::d_api
