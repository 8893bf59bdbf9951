#include "front/d_api/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "d_local/json.h"
#include "front/d_api/utf8.h"
#include "install/d_settings/folder.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_api {
namespace {

std::string SystemError() { return std::strerror(errno); }

// Far above any real answer (a /procs list of thousands of processes is a few MB).
constexpr std::size_t kAnswerCap = 256u << 20;

struct fd_t {
  int fd = -1;
  ~fd_t() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::string> Api_DataDir() {
  auto folder = d_settings::S_HomeDataDir();
  if (!folder) return std::nullopt;
  return folder->string();
}

std::optional<apiFile_t> Api_ReadFile(const std::string& folder) {
  std::ifstream in(folder + "/api.json", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto file = d_local::Json_ParseApiFile(text.str());
  if (!file) return std::nullopt;
  return *file;
}

apiAnswer_t Api_Call(const apiFile_t& file, std::string_view method, std::string_view path) {
  fd_t sock;
  sock.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock.fd < 0) return {false, SystemError()};
  sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(file.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval wait {5, 0};
  // A listener whose queue is full (a dorv that hangs) drops the handshake, and connect() would
  // retry for minutes: the send time-out bounds connect() as well as send().
  if (::setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0) {
    return {false, SystemError()};
  }
  if (::connect(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINPROGRESS) errno = ETIMEDOUT;  // what a connect cut short by the time-out says
    return {false, SystemError()};
  }
  if (::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
    return {false, SystemError()};
  }
  std::string request;
  request += method;
  request += ' ';
  request += path;
  request += " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Dorv-Token: ";
  request += file.token;
  request += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  std::string_view left = request;
  while (!left.empty()) {
    ssize_t n = ::send(sock.fd, left.data(), left.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {false, SystemError()};
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  // The 5 s hold for the whole answer, not for each read: a peer that trickles a byte now and
  // then must not keep the caller waiting, nor grow the answer without end.
  std::string answer;
  char chunk[16384];
  timespec start {};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    long long leftUs = 5000000LL - ((now.tv_sec - start.tv_sec) * 1000000LL +
                                    (now.tv_nsec - start.tv_nsec) / 1000);
    if (leftUs <= 0) return {false, std::strerror(EAGAIN)};
    timeval left {static_cast<time_t>(leftUs / 1000000), static_cast<suseconds_t>(leftUs % 1000000)};
    ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &left, sizeof left);
    ssize_t n = ::recv(sock.fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {false, SystemError()};
    if (n == 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
    if (answer.size() > kAnswerCap) return {false, "dorv's answer is too large"};
  }
  if (!Api_IsUtf8(answer)) return {false, "stream did not contain valid UTF-8"};
  std::size_t blank = answer.find("\r\n\r\n");
  if (blank == std::string::npos) return {false, "dorv's answer had no body"};
  std::string body = answer.substr(blank + 4);
  return {answer.starts_with("HTTP/1.1 200"), std::move(body)};
}

std::optional<running_t> Api_FindRunning() {
  auto folder = Api_DataDir();
  if (!folder) return std::nullopt;
  auto file = Api_ReadFile(*folder);
  if (!file) return std::nullopt;
  apiAnswer_t status = Api_Call(*file, "GET", "/status");
  if (!status.ok) return std::nullopt;
  return running_t{*file, std::move(status.text)};
}

int Api_AskQuit(bool quiet) {
  auto running = Api_FindRunning();
  if (!running) {
    if (!quiet) std::fputs("Dorv isn't running\n", stdout);
    std::fflush(stdout);
    return 0;
  }
  const apiFile_t& file = running->file;
  apiAnswer_t answer = Api_Call(file, "POST", "/quit");
  if (!answer.ok) {
    std::fprintf(stderr, "dorvctl: %s\n", answer.text.c_str());
    return 1;
  }
  if (d_os::Os_KillWait(file.pid, 20000)) {
    if (!quiet) std::fputs("Dorv quit: everything it changed is put back\n", stdout);
    std::fflush(stdout);
    return 0;
  }
  std::fprintf(stderr, "dorvctl: Dorv (pid %u) was asked to quit and is still running after %d s\n",
               static_cast<unsigned>(file.pid), 20);
  return 1;
}

}  // namespace dorv_lib::d_api
