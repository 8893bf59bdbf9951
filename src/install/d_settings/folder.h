// The data folder every file of dorv lives in. The files in it are read and written through
// d_os (machine/d_os/files.h). Log target: "dorv_lib::d_settings".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace dorv_lib::d_settings {

// HOME/.local/share/com.ombrixworks.dorv; none when HOME is unset or empty. dorv and dorvctl both
// find the folder through this function.
std::optional<std::filesystem::path> S_HomeDataDir();

// HOME/.local/state/com.ombrixworks.dorv (where dorv.log lives); none without HOME.
std::optional<std::filesystem::path> S_HomeLogDir();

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
