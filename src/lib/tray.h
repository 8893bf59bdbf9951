// The status-bar icon's image file, its per-tick refresh and its tooltip text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "d_local/records.h"
#include "d_local/result.h"
#include "lib/app.h"

namespace dorv_lib {

// Writes the status-bar icon's image (`png`, the bytes of a PNG file) as dorv-tray.png in the
// folder d_os::Os_TrayImageDir gives, made private, as dorv writes its other files: fresh, 0600,
// renamed into place, so a link or a FIFO at the name is replaced, never opened. The file's path,
// or why it wasn't written: the folder, or one it lies in, isn't safe (S_TrayFolderRefusal), or
// the write failed.
d_local::result_t<std::filesystem::path> Sys_WriteTrayImage(std::string_view png);

// "Dorv · Busy · CPU 38% · 3 steered" for a snapshot.
std::string Sys_TrayText(const d_local::snapshotEvent_t& snapshot);

// Sets the tooltip and the two check marks from a snapshot; called by "dorv-governor".
void Sys_TrayRefresh(const appRef_t& app, const d_local::snapshotEvent_t& snapshot);

}  // namespace dorv_lib
