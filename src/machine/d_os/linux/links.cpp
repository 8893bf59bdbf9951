/*
 * Wraps the POSIX calls on symbolic links, file facts and folders, and turns each failure into a
 * result that carries the system's error text. Making and removing a link also report whether an
 * administrator's step could help, which Failed works out from errno. The functions share no
 * state, so an answer can be out of date by the next call.
 */
#include "machine/d_os/links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace dorv_lib::d_os {
namespace {

using d_local::result_t;

// A missing folder or rights refused: the administrator's step can do what we could not.
linkDone_t Failed(int err) {
  return linkDone_t{false, err == ENOENT || err == EACCES || err == EPERM, std::strerror(err)};
}

}  // namespace

bool Os_OnlyOursMayChange(const fileFacts_t& facts) {
  // Bits 020 and 02 let the group and others write: 0755 & 022 is 0 and passes, 0775 leaves 020
  // and fails.
  return (facts.uid == 0 || facts.uid == ::getuid()) && (facts.mode & 022) == 0;
}

result_t<std::string> Os_ReadLink(const std::string& path) {
  std::vector<char> buf(PATH_MAX);
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) return result_t<std::string>::Fail(std::strerror(errno));
  // readlink cuts a long text without an error, so a full buffer may hold only part of it.
  if (static_cast<size_t>(n) >= buf.size()) {
    return result_t<std::string>::Fail(std::strerror(ENAMETOOLONG));
  }
  return result_t<std::string>::Ok(std::string(buf.data(), static_cast<size_t>(n)));
}

linkDone_t Os_MakeLink(const std::string& text, const std::string& path) {
  return ::symlink(text.c_str(), path.c_str()) == 0 ? linkDone_t{} : Failed(errno);
}

linkDone_t Os_RemoveLink(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? linkDone_t{} : Failed(errno);
}

result_t<fileFacts_t> Os_FileFacts(const std::string& path, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    return result_t<fileFacts_t>::Fail(std::strerror(errno));
  }
  fileFacts_t f;
  f.link = S_ISLNK(st.st_mode);
  f.regular = S_ISREG(st.st_mode);
  f.program = f.regular && (st.st_mode & 0111) != 0;
  f.uid = st.st_uid;
  f.mode = st.st_mode & 07777;
  return result_t<fileFacts_t>::Ok(f);
}

result_t<std::string> Os_ResolveFolder(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return result_t<std::string>::Fail(std::strerror(errno));
  std::string out(real);
  std::free(real);
  struct stat st {};
  // realpath also accepts a plain file, so the kind is checked here.
  if (::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return result_t<std::string>::Fail(std::strerror(ENOTDIR));
  }
  return result_t<std::string>::Ok(std::move(out));
}

}  // namespace dorv_lib::d_os
