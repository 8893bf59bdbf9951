// The other side of the local API: finding a running dorv, sending it one request, and the
// quit client that `dorv --quit` and `dorvctl quit` run. Needs neither the window shell nor the
// settings store: the data folder is found from HOME alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "d_local/records.h"

namespace dorv_lib::d_api {

using apiFile_t = d_local::apiFile_t;

// The answer of one request: the body of a 200 answer (ok), or an error text.
struct apiAnswer_t {
  bool ok = false;
  std::string text;
  bool answered = false;  // an HTTP answer of any status came back
  int sysErr = 0;         // the system's error number when a connect, send or receive failed
};

// The data folder, ~/.local/share/com.ombrixworks.dorv; none when HOME is unset or empty.
std::optional<std::string> Api_DataDir();

// api.json of the folder; none when it is missing, unreadable or does not parse.
std::optional<apiFile_t> Api_ReadFile(const std::string& folder);

// One request to 127.0.0.1 at the file's port with its token; reads the answer to its end.
apiAnswer_t Api_Call(const apiFile_t& file, std::string_view method, std::string_view path);

// A running instance: its discovery file and the body of its 200 answer to GET /status.
struct running_t {
  apiFile_t file;
  std::string status;
};

// What a client finds: the instance that answers GET /status with 200; or, when the process
// api.json names is alive and something accepts at its port but no answer came, the text that
// says so (`silent`); or neither (no data folder, no readable api.json, a stale one).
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
