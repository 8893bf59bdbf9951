// The status-bar icon's per-tick refresh and its tooltip text.
#pragma once

#include <string>

#include "d_local/records.h"
#include "lib/app.h"

namespace dorv_lib {

// "Dorv · Busy · CPU 38% · 3 steered" for a snapshot.
std::string Sys_TrayText(const d_local::snapshotEvent_t& snapshot);

// Sets the tooltip and the two check marks from a snapshot; called by "dorv-governor".
void Sys_TrayRefresh(const appRef_t& app, const d_local::snapshotEvent_t& snapshot);

}  // namespace dorv_lib
