// Private folders, whole reads of regular files, atomic writes and the single-instance lock and
// socket, on POSIX calls.
#include "machine/d_os/files.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

// Whether the group `gid` is this user's alone: the user's own group (same name, no other
// members), as distributions that give each user a group of their own make it.
bool GroupIsMineAlone(gid_t gid) {
  if (gid != ::getegid()) return false;
  const group* gr = ::getgrgid(gid);
  const passwd* pw = ::getpwuid(::geteuid());
  if (!gr || !pw || !gr->gr_name || !pw->pw_name) return false;
  if (std::strcmp(gr->gr_name, pw->pw_name) != 0) return false;
  for (char** member = gr->gr_mem; member && *member; ++member) {
    if (std::strcmp(*member, pw->pw_name) != 0) return false;
  }
  return true;
}

bool OthersMayWrite(const struct stat& st) {
  // A root folder with the sticky bit (/tmp): others may add entries, but not take ours.
  if (st.st_uid == 0 && (st.st_mode & S_ISVTX)) return false;
  if (st.st_mode & S_IWOTH) return true;
  return (st.st_mode & S_IWGRP) && !GroupIsMineAlone(st.st_gid);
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

done_t Os_MakePrivateDir(const fs::path& dir) {
  if (done_t made = Os_MakeDir(dir); !made) return made;
  if (dir.empty()) return done_t::Ok();
  // Opened as a folder and changed through that descriptor, so the folder looked at is the one
  // changed.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return done_t::Fail(ErrText(errno));
  struct stat st {};
  done_t done = done_t::Ok();
  if (::fstat(fd, &st) != 0) {
    done = done_t::Fail(ErrText(errno));
  } else if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    done = done_t::Fail(ErrText(errno));
  }
  ::close(fd);
  return done;
}

std::optional<foreignFolder_t> Os_ForeignFolder(const fs::path& top, const fs::path& dir,
                                                bool mine) {
  const uid_t self = ::geteuid();
  // The folders from `top` down to `dir`; `dir` alone when it doesn't lie below `top`.
  std::vector<fs::path> way;
  fs::path from = top.lexically_normal();
  if (!from.has_filename() && from != from.root_path()) from = from.parent_path();  // "/home/x/"
  const fs::path rel = dir.lexically_normal().lexically_relative(from);
  if (!from.empty() && !rel.empty() && *rel.begin() != "..") {
    fs::path at = from;
    way.push_back(at);
    for (const fs::path& part : rel) {
      if (part == ".") continue;
      at /= part;
      way.push_back(at);
    }
  } else {
    way.push_back(dir);
  }
  for (const fs::path& at : way) {
    struct stat st {};
    // A missing folder is made by dorv itself, inside the last one looked at.
    if (::stat(at.c_str(), &st) != 0) break;
    const bool last = at == way.back();
    const bool ownerFine = st.st_uid == self || (st.st_uid == 0 && !(last && mine));
    if (!ownerFine) return foreignFolder_t{at, st.st_uid, self, false};
    // Others may have laid files in it already: narrowing it now would not take them out.
    if (OthersMayWrite(st)) return foreignFolder_t{at, st.st_uid, self, true};
  }
  return std::nullopt;
}

std::optional<std::string> Os_OwnHome() {
  const passwd* pw = ::getpwuid(::geteuid());
  if (!pw || !pw->pw_dir || !*pw->pw_dir) return std::nullopt;
  return std::string(pw->pw_dir);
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

result_t<int> Os_OpenAppend(const fs::path& path) {
  // Without waiting: a FIFO in the log's place with no reader fails at once, one with a reader is
  // refused below, instead of holding dorv at start.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                  0600);
  // ENXIO: a FIFO with no reader.
  if (fd < 0) return result_t<int>::Fail(errno == ENXIO ? "not a regular file" : ErrText(errno));
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0) {
    why = ErrText(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    why = "it belongs to uid " + std::to_string(st.st_uid);
  }
  if (!why.empty()) {
    ::close(fd);
    return result_t<int>::Fail(why);
  }
  return result_t<int>::Ok(fd);
}

result_t<int> Os_TakeLock(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return result_t<int>::Fail(ErrText(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    const bool regular = S_ISREG(st.st_mode);
    ::close(fd);
    return result_t<int>::Fail(regular ? ErrText(err) : "not a regular file");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return result_t<int>::Ok(fd);
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) return result_t<int>::Ok(-1);
  return result_t<int>::Fail(ErrText(err));
}

namespace {

bool LocalAddress(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size());
  return true;
}

}  // namespace

result_t<int> Os_ListenLocal(const fs::path& path) {
  sockaddr_un addr;
  if (!LocalAddress(path, addr)) return result_t<int>::Fail(ErrText(ENAMETOOLONG));
  if (done_t removed = Os_RemoveFile(path); !removed) return result_t<int>::Fail(removed.error);
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return result_t<int>::Fail(ErrText(errno));
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0 ||
      ::chmod(path.c_str(), 0600) != 0) {
    const int err = errno;
    ::close(s);
    return result_t<int>::Fail(ErrText(err));
  }
  return result_t<int>::Ok(s);
}

bool Os_TakeLocalCall(int listener) {
  int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (peer < 0) return false;
  ::close(peer);
  return true;
}

bool Os_CallLocal(const fs::path& path, std::string_view bytes) {
  sockaddr_un addr;
  if (!LocalAddress(path, addr)) return false;
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const bool answered = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (answered) (void)::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::close(s);
  return answered;
}

}  // namespace dorv_lib::d_os
