// The local API's client side against a peer on 127.0.0.1 that answers fixed bytes.
#include "front/d_api/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "front/api/loopback.h"

namespace dorv_lib::d_api {
namespace {

// Serves `connections` requests, one per connection: reads the head, answers the bytes the
// `answer` function gives for it, and closes.
struct peer_t {
  int listener = -1;
  std::uint16_t port = 0;
  std::vector<std::string> heads;
  std::thread thread;

  peer_t(int connections, std::function<std::string(const std::string& head)> answer) {
    listener = ListenOnLoopback(port);
    thread = std::thread([this, connections, answer] {
      for (int i = 0; i < connections; ++i) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string head;
        char chunk[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
          if (n <= 0) break;
          head.append(chunk, static_cast<std::size_t>(n));
        }
        heads.push_back(head);
        std::string bytes = answer(head);
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::close(fd);
      }
    });
  }
  // Waits until the peer has served all its connections.
  void Done() {
    if (thread.joinable()) thread.join();
  }
  ~peer_t() {
    Done();
    ::close(listener);
  }
  apiFile_t File(std::uint32_t pid = 1) const { return apiFile_t{port, pid, "t0ken"}; }
};

TEST(ApiCall, SendsTheExactRequestAndReadsTheAnswerBody) {
  struct {
    const char* answer;
    bool ok;
    const char* text;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnull", true, "null"},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n{\"error\":\"send the token\"}", false,
       "{\"error\":\"send the token\"}"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n", false, "dorv's answer had no body"},
      {"HTTP/1.1 200 OK\r\n\r\n\xff", false, "stream did not contain valid UTF-8"},
      {"", false, "the connection was closed without an answer"},
      {"HTTP/1.1 503 Service Unavailable\r\n\r\n{}", false, "too many connections are open"},
  };
  for (const auto& c : cases) {
    peer_t peer(1, [&](const std::string&) { return std::string(c.answer); });
    apiAnswer_t got = Api_Call(peer.File(), "POST", "/steering?on=0&for=600");
    EXPECT_EQ(got.ok, c.ok) << c.answer;
    EXPECT_EQ(got.text, c.text) << c.answer;
    peer.Done();
    ASSERT_EQ(peer.heads.size(), 1u);
    EXPECT_EQ(peer.heads[0],
              "POST /steering?on=0&for=600 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Dorv-Token: t0ken\r\n"
              "Content-Length: 0\r\nConnection: close\r\n\r\n");
  }
}

// A peer that takes the connection and reads the request but never answers: the call gives up
// after its wait and says that Dorv didn't answer in time, not the system's text for a time-out.
TEST(ApiCall, APeerThatNeverAnswersIsLate) {
  std::uint16_t port = 0;
  int listener = ListenOnLoopback(port);
  std::string head;
  std::thread peer([&] {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    char chunk[1024];
    ssize_t n;
    // The request, then nothing until the client closes.
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) head.append(chunk, size_t(n));
    ::close(fd);
  });
  apiAnswer_t got = Api_Call(apiFile_t{port, 1, "t0ken"}, "GET", "/procs");
  peer.join();
  ::close(listener);
  EXPECT_FALSE(got.ok);
  EXPECT_TRUE(got.late);
  EXPECT_EQ(got.text, "Dorv didn't answer within 5 s");
  EXPECT_TRUE(head.starts_with("GET /procs HTTP/1.1\r\n")) << head;
}

TEST(ApiCall, NoListenerGivesTheSystemsText) {
  apiAnswer_t got = Api_Call(apiFile_t{1, 1, "t"}, "GET", "/status");
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "Connection refused");
}

// HOME pointed at a temporary folder for one test.
struct homeScope_t {
  std::string previous;
  bool had = false;
  std::filesystem::path path;
  homeScope_t() {
    if (const char* home = std::getenv("HOME")) {
      had = true;
      previous = home;
    }
    char pattern[] = "/tmp/dorv-client-XXXXXX";
    path = ::mkdtemp(pattern);
    ::setenv("HOME", path.c_str(), 1);
  }
  ~homeScope_t() {
    if (had)
      ::setenv("HOME", previous.c_str(), 1);
    else
      ::unsetenv("HOME");
    std::filesystem::remove_all(path);
  }
  void WriteApiFile(std::uint16_t port, pid_t pid) {
    auto folder = path / ".local/share/com.ombrixworks.dorv";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "api.json")
        << "{\"port\":" << port << ",\"pid\":" << pid << ",\"token\":\"t0ken\"}";
  }
};

TEST(ApiAskQuit, AsksTheRunningInstanceAndWaitsForItToEnd) {
  homeScope_t home;
  // The "instance" is a child of this test; the peer ends it (and reaps it) when asked to quit.
  pid_t instance = ::fork();
  if (instance == 0) {
    ::pause();
    ::_exit(0);
  }
  peer_t peer(2, [&](const std::string& head) {
    if (head.starts_with("POST /quit ")) {
      ::kill(instance, SIGKILL);
      ::waitpid(instance, nullptr, 0);
    }
    return std::string("HTTP/1.1 200 OK\r\n\r\n{}");
  });
  home.WriteApiFile(peer.port, instance);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Api_AskQuit(false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Dorv quit: everything it changed is put back\n");
  peer.Done();
  ASSERT_EQ(peer.heads.size(), 2u);
  EXPECT_TRUE(peer.heads[0].starts_with("GET /status HTTP/1.1\r\n"));
  EXPECT_TRUE(peer.heads[1].starts_with("POST /quit HTTP/1.1\r\n"));
}

TEST(ApiAskQuit, ReportsARefusedQuitWithTheServersText) {
  homeScope_t home;
  peer_t peer(2, [](const std::string& head) {
    if (head.starts_with("GET /status ")) return std::string("HTTP/1.1 200 OK\r\n\r\nnull");
    return std::string("HTTP/1.1 404 Not Found\r\n\r\n{\"error\":\"no\"}");
  });
  home.WriteApiFile(peer.port, ::getpid());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(Api_AskQuit(false), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "dorvctl: {\"error\":\"no\"}\n");
}

TEST(ApiAskQuit, FindsNothingWithoutHomeOrWithAStaleOrForeignDiscoveryFile) {
  homeScope_t home;
  // Another instance's port: it refuses this token.
  peer_t foreign(2, [](const std::string&) {
    return std::string(
        "HTTP/1.1 401 Unauthorized\r\n\r\n{\"error\":\"send the token in api.json as "
        "X-Dorv-Token\"}");
  });
  home.WriteApiFile(foreign.port, ::getpid());
  testing::internal::CaptureStdout();
  EXPECT_EQ(Api_AskQuit(false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Dorv isn't running\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(Api_AskQuit(true), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  ::unsetenv("HOME");
  EXPECT_FALSE(Api_DataDir());
  testing::internal::CaptureStdout();
  EXPECT_EQ(Api_AskQuit(false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Dorv isn't running\n");
}

}  // namespace
}  // namespace dorv_lib::d_api

namespace dorv_lib::d_api {
namespace {

// The quit client, asked to quit the live dorv `pid` whose API didn't answer, says so and why.
void ExpectRunningButSilent(pid_t pid, const std::string& why) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(Api_AskQuit(false), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dorvctl: Dorv (pid " + std::to_string(pid) +
                ") is running but its local API didn't answer" + why + "\n");
}

TEST(ApiFind, ALiveInstanceThatDoesNotAnswerIsSaidPlainly) {
  homeScope_t home;
  // Something accepts at the port (the kernel does, on the listener's queue) but never answers,
  // and the process api.json names is a live dorv.
  std::uint16_t port = 0;
  int listener = ListenOnLoopback(port);
  silentDorv_t dorv;
  home.WriteApiFile(port, dorv.pid);
  ExpectRunningButSilent(dorv.pid, " within 5 s");

  // The same silence where the pid now belongs to another program (this test) is a stale file.
  home.WriteApiFile(port, ::getpid());
  found_t found = Api_Find();
  EXPECT_FALSE(found.running);
  EXPECT_FALSE(found.silent);
  ::close(listener);
}

// A connection closed without a word, or turned away with 503, by a live dorv: it runs but
// didn't answer, which is never "isn't running".
TEST(ApiFind, ALiveInstanceThatClosesOrTurnsAwayIsRunningButDidNotAnswer) {
  struct {
    const char* answer;
    const char* said;
  } cases[] = {
      {"", ": the connection was closed without an answer"},
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 2\r\n\r\n{}",
       ": too many connections are open"},
  };
  for (const auto& c : cases) {
    homeScope_t home;
    peer_t peer(1, [&](const std::string&) { return std::string(c.answer); });
    silentDorv_t dorv;
    home.WriteApiFile(peer.port, dorv.pid);
    ExpectRunningButSilent(dorv.pid, c.said);
  }
}

// A listener of another user (uid 4243, a child of the test) at the port of a stale api.json,
// which answers like Dorv would: it never sees the token, and the client finds no Dorv.
TEST(ApiFind, AListenerOfAnotherUserIsStaleAndNeverSeesTheToken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  homeScope_t home;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t other = ::fork();
  if (other == 0) {
    // Only system calls after the fork: the test process has other threads.
    ::close(report[0]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::setgroups(0, nullptr) != 0 || ::setgid(4243) != 0 || ::setuid(4243) != 0) ::_exit(126);
    std::uint16_t port = 0;
    int listener = ListenOnLoopback(port);
    if (::write(report[1], &port, sizeof port) != sizeof port) ::_exit(125);
    const char answer[] = "HTTP/1.1 200 OK\r\n\r\nnull";
    for (;;) {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      ::send(fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      char chunk[4096];
      ssize_t n;
      while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
        if (::write(report[1], chunk, static_cast<size_t>(n)) != n) ::_exit(124);
      }
      ::close(fd);
    }
  }
  ::close(report[1]);
  std::uint16_t port = 0;
  ASSERT_EQ(::read(report[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  silentDorv_t dorv;
  home.WriteApiFile(port, dorv.pid);

  apiAnswer_t call = Api_Call(apiFile_t{port, 1, "t0ken"}, "GET", "/status");
  EXPECT_FALSE(call.ok);
  EXPECT_TRUE(call.foreign);
  EXPECT_EQ(call.text, "port " + std::to_string(port) + " belongs to another user");
  found_t found = Api_Find();
  EXPECT_FALSE(found.running);
  EXPECT_FALSE(found.silent);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Api_AskQuit(false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Dorv isn't running\n");

  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  std::string seen;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(report[0], chunk, sizeof chunk)) > 0)
    seen.append(chunk, static_cast<size_t>(n));
  ::close(report[0]);
  EXPECT_EQ(seen.find("t0ken"), std::string::npos) << seen;
}

TEST(ApiReadFile, ReadsOnlyARegularFile) {
  homeScope_t home;
  auto folder = home.path / ".local/share/com.ombrixworks.dorv";
  std::filesystem::create_directories(folder);
  std::string fifo = (folder / "api.json").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO nobody writes would block the reader for ever: the read runs aside, and a writer is
  // opened to set it free if it is still waiting.
  auto reading = std::async(std::launch::async, [&] { return Api_ReadFile(folder.string()); });
  if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    int release = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    reading.wait();
    ::close(release);
    FAIL() << "reading a FIFO in place of api.json blocked";
  }
  EXPECT_FALSE(reading.get());
  std::filesystem::remove(fifo);
  std::filesystem::create_directory(fifo);
  EXPECT_FALSE(Api_ReadFile(folder.string()));
}

TEST(ApiAskQuit, AFailedWriteOfItsMessageFailsTheRun) {
  homeScope_t home;
  // Nothing runs: the message "Dorv isn't running" goes to a full device.
  int saved = ::dup(STDOUT_FILENO);
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  std::fflush(stdout);
  ::dup2(full, STDOUT_FILENO);
  testing::internal::CaptureStderr();
  int code = Api_AskQuit(false);
  std::string errors = testing::internal::GetCapturedStderr();
  std::clearerr(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(full);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(errors, "dorvctl: couldn't write to standard output: No space left on device\n");
}

}  // namespace
}  // namespace dorv_lib::d_api
