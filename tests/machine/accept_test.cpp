// Connections taken close-on-exec, and random bytes for a secret.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "machine/d_os/os.h"

namespace d_os = dorv_lib::d_os;

TEST(Accept, TakesAWaitingConnectionCloseOnExecAndFailsWithAReason) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  // The port was left at 0, so the kernel chose a free one at bind; this writes it into addr for
  // the connect below.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The kernel completes the connection from the listen queue, so this returns before anything has
  // accepted it and one thread is enough.
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  const auto fd = d_os::Os_Accept(listener);
  ASSERT_TRUE(fd) << fd.error;
  // On Linux an accepted descriptor does not take this flag over from the listener, so it has to
  // be asked for on its own.
  EXPECT_NE(fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0);
  close(*fd);
  close(client);

  // A valid descriptor that is no socket, so accepting on it fails at once instead of waiting.
  const int notASocket = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const auto refused = d_os::Os_Accept(notASocket);
  EXPECT_FALSE(refused);
  EXPECT_FALSE(refused.error.empty());
  close(notASocket);
  close(listener);
}

TEST(RandomBytes, GivesTheSizeAskedForFreshEachTimeUpToTheKernelsCap) {
  const auto a = d_os::Os_RandomBytes(24);
  const auto b = d_os::Os_RandomBytes(24);
  ASSERT_TRUE(a) << a.error;
  ASSERT_TRUE(b) << b.error;
  EXPECT_EQ(a->size(), 24u);
  EXPECT_NE(*a, *b);
  // 256 is the largest size granted; one more has to fail with a reason, not come back short.
  EXPECT_TRUE(d_os::Os_RandomBytes(256));
  const auto tooMany = d_os::Os_RandomBytes(257);
  EXPECT_FALSE(tooMany);
  EXPECT_FALSE(tooMany.error.empty());
}
