// The server side of one connection, over real sockets on 127.0.0.1.
#include "front/d_api/serve.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "front/api/flood.h"
#include "front/api/loopback.h"
#include "front/d_api/client.h"
#include "front/d_api/route.h"
#include "front/d_api/server.h"

namespace dorv_lib::d_api {
namespace {

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

// A connected pair of TCP sockets on 127.0.0.1: the client's end and the server's end.
struct pair_t {
  int client = -1;
  int server = -1;
};

pair_t Connect() {
  std::uint16_t port = 0;
  int listener = ListenOnLoopback(port);
  pair_t pair;
  pair.client = Dial(port);
  pair.server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  return pair;
}

struct served_t {
  std::string answer;
  std::optional<std::string> error;
  std::vector<change_t> changes;
};

// Sends `request` whole and ends the client's side, then serves the connection and collects the
// answer.
served_t Serve(const std::string& request) {
  served_t served;
  pair_t pair = Connect();
  ::send(pair.client, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(pair.client, SHUT_WR);
  apiHandlers_t handlers;
  handlers.get = [](std::string_view path) -> std::optional<std::string> {
    if (path == "/status") return std::string("null");
    return std::nullopt;
  };
  handlers.change = [&](const change_t& c) { served.changes.push_back(c); };
  handlers.settings = [] { return std::string("{\"steering\":false}"); };
  if (auto done = Api_Serve(pair.server, kToken, handlers); !done) served.error = done.error;
  served.answer = ReadToEnd(pair.client);
  ::close(pair.client);
  return served;
}

std::string Request(const std::string& method, const std::string& target,
                    const std::string& headers) {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

const std::string kAuth = std::string("X-Dorv-Token: ") + kToken + "\r\n";
const std::string kNotFound = Api_Answer("404 Not Found", kNotFoundBody);
const std::string kUnauthorized = Api_Answer("401 Unauthorized", kUnauthorizedBody);

TEST(ApiServe, AnswersWithTheExactBytes) {
  served_t s = Serve(Request("GET", "/status?verbose=1", kAuth));
  EXPECT_EQ(s.answer,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4\r\n"
            "Connection: close\r\n\r\nnull");
  EXPECT_FALSE(s.error);
}

TEST(ApiBodies, BeforeTheFirstTickTheStatusIsNullAndTheListsEmpty) {
  EXPECT_EQ(Api_BodySnapshot(std::nullopt), "null");
  EXPECT_EQ(Api_BodyStalls({}), "[]");
  EXPECT_EQ(Api_BodyHistory({}), "[]");
  EXPECT_EQ(Api_BodyProcs({}), "[]");
}

TEST(ApiServe, RefusesAWrongOrMissingTokenOnEveryPathAndAppliesNothing) {
  std::string wrong = kToken;
  wrong[47] = 'e';
  for (const std::string& headers : {std::string(), "X-Dorv-Token: " + wrong + "\r\n",
                                     "X-Dorv-Token: " + std::string(kToken).substr(1) + "\r\n"}) {
    for (const char* target : {"/status", "/nowhere", "/quit"}) {
      served_t s = Serve(Request(target == std::string("/quit") ? "POST" : "GET", target, headers));
      EXPECT_EQ(s.answer, kUnauthorized) << target;
      EXPECT_TRUE(s.changes.empty());
    }
  }
}

TEST(ApiServe, TakesTheTokenHeaderInAnyCaseWithBlanksAndAfterAWrongOne) {
  EXPECT_EQ(
      Serve(Request("GET", "/status", std::string("x-DORV-token:   ") + kToken + "  \r\n")).answer,
      Api_Answer("200 OK", "null"));
  EXPECT_EQ(Serve(Request("GET", "/status", "X-Dorv-Token: nope\r\n" + kAuth)).answer,
            Api_Answer("200 OK", "null"));
}

TEST(ApiServe, GivesNotFoundForOtherPathsAndMethods) {
  for (auto [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/Status"},
                                                        {"GET", "/status/"},
                                                        {"POST", "/status"},
                                                        {"PUT", "/quit"},
                                                        {"POST", "/quit?now"},
                                                        {"POST", "/steering?on=1&for=5"},
                                                        {"GET", "/quit"}}) {
    served_t s = Serve(Request(method, target, kAuth));
    EXPECT_EQ(s.answer, kNotFound) << method << " " << target;
    EXPECT_TRUE(s.changes.empty());
  }
}

TEST(ApiServe, AppliesAPostBeforeAnsweringWithTheSettings) {
  served_t s = Serve(Request("POST", "/steering?on=0&for=600", kAuth));
  EXPECT_EQ(s.answer, Api_Answer("200 OK", "{\"steering\":false}"));
  ASSERT_EQ(s.changes.size(), 1u);
  EXPECT_EQ(s.changes[0], change_t(changeSteering_t{false, 600u}));
}

TEST(ApiServe, AnEmptyStreamIsUnauthorizedAndInvalidUtf8IsDropped) {
  EXPECT_EQ(Serve("").answer, kUnauthorized);
  served_t bad = Serve("GET /st\xff HTTP/1.1\r\n\r\n");
  EXPECT_EQ(bad.answer, "");
  EXPECT_TRUE(bad.error);
}

TEST(ApiServe, DropsALineOverTheCapWithoutAnswer) {
  served_t s =
      Serve(Request("GET", "/status", kAuth + "X-Long: " + std::string(9000, 'a') + "\r\n"));
  EXPECT_EQ(s.answer, "");
  ASSERT_TRUE(s.error);
}

TEST(ApiServe, DropsASilentOrTricklingClientAtTheHeadDeadline) {
  // Silent: connects and sends nothing.
  {
    pair_t pair = Connect();
    auto start = std::chrono::steady_clock::now();
    auto served = Api_Serve(pair.server, kToken, {});
    EXPECT_FALSE(served);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(ReadToEnd(pair.client), "");
    ::close(pair.client);
  }
  // Trickling: one byte every 100 ms would never end the head; one deadline covers it all.
  {
    pair_t pair = Connect();
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
      while (!stop) {
        ::send(pair.client, "a", 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    auto start = std::chrono::steady_clock::now();
    auto served = Api_Serve(pair.server, kToken, {});
    auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    trickle.join();
    EXPECT_FALSE(served);
    EXPECT_LT(took, std::chrono::seconds(4));
    ::close(pair.client);
  }
}

}  // namespace
}  // namespace dorv_lib::d_api

namespace dorv_lib::d_api {
namespace {

TEST(ApiServe, AClientSendingABodyBeyondTheCapsStillReadsItsAnswer) {
  pair_t pair = Connect();
  // Small buffers on both ends, so that most of the body is still to be sent when the answer
  // is written, whatever the machine's defaults.
  int small = 64 * 1024;
  ::setsockopt(pair.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(pair.server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::vector<change_t> changes;
  apiHandlers_t handlers;
  handlers.change = [&](const change_t& c) { changes.push_back(c); };
  handlers.settings = [] { return std::string("{}"); };
  std::thread server([&] { (void)Api_Serve(pair.server, kToken, handlers); });
  // The whole request, a 1 MiB body included, goes out before the client reads: the server
  // answers after the head and must take the rest without resetting the connection. The server
  // takes what follows an answer for 2 s at most; the body is 16 times what the buffers hold,
  // and small enough to pass within that on a busy machine (8 MiB, some 130 turns of the two
  // threads, did not always).
  std::string body(1 << 20, 'x');
  std::string request = Request("POST", "/reserve?n=2",
                                kAuth + "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                        body;
  std::string_view left = request;
  while (!left.empty()) {
    ssize_t n = ::send(pair.client, left.data(), left.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << std::strerror(errno);
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string answer = ReadToEnd(pair.client);
  ::close(pair.client);
  server.join();
  EXPECT_EQ(answer, Api_Answer("200 OK", "{}"));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], change_t(changeReserve_t{2}));
}

// The accepting thread of a real listener runs for the rest of the test program: it is never
// stopped, as in dorv.
std::uint16_t StartAccepting(apiHandlers_t handlers) {
  std::uint16_t port = 0;
  int listener = ListenOnLoopback(port);
  ::listen(listener, kListenBacklog);
  std::thread([listener, handlers] { Api_Accept(listener, kToken, handlers); }).detach();
  return port;
}

apiHandlers_t StatusOnly() {
  apiHandlers_t handlers;
  handlers.get = [](std::string_view path) -> std::optional<std::string> {
    if (path == "/status") return std::string("null");
    return std::nullopt;
  };
  return handlers;
}

TEST(ApiAccept, AnswersARequestWhileSixtyFourIdleConnectionsAreHeldOpen) {
  std::uint16_t port = StartAccepting(StatusOnly());
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) idle.push_back(Dial(port));
  apiAnswer_t got = Api_Call(apiFile_t{port, 1, kToken}, "GET", "/status");
  EXPECT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, "null");
  // Answered while every idle connection is still waiting for its head, not after the idle
  // ones were dropped at their deadlines.
  int closed = 0;
  for (int fd : idle) closed += ClosedByServer(fd) ? 1 : 0;
  EXPECT_EQ(closed, 0);
  for (int fd : idle) ::close(fd);
}

TEST(ApiAccept, TurnsAwayConnectionsBeyondTheCapAtOnceWithABusyAnswer) {
  std::uint16_t port = StartAccepting(StatusOnly());
  std::vector<int> idle;
  for (int i = 0; i < kConnCap; ++i) idle.push_back(Dial(port));
  int extra = Dial(port);
  EXPECT_EQ(ReadToEnd(extra), Api_Answer(kBusyStatus, kBusyBody));
  int closed = 0;
  for (int fd : idle) closed += ClosedByServer(fd) ? 1 : 0;
  EXPECT_EQ(closed, 0) << "the extra one was closed before the others' deadlines";
  ::close(extra);
  for (int fd : idle) ::close(fd);
}

// Another user holding twice the cap and opening a new connection whenever one is closed: the
// server's own user is still answered at once, every time.
TEST(ApiAccept, AnotherUsersCrowdNeverTakesTheOwnersPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  std::uint16_t port = StartAccepting(StatusOnly());
  dorv_test_flood::flood_t flood(port, 2 * kConnCap);
  ASSERT_TRUE(flood.Held());
  for (int call = 0; call < 10; ++call) {
    apiAnswer_t got = Api_Call(apiFile_t{port, 1, kToken}, "GET", "/status");
    EXPECT_TRUE(got.ok) << "call " << call << ": " << got.text;
  }
  EXPECT_GT(flood.Opened(), 2 * kConnCap) << "the crowd's connections beyond the cap came back";
}

}  // namespace
}  // namespace dorv_lib::d_api
