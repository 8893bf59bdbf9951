// Another local user crowding the local API: a child process of the test, running as its own
// uid, that holds `count` idle connections to 127.0.0.1:port and opens a new one whenever the
// server closes or answers one. Needs root to take the other uid.
#pragma once

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <vector>

namespace dorv_test_flood {

inline constexpr uid_t kOtherUid = 4243;

class flood_t {
 public:
  flood_t(std::uint16_t port, int count, uid_t uid = kOtherUid) {
    // Shared with the child: how many connections it has opened in all.
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    opened_ = new (shared) std::atomic<long>(0);
    std::vector<pollfd> fds(static_cast<size_t>(count));
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      Run(port, fds, uid, ready[1]);
    }
    ::close(ready[1]);
    char byte = 0;
    held_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~flood_t() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::munmap(opened_, sizeof(std::atomic<long>));
  }
  flood_t(const flood_t&) = delete;
  flood_t& operator=(const flood_t&) = delete;

  // All `count` connections were open at once, as the other user.
  bool Held() const { return held_; }
  // Connections opened so far, the first `count` included.
  long Opened() const { return opened_->load(); }

 private:
  static int Dial(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (;;) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
      if (fd >= 0) ::close(fd);
      ::usleep(1000);
    }
  }

  // The child: only system calls after the fork (the test process has other threads).
  [[noreturn]] void Run(std::uint16_t port, std::vector<pollfd>& fds, uid_t uid, int ready) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    rlimit files{static_cast<rlim_t>(fds.size() + 64), static_cast<rlim_t>(fds.size() + 64)};
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
    for (pollfd& p : fds) {
      p.fd = Dial(port);
      p.events = POLLIN;
      opened_->fetch_add(1);
    }
    char byte = 1;
    if (::write(ready, &byte, 1) != 1) ::_exit(125);
    for (;;) {
      if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
      for (pollfd& p : fds) {
        if (p.revents == 0) continue;
        // Closed or answered by the server: open another at once.
        ::close(p.fd);
        p.fd = Dial(port);
        p.revents = 0;
        opened_->fetch_add(1);
      }
    }
  }

  pid_t pid_ = -1;
  bool held_ = false;
  std::atomic<long>* opened_ = nullptr;
};

// Another local user's connect-and-close flood: `processes` children of the test, each running
// as `uid`, that open a connection to 127.0.0.1:port and close it at once, over and over, until
// the flood is destroyed. The first closes each connection in the ordinary way (its socket then
// waits out the close, which the kernel reports as root's); the others reset theirs, so that the
// flood does not use up the machine's loopback ports for the other programs on it.
class churn_t {
 public:
  churn_t(std::uint16_t port, int processes, uid_t uid) {
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    opened_ = new (shared) std::atomic<long>(0);
    for (int i = 0; i < processes; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) Run(port, uid, i > 0);
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~churn_t() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    ::munmap(opened_, sizeof(std::atomic<long>));
  }
  churn_t(const churn_t&) = delete;
  churn_t& operator=(const churn_t&) = delete;

  // Connections opened so far by all the processes.
  long Opened() const { return opened_->load(); }

 private:
  // The child: only system calls after the fork (the test process has other threads).
  [[noreturn]] void Run(std::uint16_t port, uid_t uid, bool reset) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(126);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (;;) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      if (reset) {
        const linger now{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      }
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        opened_->fetch_add(1);
      } else {
        ::usleep(1000);  // no port or no room: try again a moment later
      }
      ::close(fd);
    }
  }

  std::vector<pid_t> pids_;
  std::atomic<long>* opened_ = nullptr;
};

}  // namespace dorv_test_flood
