// Whole reads of regular files and atomic writes, on POSIX calls.
#include "machine/d_os/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "machine/d_os/os.h"

namespace dorv_lib::d_os {
namespace {

namespace fs = std::filesystem;
using d_local::done_t;
using d_local::result_t;
using got_t = result_t<std::optional<std::string>>;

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

// The bytes of the regular file open on `fd`, or why not; `anyOwner` false refuses a file of a
// user other than this one or root.
result_t<std::string> ReadRegular(int fd, bool anyOwner) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return result_t<std::string>::Fail(ErrText(errno));
  if (S_ISDIR(st.st_mode)) return result_t<std::string>::Fail(ErrText(EISDIR));
  if (!S_ISREG(st.st_mode)) return result_t<std::string>::Fail("not a regular file");
  if (!anyOwner && st.st_uid != ::geteuid() && st.st_uid != 0)
    return result_t<std::string>::Fail("it belongs to uid " + std::to_string(st.st_uid));
  std::optional<std::string> bytes = ReadRest(fd);
  if (!bytes) return result_t<std::string>::Fail(ErrText(errno));
  return result_t<std::string>::Ok(std::move(*bytes));
}

// Opening without waiting and checking the kind before reading: a FIFO or a device put in the
// file's place would otherwise block the reader for ever.
got_t ReadIfAny(const fs::path& path, int flags, bool anyOwner) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
  if (fd < 0) {
    if (errno == ENOENT) return got_t::Ok(std::nullopt);
    return got_t::Fail(ErrText(errno));
  }
  result_t<std::string> read = ReadRegular(fd, anyOwner);
  ::close(fd);
  if (!read) return got_t::Fail(std::move(read.error));
  return got_t::Ok(std::move(*read));
}

// A name for the temporary file of `path` that no one can guess: settings.3f9a0c1b2d4e.tmp.
result_t<fs::path> FreshTempName(const fs::path& path) {
  result_t<std::string> random = Os_RandomBytes(6);
  if (!random) return result_t<fs::path>::Fail(random.error);
  static const char kHex[] = "0123456789abcdef";
  std::string part;
  for (unsigned char c : *random) {
    part += kHex[c >> 4];
    part += kHex[c & 15];
  }
  fs::path tmp = Os_TempPath(path);
  tmp.replace_filename(tmp.stem().string() + "." + part + ".tmp");
  return result_t<fs::path>::Ok(tmp);
}

// A new temporary file beside `path`, open for writing, with mode 0600 whatever the umask.
result_t<std::pair<int, fs::path>> CreateTemporary(const fs::path& path) {
  using made_t = result_t<std::pair<int, fs::path>>;
  constexpr int kTries = 4;  // a name taken by chance is tried again with another
  int err = EEXIST;
  for (int i = 0; i < kTries && err == EEXIST; ++i) {
    result_t<fs::path> tmp = FreshTempName(path);
    if (!tmp) return made_t::Fail(tmp.error);
    int fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (::fchmod(fd, 0600) == 0) return made_t::Ok({fd, *tmp});
      err = errno;
      ::close(fd);
      ::unlink(tmp->c_str());
      return made_t::Fail(ErrText(err));
    }
    err = errno;
  }
  return made_t::Fail(ErrText(err));
}

// Writes `bytes` to a fresh temporary file and renames it to `path`, over what is there or, with
// `replace` false, only where nothing is. A failure leaves no temporary file behind.
done_t WriteThrough(const fs::path& path, std::string_view bytes, bool replace) {
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (done_t made = Os_MakeDir(parent); !made) return made;
  }
  auto made = CreateTemporary(path);
  if (!made) return done_t::Fail(made.error);
  const auto [fd, tmp] = *made;
  done_t done = Os_WriteAll(fd, bytes);
  if (::close(fd) != 0 && errno != EINTR && done) done = done_t::Fail(ErrText(errno));
  if (done) {
    const int moved =
        replace ? ::rename(tmp.c_str(), path.c_str())
                : ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (moved != 0) done = done_t::Fail(ErrText(errno));
  }
  if (!done) ::unlink(tmp.c_str());
  return done;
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

fs::path Os_TempPath(const fs::path& path) {
  fs::path tmp = path;
  tmp.replace_extension("tmp");
  return tmp;
}

got_t Os_ReadFileIfAny(const fs::path& path) { return ReadIfAny(path, 0, true); }

got_t Os_ReadOwnFile(const fs::path& path) { return ReadIfAny(path, O_NOFOLLOW, false); }

result_t<std::string> Os_ReadFile(const fs::path& path) {
  got_t read = Os_ReadFileIfAny(path);
  if (!read) return result_t<std::string>::Fail(std::move(read.error));
  if (!*read) return result_t<std::string>::Fail(ErrText(ENOENT));
  return result_t<std::string>::Ok(std::move(**read));
}

bool Os_Exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool Os_IsMineToWrite(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
  if (errno != ENOENT) return false;
  // The folders it is to be made in, the nearest existing one of which must be this user's.
  fs::path at = path.parent_path();
  while (!at.empty() && ::stat(at.c_str(), &st) != 0 && errno == ENOENT) {
    if (at == at.parent_path()) return false;
    at = at.parent_path();
  }
  if (at.empty()) at = ".";
  return ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

done_t Os_WriteAtomic(const fs::path& path, std::string_view bytes) {
  return WriteThrough(path, bytes, true);
}

done_t Os_WriteNew(const fs::path& path, std::string_view bytes) {
  return WriteThrough(path, bytes, false);
}

done_t Os_MoveNew(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return done_t::Fail(ErrText(errno));
  return done_t::Ok();
}

done_t Os_RemoveFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return done_t::Fail(ErrText(errno));
  return done_t::Ok();
}

}  // namespace dorv_lib::d_os
