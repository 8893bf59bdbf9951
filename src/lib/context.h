// The application context: everything the window shell needs to build the application, fixed
// when the program is built. Nothing in it comes from settings, the environment or a file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dorv_lib {

// One file of the embedded page, compiled into the program's read-only data.
struct asset_t {
  const char* key = nullptr;            // the served path, "/index.html"; null for a free slot
  const unsigned char* data = nullptr;  // one Brotli stream
  std::size_t size = 0;                 // compressed bytes
  std::size_t plainSize = 0;            // bytes once decompressed
};

// The page's files in a perfect-hash table (the build chose `seed` so that each key has a slot
// of its own), and the script hash its security policy names: 'sha256-<base64>'.
struct assets_t {
  const asset_t* slots = nullptr;
  std::size_t slotCount = 0;
  uint32_t seed = 0;
  const char* scriptHash = "";
};

struct window_t {
  std::string label;
  std::string title;
  std::string page;
  int width = 0, height = 0;
  int minWidth = 0, minHeight = 0;
  bool centred = true;
  bool createdAtStart = true;
  bool visible = false;
  bool decorations = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool focused = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false, shadow = true;
  bool alwaysOnTop = false, alwaysOnBottom = false, allWorkspaces = false;
  bool skipTaskbar = false, contentProtected = false;
};

struct semver_t {
  std::uint32_t major = 0, minor = 0, patch = 0;
};

struct packageInfo_t {
  std::string name;
  semver_t version;
  std::string authors;
  std::string description;
  std::string crateName;
};

struct icon_t {
  const unsigned char* rgba = nullptr;  // width * height * 4 bytes, rows from the top
  int width = 0, height = 0;
};

// A permission of one window: a shell operation ("plugin:window|close") the page may call, for
// windows whose label matches the glob pattern, from pages of our own scheme only.
struct permission_t {
  std::string command;
  std::string windowPattern;
};

struct appContext_t {
  std::string productName;
  std::string version;
  std::string identifier;
  std::vector<window_t> windows;
  std::string securityPolicy;
  std::string devUrl;
  std::string distFolder;
  std::vector<std::string> bundleIcons;
  std::string minimumSystem;
  packageInfo_t package;
  icon_t icon;
  assets_t assets;
  std::vector<permission_t> permissions;
};

// The 97 shell operations the window "main" may call (pages of our own scheme only).
std::vector<permission_t> Sys_Permissions();

// Builds the context, moving the assets into it. Runs once, on a thread with an 8 MiB stack.
appContext_t Sys_MakeContext(assets_t assets);

}  // namespace dorv_lib
