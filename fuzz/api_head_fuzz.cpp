// The local API's request head from arbitrary bytes: read under its caps, answered, and any POST
// routed. Nothing may crash or read past the caps.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "front/d_api/route.h"
#include "front/d_api/serve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dorv_lib::d_api;
  // The input is sent from pair[0], and the reader under test takes it from pair[1], as it would
  // from a client's connection.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  // One thread sends everything before it reads, so both buffers are asked to hold 1 MiB.
  int buffer = 1 << 20;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  size_t sent = 0;
  while (sent < size) {
    // Nobody is reading yet, so a blocking send could wait forever on a full buffer. With
    // MSG_DONTWAIT it fails instead, and the head is read from what was already sent.
    ssize_t n = ::send(pair[0], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(pair[0], SHUT_WR);
  // A fixed token keeps runs repeatable and lets an input contain the matching value.
  const std::string token(48, 'a');
  if (auto read = Api_ReadHead(pair[1], token, std::chrono::milliseconds(50))) {
    const head_t& head = *read;
    apiHandlers_t handlers;
    handlers.get = [](std::string_view path) -> std::optional<std::string> {
      // One known path and a refusal for the others let inputs reach both outcomes.
      if (path == "/status") return std::string("null");
      return std::nullopt;
    };
    handlers.settings = [] { return std::string("{}"); };
    std::string answer = Api_Respond(head, handlers);
    // rfind from position 0 matches only at the start, so an answer without the status line traps
    // and the fuzzer records a crash.
    if (answer.rfind("HTTP/1.1 ", 0) != 0) __builtin_trap();
    // Runs for every head that was read, whatever its method; only a crash matters here, so the
    // result is dropped.
    Api_Route(head.path, head.query);
  }
  ::close(pair[0]);
  ::close(pair[1]);
  return 0;
}
