/*
 * Serves one connection from its first byte to its close: Api_Serve reads the request head, has
 * Api_Respond choose the answer, sends it, drains what the client still sends and closes the
 * descriptor. Reading, sending and draining each run under a deadline of their own, fixed when the
 * step starts, so a peer that trickles bytes cannot extend it. Sockets are polled for the time
 * left and then used without blocking. Connections share only the lock in Api_Respond, which is
 * held while handlers run but not during socket work.
 */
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

#include "d_local/utf8.h"
#include "front/d_api/route.h"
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

// Never negative, because poll() takes a negative time-out as waiting without end; a long wait is
// cut to INT_MAX.
int MsLeft(uint64_t until) {
  const uint64_t now = d_os::Os_NowMs();
  return until > now ? static_cast<int>(std::min<uint64_t>(until - now, INT_MAX)) : 0;
}

// Reads lines from the connection, all under one deadline.
struct lineReader_t {
  int fd;
  uint64_t until;  // ms, d_os's monotonic clock
  // Bytes received but not yet returned as lines; one receive may bring several lines, which later
  // calls return without touching the socket.
  std::string buffer;
  std::size_t taken = 0;  // bytes of the head consumed so far
  bool ended = false;

  // One line with its line feed (the last one without, if the stream ends in it), none at the
  // end of the stream with nothing left, or why it couldn't be read.
  d_local::result_t<std::optional<std::string>> Next() {
    using line_t = d_local::result_t<std::optional<std::string>>;
    for (;;) {
      std::size_t lf = buffer.find('\n');
      if (lf != std::string::npos) {
        // Checked here as well as below, since one receive can bring an overlong line together
        // with its line feed. The line feed counts towards the cap.
        if (lf + 1 > kLineCap) return line_t::Fail("a request line is longer than 8 KiB");
        std::string line = buffer.substr(0, lf + 1);
        buffer.erase(0, lf + 1);
        return line_t::Ok(std::move(line));
      }
      if (buffer.size() >= kLineCap) return line_t::Fail("a request line is longer than 8 KiB");
      if (ended) {
        if (buffer.empty()) return line_t::Ok(std::nullopt);
        std::string line = std::move(buffer);
        buffer.clear();
        return line_t::Ok(std::move(line));
      }
      // Reached only when the buffer holds no whole line, so lines already received are still
      // returned after the head cap is used up.
      if (taken >= kHeadCap) return line_t::Fail("the request head is longer than 64 KiB");
      int left = MsLeft(until);
      if (left == 0) return line_t::Fail("the request head did not arrive within 2 s");
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, left);
      if (r < 0) {
        if (errno == EINTR) continue;
        return line_t::Fail(std::strerror(errno));
      }
      if (r == 0) continue;  // the deadline check above ends the wait
      char chunk[8192];
      // The check above leaves at least one byte of room, so recv() is never asked for zero bytes,
      // whose result of 0 would look like the end of the stream.
      std::size_t room = std::min(sizeof chunk, kHeadCap - taken);
      // poll() may report a socket readable that then has nothing to give; without MSG_DONTWAIT
      // this call could block past the deadline.
      ssize_t n = ::recv(fd, chunk, room, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return line_t::Fail(std::strerror(errno));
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

d_local::done_t SendAll(int fd, std::string_view bytes) {
  using d_local::done_t;
  const uint64_t until = MsFromNow(kSendDeadline);
  while (!bytes.empty()) {
    int left = MsLeft(until);
    if (left == 0) return done_t::Fail("the answer could not be written within 5 s");
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno != EINTR) return done_t::Fail(std::strerror(errno));
    // A time-out or an interrupted poll goes back to the deadline check, which decides whether to
    // give up.
    if (r <= 0) continue;
    // MSG_NOSIGNAL turns a client that went away into an EPIPE error instead of a SIGPIPE that
    // could end the process. A partial send is normal; the loop continues with the rest.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return done_t::Fail(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return done_t::Ok();
}

// Ends the sending side (the client sees the answer end), then reads and drops what the client
// still sends until it closes, or the cap or the deadline is reached.
void Drain(int fd) {
  ::shutdown(fd, SHUT_WR);
  const uint64_t until = MsFromNow(kDrainDeadline);
  std::size_t dropped = 0;
  char chunk[8192];
  // Closing a TCP socket with unread input can reset the connection and destroy an answer the
  // client has not read yet, so that input is consumed first. Failures here just end the draining,
  // as the answer is already sent.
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

d_local::result_t<head_t> Api_ReadHead(int fd, std::string_view token,
                                       std::chrono::milliseconds deadline) {
  using headResult_t = d_local::result_t<head_t>;
  // This one deadline covers the request line and all headers together.
  lineReader_t reader{fd, MsFromNow(deadline), {}, 0, false};
  auto first = reader.Next();
  if (!first) return headResult_t::Fail(first.error);
  std::string requestLine = first->value_or("");
  if (!d_local::Utf8_IsValid(requestLine))
    return headResult_t::Fail("stream did not contain valid UTF-8");

  // The request line splits on white space: method, then target.
  std::string_view rest = requestLine;
  std::string words[2];
  // "GET /procs HTTP/1.1" gives "GET" and "/procs"; the version is not looked at. Missing words
  // stay empty, and the request then matches no route.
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
  head_t head;
  head.method = words[0];
  std::size_t q = words[1].find('?');
  // "/steering?on=0&for=60" gives the path "/steering" and the query "on=0&for=60". Without a '?',
  // q is npos and substr takes the whole target.
  head.path = words[1].substr(0, q);
  head.query = q == std::string::npos ? std::string() : words[1].substr(q + 1);
  head.authorised = false;

  if (!*first) return headResult_t::Ok(head);  // the stream ended before a request line
  for (;;) {
    auto line = reader.Next();
    if (!line) return headResult_t::Fail(line.error);
    // A stream that ends before the blank line still counts as a complete head.
    if (!*line) break;
    if (!d_local::Utf8_IsValid(**line))
      return headResult_t::Fail("stream did not contain valid UTF-8");
    std::string_view text = **line;
    if (Trim(text).empty()) break;
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) continue;
    // One matching header is enough: a later one with a wrong token does not take the
    // authorisation back. Trimming removes the space after the colon and the line ending, which
    // would otherwise spoil the comparison.
    if (EqualsNoCase(Trim(text.substr(0, colon)), "x-dorv-token") &&
        Api_TokenMatches(Trim(text.substr(colon + 1)), token)) {
      head.authorised = true;
    }
  }
  return headResult_t::Ok(head);
}

std::string Api_Respond(const head_t& head, const apiHandlers_t& handlers) {
  // Held until the answer is built, so a handler must not call Api_Respond itself: the mutex is
  // not recursive.
  std::lock_guard<std::mutex> hold(respondLock);
  std::optional<change_t> change;
  if (head.method == "POST") change = Api_Route(head.path, head.query);
  // Comes before every handler call, so a request without the token neither reads state nor
  // applies the change routed above. It gets 401 even for an unknown path.
  if (!head.authorised) return Api_Answer("401 Unauthorized", kUnauthorizedBody);
  if (head.method == "GET" && handlers.get) {
    // A handler that returns none for the path falls through to the 404 below.
    if (auto body = handlers.get(head.path)) return Api_Answer("200 OK", *body);
  }
  if (head.method == "POST" && change) {
    // The change handler runs before the settings are read, so the body is taken after the change
    // was handed over.
    if (handlers.change) handlers.change(*change);
    return Api_Answer("200 OK", handlers.settings ? handlers.settings() : std::string());
  }
  return Api_Answer("404 Not Found", kNotFoundBody);
}

// Takes over `fd` and closes it whether serving succeeds or fails; the caller must not use or
// close it afterwards. The lambda brings its early returns to that single close. If the head
// cannot be read, the connection closes without an HTTP answer.
d_local::done_t Api_Serve(int fd, std::string_view token, const apiHandlers_t& handlers) {
  auto served = [&]() -> d_local::done_t {
    auto head = Api_ReadHead(fd, token);
    if (!head) return d_local::done_t::Fail(head.error);
    auto sent = SendAll(fd, Api_Respond(*head, handlers));
    if (sent) Drain(fd);
    return sent;
  }();
  ::close(fd);
  return served;
}

}  // namespace dorv_lib::d_api
