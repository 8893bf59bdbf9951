// The process-wide home of the one governor state: a lock and the state, empty until
// `Gov_Init`. The lock remembers which thread holds it, so the panic put-back never tries a
// lock its own thread already holds.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "steer/d_gov/gov.h"

namespace dorv_lib::d_gov {

struct govLock_t {
  std::mutex m;
  std::atomic<std::thread::id> owner{};
  void lock();
  bool try_lock();  // false when it is held, also when held by the calling thread
  void unlock();
};

struct govSlot_t {
  govLock_t lock;
  std::optional<gov_t> gov;
};

govSlot_t& Gov_Slot();

}  // namespace dorv_lib::d_gov
