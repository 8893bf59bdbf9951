// Runs the real dorv from outside (header only: the test glob takes *_test.cpp files): under
// xvfb-run and dbus-run-session, with a temporary HOME.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "d_local/json.h"
#include "front/api/loopback.h"
#include "machine/d_os/os.h"
#include "steer/d_rules/rules.h"

namespace dorv_test {

struct child_t {
  pid_t pid = -1;
  pid_t group = -1;  // the process group Start made for it, which outlives its leader
};

// A temporary HOME, removed with everything under it.
struct home_t {
  std::string path;
  home_t();
  ~home_t();
  home_t(const home_t&) = delete;
  std::string DataDir() const { return path + "/.local/share/com.ombrixworks.dorv"; }
  std::string LogFile() const { return path + "/.local/state/com.ombrixworks.dorv/dorv.log"; }
};

// Starts argv with HOME set; standard output and error go to `outPath` when given, standard
// error to `errPath` instead when that is given.
child_t Start(const std::vector<std::string>& argv, const std::string& home,
              const std::string& outPath = "", const std::string& errPath = "");

// Waits for the child; its exit code, or none after `limit`.
std::optional<int> Wait(child_t& child, std::chrono::milliseconds limit);

// Ends a run the test started, if it still runs: SIGTERM to the process group Start made for
// it, SIGKILL after 10 s; reaps it, and waits until nothing of the group is left.
void Stop(child_t& child);

// Whether a process of the group `group` still lives (zombies do not count).
bool GroupLives(pid_t group);

// Runs to the end and collects standard output; the exit code in `code`.
std::string RunCapture(const std::vector<std::string>& argv, const std::string& home, int& code);

// dorv under a virtual display and a session bus.
std::vector<std::string> Desktop(const std::vector<std::string>& dorvArgs);

std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// Polls `test` every 50 ms for up to `limit`.
template <class F>
bool WaitFor(F test, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (test()) return true;
    struct timespec ts {
      0, 50000000
    };
    nanosleep(&ts, nullptr);
  }
  return test();
}

// One HTTP exchange on 127.0.0.1: sends the bytes, reads until the server closes.
std::string Exchange(unsigned short port, const std::string& request);

// The processes whose parent is `parent` and whose name (comm) is `name`.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name);

// Settings that steer only what the test started: every built-in rule switched off, so that a
// dorv under test never touches another process of the machine (nor a developer's own work),
// and `rules` for the test's own workloads, named so that no rule of another dorv running on
// the machine takes them (a name with the test's pid in it). No update check.
void WriteSettings(const home_t& home, std::vector<dorv_lib::d_local::rule_t> rules = {},
                   bool steering = true);

// A rule that puts the program `name` in the background lane.
dorv_lib::d_local::rule_t BackgroundRule(const std::string& name);

// The discovery file's members, read loosely for tests.
struct api_t {
  unsigned short port = 0;
  long pid = 0;
  std::string token;
};
std::optional<api_t> ReadApi(const std::string& dataDir);

// Starts dorv under a virtual display in `home` (whose settings the test wrote) with `--tray`, and
// waits until its discovery file is there and its status has a snapshot (after the first tick);
// the run in `dorv`, the file in `api`. False when either did not come within 30 s.
bool StartWithSnapshot(const home_t& home, child_t& dorv, api_t& api);

inline home_t::home_t() {
  char pattern[] = "/tmp/dorv-home-XXXXXX";
  path = ::mkdtemp(pattern);
}

inline home_t::~home_t() {
  // A dorv killed in a test leaves its CPU groups; their names follow the data folder.
  dorv_lib::d_os::Os_BandScope(DataDir());
  dorv_lib::d_os::Os_ClearBand({});
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

inline child_t Start(const std::vector<std::string>& argv, const std::string& home,
                     const std::string& outPath, const std::string& errPath) {
  child_t child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::setpgid(0, 0);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    int out =
        ::open(outPath.empty() ? "/dev/null" : outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (!errPath.empty()) {
      int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
    }
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // Also from this side, so that the group exists before Stop can name it.
  ::setpgid(child.pid, child.pid);
  child.group = child.pid;
  return child;
}

inline std::optional<int> Wait(child_t& child, std::chrono::milliseconds limit) {
  if (child.pid <= 0) return std::nullopt;
  int status = 0;
  bool done = WaitFor(
      [&] {
        pid_t r = ::waitpid(child.pid, &status, WNOHANG);
        return r == child.pid;
      },
      limit);
  if (!done) return std::nullopt;
  child.pid = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

inline void Stop(child_t& child) {
  const pid_t group = child.group > 0 ? child.group : child.pid;
  if (group <= 0) return;
  ::killpg(group, SIGTERM);
  if (child.pid > 0 && !Wait(child, std::chrono::seconds(10))) {
    ::killpg(group, SIGKILL);
    Wait(child, std::chrono::seconds(5));
  }
  // The leader's end is not the run's: dorv may still be quitting and holding its
  // single-instance lock, and the display and the buses may still run. A next start in the same
  // HOME would find the old run there and only hand over to it.
  if (WaitFor([&] { return !GroupLives(group); }, std::chrono::seconds(30))) {
    child.group = -1;
    return;
  }
  ::killpg(group, SIGKILL);
  WaitFor([&] { return !GroupLives(group); }, std::chrono::seconds(5));
  child.group = -1;
}

// The ids /proc/PID/stat gives for every process: how the tests find a run's processes.
struct procIds_t {
  pid_t pid = 0;
  std::string head;  // "PID (name)"
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
};

inline std::vector<procIds_t> ProcIds() {
  std::vector<procIds_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path().string() + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    procIds_t ids;
    ids.pid = std::stoi(name);
    ids.head = stat.substr(0, close + 1);
    std::istringstream rest(stat.substr(close + 2));
    rest >> ids.state >> ids.ppid >> ids.pgrp >> ids.session;
    found.push_back(std::move(ids));
  }
  return found;
}

inline bool GroupLives(pid_t group) {
  for (const procIds_t& p : ProcIds())
    if (p.pgrp == group && p.state != "Z") return true;
  return false;
}

inline std::string RunCapture(const std::vector<std::string>& argv, const std::string& home,
                              int& code) {
  std::string out = home + "/capture.txt";
  child_t child = Start(argv, home, out);
  auto rc = Wait(child, std::chrono::seconds(40));
  code = rc.value_or(-1);
  std::string text = ReadFile(out);
  std::filesystem::remove(out);
  return text;
}

inline std::vector<std::string> Desktop(const std::vector<std::string>& dorvArgs) {
  std::vector<std::string> argv = {"xvfb-run", "-a", "dbus-run-session", "--", DORV_BIN};
  argv.insert(argv.end(), dorvArgs.begin(), dorvArgs.end());
  return argv;
}

inline void WriteSettings(const home_t& home, std::vector<dorv_lib::d_local::rule_t> rules,
                          bool steering) {
  dorv_lib::d_local::settings_t settings;
  settings.steering = steering;
  settings.updates = false;
  for (const auto& rule : dorv_lib::d_rules::Ru_Builtins()) settings.off.push_back(rule.id);
  settings.rules = std::move(rules);
  std::string text;
  dorv_lib::d_local::Json_WriteSettings(settings, text);
  std::filesystem::create_directories(home.DataDir());
  std::filesystem::permissions(home.DataDir(), std::filesystem::perms::owner_all);
  std::ofstream(home.DataDir() + "/settings.json") << text;
}

inline bool StartWithSnapshot(const home_t& home, child_t& dorv, api_t& api) {
  using namespace std::chrono_literals;
  dorv = Start(Desktop({"--tray"}), home.path, home.path + "/dorv.out");
  if (!WaitFor([&] { return ReadApi(home.DataDir()).has_value(); }, 30s)) return false;
  api = *ReadApi(home.DataDir());
  std::string ask = "GET /status HTTP/1.1\r\nX-Dorv-Token: " + api.token + "\r\n\r\n";
  return WaitFor([&] { return !Exchange(api.port, ask).ends_with("\r\n\r\nnull"); }, 30s);
}

inline dorv_lib::d_local::rule_t BackgroundRule(const std::string& name) {
  dorv_lib::d_local::rule_t rule;
  rule.id = "yours." + name;
  rule.name = name;
  rule.exe = {name};
  rule.lane = dorv_lib::d_local::lane_t::Background;
  return rule;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

inline std::string Exchange(unsigned short port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "";
  }
  struct timeval wait {
    10, 0
  };
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string all = dorv_lib::d_api::ReadToEnd(fd);
  ::close(fd);
  return all;
}

inline std::optional<api_t> ReadApi(const std::string& dataDir) {
  std::string text = ReadFile(dataDir + "/api.json");
  std::smatch m;
  static const std::regex form(R"re(^\{"port":(\d+),"pid":(\d+),"token":"([0-9a-f]*)"\}$)re");
  if (!std::regex_match(text, m, form)) return std::nullopt;
  return api_t{static_cast<unsigned short>(std::stoul(m[1])), std::stol(m[2]), m[3]};
}

inline std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadFile(entry.path().string() + "/stat");
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name)
      found.push_back(std::stoi(pid));
  }
  return found;
}

}  // namespace dorv_test
