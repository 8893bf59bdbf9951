// Files as dorv keeps them: folders made private, files read whole only when they are regular
// files, and files written so that a reader sees the old one or the new one, never a part.
// Log target: "dorv_lib::d_os".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "d_local/result.h"

namespace dorv_lib::d_os {

// Makes `dir` and every missing folder above it with mode 0700. Done also when it exists already;
// else the system's error text.
d_local::done_t Os_MakeDir(const std::filesystem::path& dir);

// path with its extension replaced by "tmp" (settings.json -> settings.tmp; "name" -> name.tmp):
// where Os_WriteAtomic writes before it renames.
std::filesystem::path Os_TempPath(const std::filesystem::path& path);

// The whole content of a regular file, or why not: missing, unreadable, or anything else than a
// regular file (a folder, a FIFO, a device), which is never opened for a blocking read.
d_local::result_t<std::string> Os_ReadFile(const std::filesystem::path& path);

// The same, where a missing file is no failure: none when there is no such file (a link that
// names nothing counts as missing too).
d_local::result_t<std::optional<std::string>> Os_ReadFileIfAny(const std::filesystem::path& path);

// Writes `bytes` through a temporary file renamed over `path`, so that a reader sees either the
// old file or the new one. Missing folders are made (0700); a private file is created 0600 from
// the start and forced to 0600 if its temporary file existed wider; a temporary file that is a
// symbolic link is refused. Done, or the system's error text.
d_local::done_t Os_WriteAtomic(const std::filesystem::path& path, std::string_view bytes,
                               bool isPrivate);

// Writes all of `bytes` to the open descriptor `fd`; an interrupted write goes on where it stopped.
d_local::done_t Os_WriteAll(int fd, std::string_view bytes);

}  // namespace dorv_lib::d_os
