// The helper modes of the test binary and the code that starts them. (The file name ends in
// _test.cpp so that the test build picks it up.)
#include "machine/children.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "d_local/records.h"
#include "machine/d_os/linux/procfs.h"
#include "machine/d_os/os.h"
#include "machine/d_os/signals.h"

#ifndef SCHED_RESET_ON_FORK
#define SCHED_RESET_ON_FORK 0x40000000
#endif

namespace dorv_test {
namespace {

using namespace dorv_lib;

void Say(const std::string& line) {
  std::string text = line + "\n";
  ssize_t ignored = write(1, text.data(), text.size());
  (void)ignored;
}

[[noreturn]] void SleepForever() {
  for (;;) pause();
}

// threads N [sleep|spin|batch|resetfork|leaderexits]: N more threads; "batch" makes the first
// of them SCHED_BATCH and "resetfork" gives it SCHED_RESET_ON_FORK; with "leaderexits" the main
// thread ends after "ready" while the others run on.
int HelperThreads(const std::vector<std::string>& a) {
  int n = a.size() > 0 ? std::atoi(a[0].c_str()) : 0;
  std::string kind = a.size() > 1 ? a[1] : "sleep";
  std::atomic<int> started{0};
  for (int i = 0; i < n; ++i) {
    std::thread([kind, i, &started] {
      sched_param p{};
      if (i == 0 && kind == "batch") sched_setscheduler(0, SCHED_BATCH, &p);
      if (i == 0 && kind == "resetfork")
        sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &p);
      started++;
      if (kind == "spin") {
        volatile uint64_t x = 0;
        for (;;) x = x + 1;
      }
      SleepForever();
    }).detach();
  }
  while (started < n) std::this_thread::yield();
  Say("ready");
  // The thread alone ends (no unwinding through the helper's caller, as pthread_exit would do).
  if (kind == "leaderexits") syscall(SYS_exit, 0);
  SleepForever();
}

std::atomic<bool> spawnerAsked{false};

// spawner: keeps starting short-lived threads, so threads come and go during any walk. On
// SIGUSR1 it prints "made" once a thread it began to start after the signal has been started:
// every start that was under way when the signal came has finished by then.
int HelperSpawner(const std::vector<std::string>&) {
  struct sigaction ask {};
  ask.sa_handler = [](int) { spawnerAsked = true; };
  ask.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &ask, nullptr);
  Say("ready");
  for (;;) {
    const bool asked = spawnerAsked.exchange(false);
    std::thread([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }).detach();
    if (asked) Say("made");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Says "ready" and waits for SIGUSR1, which the test may send as soon as it reads "ready".
void ReadyForUsr1() {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  Say("ready");
  int got = 0;
  while (sigwait(&usr1, &got) != 0) {
  }
}

// forkonsignal: says "ready", waits for SIGUSR1, then starts a child that sleeps, prints
// "child PID", and sleeps. The test decides when the fork happens, so the child is born after
// whatever the test did to the parent, never in the middle of it.
int HelperForkOnSignal(const std::vector<std::string>&) {
  ReadyForUsr1();
  pid_t child = fork();
  if (child == 0) SleepForever();
  Say("child " + std::to_string(child));
  SleepForever();
}

int HelperMemory(const std::vector<std::string>& a) {
  size_t mb = a.empty() ? 64 : size_t(std::atoi(a[0].c_str()));
  char* block = static_cast<char*>(std::malloc(mb << 20));
  for (size_t i = 0; i < (mb << 20); i += 4096) block[i] = 1;
  Say("ready");
  SleepForever();
}

// bigfork MB: holds MB of memory in small pages, so that a fork of it takes a while, says "ready",
// and on SIGUSR1 says "forking", forks a child that sleeps, and sleeps.
int HelperBigFork(const std::vector<std::string>& a) {
  const size_t bytes = size_t(a.empty() ? 1024 : std::atoi(a[0].c_str())) << 20;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return 1;
  madvise(block, bytes, MADV_NOHUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  if (madvise(block, bytes, MADV_POPULATE_WRITE) != 0)
#endif
    for (size_t i = 0; i < bytes; i += 4096) static_cast<char*>(block)[i] = 1;
  ReadyForUsr1();
  Say("forking");
  if (fork() == 0) SleepForever();
  SleepForever();
}

std::string ResultText(const std::optional<d_os::osErr_t>& err) {
  return err ? d_os::Os_ErrText(*err) : "ok";
}

// levers PID CREATED PRIORITY...: as this process's user, reads the levers and sets each
// priority in turn; prints "cansteer 0|1", "read X" and one "set X" line each.
int HelperLevers(const std::vector<std::string>& a) {
  uint32_t pid = uint32_t(std::stoul(a.at(0)));
  int64_t created = std::stoll(a.at(1));
  Say(std::string("cansteer ") + (d_os::Os_CanSteer().canSteer ? "1" : "0"));
  auto read = d_os::Os_ReadLevers(pid, created);
  if (auto* err = std::get_if<d_os::osErr_t>(&read)) {
    Say(std::string("read ") + d_os::Os_ErrText(*err));
  } else {
    Say("read " + std::to_string(std::get<d_local::levers_t>(read).priority));
  }
  for (size_t i = 2; i < a.size(); ++i) {
    d_local::levers_t levers;
    levers.priority = uint32_t(std::stoul(a[i]));
    Say("set " + ResultText(d_os::Os_SetLevers(pid, created, levers)));
  }
  Say("done");
  return 0;
}

// cansteer: prints whether this process may steer and the note that says why not.
int HelperCanSteer(const std::vector<std::string>&) {
  const auto& can = d_os::Os_CanSteer();
  Say(std::string("cansteer ") + (can.canSteer ? "1" : "0"));
  if (can.steerNote) Say("note " + *can.steerNote);
  Say("done");
  return 0;
}

// signals: installs the quit signals; prints "quit" from the callback, "errno kept" when a
// signal raised in this thread left errno as it was, then waits to be killed.
int HelperSignals(const std::vector<std::string>&) {
  static std::atomic<int> calls{0};
  std::vector<bool> before(256);
  for (int fd = 0; fd < 256; ++fd) before[fd] = fcntl(fd, F_GETFD) >= 0;
  d_os::Os_OnQuitSignal([](int) { Say("quit " + std::to_string(++calls)); });
  for (int fd = 0; fd < 256; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !before[fd])
      Say(std::string("new fd cloexec ") + (flags & FD_CLOEXEC ? "1" : "0"));
  }
  errno = EDOM;
  Say("ready");
  SleepForever();
}

// nodump: makes itself non-dumpable, which gives its /proc files to root, then waits.
int HelperNoDump(const std::vector<std::string>&) {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  Say("ready");
  SleepForever();
}

// exec PROGRAM ARGS...: waits for SIGUSR1, then runs PROGRAM (as the helper "sleep", which says
// "ready" once it runs) with ARGS.
int HelperExec(const std::vector<std::string>& a) {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  Say("ready");
  int got = 0;
  sigwait(&usr1, &got);
  sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
  setenv("DORV_OS_HELPER", "sleep", 1);
  std::vector<char*> argv;
  for (const auto& arg : a) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  return 127;
}

// as PATH ARGV0 ARGS...: runs PATH (as the helper "sleep") with exactly the argument vector ARGV0
// ARGS..., so that a test can read back what the kernel keeps of any arguments.
int HelperAs(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  setenv("DORV_OS_HELPER", "sleep", 1);
  std::vector<char*> argv;
  for (size_t k = 1; k < a.size(); ++k) argv.push_back(const_cast<char*>(a[k].c_str()));
  argv.push_back(nullptr);
  execv(a[0].c_str(), argv.data());
  return 127;
}

// errno: installs the quit signals and raises SIGTERM with errno set; prints whether it survived.
int HelperErrno(const std::vector<std::string>&) {
  d_os::Os_OnQuitSignal([](int) { Say("quit"); });
  errno = EDOM;
  raise(SIGTERM);
  int after = errno;
  Say(after == EDOM ? "errno kept" : "errno lost");
  SleepForever();
}

// caught: catches the quit signals, raises SIGTERM and SIGINT before anything watches, then starts
// the watcher; prints "quit N SIG" from the callback.
int HelperCaught(const std::vector<std::string>&) {
  static std::atomic<int> calls{0};
  if (auto caught = d_os::Os_CatchQuitSignals(); !caught) Say("not caught: " + caught.error);
  raise(SIGTERM);
  raise(SIGINT);
  Say("raised");
  d_os::Os_OnQuitSignal(
      [](int sig) { Say("quit " + std::to_string(++calls) + " " + std::to_string(sig)); });
  SleepForever();
}

int RunHelper(const std::string& mode, const std::vector<std::string>& args) {
  if (mode == "caught") return HelperCaught(args);
  if (mode == "threads") return HelperThreads(args);
  if (mode == "memory") return HelperMemory(args);
  if (mode == "bigfork") return HelperBigFork(args);
  if (mode == "spawner") return HelperSpawner(args);
  if (mode == "forkonsignal") return HelperForkOnSignal(args);
  if (mode == "levers") return HelperLevers(args);
  if (mode == "cansteer") return HelperCanSteer(args);
  if (mode == "signals") return HelperSignals(args);
  if (mode == "errno") return HelperErrno(args);
  if (mode == "nodump") return HelperNoDump(args);
  if (mode == "exec") return HelperExec(args);
  if (mode == "as") return HelperAs(args);
  if (mode == "sleep") {
    Say("ready");
    SleepForever();
  }
  return 2;
}

// A helper child runs its mode before the test runner starts, and never returns to it.
const bool helperRan = [] {
  const char* mode = std::getenv("DORV_OS_HELPER");
  if (!mode) return false;
  std::string text;
  dorv_lib::d_os::linux_os::Os_ReadAt(AT_FDCWD, "/proc/self/cmdline", 1 << 20, text);
  std::vector<std::string> args;
  size_t from = 0;
  for (int i = 0; from < text.size(); ++i) {
    size_t end = text.find('\0', from);
    if (i > 0) args.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  _exit(RunHelper(mode, args));
}();

std::string SelfExe() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

}  // namespace

child_t::~child_t() { Stop(); }

int child_t::Stop() {
  int status = -1;
  if (pid > 0) {
    kill(pid, SIGKILL);
    status = Wait();
  }
  if (out >= 0) close(out), out = -1;
  return status;
}

int child_t::Wait() {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
  return status;
}

std::string child_t::ReadUntil(const std::string& marker, int timeoutMs) {
  std::string text;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (text.find(marker) == std::string::npos) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       until - std::chrono::steady_clock::now())
                       .count());
    if (left <= 0) break;
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    char buf[512];
    ssize_t n = read(out, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  return text;
}

child_t Start(const childOptions_t& o) {
  std::vector<std::string> argv;
  if (o.uid >= 0) {
    argv = {"setpriv", "--reuid=" + std::to_string(o.uid), "--regid=" + std::to_string(o.uid),
            "--clear-groups"};
    if (o.capSysNice) {
      argv.push_back("--inh-caps=+sys_nice");
      argv.push_back("--ambient-caps=+sys_nice");
    }
  }
  argv.push_back(o.program.empty() ? SelfExe() : o.program);
  for (const auto& a : o.args) argv.push_back(a);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DORV_OS_HELPER=", 15) != 0) env.push_back(*e);
  }
  if (!o.helper.empty()) env.push_back("DORV_OS_HELPER=" + o.helper);
  for (const auto& e : o.env) env.push_back(e);
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    if (o.ignoreHup) signal(SIGHUP, SIG_IGN);
    if (o.session) setsid();
    if (o.cpu >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(o.cpu, &one);
      sched_setaffinity(0, sizeof one, &one);
    }
    if (o.niceLimit >= 0) {
      rlimit lim{rlim_t(o.niceLimit), rlim_t(o.niceLimit)};
      setrlimit(RLIMIT_NICE, &lim);
    }
    execvpe(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  close(fds[1]);
  child_t c;
  c.pid = pid;
  c.out = fds[0];
  return c;
}

int64_t CreatedOf(pid_t pid) {
  std::string text;
  if (d_os::linux_os::Os_ReadAt(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/stat").c_str(), 65536,
                                text) != 0)
    return 0;
  auto s = d_os::linux_os::Os_ParseStat(text);
  return s ? d_os::linux_os::Os_StatCreated(*s) : 0;
}

std::vector<pid_t> Tids(pid_t pid) {
  std::vector<pid_t> tids;
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!dir) return tids;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] >= '1' && e->d_name[0] <= '9') tids.push_back(pid_t(std::atoi(e->d_name)));
  }
  closedir(dir);
  return tids;
}

bool WaitThreads(pid_t pid, size_t count) {
  for (int i = 0; i < 1000; ++i) {
    if (Tids(pid).size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<int> Policies(pid_t pid) {
  std::vector<int> list;
  for (pid_t tid : Tids(pid)) {
    int policy = sched_getscheduler(tid);
    if (policy >= 0) list.push_back(policy & ~SCHED_RESET_ON_FORK);  // < 0: the thread ended
  }
  return list;
}

}  // namespace dorv_test
