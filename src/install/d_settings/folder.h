// The data folder every file of dorv lives in, and the one way files are written: atomically,
// through a temporary file renamed over the target. Log target: "dorv_lib::d_settings".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorv_lib::d_settings {

// The bundle identifier that names dorv's folders and files.
inline constexpr const char* kBundleId = "com.ombrixworks.dorv";

// HOME/.local/share/com.ombrixworks.dorv; none when HOME is unset or empty. dorv and dorvctl both
// find the folder through this function.
std::optional<std::filesystem::path> S_HomeDataDir();

// HOME/.local/state/com.ombrixworks.dorv (where dorv.log lives); none without HOME.
std::optional<std::filesystem::path> S_HomeLogDir();

// Creates `dir` and every missing folder above it with mode 0700. None = success (also when it
// exists already), else the system's error text.
std::optional<std::string> S_MakeDir(const std::filesystem::path& dir);

// The process-wide data folder: set once (a later set keeps the first), read by any thread
// without a lock; none until set.
void S_SetDataDir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> S_DataDir();
// Unsets the data folder (tests only: in the program it is set once and never changes). The old
// path is not freed, so a reader that still holds it stays safe.
void S_ResetDataDirForTests();

// path with its extension replaced by "tmp" (settings.json -> settings.tmp; "name" -> name.tmp).
std::filesystem::path S_TempPath(const std::filesystem::path& path);

// The whole content of a regular file; none when it can't be read (missing, unreadable) or is
// anything else (a folder, a FIFO, a device).
std::optional<std::string> S_ReadFile(const std::filesystem::path& path);

// What reading a file gave: its bytes, or why not. `missing` is set only when there is no such
// file (a link that names nothing counts as missing too); any other failure says why in `error`.
struct fileRead_t {
  std::optional<std::string> bytes;
  bool missing = false;
  std::string error;
};
fileRead_t S_ReadFileWhy(const std::filesystem::path& path);

// The file a path stands for: the path itself, or where its chain of symbolic links ends (a
// relative link text is read from the link's own folder). A loop, or a link that can't be read,
// gives the path itself.
std::filesystem::path S_LinkTarget(const std::filesystem::path& path);

// Writes `bytes` so that a reader sees either the old file or the new one, never a part. Missing
// folders are made (0700); a private file (api.json) is created 0600 from the start and forced
// to 0600 if its temporary file existed wider. None = success, else the system's error text.
[[nodiscard]] std::optional<std::string> S_WriteAtomic(const std::filesystem::path& path,
                                                       std::string_view bytes, bool isPrivate);

}  // namespace dorv_lib::d_settings
