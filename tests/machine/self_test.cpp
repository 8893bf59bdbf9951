// The one starter of named threads: the name the kernel shows, the stack asked for, and a start
// that fails says why and never runs its body.
#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "machine/d_os/os.h"

namespace {

using namespace dorv_lib;

struct seen_t {
  std::string name;
  size_t stack = 0;
};

// What a thread started with `name` and `stack` sees of itself.
seen_t StartAndLook(const std::string& name, size_t stack) {
  auto seen = std::make_shared<std::promise<seen_t>>();
  auto looked = seen->get_future();
  auto started = d_os::Os_StartThread(
      name,
      [seen] {
        seen_t s;
        std::ifstream("/proc/thread-self/comm") >> s.name;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &s.stack);
          pthread_attr_destroy(&attr);
        }
        seen->set_value(s);
      },
      stack);
  EXPECT_TRUE(started) << started.error;
  return started ? looked.get() : seen_t{};
}

TEST(NamedThread, CarriesItsNameCutToFifteenBytesAndTheStackAskedFor) {
  struct row_t {
    std::string name, shown;
    size_t stack;
  } rows[] = {
      {"dorv-probe", "dorv-probe", 0},
      {"dorv-fifteen-by", "dorv-fifteen-by", 0},
      {"dorv-a-much-longer-name", "dorv-a-much-lon", 0},
      {"dorv-context", "dorv-context", 8 * 1024 * 1024},
      {"dorv-deep", "dorv-deep", 64 * 1024 * 1024},  // above any default
  };
  for (const row_t& row : rows) {
    const seen_t seen = StartAndLook(row.name, row.stack);
    EXPECT_EQ(seen.name, row.shown);
    if (row.stack > 0) {
      EXPECT_GE(seen.stack, row.stack) << row.name;
    }
  }
}

TEST(NamedThread, AStartThatFailsSaysWhyAndDropsItsBody) {
  auto token = std::make_shared<int>(0);
  // More stack than any address space holds.
  auto started = d_os::Os_StartThread(
      "dorv-too-big", [token] { ++*token; }, size_t(1) << 62);
  EXPECT_FALSE(started);
  EXPECT_FALSE(started.error.empty());
  // The body is gone, never handed to a thread that could still run it.
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(*token, 0);
}

}  // namespace
