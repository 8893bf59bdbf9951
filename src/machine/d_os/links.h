// Symbolic links, and where a path really leads: what the command-line link reads and changes.
#pragma once

#include <cstdint>
#include <string>

#include "d_local/result.h"

namespace dorv_lib::d_os {

// A change to a link: done, or why not. `forAdmin` when it failed only for want of rights or of
// the folder, which the administrator's step can mend.
struct linkDone_t {
  bool done = true;
  bool forAdmin = false;
  std::string error;  // the system's text, when not done
  explicit operator bool() const { return done; }
};

// What a path holds, without reading it.
struct fileFacts_t {
  bool link = false;     // a symbolic link (only when not followed)
  bool regular = false;  // a regular file
  bool program = false;  // a regular file someone may run
  uint32_t uid = 0;      // its owner
  uint32_t mode = 0;     // its permission bits
};

// Whether what the facts describe belongs to root or to the user dorv runs as, and no one else
// may change it (no write permission for its group or for others).
bool Os_OnlyOursMayChange(const fileFacts_t& facts);

// The text of the symbolic link at `path`, as the bytes it holds, or the system's error text.
d_local::result_t<std::string> Os_ReadLink(const std::string& path);

// Makes a symbolic link at `path` with the text `text`; never replaces what is there.
linkDone_t Os_MakeLink(const std::string& text, const std::string& path);

// Removes the file or link at `path` (never a folder).
linkDone_t Os_RemoveLink(const std::string& path);

// What `path` holds: with `follow`, what it leads to; without, the link itself.
d_local::result_t<fileFacts_t> Os_FileFacts(const std::string& path, bool follow);

// The folder `path` leads to, with every symbolic link and ".." on the way resolved by the file
// system, as an absolute path; the system's error text when it leads nowhere.
d_local::result_t<std::string> Os_ResolveFolder(const std::string& path);

}  // namespace dorv_lib::d_os
