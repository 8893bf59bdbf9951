/*
 * Places the web view's two folders under the data folder: one function makes them and returns
 * both paths, the other only works out the cache path.
 */
#include "lib/web.h"

#include "install/d_settings/folder.h"
#include "machine/d_os/files.h"

namespace dorv_lib {
namespace {

constexpr const char* kWebData = "web";
// Shared by both functions, so the path given early and the folder made later end in the same
// name.
constexpr const char* kWebCache = "web-cache";

}  // namespace

d_local::result_t<webFolders_t> Sys_WebFolders() {
  using folders_t = d_local::result_t<webFolders_t>;
  const std::optional<std::filesystem::path> dataDir = d_settings::S_DataDir();
  if (!dataDir) return folders_t::Fail("no data folder");
  const webFolders_t folders{*dataDir / kWebData, *dataDir / kWebCache};
  // The first failure ends the loop; a data folder already made stays.
  for (const std::filesystem::path& dir : {folders.data, folders.cache}) {
    if (const d_local::done_t made = d_os::Os_MakePrivateDir(dir); !made)
      return folders_t::Fail(made.error);
  }
  return folders_t::Ok(folders);
}

std::optional<std::filesystem::path> Sys_WebCacheDir() {
  const std::optional<std::filesystem::path> dataDir = d_settings::S_HomeDataDir();
  if (!dataDir) return std::nullopt;
  return *dataDir / kWebCache;
}

}  // namespace dorv_lib
