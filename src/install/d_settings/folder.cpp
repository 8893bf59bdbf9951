#include "install/d_settings/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace dorv_lib::d_settings {
namespace {

namespace fs = std::filesystem;

std::atomic<const fs::path*> dataDir{nullptr};

// The rest of an open file; none on a failed read.
std::optional<std::string> ReadAll(int fd) {
  std::string bytes;
  char chunk[16384];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<fs::path> HomeJoin(const char* below) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / below / kBundleId;
}

std::string ErrText(int err) { return std::strerror(err); }

}  // namespace

std::optional<fs::path> S_HomeDataDir() { return HomeJoin(".local/share"); }

std::optional<fs::path> S_HomeLogDir() { return HomeJoin(".local/state"); }

std::optional<std::string> S_MakeDir(const fs::path& dir) {
  if (dir.empty()) return std::nullopt;
  // Walk down from the top so that each missing level is made with 0700 (the XDG rule for
  // folders an application creates), never wider whatever the umask.
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    if (mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
    int err = errno;
    struct stat st;
    if (stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return ErrText(err);
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return ErrText(errno);
  if (!S_ISDIR(st.st_mode)) return ErrText(ENOTDIR);
  return std::nullopt;
}

void S_SetDataDir(const fs::path& dir) {
  auto* fresh = new fs::path(dir);
  const fs::path* none = nullptr;
  // The first set wins; the cell is never freed, so readers need no lock.
  if (!dataDir.compare_exchange_strong(none, fresh, std::memory_order_acq_rel)) delete fresh;
}

void S_ResetDataDirForTests() { dataDir.store(nullptr, std::memory_order_release); }

std::optional<fs::path> S_DataDir() {
  const fs::path* dir = dataDir.load(std::memory_order_acquire);
  if (!dir) return std::nullopt;
  return *dir;
}

fileRead_t S_ReadFileWhy(const fs::path& path) {
  // Opening without waiting and checking the kind before reading: a FIFO or a device put in the
  // file's place would otherwise block the reader for ever.
  fileRead_t got;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    got.missing = errno == ENOENT;
    got.error = ErrText(errno);
    return got;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    got.error = ErrText(errno);
  } else if (S_ISDIR(st.st_mode)) {
    got.error = ErrText(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    got.error = "not a regular file";
  } else {
    got.bytes = ReadAll(fd);
    if (!got.bytes) got.error = ErrText(errno);
  }
  ::close(fd);
  return got;
}

std::optional<std::string> S_ReadFile(const fs::path& path) { return S_ReadFileWhy(path).bytes; }

fs::path S_LinkTarget(const fs::path& path) {
  constexpr int kMaxHops = 40;  // the kernel's own limit for a chain of links
  fs::path at = path;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) return at;
    const fs::path text = fs::read_symlink(at, ec);
    if (ec) return path;
    at = text.is_absolute() ? text : at.parent_path() / text;
  }
  return path;
}

fs::path S_TempPath(const fs::path& path) {
  fs::path tmp = path;
  tmp.replace_extension("tmp");
  return tmp;
}

std::optional<std::string> S_WriteAtomic(const fs::path& path, std::string_view bytes,
                                         bool isPrivate) {
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto err = S_MakeDir(parent)) return err;
  }
  fs::path tmp = S_TempPath(path);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                isPrivate ? 0600 : 0666);
  if (fd < 0) return ErrText(errno);
  auto fail = [fd](std::string text) {
    close(fd);
    return std::optional<std::string>(std::move(text));
  };
  if (isPrivate) {
    // A temporary file left by an earlier attempt may be wider; the token must never be.
    while (fchmod(fd, 0600) != 0) {
      if (errno != EINTR) return fail(ErrText(errno));
    }
  }
  size_t done = 0;
  while (done < bytes.size()) {
    size_t piece = std::min<size_t>(bytes.size() - done, INT_MAX);
    ssize_t n = write(fd, bytes.data() + done, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrText(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    done += size_t(n);
  }
  if (close(fd) != 0 && errno != EINTR) return ErrText(errno);
  if (rename(tmp.c_str(), path.c_str()) != 0) return ErrText(errno);
  return std::nullopt;
}

}  // namespace dorv_lib::d_settings
