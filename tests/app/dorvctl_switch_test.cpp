// dorvctl's switch commands and reports against the real dorv, run under a virtual display with
// a temporary HOME.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>

#include "app/harness.h"

namespace dorv_test {
namespace {

using namespace std::chrono_literals;

// Starts a real dorv for each test in a temporary HOME, drives it through the dorvctl program, and
// judges the result by exit code, printed text, status and files. SetUp returns only once dorv's
// status holds a snapshot, so the first command finds a running instance with data. TearDown ends
// the whole process group, also after a test that already quit dorv. The tests cover switching,
// help requests, the reserve under Focus, and a settings file that cannot be saved.
class DorvctlOnDorv : public ::testing::Test {
 protected:
  home_t home;
  child_t dorv;

  void SetUp() override {
    WriteSettings(home);
    api_t api;
    // A fatal failure here skips the test body, but TearDown still runs and ends a dorv that
    // started halfway.
    ASSERT_TRUE(StartWithSnapshot(home, dorv, api)) << ReadFile(home.path + "/dorv.out");
  }

  void TearDown() override { Stop(dorv); }

  // Standard error is captured along with standard output, so error messages can be compared too.
  // `code` becomes -1 when dorvctl doesn't end within 40 s.
  std::string Ctl(const std::vector<std::string>& args, int& code) {
    std::vector<std::string> argv = {DORVCTL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCapture(argv, home.path, code);
  }
};

TEST_F(DorvctlOnDorv, SwitchesAndReports) {
  int code = -1;
  std::string out = Ctl({"steer", "off"}, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "steering off: everything Dorv changed is put back\n");
  out = Ctl({"status"}, code);
  EXPECT_EQ(code, 0);
  // Read back from the running dorv, so the switch is proved by more than dorvctl's own answer.
  EXPECT_NE(out.find(" (steering paused)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\napi           127.0.0.1:"), std::string::npos) << out;

  out = Ctl({"steer", "on"}, code);
  EXPECT_EQ(out, "steering on\n");
  out = Ctl({"focus", "on"}, code);
  EXPECT_EQ(code, 0);
  // A match at position 0 tests the prefix only; the rest of the line is left open.
  EXPECT_EQ(out.rfind("focus on, by hand: ", 0), 0u) << out;
  out = Ctl({"focus", "off"}, code);
  EXPECT_EQ(out, "focus off\n");
  out = Ctl({"reserve", "1"}, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "reserve 1\n");

  out = Ctl({"procs", "--all"}, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.find("(Dorv isn't running"), std::string::npos);
  EXPECT_NE(out.find("dorv"), std::string::npos);

  // Linux tells no answer time of the window in front: the report says so, not "none slow".
  out = Ctl({"stalls"}, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out,
            "Dorv doesn't measure how quickly the window in front answers on Linux: there are no "
            "slow answers to list\n");
  out = Ctl({"stalls", "--json"}, code);
  EXPECT_EQ(out, "[]\n");

  out = Ctl({"quit"}, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "Dorv quit: everything it changed is put back\n");
  // Quit comes last because the commands before it need a running dorv. Any exit code passes here:
  // only the end of the run is checked.
  EXPECT_TRUE(Wait(dorv, 10s).has_value());
}

// What a status shows of the switches: steering, Focus by hand and the CPUs kept.
std::string Switches(const std::string& statusJson) {
  std::string shown;
  for (const char* member : {"\"steering\": ", "\"manual\": ", "\"reserved\": "}) {
    const std::size_t at = statusJson.find(member);
    // Copies from the member's name to the end of its line, such as `"reserved": 1,`. A missing
    // member adds "?" instead.
    shown += at == std::string::npos ? "?" : statusJson.substr(at, statusJson.find('\n', at) - at);
  }
  return shown;
}

// "--help" after a command asks for the usage: the running Dorv is neither switched nor quit.
TEST_F(DorvctlOnDorv, HelpAfterACommandChangesNothing) {
  int code = -1;
  const std::string usage = Ctl({"help"}, code);
  ASSERT_EQ(code, 0);
  const std::string settings = ReadFile(home.DataDir() + "/settings.json");
  const std::string before = Switches(Ctl({"status", "--json"}, code));
  ASSERT_EQ(before.find('?'), std::string::npos) << before;
  const std::vector<std::string> rows[] = {
      {"steer", "off", "--help"},
      {"focus", "on", "--help"},
      {"reserve", "3", "-h"},
      {"bench", "--help"},
      {"mcp", "-h"},
      {"quit", "--help"},
  };
  for (const auto& args : rows) {
    EXPECT_EQ(Ctl(args, code), usage) << args[0];
    EXPECT_EQ(code, 0) << args[0];
  }
  EXPECT_EQ(ReadFile(home.DataDir() + "/settings.json"), settings);
  const std::string status = Ctl({"status", "--json"}, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Switches(status), before);
  // A zero limit makes Wait poll once without sleeping.
  EXPECT_FALSE(Wait(dorv, 0s).has_value()) << "Dorv still runs";
  EXPECT_EQ(Ctl({"procs"}, code).find("(Dorv isn't running"), std::string::npos);
}

// In Focus the reserve keeps at least half the cores: the switch waits for that figure.
TEST_F(DorvctlOnDorv, ReserveInFocusWaitsForTheFigureFocusMakes) {
  const unsigned cores = std::thread::hardware_concurrency();
  // Four cores are the least that work: 4 / 2 = 2 differs from the 1 asked for, while 3 / 2 gives
  // 1. An unknown count, reported as 0, is skipped too.
  if (cores / 2 <= 1) GTEST_SKIP() << "with " << cores << " cores Focus keeps no more than 1";
  int code = -1;
  Ctl({"focus", "on"}, code);
  ASSERT_EQ(code, 0);
  std::string out = Ctl({"reserve", "1"}, code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "reserve 1\n");
  out = Ctl({"status", "--json"}, code);
  // With 8 cores the request for 1 must show as 4; the comma keeps 4 from matching 40.
  EXPECT_NE(out.find("\"reserved\": " + std::to_string(cores / 2) + ","), std::string::npos) << out;
}

// The data folder made immutable, so that not even root can write in it, for as long as it lives.
class readOnlyFolder_t {
 public:
  explicit readOnlyFolder_t(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // The old flags are read first, so that the destructor can put back exactly those.
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) == 0) {
      long immutable = flags_ | FS_IMMUTABLE_FL;
      set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &immutable) == 0;
    }
  }
  ~readOnlyFolder_t() {
    // Must happen before the home is removed, since entries of an immutable folder cannot be
    // deleted.
    if (set_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool Set() const { return set_; }

 private:
  int fd_ = -1;
  long flags_ = 0;
  bool set_ = false;
};

TEST_F(DorvctlOnDorv, ASwitchThatCannotBeSavedIsNotReportedAsDone) {
  std::string out;
  int code = -1;
  {
    // The block ends the immutability right after the command. dorvctl's output is still captured
    // meanwhile, because that file lies in HOME itself, outside the data folder.
    readOnlyFolder_t readOnly(home.DataDir());
    if (!readOnly.Set()) GTEST_SKIP() << "this file system cannot make a folder immutable";
    out = Ctl({"steer", "off"}, code);
  }
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out,
            "dorvctl: the change didn't show in Dorv's status within 3 s, so it may not have been "
            "made; Dorv's log says why\n");
  EXPECT_NE(ReadFile(home.LogFile())
                .find("Sys_Change: Steering { on: false, lease: None }: "
                      "Couldn't save the settings: "),
            std::string::npos);
  // Asked once the folder is writable again: the failed switch must not have paused steering in
  // the running dorv either.
  out = Ctl({"status"}, code);
  EXPECT_EQ(out.find("(steering paused)"), std::string::npos) << out;
}

}  // namespace
}  // namespace dorv_test
