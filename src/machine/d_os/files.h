// Files as dorv keeps them: folders that are this user's alone, files read whole only when they
// are regular files, files written so that a reader sees the old one or the new one, never a part,
// and the single-instance lock and hand-over socket. No open of dorv's own files ever waits: a
// FIFO or a device put in a file's place is refused. Log target: "dorv_lib::d_os".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "d_local/result.h"

namespace dorv_lib::d_os {

// ---- Folders ----

// Makes `dir` and every missing folder above it with mode 0700. Done also when it exists already
// (an existing folder is left as it is); else the system's error text.
d_local::done_t Os_MakeDir(const std::filesystem::path& dir);

// Makes `dir` as Os_MakeDir does, then opens it, never through a link, and checks it through that
// descriptor: a folder of this user's that no one else may write in, narrowed to 0700 when it is
// wider (made beforehand by hand or by another program): dorv's folders hold what it knows of
// the person's work. Done, or why not: "DIR is a link", "DIR is not a folder", "DIR belongs to
// uid N", "others may write in DIR", or the system's error text; nothing is changed then.
d_local::done_t Os_MakePrivateDir(const std::filesystem::path& dir);

// A folder on the way to one of dorv's folders that isn't safe to keep its files in.
struct foreignFolder_t {
  std::filesystem::path folder;
  uint32_t owner = 0;        // its owner
  uint32_t self = 0;         // the user this program runs as
  bool othersWrite = false;  // its owner is fine, but others may write in it
  bool link = false;         // a link stands at the name of dorv's folder: `owner` is the link's
  // It lies below `top`, and this user may move it out of the folder it is in, or remove it (a
  // folder it may write in, where the sticky bit, if set, lets only the entry's owner, the
  // folder's owner or root do so).
  bool movable = false;
};

// Looks, changing nothing, at `top` and every folder below it on the way to `dir` that exists
// (links followed, but a link at `dir` itself is foreign): the first one that belongs neither to
// this user nor to root, or that others may write in (a group write counts only where the group
// is more than this user; a root folder with the sticky bit, such as /tmp, is fine). `dir` itself
// must be this user's when `mine` is set (dorv writes there), and may be root's too when not
// (dorvctl only reads). A folder only others may read is safe: Os_MakePrivateDir narrows it. None
// when the folder is safe.
std::optional<foreignFolder_t> Os_ForeignFolder(const std::filesystem::path& top,
                                                const std::filesystem::path& dir, bool mine);

// This user's home folder as the password database has it; none without an entry.
std::optional<std::string> Os_OwnHome();

// Whether `home` is this user's home folder: the one the password database names (the same
// folder, links followed), or, for a user without an entry there, a folder of this user's.
bool Os_IsOwnHome(const std::filesystem::path& home);

// The folder the status-bar icon's image is written in for the indicator to read: dorv-UID in
// the runtime folder $XDG_RUNTIME_DIR, else in the cache folder ($XDG_CACHE_HOME, else
// HOME/.cache), the folders the desktop's libraries use; a variable that isn't an absolute path
// counts as unset. None without any of them.
struct imageDir_t {
  std::filesystem::path dir;
  std::filesystem::path top;  // where a check of `dir` starts: the runtime or cache folder, or HOME
  std::string variable;  // the variable `top` comes from: XDG_RUNTIME_DIR, XDG_CACHE_HOME, HOME
};
std::optional<imageDir_t> Os_TrayImageDir();

// ---- Reading ----

// The whole content of a regular file, or why not: missing, unreadable, or anything else than a
// regular file (a folder, a FIFO, a device), which is never opened for a blocking read.
d_local::result_t<std::string> Os_ReadFile(const std::filesystem::path& path);

// The same, where a missing file is no failure: none when there is no such file (a link that
// names nothing counts as missing too).
d_local::result_t<std::optional<std::string>> Os_ReadFileIfAny(const std::filesystem::path& path);

// Os_ReadFileIfAny for a file only dorv writes (the journal, the discovery file): a link in its
// place is refused rather than followed, and so is a file of a user other than this one or root.
d_local::result_t<std::optional<std::string>> Os_ReadOwnFile(const std::filesystem::path& path);

// Whether `path` exists (links followed).
bool Os_Exists(const std::filesystem::path& path);

// Whether dorv may write a file at `path`, which a link of the person's names: a regular file of
// this user's, or no file yet where the nearest folder that exists is this user's.
bool Os_IsMineToWrite(const std::filesystem::path& path);

// ---- Writing ----

// path with its extension replaced by "tmp" (settings.json -> settings.tmp; "name" -> name.tmp).
// Os_WriteAtomic's temporary file takes this name with a random part before the ".tmp"
// (settings.3f9a0c1b2d4e.tmp), so no one can lay a file or a link there beforehand.
std::filesystem::path Os_TempPath(const std::filesystem::path& path);

// Writes `bytes` through a temporary file renamed over `path`, so that a reader sees either the
// old file or the new one. Missing folders are made (0700). The temporary file is created fresh
// (never one that exists, never through a link) with mode 0600, and removed again when the write
// fails. A link at `path` itself is replaced, not followed. Done, or the system's error text.
d_local::done_t Os_WriteAtomic(const std::filesystem::path& path, std::string_view bytes);

// Os_WriteAtomic that never replaces: fails with the system's "File exists" when `path` is there.
d_local::done_t Os_WriteNew(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` (the entry itself, a link is not followed) to `to`, which must not exist yet.
d_local::done_t Os_MoveNew(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the entry at `path` (a link itself, never what it names; not a folder). A missing entry
// is done too.
d_local::done_t Os_RemoveFile(const std::filesystem::path& path);

// Writes all of `bytes` to the open descriptor `fd`; an interrupted write goes on where it stopped.
d_local::done_t Os_WriteAll(int fd, std::string_view bytes);

// ---- Single instance ----

// Takes the lock on the file `path` (created 0600; a link or anything but a regular file is
// refused): the descriptor that holds it for the life of the process, -1 when another process
// holds it, or why it can't be taken.
d_local::result_t<int> Os_TakeLock(const std::filesystem::path& path);

// Listens on a Unix socket at `path` (whatever was there is removed first; the socket is 0600):
// the listening descriptor (close-on-exec, non-blocking), or why not.
d_local::result_t<int> Os_ListenLocal(const std::filesystem::path& path);

// Takes one waiting call on a listener of Os_ListenLocal and hangs up: whether there was one.
bool Os_TakeLocalCall(int listener);

// Calls the listener at `path` and sends `bytes`: whether it answered.
bool Os_CallLocal(const std::filesystem::path& path, std::string_view bytes);

}  // namespace dorv_lib::d_os
