// Private folders, whole reads of regular files and atomic writes, on POSIX calls.
#include "machine/d_os/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace dorv_lib::d_os {
namespace {

namespace fs = std::filesystem;
using d_local::done_t;
using d_local::result_t;

std::string ErrText(int err) { return std::strerror(err); }

// The rest of an open file; none on a failed read (errno says why).
std::optional<std::string> ReadRest(int fd) {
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

// The bytes of the regular file open on `fd`, or why not.
result_t<std::string> ReadRegular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return result_t<std::string>::Fail(ErrText(errno));
  if (S_ISDIR(st.st_mode)) return result_t<std::string>::Fail(ErrText(EISDIR));
  if (!S_ISREG(st.st_mode)) return result_t<std::string>::Fail("not a regular file");
  std::optional<std::string> bytes = ReadRest(fd);
  if (!bytes) return result_t<std::string>::Fail(ErrText(errno));
  return result_t<std::string>::Ok(std::move(*bytes));
}

// The temporary file's content, and its mode forced to 0600 when private: a temporary file left
// by an earlier attempt may be wider, and a token must never be.
done_t FillTemporary(int fd, std::string_view bytes, bool isPrivate) {
  if (isPrivate) {
    while (::fchmod(fd, 0600) != 0) {
      if (errno != EINTR) return done_t::Fail(ErrText(errno));
    }
  }
  return Os_WriteAll(fd, bytes);
}

}  // namespace

done_t Os_WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t piece = std::min<size_t>(bytes.size() - done, INT_MAX);
    ssize_t n = ::write(fd, bytes.data() + done, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done_t::Fail(ErrText(errno));
    if (n == 0) return done_t::Fail("failed to write whole buffer");
    done += size_t(n);
  }
  return done_t::Ok();
}

done_t Os_MakeDir(const fs::path& dir) {
  if (dir.empty()) return done_t::Ok();
  // Walk down from the top so that each missing level is made with 0700 (the XDG rule for
  // folders an application creates), never wider whatever the umask.
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
    int err = errno;
    struct stat st;
    if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return done_t::Fail(ErrText(err));
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return done_t::Fail(ErrText(errno));
  if (!S_ISDIR(st.st_mode)) return done_t::Fail(ErrText(ENOTDIR));
  return done_t::Ok();
}

fs::path Os_TempPath(const fs::path& path) {
  fs::path tmp = path;
  tmp.replace_extension("tmp");
  return tmp;
}

result_t<std::optional<std::string>> Os_ReadFileIfAny(const fs::path& path) {
  using got_t = result_t<std::optional<std::string>>;
  // Opening without waiting and checking the kind before reading: a FIFO or a device put in the
  // file's place would otherwise block the reader for ever.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return got_t::Ok(std::nullopt);
    return got_t::Fail(ErrText(errno));
  }
  result_t<std::string> read = ReadRegular(fd);
  ::close(fd);
  if (!read) return got_t::Fail(std::move(read.error));
  return got_t::Ok(std::move(*read));
}

result_t<std::string> Os_ReadFile(const fs::path& path) {
  result_t<std::optional<std::string>> read = Os_ReadFileIfAny(path);
  if (!read) return result_t<std::string>::Fail(std::move(read.error));
  if (!*read) return result_t<std::string>::Fail(ErrText(ENOENT));
  return result_t<std::string>::Ok(std::move(**read));
}

done_t Os_WriteAtomic(const fs::path& path, std::string_view bytes, bool isPrivate) {
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (done_t made = Os_MakeDir(parent); !made) return made;
  }
  fs::path tmp = Os_TempPath(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                  isPrivate ? 0600 : 0666);
  if (fd < 0) return done_t::Fail(ErrText(errno));
  if (done_t filled = FillTemporary(fd, bytes, isPrivate); !filled) {
    ::close(fd);
    return filled;
  }
  if (::close(fd) != 0 && errno != EINTR) return done_t::Fail(ErrText(errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return done_t::Fail(ErrText(errno));
  return done_t::Ok();
}

}  // namespace dorv_lib::d_os
