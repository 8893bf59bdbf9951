// The data folder every file of dorv lives in. The files in it are read and written through
// d_os (machine/d_os/files.h). Log target: "dorv_lib::d_settings".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "d_local/result.h"

namespace dorv_lib::d_settings {

// How many copies of one file dorv keeps aside at most: name.unreadable.json, then
// name.unreadable.2.json and on.
inline constexpr int kKeptAsideMax = 5;

// HOME/.local/share/com.ombrixworks.dorv; none when HOME is unset or empty. dorv and dorvctl both
// find the folder through this function.
std::optional<std::filesystem::path> S_HomeDataDir();

// HOME/.local/state/com.ombrixworks.dorv (where dorv.log lives); none without HOME.
std::optional<std::filesystem::path> S_HomeLogDir();

// Why dorv may not keep its files in `dir` (its data or its log folder, below HOME), as the
// sentence start-up shows: a folder on the way that is another user's, or that others may write
// in, or a link at `dir` itself. None when dorv may; nothing is changed either way.
std::optional<std::string> S_FolderRefusal(const std::filesystem::path& dir);

// The same for the folder of the status-bar icon's image (d_os::Os_TrayImageDir), checked from
// the runtime or cache folder it lies in: a root dorv does not write in another user's runtime
// folder, nor through a link another user laid at dorv-UID in a folder all may add to (a sticky
// runtime folder such as /tmp). None when dorv may, or when there is no such folder.
std::optional<std::string> S_TrayFolderRefusal();

// S_HomeDataDir when it is safe to read from (this user's or root's, and no one else may write
// there): dorvctl and the quit client take nothing from a folder someone else could have laid.
std::optional<std::filesystem::path> S_ReadableDataDir();

// Keeps what `file` (an entry of dorv's folder) holds before dorv replaces it, as the first free
// one of name.unreadable.json, name.unreadable.2.json, ... beside it, never over an earlier copy:
// a private copy of `bytes`, or, without bytes (the file can't be read), the entry itself moved
// there. The name it was kept under, or why it couldn't be kept.
d_local::result_t<std::filesystem::path> S_KeepAside(const std::filesystem::path& file,
                                                     std::optional<std::string_view> bytes);

// The process-wide data folder: set once (a later set keeps the first), read by any thread
// without a lock; none until set.
void S_SetDataDir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> S_DataDir();
// Unsets the data folder (tests only: in the program it is set once and never changes). The old
// path is not freed, so a reader that still holds it stays safe.
void S_ResetDataDirForTests();

// The file a path stands for: the path itself, or where its chain of symbolic links ends (a
// relative link text is read from the link's own folder). A loop, or a link that can't be read,
// gives the path itself.
std::filesystem::path S_LinkTarget(const std::filesystem::path& path);

}  // namespace dorv_lib::d_settings
