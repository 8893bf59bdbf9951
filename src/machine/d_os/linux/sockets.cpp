// Who owns a loopback TCP socket. The kernel records the user that opened every socket (the uid
// column of /proc/net/tcp); the sock_diag netlink interface finds one connection by its address
// and port pairs without listing the whole table, which matters to an accept loop under a flood.
// /proc/net/tcp and tcp6 are the fallback where that interface is missing.
#include "machine/d_os/linux/sockets.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "machine/d_os/os.h"

namespace dorv_lib::d_os {

namespace linux_os {

namespace {

// The first hexadecimal number of `text` after leading blanks; `text` moves past it.
template <class T>
std::optional<T> TakeHex(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  T value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// "0100007F:1F90" (IPv4) or four such 32-bit words (IPv6). The kernel prints each 32-bit word of
// the address as it lies in memory, so the word's bytes are copied back as they are.
std::optional<tcpEnd_t> TakeEnd(std::string_view& text, bool v6) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const size_t digits = v6 ? 32 : 8;
  if (text.size() < digits) return std::nullopt;
  uint32_t words[4] = {};
  for (size_t w = 0; w < digits / 8; ++w) {
    std::string_view word = text.substr(w * 8, 8);
    auto [end, ec] = std::from_chars(word.data(), word.data() + 8, words[w], 16);
    if (ec != std::errc() || end != word.data() + 8) return std::nullopt;
  }
  text.remove_prefix(digits);
  if (!TakeChar(text, ':')) return std::nullopt;
  auto port = TakeHex<uint16_t>(text);
  if (!port) return std::nullopt;
  if (!v6) return Os_V4End(words[0], *port);
  tcpEnd_t end;
  std::memcpy(end.addr.data(), words, 16);
  end.port = *port;
  return end;
}

}  // namespace

tcpEnd_t Os_V4End(uint32_t addrBe, uint16_t port) {
  tcpEnd_t end;
  end.addr[10] = 0xff;
  end.addr[11] = 0xff;
  std::memcpy(end.addr.data() + 12, &addrBe, 4);
  end.port = port;
  return end;
}

std::optional<tcpEntry_t> Os_ParseTcpLine(std::string_view line, bool v6) {
  // "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid ..."
  tcpEntry_t entry;
  if (!TakeHex<uint32_t>(line) || !TakeChar(line, ':')) return std::nullopt;
  auto local = TakeEnd(line, v6);
  auto remote = local ? TakeEnd(line, v6) : std::nullopt;
  auto state = remote ? TakeHex<uint8_t>(line) : std::nullopt;
  if (!state) return std::nullopt;
  // tx_queue:rx_queue, tr:tm->when, retrnsmt, then the uid in decimal.
  if (!TakeHex<uint32_t>(line) || !TakeChar(line, ':') || !TakeHex<uint32_t>(line)) {
    return std::nullopt;
  }
  if (!TakeHex<uint32_t>(line) || !TakeChar(line, ':') || !TakeHex<uint64_t>(line)) {
    return std::nullopt;
  }
  if (!TakeHex<uint32_t>(line)) return std::nullopt;
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), entry.uid, 10);
  if (ec != std::errc() || end == line.data()) return std::nullopt;
  entry.local = *local;
  entry.remote = *remote;
  entry.state = *state;
  return entry;
}

}  // namespace linux_os

namespace {

using linux_os::tcpEnd_t;
using linux_os::tcpEntry_t;

constexpr size_t kDiagBuffer = 32 * 1024;
constexpr timeval kDiagWait{1, 0};

struct fd_t {
  int fd = -1;
  explicit fd_t(int f) : fd(f) {}
  fd_t(const fd_t&) = delete;
  fd_t& operator=(const fd_t&) = delete;
  ~fd_t() {
    if (fd >= 0) ::close(fd);
  }
};

using eachEntry_t = std::function<void(const tcpEntry_t&)>;

bool IsV4(const tcpEnd_t& end) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(end.addr.data(), kMapped, sizeof kMapped) == 0;
}

tcpEnd_t DiagEnd(uint8_t family, const uint32_t addr[4], uint16_t portBe) {
  if (family == AF_INET) return linux_os::Os_V4End(addr[0], ntohs(portBe));
  tcpEnd_t end;
  std::memcpy(end.addr.data(), addr, 16);
  end.port = ntohs(portBe);
  return end;
}

void SetDiagEnd(bool v4, const tcpEnd_t& end, uint32_t addr[4], uint16_t& portBe) {
  if (v4) {
    std::memcpy(&addr[0], end.addr.data() + 12, 4);
  } else {
    std::memcpy(addr, end.addr.data(), 16);
  }
  portBe = htons(end.port);
}

// Hands every socket of one netlink answer to `each`. 1: the answer ended, 0: more parts follow,
// -1: the kernel answered with an error. "No such socket" is an answer: nothing to hand over.
int DiagParts(const char* buf, int len, const eachEntry_t& each) {
  // The netlink macros compare the unsigned message length with what is left: keep that unsigned.
  auto left = static_cast<unsigned>(len);
  for (auto* h = reinterpret_cast<const nlmsghdr*>(buf); NLMSG_OK(h, left);
       h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_type == NLMSG_DONE) return 1;
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      return err->error == 0 || err->error == -ENOENT ? 1 : -1;
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    tcpEntry_t entry;
    entry.local = DiagEnd(m->idiag_family, m->id.idiag_src, m->id.idiag_sport);
    entry.remote = DiagEnd(m->idiag_family, m->id.idiag_dst, m->id.idiag_dport);
    entry.state = m->idiag_state;
    entry.uid = m->idiag_uid;
    each(entry);
  }
  return 0;
}

// Sends one sock_diag request: a dump of the sockets in `req.idiag_states`, or the one socket
// `req.id` names. False when the kernel can't be asked (no netlink, no inet_diag).
bool DiagQuery(inet_diag_req_v2 req, bool dump, const eachEntry_t& each) {
  fd_t nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (nl.fd < 0 || ::setsockopt(nl.fd, SOL_SOCKET, SO_RCVTIMEO, &kDiagWait, sizeof kDiagWait) != 0)
    return false;
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } msg{};
  msg.head.nlmsg_len = sizeof msg;
  msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.head.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
  req.sdiag_protocol = IPPROTO_TCP;
  req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  msg.req = req;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof msg)) {
    return false;
  }
  alignas(nlmsghdr) char buf[kDiagBuffer];
  for (;;) {
    ssize_t n = ::recv(nl.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    int ended = DiagParts(buf, static_cast<int>(n), each);
    if (ended < 0) return false;
    // One socket asked for by name comes as one message, without an end marker.
    if (ended > 0 || !dump) return true;
  }
}

// Every socket of /proc/net/tcp and tcp6. False when neither can be read.
bool ProcTable(const eachEntry_t& each) {
  bool read = false;
  for (bool v6 : {false, true}) {
    std::ifstream in(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    if (!in) continue;
    read = true;
    std::string line;
    while (std::getline(in, line)) {
      if (auto entry = linux_os::Os_ParseTcpLine(line, v6)) each(*entry);
    }
  }
  return read;
}

std::optional<tcpEnd_t> SocketEnd(int fd, bool peer) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
               : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (r != 0) return std::nullopt;
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    return linux_os::Os_V4End(in.sin_addr.s_addr, ntohs(in.sin_port));
  }
  if (addr.ss_family != AF_INET6) return std::nullopt;
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
  tcpEnd_t end;
  std::memcpy(end.addr.data(), &in6.sin6_addr, 16);
  end.port = ntohs(in6.sin6_port);
  return end;
}

// Only an open connection's socket tells its owner: one that is closing (FIN_WAIT, TIME_WAIT and
// the rest) or still half-open may be reported as uid 0, which would pass another user's closed
// connections off as root's.
bool HasOwner(uint8_t state) { return state == linux_os::kTcpEstablished; }

}  // namespace

std::optional<uint32_t> Os_PeerUid(int fd) {
  auto mine = SocketEnd(fd, false);
  auto theirs = SocketEnd(fd, true);
  if (!mine || !theirs) return std::nullopt;
  // The peer's socket is the one whose local end is our remote end and whose remote end is ours.
  std::optional<uint32_t> uid;
  auto take = [&](const tcpEntry_t& e) {
    if (e.local == *theirs && e.remote == *mine && HasOwner(e.state)) uid = e.uid;
  };
  inet_diag_req_v2 req{};
  const bool v4 = IsV4(*mine) && IsV4(*theirs);
  req.sdiag_family = v4 ? AF_INET : AF_INET6;
  SetDiagEnd(v4, *theirs, req.id.idiag_src, req.id.idiag_sport);
  SetDiagEnd(v4, *mine, req.id.idiag_dst, req.id.idiag_dport);
  if (DiagQuery(req, false, take)) return uid;
  ProcTable(take);
  return uid;
}

d_local::result_t<std::vector<uint32_t>> Os_ListenerUids(uint16_t port) {
  // A connection to 127.0.0.1 reaches a listener bound to it, to 0.0.0.0, or to an IPv6 socket
  // bound to :: (or to those addresses in their IPv4-mapped form).
  const tcpEnd_t loopback = linux_os::Os_V4End(htonl(INADDR_LOOPBACK), port);
  const tcpEnd_t anyV4 = linux_os::Os_V4End(htonl(INADDR_ANY), port);
  tcpEnd_t anyV6;
  anyV6.port = port;
  std::vector<uint32_t> uids;
  auto take = [&](const tcpEntry_t& e) {
    if (e.state != linux_os::kTcpListen) return;
    if (e.local == loopback || e.local == anyV4 || e.local == anyV6) uids.push_back(e.uid);
  };
  bool asked = true;
  for (uint8_t family : {AF_INET, AF_INET6}) {
    inet_diag_req_v2 req{};
    req.sdiag_family = family;
    req.idiag_states = 1u << linux_os::kTcpListen;
    if (!DiagQuery(req, true, take)) asked = false;
  }
  if (asked) return d_local::result_t<std::vector<uint32_t>>::Ok(std::move(uids));
  uids.clear();
  if (!ProcTable(take)) {
    return d_local::result_t<std::vector<uint32_t>>::Fail(
        "the kernel's table of TCP sockets couldn't be read");
  }
  return d_local::result_t<std::vector<uint32_t>>::Ok(std::move(uids));
}

}  // namespace dorv_lib::d_os
