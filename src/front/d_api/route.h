// The local API's request head: reading it under one deadline with size caps, the token check,
// and the routing of a POST to a change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "d_local/change.h"

namespace dorv_lib::d_api {

using d_local::change_t;
using d_local::changeFocus_t;
using d_local::changeQuit_t;
using d_local::changeReserve_t;
using d_local::changeSteering_t;

// The change a POST asks for, or none. Nothing in the query is decoded.
std::optional<change_t> Api_Route(std::string_view path, std::string_view query);

// 48 lower-case hexadecimal characters of 24 bytes, in byte order.
std::string Api_TokenText(const unsigned char (&bytes)[24]);

// True when `value` equals `token`; equal-length values are compared at every byte.
bool Api_TokenMatches(std::string_view value, std::string_view token);

inline constexpr std::string_view kUnauthorizedBody =
    R"({"error":"send the token in api.json as X-Dorv-Token"})";
inline constexpr std::string_view kNotFoundBody =
    R"({"error":"GET /status, /procs, /history, /stalls, /settings, /rules; POST /steering?on=1|0[&for=SECS], /reserve?n=N, /focus?on=1|0"})";
inline constexpr std::string_view kBusyStatus = "503 Service Unavailable";
inline constexpr std::string_view kBusyBody =
    R"({"error":"Dorv is busy: too many connections are open, try again"})";

// The whole answer: head and body.
std::string Api_Answer(std::string_view status, std::string_view body);

}  // namespace dorv_lib::d_api
