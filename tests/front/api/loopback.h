// A listening TCP socket on 127.0.0.1 at a port the system chooses, for the API's tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace dorv_lib::d_api {

// The listener's descriptor; its port in `port`. A backlog of 0 queues almost nothing.
inline int ListenOnLoopback(std::uint16_t& port, int backlog = 4) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(listener, backlog), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return listener;
}

// A client socket connected to 127.0.0.1:port.
inline int Dial(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Everything the other end sends until it closes (or a receive time-out or error ends it).
inline std::string ReadToEnd(int fd) {
  std::string all;
  char chunk[8192];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    all.append(chunk, static_cast<size_t>(n));
  }
  return all;
}

// True when the server has closed the connection (the client reads the end of the stream).
inline bool ClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// A child of the test named "dorv" that only waits: a live instance that never answers. Ready
// once it has its name; ended and reaped when the value goes.
struct silentDorv_t {
  pid_t pid = -1;
  silentDorv_t() {
    int named[2];
    if (::pipe2(named, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_NAME, "dorv");
      ::close(named[1]);
      for (;;) ::pause();
    }
    // The child's end closes once it is named.
    ::close(named[1]);
    char byte;
    while (::read(named[0], &byte, 1) > 0) {
    }
    ::close(named[0]);
  }
  ~silentDorv_t() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

}  // namespace dorv_lib::d_api
