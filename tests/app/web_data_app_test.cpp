// The window as a person starts it (not under --automation, whose web data is kept nowhere): its
// web view keeps what it keeps inside Dorv's own private folders, and nothing anywhere else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <unordered_set>

#include "app/harness.h"

namespace dorv_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A frame with the page drawn in it (its text is drawn anti-aliased) shows hundreds of colours;
// the bare screen, an empty window or a blank web view a handful.
constexpr std::size_t kPageColours = 100;

std::uint32_t Card32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// How many colours the screen Xvfb keeps in `xwd` (its -fbdir file, in the XWD format: a header
// of big-endian 32-bit fields, the colour map, then the pixels) shows now; 0 before it exists.
std::size_t ColoursOnScreen(const std::string& xwd) {
  const std::string frame = ReadFile(xwd);
  if (frame.size() < 100) return 0;
  enum { kHeaderSize = 0, kHeight = 5, kBitsPerPixel = 11, kBytesPerLine = 12, kColours = 19 };
  auto field = [&](int index) { return Card32(frame, 4 * static_cast<std::size_t>(index)); };
  const std::size_t pixels = field(kHeaderSize) + 12 * std::size_t(field(kColours));
  const std::size_t size = std::size_t(field(kBytesPerLine)) * field(kHeight);
  if (field(kBitsPerPixel) != 32 || frame.size() < pixels + size) return 0;
  std::unordered_set<std::uint32_t> seen;
  for (std::size_t at = pixels; at + 4 <= pixels + size; at += 4) seen.insert(Card32(frame, at));
  return seen.size();
}

// The environment a process was started with.
std::vector<std::string> EnvironmentOf(pid_t pid) {
  const std::string all = ReadFile("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> entries;
  for (std::size_t at = 0, end; at < all.size(); at = end + 1) {
    end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    entries.push_back(all.substr(at, end - at));
  }
  return entries;
}

// Every path under `top`, links not followed.
std::set<std::string> Paths(const std::string& top) {
  std::set<std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(top)) all.insert(e.path().string());
  return all;
}

TEST(DorvWindowData, TheWebViewKeepsItsDataInDorvsOwnFoldersOnly) {
  home_t home;
  home_t outside;  // the screen's frame, the runtime folder and dorv's output
  WriteSettings(home);
  const std::set<std::string> before = Paths(home.path);
  // As a person starts it, in a session: the window shows at once. The session's runtime folder
  // lies outside HOME, as /run/user/UID does; every other XDG folder variable is unset, so that
  // anything a library keeps lands in HOME, where the test looks. A library that takes the home
  // from the password database instead, as Mesa does for its shader cache, writes in root's home
  // here: what it is told is read from the environment of WebKit's processes.
  const std::string run = outside.path + "/run";
  fs::create_directory(run);
  fs::permissions(run, fs::perms::owner_all);
  child_t dorv =
      Start({"env", "-u", "XDG_DATA_HOME", "-u", "XDG_CACHE_HOME", "-u", "XDG_CONFIG_HOME", "-u",
             "XDG_STATE_HOME", "XDG_RUNTIME_DIR=" + run, "xvfb-run", "-a", "-s",
             "-screen 0 1280x800x24 -fbdir " + outside.path, "dbus-run-session", "--", DORV_BIN},
            home.path, outside.path + "/dorv.out");
  ASSERT_TRUE(WaitFor([&] { return ReadApi(home.DataDir()).has_value(); }, 60s))
      << ReadFile(outside.path + "/dorv.out");
  const std::string screen = outside.path + "/Xvfb_screen0";
  EXPECT_TRUE(WaitFor([&] { return ColoursOnScreen(screen) >= kPageColours; }, 60s))
      << "the page was never drawn: " << ColoursOnScreen(screen) << " colours";

  // Each of WebKit's processes that draws or serves the page is told to keep the graphics
  // driver's shader cache in dorv's web-cache.
  const std::optional<api_t> api = ReadApi(home.DataDir());
  ASSERT_TRUE(api);
  std::size_t webKit = 0;
  for (const procIds_t& p : ProcIds()) {
    if (p.ppid != api->pid || p.head.find(" (WebKit") == std::string::npos) continue;
    ++webKit;
    EXPECT_THAT(EnvironmentOf(p.pid),
                ::testing::Contains("MESA_SHADER_CACHE_DIR=" + home.DataDir() + "/web-cache"))
        << p.head;
  }
  EXPECT_GE(webKit, 2u) << "a web and a network process";

  int code = -1;
  EXPECT_EQ(RunCapture({DORV_BIN, "--quit"}, home.path, code),
            "Dorv quit: everything it changed is put back\n");
  EXPECT_EQ(Wait(dorv, 30s), std::optional<int>(0)) << ReadFile(outside.path + "/dorv.out");
  Stop(dorv);  // the display and the bus, and WebKit's processes with them

  // Dorv's folders in HOME (README, The files Dorv keeps) and the folders that hold them.
  const std::vector<std::string> own = {home.DataDir(),
                                        home.path + "/.local/state/com.ombrixworks.dorv"};
  std::vector<std::string> elsewhere;
  for (const std::string& path : Paths(home.path)) {
    if (before.count(path)) continue;
    bool inOwn = false;
    for (const std::string& folder : own)
      inOwn = inOwn || path == folder || path.starts_with(folder + "/") ||
              folder.starts_with(path + "/");
    if (!inOwn) elsewhere.push_back(path);
  }
  EXPECT_EQ(elsewhere, std::vector<std::string>());

  // The page's storage and WebKit's cache: there, kept (not an ephemeral view's nothing), and
  // each in a folder of dorv's alone.
  for (const std::string& folder : {home.DataDir() + "/web", home.DataDir() + "/web-cache"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    EXPECT_EQ(st.st_uid, ::geteuid()) << folder;
    EXPECT_FALSE(fs::is_empty(folder)) << folder;
  }
  // The shader cache the page's drawing made is there, not in the account's home.
  EXPECT_TRUE(fs::is_regular_file(home.DataDir() + "/web-cache/mesa_shader_cache/index"));
}

}  // namespace
}  // namespace dorv_test
