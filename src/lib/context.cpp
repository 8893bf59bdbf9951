#include "lib/context.h"

#include <string_view>

namespace dorv_lib {
namespace {

#include "lib/icon_pixels.inc"

constexpr std::string_view kPlaceholderPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Dorv</title></head>"
    "<body style=\"font-family:sans-serif;background:#0f2a2d;color:#e6f5ee\">"
    "<h1 style=\"font-weight:500\">Dorv</h1><p>Dorv is running.</p></body></html>";

// The command bridge's HTTP origin when the custom scheme is not available.
constexpr std::string_view kBridgeOrigin = "http://ipc.localhost";

}  // namespace

assets_t Sys_Assets() {
  assets_t assets;
  assets.files.push_back({"index.html", "text/html",
                          reinterpret_cast<const unsigned char*>(kPlaceholderPage.data()),
                          kPlaceholderPage.size()});
  return assets;
}

appContext_t Sys_MakeContext(assets_t assets) {
  appContext_t context;
  context.productName = "Dorv";
  context.version = "0.1.2";
  context.identifier = "com.ombrixworks.dorv";

  window_t main;
  main.label = "main";
  main.title = "Dorv";
  main.page = "index.html";
  main.width = 1080;
  main.height = 720;
  main.minWidth = 760;
  main.minHeight = 560;
  context.windows.push_back(main);

  context.securityPolicy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
      "data:; connect-src ipc: ";
  context.securityPolicy += kBridgeOrigin;
  context.devUrl = "http://127.0.0.1:1430/";
  context.distFolder = "../dist";
  context.bundleIcons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  context.minimumSystem = "10.13";
  context.package = {"Dorv", {0, 1, 2}, "Ombrixworks",
                     "Dorv: keeps a busy PC steady while agents run tests, builds and servers",
                     "dorv"};
  context.assets = std::move(assets);
  context.icon = {kIconPixels, 32, 32};
  return context;
}

}  // namespace dorv_lib
