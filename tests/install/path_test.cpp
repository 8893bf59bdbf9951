// The command-line link, on a temporary folder, and its administrator path with a stand-in for
// pkexec on PATH.
#include "install/d_path/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "d_local/bundle.h"
#include "machine/d_os/child.h"
#include "machine/d_os/os.h"

namespace {

namespace fs = std::filesystem;
using namespace dorv_lib::d_path;

void WriteFile(const fs::path& path, const std::string& text, bool program = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  if (program) fs::permissions(path, fs::perms::owner_all | fs::perms::group_read);
}

class CommandLink : public ::testing::Test {
 protected:
  fs::path root, app, bin, link, target, standins;
  std::string oldPath;

  void SetUp() override {
    char tmpl[] = "/tmp/dorv-link-XXXXXX";
    root = ::mkdtemp(tmpl);
    app = root / "it's a \"dorv\" app";  // quotes and blanks survive as one argument
    bin = root / "bin";
    link = (bin / "dorvctl");
    target = app / "dorvctl";
    WriteFile(app / "dorv", "#!/bin/sh\n", true);
    WriteFile(target, "#!/bin/sh\n", true);
    fs::create_directories(bin);
    standins = root / "standins";
    fs::create_directories(standins);
    if (const char* p = std::getenv("PATH")) oldPath = p;
  }
  void TearDown() override {
    ::setenv("PATH", oldPath.c_str(), 1);
    fs::remove_all(root);
  }

  // A pkexec on PATH that runs `body` (its arguments are "$@").
  void StandIn(const std::string& body) {
    WriteFile(standins / "pkexec", "#!/bin/sh\n" + body + "\n", true);
    ::setenv("PATH", (standins.string() + ":" + oldPath).c_str(), 1);
  }

  bool Set(bool on, const fs::path& at) {
    auto r = Path_SetAt(on, at.string(), target.string());
    EXPECT_TRUE(r) << r.error;
    return r ? *r : false;
  }
  std::string Refusal(bool on, const fs::path& at) {
    auto r = Path_SetAt(on, at.string(), target.string());
    EXPECT_FALSE(r);
    return r.error;
  }
};

TEST_F(CommandLink, MakesAndRemovesItWhereTheFolderIsWritable) {
  EXPECT_TRUE(Set(true, link));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(Path_Points(link.string(), target.string()));
  EXPECT_TRUE(Set(true, link)) << "making it again replaces our own link";
  EXPECT_FALSE(Set(false, link));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(Set(false, link)) << "removing a link that is not there";
}

TEST_F(CommandLink, PointsComparesComponentByComponent) {
  fs::create_symlink(root.string() + "//it's a \"dorv\" app///dorvctl", link);
  EXPECT_TRUE(Path_Points(link.string(), target.string()));
  EXPECT_FALSE(Path_Points(link.string(), (root / "other/dorvctl").string()));
  EXPECT_FALSE(Path_Points((bin / "missing").string(), target.string()));
}

// What a build of Dorv's dorvctl holds: Dorv's identifier among its bytes.
const std::string kDorvBuild = std::string(
                                   "\x7f"
                                   "ELF...") +
                               dorv_lib::d_local::kBundleId + "...";

TEST_F(CommandLink, OnlyDorvsOwnLinkIsEverReplaced) {
  // Another copy of Dorv: a dorvctl with a dorv beside it, named absolutely or from the link's
  // own folder, or through a folder that is a link.
  WriteFile(root / "copy/dorv", "", true);
  WriteFile(root / "copy/dorvctl", kDorvBuild, true);
  fs::create_directory_symlink(root / "copy", root / "copylink");
  for (const fs::path& old : {root / "copy/dorvctl", fs::path("../copy/dorvctl"),
                              fs::path("../copylink/dorvctl"), root / "copylink/./dorvctl"}) {
    fs::remove(link);
    fs::create_symlink(old, link);
    EXPECT_TRUE(Set(true, link)) << old;
    EXPECT_TRUE(Path_Points(link.string(), target.string()));
  }
  // A link to another program, a link whose folder holds no dorv, a file, a folder.
  WriteFile(root / "other/dorvctl", "", true);
  std::string foreign = link.string() + " is already there and isn't Dorv's: it was left as it is";
  // A working relative link of another program (what a global npm install makes), and links
  // that name nothing: none of them are Dorv's.
  WriteFile(root / "lib/node_modules/other/bin/dorvctl", "", true);
  for (const fs::path& to :
       {fs::path("/bin/true"), root / "other/dorvctl",
        fs::path("../lib/node_modules/other/bin/dorvctl"), fs::path("/opt/other/dorvctl"),
        root / "gone/dorvctl", fs::path("../gone/dorvctl"), fs::path("dorvctl")}) {
    fs::remove(link);
    fs::create_symlink(to, link);
    EXPECT_EQ(Refusal(true, link), foreign);
    EXPECT_EQ(Refusal(false, link), foreign);
    EXPECT_EQ(fs::read_symlink(link), to);
  }
  fs::remove(link);
  WriteFile(link, "mine");
  EXPECT_EQ(Refusal(false, link), foreign);
  EXPECT_TRUE(fs::is_regular_file(link));
}

TEST_F(CommandLink, ACopyCountsOnlyWhereItIsReallyDorvs) {
  // Judged where the text really leads: "trick" is a folder link, so the kernel's ".." leaves it
  // for root/x, where another program's dorvctl lies, while the text reads as root/copy.
  WriteFile(root / "copy/dorv", "", true);
  WriteFile(root / "copy/dorvctl", kDorvBuild, true);
  WriteFile(root / "x/copy/dorv", "", true);
  WriteFile(root / "x/copy/dorvctl", "#!/bin/sh\n", true);
  fs::create_directories(root / "x/y/z");
  fs::create_directory_symlink(root / "x/y/z", bin / "trick");
  // Folders that hold a program named dorv but are no copy of Dorv's.
  WriteFile(root / "plain/dorv", "", true);
  WriteFile(root / "plain/dorvctl", "#!/bin/sh\n", true);
  WriteFile(root / "theirs/dorv", "", true);
  WriteFile(root / "theirs/dorvctl", kDorvBuild, true);
  ASSERT_EQ(::chown((root / "theirs/dorvctl").c_str(), 4242, 4242), 0);
  WriteFile(root / "open/dorv", "", true);
  WriteFile(root / "open/dorvctl", kDorvBuild, true);
  fs::permissions(root / "open/dorvctl", fs::perms::others_write,
                  std::filesystem::perm_options::add);
  const std::string foreign =
      link.string() + " is already there and isn't Dorv's: it was left as it is";
  const struct {
    std::string text;
    bool own;
  } rows[] = {
      {"trick/../../copy/dorvctl", false},          // resolves to root/x/copy
      {"trick/../../../copy/dorvctl", true},        // resolves to root/copy, a real copy
      {(root / "plain/dorvctl").string(), false},   // a program named dorv is not Dorv
      {(root / "theirs/dorvctl").string(), false},  // another user's file
      {(root / "open/dorvctl").string(), false},    // anyone may change it
      {"../copy/dorvctl", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    fs::remove(link);
    fs::create_symlink(row.text, link);
    if (row.own) {
      EXPECT_FALSE(Set(false, link));
      EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    } else {
      EXPECT_EQ(Refusal(false, link), foreign);
      EXPECT_EQ(Refusal(true, link), foreign);
      EXPECT_EQ(fs::read_symlink(link).string(), row.text);
    }
  }
}

TEST_F(CommandLink, WithoutADorvctlBesideDorvOnlyRemovingWorks) {
  fs::remove(target);
  EXPECT_EQ(Refusal(true, link), "There is no dorvctl next to Dorv (" + target.string() + ")");
  EXPECT_FALSE(Set(false, link));
  // Our own link stays ours while the dorvctl it names is missing.
  fs::create_symlink(target, link);
  EXPECT_FALSE(Set(false, link));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

// The privileged step checks the link path again right before it acts: what was put there
// while the password prompt was open is left as it is (status 3). Run here without pkexec.
TEST_F(CommandLink, ThePrivilegedStepActsOnlyOnWhatWasChecked) {
  const std::string own = (root / "copy/dorvctl").string();
  WriteFile(root / "copy/dorv", "", true);
  const std::string foreign = "/opt/other/dorvctl";
  struct row_t {
    const char* what;
    bool on;
    std::string checked;             // what the link path held at the check ("" = nothing)
    std::optional<std::string> now;  // what it holds when the step runs (none = nothing)
    int status;
    std::optional<std::string> after;
  };
  const row_t rows[] = {
      {"made, unchanged", true, own, own, 0, target.string()},
      {"made where nothing was", true, "", std::nullopt, 0, target.string()},
      {"removed, unchanged", false, own, own, 0, std::nullopt},
      {"removed, already gone", false, own, std::nullopt, 0, std::nullopt},
      {"swapped before making", true, own, foreign, 3, foreign},
      {"appeared before making", true, "", foreign, 3, foreign},
      {"swapped before removing", false, own, foreign, 3, foreign},
      {"a text with a line break", true, own, own + "\n", 3, own + "\n"},
  };
  for (const row_t& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(link);
    if (row.now) fs::create_symlink(*row.now, link);
    std::vector<std::string> argv =
        Path_AdminArgs(row.on, link.string(), target.string(), row.checked);
    ASSERT_EQ(argv.front(), "pkexec");
    argv.erase(argv.begin());
    dorv_lib::d_os::runOpts_t outInherited;
    outInherited.out = dorv_lib::d_os::stream_t::INHERIT;
    auto ran = dorv_lib::d_os::Os_Run(argv, outInherited);
    ASSERT_TRUE(ran) << ran.error;
    EXPECT_EQ(ran->status, row.status) << ran->err;
    if (row.after) {
      ASSERT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(fs::read_symlink(link).string(), *row.after);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    }
  }
}

TEST_F(CommandLink, TheAdministratorPathTakesThePathsAsArguments) {
  // The folder is missing, so the link can only be made through the administrator prompt.
  fs::path deep = root / "usr local" / "bin" / "dorvctl";
  StandIn("printf '%s\\n' \"$@\" > '" + (root / "args").string() + "'\nexec \"$@\"");
  EXPECT_TRUE(Set(true, deep));
  EXPECT_TRUE(Path_Points(deep.string(), target.string()));
  std::ifstream args(root / "args");
  std::vector<std::string> lines;
  for (std::string line; std::getline(args, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "/bin/sh");
  EXPECT_EQ(lines[4], deep.parent_path().string());
  EXPECT_EQ(lines[5], target.string());
  EXPECT_EQ(lines[6], deep.string());
  EXPECT_EQ(lines[7], "") << "nothing was there when it was checked";
}

TEST_F(CommandLink, TheAdministratorPathAnswersWhatThePromptDid) {
  fs::path deep = root / "missing" / "dorvctl";
  struct row_t {
    std::string standIn;
    std::string refusal;
  };
  for (const row_t& row : {
           row_t{"exit 126", "Cancelled at the password prompt: nothing changed"},
           row_t{"echo ' Not authorized ' >&2; exit 127", "The system refused: Not authorized"},
           row_t{"exit 5", "The system refused: pkexec ended with status 5"},
           // A file appears at the link path before the privileged step runs: it is left alone.
           row_t{"mkdir -p '" + deep.parent_path().string() + "' && echo x > '" + deep.string() +
                     "'; exec \"$@\"",
                 deep.string() + " is already there and isn't Dorv's: it was left as it is"},
           // ... or another program's link, even one that names nothing.
           row_t{"mkdir -p '" + deep.parent_path().string() + "' && rm -f '" + deep.string() +
                     "' && ln -s /opt/other/dorvctl '" + deep.string() + "'; exec \"$@\"",
                 deep.string() + " is already there and isn't Dorv's: it was left as it is"},
       }) {
    fs::remove_all(deep.parent_path());
    StandIn(row.standIn);
    EXPECT_EQ(Refusal(true, deep), row.refusal) << row.standIn;
  }
  EXPECT_EQ(fs::read_symlink(deep), "/opt/other/dorvctl");
  ::setenv("PATH", standins.string().c_str(), 1);
  fs::remove(standins / "pkexec");
  fs::remove_all(deep.parent_path());
  EXPECT_EQ(Refusal(true, deep), "pkexec: No such file or directory");
}

}  // namespace
