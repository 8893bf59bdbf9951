// The real dorv holding forking work of an ordinary user in a session of its own: the work sits
// in dorv's idle CPU group with the fence on every thread, and nothing is left behind after
// steering goes off, after a quit, and after a kill -9 at any instant (the crash soak; set
// DORV_SOAK_KILLS for a longer run than CI's).
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>

#include "app/harness.h"

namespace dorv_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCpuTree = "/sys/fs/cgroup/cpu";

std::string Ask(const api_t& api, const std::string& method, const std::string& target) {
  std::string request = method + " " + target +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Dorv-Token: " + api.token +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  return Exchange(api.port, request);
}

// The program name of the work: with this test's pid in it, so that the dorv of the same test
// running elsewhere on the machine at the same time never steers this one's work.
std::string WorkName() { return "bandwork" + std::to_string(::getpid()); }

uint64_t AllCpus() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

// The last two CPUs: a mask shaped like a fence, but not dorv's.
uint64_t LastTwoMask() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return AllCpus() & ~((uint64_t(1) << (n - 2)) - 1);
}
std::string LastTwo() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return std::to_string(n - 2) + "-" + std::to_string(n - 1);
}

// The upper half of the CPUs: the fence with Focus on (the lower half kept for the person).
uint64_t FocusFence() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return AllCpus() & ~((uint64_t(1) << (n / 2)) - 1);
}

// A copy of the shell named after this test's work, in `folder` of `home`, that uid 4242 may run.
std::string WorkProgram(const std::string& home, const std::string& folder) {
  const std::string dir = home + "/" + folder;
  std::filesystem::create_directories(dir);
  const std::string program = dir + "/" + WorkName();
  std::filesystem::copy_file("/bin/dash", program);
  ::chmod(home.c_str(), 0755);
  ::chmod(dir.c_str(), 0755);
  return program;
}

// Root's busy loop that starves held work: see StartJob.
constexpr const char* kStarver = ": starver; while :; do :; done";

bool IsStarver(pid_t pid) {
  std::string cmd = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  return cmd.find(kStarver) != std::string::npos;
}

// Starts `shell` with `args` as uid 4242 in a session of its own, its output going nowhere.
// With a `starve` mask, root first starts in that session a busy loop pinned to each CPU of the
// mask, at nice -10, and gives the session's share of the CPUs the weight of nice -15: held work
// on those CPUs, in dorv's idle group or in SCHED_IDLE beside them in the session's own share,
// runs for a moment every few seconds at most, starves and is relieved, again and again, and
// relieved it gets enough to run.
pid_t StartJob(const std::string& shell, const std::vector<std::string>& args,
               uint64_t starve = 0) {
  std::string starvers;
  for (int cpu = 0; cpu < 64; ++cpu)
    if (starve >> cpu & 1)
      starvers += "taskset -c " + std::to_string(cpu) + " nice -n -10 sh -c '" + kStarver + "' & ";
  if (starve) starvers += "echo -15 > /proc/self/autogroup; ";
  std::vector<std::string> argv = {
      "setsid", "sh", "-c",
      starvers + "exec setpriv --reuid=4242 --regid=4242 --clear-groups \"$0\" \"$@\"", shell};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  return pid;
}

// Forking work that only this test's rule steers, as uid 4242, in a session of its own: busy
// processes and short-lived workers forked all along.
struct work_t {
  pid_t pid = -1;
  // `starve`: see StartJob.
  explicit work_t(const std::string& home, uint64_t starve = 0) {
    const std::string program = WorkProgram(home, "work");
    // One busy process per CPU: the machine counts as strained whatever else runs on it. Then,
    // all along, a worker waited for, a worker whose parent exits at once (fork and exit), and
    // a worker that runs the program again with other arguments (an exec under the same name);
    // every 20th round a fork-and-exit worker and a daemon (fork, setsid, fork) that live 45 s,
    // long enough to be looked at after the next start. Beside them, work that chose its own levers
    // before dorv came (see Own): children idle or pinned by their own choice, and held work idle
    // by its own choice that keeps forking children, idle as it is.
    std::string script = "chrt -i 0 sleep 100040 & taskset -c " + LastTwo() +
                         " sleep 100041 & chrt -i 0 \"$0\" -c ': ownidle; while :; do sleep 1; "
                         "done' & ";
    for (long i = 0; i < sysconf(_SC_NPROCESSORS_ONLN); ++i) script += "(while :; do :; done) & ";
    const std::string count = "i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done";
    script +=
        "n=0; while :; do (" + count + ") & wait $!; ( (" + count + ") & ); \"$0\" -c " +
        "'exec \"$0\" -c \"i=0; while [ \\$i -lt 20000 ]; do i=\\$((i+1)); done\"' & " +
        "wait $!; n=$((n+1)); [ $((n % 20)) -eq 0 ] && ( (sleep 45; :) & ) && ( setsid sh -c '" +
        Daemon() + " &' & ); done";
    pid = StartJob(program, {"-c", script}, starve);
  }
  // The processes of the work that chose their own levers, with what they chose; found (by
  // their command lines) before dorv starts, so a read racing a fork never mistakes one.
  std::map<pid_t, std::pair<int, uint64_t>> own;
  pid_t ownIdle = -1;
  bool FindOwn() {
    return WaitFor(
        [&] {
          for (const procIds_t& p : ProcIds()) {
            if (p.session != pid) continue;
            std::string cmd = ReadFile("/proc/" + std::to_string(p.pid) + "/cmdline");
            std::replace(cmd.begin(), cmd.end(), '\0', ' ');
            if (cmd == "sleep 100040 ") own[p.pid] = {SCHED_IDLE, AllCpus()};
            if (cmd == "sleep 100041 ") own[p.pid] = {SCHED_OTHER, LastTwoMask()};
            if (cmd.find("-c : ownidle;") != std::string::npos && p.ppid == pid) {
              own[p.pid] = {SCHED_IDLE, AllCpus()};
              ownIdle = p.pid;
            }
          }
          return own.size() == 3;
        },
        std::chrono::seconds(10));
  }
  // The daemon's command, named by this test's pid: it leaves the work's session.
  static std::string Daemon() { return "sleep 45 0.0" + std::to_string(::getpid()); }
  static bool IsDaemon(pid_t p) {
    std::string cmd = ReadFile("/proc/" + std::to_string(p) + "/cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    return cmd == Daemon() + " ";
  }
  // The work's processes: its session and its daemons.
  bool Has(const procIds_t& p) const {
    return (p.session == pid && !IsStarver(p.pid)) || IsDaemon(p.pid);
  }
  ~work_t() {
    ::kill(-pid, SIGKILL);  // setsid made it the leader of its own process group
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    for (const procIds_t& p : ProcIds())
      if (IsDaemon(p.pid)) ::kill(p.pid, SIGKILL);
  }
};

std::vector<pid_t> Tasks(pid_t pid) {
  std::vector<pid_t> tids;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    tids.push_back(std::stoi(e.path().filename().string()));
  return tids;
}

// The processes of session `sid`.
std::vector<pid_t> SessionOf(pid_t sid) {
  std::vector<pid_t> found;
  for (const procIds_t& p : ProcIds())
    if (p.session == sid) found.push_back(p.pid);
  return found;
}

std::string CpuGroupOf(pid_t pid) {
  std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/cgroup"));
  for (std::string line; std::getline(lines, line);) {
    const auto a = line.find(':'), b = line.find(':', a + 1);
    if (b == std::string::npos) continue;
    std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",";
    if (controllers.find(",cpu,") != std::string::npos) return line.substr(b + 1);
  }
  return "";
}

// One of dorv's CPU groups: the idle group of held work, or the relief group that work starving
// there is moved to for a while.
bool DorvsGroup(const std::string& group) {
  return group.find("dorv-idle-") != std::string::npos ||
         group.find("dorv-relief-") != std::string::npos;
}

// In the background band: dorv's idle CPU group, or, with the thread lever, SCHED_IDLE.
bool InBand(pid_t pid) {
  return (sched_getscheduler(pid) & ~SCHED_RESET_ON_FORK) == SCHED_IDLE ||
         CpuGroupOf(pid).find("dorv-idle-") != std::string::npos;
}

uint64_t MaskOf(pid_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(tid, sizeof set, &set) != 0) return 0;
  uint64_t mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu)
    if (CPU_ISSET(cpu, &set)) mask |= uint64_t(1) << cpu;
  return mask;
}

// A thread that has ended (state Z or X) but whose parent has not reaped it yet keeps the
// policy and mask it died with; nothing can change them, and they no longer matter. Nor do those
// of one that is exiting (flag PF_EXITING): it runs no more of its program, and in the band, or
// beside busy work, finishing its exit can take seconds; a cgroup no longer lists it.
bool Ended(pid_t pid, pid_t tid) {
  const std::string stat =
      ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  std::istringstream fields(stat.substr(close + 2));  // from field 3, the state
  std::string state, field;
  fields >> state;
  for (int at = 4; at <= 9; ++at)  // to field 9, the flags
    if (!(fields >> field)) return true;
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  return state == "Z" || state == "X" || (std::stoul(field) & kExiting) != 0;
}

// What dorv may have left changed on the work: threads in SCHED_IDLE, dorv's groups holding
// any of its processes, threads whose CPU mask is not every CPU, and processes of the work's
// own choosing that no longer have what they chose.
struct left_t {
  int idleThreads = 0;
  int groups = 0;
  int masks = 0;
  int own = 0;
  int held = 0;  // processes in one of dorv's groups
  bool Clean() const { return idleThreads == 0 && groups == 0 && masks == 0 && own == 0; }
};

// The policy and mask a process of the work chose itself: the processes found by FindOwn, and
// the children of the one idle by its own choice (idle as it is); none for the rest of the work.
std::optional<std::pair<int, uint64_t>> Own(const work_t& work, const procIds_t& p) {
  const auto own = work.own.find(p.pid);
  if (own != work.own.end()) return own->second;
  if (p.ppid == work.ownIdle) return std::pair{SCHED_IDLE, AllCpus()};
  return std::nullopt;
}

left_t LeftOn(const work_t& work) {
  left_t left;
  std::set<std::string> groups;
  for (const procIds_t& ids : ProcIds()) {
    // An ended process not yet reaped has no levers left to put back.
    if (!work.Has(ids) || ids.state == "Z" || ids.state == "X") continue;
    const pid_t pid = ids.pid;
    const std::string group = CpuGroupOf(pid);
    if (DorvsGroup(group)) {
      groups.insert(group);
      ++left.held;
    }
    if (const auto own = Own(work, ids)) {
      for (pid_t tid : Tasks(pid)) {
        const int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
        const uint64_t mask = MaskOf(tid);
        // A thread that ended meanwhile reads neither.
        left.own += policy >= 0 && mask != 0 && (policy != own->first || mask != own->second);
      }
      continue;
    }
    for (pid_t tid : Tasks(pid)) {
      if (Ended(pid, tid)) continue;  // a dead thread's levers are gone with it
      left.idleThreads += (sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK) == SCHED_IDLE;
      const uint64_t mask = MaskOf(tid);
      left.masks += mask != 0 && mask != AllCpus();
    }
  }
  left.groups = int(groups.size());
  return left;
}

std::string Text(const left_t& l) {
  return std::to_string(l.idleThreads) + " threads in the band, " + std::to_string(l.groups) +
         " groups, " + std::to_string(l.masks) + " masks, " + std::to_string(l.own) +
         " own choices changed";
}

// Seconds since boot, the clock of a process's start time.
double Uptime() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// When a process started, in seconds since boot (field 22 of its stat line).
double StartedAt(const std::string& stat) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));  // from field 3, the state
  std::string field;
  for (int at = 3; at <= 22; ++at)
    if (!(fields >> field)) return 0;
  return std::atof(field.c_str()) / double(sysconf(_SC_CLK_TCK));
}

// Each process of the work: the start of its stat line, when it started, its CPU group, mask
// and policy.
std::string Where(const work_t& work) {
  std::string text;
  for (const procIds_t& ids : ProcIds()) {
    if (!work.Has(ids)) continue;
    const pid_t pid = ids.pid;
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    char line[320];
    std::snprintf(line, sizeof line, "  %s | started %.2f group %s mask %llx policy %d\n",
                  stat.substr(0, 48).c_str(), StartedAt(stat), CpuGroupOf(pid).c_str(),
                  static_cast<unsigned long long>(MaskOf(pid)), sched_getscheduler(pid));
    text += line;
  }
  return text;
}

// Runs dorv as the work's own user with an ambient CAP_SYS_NICE: it may not write the cgroup
// tree, so it steers with the thread lever alone.
constexpr const char* kUser = "4242";

class BandApp : public ::testing::Test {
 protected:
  home_t home;
  child_t dorv;
  api_t api;
  bool threadLever = false;  // dorv as an ordinary user, see kUser

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start work as another user";
    if (!Exists(std::string(kCpuTree) + "/cgroup.procs")) GTEST_SKIP() << "no cgroup v1 cpu tree";
  }
  void TearDown() override { Stop(dorv); }

  void Launch() {
    // A run that was killed, or ended by Stop's SIGKILL, leaves its discovery file behind.
    std::filesystem::remove(home.DataDir() + "/api.json");
    std::vector<std::string> argv = Desktop({"--tray"});
    if (threadLever) {
      // The user has no entry in the password database, which the session bus needs: this dorv
      // runs without one (its status-bar icon finds no host either way).
      const std::string uid = std::string("--reuid=") + kUser,
                        gid = std::string("--regid=") + kUser;
      argv = {"setpriv",
              uid,
              gid,
              "--clear-groups",
              "--inh-caps=+sys_nice",
              "--ambient-caps=+sys_nice",
              "xvfb-run",
              "-a",
              DORV_BIN,
              "--tray"};
      OwnHome();
    }
    dorv = Start(argv, home.path, home.path + "/dorv.out");
    ASSERT_TRUE(WaitFor([&] { return ReadApi(home.DataDir()).has_value(); }, 30s))
        << ReadFile(home.path + "/dorv.out");
    api = *ReadApi(home.DataDir());
  }
  // The settings the next start reads. The work is steered by a rule of this test's own: a
  // root dorv of another test on the same machine steers every user's agents' and test work,
  // but leaves a program no rule of its own names.
  void Settings(bool steering) {
    dorv_lib::d_local::rule_t rule = BackgroundRule(WorkName());
    rule.kind = dorv_lib::d_local::kind_t::Build;
    rule.children = true;
    WriteSettings(home, {rule}, steering);
  }
  void SteeringOffAtStart() { Settings(false); }
  // The home and everything in it, the user's, for a dorv of that user.
  void OwnHome() {
    const uid_t uid = uid_t(std::stoi(kUser));
    ::chown(home.path.c_str(), uid, uid);
    for (const auto& e : std::filesystem::recursive_directory_iterator(home.path))
      ::lchown(e.path().c_str(), uid, uid);
  }
  // Focus by hand fences background work: the band, dorv's idle group (where it has one) and
  // the fence's CPUs.
  bool Held(const work_t& work, std::chrono::milliseconds limit) {
    Ask(api, "POST", "/focus?on=1");
    return WaitFor(
        [&] {
          const left_t left = LeftOn(work);
          return threadLever ? left.idleThreads > 0 : left.held > 0;
        },
        limit);
  }
  void Soak();
  void OwnChoices();
  void Edges();
  void Launched();
  void StepsDown();
  void Relieved();
  // A kill -9: the journal stays.
  void KillDorv() {
    ::kill(static_cast<pid_t>(api.pid), SIGKILL);
    Wait(dorv, 15s);
    Stop(dorv);
  }
};

TEST_F(BandApp, HeldWorkSitsInDorvsIdleGroupUntilSteeringOffQuitOrRecovery) {
  work_t work(home.path);
  ASSERT_TRUE(work.FindOwn());
  Settings(true);
  Launch();
  ASSERT_TRUE(Held(work, 20s)) << ReadFile(home.LogFile());
  // The first CPU is kept for the person. A process enters dorv's group a moment before its
  // fence reaches it (and a child it forks then is fenced when it is held at the next tick),
  // so this holds once the holds under way are done.
  std::string unfenced;
  EXPECT_TRUE(WaitFor(
      [&] {
        unfenced.clear();
        for (pid_t pid : SessionOf(work.pid)) {
          if (CpuGroupOf(pid).find("dorv-idle-") == std::string::npos) continue;
          for (pid_t tid : Tasks(pid))
            if (MaskOf(tid) & 1) unfenced += " " + std::to_string(tid);
        }
        return unfenced.empty();
      },
      10s))
      << "threads on the first CPU in dorv's group:" << unfenced << "\n"
      << Where(work);

  Ask(api, "POST", "/steering?on=0");
  EXPECT_TRUE(WaitFor([&] { return LeftOn(work).Clean(); }, 10s)) << Text(LeftOn(work)) << "\n"
                                                                  << Where(work);

  Ask(api, "POST", "/steering?on=1");
  ASSERT_TRUE(Held(work, 20s));
  ASSERT_EQ(::kill(static_cast<pid_t>(api.pid), SIGTERM), 0);
  EXPECT_EQ(Wait(dorv, 15s), std::optional<int>(0));
  EXPECT_TRUE(LeftOn(work).Clean()) << "quit: " << Text(LeftOn(work)) << "\n"
                                    << Where(work) << ReadFile(home.LogFile());

  Launch();
  ASSERT_TRUE(Held(work, 20s));
  KillDorv();
  EXPECT_GT(LeftOn(work).held, 0) << "nothing could put it back yet";
  SteeringOffAtStart();
  Launch();
  EXPECT_TRUE(WaitFor([&] { return LeftOn(work).Clean(); }, 30s))
      << "recovery: " << Text(LeftOn(work)) << "\n"
      << Where(work);
}

// A CPU list for taskset: "first-last" of a mask that runs from one CPU to another.
std::string CpuList(uint64_t mask) {
  int first = __builtin_ctzll(mask), last = 63 - __builtin_clzll(mask);
  return std::to_string(first) + "-" + std::to_string(last);
}

// How many times dorv has relieved starving work, by its log.
int Reliefs(const home_t& home) {
  const std::string log = ReadFile(home.LogFile());
  int count = 0;
  for (size_t at = log.find("relieved for"); at != std::string::npos;
       at = log.find("relieved for", at + 1))
    ++count;
  return count;
}

// A job of the work's user, in a session of its own, whose programs chose their own levers:
// held programs (named by the test's rule) that run SCHED_IDLE, or on a mask equal to the
// fence, by their own choice; never-held siblings pinned or idle; children of held work that
// pinned or idled themselves, before the hold and (one pinned) after it began. Each time the
// test makes a file go1, go2, ... the job's shell, which is never held, starts two more
// siblings while the work is held: one idle, one on the fence's CPUs. Each process is told
// apart by a marker in its arguments.
struct ownJob_t {
  pid_t pid = -1;
  explicit ownJob_t(const std::string& home) {
    const std::string dir = home + "/own";
    const std::string program = WorkProgram(home, "own");
    const std::string spin = "while :; do :; done";
    const std::string p = program;
    const std::string script =
        p + " -c ': plain; " + spin + "' & chrt -i 0 " + p + " -c ': ownidle; " + spin +
        "' & taskset -c " + CpuList(FocusFence()) + " " + p + " -c ': ownmask; " + spin + "' & " +
        p + " -c ': pinned; " + spin + "' & taskset -c " + CpuList(AllCpus() & ~0x3Full) +
        " sleep 100010 & chrt -i 0 sleep 100011 & " + p +
        " -c ': parent; taskset -c 2-3 sleep 100020 & chrt -i 0 sleep 100021 & sleep 4; "
        "taskset -c 2-3 sleep 100030 & wait' & n=1; while :; do if [ -e " +
        dir + "/go$n ]; " + "then chrt -i 0 sleep 100050 & taskset -c " + CpuList(FocusFence()) +
        " sleep 100051 & n=$((n+1)); fi; sleep 0.1; done";
    pid = StartJob("/bin/sh", {"-c", script});
  }
  ~ownJob_t() {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

std::string CmdlineOf(pid_t pid) {
  std::string text = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// Whether `pid` is the process of the job that `marker` names: a sleep by its whole command
// line, a held program by the script it was given.
bool Is(pid_t pid, const std::string& marker) {
  const std::string cmd = CmdlineOf(pid);
  if (marker.starts_with("sleep")) return cmd == marker + " ";
  return cmd.find("-c " + marker) != std::string::npos;
}

// What each process of the job must have whenever dorv holds none of it: its own choices.
// Gives what differs, empty when all is as it should be.
// `pinned`: the test has pinned ": pinned" to CPUs 2-3.
std::string OwnChoicesDiffer(const ownJob_t& job, bool pinned = true) {
  struct want_t {
    const char* marker;
    int policy;
    uint64_t mask;
    bool late = false;  // started after a pause, or only once the test asks: may not be there
  };
  const want_t wants[] = {
      {": plain;", SCHED_OTHER, AllCpus()},
      {": ownidle;", SCHED_IDLE, AllCpus()},
      {": ownmask;", SCHED_OTHER, FocusFence()},
      {": pinned;", SCHED_OTHER, pinned ? 0xC : AllCpus()},
      {"sleep 100010", SCHED_OTHER, AllCpus() & ~0x3Full},
      {"sleep 100011", SCHED_IDLE, AllCpus()},
      {": parent;", SCHED_OTHER, AllCpus()},
      {"sleep 100020", SCHED_OTHER, 0xC},
      {"sleep 100021", SCHED_IDLE, AllCpus()},
      {"sleep 100030", SCHED_OTHER, 0xC, true},
      {"sleep 100050", SCHED_IDLE, AllCpus(), true},
      {"sleep 100051", SCHED_OTHER, FocusFence(), true},
  };
  std::string differ;
  const std::vector<pid_t> pids = SessionOf(job.pid);
  for (const want_t& w : wants) {
    int found = 0;
    for (pid_t pid : pids) {
      if (!Is(pid, w.marker)) continue;
      ++found;
      for (pid_t tid : Tasks(pid)) {
        const int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
        const uint64_t mask = MaskOf(tid);
        if (policy == w.policy && mask == w.mask && !DorvsGroup(CpuGroupOf(pid))) continue;
        char line[160];
        std::snprintf(line, sizeof line, "%s (pid %d, thread %d): policy %d mask %llx group %s\n",
                      w.marker, pid, tid, policy, static_cast<unsigned long long>(mask),
                      CpuGroupOf(pid).c_str());
        differ += line;
      }
    }
    if (found == 0 && !w.late) differ += std::string(w.marker) + ": not found\n";
  }
  return differ;
}

pid_t Marked(const ownJob_t& job, const std::string& marker) {
  for (pid_t pid : SessionOf(job.pid))
    if (Is(pid, marker)) return pid;
  return -1;
}

void BandApp::OwnChoices() {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 8) GTEST_SKIP() << "needs 8 CPUs";
  ownJob_t job(home.path);
  // Every process of the job has started and made its choices (on a loaded machine, in any
  // order).
  ASSERT_TRUE(WaitFor([&] { return OwnChoicesDiffer(job, false).empty(); }, 10s))
      << "as the job set them:\n"
      << OwnChoicesDiffer(job, false);
  auto held = [&](bool andPinned = false) {
    Ask(api, "POST", "/focus?on=1");
    // The first time, the worker the person pins below as well: a pin before its hold would be
    // the original dorv keeps, not a change while held.
    const pid_t plain = Marked(job, ": plain;"), pinned = Marked(job, ": pinned;");
    auto fenced = [](pid_t pid) { return InBand(pid) && MaskOf(pid) == FocusFence(); };
    return WaitFor([&] { return fenced(plain) && (!andPinned || fenced(pinned)); }, 20s);
  };
  // Two more never-held siblings from the job's shell while the work is held, the n-th pair.
  auto siblings = [&](int n) {
    std::ofstream(home.path + "/own/go" + std::to_string(n)).put('\n');
    auto count = [&](const char* marker) {
      const std::vector<pid_t> pids = SessionOf(job.pid);
      return std::count_if(pids.begin(), pids.end(), [&](pid_t pid) { return Is(pid, marker); });
    };
    return WaitFor([&] { return count("sleep 100050") == n && count("sleep 100051") == n; }, 10s);
  };
  Settings(true);
  Launch();
  ASSERT_TRUE(held(true)) << ReadFile(home.LogFile());
  ASSERT_TRUE(siblings(1));
  // Pinned while held, by the person (taskset -p): theirs from the next recheck on.
  const pid_t pinned = Marked(job, ": pinned;");
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(2, &set), CPU_SET(3, &set);
  ASSERT_EQ(sched_setaffinity(pinned, sizeof set, &set), 0);
  EXPECT_TRUE(WaitFor(
      [&] { return ReadFile(home.LogFile()).find("of its own choosing") != std::string::npos; },
      20s))
      << ReadFile(home.LogFile());
  EXPECT_EQ(MaskOf(pinned), 0xCu) << "not fenced again";

  Ask(api, "POST", "/steering?on=0");
  EXPECT_TRUE(WaitFor([&] { return OwnChoicesDiffer(job).empty(); }, 10s)) << "steering off:\n"
                                                                           << OwnChoicesDiffer(job);

  Ask(api, "POST", "/steering?on=1");
  ASSERT_TRUE(held());
  ASSERT_TRUE(siblings(2));
  ASSERT_EQ(::kill(static_cast<pid_t>(api.pid), SIGTERM), 0);
  EXPECT_EQ(Wait(dorv, 15s), std::optional<int>(0));
  EXPECT_EQ(OwnChoicesDiffer(job), "") << "quit";

  Launch();
  ASSERT_TRUE(held());
  ASSERT_TRUE(siblings(3));
  KillDorv();
  SteeringOffAtStart();
  Launch();
  EXPECT_TRUE(WaitFor([&] { return OwnChoicesDiffer(job).empty(); }, 30s))
      << "recovery:\n"
      << OwnChoicesDiffer(job) << ReadFile(home.LogFile());
  EXPECT_EQ(ReadFile(home.LogFile()).find("changed after dorv"), std::string::npos)
      << ReadFile(home.LogFile());
}

// A job of the work's user, in a session of its own, whose shell (never held) runs held
// programs that leave work behind in the band, as agents' builds do. Each round n, once the
// test makes the file start<n>, the shell starts a held program ("ninja n") that, at go<n>, forks
// a busy worker and exits, and the shell itself starts a fork-and-exit worker idle by its own
// choice; at go<n> too, held work starts a daemon (fork, setsid, fork) and a fork-and-exit
// worker, and at moved<n>, once the test has moved the fence, a second one. From the start,
// a held program runs two programs seen in its first hold's tick, one idle and one on the
// fence's CPUs by their own choice. Every process is told apart by its arguments.
struct edgeJob_t {
  pid_t pid = -1;
  std::string dir;
  explicit edgeJob_t(const std::string& home) : dir(home + "/edge") {
    const std::string p = WorkProgram(home, "edge");
    const std::string wait = "while [ ! -e " + dir + "/$1$n ]; do sleep 0.1; done";
    Write("spin.sh", "while :; do :; done\n");
    Write("stage.sh", "chrt -i 0 " + p + " " + dir + "/spin.sh idle & taskset -c " +
                          CpuList(FocusFence()) + " " + p + " " + dir + "/spin.sh fenced & wait\n");
    Write("await.sh", wait + "\n");
    const std::string await = ". " + dir + "/await.sh";
    Write("ninja.sh", "n=$1; set -- go; " + await + "; sh " + dir + "/spin.sh worker $n &\n");
    Write("daemons.sh", "n=1; while :; do set -- go; " + await + "; (setsid sh -c 'sh \"$0\" " +
                            "\"$1\" &' " + dir + "/spin.sh \"daemon $n\" &); n=$((n+1)); done\n");
    Write("forker.sh", "n=1; while :; do set -- go; " + await +
                           "; (sleep 73110$n &); set -- moved; " + await +
                           "; (sleep 73120$n &); n=$((n+1)); done\n");
    Write("shell.sh", p + " " + dir + "/stage.sh & " + p + " " + dir + "/daemons.sh & " + p + " " +
                          dir + "/forker.sh & n=1; while :; do set -- start; " + await + "; " + p +
                          " " + dir + "/ninja.sh $n & set -- go; " + await +
                          "; (chrt -i 0 sleep 73130$n &); n=$((n+1)); done\n");
    pid = StartJob("/bin/sh", {dir + "/shell.sh"});
  }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(dir + "/" + name) << text;
  }
  void Mark(const std::string& name) const { Write(name, "\n"); }
  // The processes of the job, daemons in sessions of their own too: each names the job's folder.
  std::vector<pid_t> Procs() const {
    std::vector<pid_t> found;
    for (const procIds_t& p : ProcIds())
      if (p.state != "Z" && CmdlineOf(p.pid).find(dir + "/") != std::string::npos)
        found.push_back(p.pid);
    return found;
  }
  // The process whose arguments are exactly `words`, with the job's folder for "@".
  pid_t Find(const std::string& words) const {
    std::string want = words;
    for (size_t at = want.find('@'); at != std::string::npos; at = want.find('@'))
      want.replace(at, 1, dir);
    for (const procIds_t& p : ProcIds())
      if (p.state != "Z" && CmdlineOf(p.pid) == want + " ") return p.pid;
    return -1;
  }
  ~edgeJob_t() {
    ::kill(-pid, SIGKILL);
    for (pid_t p : Procs()) ::kill(p, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// What differs, on every thread, from what `pid` (found by `what`) must have with nothing held.
std::string Differs(pid_t pid, const std::string& what, int policy, uint64_t mask) {
  if (pid < 0) return what + ": not found\n";
  std::string differ;
  for (pid_t tid : Tasks(pid)) {
    if (Ended(pid, tid)) continue;
    const int now = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
    const std::string group = CpuGroupOf(pid);
    if (now == policy && MaskOf(tid) == mask && !DorvsGroup(group)) continue;
    char line[200];
    std::snprintf(line, sizeof line, "%s (pid %d, thread %d): policy %d mask %llx group %s\n",
                  what.c_str(), pid, tid, now, static_cast<unsigned long long>(MaskOf(tid)),
                  group.c_str());
    differ += line;
  }
  return differ;
}

// Each process of the job: its arguments, when it started, its CPU group, mask and policy.
template <typename job_t>
std::string Listing(const job_t& job) {
  std::string text;
  for (pid_t pid : job.Procs()) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.rfind(')') == std::string::npos) continue;  // ended since it was found
    char line[400];
    std::snprintf(line, sizeof line, "  %d %s| ppid %s started %.2f group %s mask %llx policy %d\n",
                  pid, CmdlineOf(pid).c_str(), stat.substr(stat.rfind(')') + 4, 8).c_str(),
                  StartedAt(stat), CpuGroupOf(pid).c_str(),
                  static_cast<unsigned long long>(MaskOf(pid)), sched_getscheduler(pid));
    text += line;
  }
  return text;
}

void BandApp::Edges() {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  if (cores < 4) GTEST_SKIP() << "needs 4 CPUs to move the fence";
  const uint64_t lastCpu = uint64_t(1) << (cores - 1);
  edgeJob_t job(home.path);
  const std::string p = "@/" + WorkName();
  const auto find = [&](const std::string& words) { return job.Find(words); };
  // The two programs that chose their own levers have made their choices before dorv starts:
  // were their parent held an instant before they started, or one seen before chrt or taskset
  // had set its levers, the idle or the fence it then chose would be the very levers held work
  // passes on, and nothing could tell the two apart.
  ASSERT_TRUE(WaitFor(
      [&] {
        const pid_t idle = find(p + " @/spin.sh idle"), fenced = find(p + " @/spin.sh fenced");
        return idle > 0 && fenced > 0 && sched_getscheduler(idle) == SCHED_IDLE &&
               MaskOf(fenced) == FocusFence();
      },
      10s))
      << Listing(job);
  Settings(true);
  Launch();
  Ask(api, "POST", "/focus?on=1");
  ASSERT_TRUE(WaitFor([&] { return InBand(find(p + " @/forker.sh")); }, 20s))
      << ReadFile(home.LogFile());
  // Round n: held work leaves work behind in the band, before and after the fence moves.
  const auto leave = [&](int n) {
    const std::string r = std::to_string(n);
    Ask(api, "POST", "/reserve?n=2");
    const pid_t forker = find(p + " @/forker.sh");
    if (!WaitFor([&] { return MaskOf(forker) == FocusFence(); }, 20s)) return false;
    job.Mark("start" + r);
    if (!WaitFor([&] { return InBand(find(p + " @/ninja.sh " + r)); }, 20s)) return false;
    job.Mark("go" + r);
    // Born in the band. Where dorv saw one while its parent still lived (on a loaded machine
    // a starved parent exits late), it held it as that parent's child and, once its parent had
    // gone, gave it back its own levers: either way it has to end up as it was before dorv.
    const std::string born[] = {"sh @/spin.sh worker " + r, "sh @/spin.sh daemon " + r,
                                "sleep 73110" + r, "sleep 73130" + r};
    if (!WaitFor(
            [&] {
              return std::all_of(std::begin(born), std::end(born),
                                 [&](const std::string& w) { return find(w) > 0; }) &&
                     find(p + " @/ninja.sh " + r) < 0;
            },
            20s))
      return false;
    Ask(api, "POST", "/reserve?n=" + std::to_string(cores - 1));
    if (!WaitFor([&] { return MaskOf(forker) == lastCpu; }, 20s)) return false;
    job.Mark("moved" + r);
    return WaitFor([&] { return find("sleep 73120" + r) > 0; }, 20s);
  };
  // What differs from each process's own once nothing is held.
  const auto differ = [&](int n) {
    const std::string r = std::to_string(n);
    std::string d;
    for (const std::string& w :
         {"sh @/spin.sh worker " + r, "sh @/spin.sh daemon " + r, "sleep 73110" + r,
          "sleep 73120" + r, p + " @/forker.sh", p + " @/daemons.sh", p + " @/stage.sh"})
      d += Differs(find(w), w, SCHED_OTHER, AllCpus());
    d += Differs(find(p + " @/spin.sh idle"), "idle by its own choice", SCHED_IDLE, AllCpus());
    d += Differs(find(p + " @/spin.sh fenced"), "on the fence's CPUs by its own choice",
                 SCHED_OTHER, FocusFence());
    // With the thread lever alone nothing tells this one from the band's, which does not outlive
    // dorv; outside dorv's group its idle is its own.
    if (!threadLever)
      d += Differs(find("sleep 73130" + r), "the shell's worker, idle of its own", SCHED_IDLE,
                   AllCpus());
    return d;
  };
  // The round's work ends: this test started it.
  const auto end = [&](int n) {
    const std::string r = std::to_string(n);
    for (const std::string& w : {"sh @/spin.sh worker " + r, "sh @/spin.sh daemon " + r,
                                 "sleep 73110" + r, "sleep 73120" + r, "sleep 73130" + r})
      if (const pid_t pid = find(w); pid > 0) ::kill(pid, SIGKILL);
  };

  ASSERT_TRUE(leave(1)) << Listing(job) << ReadFile(home.LogFile());
  Ask(api, "POST", "/steering?on=0");
  EXPECT_TRUE(WaitFor([&] { return differ(1).empty(); }, 10s))
      << "steering off:\n"
      << differ(1) << Listing(job) << ReadFile(home.LogFile());
  end(1);

  Ask(api, "POST", "/steering?on=1");
  ASSERT_TRUE(leave(2)) << Listing(job) << ReadFile(home.LogFile());
  ASSERT_EQ(::kill(static_cast<pid_t>(api.pid), SIGTERM), 0);
  EXPECT_EQ(Wait(dorv, 15s), std::optional<int>(0));
  EXPECT_EQ(differ(2), "") << "quit:\n" << Listing(job) << ReadFile(home.LogFile());
  end(2);

  Settings(true);
  Launch();
  Ask(api, "POST", "/focus?on=1");
  ASSERT_TRUE(leave(3)) << Listing(job) << ReadFile(home.LogFile());
  const std::string journal = [&] {
    KillDorv();
    return ReadFile(home.DataDir() + "/touched.json");
  }();
  SteeringOffAtStart();
  Launch();
  EXPECT_TRUE(WaitFor([&] { return differ(3).empty(); }, 30s))
      << "recovery:\n"
      << differ(3) << Listing(job) << "journal at the kill: " << journal << "\n"
      << ReadFile(home.LogFile());
  end(3);
}

TEST_F(BandApp, WhatHeldWorkLeftBehindGoesBackAtSteeringOffQuitAndRecovery) { Edges(); }

TEST_F(BandApp, WhatHeldWorkLeftBehindGoesBackWithTheThreadLeverAlone) {
  threadLever = true;
  Edges();
}

TEST_F(BandApp, AProgramsOwnChoicesSurviveSteeringOffQuitAndRecovery) { OwnChoices(); }

// Programs a launcher started and left (their parent exits at once, in a session of their own),
// started after the user's work was held under Focus, each with a choice of its own made before
// dorv can see it: one pinned to the fence's CPUs, one idle, and one that the test's rule holds,
// pinned to the fence's CPUs as well. None took anything from the band: steering off, a quit and
// a recovery leave each with what it chose.
void BandApp::Launched() {
  work_t work(home.path);
  ASSERT_TRUE(work.FindOwn());
  Settings(true);
  Launch();
  ASSERT_TRUE(Held(work, 20s)) << ReadFile(home.LogFile());
  // The fence, as held work has it.
  uint64_t fence = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const procIds_t& p : ProcIds())
          if (work.Has(p) && !Own(work, p) && InBand(p.pid) && MaskOf(p.pid) != AllCpus())
            fence = MaskOf(p.pid);
        return fence != 0;
      },
      20s))
      << Where(work);
  const std::string cpus = CpuList(fence);
  const std::string program = home.path + "/work/" + WorkName();
  const std::string launcher = "(taskset -c " + cpus +
                               " sleep 73150 &); (chrt -i 0 sleep 73160 &); " + "(taskset -c " +
                               cpus + " " + program + " -c ': launched; while :; do :; done' &)";
  {
    child_t started = Start({"setsid", "setpriv", "--reuid=4242", "--regid=4242", "--clear-groups",
                             "sh", "-c", launcher},
                            home.path, home.path + "/launcher.out");
    Wait(started, 10s);
  }
  struct launched_t {
    ~launched_t() {
      for (const procIds_t& p : ProcIds()) {
        const std::string cmd = CmdlineOf(p.pid);
        if (cmd == "sleep 73150 " || cmd == "sleep 73160 " ||
            cmd.find("-c : launched;") != std::string::npos)
          ::kill(p.pid, SIGKILL);
      }
    }
  } launched;
  const auto find = [](const std::string& marker) {
    for (const procIds_t& p : ProcIds())
      if (p.state != "Z" && (CmdlineOf(p.pid) == marker + " " ||
                             CmdlineOf(p.pid).find("-c " + marker) != std::string::npos))
        return p.pid;
    return pid_t(-1);
  };
  const auto differ = [&] {
    std::string d =
        Differs(find("sleep 73150"), "pinned by its launcher", SCHED_OTHER, fence) +
        Differs(find(": launched;"), "held, pinned by its launcher", SCHED_OTHER, fence);
    // With the thread lever alone this one can't be told from a daemon of held work that has
    // every CPU (held work dorv did not fence), whose band does not outlive dorv; outside dorv's
    // group its idle is its own.
    if (!threadLever)
      d += Differs(find("sleep 73160"), "idle by its launcher", SCHED_IDLE, AllCpus());
    return d;
  };
  // The held one is held while the others run beside it.
  ASSERT_TRUE(WaitFor([&] { return find("sleep 73160") > 0 && InBand(find(": launched;")); }, 20s))
      << ReadFile(home.LogFile());

  Ask(api, "POST", "/steering?on=0");
  EXPECT_TRUE(WaitFor([&] { return differ().empty() && LeftOn(work).Clean(); }, 10s))
      << "steering off:\n"
      << differ() << Text(LeftOn(work)) << "\n"
      << ReadFile(home.LogFile());

  Ask(api, "POST", "/steering?on=1");
  ASSERT_TRUE(Held(work, 20s));
  ASSERT_TRUE(WaitFor([&] { return InBand(find(": launched;")); }, 20s));
  ASSERT_EQ(::kill(static_cast<pid_t>(api.pid), SIGTERM), 0);
  EXPECT_EQ(Wait(dorv, 15s), std::optional<int>(0));
  EXPECT_EQ(differ(), "") << "quit:\n" << ReadFile(home.LogFile());

  Launch();
  ASSERT_TRUE(Held(work, 20s));
  ASSERT_TRUE(WaitFor([&] { return InBand(find(": launched;")); }, 20s));
  KillDorv();
  SteeringOffAtStart();
  Launch();
  EXPECT_TRUE(WaitFor([&] { return differ().empty() && LeftOn(work).Clean(); }, 30s))
      << "recovery:\n"
      << differ() << Text(LeftOn(work)) << "\n"
      << ReadFile(home.LogFile());
}

TEST_F(BandApp, ALaunchersProgramsKeepTheirOwnChoices) { Launched(); }

TEST_F(BandApp, ALaunchersProgramsKeepTheirOwnChoicesWithTheThreadLeverAlone) {
  threadLever = true;
  Launched();
}

// A job of the work's user, in a session of its own, whose shell (never held) runs a busy loop
// per CPU beside held work, busy itself, that forks all along: workers waited for and workers
// whose parent exits at once.
struct forkJob_t {
  pid_t pid = -1;
  explicit forkJob_t(const std::string& home) {
    const std::string program = WorkProgram(home, "forks");
    std::string script;
    for (long i = 0; i < sysconf(_SC_NPROCESSORS_ONLN); ++i) script += "(while :; do :; done) & ";
    const std::string count = "i=0; while [ $i -lt 3000 ]; do i=$((i+1)); done";
    // Busy itself, and forking at every round: a worker waited for and one whose parent exits.
    script += program + " -c 'while :; do " + count + "; /bin/true; ( (sleep 2) & ); done' & wait";
    pid = StartJob("/bin/sh", {"-c", script});
  }
  // What dorv left changed on the job's processes, one line each; empty when nothing.
  std::string Left() const {
    std::string left;
    for (const procIds_t& p : ProcIds()) {
      if (p.session != pid || p.state == "Z" || p.state == "X") continue;
      for (pid_t tid : Tasks(p.pid)) {
        if (Ended(p.pid, tid)) continue;
        const int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
        const uint64_t mask = MaskOf(tid);
        const std::string group = CpuGroupOf(p.pid);
        if ((policy == SCHED_OTHER || policy < 0) && (mask == AllCpus() || mask == 0) &&
            !DorvsGroup(group))
          continue;
        std::ostringstream line;
        line << CmdlineOf(p.pid) << "(pid " << p.pid << ", parent " << p.ppid << ", thread " << tid
             << "): policy " << policy << " mask " << std::hex << mask << std::dec << " group "
             << group << "\n";
        left += line.str();
      }
    }
    return left;
  }
  ~forkJob_t() {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// Forking work held and let out of the fence over and over (Focus off, a step down to the band
// alone, and on again), and relieved where it starves, forking all along, so its forks cross
// its ways out of the band and back. Once steering goes off, and after a quit, nothing of it is
// left in the band.
void BandApp::StepsDown() {
  forkJob_t job(home.path);
  const auto held = [&] {
    return WaitFor(
        [&] {
          for (const procIds_t& p : ProcIds())
            if (p.session == job.pid && InBand(p.pid) && MaskOf(p.pid) != AllCpus()) return true;
          return false;
        },
        20s);
  };
  const auto toggle = [&](int times) {
    for (int i = 0; i < times; ++i) {
      Ask(api, "POST", "/focus?on=0");
      std::this_thread::sleep_for(1200ms);
      Ask(api, "POST", "/focus?on=1");
      if (!held()) return false;
    }
    return true;
  };
  Settings(true);
  Launch();
  Ask(api, "POST", "/focus?on=1");
  ASSERT_TRUE(held()) << ReadFile(home.LogFile());
  ASSERT_TRUE(toggle(4)) << ReadFile(home.LogFile());
  Ask(api, "POST", "/steering?on=0");
  EXPECT_TRUE(WaitFor([&] { return job.Left().empty(); }, 10s))
      << "steering off:\n"
      << job.Left() << ReadFile(home.LogFile());

  Ask(api, "POST", "/steering?on=1");
  ASSERT_TRUE(held()) << ReadFile(home.LogFile());
  ASSERT_TRUE(toggle(3)) << ReadFile(home.LogFile());
  ASSERT_EQ(::kill(static_cast<pid_t>(api.pid), SIGTERM), 0);
  EXPECT_EQ(Wait(dorv, 15s), std::optional<int>(0));
  EXPECT_EQ(job.Left(), "") << "quit\n" << ReadFile(home.LogFile());
}

TEST_F(BandApp, ForksAcrossAStepDownGoBackWithTheirWork) { StepsDown(); }

TEST_F(BandApp, ForksAcrossAStepDownGoBackWithTheirWorkWithTheThreadLeverAlone) {
  threadLever = true;
  StepsDown();
}

// A job of the work's user, in a session of its own, whose held program, busy all along (so,
// starved, it never stops wanting a CPU), starts a daemon (fork, setsid, fork: how dev servers and
// watchers detach) after every 200 ms or so of its own work, beside a busy loop. Each time the test
// makes the file go<n>, the job's shell, which is never held, starts a program it pins to the
// fence's CPUs itself, whose parent exits at once.
struct reliefJob_t {
  pid_t pid = -1;
  std::string dir;
  explicit reliefJob_t(const std::string& home) : dir(home + "/relief") {
    const std::string p = WorkProgram(home, "relief");
    const std::string count = "i=0; while [ $i -lt 150000 ]; do i=$((i+1)); done";
    std::ofstream(dir + "/work.sh") << "sh -c 'while :; do :; done' & while :; do (setsid sh -c '"
                                    << Daemon() << " &' &); " << count << "; done\n";
    const std::string script = p + " " + dir + "/work.sh & n=1; while :; do if [ -e " + dir +
                               "/go$n ]; then (taskset -c " + CpuList(FocusFence()) +
                               " sleep 73180$n &); n=$((n+1)); fi; sleep 0.1; done";
    pid = StartJob("/bin/sh", {"-c", script}, FocusFence());
  }
  // The daemon's command, named by this test's pid.
  static std::string Daemon() { return "sleep 60 0.2" + std::to_string(::getpid()); }
  // The job's processes: its session and its daemons.
  std::vector<pid_t> Procs() const {
    std::vector<pid_t> found;
    for (const procIds_t& p : ProcIds())
      if (p.state != "Z" &&
          ((p.session == pid && !IsStarver(p.pid)) || CmdlineOf(p.pid) == Daemon() + " "))
        found.push_back(p.pid);
    return found;
  }
  std::vector<pid_t> Daemons() const {
    std::vector<pid_t> found;
    for (pid_t p : Procs())
      if (CmdlineOf(p) == Daemon() + " ") found.push_back(p);
    return found;
  }
  pid_t Pinned(int n) const {
    for (pid_t p : Procs())
      if (CmdlineOf(p) == "sleep 73180" + std::to_string(n) + " ") return p;
    return -1;
  }
  ~reliefJob_t() {
    ::kill(-pid, SIGKILL);
    for (pid_t p : Procs()) ::kill(p, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

// Held work under Focus, starving on the fence's CPUs beside root's busy loops, is relieved again
// and again, and starts daemons while relieved as well as while held. Steering off, a quit and a
// kill -9 with a recovery leave none of its processes in the band, in dorv's groups or on the
// fence; a program the job's own shell pinned to the fence's CPUs while the work was relieved
// keeps its mask.
void BandApp::Relieved() {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 4) GTEST_SKIP() << "needs 4 CPUs for a fence";
  Settings(true);
  Launch();
  Ask(api, "POST", "/focus?on=1");
  reliefJob_t job(home.path);
  // Each process of the job that differs from what it had before dorv, with the shell's pinned
  // programs up to the n-th.
  const auto left = [&](int n) {
    std::vector<pid_t> pinnedOnes;
    for (int k = 1; k <= n; ++k) pinnedOnes.push_back(job.Pinned(k));
    std::string d;
    for (pid_t pid : job.Procs()) {
      const bool pinned = std::find(pinnedOnes.begin(), pinnedOnes.end(), pid) != pinnedOnes.end();
      // With the thread lever alone, a program of the work's user started during a relief on
      // the fence's CPUs is taken for the relieved work's: only dorv's groups tell them apart.
      if (pinned && threadLever) continue;
      d += Differs(pid, CmdlineOf(pid), SCHED_OTHER, pinned ? FocusFence() : AllCpus());
    }
    for (int k = 1; k <= n && !threadLever; ++k)
      if (pinnedOnes[k - 1] < 0) d += "the shell's pinned program " + std::to_string(k) + " gone\n";
    return d;
  };
  // Held work relieved, with daemons started while relieved: in dorv's relief group, or, with the
  // thread lever alone, on the fence without SCHED_IDLE. Then the n-th pinned program.
  const auto relieved = [&](int n) {
    const int before = Reliefs(home);
    const bool seen = WaitFor(
        [&] {
          if (Reliefs(home) <= before) return false;
          for (pid_t d : job.Daemons()) {
            if (threadLever ? MaskOf(d) == FocusFence() &&
                                  (sched_getscheduler(d) & ~SCHED_RESET_ON_FORK) == SCHED_OTHER
                            : CpuGroupOf(d).find("dorv-relief-") != std::string::npos)
              return true;
          }
          return false;
        },
        30s);
    if (!seen) return false;
    std::ofstream(job.dir + "/go" + std::to_string(n)).put('\n');
    return WaitFor([&] { return job.Pinned(n) > 0; }, 10s);
  };
  ASSERT_TRUE(relieved(1)) << Listing(job) << ReadFile(home.LogFile());
  Ask(api, "POST", "/steering?on=0");
  EXPECT_TRUE(WaitFor([&] { return left(1).empty(); }, 10s)) << "steering off:\n"
                                                             << left(1) << ReadFile(home.LogFile());

  Ask(api, "POST", "/steering?on=1");
  ASSERT_TRUE(relieved(2)) << Listing(job) << ReadFile(home.LogFile());
  ASSERT_EQ(::kill(static_cast<pid_t>(api.pid), SIGTERM), 0);
  EXPECT_EQ(Wait(dorv, 15s), std::optional<int>(0));
  EXPECT_EQ(left(2), "") << "quit\n" << ReadFile(home.LogFile());

  Launch();
  Ask(api, "POST", "/focus?on=1");
  ASSERT_TRUE(relieved(3)) << Listing(job) << ReadFile(home.LogFile());
  const std::string journal = [&] {
    KillDorv();
    return ReadFile(home.DataDir() + "/touched.json");
  }();
  SteeringOffAtStart();
  Launch();
  EXPECT_TRUE(WaitFor([&] { return left(3).empty(); }, 30s))
      << "recovery:\n"
      << left(3) << "journal at the kill: " << journal << "\n"
      << ReadFile(home.LogFile());
}

TEST_F(BandApp, DaemonsOfRelievedWorkGoBackAndTheShellsPinnedProgramKeepsItsMask) { Relieved(); }

TEST_F(BandApp, DaemonsOfRelievedWorkGoBackWithTheThreadLeverAlone) {
  threadLever = true;
  Relieved();
}

TEST_F(BandApp, AProgramsOwnChoicesSurviveWithTheThreadLeverAlone) {
  threadLever = true;
  OwnChoices();
}

TEST_F(BandApp, CrashSoakKilledAtRandomInstantsLeavesNothingBehind) { Soak(); }

TEST_F(BandApp, CrashSoakWithTheThreadLeverAloneLeavesNothingBehind) {
  threadLever = true;
  Soak();
}

void BandApp::Soak() {
  const char* wanted = std::getenv("DORV_SOAK_KILLS");
  const int kills = wanted ? std::max(1, std::atoi(wanted)) : 5;
  // Root's loops on the fence's CPUs: held work starves there and is relieved, again and again,
  // so a kill also comes while work is relieved, and daemons start while it is.
  work_t work(home.path, FocusFence());
  ASSERT_TRUE(work.FindOwn());
  std::mt19937 random(std::random_device{}());
  // Past the three starved seconds after which held work is relieved, as often as before them.
  std::uniform_int_distribution<int> instant(0, 6000);
  left_t total;
  int heldAtKill = 0;
  for (int round = 0; round < kills; ++round) {
    Settings(true);
    Launch();
    Held(work, 20s);
    std::this_thread::sleep_for(std::chrono::milliseconds(instant(random)));
    KillDorv();
    const double killed = Uptime();
    const bool journal = Exists(home.DataDir() + "/touched.json");
    const std::string written = ReadFile(home.DataDir() + "/touched.json");
    heldAtKill += journal;
    SteeringOffAtStart();
    Launch();
    const double recovered = Uptime();
    WaitFor([&] { return LeftOn(work).Clean(); }, 30s);
    const left_t left = LeftOn(work);
    std::printf("kill %d (%s): %s\n", round + 1, journal ? "work held" : "nothing held",
                Text(left).c_str());
    if (!left.Clean())
      std::printf("%skilled at %.2f, put back by %.2f\njournal at the kill: %s\n%s\n",
                  Where(work).c_str(), killed, recovered, written.c_str(),
                  ReadFile(home.LogFile()).c_str());
    std::fflush(stdout);
    total.idleThreads += left.idleThreads, total.groups += left.groups, total.masks += left.masks;
    total.own += left.own;
    Stop(dorv);
  }
  const int reliefs = Reliefs(home);
  std::printf("soak (%s): %d kills (%d with work held, %d reliefs): %s left\n",
              threadLever ? "thread lever alone" : "CPU group", kills, heldAtKill, reliefs,
              Text(total).c_str());
  EXPECT_TRUE(total.Clean()) << Text(total);
}

}  // namespace
}  // namespace dorv_test
