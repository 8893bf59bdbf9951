// The switch commands against a local API whose status follows the changes it is sent, after a
// few looks or never.
#include <gtest/gtest.h>

#include "front/cli/harness.h"

namespace dorv_test {
namespace {

// A stand-in application: POSTs change its state, and GET /status shows the change only after
// `lag` further looks (never when lag is negative).
struct App {
  std::mutex mu;
  bool steering = true, manual = false;
  unsigned reserved = 2, cores = 16;
  int lag = 0, looksLeft = 0;
  bool shownSteering = true, shownManual = false;
  unsigned shownReserved = 2;
  bool nullStatus = false;
  int nullLooks = 0;  // the first looks find no snapshot yet

  std::string Status() {
    std::string focus =
        std::string("{\"manual\":") + (shownManual ? "true" : "false") + ",\"app\":null}";
    return "{\"seq\":3,\"point\":{\"at\":5000,\"cpu\":1.0,\"latency\":0.5,\"front\":0.0,"
           "\"pressure\":\"calm\"},\"smooth\":1.0,\"steering\":" +
           std::string(shownSteering ? "true" : "false") + ",\"focus\":" + focus +
           ",\"cores\":" + std::to_string(cores) +
           ",\"reserved\":" + std::to_string(shownReserved) +
           ",\"steered\":0,\"processes\":1,\"work\":[],\"actions\":[],\"thresholds\":{\"busy\":"
           "70.0,\"strained\":90.0,\"busyLag\":4.0,\"strainLag\":12.0},\"probe\":false,"
           "\"tickMsec\":1.0,\"dorvCpu\":0.0,\"update\":null}";
  }

  answer_t Handle(const std::string& method, const std::string& path) {
    std::lock_guard<std::mutex> lock(mu);
    if (method == "GET" && path == "/status") {
      if (lag >= 0 && looksLeft-- <= 0) {
        shownSteering = steering;
        shownManual = manual;
        shownReserved = reserved;
      }
      if (nullLooks > 0) return {200, (--nullLooks, "null")};
      return {200, nullStatus ? "null" : Status()};
    }
    if (method == "GET" && path == "/procs") return {200, "[]"};
    if (method != "POST") return {404, "{\"error\":\"no such route\"}"};
    looksLeft = lag;
    if (path == "/steering?on=1")
      steering = true;
    else if (path.starts_with("/steering?on=0"))
      steering = false;
    else if (path == "/focus?on=1")
      manual = true;
    else if (path == "/focus?on=0")
      manual = false;
    else if (path.starts_with("/reserve?n=")) {
      unsigned n = static_cast<unsigned>(std::stoul(path.substr(11)));
      n = n < 8 ? n : 8;
      reserved = n < cores ? n : 0;
    } else
      return {404, "{\"error\":\"no such route\"}"};
    return {200, "{\"steering\":" + std::string(steering ? "true" : "false") + "}"};
  }
};

struct Switch : ::testing::Test {
  TempHome home;
  App app;
  FakeApi api{[this](const std::string& m, const std::string& p) { return app.Handle(m, p); }};
  void SetUp() override { api.Announce(home); }
  run_t Ctl(const std::vector<std::string>& args) { return RunCtl(args, home.Path()); }
  std::vector<std::string> Posts() {
    std::vector<std::string> out;
    for (auto& r : api.Requests())
      if (r.starts_with("POST")) out.push_back(r);
    return out;
  }
};

TEST_F(Switch, SteerOffWaitsUntilTheStatusShowsIt) {
  app.lag = 3;
  run_t r = Ctl({"--for", "600", "steer", "off"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "steering off for 600 s: everything Dorv changed is put back, and steering comes back "
            "on by itself\n");
  EXPECT_EQ(Posts(), std::vector<std::string>{"POST /steering?on=0&for=600"});
  auto reqs = api.Requests();
  EXPECT_EQ(std::count(reqs.begin(), reqs.end(), "GET /status"), 1 + 4);  // lookup + 4 looks
}

TEST_F(Switch, SteerForms) {
  struct row_t {
    std::vector<std::string> args;
    std::string post, out;
  };
  const row_t rows[] = {
      {{"steer", "on", "--for", "5"}, "POST /steering?on=1", "steering on\n"},
      {{"steer", "off"},
       "POST /steering?on=0",
       "steering off: everything Dorv changed is put back\n"},
      // A lease of 0 s is none: the plain "off" is sent and the line says steering stays off.
      {{"steer", "off", "--for", "0"},
       "POST /steering?on=0",
       "steering off: everything Dorv changed is put back; --for 0 sets no time, so steering "
       "stays off until you switch it on\n"},
  };
  for (const auto& row : rows) {
    run_t r = Ctl(row.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(Posts().back(), row.post);
  }
  run_t r = Ctl({"steer", "off", "--json"});
  EXPECT_EQ(r.out, "{\"steering\":false}\n");  // the application's answer as it came
}

TEST_F(Switch, StatusThatNeverShowsTheChange) {
  // Dorv answers a change it could not save like any other: when the status never shows it, the
  // tool says so and claims nothing, for each switch.
  app.lag = -1;
  const std::vector<std::vector<std::string>> commands = {
      {"steer", "off"}, {"steer", "off", "--json"}, {"focus", "on"}, {"reserve", "3"}};
  for (const auto& args : commands) {
    run_t r = Ctl(args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.err,
              "dorvctl: the change didn't show in Dorv's status within 3 s, so it may not have "
              "been made; Dorv's log says why\n");
    EXPECT_EQ(r.out, "");
  }
  auto reqs = api.Requests();
  auto looks = std::count(reqs.begin(), reqs.end(), "GET /status") - 4;
  EXPECT_GE(looks, 4 * 2);   // it looked again after the first look...
  EXPECT_LE(looks, 4 * 32);  // ...with a pause of 100 ms between looks, for 3 s
}

TEST_F(Switch, ReserveBeforeTheFirstSnapshotKnowsTheCoresFromTheStatus) {
  // The tool's first look, which makes its context, finds no snapshot; the status it then waits
  // on carries the cores.
  app.nullLooks = 1;
  run_t r = Ctl({"reserve", "3"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "reserve 3\n");
}

TEST_F(Switch, FocusAndReserve) {
  run_t r = Ctl({"focus", "on"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "focus on, by hand: work is fenced and quiet, agents and servers lowered, whatever the "
            "load\n");
  r = Ctl({"focus", "off", "--json"});
  EXPECT_EQ(r.out, "{\n  \"manual\": false,\n  \"app\": null\n}\n");

  r = Ctl({"reserve", "20", "--json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "reserve 8\n");
  EXPECT_EQ(Posts().back(), "POST /reserve?n=20");

  app.cores = 8;
  r = Ctl({"reserve", "+8"});
  EXPECT_EQ(r.err, "");  // expects 0 kept on 8 cores, and the status shows 0
  EXPECT_EQ(r.out, "reserve 8\n");
}

TEST_F(Switch, OperandErrors) {
  struct row_t {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const row_t rows[] = {
      {{"steer"}, 2, "dorvctl: steer on|off\n"},
      {{"steer", "On"}, 2, "dorvctl: steer on|off\n"},
      {{"focus", "maybe"}, 2, "dorvctl: focus on|off\n"},
      {{"reserve"}, 2, "dorvctl: reserve N\n"},
      {{"reserve", "-1"}, 2, "dorvctl: reserve N\n"},
      {{"reserve", "4294967296"}, 2, "dorvctl: reserve N\n"},
      {{"steer", "off", "--for", "x"}, 2, "dorvctl: --for takes a number\n"},
  };
  for (const auto& row : rows) {
    run_t r = Ctl(row.args);
    EXPECT_EQ(r.code, row.code) << row.args[0];
    EXPECT_EQ(r.err, row.err);
  }
  EXPECT_TRUE(Posts().empty());
}

TEST_F(Switch, RefusedChange) {
  run_t r = Ctl({"reserve", "3"});
  EXPECT_EQ(r.code, 0);
  // The application refuses a change with its own answer: the tool passes it on.
  FakeApi refusing([](const std::string& m, const std::string& p) {
    if (m == "POST") return answer_t{404, "{\"error\":\"no such route\"}"};
    if (p == "/procs") return answer_t{200, "[]"};
    return answer_t{200, "null"};
  });
  refusing.Announce(home);
  r = Ctl({"steer", "on"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "dorvctl: {\"error\":\"no such route\"}\n");
}

}  // namespace
}  // namespace dorv_test
