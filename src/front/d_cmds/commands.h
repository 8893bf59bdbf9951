// The page commands: one table of the 24 commands the page may call, from which both the
// dispatcher (`Sys_Invoke`) and the page's typed bindings (`Sys_Commands`) are made, so the
// argument names, their order and the result types are written down once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "d_local/json.h"
#include "d_local/records.h"
#include "d_local/result.h"
#include "d_local/types.h"

namespace dorv_lib::d_cmds {

// What the commands may ask of the running application, which start-up hands them.
struct host_t {
  // The steering switch as every switch applies it: the settings after it, or why not.
  std::function<d_local::result_t<d_local::settings_t>(bool on)> steer;
  // Quits the application (put-back first) for the reason given.
  std::function<void(const std::string& reason)> quit;
};

// One answer to the page: the result's compact JSON, or the failure text.
struct answer_t {
  bool ok = false;
  std::string text;
};

// Takes exactly one answer. The shell's responder may be called from any thread.
using respond_t = std::function<void(answer_t)>;

// One call from the page: the command's name, its argument object and the responder.
struct call_t {
  std::string name;
  d_local::jsonValue_t args;
  respond_t respond;
};

// Runs one of the 24 commands and answers it: every command at once on the calling thread (the
// main thread), except Path_Set_f, which runs on a worker thread and answers from there. False
// when the name is not one of the 24 (compared exactly); the call is then left alone.
bool Sys_Invoke(const host_t& host, call_t call);

// The 24 signatures in the order of the bindings; the named types they use enter `types`.
std::vector<d_local::tsCommand_t> Sys_Commands(d_local::tsTypes_t& types);

// The three events in the order they are registered.
std::vector<d_local::tsEvent_t> Sys_Events(d_local::tsTypes_t& types);

// The support page D_Help_f opens.
inline constexpr const char* kSupportAddress = "https://ombrixworks.com/dorv/support/";

}  // namespace dorv_lib::d_cmds
