#include "install/d_settings/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "machine/d_os/os.h"
#include "machine/d_probe/probe.h"

namespace fs = std::filesystem;
using namespace dorv_lib::d_settings;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "dorv-folder-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t ModeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

}  // namespace

TEST(DataFolder, TemporaryNameReplacesTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/d/settings.json", "/d/settings.tmp"},
      {"/d/api.json", "/d/api.tmp"},
      {"/d/com.ombrixworks.dorv.desktop", "/d/com.ombrixworks.dorv.tmp"},
      {"/d/name", "/d/name.tmp"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(S_TempPath(in), fs::path(out)) << in;
}

TEST(DataFolder, FoldersComeFromHome) {
  std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(S_HomeDataDir(), fs::path("/home/someone/.local/share/com.ombrixworks.dorv"));
  EXPECT_EQ(S_HomeLogDir(), fs::path("/home/someone/.local/state/com.ombrixworks.dorv"));
  setenv("HOME", "", 1);
  EXPECT_FALSE(S_HomeDataDir());
  unsetenv("HOME");
  EXPECT_FALSE(S_HomeLogDir());
  if (!saved.empty()) setenv("HOME", saved.c_str(), 1);
}

TEST(DataFolder, SecondSetKeepsTheFirst) {
  // Whatever another test of this process set, this one starts from an unset folder and leaves
  // it unset.
  struct unset_t {
    unset_t() { S_ResetDataDirForTests(); }
    ~unset_t() { S_ResetDataDirForTests(); }
  } unset;
  EXPECT_EQ(S_DataDir(), std::nullopt);
  S_SetDataDir("/first/folder");
  S_SetDataDir("/second/folder");
  EXPECT_EQ(S_DataDir(), fs::path("/first/folder"));
}

TEST(AtomicWrite, MakesMissingFoldersPrivateAndLeavesNoTemporaryFile) {
  TempDir dir;
  mode_t old = umask(0);
  fs::path file = dir.path / "a" / "b" / "settings.json";
  EXPECT_FALSE(S_WriteAtomic(file, "{\n  \"x\": 1\n}", false));
  umask(old);
  EXPECT_EQ(ReadAll(file), "{\n  \"x\": 1\n}");
  EXPECT_FALSE(fs::exists(dir.path / "a" / "b" / "settings.tmp"));
  EXPECT_EQ(ModeOf(dir.path / "a"), 0700u);
  EXPECT_EQ(ModeOf(dir.path / "a" / "b"), 0700u);
}

TEST(AtomicWrite, PrivateFileEndsAt0600EvenOverAWiderLeftover) {
  TempDir dir;
  fs::path file = dir.path / "api.json";
  std::ofstream(dir.path / "api.tmp") << "left over from a crash, longer than the new text";
  chmod((dir.path / "api.tmp").c_str(), 0644);
  EXPECT_FALSE(S_WriteAtomic(file, "{\"port\":1}", true));
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ReadAll(file), "{\"port\":1}");
}

TEST(AtomicWrite, FailedRenameKeepsTheOldFileAndTheNextWriteReusesTheTemporary) {
  TempDir dir;
  fs::path file = dir.path / "settings.json";
  // A folder in the target's place makes the rename fail after the temporary file is written.
  fs::create_directory(file);
  EXPECT_TRUE(S_WriteAtomic(file, "new", false));
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_EQ(ReadAll(dir.path / "settings.tmp"), "new");
  fs::remove(file);
  std::ofstream(file) << "old";
  EXPECT_FALSE(S_WriteAtomic(file, "newer", false));
  EXPECT_EQ(ReadAll(file), "newer");
  EXPECT_FALSE(fs::exists(dir.path / "settings.tmp"));
}

TEST(AtomicWrite, UnwritableFolderIsAnErrorTextAndNothingChanges) {
  TempDir dir;
  fs::path file = dir.path / "blocked" / "settings.json";
  std::ofstream(dir.path / "blocked") << "a file where the folder should be";
  auto err = S_WriteAtomic(file, "x", false);
  ASSERT_TRUE(err);
  EXPECT_FALSE(err->empty());
}

TEST(AtomicWrite, TemporaryFileThatIsASymlinkIsRefused) {
  TempDir dir;
  fs::path victim = dir.path / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir.path / "api.tmp");
  EXPECT_TRUE(S_WriteAtomic(dir.path / "api.json", "token", true));
  EXPECT_EQ(ReadAll(victim), "keep");
}
