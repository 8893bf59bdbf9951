// Serving one connection of the local API. The whole request head must arrive within one
// deadline (2 s) and within size caps (8 KiB a line, 64 KiB a head); the answer must be written
// within 5 s. Heads are read and answers written on each connection's own thread, so a silent,
// trickling or non-reading client holds only its own connection; choosing and applying the
// answer is done one request at a time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "d_local/result.h"
#include "front/d_api/route.h"

namespace dorv_lib::d_api {

inline constexpr std::chrono::milliseconds kHeadDeadline{2000};
inline constexpr std::chrono::milliseconds kSendDeadline{5000};
inline constexpr std::size_t kLineCap = 8 * 1024;
inline constexpr std::size_t kHeadCap = 64 * 1024;
// A body is never read, but up to this much of it is read and dropped after the answer: closing
// a socket with unread bytes makes the kernel send a reset, which can discard the answer before
// the client reads it.
inline constexpr std::size_t kDrainCap = 16 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kDrainDeadline{2000};

struct head_t {
  std::string method;
  std::string path;
  std::string query;
  bool authorised = false;
};

// Reads the request line and the header lines up to the first blank line (or the end of the
// stream) under one deadline. Fails when the deadline passes, a cap is passed, a line is not
// UTF-8, or the read fails.
d_local::result_t<head_t> Api_ReadHead(int fd, std::string_view token,
                                       std::chrono::milliseconds deadline = kHeadDeadline);

// Applies a change as the running application does (start-up hands it down); failures are its
// own to report.
using changer_t = std::function<void(const change_t&)>;

// What a connection's answer is made from.
struct apiHandlers_t {
  // The body of a GET route, or none for a path that is not a route.
  std::function<std::optional<std::string>(std::string_view path)> get;
  // Applies a POST's change on the serving thread.
  changer_t change;
  // The settings after a change, as the POST answer's body.
  std::function<std::string()> settings;
};

// Chooses the status and body for an already read head. Calls are serialised: one request is
// answered (and its change applied) at a time, whichever thread reads it.
std::string Api_Respond(const head_t& head, const apiHandlers_t& handlers);

// Serves one connection and closes it: reads the head, answers, ends the sending side and drops
// what the client still sends (a body), within kDrainCap and kDrainDeadline. Fails with the reason
// a read or write failed.
d_local::done_t Api_Serve(int fd, std::string_view token, const apiHandlers_t& handlers);

}  // namespace dorv_lib::d_api
