/*
 * Checks that the data and log folders are derived from HOME, with no result when it is empty or
 * unset, and that the data folder of the process keeps its first value until it is reset.
 */
#include "install/d_settings/folder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace dorv_lib::d_settings;

TEST(DataFolder, FoldersComeFromHome) {
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(S_HomeDataDir(), fs::path("/home/someone/.local/share/com.ombrixworks.dorv"));
  EXPECT_EQ(S_HomeLogDir(), fs::path("/home/someone/.local/state/com.ombrixworks.dorv"));
  setenv("HOME", "", 1);
  EXPECT_FALSE(S_HomeDataDir());
  unsetenv("HOME");
  EXPECT_FALSE(S_HomeLogDir());
  if (!saved.empty()) setenv("HOME", saved.c_str(), 1);
}

TEST(DataFolder, SecondSetKeepsTheFirst) {
  // Whatever another test of this process set, this one starts from an unset folder and leaves
  // it unset.
  struct unset_t {
    unset_t() { S_ResetDataDirForTests(); }
    // Runs however the test body ends, so the folder can't leak into a later test.
    ~unset_t() { S_ResetDataDirForTests(); }
  } unset;
  EXPECT_EQ(S_DataDir(), std::nullopt);
  S_SetDataDir("/first/folder");
  S_SetDataDir("/second/folder");
  EXPECT_EQ(S_DataDir(), fs::path("/first/folder"));
}
