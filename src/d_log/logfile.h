// The desktop program's log sink: every record at Info and above goes first to a file, then to
// standard output. The file is kept under a size limit: when it passes the limit it is moved
// aside under a time-stamped name, older moved-aside files are deleted, and a new file begins,
// so at most one earlier log stays beside the current one. Standard output never makes a
// caller wait: its lines are queued for a writer thread, and dropped while the queue is full.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "d_log/log.h"

namespace dorv_lib::d_log {

inline constexpr std::uint64_t kLogLimit = 500000;
// Bytes of lines waiting for standard output; beyond it new lines are not shown there.
inline constexpr std::size_t kStdoutQueueCap = 256 * 1024;
// How long the end of the process waits for the queued lines to reach standard output.
inline constexpr std::chrono::milliseconds kStdoutSettle{200};

// Installs the file-then-standard-output sink writing to `path` (its folder is created). An
// empty path, or a file that cannot be opened, leaves only standard output.
void Log_StartFile(const std::string& path, std::uint64_t limit = kLogLimit, bool toStdout = true);

// One record as it is written: "2026-12-16T11:15:00.123Z INFO dorv_lib::d_api: message\n".
std::string Log_Line(logLevel_t level, std::string_view target, std::string_view message);

}  // namespace dorv_lib::d_log
