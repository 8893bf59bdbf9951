// Test helpers for dorvctl: run the real binary with a HOME of its own, and a small local API on
// 127.0.0.1 that answers fixed bodies, so the reports can be checked byte for byte.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dorv_test {

struct run_t {
  int code = -1;
  std::string out;
  std::string err;
};

// A temporary folder, removed with everything in it at the end.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::string& Path() const { return path_; }
  // The data folder inside it (created on first use).
  std::string DataDir() const;
  void WriteFile(const std::string& relative, const std::string& bytes) const;

 private:
  std::string path_;
};

// Runs `program` with `args`, HOME set to `home` (unset when empty), and the given stdin bytes;
// waits for it and collects both outputs. `closeStdoutEarly` closes the read end of standard
// output right away, so the program meets a closed pipe.
run_t RunProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& home, bool closeStdoutEarly = false);

run_t RunCtl(const std::vector<std::string>& args, const std::string& home,
             bool closeStdoutEarly = false);

struct answer_t {
  int status = 200;
  std::string body;
  bool noBody = false;   // send a head with no blank line after it
  bool trickle = false;  // after the head, one byte every 200 ms until the server stops
  bool silent = false;   // no answer at all: the connection is held until the client closes it
};

// A fake local API: serves one connection at a time on 127.0.0.1 with `handler`'s answers and
// keeps the request lines ("GET /status") it saw, and whether each carried the right token.
class FakeApi {
 public:
  using handler_t = std::function<answer_t(const std::string& method, const std::string& path)>;
  explicit FakeApi(handler_t handler, std::string token = "0123456789abcdef");
  ~FakeApi();
  std::uint16_t Port() const { return port_; }
  const std::string& Token() const { return token_; }
  std::vector<std::string> Requests();
  // Writes api.json for this server into `home`'s data folder.
  void Announce(const TempHome& home, std::uint32_t pid = 0) const;

 private:
  void Serve();
  handler_t handler_;
  std::string token_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A route table: each path (query included) answers its body with 200; others 404.
FakeApi::handler_t Routes(std::map<std::string, std::string> bodies);

inline TempHome::TempHome() {
  char tmpl[] = "/tmp/dorvctl-test-XXXXXX";
  char* p = ::mkdtemp(tmpl);
  if (p) path_ = p;
}

inline TempHome::~TempHome() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

inline std::string TempHome::DataDir() const {
  std::string dir = path_ + "/.local/share/com.ombrixworks.dorv";
  std::filesystem::create_directories(dir);
  return dir;
}

inline void TempHome::WriteFile(const std::string& relative, const std::string& bytes) const {
  std::filesystem::path p = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline run_t RunProgram(const std::string& program, const std::vector<std::string>& args,
                        const std::string& home, bool closeStdoutEarly) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  if (closeStdoutEarly) {
    ::close(out[0]);
    out[0] = -1;
  }
  // Everything the child needs is made before fork: the test process has threads.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v = *e;
    if (v.starts_with("HOME=") || v.starts_with("XDG_DATA_HOME=") ||
        v.starts_with("XDG_STATE_HOME="))
      continue;
    env.emplace_back(v);
  }
  if (!home.empty()) env.push_back("HOME=" + home);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::dup2(null, 0);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(null);
  ::close(out[1]);
  ::close(err[1]);
  run_t r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = (out[0] >= 0) + 1;
  if (out[0] < 0) fds[0].fd = -1;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

inline run_t RunCtl(const std::vector<std::string>& args, const std::string& home,
                    bool closeStdoutEarly) {
  return RunProgram(DORVCTL_BIN, args, home, closeStdoutEarly);
}

inline FakeApi::FakeApi(handler_t handler, std::string token)
    : handler_(std::move(handler)), token_(std::move(token)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd_, 16);
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

inline FakeApi::~FakeApi() {
  stop_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

inline std::vector<std::string> FakeApi::Requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

inline void FakeApi::Announce(const TempHome& home, std::uint32_t pid) const {
  home.WriteFile(".local/share/com.ombrixworks.dorv/api.json",
                 "{\"port\":" + std::to_string(port_) + ",\"pid\":" + std::to_string(pid) +
                     ",\"token\":\"" + token_ + "\"}");
}

inline void FakeApi::Serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 2000) <= 0) break;
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    std::string line = head.substr(0, head.find("\r\n"));
    std::string method = line.substr(0, line.find(' '));
    std::string rest = line.substr(line.find(' ') + 1);
    std::string path = rest.substr(0, rest.find(' '));
    bool tokenOk = head.find("\r\nX-Dorv-Token: " + token_ + "\r\n") != std::string::npos;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(method + " " + path);
    }
    answer_t a;
    if (!tokenOk) {
      a.status = 401;
      a.body = "{\"error\":\"wrong or missing token\"}";
    } else {
      a = handler_(method, path);
    }
    if (a.silent) {
      // Reads nothing more and says nothing, until the client gives up and closes.
      while (!stop_) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 100) > 0 && ::read(c, buf, sizeof buf) <= 0) break;
      }
      ::close(c);
      continue;
    }
    std::string reply = "HTTP/1.1 " + std::to_string(a.status) +
                        (a.status == 200 ? " OK" : " Error") +
                        "\r\nContent-Type: application/json\r\nConnection: close";
    if (!a.noBody)
      reply += "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n\r\n" + a.body;
    else
      reply += "\r\n";
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    while (a.trickle && !stop_) {
      if (::send(c, " ", 1, MSG_NOSIGNAL) != 1) break;
      ::usleep(200 * 1000);
    }
    ::shutdown(c, SHUT_WR);
    ::close(c);
  }
}

inline FakeApi::handler_t Routes(std::map<std::string, std::string> bodies) {
  return [bodies = std::move(bodies)](const std::string&, const std::string& path) {
    auto it = bodies.find(path);
    if (it == bodies.end()) return answer_t{404, "{\"error\":\"no such route\"}"};
    return answer_t{200, it->second};
  };
}

}  // namespace dorv_test
