// Where the window's web view keeps what it keeps: inside dorv's data folder, never in WebKit's
// default places (folders of their own under ~/.local/share and ~/.cache, open to all).
#pragma once

#include <filesystem>
#include <optional>

#include "d_local/result.h"

namespace dorv_lib {

struct webFolders_t {
  std::filesystem::path data;   // the page's storage: that it told "Dorv Is Steering Already"
  std::filesystem::path cache;  // WebKit's cache
};

// "web" and "web-cache" in the data folder, each made and checked as dorv's other folders are
// (d_os::Os_MakePrivateDir: a folder of this user's alone, 0700, never a link); or why not.
d_local::result_t<webFolders_t> Sys_WebFolders();

// Where "web-cache" is (or will be) for the data folder of HOME, made or not; none without HOME.
// Read at start, before the data folder is set, to point the graphics driver's shader cache there.
std::optional<std::filesystem::path> Sys_WebCacheDir();

}  // namespace dorv_lib
