#include "d_log/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "d_local/result.h"

namespace dorv_lib::d_log {
namespace {

namespace fs = std::filesystem;

const char* LevelName(logLevel_t level) {
  switch (level) {
    case logLevel_t::Debug:
      return "DEBUG";
    case logLevel_t::Info:
      return "INFO";
    case logLevel_t::Warn:
      return "WARN";
    case logLevel_t::Error:
      return "ERROR";
  }
  return "INFO";
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The log's own file calls: the log sits below d_os, which logs, so it can't use d_os's.
// Opens `path` for appending, creating it 0600: a descriptor (close-on-exec) of a regular file of
// this user's, or why not (a link, a FIFO, a folder, another user's file). Without waiting: a
// FIFO in the log's place with no reader fails at once, one with a reader is refused below,
// instead of holding dorv at start.
d_local::result_t<int> OpenAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                  0600);
  // ENXIO: a FIFO with no reader.
  if (fd < 0)
    return d_local::result_t<int>::Fail(errno == ENXIO ? "not a regular file"
                                                       : std::strerror(errno));
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    why = "it belongs to uid " + std::to_string(st.st_uid);
  }
  if (!why.empty()) {
    ::close(fd);
    return d_local::result_t<int>::Fail(why);
  }
  return d_local::result_t<int>::Ok(fd);
}

// Standard output is written by a thread of its own from a bounded queue. A reader that stops
// reading (a pipe nobody empties, a terminal paused with Ctrl-S) then blocks only that thread:
// the threads that log (the governor, the API, the quit path) never wait for it, and lines that
// do not fit in the queue are dropped. The file keeps every line.
struct stdoutQueue_t {
  std::mutex lock;
  std::condition_variable ready;
  std::condition_variable empty;
  std::deque<std::string> lines;
  std::size_t bytes = 0;
  bool writing = false;

  void Push(const std::string& line) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (bytes + line.size() > kStdoutQueueCap) return;
      bytes += line.size();
      lines.push_back(line);
    }
    ready.notify_one();
  }

  void Run() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      ready.wait(hold, [this] { return !lines.empty(); });
      std::string line = std::move(lines.front());
      lines.pop_front();
      writing = true;
      hold.unlock();
      WriteAll(STDOUT_FILENO, line);
      hold.lock();
      writing = false;
      bytes -= line.size();
      if (lines.empty()) empty.notify_all();
    }
  }

  // Gives the writer up to `limit` to empty the queue (at exit, so the last lines show).
  void Settle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock);
    empty.wait_for(hold, limit, [this] { return lines.empty() && !writing; });
  }
};

// One queue and one writer for the process, made on first use and never destroyed, so that the
// writer, which may be blocked for good, never outlives what it uses.
stdoutQueue_t& StdoutQueue() {
  static stdoutQueue_t* queue = [] {
    auto* made = new stdoutQueue_t;
    std::thread([made] { made->Run(); }).detach();
    std::atexit([] { StdoutQueue().Settle(kStdoutSettle); });
    return made;
  }();
  return *queue;
}

// The file side of the sink. One lock orders records from all threads and guards rotation.
struct logFile_t {
  std::mutex lock;
  std::string path;
  std::uint64_t limit = kLogLimit;
  bool toStdout = true;
  int fd = -1;
  std::uint64_t size = 0;

  // Opens the file; why not when it can't be used (then only standard output gets the lines).
  std::string Open() {
    size = 0;
    d_local::result_t<int> opened = OpenAppend(path);
    fd = opened ? *opened : -1;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
    return opened.error;
  }

  // Moves the full file aside as dorv_YYYY-MM-DD_HH-MM-SS.log and deletes every earlier
  // moved-aside file, so that one earlier log stays.
  void Rotate() {
    ::close(fd);
    fd = -1;
    fs::path current(path);
    fs::path folder = current.parent_path();
    std::string stem = current.stem().string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::string name = entry.path().filename().string();
      if (name.size() > stem.size() + 5 && name.rfind(stem + "_", 0) == 0 &&
          name.ends_with(".log")) {
        fs::remove(entry.path(), ec);
      }
    }
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &utc);
    fs::rename(current, folder / (stem + "_" + stamp + ".log"), ec);
    (void)Open();
  }

  void Write(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    if (fd >= 0) {
      WriteAll(fd, line);
      size += line.size();
      if (size > limit) Rotate();
    }
    if (toStdout) StdoutQueue().Push(line);
  }
};

}  // namespace

std::string Log_Line(logLevel_t level, std::string_view target, std::string_view message) {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char stamp[40];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(stamp + n, sizeof stamp - n, ".%03dZ", static_cast<int>(ms % 1000));
  std::string line;
  line.reserve(64 + target.size() + message.size());
  line += stamp;
  line += ' ';
  line += LevelName(level);
  line += ' ';
  line += target;
  line += ": ";
  line += message;
  line += '\n';
  return line;
}

void Log_StartFile(const std::string& path, std::uint64_t limit, bool toStdout) {
  auto file = std::make_shared<logFile_t>();
  file->path = path;
  file->limit = limit;
  file->toStdout = toStdout;
  const std::string why = path.empty() ? "no home folder" : file->Open();
  Log_SetSink([file](logLevel_t level, std::string_view target, std::string_view message) {
    file->Write(Log_Line(level, target, message));
  });
  if (why.empty()) return;
  // Said on standard error too, which a desktop session keeps where standard output may be lost.
  const std::string line =
      Log_Line(logLevel_t::Warn, "dorv_lib::d_log",
               "Log_StartFile: no log file" + (path.empty() ? std::string() : " " + path) + ": " +
                   why + "; dorv runs on and logs to standard output only");
  WriteAll(STDERR_FILENO, line);
  Log_Write(logLevel_t::Warn, "dorv_lib::d_log", line.substr(line.find("Log_StartFile")));
}

}  // namespace dorv_lib::d_log
