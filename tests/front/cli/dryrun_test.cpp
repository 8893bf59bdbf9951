// dorvctl without the application: the one-second dry run on the real machine, with a workload
// of its own running as an unprivileged user and carrying an agent marker.
#include <gtest/gtest.h>

#include <array>

#include "front/cli/harness.h"
#include "steer/d_rules/rules.h"

namespace dorv_test {
namespace {

// A child that sleeps as uid 4242 with AI_AGENT set; killed and reaped at the end.
struct Workload {
  pid_t pid = -1;
  Workload() {
    pid = ::fork();
    if (pid == 0) {
      ::execl("/usr/bin/setpriv", "setpriv", "--reuid=4242", "--regid=4242", "--clear-groups",
              "/usr/bin/env", "AI_AGENT=codex", "/bin/sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // setpriv, env, then sleep under one pid: wait until sleep runs, so that the tool's first
    // look reads the environment that carries the marker.
    for (int i = 0; i < 500 && Comm() != "sleep\n"; ++i) ::usleep(10 * 1000);
  }
  std::string Comm() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name + "\n";
  }
  ~Workload() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

std::string AgentName(const std::string& id) {
  for (const auto& r : dorv_lib::d_rules::Ru_Builtins())
    if (r.id == id) return r.name;
  return "";
}

TEST(CliDryRun, ProcsShowTheWorkloadAndTheToolItself) {
  Workload work;
  TempHome home;
  // Print the shell's pid, then become dorvctl under the same pid.
  run_t r = RunProgram(
      "/bin/sh", {"-c", "echo $$ >&2; exec " + std::string(DORVCTL_BIN) + " procs --all --json"},
      home.Path());
  ASSERT_EQ(r.code, 0) << r.err;
  std::string ownPid = r.err.substr(0, r.err.find('\n'));
  EXPECT_EQ(r.out.find("(Dorv isn't running"), std::string::npos);  // no banner with --json

  std::string child = "\"pid\": " + std::to_string(work.pid) + ",";
  auto at = r.out.find(child);
  ASSERT_NE(at, std::string::npos) << "the workload is listed";
  std::string view = r.out.substr(at, r.out.find("\n  }", at) - at);
  EXPECT_NE(view.find("\"agent\": \"" + AgentName("agent.codex") + "\""), std::string::npos)
      << view;
  EXPECT_NE(view.find("\"step\": \"normal\""), std::string::npos);

  auto own = r.out.find("\"pid\": " + ownPid + ",");
  ASSERT_NE(own, std::string::npos);
  std::string self = r.out.substr(own, r.out.find("\n  }", own) - own);
  EXPECT_NE(self.find("\"group\": \"" + ownPid + "."), std::string::npos) << self;
  EXPECT_NE(self.find("\"held\": \"system\""), std::string::npos) << self;
}

// settings.json with the user's rules of these ids, names, programs and lanes, in this order.
std::string RulesFile(const std::vector<std::array<std::string, 4>>& rules) {
  std::string list;
  for (const auto& [id, name, exe, lane] : rules)
    list += std::string(list.empty() ? "" : ",") + "{\"id\":\"" + id + "\",\"name\":\"" + name +
            "\",\"exe\":[\"" + exe + "\"],\"args\":[],\"any\":[],\"lane\":\"" + lane +
            "\",\"kind\":\"other\",\"children\":true,\"agent\":false,\"family\":\"yours\","
            "\"builtin\":false}";
  return "{\"rules\":[" + list + "]}";
}

// A rule that Dorv leaves out at start (the rule sheet would refuse it) decides nothing in the dry
// run either; the same rule with a pattern the sheet takes decides the workload.
TEST(CliDryRun, ARuleDorvLeavesOutDecidesNothing) {
  Workload work;
  const struct {
    std::string exe;
    bool inForce;
  } rows[] = {{"*p", false}, {"sleep", true}};
  for (const auto& row : rows) {
    TempHome home;
    home.WriteFile(".local/share/com.ombrixworks.dorv/settings.json",
                   RulesFile({{"yours.wide", "all of it", row.exe, "untouched"}}));
    run_t r = RunCtl({"procs", "--all", "--json"}, home.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto at = r.out.find("\"pid\": " + std::to_string(work.pid) + ",");
    ASSERT_NE(at, std::string::npos) << "the workload is listed";
    std::string view = r.out.substr(at, r.out.find("\n  }", at) - at);
    EXPECT_EQ(view.find("\"own\": \"all of it\"") != std::string::npos, row.inForce) << view;
    EXPECT_EQ(view.find("\"lane\": \"untouched\"") != std::string::npos, row.inForce) << view;
  }
}

TEST(CliDryRun, StatusSaysItIsADryRun) {
  TempHome home;
  // An api.json left by an application that is gone counts as no application.
  home.WriteFile(".local/share/com.ombrixworks.dorv/api.json",
                 "{\"port\":1,\"pid\":999999,\"token\":\"x\"}");
  run_t r = RunCtl({"status"}, home.Path());
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> lines;
  for (std::size_t p = 0, q; (q = r.out.find('\n', p)) != std::string::npos; p = q + 1)
    lines.push_back(r.out.substr(p, q - p));
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "(Dorv isn't running: a dry run of what it would decide, changing nothing)");
  EXPECT_EQ(lines[1], "");
  EXPECT_TRUE(lines[2].starts_with("pressure      "));
  EXPECT_TRUE(lines[3].ends_with("busy at 70, strained at 90)")) << lines[3];
  EXPECT_TRUE(lines[4].starts_with("processes     ")) << lines[4];
}

TEST(CliDryRun, StatusJsonAndSettings) {
  TempHome home;
  home.WriteFile(".local/share/com.ombrixworks.dorv/settings.json",
                 "{\"sensitivity\":\"firm\",\"reserve\":0}");
  run_t r = RunCtl({"status", "--json"}, home.Path());
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* part : {"\"seq\": 0,", "\"steering\": false,", "\"steered\": 0,",
                           "\"reserved\": 0,", "\"work\": [],", "\"actions\": [],",
                           "\"busy\": 55.0,", "\"probe\": false,", "\"update\": null"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
}

TEST(CliDryRun, CommandsThatNeedTheApplication) {
  TempHome home;
  struct row_t {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  const row_t rows[] = {
      {{"quit"}, 0, "Dorv isn't running\n", ""},
      {{"quit", "--json"}, 0, "", ""},
      {{"actions", "--json"}, 0, "[]\n", ""},
      {{"stalls"}, 0, "Dorv isn't running: nothing was measured\n", ""},
      {{"steer", "off"}, 1, "", "dorvctl: Dorv isn't running: there is nothing to steer\n"},
      {{"reserve"}, 1, "", "dorvctl: Dorv isn't running\n"},
  };
  for (const auto& row : rows) {
    run_t r = RunCtl(row.args, home.Path());
    EXPECT_EQ(r.code, row.code) << row.args[0];
    EXPECT_EQ(r.out, row.out) << row.args[0];
    EXPECT_EQ(r.err, row.err) << row.args[0];
  }
}

TEST(CliRules, UserRulesFirstThenTheBuiltIns) {
  TempHome home;
  home.WriteFile(".local/share/com.ombrixworks.dorv/settings.json",
                 "{\"rules\":[{\"id\":\"yours.a-very-long-rule-id\",\"name\":\"mine\",\"exe\":"
                 "[\"make\",\"gmake\"],\"args\":[\"all\"],\"any\":[],\"lane\":\"background\","
                 "\"kind\":\"build\",\"children\":true,\"agent\":false,\"family\":\"yours\","
                 "\"builtin\":false}]}");
  run_t r = RunCtl({"rules"}, home.Path());
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "yours.a-very-long-rule-id  background  mine                        exe make,gmake  "
            "all of all\n");
  auto builtins = dorv_lib::d_rules::Ru_Builtins();
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(builtins.size()) + 1);

  run_t bare = RunCtl({"rules"}, "");  // no HOME: the built-in rules only
  EXPECT_EQ(std::count(bare.out.begin(), bare.out.end(), '\n'), static_cast<long>(builtins.size()));
  run_t json = RunCtl({"rules", "--json"}, home.Path());
  EXPECT_EQ(json.out.substr(0, 30), "[\n  {\n    \"id\": \"yours.a-very-");
}

// A rule Dorv leaves out is not listed among the rules tried, in either form; standard error says
// which and why, in Dorv's words.
TEST(CliRules, ARuleDorvLeavesOutIsNamedWithTheReason) {
  TempHome home;
  home.WriteFile(".local/share/com.ombrixworks.dorv/settings.json",
                 RulesFile({{"yours.wide", "all\\u001b[2J of it", "*p", "untouched"},
                            {"yours.ok", "mine", "make", "background"},
                            {"yours.ok", "again", "ninja", "background"}}));
  const std::string err =
      "dorvctl: the rule yours.wide (all\xEF\xBF\xBD[2J of it) in settings.json is left out: A "
      "pattern like *p would match nearly every process: give two letters or more beside the *\n"
      "dorvctl: the rule yours.ok (again) in settings.json is left out: an earlier rule has the "
      "same id\n";
  const auto builtins = dorv_lib::d_rules::Ru_Builtins();
  run_t r = RunCtl({"rules"}, home.Path());
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.err, err);
  EXPECT_TRUE(r.out.starts_with("yours.ok          background  mine")) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(builtins.size()) + 1);
  EXPECT_EQ(r.out.find("yours.wide"), std::string::npos);

  r = RunCtl({"rules", "--json"}, home.Path());
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.err, err);
  EXPECT_TRUE(r.out.starts_with("[\n  {\n    \"id\": \"yours.ok\",\n    \"name\": \"mine\","))
      << r.out;
  EXPECT_EQ(r.out.find("yours.wide"), std::string::npos);
  EXPECT_EQ(r.out.find("again"), std::string::npos);
}

}  // namespace
}  // namespace dorv_test
