// The child runner's own cases: where each standard stream goes, a deadline that holds however
// the child treats its streams, and the runs it refuses. (Capture, input, exit codes and the
// descriptors a child gets are shown through their callers: the MCP runner, the update check,
// the command-line link and the opener.)
#include "machine/d_os/child.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace dorv_lib;
using d_os::stream_t;

TEST(ChildRunner, EachStreamGoesWhereItIsAsked) {
  struct row_t {
    stream_t in, out, err;
  } rows[] = {
      {stream_t::NUL, stream_t::CAPTURE, stream_t::CAPTURE},
      {stream_t::INHERIT, stream_t::NUL, stream_t::CAPTURE},
      {stream_t::NUL, stream_t::INHERIT, stream_t::NUL},
      {stream_t::INHERIT, stream_t::INHERIT, stream_t::INHERIT},
  };
  // For each of its descriptors 0-2 the child writes into a file of its own (never onto them)
  // whether it is the null device, the same open file as this process's, and a pipe; the shell's
  // own "test" looks, so no redirection touches the descriptors it looks at.
  const std::string script =
      "for n in 0 1 2; do f=/proc/$$/fd/$n; "
      "if [ $f -ef /dev/null ]; then a=1; else a=0; fi; "
      "if [ $f -ef /proc/$1/fd/$n ]; then b=1; else b=0; fi; "
      "if [ -p $f ]; then c=1; else c=0; fi; "
      "echo $a$b$c >> \"$0\"; done";
  // "." for a fact that doesn't matter: this process's own streams may be the null device or a
  // pipe.
  auto want = [](stream_t how) {
    if (how == stream_t::NUL) return "1..";
    if (how == stream_t::INHERIT) return ".1.";
    return "001";  // a pipe of its own
  };
  auto matches = [](const std::string& bits, std::string_view pattern) {
    if (bits.size() != pattern.size()) return false;
    for (size_t i = 0; i < bits.size(); ++i)
      if (pattern[i] != '.' && pattern[i] != bits[i]) return false;
    return true;
  };
  for (const row_t& row : rows) {
    const stream_t hows[3] = {row.in, row.out, row.err};
    char path[] = "/tmp/dorv-streams-XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    ::close(file);
    d_os::runOpts_t opts;
    opts.in = row.in;
    opts.out = row.out;
    opts.err = row.err;
    auto ran = d_os::Os_Run({"sh", "-c", script, path, std::to_string(::getpid())}, opts);
    ASSERT_TRUE(ran) << ran.error;
    EXPECT_EQ(ran->status, 0);
    std::ifstream got(path);
    for (int fd = 0; fd < 3; ++fd) {
      std::string bits;
      ASSERT_TRUE(std::getline(got, bits)) << "fd " << fd;
      EXPECT_TRUE(matches(bits, want(hows[fd]))) << "fd " << fd << ": " << bits;
    }
    ::unlink(path);
  }
}

TEST(ChildRunner, ADeadlineHoldsHoweverTheChildTreatsItsStreams) {
  struct row_t {
    const char* what;
    stream_t out;
    const char* script;
  } rows[] = {
      {"hangs with its output captured", stream_t::CAPTURE, "exec sleep 30"},
      {"closes its captured streams, then hangs", stream_t::CAPTURE,
       "exec >&- 2>&-; exec sleep 30"},
      {"hangs with nothing captured", stream_t::NUL, "exec sleep 30"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    d_os::runOpts_t opts;
    opts.out = opts.err = row.out;
    opts.deadline = std::chrono::milliseconds(300);
    auto ran = d_os::Os_Run({"sh", "-c", row.script}, opts);
    ASSERT_TRUE(ran) << ran.error;
    EXPECT_TRUE(ran->timedOut);
    EXPECT_EQ(ran->status, 128 + SIGKILL);
    EXPECT_FALSE(ran->ExitedZero());
  }
  // A child that ends in time is waited for as it ended.
  d_os::runOpts_t opts;
  opts.deadline = std::chrono::seconds(60);
  auto ended = d_os::Os_Run({"sh", "-c", "echo said; exit 3"}, opts);
  ASSERT_TRUE(ended) << ended.error;
  EXPECT_FALSE(ended->timedOut);
  EXPECT_EQ(ended->status, 3);
  EXPECT_EQ(ended->out, "said\n");
}

// A variable dorv keeps for itself reaches no child, waited for or detached; the rest of the
// environment does, a kept name's look-alikes included.
TEST(ChildRunner, AVariableKeptFromChildrenReachesNone) {
  setenv("DORV_KEPT_TEST", "mine", 1);
  setenv("DORV_KEPT_TEST_2", "theirs", 1);
  setenv("DORV_KEPT", "theirs", 1);
  d_os::Os_KeepFromChildren("DORV_KEPT_TEST");
  auto ran = d_os::Os_Run({"env"});
  ASSERT_TRUE(ran) << ran.error;
  const std::string waited = "\n" + ran->out;  // each variable on a line of its own
  EXPECT_EQ(waited.find("\nDORV_KEPT_TEST=mine\n"), std::string::npos) << waited;
  EXPECT_NE(waited.find("\nDORV_KEPT_TEST_2=theirs\n"), std::string::npos) << waited;
  EXPECT_NE(waited.find("\nDORV_KEPT=theirs\n"), std::string::npos) << waited;
  EXPECT_NE(waited.find("\nPATH="), std::string::npos) << waited;

  const std::string file = testing::TempDir() + "dorv-kept-env";
  unlink(file.c_str());
  ASSERT_TRUE(d_os::Os_Spawn({"sh", "-c", "env > \"$0.part\" && mv \"$0.part\" \"$0\"", file}));
  std::string seen;
  // The detached child writes the file whole; a loaded machine may take its time to start it.
  for (int i = 0; i < 3000 && seen.empty(); ++i) {
    std::ifstream in(file);
    seen.assign(std::istreambuf_iterator<char>(in), {});
    if (seen.empty()) usleep(10'000);
  }
  seen.insert(0, "\n");
  EXPECT_EQ(seen.find("\nDORV_KEPT_TEST=mine\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\nDORV_KEPT_TEST_2=theirs\n"), std::string::npos) << seen;
  unlink(file.c_str());
  unsetenv("DORV_KEPT_TEST");
  unsetenv("DORV_KEPT_TEST_2");
  unsetenv("DORV_KEPT");
}

TEST(ChildRunner, RefusesWhatItCouldNotDoAsAsked) {
  const std::string refused = "Invalid argument (os error 22)";
  auto opts = [](auto set) {
    d_os::runOpts_t o;
    set(o);
    return o;
  };
  const d_os::runOpts_t detachedQuiet = opts([](d_os::runOpts_t& o) {
    o.detached = true;
    o.out = o.err = stream_t::NUL;
  });
  struct row_t {
    const char* what;
    std::vector<std::string> argv;
    d_os::runOpts_t opts;
  } rows[] = {
      {"nothing to start", {}, {}},
      {"an argument a NUL would cut short", {"echo", std::string("a\0b", 3)}, {}},
      {"standard input captured", {"true"}, opts([](d_os::runOpts_t& o) {
         o.in = stream_t::CAPTURE;
       })},
      {"a detached child's output captured", {"true"}, opts([](d_os::runOpts_t& o) {
         o.detached = true;
       })},
      {"a detached child fed", {"true"}, opts([&](d_os::runOpts_t& o) {
         o = detachedQuiet;
         o.input = "x";
       })},
      {"a detached child timed", {"true"}, opts([&](d_os::runOpts_t& o) {
         o = detachedQuiet;
         o.deadline = std::chrono::seconds(1);
       })},
  };
  for (const row_t& row : rows) {
    auto ran = d_os::Os_Run(row.argv, row.opts);
    EXPECT_FALSE(ran) << row.what;
    EXPECT_EQ(ran.error, refused) << row.what;
  }
  auto missing = d_os::Os_Run({"dorv-no-such-program-anywhere"});
  EXPECT_EQ(missing.error, "No such file or directory (os error 2)");
}

}  // namespace
