/*
 * Writes straight to the descriptors with nothing buffered, so ending through _exit loses no
 * output. Out_Init has to run before the first print: at SIGPIPE's default, a closed pipe would
 * kill the process before write could return EPIPE.
 */
#include "front/d_term/out.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "machine/d_os/signals.h"

namespace dorv_lib::d_term {

namespace {

// Returns 0 when everything was written, else the errno of the failed write.
int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    // A write may take only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

void Out_Init() { d_os::Os_IgnoreBrokenPipe(); }

void Out_Print(std::string_view text) {
  int err = WriteAll(STDOUT_FILENO, text);
  if (err == 0) return;
  if (err == EPIPE) ::_exit(0);
  // Out_Error ignores its own failed write, so this can't loop.
  Out_Error(std::string("couldn't write to standard output: ") + std::strerror(err));
  ::_exit(1);
}

void Out_Error(std::string_view text) {
  std::string line = "dorvctl: ";
  line.append(text);
  line.push_back('\n');
  WriteAll(STDERR_FILENO, line);
}

void Out_ErrRaw(std::string_view text) { WriteAll(STDERR_FILENO, text); }

}  // namespace dorv_lib::d_term
