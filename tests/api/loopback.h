// A listening TCP socket on 127.0.0.1 at a port the system chooses, for the API's tests.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace dorv_lib::d_api {

// The listener's descriptor; its port in `port`.
inline int ListenOnLoopback(std::uint16_t& port) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return listener;
}

// A child of the test named "dorv" that only waits: a live instance that never answers. Ended
// and reaped when the value goes.
struct silentDorv_t {
  pid_t pid = ::fork();
  silentDorv_t() {
    if (pid == 0) {
      ::prctl(PR_SET_NAME, "dorv");
      for (;;) ::pause();
    }
  }
  ~silentDorv_t() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

}  // namespace dorv_lib::d_api
