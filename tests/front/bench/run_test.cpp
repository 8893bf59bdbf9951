// dorvctl bench run whole: without an application, against a local API that refuses a switch,
// and with more burst threads than the system lets it start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "front/cli/harness.h"
#include "front/d_bench/bench.h"

namespace dorv_test {
namespace {

const std::string kHeader =
    "steer   cpu  str |  wake p50    p99 |  burst p50    p90    p99    n |  spawn p50    p90    n "
    "|   ui p50    p99 miss  (ms; n: samples)\n";

// A row's shape: the steer word, cpu, steered, then the wake, burst and spawn numbers, and the ui
// columns, which show "-" on Linux, with no window in front after them.
std::string RowPattern(const std::string& steer, const std::string& cpu, const std::string& str) {
  const std::string num = " +[0-9]+\\.[0-9]+";
  const std::string count = " +[0-9]+";
  return steer + " +" + cpu + " +" + str + " \\|" + num + num + " \\|" + num + num + num + count +
         " \\|" + num + num + count + " \\|     -      -   -  \n";
}

TEST(BenchRun, WithoutDorvOnePhaseAndNoSwitching) {
  TempHome home;
  run_t r = RunCtl({"bench", "--secs", "1", "--threads", "2"}, home.Path());
  EXPECT_EQ(r.code, 0) << r.err;
  // The calibrated burst count stands in the banner.
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("dorvctl bench: 1 phase\\(s\\) of 1 s; burst = [1-9][0-9]* iterations "
                        "\\(about 10 ms on the least busy core at start\\)\n")))
      << r.err;
  ASSERT_EQ(r.out.substr(0, kHeader.size()), kHeader);
  EXPECT_TRUE(std::regex_match(r.out.substr(kHeader.size()), std::regex(RowPattern("-", "-", "-"))))
      << r.out;

  r = RunCtl({"bench", "--ab", "--secs", "1"}, home.Path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dorvctl: bench --ab switches steering: Dorv has to be running\n");

  r = RunCtl({"bench", "--secs", "1", "--iters", "0", "--json"}, home.Path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind(
                "{\n  \"burstMsec\": 10.0,\n  \"phases\": [\n    {\n      \"steering\": null,", 0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\n  \"on\": null,\n  \"off\": null,\n  \"selfCheck\": null,\n  \"error\": "
                       "null\n}\n"),
            std::string::npos)
      << r.out;
  // The JSON keeps the ui members; on Linux they hold no sample and name no window in front.
  EXPECT_NE(r.out.find("\n      \"ui\": {\n        \"n\": 0,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n      \"uiMissed\": 0,\n      \"front\": null\n    }"), std::string::npos)
      << r.out;
}

const char* kStatus =
    "{\"seq\":3,\"point\":{\"at\":5000,\"cpu\":1.0,\"latency\":0.5,\"front\":0.0,\"pressure\":"
    "\"calm\"},\"smooth\":1.0,\"steering\":false,\"focus\":{\"manual\":false,\"app\":null},"
    "\"cores\":8,\"reserved\":2,\"steered\":7,\"processes\":1,\"work\":[],\"actions\":[],"
    "\"thresholds\":{\"busy\":70.0,\"strained\":90.0,\"busyLag\":4.0,\"strainLag\":12.0},"
    "\"probe\":true,\"tickMsec\":1.0,\"dorvCpu\":0.0,\"update\":null}";
const char* kSettings =
    "{\"steering\":false,\"sensitivity\":\"balanced\",\"reserve\":2,\"startup\":false,\"tray\":"
    "true,\"appearance\":\"system\",\"rules\":[],\"off\":[],\"updates\":true,\"focusApps\":[]}";
const char* kRefusal = "{\"error\":\"not now\"}";

// An application whose steering was off, that takes the first switch and refuses every later
// one, or only the second.
struct Refusing {
  std::mutex mu;
  int posts = 0;
  bool refuseAllLater = false;
  answer_t Handle(const std::string& method, const std::string& path) {
    std::lock_guard<std::mutex> lock(mu);
    if (method == "GET" && path == "/status") return {200, kStatus};
    if (method == "GET" && path == "/procs") return {200, "[]"};
    if (method == "GET" && path == "/history") return {200, "[]"};
    if (method == "GET" && path == "/settings") return {200, kSettings};
    ++posts;
    if (posts == 2 || (refuseAllLater && posts > 2)) return {404, kRefusal};
    return {200, kSettings};
  }
};

TEST(BenchRun, AFailedSwitchEndsThePhasesAndPutsSteeringBack) {
  TempHome home;
  Refusing app;
  FakeApi api([&](const std::string& m, const std::string& p) { return app.Handle(m, p); });
  api.Announce(home);
  run_t r = RunCtl({"bench", "--ab", "--secs", "1", "--iters", "0", "--threads", "1"}, home.Path());
  EXPECT_EQ(r.code, 1);
  // One phase ran, with the application's cpu (no history point: 0) and steered count.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("steer .*\n" + RowPattern("on", "0%", "7"))))
      << r.out;
  EXPECT_EQ(r.err,
            "dorvctl bench: 6 phase(s) of 1 s, 5 s to settle after each switch; burst = 0 "
            "iterations (about 10 ms on the least busy core at start)\n"
            "dorvctl: steering couldn't be switched: " +
                std::string(kRefusal) + "\n");
  const std::vector<std::string> want = {
      // Steering was off: the status says whether for a time.
      "GET /status", "GET /procs", "GET /settings", "GET /status", "POST /steering?on=1",
      "GET /history", "GET /status", "POST /steering?on=0&for=36",
      // Put back as it was at the start, with no lease; then the self-check.
      "POST /steering?on=0", "GET /procs"};
  EXPECT_EQ(api.Requests(), want);

  // With --json the failure stands in the object and the exit code is 0; a put-back that fails
  // is still said on standard error.
  app.posts = 0;
  app.refuseAllLater = true;
  r = RunCtl({"bench", "--ab", "--secs", "1", "--iters", "0", "--json"}, home.Path());
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "dorvctl: couldn't put steering back off: " + std::string(kRefusal) + "\n");
  EXPECT_NE(r.out.find("\n  \"off\": null,\n  \"selfCheck\": null,\n  \"error\": "
                       "\"{\\\"error\\\":\\\"not now\\\"}\"\n}\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n  \"on\": {\n    \"steering\": true,"), std::string::npos) << r.out;
}

// What the bench found comes back: on, off for good, or off for what remains of its lease.
TEST(BenchRun, PutsBackWhatItFoundLeaseIncluded) {
  using dorv_lib::d_bench::Bench_PutBackPath;
  using dorv_lib::d_bench::found_t;
  const struct {
    found_t found;
    std::uint64_t elapsed;
    std::string path;
  } cases[] = {
      {{true, std::nullopt}, 100, "/steering?on=1"},
      {{false, std::nullopt}, 100, "/steering?on=0"},
      {{false, 50}, 0, "/steering?on=0&for=50"},
      {{false, 50}, 20, "/steering?on=0&for=30"},
      {{false, 50}, 49, "/steering?on=0&for=1"},
      {{false, 50}, 50, "/steering?on=1"},  // the lease is over: steering would be on again
      {{false, 50}, 400, "/steering?on=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Bench_PutBackPath(c.found, c.elapsed), c.path);
}

// dorvctl copied where any user may run it, for runs under another uid.
struct Copy {
  TempHome dir;
  std::string path;
  Copy() : path(dir.Path() + "/dorvctl") {
    std::filesystem::copy_file(DORVCTL_BIN, path);
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(path.c_str(), 0755);
  }
};

TEST(BenchRun, ThreadsThatCannotStartAreStoppedAndSaid) {
  // A uid of this test's own, whose process limit leaves room for only a few threads.
  const std::string uid = std::to_string(40000 + ::getpid() % 10000);
  Copy ctl;
  TempHome home;
  run_t r = RunProgram(
      "/usr/bin/prlimit",
      {"--nproc=8", "/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups",
       ctl.path, "bench", "--secs", "1", "--iters", "1000", "--threads", "18446744073709551615"},
      home.Path());
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.out, kHeader);
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("\ndorvctl: couldn't start burst thread ([0-9]+) of 18446744073709551615 "
                        "\\(Resource temporarily unavailable\\): the [0-9]+ measuring threads "
                        "already started were stopped\n$")))
      << r.err;
}

}  // namespace
}  // namespace dorv_test
