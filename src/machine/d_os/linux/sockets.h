// The kernel's table of TCP sockets, as the socket owner lookups read it. Internal to d_os.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dorv_lib::d_os::linux_os {

// One end of a TCP connection. IPv4 addresses are kept in their IPv4-mapped IPv6 form
// (::ffff:a.b.c.d), so that an IPv4 socket and an IPv6 one speaking IPv4 compare alike.
struct tcpEnd_t {
  std::array<uint8_t, 16> addr{};  // network byte order
  uint16_t port = 0;               // host byte order
  bool operator==(const tcpEnd_t&) const = default;
};

// The kernel's TCP states that the lookups name.
inline constexpr uint8_t kTcpEstablished = 1;
inline constexpr uint8_t kTcpTimeWait = 6;
inline constexpr uint8_t kTcpListen = 10;
inline constexpr uint8_t kTcpNewSynRecv = 12;

// One socket of the table.
struct tcpEntry_t {
  tcpEnd_t local;
  tcpEnd_t remote;
  uint8_t state = 0;
  uint32_t uid = 0;
};

// The end an IPv4 address (network byte order) and a port make.
tcpEnd_t Os_V4End(uint32_t addrBe, uint16_t port);

// One line of /proc/net/tcp (`v6` false) or /proc/net/tcp6 (`v6` true); none for the heading or
// a malformed line.
std::optional<tcpEntry_t> Os_ParseTcpLine(std::string_view line, bool v6);

}  // namespace dorv_lib::d_os::linux_os
