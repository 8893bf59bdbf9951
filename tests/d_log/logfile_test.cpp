/*
 * Runs the log against real files in temporary folders named after the process id, first to make
 * it rotate by size and then to write while standard output is stuck. Log_StartFile sets where
 * later records go for the whole process, so it must come before the first record. The first test
 * therefore detaches the log before it reads the results. The second starts its log only in a
 * forked child, and the parent judges it by whether it ends and by the lines in its file.
 */
#include "d_log/logfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace dorv_lib::d_log {
namespace {

namespace fs = std::filesystem;

TEST(LogFile, KeepsOneTimeStampedEarlierFileBesideTheCurrentOne) {
  fs::path folder = fs::temp_directory_path() / ("dorv-log-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  // A moved-aside file from an earlier run, which the next rotation deletes.
  std::ofstream(folder / "dorv_2020-01-01_00-00-00.log") << "old\n";
  Log_StartFile((folder / "dorv.log").string(), 1000, false);
  // Even without their time stamps these lines come to 1190 bytes, so the limit of 1000 forces at
  // least one rotation.
  for (int i = 0; i < 40; ++i) Log_Info("dorv_lib", "Test: line " + std::to_string(i));
  Log_Write(logLevel_t::Debug, "dorv_lib", "Test: a debug record is dropped");
  Log_SetSink({});

  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name != "dorv.log") aside.push_back(name);
  }
  // Just one earlier file may remain: the planted one must be gone and a newly stamped one in its
  // place.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(aside[0].starts_with("dorv_20") && aside[0].ends_with(".log")) << aside[0];
  EXPECT_NE(aside[0], "dorv_2020-01-01_00-00-00.log");
  // The extra 100 bytes leave room for a line that carries the file past the limit.
  EXPECT_LE(fs::file_size(folder / "dorv.log"), 1000u + 100u);
  std::ifstream current(folder / "dorv.log");
  std::string all((std::istreambuf_iterator<char>(current)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find(" INFO dorv_lib: Test: line 39\n"), std::string::npos) << all;
  EXPECT_EQ(all.find("debug"), std::string::npos);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace dorv_lib::d_log

namespace dorv_lib::d_log {
namespace {

TEST(LogFile, AFullStandardOutputBlocksNoWriterAndTheFileKeepsEveryLine) {
  fs::path folder = fs::temp_directory_path() / ("dorv-log-full-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path file = folder / "dorv.log";
  // A child whose standard output is a pipe that is full and that nobody reads. It is filled
  // through a description of its own, so that the child's end stays a blocking one.
  int stuck[2];
  ASSERT_EQ(::pipe(stuck), 0);
  ::fcntl(stuck[1], F_SETPIPE_SZ, 4096);
  int filler = ::open(("/proc/self/fd/" + std::to_string(stuck[1])).c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  std::string block(4096, 'x');
  // Each write of 4096 bytes goes into the pipe whole or not at all, so the first failure means
  // that no further block fits.
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  ::close(filler);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(stuck[1], STDOUT_FILENO);
    Log_StartFile(file.string(), kLogLimit, true);
    // _exit flushes no stdio buffers, so the lines must have reached the file by the time the loop
    // ends.
    for (int i = 0; i < 200; ++i) Log_Info("dorv_lib", "Test: line " + std::to_string(i));
    ::_exit(0);
  }
  ::close(stuck[1]);
  int status = -1;
  bool ended = false;
  // Polls for up to 400 times 50 ms, about 20 seconds, so a blocked child fails the test instead
  // of hanging it. The pipe's read end stays open until then, because without a reader the child's
  // writes would fail rather than block.
  for (int i = 0; i < 400 && !ended; ++i) {
    ended = ::waitpid(child, &status, WNOHANG) == child;
    if (!ended) ::usleep(50000);
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ::close(stuck[0]);
  EXPECT_TRUE(ended) << "a full standard output blocked the log";
  std::ifstream in(file);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, 200);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace dorv_lib::d_log
