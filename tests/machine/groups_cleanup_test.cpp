// Removes the CPU groups this test run left behind: a test that ends a child while it is held
// leaves its band group empty, and nothing else would remove it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "machine/d_os/linux/cgroup.h"

namespace {

using namespace dorv_lib::d_os::linux_os;

class groupCleanup_t : public ::testing::Environment {
 public:
  void TearDown() override {
    if (const auto& tree = Cg_Tree()) Cg_Sweep(*tree, [](uint32_t) { return false; });
    // The name the machine layer uses before any scope is set, in case a test set one since.
    if (const auto& tree = Cg_Tree()) {
      rmdir((tree->mount + "/dorv-idle-p" + std::to_string(getpid())).c_str());
      rmdir((tree->mount + "/dorv-relief-p" + std::to_string(getpid())).c_str());
    }
  }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new groupCleanup_t);

}  // namespace
