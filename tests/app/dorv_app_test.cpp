// The real dorv, run from outside under a virtual display with a temporary HOME.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <future>
#include <set>

#include "app/harness.h"

namespace dorv_test {
namespace {

using namespace std::chrono_literals;

std::string Get(const api_t& api, const std::string& method, const std::string& target,
                const std::string& token) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) request += "X-Dorv-Token: " + token + "\r\n";
  request += "Content-Length: 0\r\nConnection: close\r\n\r\n";
  return Exchange(api.port, request);
}

std::string Body(const std::string& answer) {
  auto blank = answer.find("\r\n\r\n");
  return blank == std::string::npos ? "" : answer.substr(blank + 4);
}

std::string Head(const std::string& status, size_t length) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n";
}

const std::string k401Body = R"({"error":"send the token in api.json as X-Dorv-Token"})";
const std::string k404Body =
    R"({"error":"GET /status, /procs, /history, /stalls, /settings, /rules; POST /steering?on=1|0[&for=SECS], /reserve?n=N, /focus?on=1|0"})";

// One running dorv for a test; stopped (the whole group the test started) if still running.
class DorvApp : public ::testing::Test {
 protected:
  home_t home;
  child_t dorv;
  api_t api;

  // Waits for this run's discovery file: one a killed run left behind names another pid.
  void Launch(const std::vector<std::string>& args = {"--tray"}) {
    const long previous = api.pid;
    dorv = Start(Desktop(args), home.path, home.path + "/dorv.out");
    auto fresh = [&] {
      auto now = ReadApi(home.DataDir());
      return now && now->pid != previous;
    };
    ASSERT_TRUE(WaitFor(fresh, 60s)) << ReadFile(home.path + "/dorv.out");
    api = *ReadApi(home.DataDir());
  }

  void SetUp() override { WriteSettings(home); }

  void TearDown() override { Stop(dorv); }
};

TEST_F(DorvApp, ServesTheLocalApiWithTheTokenFromAPrivateDiscoveryFile) {
  Launch();
  struct stat st {};
  ASSERT_EQ(::stat((home.DataDir() + "/api.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The log, like the data folder, is its owner's alone.
  std::string logFolder = home.LogFile().substr(0, home.LogFile().rfind('/'));
  ASSERT_EQ(::stat(logFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(home.LogFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // So is the status-bar icon's image, a PNG (the run has no runtime folder).
  const std::string image = home.path + "/.cache/dorv-0/dorv-tray.png";
  ASSERT_TRUE(WaitFor([&] { return ::lstat(image.c_str(), &st) == 0; }, 30s));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile(image).substr(0, 4), "\x89PNG");
  ASSERT_EQ(::stat((home.path + "/.cache/dorv-0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(api.token.size(), 48u);
  EXPECT_EQ(::kill(static_cast<pid_t>(api.pid), 0), 0);

  // Without the token, or with one character changed: 401 everywhere, nothing applied.
  std::string wrong = api.token;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  for (const std::string& token : {std::string(), wrong}) {
    EXPECT_EQ(Get(api, "GET", "/status", token), Head("401 Unauthorized", 54) + k401Body);
    EXPECT_EQ(Get(api, "GET", "/nowhere", token), Head("401 Unauthorized", 54) + k401Body);
    EXPECT_EQ(Get(api, "POST", "/steering?on=0", token), Head("401 Unauthorized", 54) + k401Body);
  }

  std::string settings = Get(api, "GET", "/settings", api.token);
  EXPECT_EQ(settings.substr(0, settings.find("\r\n\r\n") + 4),
            Head("200 OK", Body(settings).size()));
  EXPECT_NE(Body(settings).find("\"steering\":true"), std::string::npos) << settings;

  for (auto [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/Status"},
                                                        {"GET", "/status/"},
                                                        {"POST", "/quit?now"},
                                                        {"POST", "/steering?on=0&for=0"},
                                                        {"POST", "/steering?on=0&for=ten"},
                                                        {"POST", "/steering?on=1&for=5"},
                                                        {"POST", "/steering?on=true"},
                                                        {"POST", "/reserve?n=-1"},
                                                        {"POST", "/reserve?n="},
                                                        {"POST", "/reserve?n=4294967296"},
                                                        {"DELETE", "/status"}}) {
    EXPECT_EQ(Get(api, method, target, api.token), Head("404 Not Found", 132) + k404Body)
        << method << target;
  }
  std::string status = Get(api, "GET", "/status?verbose=1", api.token);
  EXPECT_EQ(status.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << status;
  EXPECT_EQ(
      Body(Get(api, "POST", "/reserve?n=+3", api.token)).find("\"reserve\":3") != std::string::npos,
      true);
  EXPECT_NE(Body(Get(api, "POST", "/reserve?n=100", api.token)).find("\"reserve\":8"),
            std::string::npos);
}

TEST_F(DorvApp, ASilentClientDoesNotBlockTheNextOne) {
  Launch();
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(api.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The next client is answered once the silent one has been dropped at the 2 s deadline.
  std::string answer = Get(api, "GET", "/settings", api.token);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  char byte;
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);  // closed without an answer
  ::close(silent);
}

TEST_F(DorvApp, ALeaseTurnsSteeringBackOn) {
  Launch();
  EXPECT_NE(Body(Get(api, "POST", "/steering?for=1&on=0", api.token)).find("\"steering\":false"),
            std::string::npos);
  EXPECT_TRUE(WaitFor(
      [&] {
        return Body(Get(api, "GET", "/settings", api.token)).find("\"steering\":true") !=
               std::string::npos;
      },
      15s));
  EXPECT_NE(
      ReadFile(home.LogFile()).find("Sys_Change: steering was off for 1 s on a lease; on again"),
      std::string::npos);
}

// Whether dorv's main thread sleeps in its GTK main loop with nothing left to run: the loop
// polls with a time-out of 0 while an idle callback (such as showing a window) is pending, so
// a poll() with any other time-out comes after every callback queued before it. The governor
// thread starts after the status-bar icon, the last step before the loop that could poll.
bool MainLoopIdle(long pid) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task/";
  bool governor = false;
  std::error_code ec;
  for (const auto& thread : std::filesystem::directory_iterator(task, ec)) {
    governor = governor || ReadFile(thread.path().string() + "/comm") == "dorv-governor\n";
  }
  std::istringstream call(ReadFile(task + std::to_string(pid) + "/syscall"));
  long number = -1;
  std::string fds, count, timeout;
  call >> number >> fds >> count >> timeout;
  return governor && number == SYS_poll && timeout != "0x0";
}

// In the tray dorv maps no WebKit and starts none of WebKit's processes; the web view comes
// with the first showing of the window.
TEST_F(DorvApp, TheWebViewIsMadeWhenTheWindowIsFirstShown) {
  Launch();
  const std::string maps = "/proc/" + std::to_string(api.pid) + "/maps";
  auto mapsWebKit = [&] { return ReadFile(maps).find("libwebkit2gtk") != std::string::npos; };
  ASSERT_TRUE(WaitFor([&] { return MainLoopIdle(api.pid); }, 30s));
  EXPECT_FALSE(mapsWebKit());
  EXPECT_EQ(ReadFile(maps).find("dorv-webview.so"), std::string::npos);
  child_t second = Start(Desktop({}), home.path);
  EXPECT_EQ(Wait(second, 30s), std::optional<int>(0));
  Stop(second);
  EXPECT_TRUE(WaitFor(mapsWebKit, 30s)) << "the window was shown, so its web view was made";
}

TEST_F(DorvApp, ASecondLaunchLeavesOneInstanceAndQuitClientEndsIt) {
  Launch();
  child_t second = Start(Desktop({}), home.path);
  EXPECT_EQ(Wait(second, 30s), std::optional<int>(0));
  Stop(second);
  auto still = ReadApi(home.DataDir());
  ASSERT_TRUE(still);
  EXPECT_EQ(still->pid, api.pid);
  EXPECT_EQ(::kill(static_cast<pid_t>(api.pid), 0), 0);

  int code = -1;
  std::string out = RunCapture({DORV_BIN, "--tray", "--quit"}, home.path, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "Dorv quit: everything it changed is put back\n");
  EXPECT_EQ(Wait(dorv, 10s), std::optional<int>(0));
  EXPECT_FALSE(Exists(home.DataDir() + "/api.json"));
  std::string log = ReadFile(home.LogFile());
  EXPECT_NE(log.find("Sys_Quit: asked to over the local api"), std::string::npos) << log;
  EXPECT_NE(log.find("Api_Start: listening on 127.0.0.1:"), std::string::npos);
}

TEST_F(DorvApp, QuitsOnSigtermPuttingBackAndRemovingTheDiscoveryFile) {
  Launch();
  ASSERT_EQ(::kill(static_cast<pid_t>(api.pid), SIGTERM), 0);
  EXPECT_EQ(Wait(dorv, 15s), std::optional<int>(0));
  EXPECT_FALSE(Exists(home.DataDir() + "/api.json"));
  std::string log = ReadFile(home.LogFile());
  EXPECT_NE(log.find("Sys_Quit: a signal asked (SIGTERM, SIGINT or SIGHUP)"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Sys_Quit:", log.find("Sys_Quit:") + 1), std::string::npos) << "quit twice";
}

TEST(DorvQuitSignal, ASignalRightAfterTheDiscoveryFileAppearsStillQuitsInOrder) {
  // The signal lands as close to api.json's appearance as the test can make it, which is before
  // or while the signal watcher starts.
  for (int round = 0; round < 3; ++round) {
    home_t home;
    WriteSettings(home);
    child_t dorv = Start(Desktop({"--tray"}), home.path, home.path + "/dorv.out");
    std::string file = home.DataDir() + "/api.json";
    auto until = std::chrono::steady_clock::now() + 30s;
    while (!Exists(file) && std::chrono::steady_clock::now() < until) ::usleep(200);
    auto api = ReadApi(home.DataDir());
    ASSERT_TRUE(api) << ReadFile(home.path + "/dorv.out");
    ASSERT_EQ(::kill(static_cast<pid_t>(api->pid), SIGTERM), 0);
    EXPECT_EQ(Wait(dorv, 15s), std::optional<int>(0))
        << "round " << round << "\n"
        << ReadFile(home.LogFile()) << ReadFile(home.path + "/dorv.out");
    EXPECT_FALSE(Exists(file)) << "round " << round;
    Stop(dorv);
  }
}

// The program name of this test's workload: no built-in rule takes it, so only the rule in this
// test's settings puts it in the background lane, and no other dorv on the machine steers it.
std::string WorkName() { return "dorvspin" + std::to_string(::getpid()); }

// The CPU group a process is in ("/" when in the root), as /proc/PID/cgroup names it.
std::string CpuGroupOf(pid_t pid) {
  std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    auto a = line.find(':'), b = line.find(':', a + 1);
    if (b == std::string::npos) continue;
    std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",";
    if (controllers.find(",cpu,") != std::string::npos) return line.substr(b + 1);
  }
  return "/";
}

// In one of dorv's CPU groups: its idle group, or the relief group beside it.
bool InDorvGroup(pid_t pid) {
  const std::string group = CpuGroupOf(pid);
  return group.find("dorv-idle-") != std::string::npos ||
         group.find("dorv-relief-") != std::string::npos;
}

// A busy workload, started by the test as an ordinary user so that dorv may steer it.
struct workload_t {
  std::string dir;
  pid_t pid = -1;
  explicit workload_t(const std::string& home, const char* script = "while :; do :; done")
      : dir(home + "/work") {
    std::filesystem::create_directories(dir);
    const std::string program = dir + "/" + WorkName();
    std::filesystem::copy_file("/bin/dash", program);
    ::chmod(home.c_str(), 0755);
    ::chmod(dir.c_str(), 0755);
    pid = ::fork();
    if (pid == 0) {
      ::setsid();  // a session of its own, as an agent's work has
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("setpriv", "setpriv", "--reuid=4242", "--regid=4242", "--clear-groups",
               program.c_str(), "-c", script, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~workload_t() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  int Policy() const { return ::sched_getscheduler(pid); }
  // In the background band: dorv's idle CPU group (where dorv, as root, has one), or SCHED_IDLE.
  bool Held() const { return InDorvGroup(pid) || Policy() == SCHED_IDLE; }
  bool Back() const { return !InDorvGroup(pid) && Policy() == SCHED_OTHER; }
};

class DorvSteering : public DorvApp {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start work as another user";
    WriteSettings(home, {BackgroundRule(WorkName())});
  }
  // Focus by hand fences background work, which on Linux is the background band.
  void Hold(const workload_t& work) {
    EXPECT_NE(Get(api, "POST", "/focus?on=1", api.token).find("200 OK"), std::string::npos);
    ASSERT_TRUE(WaitFor([&] { return work.Held(); }, 60s))
        << "the workload was never steered; policy " << work.Policy() << ", group "
        << CpuGroupOf(work.pid) << "\n"
        << ReadFile(home.LogFile());
  }
};

TEST_F(DorvSteering, SigtermPutsHeldWorkBack) {
  workload_t work(home.path);
  Launch();
  Hold(work);
  ASSERT_EQ(::kill(static_cast<pid_t>(api.pid), SIGTERM), 0);
  EXPECT_EQ(Wait(dorv, 15s), std::optional<int>(0));
  EXPECT_TRUE(work.Back()) << ReadFile(home.LogFile());
  EXPECT_FALSE(Exists(home.DataDir() + "/touched.json"));
}

TEST_F(DorvSteering, WorkHeldWhenDorvWasKilledIsPutBackAtTheNextStart) {
  workload_t work(home.path);
  Launch();
  Hold(work);
  ASSERT_EQ(::kill(static_cast<pid_t>(api.pid), SIGKILL), 0);
  Stop(dorv);  // the killed run's display and bus
  EXPECT_TRUE(work.Held()) << "nothing could put it back yet";
  EXPECT_TRUE(Exists(home.DataDir() + "/touched.json"));
  Launch();
  EXPECT_TRUE(WaitFor([&] { return work.Back(); }, 60s));
}

TEST_F(DorvSteering, AnExitNobodyAskedForStillPutsHeldWorkBack) {
  workload_t work(home.path);
  Launch();
  Hold(work);
  // The display goes away under dorv, as when the session ends.
  auto displays = ChildrenNamed(dorv.pid, "Xvfb");
  ASSERT_EQ(displays.size(), 1u);
  ASSERT_EQ(::kill(displays[0], SIGKILL), 0);
  EXPECT_TRUE(WaitFor([&] { return work.Back(); }, 60s));
  Wait(dorv, 30s);
  EXPECT_NE(ReadFile(home.LogFile()).find("Sys_Quit: exiting without being asked"),
            std::string::npos);
  EXPECT_TRUE(Exists(home.DataDir() + "/api.json")) << "only an orderly quit removes it";
}

TEST_F(DorvSteering, SigtermPutsHeldWorkBackWhileNobodyReadsStandardOutput) {
  // Standard output is a pipe that is already full and that nobody reads. It is filled through
  // a description of the test's own, so that dorv's end stays a blocking one.
  int stuck[2];
  ASSERT_EQ(::pipe(stuck), 0);
  ::fcntl(stuck[1], F_SETPIPE_SZ, 4096);
  std::string writeEnd = "/proc/self/fd/" + std::to_string(stuck[1]);
  int filler = ::open(writeEnd.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  std::string block(4096, 'x');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  ::close(filler);
  workload_t work(home.path);
  dorv.pid = ::fork();
  if (dorv.pid == 0) {
    ::setpgid(0, 0);
    ::setenv("HOME", home.path.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::dup2(stuck[1], 1);
    int err = ::open((home.path + "/dorv.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    std::vector<std::string> argv = Desktop({"--tray"});
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(stuck[1]);
  ASSERT_TRUE(WaitFor([&] { return ReadApi(home.DataDir()).has_value(); }, 30s));
  api = *ReadApi(home.DataDir());
  Hold(work);
  ASSERT_TRUE(WaitFor([&] { return Exists(home.DataDir() + "/touched.json"); }, 10s));
  ASSERT_EQ(::kill(static_cast<pid_t>(api.pid), SIGTERM), 0);
  EXPECT_EQ(Wait(dorv, 15s), std::optional<int>(0));
  EXPECT_TRUE(work.Back()) << ReadFile(home.LogFile());
  // The log file keeps what standard output could not take.
  EXPECT_NE(ReadFile(home.LogFile()).find("Sys_Quit: a signal asked"), std::string::npos)
      << ReadFile(home.LogFile()) << ReadFile(home.path + "/dorv.err");
  ::close(stuck[0]);
}

// A dorv group a failed round left a workload in: removed once the workload is gone (declared
// before it, so it goes after it). A forking workload's last child may outlive it a moment.
struct leftGroup_t {
  std::string group;
  ~leftGroup_t() {
    if (group.empty()) return;
    auto removed = [&] {
      bool left = false;
      for (const std::string mount :
           {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
        if (::rmdir((mount + group).c_str()) != 0 && errno != ENOENT) left = true;
      }
      return !left;
    };
    WaitFor(removed, 5s);
  }
};

// Where, counted from the first hold, the quit signal lands.
enum class after_t { FocusAsked, Journalled, Idle };
struct quitPoint_t {
  after_t after;
  int delayUs;
  const char* script = "while :; do :; done";
};
// Right after Focus is asked for (the hold comes at the next tick, up to a second later), right
// after the journal names the work (its lever is about to move) and right after it moved.
// Work that keeps starting processes has children being born (and moved) while it is put back.
constexpr const char* kForking = "while :; do /bin/true; done";
constexpr quitPoint_t kQuitPoints[] = {
    {after_t::Journalled, 0},
    {after_t::Idle, 0, kForking},
    {after_t::Journalled, 400},
    {after_t::Idle, 2000},
    {after_t::FocusAsked, 300000, kForking},
    {after_t::Idle, 20000},
    {after_t::Journalled, 50, kForking},
    {after_t::FocusAsked, 700000},
    {after_t::Idle, 200},
    {after_t::FocusAsked, 950000},
    {after_t::Journalled, 1000, kForking},
    {after_t::Idle, 5000, kForking},
};

// Every process in the session `sid` that is in one of dorv's CPU groups.
std::vector<std::string> GroupedInSession(pid_t sid) {
  std::vector<std::string> grouped;
  for (const procIds_t& p : ProcIds())
    if (p.session == sid && InDorvGroup(p.pid)) grouped.push_back(p.head);
  return grouped;
}

// The threads in SCHED_IDLE of every process in the session `sid`.
std::vector<std::string> IdleInSession(pid_t sid) {
  std::vector<std::string> idle;
  for (const procIds_t& p : ProcIds()) {
    if (p.session != sid) continue;
    std::error_code ec;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(p.pid) / "task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
      const pid_t tid = std::atoi(task.path().filename().c_str());
      if (::sched_getscheduler(tid) == SCHED_IDLE) idle.push_back(p.head);
    }
  }
  return idle;
}

// Polls `test` as fast as it can: the point it waits for lasts a few milliseconds.
template <class F>
bool Soon(F test) {
  auto until = std::chrono::steady_clock::now() + 30s;
  while (!test()) {
    if (std::chrono::steady_clock::now() > until) return false;
    ::usleep(100);
  }
  return true;
}

// One run: dorv starts, Focus holds the workload, and SIGTERM lands at `point`.
void QuitAround(const quitPoint_t& point) {
  home_t home;
  WriteSettings(home, {BackgroundRule(WorkName())});
  leftGroup_t left;
  workload_t work(home.path, point.script);
  child_t dorv = Start(Desktop({"--tray"}), home.path, home.path + "/dorv.out");
  ASSERT_TRUE(WaitFor([&] { return ReadApi(home.DataDir()).has_value(); }, 60s))
      << ReadFile(home.path + "/dorv.out");
  const api_t api = *ReadApi(home.DataDir());
  ASSERT_NE(Get(api, "POST", "/focus?on=1", api.token).find("200 OK"), std::string::npos);
  const std::string journal = home.DataDir() + "/touched.json";
  const bool reached = point.after == after_t::Journalled ? Soon([&] { return Exists(journal); })
                       : point.after == after_t::Idle     ? Soon([&] { return work.Held(); })
                                                          : true;
  ASSERT_TRUE(reached) << ReadFile(home.LogFile());
  ::usleep(point.delayUs);
  ASSERT_EQ(::kill(static_cast<pid_t>(api.pid), SIGTERM), 0);
  EXPECT_EQ(Wait(dorv, 15s), std::optional<int>(0));
  EXPECT_EQ(work.Policy(), SCHED_OTHER) << ReadFile(home.LogFile());
  EXPECT_EQ(IdleInSession(work.pid), std::vector<std::string>()) << ReadFile(home.LogFile());
  EXPECT_EQ(GroupedInSession(work.pid), std::vector<std::string>()) << ReadFile(home.LogFile());
  if (InDorvGroup(work.pid)) left.group = CpuGroupOf(work.pid);
  EXPECT_EQ(left.group, "") << ReadFile(home.LogFile());
  EXPECT_FALSE(Exists(journal));
  Stop(dorv);
}

// DORV_QUIT_RACE_ROUNDS makes it a soak: that many runs, going round the points.
TEST(DorvQuitRace, ASignalAroundTheFirstHoldStillPutsTheWorkBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start work as another user";
  const char* env = std::getenv("DORV_QUIT_RACE_ROUNDS");
  const int rounds = env ? std::atoi(env) : 5;
  for (int round = 0; round < rounds; ++round) {
    const quitPoint_t& point = kQuitPoints[round % std::size(kQuitPoints)];
    SCOPED_TRACE("round " + std::to_string(round) + ", after " +
                 std::to_string(static_cast<int>(point.after)) + " + " +
                 std::to_string(point.delayUs) + " us");
    QuitAround(point);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Without its lock dorv can't tell a first start from a second one: it refuses to run, says why
// and logs it. The lock is a folder (root can't open that either).
TEST(DorvSingleInstance, RefusesToStartWhenItsLockCannotBeOpened) {
  namespace fs = std::filesystem;
  home_t home;
  WriteSettings(home);
  fs::create_directory(home.DataDir() + "/dorv.lock");
  child_t dorv = Start({DORV_BIN, "--tray"}, home.path, home.path + "/dorv.out");
  EXPECT_EQ(Wait(dorv, 30s), std::optional<int>(1));
  Stop(dorv);
  const std::string said = "Dorv didn't start: its lock file " + home.DataDir() +
                           "/dorv.lock can't be opened: Is a directory, so it can't make sure "
                           "that no other Dorv runs for this home folder. Check that " +
                           home.DataDir() + " belongs to you and that you can write in it.";
  EXPECT_NE(ReadFile(home.path + "/dorv.out").find(said + "\n"), std::string::npos)
      << ReadFile(home.path + "/dorv.out");
  EXPECT_NE(ReadFile(home.LogFile()).find("ERROR dorv_lib: Sys_Run: " + said), std::string::npos)
      << ReadFile(home.LogFile());
  EXPECT_FALSE(Exists(home.DataDir() + "/api.json"));
}

// A display number no X server here answers on: neither its socket nor its lock file exists.
std::string UnusedDisplay() {
  for (int n = 4200;; ++n) {
    const std::string number = std::to_string(n);
    if (!Exists("/tmp/.X11-unix/X" + number) && !Exists("/tmp/.X" + number + "-lock"))
      return ":" + number;
  }
}

// Without a graphical session dorv refuses to start: it says what it needs and how to try it
// under a virtual display, ends with 1, and leaves no socket, discovery file, journal, log or
// cache folder behind; only its lock file stays, as after every run (README, The files Dorv
// keeps). So too where DISPLAY names a display that can't be opened, with XDG_RUNTIME_DIR unset
// (Start takes it away) and no XDG_CACHE_HOME, where GLib's stand-in for the runtime folder is
// ~/.cache.
TEST(DorvNoDisplay, RefusesWithoutAGraphicalSessionAndLeavesOnlyItsLock) {
  namespace fs = std::filesystem;
  struct row_t {
    std::vector<std::string> env;  // what `env` sets before dorv; WAYLAND_DISPLAY always goes
    std::string why;               // what the refusal says is missing
  };
  const std::string display = UnusedDisplay();
  const row_t rows[] = {
      {{}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {{"DISPLAY=" + display}, "the display it is given (DISPLAY=" + display + ") can't be opened"},
  };
  for (const row_t& row : rows) {
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--tray"}}) {
      SCOPED_TRACE((row.env.empty() ? "" : row.env[0] + " ") +
                   (options.empty() ? "dorv" : "dorv --tray"));
      home_t home;
      home_t out;
      // Start takes DISPLAY away; WAYLAND_DISPLAY and a cache folder set outside HOME go too.
      std::vector<std::string> argv = {"env", "-u", "WAYLAND_DISPLAY", "-u", "XDG_CACHE_HOME"};
      argv.insert(argv.end(), row.env.begin(), row.env.end());
      argv.push_back(DORV_BIN);
      argv.insert(argv.end(), options.begin(), options.end());
      child_t dorv = Start(argv, home.path, out.path + "/stdout", out.path + "/stderr");
      EXPECT_EQ(Wait(dorv, 30s), std::optional<int>(1));
      Stop(dorv);
      EXPECT_EQ(ReadFile(out.path + "/stderr"),
                "Dorv didn't start: it needs a graphical session, and " + row.why +
                    ". For a test without one, run it under a virtual display: xvfb-run -a "
                    "dbus-run-session -- " DORV_BIN " --tray\n");
      EXPECT_EQ(ReadFile(out.path + "/stdout"), "");
      std::set<std::string> left;
      for (const auto& e : fs::recursive_directory_iterator(home.path)) left.insert(e.path());
      const std::set<std::string> lockAlone = {home.path + "/.local", home.path + "/.local/share",
                                               home.DataDir(), home.DataDir() + "/dorv.lock"};
      EXPECT_EQ(left, lockAlone);
    }
  }
}

TEST(DorvQuitClient, ReportsNothingRunningWithoutOrWithAStaleDiscoveryFile) {
  home_t home;
  int code = -1;
  EXPECT_EQ(RunCapture({DORV_BIN, "--quit"}, home.path, code), "Dorv isn't running\n");
  EXPECT_EQ(code, 0);

  // A stale file: its port has no listener.
  std::filesystem::create_directories(home.DataDir());
  std::ofstream(home.DataDir() + "/api.json") << R"({"port":1,"pid":1,"token":"00"})";
  EXPECT_EQ(RunCapture({DORV_BIN, "--quit"}, home.path, code), "Dorv isn't running\n");
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(Exists(home.LogFile())) << "the quit client writes no log";
}

TEST(DorvArgs, HelpAndAnyArgumentItDoesNotTakeStartNothing) {
  struct row_t {
    std::vector<std::string> args;
    int code;
    std::string said;  // how its output begins
  };
  const row_t rows[] = {
      {{"--help"}, 0, "dorv -- "},
      {{"-h", "--tray"}, 0, "dorv -- "},
      {{"--bogus"}, 2, "dorv: no option --bogus\n\ndorv -- "},
      {{"--tray", "now"}, 2, "dorv: no option now\n\ndorv -- "},
      {{"--quit", "-q"}, 2, "dorv: no option -q\n\ndorv -- "},
  };
  for (const row_t& r : rows) {
    home_t home;
    // A dorv that started makes its data folder before anything else.
    std::vector<std::string> argv = {DORV_BIN};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    child_t run = Start(argv, home.path, home.path + "/dorv.out");
    const std::optional<int> code = Wait(run, 30s);
    Stop(run);
    const std::string out = ReadFile(home.path + "/dorv.out");
    EXPECT_EQ(code, std::optional<int>(r.code)) << r.args[0] << "\n" << out;
    EXPECT_TRUE(out.starts_with(r.said)) << out;
    EXPECT_NE(out.find("  --tray "), std::string::npos) << out;
    EXPECT_FALSE(Exists(home.DataDir())) << r.args[0] << ": a data folder, so it started";
    EXPECT_FALSE(Exists(home.LogFile()));
  }
}

}  // namespace
}  // namespace dorv_test
