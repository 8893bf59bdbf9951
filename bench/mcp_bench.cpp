// The MCP server's tools/list round trip, which starts no child: answered in this process, and
// through the real `dorvctl mcp` over a pair of pipes (write the request line, read the reply
// line). The goal is well under 1 ms for either.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "front/d_mcp/mcp.h"

namespace {

using dorv_lib::d_mcp::outcome_t;

const std::string TOOLS_LIST = R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})";

outcome_t NoChild(const std::vector<std::string>&) { return {"tools/list starts no child", true}; }

void BM_McpToolsListAnswer(benchmark::State& state) {
  for (auto _ : state) {
    auto reply = dorv_lib::d_mcp::Mcp_Answer(TOOLS_LIST, NoChild);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_McpToolsListAnswer)->Unit(benchmark::kMicrosecond);

// A running `dorvctl mcp` with a pipe to its input and one from its output.
struct server_t {
  pid_t pid = -1;
  int toServer = -1;
  int fromServer = -1;

  server_t() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(DORVCTL_BIN, DORVCTL_BIN, "mcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toServer = in[1];
    fromServer = out[0];
  }
  ~server_t() {
    ::close(toServer);  // the end of its input ends the server
    ::close(fromServer);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
  }

  // Sends one line and reads up to the reply's "\n"; false when the server has gone.
  bool RoundTrip(const std::string& line, std::string& reply) {
    if (::write(toServer, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return false;
    reply.clear();
    char chunk[65536];
    while (reply.empty() || reply.back() != '\n') {
      ssize_t n = ::read(fromServer, chunk, sizeof chunk);
      if (n <= 0) return false;
      reply.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
};

void BM_McpToolsListThroughDorvctl(benchmark::State& state) {
  ::signal(SIGPIPE, SIG_IGN);
  server_t server;
  const std::string line = TOOLS_LIST + "\n";
  std::string reply;
  for (auto _ : state) {
    if (!server.RoundTrip(line, reply)) {
      state.SkipWithError("dorvctl mcp did not answer");
      break;
    }
  }
  state.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_McpToolsListThroughDorvctl)->Unit(benchmark::kMicrosecond);

}  // namespace
