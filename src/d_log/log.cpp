#include "d_log/log.h"

#include <memory>
#include <mutex>

namespace dorv_lib::d_log {
namespace {

std::mutex sinkLock;
std::shared_ptr<const logSink_t> sink;

}  // namespace

void Log_SetSink(logSink_t next) {
  std::shared_ptr<const logSink_t> fresh;
  if (next) fresh = std::make_shared<const logSink_t>(std::move(next));
  std::lock_guard<std::mutex> hold(sinkLock);
  sink = std::move(fresh);
}

void Log_Write(logLevel_t level, std::string_view target, std::string_view message) {
  if (level < logLevel_t::Info) return;
  std::shared_ptr<const logSink_t> current;
  {
    std::lock_guard<std::mutex> hold(sinkLock);
    current = sink;
  }
  // The sink runs outside the lock so that a slow file write never blocks other writers'
  // look-up, and a sink may itself log without deadlocking.
  if (current) (*current)(level, target, message);
}

}  // namespace dorv_lib::d_log
