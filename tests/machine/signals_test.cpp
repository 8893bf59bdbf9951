// Quit signals, the autostart entry and the opener.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "machine/children.h"
#include "machine/d_os/child.h"
#include "machine/d_os/os.h"

using namespace dorv_lib;
using namespace dorv_test;
namespace fs = std::filesystem;

namespace {

// Exercises quit-signal handling, the autostart entry and program launching against real processes
// and files. The quit tests start a helper child, wait for the text that shows it has reached a
// known point, signal it by pid and judge it by what it prints next. The login tests move HOME to
// a temporary directory through TempHome, because the autostart path is derived from the
// environment. The opener tests learn what a spawned program did from files it leaves in the
// temporary directory and from /proc.
child_t Signals(bool ignoreHup) {
  childOptions_t o;
  o.helper = "signals";
  o.ignoreHup = ignoreHup;
  child_t c = Start(o);
  EXPECT_NE(c.ReadUntil("ready").find("ready"), std::string::npos);
  return c;
}

// With WNOHANG, waitpid returns 0 only while the child is still running. Once it has ended the
// call returns its pid and reaps it, so the pid must not be signalled after a false result.
bool Alive(pid_t pid) {
  int status;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// Undoes the Exec key's two levels of escaping, the way a desktop reads it back.
std::vector<std::string> ParseExec(const std::string& value) {
  // First level, the string escapes of the file format: the value "\\$HOME" becomes "\$HOME" here,
  // and the quote handling below turns that into $HOME. A lone backslash at the very end is kept
  // as it is.
  std::string unescaped;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char n = value[++i];
      unescaped.push_back(n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n);
    } else {
      unescaped.push_back(value[i]);
    }
  }
  // Field codes (%% among them) are expanded before the line is split into arguments.
  std::string expanded;
  for (size_t i = 0; i < unescaped.size(); ++i) {
    expanded.push_back(unescaped[i]);
    // Skips the second sign of a pair, so 50%% becomes 50%. Other field codes pass through
    // unchanged.
    if (unescaped[i] == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') ++i;
  }
  unescaped = expanded;
  std::vector<std::string> args;
  std::string cur;
  // `any` records that an argument has begun even if it has no characters yet. That keeps "" as an
  // empty argument while a run of spaces adds none.
  bool quoted = false, any = false;
  for (size_t i = 0; i < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (quoted) {
      // Only inside quotes does a backslash make the next character literal; outside them it is an
      // ordinary character.
      if (c == '\\' && i + 1 < unescaped.size())
        cur.push_back(unescaped[++i]);
      else if (c == '"')
        quoted = false;
      else
        cur.push_back(c);
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ') {
      if (any) args.push_back(cur), cur.clear(), any = false;
    } else {
      cur.push_back(c), any = true;
    }
  }
  if (any) args.push_back(cur);
  return args;
}

// Points HOME at a fresh directory for the life of the object. The destructor also runs when an
// ASSERT leaves the test early, so the changed environment and the directory do not reach the next
// test.
struct TempHome {
  fs::path path;
  std::string savedHome, savedConfig;
  bool hadConfig = false;
  TempHome() {
    // mkdtemp replaces the X's in place, so it needs a writable buffer rather than a constant
    // string.
    std::string tmpl = (fs::temp_directory_path() / "dorv-home-XXXXXX").string();
    path = mkdtemp(tmpl.data());
    savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    if (const char* c = std::getenv("XDG_CONFIG_HOME")) hadConfig = true, savedConfig = c;
    setenv("HOME", path.c_str(), 1);
    // An absolute XDG_CONFIG_HOME wins over HOME, so leaving it set would take the autostart file
    // out of the temporary directory.
    unsetenv("XDG_CONFIG_HOME");
  }
  ~TempHome() {
    setenv("HOME", savedHome.c_str(), 1);
    if (hadConfig) setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    fs::remove_all(path);
  }
};

}  // namespace

TEST(QuitSignal, TwoSignalsRunTheCallbackOnce) {
  child_t c = Signals(false);
  kill(c.pid, SIGTERM);
  EXPECT_NE(c.ReadUntil("quit 1").find("quit 1"), std::string::npos);
  // Sent only after "quit 1" was seen, so this signal arrives when the callback has already run
  // rather than merging with the first.
  kill(c.pid, SIGINT);
  std::string more = c.ReadUntil("quit 2", 300);
  EXPECT_EQ(more.find("quit"), std::string::npos);
  EXPECT_TRUE(Alive(c.pid));
}

TEST(QuitSignal, SighupIgnoredAtStartStaysIgnored) {
  child_t c = Signals(true);
  kill(c.pid, SIGHUP);
  EXPECT_EQ(c.ReadUntil("quit", 300).find("quit"), std::string::npos);
  EXPECT_TRUE(Alive(c.pid));
  // Shows that the silence above came from SIGHUP being ignored and not from missing handlers. The
  // count is still 1, so SIGHUP added nothing to it.
  kill(c.pid, SIGTERM);
  EXPECT_NE(c.ReadUntil("quit 1").find("quit 1"), std::string::npos);
}

TEST(QuitSignal, ASignalCaughtBeforeTheWatcherStartsIsNotLost) {
  // Between catching the signals and watching them (dorv writes api.json in between) a signal
  // waits for the watcher, which runs the callback once, with the first signal's number.
  childOptions_t o;
  o.helper = "caught";
  child_t c = Start(o);
  // Stops just before the signal number; the next read takes the rest of that line. The expected
  // text is then "raised", a newline and "quit 1 15", as SIGTERM is 15.
  std::string out = c.ReadUntil("quit 1 ");
  out += c.ReadUntil("\n", 2000);
  EXPECT_NE(out.find("raised\nquit 1 " + std::to_string(SIGTERM) + "\n"), std::string::npos) << out;
  EXPECT_EQ(c.ReadUntil("quit 2", 300).find("quit 2"), std::string::npos);
  EXPECT_TRUE(Alive(c.pid));
}

// A handler can run between a failing call and the code that reads errno, so it has to leave errno
// as it found it.
TEST(QuitSignal, HandlerKeepsErrno) {
  childOptions_t o;
  o.helper = "errno";
  child_t c = Start(o);
  std::string out = c.ReadUntil("errno ");
  out += c.ReadUntil("\n", 2000);
  EXPECT_NE(out.find("errno kept"), std::string::npos) << out;
}

TEST(QuitSignal, PipeIsNotInheritedByChildren) {
  // Every descriptor the quit signals open is close-on-exec: a started program holds none.
  childOptions_t o;
  o.helper = "signals";
  child_t c = Start(o);
  std::string out = c.ReadUntil("ready");
  // The match needs two lines ending in 1 directly before "ready", so a 0 in either of them fails
  // the test.
  EXPECT_NE(out.find("new fd cloexec 1\nnew fd cloexec 1\nready"), std::string::npos) << out;
}

TEST(LoginItem, ExecKeyQuotesEveryArgumentThatNeedsIt) {
  // These are results of the quoting level alone. A percent sign is doubled without needing
  // quotes, and an empty argument needs them or it would disappear when the line is split.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/dorv", "/usr/bin/dorv"},
      {"--tray", "--tray"},
      {"/opt/My Apps/dorv", "\"/opt/My Apps/dorv\""},
      {"", "\"\""},
      {"100%", "100%%"},
      {"$HOME", "\"\\$HOME\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"it's", "\"it's\""},
  };
  for (auto [arg, quoted] : cases) EXPECT_EQ(d_os::Os_EscapeExecArg(arg), quoted) << arg;
}

TEST(LoginItem, RefusesControlCharactersEqualsInTheProgramAndBadUtf8) {
  // The first row has no program at all. A newline in an argument could otherwise begin a new
  // group in the file.
  const std::vector<std::string> refused[] = {
      {},
      {"/usr/bin/dorv", "--tray\n[Desktop Entry]"},
      {"/usr/bin/dorv", "a\tb"},
      {"/usr/bin/do=rv"},
      {"/usr/bin/dorv", "\xFF"},
  };
  for (const auto& args : refused) {
    auto entry = d_os::Os_DesktopEntry(args);
    EXPECT_TRUE(entry.error) << (args.empty() ? "" : args.back());
    EXPECT_TRUE(entry.text.empty());
  }
}

TEST(LoginItem, AutostartFileIsValidAndStartsTheSameArguments) {
  TempHome home;
  std::vector<std::string> args = {home.path.string() + "/My Apps/dorv \"x\" $y\\z 50%", "--tray",
                                   "it's", ""};
  // The result holds an error text on failure, so false means success.
  EXPECT_FALSE(d_os::Os_SetLoginItem(true, args));
  auto path = d_os::Os_AutostartPath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home.path / ".config/autostart/com.ombrixworks.dorv.desktop");
  std::ifstream in(*path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  size_t at = text.find("\nExec=");
  ASSERT_NE(at, std::string::npos);
  // `at` is the newline before the key and "\nExec=" has 6 characters. For "\nExec=/a\n" found at
  // 0, the next newline is at 8 and the value is 8 - 0 - 6 = 2 characters long.
  std::string exec = text.substr(at + 6, text.find('\n', at + 1) - at - 6);
  EXPECT_EQ(ParseExec(exec), args) << exec;
  std::string cmd = "desktop-file-validate '" + path->string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[4096];
  std::string out;
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
  // The validator can print warnings and still exit with 0, so its output must be empty too.
  EXPECT_EQ(out, "");

  EXPECT_FALSE(d_os::Os_SetLoginItem(false, {}));
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_FALSE(d_os::Os_SetLoginItem(false, {}));  // already off: still success
}

TEST(LoginItem, ConfigHomeAndNoHome) {
  TempHome home;
  setenv("XDG_CONFIG_HOME", (home.path / "cfg").c_str(), 1);
  EXPECT_EQ(d_os::Os_AutostartPath(), home.path / "cfg/autostart/com.ombrixworks.dorv.desktop");
  setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // not absolute: ignored
  EXPECT_EQ(d_os::Os_AutostartPath(), home.path / ".config/autostart/com.ombrixworks.dorv.desktop");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  EXPECT_FALSE(d_os::Os_AutostartPath());
  EXPECT_EQ(d_os::Os_SetLoginItem(true, {"/usr/bin/dorv"}),
            std::optional<std::string>("No home folder"));
}

TEST(Opener, StartsWithAnArgumentListAndReapsTheChild) {
  fs::path marker = fs::temp_directory_path() / ("dorv-open-" + std::to_string(getpid()));
  // The argument reaches the program as it is: no shell ever sees it.
  EXPECT_TRUE(d_os::Os_Spawn({"touch", marker.string()}));
  bool made = false;
  // Os_Spawn does not wait for the program to finish, so the marker is polled for, 500 times 10 ms
  // or about 5 seconds at most.
  for (int i = 0; i < 500 && !made; ++i) {
    made = fs::exists(marker);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(made);
  fs::remove(marker);
  // No child of this process is left as a zombie.
  bool zombie = true;
  for (int i = 0; i < 500 && zombie; ++i) {
    zombie = false;
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::ifstream in(e.path() / "stat");
      std::string line;
      std::getline(in, line);
      // A process name may itself hold spaces and parentheses, so the fields are counted from the
      // last one. For "42 (a) b) Z 7" the rest starts at "Z 7".
      size_t close = line.rfind(')');
      // Entries that are not processes, or processes that have just ended, give no line to parse.
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      long ppid;
      rest >> state >> ppid;
      if (ppid == getpid() && state == 'Z') zombie = true;
    }
    if (zombie) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(zombie);
  EXPECT_FALSE(d_os::Os_Spawn({"dorv-no-such-program-anywhere"}));
}

TEST(Opener, TargetsThatLookLikeOptionsAreRefused) {
  EXPECT_FALSE(d_os::Os_Open("--help"));
  EXPECT_FALSE(d_os::Os_Open("-x"));
  EXPECT_FALSE(d_os::Os_Open(""));
}

TEST(Opener, ChildrenStartWithAFreshSignalState) {
  // dorv ignores SIGPIPE and blocks the quit signals on some threads; its children must not.
  fs::path out = fs::temp_directory_path() / ("dorv-sigstate-" + std::to_string(getpid()));
  struct sigaction ignore {
  }, before{};
  // Ignored signals and the signal mask both survive exec. Setting them here, before the spawn, is
  // what makes the check below meaningful; both are put back right after it.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  std::string script = "grep -E '^(SigBlk|SigIgn):' /proc/self/status > '" + out.string() + "'";
  EXPECT_TRUE(d_os::Os_Spawn({"sh", "-c", script}));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGPIPE, &before, nullptr);

  std::string text;
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(out);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (text.find("SigIgn") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fs::remove(out);
  std::istringstream lines(text);
  std::string name, mask;
  int seen = 0;
  while (lines >> name >> mask) {
    // Signal n is bit n - 1 of the hexadecimal mask, so SIGPIPE, 13, is 0x1000.
    unsigned long long bits = std::stoull(mask, nullptr, 16);
    if (name == "SigBlk:") {
      EXPECT_EQ(bits, 0u) << text;
    }
    if (name == "SigIgn:") {
      EXPECT_EQ(bits & (1ull << (SIGPIPE - 1)), 0u) << text;
    }
    ++seen;
  }
  // Without this count an empty file would pass, since the loop would check nothing.
  EXPECT_EQ(seen, 2) << text;
}
