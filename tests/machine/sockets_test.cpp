// Who owns a loopback TCP socket, asked of the kernel about real sockets of this test and of a
// child running as another user.
#include "machine/d_os/linux/sockets.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "front/api/loopback.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_os {
namespace {

using linux_os::Os_ParseTcpLine;
using linux_os::Os_V4End;
using linux_os::tcpEnd_t;

// Checks the parsing of the kernel's TCP tables and the user ids reported for the ends of loopback
// sockets. Fixed lines go through Os_ParseTcpLine, while the owner tests open real sockets and
// compare Os_PeerUid and Os_ListenerUids with owners known beforehand. An otherUser_t child holds
// a socket under kOtherUid, which takes root, so those tests make their same-user checks first and
// skip the rest when run by an ordinary user.
constexpr uid_t kOtherUid = 4243;

tcpEnd_t V6End(std::initializer_list<uint8_t> bytes, uint16_t port) {
  tcpEnd_t end;
  // Copies the bytes in network order; there must be no more of them than `addr` holds. An empty
  // list leaves the address at its default, which the table uses for the IPv6 wildcard.
  std::copy(bytes.begin(), bytes.end(), end.addr.begin());
  end.port = port;
  return end;
}

TEST(TcpTable, ReadsTheLinesOfProcNetTcpAndTcp6) {
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  struct {
    const char* line;
    bool v6;
    bool parses;
    tcpEnd_t local, remote;
    uint8_t state;
    uint32_t uid;
  } cases[] = {
      {"   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
       "12345 1 0000000000000000 100 0 0 10 0",
       false, true, Os_V4End(loopback, 8080), Os_V4End(0, 0), 10, 1000},
      {"  12: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 02:000A7B2D 00000000  4243        0 "
       "999 2 0000000000000000 20 4 30 10 -1",
       false, true, Os_V4End(loopback, 40000), Os_V4End(loopback, 8080), 1, 4243},
      // ::1 and ::ffff:127.0.0.1, each 32-bit word as it lies in memory.
      {"   1: 00000000000000000000000001000000:0016 00000000000000000000000000000000:0000 0A "
       "00000000:00000000 00:00000000 00000000     0        0 22222 1 0000000000000000 100 0 0 10 "
       "0",
       true, true, V6End({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 22), V6End({}, 0), 10,
       0},
      {"   2: 0000000000000000FFFF00000100007F:1F90 0000000000000000FFFF00000100007F:9C40 01 "
       "00000000:00000000 00:00000000 00000000   1000        0 1 1 0000000000000000 20 4 30 10 -1",
       true, true, Os_V4End(loopback, 8080), Os_V4End(loopback, 40000), 1, 1000},
      {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
       "inode",
       false,
       false,
       {},
       {},
       0,
       0},
      {"   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000",
       false,
       false,
       {},
       {},
       0,
       0},
      {"   0: 0100007F:1F90 00000000:0000 0A", true, false, {}, {}, 0, 0},
  };
  for (const auto& c : cases) {
    auto entry = Os_ParseTcpLine(c.line, c.v6);
    // Has to be an ASSERT, because the checks below dereference the entry whenever one was
    // expected.
    ASSERT_EQ(entry.has_value(), c.parses) << c.line;
    if (!entry) continue;
    EXPECT_EQ(entry->local, c.local) << c.line;
    EXPECT_EQ(entry->remote, c.remote) << c.line;
    EXPECT_EQ(entry->state, c.state) << c.line;
    EXPECT_EQ(entry->uid, c.uid) << c.line;
  }
}

// A child of the test that runs as `uid` and holds one socket: connected to `port`, or (port 0)
// listening on 127.0.0.1 at a port it reports.
struct otherUser_t {
  pid_t pid = -1;
  uint16_t port = 0;
  otherUser_t(uid_t uid, uint16_t connectTo) {
    // Carries the port from child to parent. The parent's read blocks until the child has its
    // socket, so a test can use the socket as soon as the constructor returns.
    int report[2];
    if (::pipe(report) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Groups and gid go first: after setuid the child no longer has the privilege to change
      // them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
      uint16_t mine = 0;
      if (connectTo == 0) {
        // The descriptor is deliberately not kept in a variable; the socket stays open until the
        // child dies.
        d_api::ListenOnLoopback(mine);
      } else {
        d_api::Dial(connectTo);
      }
      if (::write(report[1], &mine, sizeof mine) != sizeof mine) ::_exit(125);
      // The child must never return into the test runner, so it sleeps here until the destructor
      // kills it.
      for (;;) ::pause();
    }
    ::close(report[1]);
    // The parent's write end is closed by now, so a child that exits early gives end of file
    // instead of a hang, and port stays 0.
    if (::read(report[0], &port, sizeof port) != sizeof port) port = 0;
    ::close(report[0]);
  }
  ~otherUser_t() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// The uid /proc/net/tcp gives the socket at the other end of `fd`.
std::optional<uint32_t> ProcTableUid(int fd) {
  sockaddr_in mine{}, theirs{};
  socklen_t len = sizeof mine;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len);
  len = sizeof theirs;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &len);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  while (std::getline(in, line)) {
    auto e = Os_ParseTcpLine(line, false);
    // The wanted row is written from the other socket's side, so the ends are swapped. If `fd` is
    // local port 8080 with peer 40000, the row has local 40000 and remote 8080.
    if (e && e->local == Os_V4End(theirs.sin_addr.s_addr, ntohs(theirs.sin_port)) &&
        e->remote == Os_V4End(mine.sin_addr.s_addr, ntohs(mine.sin_port)))
      return e->uid;
  }
  return std::nullopt;
}

TEST(SocketOwner, APeerIsTheUserThatOpenedTheOtherEnd) {
  uint16_t port = 0;
  int listener = d_api::ListenOnLoopback(port);
  {
    int mine = d_api::Dial(port);
    // Dialling before accepting does not deadlock, since the kernel completes the connection in
    // the listener's queue.
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_EQ(Os_PeerUid(accepted), std::optional<uint32_t>(::geteuid()));
    ::close(accepted);
    ::close(mine);
  }
  // Not a connected socket: nobody at the other end.
  EXPECT_FALSE(Os_PeerUid(listener));
  if (::geteuid() != 0) {
    ::close(listener);
    GTEST_SKIP() << "needs root to connect as another user";
  }
  // Must stay in scope during the checks, as its destructor kills the child and with it the socket
  // being asked about.
  otherUser_t other(kOtherUid, port);
  int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  EXPECT_EQ(Os_PeerUid(accepted), std::optional<uint32_t>(kOtherUid));
  // The kernel's text table, the fallback, says the same.
  EXPECT_EQ(ProcTableUid(accepted), std::optional<uint32_t>(kOtherUid));
  ::close(accepted);
  ::close(listener);
}

TEST(SocketOwner, TheListenersOfAPortAreTheirOwners) {
  uint16_t port = 0;
  int listener = d_api::ListenOnLoopback(port);
  auto mine = Os_ListenerUids(port);
  ASSERT_TRUE(mine) << mine.error;
  EXPECT_EQ(*mine, std::vector<uint32_t>{::geteuid()});
  ::close(listener);
  // A port without listeners is a successful answer with an empty list, not an error.
  auto none = Os_ListenerUids(port);
  ASSERT_TRUE(none) << none.error;
  EXPECT_TRUE(none->empty());

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  otherUser_t other(kOtherUid, 0);
  // Port 0 means that the child could not set up its listener.
  ASSERT_NE(other.port, 0);
  auto theirs = Os_ListenerUids(other.port);
  ASSERT_TRUE(theirs) << theirs.error;
  EXPECT_EQ(*theirs, std::vector<uint32_t>{kOtherUid});
}

}  // namespace
}  // namespace dorv_lib::d_os
