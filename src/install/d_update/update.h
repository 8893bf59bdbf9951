// The daily update check: asks the maker's site, through curl, whether a newer release exists.
// Nothing is downloaded or installed; the answer lives in one slot that the governor copies
// into every snapshot.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "d_local/records.h"

namespace dorv_lib::d_update {

using update_t = d_local::update_t;

inline constexpr std::string_view kUpdateAddress = "https://ombrixworks.com/dorv/latest.json";
inline constexpr std::string_view kUpdatePages = "https://ombrixworks.com/dorv/";
inline constexpr std::string_view kRunningVersion = "0.1.2";

using version_t = std::array<std::uint32_t, 3>;

// The output of curl, or an error text.
struct curlResult_t {
  bool ok = false;
  std::string text;
};

// How long curl may take in all before it is killed: its own 20 s limit, and some slack to
// start and to report.
inline constexpr std::chrono::milliseconds kCurlDeadline{30000};

// Runs "curl -q --max-time 20 ARGS..." (an argument list, never a shell line; -q keeps
// ~/.curlrc out) through the one child runner, feeding `body` to its standard input when given;
// curl gets descriptors 0-2 only and is killed at the deadline. Standard output is the result
// when it is not empty, whatever the exit status; otherwise standard error, trimmed, is the error.
curlResult_t Upd_Curl(const std::vector<std::string>& args, const std::optional<std::string>& body,
                      std::chrono::milliseconds deadline = kCurlDeadline);

// "v1.2.3" with blanks around it reads as 1.2.3; anything but three unsigned 32-bit parts is none.
std::optional<version_t> Upd_ParseVersion(std::string_view text);

// The release an answer offers, when its page lies under our pages (plain path characters only,
// no control characters, blanks, escapes or ".." parts) and it is newer than `running`.
std::optional<update_t> Upd_Accept(std::string_view answer,
                                   std::string_view running = kRunningVersion);

// One check; updates the slot.
void Upd_Look();

// A copy of the slot.
std::optional<update_t> Upd_Latest();

// Body of "dorv-updates": 120 s, then once a day while the setting `updates` is on.
void Sys_Updates();

}  // namespace dorv_lib::d_update
