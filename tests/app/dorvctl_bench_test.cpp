// dorvctl bench against the real dorv under a virtual display: the steering switches reach it,
// steering ends as it was, and a bench that dorv steers says so.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "app/harness.h"

namespace dorv_test {
namespace {

using namespace std::chrono_literals;

// dorv in a pid namespace of its own, where it sees only the processes the test starts there: it
// steers while the bench runs, and must not steer anything else of this shared machine.
std::vector<std::string> Isolated(const std::vector<std::string>& argv) {
  std::vector<std::string> all = {"unshare", "--pid", "--fork",        "--mount-proc",
                                  "sh",      "-c",    "\"$@\" & wait", "sh"};
  all.insert(all.end(), argv.begin(), argv.end());
  return all;
}

class BenchOnDorv : public ::testing::Test {
 protected:
  home_t home;
  child_t dorv;
  api_t api;

  void SetUp() override {
    dorv = Start(Isolated(Desktop({"--tray"})), home.path, home.path + "/dorv.out");
    ASSERT_TRUE(WaitFor([&] { return ReadApi(home.DataDir()).has_value(); }, 30s))
        << ReadFile(home.path + "/dorv.out");
    api = *ReadApi(home.DataDir());
    // The first tick makes the first snapshot.
    ASSERT_TRUE(WaitFor([&] { return Get("/status").find("\"seq\":") != std::string::npos; }, 15s));
  }

  void TearDown() override { Stop(dorv); }

  std::string Get(const std::string& path) {
    return Exchange(api.port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Dorv-Token: " +
                                  api.token + "\r\nConnection: close\r\n\r\n");
  }

  std::optional<bool> Steering() {
    std::string body = Get("/settings");
    if (body.find("\"steering\":true") != std::string::npos) return true;
    if (body.find("\"steering\":false") != std::string::npos) return false;
    return std::nullopt;
  }

  std::vector<std::string> Ctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {DORVCTL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
};

bool Has(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

TEST_F(BenchOnDorv, AbSwitchesSteeringAndPutsItBackAsItWas) {
  int code = -1;
  RunCapture(Ctl({"steer", "off"}), home.path, code);
  ASSERT_EQ(code, 0);
  ASSERT_EQ(Steering(), false);

  const std::string out = home.path + "/bench.out";
  child_t bench = Start(Ctl({"bench", "--ab", "--secs", "1", "--iters", "1000", "--threads", "1"}),
                        home.path, out);
  // Each state lasts at least the 5 s settle: looking every 100 ms sees every one of them.
  std::vector<bool> seen = {false};
  std::optional<int> exit;
  for (int looks = 0; !(exit = Wait(bench, 100ms)) && looks < 1800; ++looks) {
    std::optional<bool> now = Steering();
    if (now && *now != seen.back()) seen.push_back(*now);
  }
  Stop(bench);
  ASSERT_EQ(exit, 0) << ReadFile(out);
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true, false, true, false}));
  EXPECT_EQ(Steering(), false);

  const std::string text = ReadFile(out);
  const std::string row = " +[0-9]+% +[0-9]+ \\|.*\n";
  EXPECT_TRUE(Has(text, "on " + row + "off" + row + "on " + row + "off" + row + "on " + row +
                            "off" + row + "-{116}\non " + row.substr(0, row.size() - 1) +
                            "   all on\noff" + row.substr(0, row.size() - 1) +
                            "   all off\n\noff / on   wake p99 .*\n"
                            "\\(above 1x: slower with steering off\\)\n"))
      << text;
  EXPECT_TRUE(Has(text,
                  "dorvctl bench: 6 phase\\(s\\) of 1 s, 5 s to settle after each switch; "
                  "burst = 1000 iterations"))
      << text;
  // dorv sees no process outside its namespace, this bench included: no self-check line.
  EXPECT_FALSE(Has(text, "\n! ")) << text;
}

// The seconds left of a timed steering off, as the status shows them; none without one.
std::optional<int> LeaseOf(const std::string& status) {
  std::smatch m;
  if (!std::regex_search(status, m, std::regex("\"lease\":([0-9]+)"))) return std::nullopt;
  return std::stoi(m[1]);
}

// A bench stopped by a quit signal puts back the steering it found, a timed off with the time
// that remains of it, and then ends as that signal ends a program.
TEST_F(BenchOnDorv, AQuitSignalPutsSteeringBackLeaseIncluded) {
  struct row_t {
    const char* what;
    std::vector<std::string> before;  // the dorvctl switch that sets the steering found
    int signal;
    bool on;
    bool lease;
  };
  const row_t rows[] = {
      {"off", {"steer", "off"}, SIGINT, false, false},
      {"off for 600 s", {"steer", "off", "--for", "600"}, SIGTERM, false, true},
      {"on", {"steer", "on"}, SIGHUP, true, false},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    int code = -1;
    RunCapture(Ctl(row.before), home.path, code);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(Steering(), row.on);
    // The snapshot of the next tick shows the lease.
    ASSERT_TRUE(WaitFor([&] { return LeaseOf(Get("/status")).has_value() == row.lease; }, 5s));
    const std::string out = home.path + "/bench.out";
    child_t bench = Start(
        Ctl({"bench", "--ab", "--secs", "1", "--iters", "1000", "--threads", "1"}), home.path, out);
    // The bench switches steering on, then off: wait until it has turned what was found over.
    ASSERT_TRUE(WaitFor([&] { return Steering() == !row.on; }, 30s)) << ReadFile(out);
    ::kill(bench.pid, row.signal);
    const std::optional<int> exit = Wait(bench, 30s);
    Stop(bench);
    EXPECT_EQ(exit, 128 + row.signal) << ReadFile(out);
    EXPECT_EQ(Steering(), row.on) << ReadFile(out);
    if (row.lease) {
      ASSERT_TRUE(WaitFor([&] { return LeaseOf(Get("/status")).has_value(); }, 5s));
      const int left = *LeaseOf(Get("/status"));
      EXPECT_GT(left, 500);
      EXPECT_LE(left, 600);
    } else {
      EXPECT_TRUE(WaitFor([&] { return !LeaseOf(Get("/status")); }, 5s)) << Get("/status");
    }
  }
}

TEST_F(BenchOnDorv, ABenchThatDorvSteersSaysSo) {
  // dorv never touches a program named dorvctl: a copy under a test binary's name, run by an
  // ordinary user with an agent's marker, is background work of that agent.
  char pattern[] = "/tmp/dorv-bench-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string copy = dir + "/bench.test";
  // The copy leaves with the test, whatever happens.
  struct gone_t {
    std::string path;
    ~gone_t() { std::filesystem::remove_all(path); }
  } gone{dir};
  std::filesystem::copy_file(DORVCTL_BIN, copy);
  ::chmod(dir.c_str(), 0755);
  ::chmod(copy.c_str(), 0755);
  // The user must be able to read the discovery file, and the bench must run where dorv sees it.
  for (const std::string& d :
       {home.path, home.path + "/.local", home.path + "/.local/share", home.DataDir()})
    ::chmod(d.c_str(), 0711);
  ::chmod((home.DataDir() + "/api.json").c_str(), 0644);

  const std::string out = home.path + "/bench.out";
  const std::vector<pid_t> init = ChildrenNamed(dorv.pid, "sh");
  ASSERT_EQ(init.size(), 1u);
  child_t bench =
      Start({"nsenter", "--target", std::to_string(init[0]), "--pid", "--mount", "setpriv",
             "--reuid=4242", "--regid=4242", "--clear-groups", "env", "AI_AGENT=claude-code", copy,
             "bench", "--secs", "2", "--iters", "1000", "--threads", "1"},
            home.path, out);
  std::optional<int> exit = Wait(bench, 60s);
  Stop(bench);
  const std::string text = ReadFile(out);
  ASSERT_EQ(exit, 0) << text;
  EXPECT_TRUE(Has(text,
                  "\n-     +[0-9]+% +[0-9]+ \\|.*\n\n! dorv had dorvctl itself in "
                  "Background at (Normal|Lowered|Quiet|Fenced): the numbers are of a "
                  "steered bench\n$"))
      << text;
}

}  // namespace
}  // namespace dorv_test
