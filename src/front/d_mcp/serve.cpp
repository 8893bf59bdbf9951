// The message loop: one JSON text a line in, one compact reply a line out, flushed at once.
#include <unistd.h>

#include <cerrno>

#include "d_local/utf8.h"
#include "front/d_mcp/mcp.h"
#include "machine/d_os/files.h"

namespace dorv_lib::d_mcp {

namespace {

constexpr size_t READ_CHUNK = 64 * 1024;

enum class got_t { Line, TooLong, End };

// Lines from a descriptor, read through a buffer that never holds much more than one line of
// MCP_MAX_LINE bytes: a longer line is dropped as it comes, up to its line end.
struct lineReader_t {
  int fd;
  std::string buffer;
  size_t start = 0;       // where the next line begins in `buffer`
  bool ended = false;     // the input ended, or reading failed
  bool failed = false;    // reading failed: what is left unread is no line
  bool skipping = false;  // inside a line that is too long

  // The next line without "\n" (and without a "\r" right before it); the last line may end at
  // the end of input. TooLong for a line over the cap, End at the end of input or when reading
  // fails.
  got_t Next(std::string& line) {
    size_t scanned = start;
    for (;;) {
      size_t nl = buffer.find('\n', scanned);
      if (nl != std::string::npos) {
        const bool tooLong = skipping || nl - start > MCP_MAX_LINE;
        skipping = false;
        size_t end = nl > start && buffer[nl - 1] == '\r' ? nl - 1 : nl;
        if (!tooLong) line.assign(buffer, start, end - start);
        start = nl + 1;
        return tooLong ? got_t::TooLong : got_t::Line;
      }
      if (buffer.size() - start > MCP_MAX_LINE + 1) {
        skipping = true;
        buffer.clear();
        start = 0;
      }
      if (ended) {
        if (skipping) {
          skipping = false;
          start = buffer.size();  // the rest of the long line is no line of its own
          return got_t::TooLong;
        }
        return !failed && TakeRest(line) ? got_t::Line : got_t::End;
      }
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

std::optional<std::string> ErrorLine(int32_t code, std::string message) {
  std::string text;
  d_local::Json_WriteTree(Mcp_Error(d_local::Json_Null(), code, std::move(message)), text);
  return text;
}

}  // namespace

int Mcp_ServeFds(int inFd, int outFd, const runTool_t& run) {
  lineReader_t reader{inFd, {}};
  std::string line;
  for (;;) {
    const got_t got = reader.Next(line);
    if (got == got_t::End) break;
    std::optional<std::string> reply;
    if (got == got_t::TooLong) {
      reply =
          ErrorLine(MCP_INVALID_REQUEST, "a line may hold at most " + std::to_string(MCP_MAX_LINE) +
                                             " bytes: this one was skipped");
    } else if (!d_local::Utf8_IsValid(line)) {
      reply = ErrorLine(MCP_PARSE_ERROR, "the line is not valid UTF-8");
    } else {
      reply = Mcp_Answer(line, run);
    }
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
