// What the local API server asks of the kernel besides plain socket calls: connections taken
// close-on-exec, and random bytes for its token.
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "machine/d_os/os.h"

namespace dorv_lib::d_os {

d_local::result_t<int> Os_Accept(int listener) {
  for (;;) {
    // Close-on-exec from the start: a child started at that moment must not hold the connection.
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return d_local::result_t<int>::Ok(fd);
    if (errno != EINTR) return d_local::result_t<int>::Fail(std::strerror(errno));
  }
}

bool Os_PeerGoneSilent(int fd) {
  char byte = 0;
  ssize_t n;
  do {
    n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

d_local::result_t<std::string> Os_RandomBytes(size_t size) {
  std::string bytes(size, '\0');
  // getentropy gives at most 256 bytes and only from a seeded source; it never gives a part.
  if (::getentropy(bytes.data(), size) != 0)
    return d_local::result_t<std::string>::Fail(std::strerror(errno));
  return d_local::result_t<std::string>::Ok(std::move(bytes));
}

}  // namespace dorv_lib::d_os
