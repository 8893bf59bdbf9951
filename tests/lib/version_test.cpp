/*
 * Checks that the version text holds exactly two dots.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace dorv_lib {
const char* Sys_Version();
}

TEST(Version, IsDottedTriple) {
  std::string v = dorv_lib::Sys_Version();
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2);
}
