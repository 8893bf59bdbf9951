#include "machine/d_os/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace dorv_lib::d_os;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "dorv-files-XXXXXX").string();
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

TEST(AtomicWrite, TemporaryNameReplacesTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/d/settings.json", "/d/settings.tmp"},
      {"/d/api.json", "/d/api.tmp"},
      {"/d/com.ombrixworks.dorv.desktop", "/d/com.ombrixworks.dorv.tmp"},
      {"/d/name", "/d/name.tmp"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(Os_TempPath(in), fs::path(out)) << in;
}

TEST(AtomicWrite, MakesMissingFoldersPrivateAndLeavesNoTemporaryFile) {
  TempDir dir;
  mode_t old = umask(0);
  fs::path file = dir.path / "a" / "b" / "settings.json";
  EXPECT_TRUE(Os_WriteAtomic(file, "{\n  \"x\": 1\n}", false));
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
  EXPECT_TRUE(Os_WriteAtomic(file, "{\"port\":1}", true));
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ReadAll(file), "{\"port\":1}");
}

TEST(AtomicWrite, FailedRenameKeepsTheOldFileAndTheNextWriteReusesTheTemporary) {
  TempDir dir;
  fs::path file = dir.path / "settings.json";
  // A folder in the target's place makes the rename fail after the temporary file is written.
  fs::create_directory(file);
  EXPECT_FALSE(Os_WriteAtomic(file, "new", false));
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_EQ(ReadAll(dir.path / "settings.tmp"), "new");
  fs::remove(file);
  std::ofstream(file) << "old";
  EXPECT_TRUE(Os_WriteAtomic(file, "newer", false));
  EXPECT_EQ(ReadAll(file), "newer");
  EXPECT_FALSE(fs::exists(dir.path / "settings.tmp"));
}

TEST(AtomicWrite, UnwritableFolderIsAnErrorTextAndNothingChanges) {
  TempDir dir;
  fs::path file = dir.path / "blocked" / "settings.json";
  std::ofstream(dir.path / "blocked") << "a file where the folder should be";
  auto written = Os_WriteAtomic(file, "x", false);
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error.empty());
}

TEST(AtomicWrite, TemporaryFileThatIsASymlinkIsRefused) {
  TempDir dir;
  fs::path victim = dir.path / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir.path / "api.tmp");
  EXPECT_FALSE(Os_WriteAtomic(dir.path / "api.json", "token", true));
  EXPECT_EQ(ReadAll(victim), "keep");
}

TEST(ReadFile, ReadsOnlyRegularFilesWholeAndTellsMissingFromUnreadable) {
  TempDir dir;
  const std::string big(100000, 'x');  // several reads' worth
  std::ofstream(dir.path / "big") << big;
  std::ofstream(dir.path / "empty");
  fs::create_directory(dir.path / "folder");
  ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0600), 0);  // no writer: a blocking read hangs
  fs::create_symlink(dir.path / "big", dir.path / "link");
  fs::create_symlink(dir.path / "nothing", dir.path / "dangling");
  struct case_t {
    const char* name;
    std::optional<std::string> bytes;  // none: a failure
    bool missing;
  };
  const case_t cases[] = {
      {"big", big, false},
      {"empty", "", false},
      {"link", big, false},
      {"folder", std::nullopt, false},
      {"fifo", std::nullopt, false},
      {"absent", std::nullopt, true},
      {"dangling", std::nullopt, true},
  };
  for (const case_t& c : cases) {
    const auto read = Os_ReadFile(dir.path / c.name);
    EXPECT_EQ(read.value, c.bytes) << c.name;
    if (!c.bytes) {
      EXPECT_FALSE(read.error.empty()) << c.name;
    }
    const auto ifAny = Os_ReadFileIfAny(dir.path / c.name);
    EXPECT_EQ(ifAny.ok(), c.bytes.has_value() || c.missing) << c.name;
    if (ifAny) {
      EXPECT_EQ(*ifAny, c.bytes) << c.name;
    }
  }
}

TEST(MakeDir, ExistingFolderIsDoneAndAFileInTheWayIsAnError) {
  TempDir dir;
  std::ofstream(dir.path / "file") << "x";
  EXPECT_TRUE(Os_MakeDir(dir.path));
  EXPECT_TRUE(Os_MakeDir(""));
  const auto blocked = Os_MakeDir(dir.path / "file" / "below");
  EXPECT_FALSE(blocked);
  EXPECT_FALSE(blocked.error.empty());
  const auto itself = Os_MakeDir(dir.path / "file");
  EXPECT_FALSE(itself);
  EXPECT_EQ(itself.error, std::strerror(ENOTDIR));
}
