// The single-instance lock and the hand-over socket beside it, on POSIX calls.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "machine/d_os/files.h"

namespace dorv_lib::d_os {

namespace fs = std::filesystem;
using d_local::done_t;
using d_local::result_t;

// Gives the descriptor that holds the lock, or -1 when another open of the file holds it; other
// errors are failures. The lock lasts only while the descriptor stays open, so the caller must
// keep it.
result_t<int> Os_TakeLock(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return result_t<int>::Fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    const bool regular = S_ISREG(st.st_mode);
    ::close(fd);
    return result_t<int>::Fail(regular ? std::strerror(err) : "not a regular file");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return result_t<int>::Ok(fd);
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return result_t<int>::Ok(-1);
  return result_t<int>::Fail(std::strerror(err));
}

namespace {

bool LocalAddress(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The zeroed last byte must remain to end the string: with the 108 bytes Linux gives sun_path,
  // 107 fit and 108 are refused.
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size());
  return true;
}

}  // namespace

result_t<int> Os_ListenLocal(const fs::path& path) {
  sockaddr_un addr;
  if (!LocalAddress(path, addr)) return result_t<int>::Fail(std::strerror(ENAMETOOLONG));
  // A socket file outlives its process, and bind would fail on it with EADDRINUSE. A live listener
  // would lose its name here too.
  if (done_t removed = Os_RemoveFile(path); !removed) return result_t<int>::Fail(removed.error);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return result_t<int>::Fail(std::strerror(errno));
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0 ||
      ::chmod(path.c_str(), 0600) != 0) {
    const int err = errno;
    ::close(s);
    return result_t<int>::Fail(std::strerror(err));
  }
  return result_t<int>::Ok(s);
}

// The connection alone is the signal: what the caller sent is dropped unread. With a listener from
// Os_ListenLocal, false comes at once when no call waits.
bool Os_TakeLocalCall(int listener) {
  int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (peer < 0) return false;
  ::close(peer);
  return true;
}

// True means a listener's queue took the connection, perhaps before any accept, not that the bytes
// were read.
bool Os_CallLocal(const fs::path& path, std::string_view bytes) {
  sockaddr_un addr;
  if (!LocalAddress(path, addr)) return false;
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const bool answered = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  // The listener may already have closed its end; without MSG_NOSIGNAL, SIGPIPE could then end
  // this process.
  if (answered) (void)::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::close(s);
  return answered;
}

}  // namespace dorv_lib::d_os
