// This program itself: its own executable, the named threads it starts (detached, or for the
// caller to join), and their timers.
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "machine/d_os/os.h"

namespace dorv_lib::d_os {
namespace {

// The kernel keeps 15 bytes of a thread's name; pthread_setname_np refuses a longer one.
constexpr std::size_t kThreadNameBytes = 15;

// Carries the name and body through pthread_create's single pointer argument. RunNamed owns it
// once the thread exists.
struct threadStart_t {
  std::string name;
  std::function<void()> body;
};

void* RunNamed(void* data) {
  std::unique_ptr<threadStart_t> start(static_cast<threadStart_t*>(data));
  pthread_setname_np(pthread_self(), start->name.substr(0, kThreadNameBytes).c_str());
  start->body();
  return nullptr;
}

}  // namespace

d_local::done_t Os_StartThread(const std::string& name, std::function<void()> body,
                               std::size_t stackBytes) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Zero keeps the default stack size; a size refused here leaves rc nonzero, so no thread is
  // created.
  int rc = stackBytes > 0 ? pthread_attr_setstacksize(&attr, stackBytes) : 0;
  auto* start = new threadStart_t{name, std::move(body)};
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, RunNamed, start);
  pthread_attr_destroy(&attr);
  // No thread took ownership of start, so it is freed here. The pthread calls return their error
  // instead of setting errno.
  if (rc != 0) {
    delete start;
    return d_local::done_t::Fail(std::strerror(rc));
  }
  return d_local::done_t::Ok();
}

// The caller must join or detach the returned thread, since destroying a joinable std::thread
// terminates the process.
d_local::result_t<std::thread> Os_StartJoinable(const std::string& name,
                                                std::function<void()> body) {
  using result = d_local::result_t<std::thread>;
  try {
    return result::Ok(std::thread([name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name.substr(0, kThreadNameBytes).c_str());
      body();
    }));
  } catch (const std::system_error& e) {
    return result::Fail(e.code().message());
  }
}

// Sets a slack of 1 nanosecond for the calling thread only; threads it creates afterwards inherit
// it. Zero would restore the default instead.
void Os_ExactTimers() { ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0); }

d_local::result_t<std::string> Os_ExePath() {
  using result = d_local::result_t<std::string>;
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return result::Fail(std::strerror(errno));
  // readlink cuts a long path silently and adds no terminator, so a full buffer counts as too
  // long: 4095 bytes pass, 4096 fail.
  if (static_cast<std::size_t>(n) >= sizeof buf) return result::Fail(std::strerror(ENAMETOOLONG));
  return result::Ok(std::string(buf, static_cast<std::size_t>(n)));
}

}  // namespace dorv_lib::d_os
