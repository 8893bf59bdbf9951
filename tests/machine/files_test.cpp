/*
 * Runs the file calls against a real file system: replacing a file atomically, creating or moving
 * without overwriting, removing, reading, and making folders. Each test that touches the disk has
 * its own TempDir, so no files pass from one test to another. The write tests look at the outcome
 * through ReadAll, ModeOf and Temporaries, which go to the disk themselves instead of trusting the
 * calls under test. A failed call gives a result that tests false and carries an error text.
 */
#include "machine/d_os/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace dorv_lib::d_os;

namespace {

// Removed with all its contents when the test's scope ends, also when a failed ASSERT returns
// early. remove_all deletes a symlink itself and leaves its target alone.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "dorv-files-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs the string's own mutable
    // buffer.
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Follows links. A file that cannot be opened reads as "", the same as an empty one.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Follows links too. The mask drops the file type bits, so the result compares directly with a
// value such as 0600.
mode_t ModeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

}  // namespace

TEST(AtomicWrite, TemporaryNameReplacesTheExtension) {
  // Only the part after the last dot is replaced; a name without a dot gets the ending appended.
  const std::pair<const char*, const char*> cases[] = {
      {"/d/settings.json", "/d/settings.tmp"},
      {"/d/api.json", "/d/api.tmp"},
      {"/d/com.ombrixworks.dorv.desktop", "/d/com.ombrixworks.dorv.tmp"},
      {"/d/name", "/d/name.tmp"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(Os_TempPath(in), fs::path(out)) << in;
}

// The names in `dir` that end in ".tmp": temporary files a write left behind.
static std::vector<std::string> Temporaries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".tmp") names.push_back(e.path().filename().string());
  }
  return names;
}

TEST(AtomicWrite, MakesMissingFoldersPrivateAndLeavesNoTemporaryFile) {
  TempDir dir;
  // With no umask, the modes checked below are exactly those the write asked for; a strict umask
  // could hide a request that is too wide. The umask belongs to the whole process, so it is put
  // back before the checks.
  mode_t old = umask(0);
  fs::path file = dir.path / "a" / "b" / "settings.json";
  EXPECT_TRUE(Os_WriteAtomic(file, "{\n  \"x\": 1\n}"));
  umask(old);
  EXPECT_EQ(ReadAll(file), "{\n  \"x\": 1\n}");
  EXPECT_TRUE(Temporaries(dir.path / "a" / "b").empty());
  EXPECT_EQ(ModeOf(dir.path / "a"), 0700u);
  EXPECT_EQ(ModeOf(dir.path / "a" / "b"), 0700u);
  EXPECT_EQ(ModeOf(file), 0600u) << "every file dorv writes is its owner's alone";
}

TEST(AtomicWrite, ATemporaryFileLeftOverIsNeitherUsedNorChanged) {
  TempDir dir;
  fs::path file = dir.path / "api.json";
  // Had the write reused this file, its longer tail or its 0644 mode would show up in api.json,
  // whose new text is only 10 bytes.
  std::ofstream(dir.path / "api.tmp") << "left over from a crash, longer than the new text";
  chmod((dir.path / "api.tmp").c_str(), 0644);
  EXPECT_TRUE(Os_WriteAtomic(file, "{\"port\":1}"));
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ReadAll(file), "{\"port\":1}");
  EXPECT_EQ(ReadAll(dir.path / "api.tmp"), "left over from a crash, longer than the new text");
  EXPECT_EQ(Temporaries(dir.path), std::vector<std::string>{"api.tmp"});
}

TEST(AtomicWrite, FailedRenameKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  fs::path file = dir.path / "settings.json";
  // A folder in the target's place makes the rename fail after the temporary file is written.
  fs::create_directory(file);
  std::ofstream(file / "inside") << "x";
  EXPECT_FALSE(Os_WriteAtomic(file, "new"));
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_TRUE(Temporaries(dir.path).empty());
  fs::remove_all(file);
  // The same path again, now holding a regular file: the earlier failure must not affect a later
  // write.
  std::ofstream(file) << "old";
  EXPECT_TRUE(Os_WriteAtomic(file, "newer"));
  EXPECT_EQ(ReadAll(file), "newer");
  EXPECT_TRUE(Temporaries(dir.path).empty());
}

TEST(AtomicWrite, UnwritableFolderIsAnErrorTextAndNothingChanges) {
  TempDir dir;
  fs::path file = dir.path / "blocked" / "settings.json";
  // A regular file as the parent makes folder creation fail for root as well, which permission
  // bits would not.
  std::ofstream(dir.path / "blocked") << "a file where the folder should be";
  auto written = Os_WriteAtomic(file, "x");
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error.empty());
}

TEST(AtomicWrite, ALinkAtTheTemporaryOrTheTargetNameIsNeverWrittenThrough) {
  TempDir dir;
  fs::path victim = dir.path / "victim";
  std::ofstream(victim) << "keep";
  // Both names lead to one victim, so writing through either link would change its "keep".
  fs::create_symlink(victim, dir.path / "api.tmp");
  fs::create_symlink(victim, dir.path / "api.json");
  EXPECT_TRUE(Os_WriteAtomic(dir.path / "api.json", "token"));
  EXPECT_EQ(ReadAll(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(dir.path / "api.json")) << "the link itself is replaced";
  EXPECT_EQ(ReadAll(dir.path / "api.json"), "token");
  EXPECT_TRUE(fs::is_symlink(dir.path / "api.tmp"));
}

TEST(AtomicWrite, AWriteOfANewFileNeverReplacesOne) {
  TempDir dir;
  std::ofstream(dir.path / "kept.json") << "first";
  const auto again = Os_WriteNew(dir.path / "kept.json", "second");
  EXPECT_EQ(again.error, std::strerror(EEXIST));
  EXPECT_EQ(ReadAll(dir.path / "kept.json"), "first");
  EXPECT_TRUE(Temporaries(dir.path).empty());
  EXPECT_TRUE(Os_WriteNew(dir.path / "other.json", "second"));
  EXPECT_EQ(ReadAll(dir.path / "other.json"), "second");
  EXPECT_EQ(ModeOf(dir.path / "other.json"), 0600u);

  // The first move is refused because its target exists, and must leave the link in place for the
  // second one. Removing the moved link must then leave kept.json as it was.
  fs::create_symlink(dir.path / "kept.json", dir.path / "link");
  EXPECT_EQ(Os_MoveNew(dir.path / "link", dir.path / "other.json").error, std::strerror(EEXIST));
  EXPECT_TRUE(Os_MoveNew(dir.path / "link", dir.path / "moved"));
  EXPECT_TRUE(fs::is_symlink(dir.path / "moved")) << "the link moves, not what it names";
  EXPECT_TRUE(Os_RemoveFile(dir.path / "moved"));
  EXPECT_TRUE(Os_RemoveFile(dir.path / "moved")) << "a missing file is removed already";
  EXPECT_EQ(ReadAll(dir.path / "kept.json"), "first");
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
  // A dangling link counts as missing because opening it finds no file. The folder and the fifo
  // exist but are not regular files, so they are failures without being missing.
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
    // This variant turns a missing file into success without a value: "absent" is ok and holds
    // nullopt, "empty" is ok and holds "", and "folder" still fails.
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
  // parent_path() of a bare file name is empty, so an empty path has to count as done.
  EXPECT_TRUE(Os_MakeDir(""));
  const auto blocked = Os_MakeDir(dir.path / "file" / "below");
  EXPECT_FALSE(blocked);
  EXPECT_FALSE(blocked.error.empty());
  const auto itself = Os_MakeDir(dir.path / "file");
  EXPECT_FALSE(itself);
  // mkdir reports EEXIST for a file and a folder alike; the error expected here tells them apart.
  EXPECT_EQ(itself.error, std::strerror(ENOTDIR));
}
