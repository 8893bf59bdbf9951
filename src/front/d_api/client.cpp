#include "front/d_api/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "d_local/json.h"
#include "d_local/utf8.h"
#include "install/d_settings/folder.h"
#include "machine/d_os/clock.h"
#include "machine/d_os/files.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_api {
namespace {

// A failed step of a call, with the system's error number kept to tell a refused connection
// (nothing listens) from a peer that does not answer.
apiAnswer_t SystemFail() { return {false, std::strerror(errno), false, errno}; }

// How long a call waits for its connection and for the whole answer.
constexpr int kAnswerWaitSec = 5;

// A peer that did not answer within the wait: a connect, send or receive cut short by its
// time-out, or an answer still coming when the wait is over. Said as such, not as the system's
// text for a time-out ("Resource temporarily unavailable").
apiAnswer_t Late() {
  apiAnswer_t late{false, "Dorv didn't answer within " + std::to_string(kAnswerWaitSec) + " s",
                   false, ETIMEDOUT};
  late.late = true;
  return late;
}

// A send or receive cut short by the socket's time-out.
bool TimedOut(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// Far above any real answer (a /procs list of thousands of processes is a few MB).
constexpr std::size_t kAnswerCap = 256u << 20;

constexpr std::uint64_t kQuitWaitMs = 20000;

// `code` once standard output holds what was printed. A reader that went away (a closed pipe)
// ends quietly; any other failed write is said on standard error and fails the run.
int Written(int code) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return code;
  if (errno == EPIPE) return code;
  std::fprintf(stderr, "dorvctl: couldn't write to standard output: %s\n", std::strerror(errno));
  return 1;
}

// The status line of the answer dorv gives a connection over its caps.
constexpr std::string_view kBusyHead = "HTTP/1.1 503";

// Why nothing may be sent to 127.0.0.1:port: its listener is another user's (or the kernel can't
// say whose it is). None when every listener there is this user's own, or root's: root can read
// api.json anyway, so a dorv run by root learns nothing from the token.
std::optional<apiAnswer_t> ForeignListener(std::uint16_t port) {
  auto owners = d_os::Os_ListenerUids(port);
  if (!owners) {
    return apiAnswer_t{
        false,
        "the owner of port " + std::to_string(port) + " couldn't be checked: " + owners.error,
        false, 0};
  }
  const uid_t me = ::geteuid();
  bool mine = !owners->empty();
  for (std::uint32_t uid : *owners) mine = mine && (uid == me || uid == 0);
  if (mine) return std::nullopt;
  return apiAnswer_t{false, "port " + std::to_string(port) + " belongs to another user", false, 0,
                     true};
}

struct fd_t {
  int fd = -1;
  ~fd_t() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::string> Api_DataDir() {
  auto folder = d_settings::S_ReadableDataDir();
  if (!folder) return std::nullopt;
  return folder->string();
}

d_local::result_t<apiFile_t> Api_ReadFile(const std::string& folder) {
  // Only the file a dorv wrote: never a link, which could name any file the reader may read.
  auto text = d_os::Os_ReadOwnFile(folder + "/api.json");
  if (!text) return d_local::result_t<apiFile_t>::Fail(text.error);
  if (!*text) return d_local::result_t<apiFile_t>::Fail("no api.json");
  return d_local::Json_ParseApiFile(**text);
}

apiAnswer_t Api_Call(const apiFile_t& file, std::string_view method, std::string_view path) {
  fd_t sock;
  sock.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock.fd < 0) return SystemFail();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(file.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval wait{kAnswerWaitSec, 0};
  // A listener whose queue is full (a dorv that hangs) drops the handshake, and connect() would
  // retry for minutes: the send time-out bounds connect() as well as send().
  if (::setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0) {
    return SystemFail();
  }
  if (::connect(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return errno == EINPROGRESS ? Late() : SystemFail();  // a connect cut short by the time-out
  }
  if (::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
    return SystemFail();
  }
  if (auto foreign = ForeignListener(file.port)) return *foreign;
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
    if (n < 0) return TimedOut(errno) ? Late() : SystemFail();
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  // The wait holds for the whole answer, not for each read: a peer that trickles a byte now and
  // then must not keep the caller waiting, nor grow the answer without end.
  std::string answer;
  char chunk[16384];
  const int64_t start = d_os::Os_NowNs();
  for (;;) {
    const int64_t leftUs = int64_t(kAnswerWaitSec) * 1000000 - (d_os::Os_NowNs() - start) / 1000;
    if (leftUs <= 0) return Late();
    timeval rest{static_cast<time_t>(leftUs / 1000000), static_cast<suseconds_t>(leftUs % 1000000)};
    ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &rest, sizeof rest);
    ssize_t n = ::recv(sock.fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return TimedOut(errno) ? Late() : SystemFail();
    if (n == 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
    if (answer.size() > kAnswerCap) return {false, "dorv's answer is too large", true, 0};
  }
  if (answer.empty()) return {false, "the connection was closed without an answer", false, 0};
  if (answer.starts_with(kBusyHead)) return {false, "too many connections are open", false, 0};
  if (!d_local::Utf8_IsValid(answer)) return {false, "stream did not contain valid UTF-8", true, 0};
  std::size_t blank = answer.find("\r\n\r\n");
  if (blank == std::string::npos) return {false, "dorv's answer had no body", true, 0};
  std::string body = answer.substr(blank + 4);
  return {answer.starts_with("HTTP/1.1 200"), std::move(body), true, 0};
}

found_t Api_Find() {
  auto folder = Api_DataDir();
  if (!folder) return {};
  auto file = Api_ReadFile(*folder);
  if (!file) return {};
  apiAnswer_t status = Api_Call(*file, "GET", "/status");
  if (status.ok) return {running_t{*file, std::move(status.text)}, std::nullopt};
  // Something holds the port and the process api.json names is a live dorv, yet no answer
  // came: that Dorv is busy or stuck, not gone. Saying "isn't running" would send the user to a
  // dry run while this one may still hold work back.
  bool silent = !status.answered && !status.foreign && status.sysErr != ECONNREFUSED &&
                d_os::Os_ProcName(file->pid) == std::optional<std::string>("dorv");
  if (!silent) return {};
  const std::string said =
      "Dorv (pid " + std::to_string(file->pid) + ") is running but its local API didn't answer";
  if (status.late) return {std::nullopt, said + " within " + std::to_string(kAnswerWaitSec) + " s"};
  return {std::nullopt, said + ": " + status.text};
}

int Api_AskQuit(bool quiet) {
  found_t found = Api_Find();
  if (found.silent) {
    std::fprintf(stderr, "dorvctl: %s\n", found.silent->c_str());
    return 1;
  }
  if (!found.running) {
    if (!quiet) std::fputs("Dorv isn't running\n", stdout);
    return Written(0);
  }
  const apiFile_t& file = found.running->file;
  apiAnswer_t answer = Api_Call(file, "POST", "/quit");
  if (!answer.ok) {
    std::fprintf(stderr, "dorvctl: %s\n", answer.text.c_str());
    return 1;
  }
  if (d_os::Os_KillWait(file.pid, kQuitWaitMs)) {
    if (!quiet) std::fputs("Dorv quit: everything it changed is put back\n", stdout);
    return Written(0);
  }
  std::fprintf(stderr, "dorvctl: Dorv (pid %u) was asked to quit and is still running after %d s\n",
               static_cast<unsigned>(file.pid), static_cast<int>(kQuitWaitMs / 1000));
  return 1;
}

}  // namespace dorv_lib::d_api
