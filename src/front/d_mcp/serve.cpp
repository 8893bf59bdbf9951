// The message loop: one JSON text a line in, one compact reply a line out, flushed at once.
#include <unistd.h>

#include <cerrno>

#include "d_local/utf8.h"
#include "front/d_mcp/mcp.h"
#include "machine/d_os/files.h"

namespace dorv_lib::d_mcp {

namespace {

constexpr size_t READ_CHUNK = 64 * 1024;

// Lines of any length from a descriptor, read through a buffer.
struct lineReader_t {
  int fd;
  std::string buffer;
  size_t start = 0;     // where the next line begins in `buffer`
  bool ended = false;   // the input ended, or reading failed
  bool failed = false;  // reading failed: what is left unread is no line

  // The next line without "\n" (and without a "\r" right before it); the last line may end at
  // the end of input. False at the end of input or when reading fails.
  bool Next(std::string& line) {
    size_t scanned = start;
    for (;;) {
      size_t nl = buffer.find('\n', scanned);
      if (nl != std::string::npos) {
        size_t end = nl > start && buffer[nl - 1] == '\r' ? nl - 1 : nl;
        line.assign(buffer, start, end - start);
        start = nl + 1;
        return true;
      }
      if (ended) return !failed && TakeRest(line);
      scanned = buffer.size() - start;  // Fill drops the `start` bytes before it
      Fill();
    }
  }

  bool TakeRest(std::string& line) {
    if (start >= buffer.size()) return false;
    line.assign(buffer, start, std::string::npos);
    start = buffer.size();
    return true;
  }

  // Reads one chunk after dropping the lines already taken; sets `ended` at the end of input and
  // `failed` too when reading fails.
  void Fill() {
    buffer.erase(0, start);
    start = 0;
    size_t had = buffer.size();
    buffer.resize(had + READ_CHUNK);
    ssize_t n;
    do {
      n = ::read(fd, buffer.data() + had, READ_CHUNK);
    } while (n < 0 && errno == EINTR);
    buffer.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    ended = n <= 0;
    failed = n < 0;
  }
};

}  // namespace

int Mcp_ServeFds(int inFd, int outFd, const runTool_t& run) {
  lineReader_t reader{inFd, {}};
  std::string line;
  while (reader.Next(line)) {
    // A line that is not UTF-8 ends the server like a failed read: no reply.
    if (!d_local::Utf8_IsValid(line)) break;
    std::optional<std::string> reply = Mcp_Answer(line, run);
    if (!reply) continue;
    *reply += '\n';
    // Descriptors are unbuffered, so the write is the flush too.
    if (!d_os::Os_WriteAll(outFd, *reply)) break;
  }
  return 0;
}

// dorvctl ignores SIGPIPE before any command runs, so a reader that has gone shows as a failed
// write here and ends the server with 0.
int Mcp_Serve() { return Mcp_ServeFds(STDIN_FILENO, STDOUT_FILENO, Mcp_RunTool); }

}  // namespace dorv_lib::d_mcp
