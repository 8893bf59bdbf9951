// Dorv's folders: made private, and looked at before use for anything another user could have
// laid there, on POSIX calls.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/d_os/files.h"

namespace dorv_lib::d_os {
namespace {

namespace fs = std::filesystem;
using d_local::done_t;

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

// Whether others may add entries to the folder `st` describes.
bool OthersMayAdd(const struct stat& st) {
  if (st.st_mode & S_IWOTH) return true;
  return (st.st_mode & S_IWGRP) && !GroupIsMineAlone(st.st_gid);
}

bool OthersMayWrite(const struct stat& st) {
  // A root folder with the sticky bit (/tmp): others may add entries, but not take ours.
  if (st.st_uid == 0 && (st.st_mode & S_ISVTX)) return false;
  return OthersMayAdd(st);
}

// Whether this user may move the entry `at` (of owner `owner`) out of its folder, or remove it.
bool MayMove(const fs::path& at, uid_t owner) {
  const fs::path folder = at.parent_path();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  const uid_t self = ::geteuid();
  return !(st.st_mode & S_ISVTX) || self == 0 || owner == self || st.st_uid == self;
}

std::string UserText(uid_t uid) { return uid == 0 ? "root" : "uid " + std::to_string(uid); }

// Why `dir` could not be opened as a folder: a link or anything else in its place says so.
std::string NotAFolder(const fs::path& dir, int err) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return dir.string() + " is a link";
  if (err == ENOTDIR) return dir.string() + " is not a folder";
  return std::strerror(err);
}

// Checks the open folder `fd`: this user's, and no one else may write in it; then narrows it to
// 0700.
done_t KeepPrivate(int fd, const fs::path& dir) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return done_t::Fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return done_t::Fail(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid())
    return done_t::Fail(dir.string() + " belongs to " + UserText(st.st_uid));
  // Narrowing it now would not take out what others laid there already.
  if (OthersMayAdd(st)) return done_t::Fail("others may write in " + dir.string());
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
    return done_t::Fail(std::strerror(errno));
  return done_t::Ok();
}

}  // namespace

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
    return done_t::Fail(std::strerror(err));
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return done_t::Fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return done_t::Fail(std::strerror(ENOTDIR));
  return done_t::Ok();
}

done_t Os_MakePrivateDir(const fs::path& dir) {
  if (dir.empty()) return done_t::Ok();
  const fs::path parent = dir.parent_path();
  if (done_t made = Os_MakeDir(parent); !made) return made;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return done_t::Fail(std::strerror(errno));
  // Never through a link: where others may add entries (a sticky runtime folder such as /tmp),
  // one of theirs at the folder's name would lead dorv into a folder of root's or of the
  // person's. The folder is checked and narrowed through the descriptor opened here, so the
  // folder looked at is the one changed. Once it is checked, no one else can put another in its
  // place: the folder above is one others may not write in, or a sticky one, where only an
  // entry's owner may move it.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return done_t::Fail(NotAFolder(dir, errno));
  done_t kept = KeepPrivate(fd, dir);
  ::close(fd);
  return kept;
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
    const bool last = at == way.back();
    struct stat st {};
    // A missing folder is made by dorv itself, inside the last one looked at. Links on the way
    // are followed (a home folder may be one), but dorv's folder itself must be a folder.
    if ((last ? ::lstat(at.c_str(), &st) : ::stat(at.c_str(), &st)) != 0) break;
    auto found = [&](bool othersWrite, bool link) {
      const bool movable = at != way.front() && MayMove(at, st.st_uid);
      return foreignFolder_t{at, st.st_uid, self, othersWrite, link, movable};
    };
    if (S_ISLNK(st.st_mode)) return found(false, true);
    const bool ownerFine = st.st_uid == self || (st.st_uid == 0 && !(last && mine));
    if (!ownerFine) return found(false, false);
    // Others may have laid files in it already: narrowing it now would not take them out.
    if (OthersMayWrite(st)) return found(true, false);
  }
  return std::nullopt;
}

std::optional<imageDir_t> Os_TrayImageDir() {
  const std::string own = "dorv-" + std::to_string(::getuid());
  for (const char* variable : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return imageDir_t{fs::path(value) / own, value, variable};
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return imageDir_t{fs::path(home) / ".cache" / own, home, "HOME"};
}

std::optional<std::string> Os_OwnHome() {
  const passwd* pw = ::getpwuid(::geteuid());
  if (!pw || !pw->pw_dir || !*pw->pw_dir) return std::nullopt;
  return std::string(pw->pw_dir);
}

bool Os_IsOwnHome(const fs::path& home) {
  struct stat st {};
  if (::stat(home.c_str(), &st) != 0) return false;
  const std::optional<std::string> own = Os_OwnHome();
  if (!own) return st.st_uid == ::geteuid();
  struct stat named {};
  return ::stat(own->c_str(), &named) == 0 && named.st_dev == st.st_dev &&
         named.st_ino == st.st_ino;
}

}  // namespace dorv_lib::d_os
