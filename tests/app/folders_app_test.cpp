// A dorv given folders that aren't its own (a root dorv started with a user's HOME, as `sudo -E`
// does) refuses to start, says why and what to do, and changes nothing there or in root's files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "app/harness.h"

namespace dorv_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uid_t kUser = 4242;

// What can be seen of every entry under a folder, links not followed: kind, owner, mode, and the
// content of a file or the text of a link.
std::map<std::string, std::string> Snapshot(const std::string& top) {
  std::map<std::string, std::string> all;
  auto see = [&](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return;
    std::string seen = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
    if (S_ISREG(st.st_mode)) seen += " " + ReadFile(p.string());
    if (S_ISLNK(st.st_mode)) seen += " -> " + fs::read_symlink(p).string();
    all[p.string()] = seen;
  };
  see(top);
  for (const auto& e : fs::recursive_directory_iterator(top)) see(e.path());
  return all;
}

void Own(const std::string& path, uid_t uid) { ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0); }

// A user's home laid with every trap of a hostile user: links to root's files where dorv keeps
// its settings, journal, lock and log, a temporary file laid in advance, and a discovery file
// naming a port where the test listens (a root client that believed it would send its token).
void LayTraps(const home_t& home, const std::string& rootFile, std::uint16_t port) {
  const std::string state = home.path + "/.local/state/com.ombrixworks.dorv";
  fs::create_directories(home.DataDir());
  fs::create_directories(state);
  for (const char* name : {"settings.json", "touched.json", "dorv.lock"})
    fs::create_symlink(rootFile, home.DataDir() + "/" + name);
  fs::create_symlink(rootFile, state + "/dorv.log");
  std::ofstream(home.DataDir() + "/api.tmp") << "laid in advance";
  std::ofstream(home.DataDir() + "/api.json")
      << R"({"port":)" << port << R"(,"pid":1,"token":"00"})";
  Own(home.path, kUser);
  for (const auto& e : fs::recursive_directory_iterator(home.path)) Own(e.path().string(), kUser);
}

TEST(DorvForeignHome, ARootDorvGivenAUsersHomeRefusesAndChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  home_t home;
  home_t outside;  // root's own: its file, and where the test keeps dorv's output
  const std::string rootFile = outside.path + "/root-only";
  std::ofstream(rootFile) << "root's secret";
  ASSERT_EQ(::chmod(rootFile.c_str(), 0600), 0);
  std::uint16_t port = 0;
  const int listener = dorv_lib::d_api::ListenOnLoopback(port);
  LayTraps(home, rootFile, port);
  const auto before = Snapshot(home.path);
  const auto rootBefore = Snapshot(outside.path);

  child_t dorv = Start({DORV_BIN, "--tray"}, home.path, outside.path + "/dorv.out");
  EXPECT_EQ(Wait(dorv, 30s), std::optional<int>(1));
  Stop(dorv);
  EXPECT_EQ(ReadFile(outside.path + "/dorv.out"),
            "Dorv runs as root, but " + home.path +
                " belongs to uid 4242: start it as that user (README, Letting Dorv steer), or "
                "with HOME=/root\n");

  // The quit client and dorvctl take nothing from that folder: no token goes to its port.
  int code = -1;
  EXPECT_EQ(RunCapture({DORV_BIN, "--quit"}, home.path, code), "Dorv isn't running\n");
  EXPECT_EQ(code, 0);
  (void)RunCapture({DORVCTL_BIN, "rules", "--json"}, home.path, code);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(::fcntl(listener, F_SETFL, O_NONBLOCK), 0);
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "a root client called the user's port";
  ::close(listener);

  EXPECT_EQ(Snapshot(home.path), before);
  std::remove((outside.path + "/dorv.out").c_str());
  EXPECT_EQ(Snapshot(outside.path), rootBefore);
}

// The same refusal for any user, for a folder others may write in, for a runtime folder of
// another user, where the status-bar icon's image would go, and for a link another user laid at
// a folder of Dorv's; the advice is one the user can follow where they are.
TEST(DorvForeignHome, ADorvRefusesAFolderOfAnotherUserOrOneOthersMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run dorv as another user";
  struct row_t {
    const char* what;
    bool asUser;  // dorv runs as uid 4242 in its own home
    std::function<void(const home_t&)> lay;
    std::function<std::string(const home_t&)> said;
    const char* runtime = nullptr;  // XDG_RUNTIME_DIR, below the home folder
  };
  const row_t rows[] = {
      {"a data folder of another user", true,
       [](const home_t& home) {
         fs::create_directories(home.DataDir());
         Own(home.path, kUser);
         Own(home.path + "/.local", kUser);
         Own(home.path + "/.local/share", kUser);
         Own(home.DataDir(), kUser + 1);
       },
       // Its HOME is its own already: the folder must go, and it may move it.
       [](const home_t& home) {
         return "Dorv runs as uid 4242, but " + home.DataDir() +
                " belongs to uid 4243: move that folder away, and Dorv makes a new one of its "
                "own\n";
       }},
      {"a link of another user's at the data folder, in the user's own home", true,
       [](const home_t& home) {
         fs::create_directories(home.path + "/.local/share");
         fs::create_directories(home.path + "/Documents");
         fs::create_symlink(home.path + "/Documents", home.DataDir());
         for (const char* mine : {"", "/.local", "/.local/share", "/Documents"})
           Own(home.path + mine, kUser);
         Own(home.DataDir(), kUser + 1);
       },
       [](const home_t& home) {
         return "Dorv runs as uid 4242, but " + home.DataDir() +
                " is a link of uid 4243's, not a folder of Dorv's own: put a folder in its "
                "place\n";
       }},
      {"a log folder others may write in", false,
       [](const home_t& home) {
         fs::create_directories(home.path + "/.local/state");
         ASSERT_EQ(::chmod((home.path + "/.local/state").c_str(), 0777), 0);
       },
       [](const home_t& home) {
         const std::string folder = home.path + "/.local/state";
         return "Dorv runs as root, but others may write in " + folder +
                ": make it writable by its owner only (chmod go-w " + folder +
                "), or start it with HOME=/root\n";
       }},
      {"a runtime folder of another user, with a link where the icon's image goes", false,
       [](const home_t& home) {
         const std::string run = home.path + "/run";
         fs::create_directories(run + "/dorv-0");
         std::ofstream(home.path + "/root-only") << "root's";
         fs::create_symlink(home.path + "/root-only", run + "/dorv-0/dorv-tray.png");
         Own(run, kUser);
         Own(run + "/dorv-0", kUser);
         Own(run + "/dorv-0/dorv-tray.png", kUser);
       },
       [](const home_t& home) {
         return "Dorv runs as root, but " + home.path +
                "/run belongs to uid 4242: start it as that user (README, Letting Dorv steer), "
                "or with XDG_RUNTIME_DIR unset\n";
       },
       "run"},
      {"a link of another user's at the icon's folder in a runtime folder all may add to, to "
       "the user's own folder",
       true,
       [](const home_t& home) {
         const std::string run = home.path + "/run";
         const std::string documents = home.path + "/Documents";
         fs::create_directories(run);
         fs::create_directories(documents);
         std::ofstream(documents + "/letter") << "the user's";
         ASSERT_EQ(::chmod(run.c_str(), 01777), 0);
         ASSERT_EQ(::chmod(documents.c_str(), 0755), 0);
         fs::create_symlink(documents, run + "/dorv-4242");
         Own(home.path, kUser);
         Own(documents, kUser);
         Own(documents + "/letter", kUser);
         Own(run + "/dorv-4242", kUser + 1);
       },
       // The sticky bit keeps the user from removing another user's link there.
       [](const home_t& home) {
         return "Dorv runs as uid 4242, but " + home.path +
                "/run/dorv-4242 is a link of uid 4243's, not a folder of Dorv's own: start it "
                "with XDG_RUNTIME_DIR unset, or ask uid 4243 or an administrator to remove the "
                "link\n";
       },
       "run"},
      {"a link of another user's at the icon's folder in the user's own runtime folder", true,
       [](const home_t& home) {
         const std::string run = home.path + "/run";
         fs::create_directories(run);
         fs::create_directories(home.path + "/Documents");
         fs::create_symlink(home.path + "/Documents", run + "/dorv-4242");
         for (const char* mine : {"", "/run", "/Documents"}) Own(home.path + mine, kUser);
         Own(run + "/dorv-4242", kUser + 1);
       },
       [](const home_t& home) {
         return "Dorv runs as uid 4242, but " + home.path +
                "/run/dorv-4242 is a link of uid 4243's, not a folder of Dorv's own: put a "
                "folder in its place, or start it with XDG_RUNTIME_DIR unset\n";
       },
       "run"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    home_t home;
    home_t out;
    row.lay(home);
    const auto before = Snapshot(home.path);
    std::vector<std::string> argv = {DORV_BIN, "--tray"};
    if (row.runtime)
      argv.insert(argv.begin(), {"env", "XDG_RUNTIME_DIR=" + home.path + "/" + row.runtime});
    if (row.asUser)
      argv.insert(argv.begin(), {"setpriv", "--reuid=4242", "--regid=4242", "--clear-groups"});
    child_t dorv = Start(argv, home.path, out.path + "/dorv.out");
    EXPECT_EQ(Wait(dorv, 30s), std::optional<int>(1));
    Stop(dorv);
    EXPECT_EQ(ReadFile(out.path + "/dorv.out"), row.said(home));
    EXPECT_EQ(Snapshot(home.path), before);
  }
}

}  // namespace
}  // namespace dorv_test
