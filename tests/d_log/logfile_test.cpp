#include "d_log/logfile.h"

#include <gtest/gtest.h>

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
  for (int i = 0; i < 40; ++i) Log_Info("dorv_lib", "Test: line " + std::to_string(i));
  Log_Write(logLevel_t::Debug, "dorv_lib", "Test: a debug record is dropped");
  Log_SetSink({});

  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name != "dorv.log") aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(aside[0].starts_with("dorv_20") && aside[0].ends_with(".log")) << aside[0];
  EXPECT_NE(aside[0], "dorv_2020-01-01_00-00-00.log");
  EXPECT_LE(fs::file_size(folder / "dorv.log"), 1000u + 100u);
  std::ifstream current(folder / "dorv.log");
  std::string all((std::istreambuf_iterator<char>(current)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find(" INFO dorv_lib: Test: line 39\n"), std::string::npos) << all;
  EXPECT_EQ(all.find("debug"), std::string::npos);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace dorv_lib::d_log
