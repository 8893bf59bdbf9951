// The log facility every module writes to. Records carry a level, a target (the module path,
// such as "dorv_lib::d_gov") and a message that starts with the operation's name and a colon.
// Until a sink is installed (the desktop program installs its file and standard-output sink at
// start) records are dropped, so dorvctl's reports are never mixed with log lines.
#pragma once

#include <functional>
#include <string_view>

namespace dorv_lib::d_log {

enum class logLevel_t { Debug, Info, Warn, Error };

using logSink_t =
    std::function<void(logLevel_t, std::string_view target, std::string_view message)>;

// Replaces the sink; an empty function drops every record again.
void Log_SetSink(logSink_t sink);

// Records below Info are dropped before they reach the sink.
void Log_Write(logLevel_t level, std::string_view target, std::string_view message);

inline void Log_Info(std::string_view target, std::string_view message) {
  Log_Write(logLevel_t::Info, target, message);
}
inline void Log_Warn(std::string_view target, std::string_view message) {
  Log_Write(logLevel_t::Warn, target, message);
}
inline void Log_Error(std::string_view target, std::string_view message) {
  Log_Write(logLevel_t::Error, target, message);
}

}  // namespace dorv_lib::d_log
