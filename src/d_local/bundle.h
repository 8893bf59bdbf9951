// The bundle identifier that names dorv's folders, files and login item.
#pragma once

namespace dorv_lib::d_local {

inline constexpr const char* kBundleId = "com.ombrixworks.dorv";

}  // namespace dorv_lib::d_local
