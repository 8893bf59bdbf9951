#include "front/d_api/serve.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "front/d_api/route.h"
#include "front/d_api/utf8.h"
#include "machine/d_os/clock.h"

namespace dorv_lib::d_api {
namespace {

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A deadline `after` from now on d_os's monotonic clock, in ms.
uint64_t MsFromNow(std::chrono::milliseconds after) {
  return d_os::Os_NowMs() + static_cast<uint64_t>(after.count());
}

int MsLeft(uint64_t until) {
  const uint64_t now = d_os::Os_NowMs();
  return until > now ? static_cast<int>(std::min<uint64_t>(until - now, INT_MAX)) : 0;
}

// Reads lines from the connection, all under one deadline.
struct lineReader_t {
  int fd;
  uint64_t until;  // ms, d_os's monotonic clock
  std::string buffer;
  std::size_t taken = 0;  // bytes of the head consumed so far
  bool ended = false;

  // One line without its line feed; nullopt with `error` set on failure; an empty optional
  // and no error at the end of the stream with nothing left.
  std::optional<std::string> Next(std::string& error) {
    for (;;) {
      std::size_t lf = buffer.find('\n');
      if (lf != std::string::npos) {
        if (lf + 1 > kLineCap) {
          error = "a request line is longer than 8 KiB";
          return std::nullopt;
        }
        std::string line = buffer.substr(0, lf + 1);
        buffer.erase(0, lf + 1);
        return line;
      }
      if (buffer.size() >= kLineCap) {
        error = "a request line is longer than 8 KiB";
        return std::nullopt;
      }
      if (ended) {
        if (buffer.empty()) return std::nullopt;
        std::string line = std::move(buffer);
        buffer.clear();
        return line;
      }
      if (taken >= kHeadCap) {
        error = "the request head is longer than 64 KiB";
        return std::nullopt;
      }
      int left = MsLeft(until);
      if (left == 0) {
        error = "the request head did not arrive within 2 s";
        return std::nullopt;
      }
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, left);
      if (r < 0) {
        if (errno == EINTR) continue;
        error = std::strerror(errno);
        return std::nullopt;
      }
      if (r == 0) continue;  // the deadline check above ends the wait
      char chunk[8192];
      std::size_t room = std::min(sizeof chunk, kHeadCap - taken);
      ssize_t n = ::recv(fd, chunk, room, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        error = std::strerror(errno);
        return std::nullopt;
      }
      if (n == 0) {
        ended = true;
        continue;
      }
      taken += static_cast<std::size_t>(n);
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
};

bool SendAll(int fd, std::string_view bytes, std::string& error) {
  const uint64_t until = MsFromNow(kSendDeadline);
  while (!bytes.empty()) {
    int left = MsLeft(until);
    if (left == 0) {
      error = "the answer could not be written within 5 s";
      return false;
    }
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno != EINTR) {
      error = std::strerror(errno);
      return false;
    }
    if (r <= 0) continue;
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      error = std::strerror(errno);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Ends the sending side (the client sees the answer end), then reads and drops what the client
// still sends until it closes, or the cap or the deadline is reached.
void Drain(int fd) {
  ::shutdown(fd, SHUT_WR);
  const uint64_t until = MsFromNow(kDrainDeadline);
  std::size_t dropped = 0;
  char chunk[8192];
  while (dropped < kDrainCap) {
    int left = MsLeft(until);
    if (left == 0) return;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return;
    dropped += static_cast<std::size_t>(n);
  }
}

// One request is answered at a time: the handlers read state and apply changes in the order
// the requests' heads were complete.
std::mutex respondLock;

}  // namespace

std::optional<std::string> Api_ReadHead(int fd, std::string_view token, head_t& head,
                                        std::chrono::milliseconds deadline) {
  lineReader_t reader{fd, MsFromNow(deadline), {}, 0, false};
  std::string error;
  auto first = reader.Next(error);
  if (!error.empty()) return error;
  std::string requestLine = first.value_or("");
  if (!Api_IsUtf8(requestLine)) return std::string("stream did not contain valid UTF-8");

  // The request line splits on white space: method, then target.
  std::string_view rest = requestLine;
  std::string words[2];
  for (std::string& word : words) {
    rest = Trim(rest);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '\r' &&
           rest[end] != '\n' && rest[end] != '\f' && rest[end] != '\v') {
      ++end;
    }
    word = std::string(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  head.method = words[0];
  std::size_t q = words[1].find('?');
  head.path = words[1].substr(0, q);
  head.query = q == std::string::npos ? std::string() : words[1].substr(q + 1);
  head.authorised = false;

  if (!first) return std::nullopt;  // the stream ended before a request line
  for (;;) {
    auto line = reader.Next(error);
    if (!error.empty()) return error;
    if (!line) break;
    if (!Api_IsUtf8(*line)) return std::string("stream did not contain valid UTF-8");
    std::string_view text = *line;
    if (Trim(text).empty()) break;
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) continue;
    if (EqualsNoCase(Trim(text.substr(0, colon)), "x-dorv-token") &&
        Api_TokenMatches(Trim(text.substr(colon + 1)), token)) {
      head.authorised = true;
    }
  }
  return std::nullopt;
}

std::string Api_Respond(const head_t& head, const apiHandlers_t& handlers) {
  std::lock_guard<std::mutex> hold(respondLock);
  std::optional<change_t> change;
  if (head.method == "POST") change = Api_Route(head.path, head.query);
  if (!head.authorised) return Api_Answer("401 Unauthorized", kUnauthorizedBody);
  if (head.method == "GET" && handlers.get) {
    if (auto body = handlers.get(head.path)) return Api_Answer("200 OK", *body);
  }
  if (head.method == "POST" && change) {
    if (handlers.change) handlers.change(*change);
    return Api_Answer("200 OK", handlers.settings ? handlers.settings() : std::string());
  }
  return Api_Answer("404 Not Found", kNotFoundBody);
}

std::optional<std::string> Api_Serve(int fd, std::string_view token,
                                     const apiHandlers_t& handlers) {
  head_t head;
  std::optional<std::string> error = Api_ReadHead(fd, token, head);
  if (!error) {
    std::string answer = Api_Respond(head, handlers);
    std::string sendError;
    if (SendAll(fd, answer, sendError)) {
      Drain(fd);
    } else {
      error = sendError;
    }
  }
  ::close(fd);
  return error;
}

}  // namespace dorv_lib::d_api
