// Traps a hostile local user (or an accident) can lay in dorv's data and log folders and in the
// folder of the status-bar icon's image, each run against the real writers over real files: the
// settings store, the journal, the discovery file, the log, the single-instance lock, the icon's
// image and the start-up's folder checks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "d_log/log.h"
#include "d_log/logfile.h"
#include "front/d_api/client.h"
#include "install/d_settings/folder.h"
#include "install/d_settings/store.h"
#include "lib/tray.h"
#include "machine/d_os/files.h"
#include "steer/d_gov/gov.h"

namespace dorv_lib {
namespace {

namespace fs = std::filesystem;
using d_settings::settingsChange_t;

// Any uid but root's 0 would do for chown, which takes the raw number without needing an account.
// The expected messages spell it out as "uid 4242", so a new value has to be changed in those
// strings too.
constexpr uid_t kOther = 4242;
// A well-formed journal holding one entry, for pid 1. The rows that use it expect it to be refused
// for where it lies or who owns it, not for bad syntax, so it must stay parseable. Had it been
// acted on, pid 1 would show up in putBack.
const char* const kJournal =
    R"([{"pid":1,"created":1,"original":[32,null,null,null,null],"step":"quiet"}])";

// Follows links, and gives an empty string for a file that can't be opened, so a missing file and
// an empty one look alike here. On a FIFO the open would wait for a writer.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Follows links and truncates what is there. Under the umask of 022 that SetUp sets, a new file
// gets 0666 & ~022 = 0644.
void Write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Uses lstat, so for a link it tells the owner and mode of the link itself, not of its target. On
// failure it records the error and returns a zeroed struct, whose uid 0 would read as root's.
struct stat Stat(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}
// The mask drops the file type bits but keeps the sticky and set-id bits along with the
// permissions.
mode_t Mode(const fs::path& p) { return Stat(p).st_mode & 07777; }

// A file of another user, readable by all, as a hostile user lays one.
void LayForeign(const fs::path& p, std::string_view text) {
  // The file is written first, while it is still root's, and then given away. The explicit chmod
  // keeps the mode at 0644 whatever the umask. A failed ASSERT leaves only this helper: the row
  // goes on, with the failure recorded.
  Write(p, text);
  ASSERT_EQ(::chown(p.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
}

// Runs `act` and tells whether it finished within a generous limit. A writer stuck opening one of
// `fifos` is let go by opening the FIFO at both ends, so a failing test ends rather than hangs.
bool Finishes(const std::function<void()>& act, const std::vector<fs::path>& fifos) {
  // The future of a packaged_task doesn't wait in its destructor, unlike that of std::async, so
  // the time limit below is the only wait before the join.
  std::packaged_task<void()> task(act);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  const bool finished = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  std::vector<int> ends;
  if (!finished) {
    // Opening a FIFO with O_RDWR succeeds on Linux without a partner and counts as both reader and
    // writer, so it frees an open stuck in either direction. Any FIFO that `act` might block on
    // has to be in the list: with an empty list nothing is let go, and the join waits until `act`
    // returns by itself.
    for (const fs::path& f : fifos) ends.push_back(::open(f.c_str(), O_RDWR | O_NONBLOCK));
  }
  // The join comes before the ends are closed, so that a released writer keeps its partner until
  // it is done. It also has to come before the return, since `act` works on the caller's fixture,
  // and what it wrote there may be read only after the join.
  runner.join();
  for (int fd : ends) ::close(fd);
  return finished;
}

// The bytes the tray image's rows write: the writer takes any, the shell gives it a PNG's.
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\nthe icon";

// Sets an environment variable (or unsets it, with none) for the life of the object.
class envVar_t {
 public:
  // The old value is copied into a string before Set runs, because setenv may invalidate the
  // pointer getenv gave. The name is kept as a bare pointer, so it must outlive the object, as a
  // string literal does.
  envVar_t(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  // An old value of nullopt unsets the variable again, so one that was unset at the start doesn't
  // come back as an empty one.
  ~envVar_t() { Set(old_); }
  // A copy would restore the variable a second time, perhaps after someone else had set it, so
  // copying is barred.
  envVar_t(const envVar_t&) = delete;
  envVar_t& operator=(const envVar_t&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// The fixture serves many rows in one test: the loops below call TearDown and SetUp before each
// row to give it a new HOME. The members are public because the rows are lambdas outside the class
// that get the fixture as an argument.
class Traps : public ::testing::Test {
 public:
  // `home` stays empty until SetUp gets past the root check, and TearDown uses that to tell
  // whether there is anything to undo.
  fs::path home, data, state, outside;
  fs::path image;  // the tray image: HOME/.cache/dorv-0/dorv-tray.png, without a runtime folder
  // Filled by the log sink with messages of level Warn and above, also from the thread Finishes
  // starts. Rows read it inside `act` or after the join, so it needs no lock.
  std::vector<std::string> warnings;
  std::vector<uint32_t> putBack;  // pids the journal's recovery tried to change
  std::string oldHome;
  mode_t oldMask = 0;
  // Both guards are made with the fixture, before SetUp, and destroyed after the last TearDown.
  // The rows can therefore call setenv freely: the values from before the test return at the end.
  envVar_t runtime{"XDG_RUNTIME_DIR", std::nullopt};
  envVar_t cache{"XDG_CACHE_HOME", std::nullopt};

  void SetUp() override {
    // Skipping returns before `home` is set, so the TearDown that gtest still runs returns at once
    // and leaves HOME and the umask alone.
    if (::geteuid() != 0) GTEST_SKIP() << "laying another user's files needs root";
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/dorv-traps-XXXXXX";
    home = ::mkdtemp(tmpl);
    data = home / ".local/share/com.ombrixworks.dorv";
    state = home / ".local/state/com.ombrixworks.dorv";
    outside = home / "outside";
    image = home / ".cache/dorv-0/dorv-tray.png";
    fs::create_directories(data);
    fs::create_directories(state);
    fs::create_directories(outside);
    // Set explicitly so that the starting mode is 0700 whatever umask the test was started with;
    // the umask is changed only further down.
    fs::permissions(data, fs::perms::owner_all);
    // TearDown has put the real HOME back before SetUp runs again, so this reads the real value
    // for each row and not the last row's temporary folder.
    if (const char* h = std::getenv("HOME")) oldHome = h;
    ::setenv("HOME", home.c_str(), 1);
    // Each row starts without the folders a row before it may have set (the guards above put
    // back what the test started with).
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_CACHE_HOME");
    // With 022 a file created the plain way would be 0644. The checks for 0600 therefore show that
    // the writers narrow the mode themselves and don't owe it to a strict umask.
    oldMask = ::umask(022);
    d_settings::S_ResetForTests();
    d_settings::S_ResetDataDirForTests();
    warnings.clear();
    putBack.clear();
    Capture();
  }
  void TearDown() override {
    if (home.empty()) return;
    // The sink holds `this`, so it must be gone before the fixture is.
    d_log::Log_SetSink({});
    d_settings::S_ResetForTests();
    d_settings::S_ResetDataDirForTests();
    ::umask(oldMask);
    ::setenv("HOME", oldHome.c_str(), 1);
    // remove_all deletes links themselves and doesn't follow them, so a row's link can't lead the
    // clean-up out of the temporary HOME.
    fs::remove_all(home);
  }
  void Capture() {
    // The text arrives as a view, so it is copied into a string of its own: the row looks at it
    // long after the log call has returned.
    d_log::Log_SetSink([this](d_log::logLevel_t level, std::string_view, std::string_view text) {
      if (level >= d_log::logLevel_t::Warn) warnings.emplace_back(text);
    });
  }

  // The real writers, one per file dorv keeps.
  d_local::done_t SaveSettings() {
    // The store is reset and initialised on each call, so that it meets what lies in the folder
    // now. The row with two bad files in a row relies on this for its second save. The reserve of
    // 4 is what a later check parses back, and it differs from the 3 in the other user's file.
    d_settings::S_ResetForTests();
    d_settings::S_Init(data.string());
    const auto saved = d_settings::S_Update(settingsChange_t::Reserve(4));
    return saved ? d_local::done_t::Ok() : d_local::done_t::Fail(saved.error);
  }
  d_gov::govLayer_t Layer() {
    // A layer with two hooks set: the data folder is the test's, and setLevers only notes the pid
    // and returns an empty optional, meaning no error. No process is changed, and putBack shows
    // what recovery tried. The hooks hold `this`, so the layer must not outlive the fixture.
    d_gov::govLayer_t layer;
    layer.dataFolder = [this] { return std::optional<std::string>(data.string()); };
    layer.setLevers = [this](uint32_t pid, int64_t, const d_local::levers_t&) {
      putBack.push_back(pid);
      return std::optional<d_gov::osErr_t>();
    };
    return layer;
  }
  void Recover() { d_gov::Gov_RecoverWith(Layer()); }
  d_local::done_t WriteJournal() {
    // Builds a governor by hand with one held process, its map key equal to the entry's pid, and
    // marks the journal dirty so that there is something to write.
    d_gov::gov_t gov;
    gov.layer = Layer();
    d_local::touched_t entry;
    entry.pid = 5000001;
    entry.created = 7;
    entry.step = d_local::step_t::Quiet;
    gov.heldProcs[5000001] = entry;
    gov.journalDirty = true;
    return d_gov::Gov_Journal(gov);
  }
  d_local::done_t WriteApi() {
    return d_os::Os_WriteAtomic(data / "api.json", R"({"port":1,"pid":1,"token":"00"})");
  }
  d_local::done_t WriteTrayImage() {
    // Takes no path: the folder comes from the environment, which is why rows steer this writer
    // through HOME and XDG_RUNTIME_DIR. The result is turned into a done_t so that rows can
    // compare `.error` as with the other writers.
    const auto written = Sys_WriteTrayImage(kPng);
    return written ? d_local::done_t::Ok() : d_local::done_t::Fail(written.error);
  }
  // A runtime folder of another user's, as `sudo -E` hands a root dorv.
  fs::path ForeignRuntime() {
    const fs::path run = home / "run-4242";
    fs::create_directories(run / "dorv-0");
    // Both levels go to the other user with mode 0700. Root can write there all the same, so
    // permissions alone wouldn't stop the writer: the refusal has to come from looking at the
    // owner.
    for (const fs::path& p : {run, run / "dorv-0"}) {
      EXPECT_EQ(::chown(p.c_str(), kOther, kOther), 0);
      fs::permissions(p, fs::perms::owner_all);
    }
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    return run;
  }
  // A runtime folder all may add to, as /tmp is (root's, sticky), where another user laid a
  // link at dorv-0, the name of dorv's folder there, to `target`.
  void LinkedRuntime(const fs::path& target) {
    const fs::path run = home / "shared";
    fs::create_directories(run);
    // Set after the folder is made, since the umask would have cut the write bits for group and
    // others.
    fs::permissions(run, fs::perms(01777));
    fs::create_symlink(target, run / "dorv-0");
    // lchown changes the link's owner; plain chown would follow it and give the target away, and
    // the target has to stay root's for the row to mean anything.
    EXPECT_EQ(::lchown((run / "dorv-0").c_str(), kOther, kOther), 0);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  }
  void StartLog() {
    d_log::Log_StartFile((state / "dorv.log").string(), d_log::kLogLimit, false);
    d_log::Log_Info("dorv_lib", "Test: a line");
  }
};

// The table loop runs `lay` on the test's thread, `act` on the thread Finishes starts, and `check`
// after that thread has ended. `what` labels failures through SCOPED_TRACE, which works per
// thread, so a failure inside `act` comes without the label.
struct trap_t {
  const char* what;
  std::function<void(Traps&)> lay;
  std::function<void(Traps&)> act;  // the writers, under the guard
  std::function<void(Traps&)> check;
};

// What can be seen of a folder's entries, links not followed: each name with its mode and its
// content (a file) or its target (a link).
std::map<std::string, std::string> Seen(const fs::path& dir) {
  // The mode is printed in decimal: a file "kept" of mode 0644 holding "theirs" becomes {"kept":
  // "420 theirs"}. Only regular files are read; a FIFO or a folder shows its mode alone, as
  // reading a FIFO could block.
  std::map<std::string, std::string> seen;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::path p = entry.path();
    std::string what = std::to_string(Mode(p));
    if (fs::is_symlink(fs::symlink_status(p)))
      what += " -> " + fs::read_symlink(p).string();
    else if (fs::is_regular_file(fs::symlink_status(p)))
      what += " " + Read(p);
    seen[p.filename().string()] = what;
  }
  return seen;
}

// A link another user laid at the tray image's folder, in a runtime folder all may add to, to
// the folder `target` (below HOME) of root's or of the person dorv runs for: dorv refuses it at
// start and when it writes the image, says that it is a link, and changes nothing in that
// folder. The folder's own check refuses it too, for a link laid after the first look.
trap_t TrayFolderLink(const char* what, const char* target) {
  // The lambdas run long after this function has returned, so they capture `target` by value. It
  // is a pointer, so callers must pass a string that lives on, as the literals in the table do.
  return {what,
          [target](Traps& t) {
            const fs::path folder = t.home / target;
            fs::create_directories(folder);
            // The target is a folder of root's that others can't write in, so nothing about it
            // gives cause for refusal: what is refused is the link.
            fs::permissions(folder, fs::perms(0755));
            Write(folder / "kept", "theirs");
            t.LinkedRuntime(folder);
          },
          [](Traps& t) {
            const std::string link = (t.home / "shared/dorv-0").string();
            const std::string refusal = "Dorv runs as root, but " + link +
                                        " is a link of uid 4242's, not a folder of Dorv's own: "
                                        "put a folder in its place, or start it with "
                                        "XDG_RUNTIME_DIR unset";
            EXPECT_EQ(d_settings::S_TrayFolderRefusal(), refusal);
            EXPECT_EQ(t.WriteTrayImage().error, refusal);
            EXPECT_EQ(d_os::Os_MakePrivateDir(link).error, link + " is a link");
          },
          [target](Traps& t) {
            const fs::path folder = t.home / target;
            EXPECT_EQ(Mode(folder), 0755u);
            // Comparing the whole map also catches an added entry, such as an image or a leftover
            // temporary file, besides a change to "kept".
            EXPECT_EQ(
                Seen(folder),
                (std::map<std::string, std::string>{{"kept", std::to_string(0644) + " theirs"}}));
            EXPECT_TRUE(fs::is_symlink(t.home / "shared/dorv-0"));
          }};
}

// Traps laid as a hostile user or an accident would, each against the writer it aims at.
const std::vector<trap_t>& Table() {
  // Built once and shared. The rows hold no fixture, as each lambda is handed the current one.
  static const std::vector<trap_t> table = {
      {"temporary files another user laid in advance are neither used nor changed",
       [](Traps& t) {
         for (const char* name : {"api.tmp", "settings.tmp", "touched.tmp"})
           LayForeign(t.data / name, "laid");
       },
       [](Traps& t) {
         EXPECT_TRUE(t.WriteApi());
         EXPECT_TRUE(t.SaveSettings());
         EXPECT_TRUE(t.WriteJournal());
       },
       [](Traps& t) {
         for (const char* name : {"api.json", "settings.json", "touched.json"}) {
           EXPECT_EQ(Stat(t.data / name).st_uid, 0u) << name;
           EXPECT_EQ(Mode(t.data / name), 0600u) << name;
         }
         // The laid files must still belong to uid 4242 and hold "laid": removing and remaking
         // them, or writing into them, would both fail here.
         for (const char* name : {"api.tmp", "settings.tmp", "touched.tmp"}) {
           EXPECT_EQ(Stat(t.data / name).st_uid, kOther) << name;
           EXPECT_EQ(Read(t.data / name), "laid") << name;
         }
       }},
      {"a settings link to another user's file is neither written through nor replaced",
       [](Traps& t) {
         LayForeign(t.outside / "theirs.json", R"({"reserve": 3})");
         fs::create_symlink(t.outside / "theirs.json", t.data / "settings.json");
       },
       [](Traps& t) {
         EXPECT_EQ(t.SaveSettings().error,
                   "Couldn't save the settings: settings.json links to " +
                       (t.outside / "theirs.json").string() +
                       ", which isn't a file of yours: point the link at a file of yours, or "
                       "remove it");
       },
       [](Traps& t) {
         EXPECT_EQ(Read(t.outside / "theirs.json"), R"({"reserve": 3})");
         EXPECT_EQ(Mode(t.outside / "theirs.json"), 0644u);
         EXPECT_TRUE(fs::is_symlink(t.data / "settings.json"));
       }},
      {"a settings link to a folder outside moves aside as the link, never the folder",
       [](Traps& t) {
         fs::create_directory(t.outside / "folder");
         Write(t.outside / "folder" / "kept", "x");
         fs::create_symlink(t.outside / "folder", t.data / "settings.json");
       },
       [](Traps& t) { EXPECT_TRUE(t.SaveSettings()); },
       [](Traps& t) {
         EXPECT_EQ(Read(t.outside / "folder" / "kept"), "x");
         // Reading the link under its new name proves that the link was renamed and that the
         // folder wasn't moved or copied.
         EXPECT_EQ(fs::read_symlink(t.data / "settings.unreadable.json"), t.outside / "folder");
         EXPECT_EQ(d_settings::S_Parse(Read(t.data / "settings.json"))->reserve, 4u);
         EXPECT_EQ(Mode(t.data / "settings.json"), 0600u);
       }},
      {"a journal link to a root-only file is not read, copied or acted on",
       [](Traps& t) {
         // The content is a valid journal and the file is root's own, so neither a syntax check
         // nor an owner check on the target would turn it down. Only noticing the link does.
         Write(t.outside / "root-only", kJournal);
         fs::permissions(t.outside / "root-only", fs::perms::owner_read | fs::perms::owner_write);
         fs::create_symlink(t.outside / "root-only", t.data / "touched.json");
       },
       [](Traps& t) { t.Recover(); },
       [](Traps& t) {
         EXPECT_TRUE(t.putBack.empty());
         EXPECT_EQ(Read(t.outside / "root-only"), kJournal);
         // symlink_status looks at the link itself, so this demands that the link is gone from the
         // name, where a plain exists() would look at its target.
         EXPECT_FALSE(fs::exists(fs::symlink_status(t.data / "touched.json")));
         EXPECT_FALSE(fs::exists(t.data / "touched.unreadable.json"));
       }},
      {"a journal another user forged puts nothing back",
       [](Traps& t) { LayForeign(t.data / "touched.json", kJournal); },
       [](Traps& t) { t.Recover(); },
       [](Traps& t) {
         EXPECT_TRUE(t.putBack.empty());
         // Fatal on purpose, since the next line indexes the first warning.
         ASSERT_EQ(t.warnings.size(), 1u);
         EXPECT_EQ(t.warnings[0], "Gov_Recover: touched.json was not read: it belongs to uid 4242");
       }},
      {"a settings file that isn't an object is kept aside, privately, before the first save",
       [](Traps& t) { Write(t.data / "settings.json", R"([{"steering": false}, "obs64"])"); },
       [](Traps& t) { EXPECT_TRUE(t.SaveSettings()); },
       [](Traps& t) {
         EXPECT_EQ(Read(t.data / "settings.unreadable.json"), R"([{"steering": false}, "obs64"])");
         EXPECT_EQ(Mode(t.data / "settings.unreadable.json"), 0600u);
         // Compares the whole list, so any second warning fails the row as well.
         EXPECT_EQ(t.warnings, std::vector<std::string>{"S_Update: the unreadable settings were "
                                                        "kept as settings.unreadable.json"});
       }},
      {"two bad files in a row are both kept", [](Traps&) {},
       [](Traps& t) {
         // Each bad file is written just before the run that should set it aside, so the loop
         // belongs in `act` and not in `lay`. "{oops" takes the plain name, "[1]" finds it taken
         // and gets the ".2" name; the journal's pair goes the same way.
         for (const char* text : {"{oops", "[1]"}) {
           Write(t.data / "settings.json", text);
           EXPECT_TRUE(t.SaveSettings());
         }
         for (const char* text : {"[{\"pid\":", "[{\"pid\":2"}) {
           Write(t.data / "touched.json", text);
           t.Recover();
         }
       },
       [](Traps& t) {
         EXPECT_EQ(Read(t.data / "settings.unreadable.json"), "{oops");
         EXPECT_EQ(Read(t.data / "settings.unreadable.2.json"), "[1]");
         EXPECT_EQ(Read(t.data / "touched.unreadable.json"), "[{\"pid\":");
         EXPECT_EQ(Read(t.data / "touched.unreadable.2.json"), "[{\"pid\":2");
         EXPECT_EQ(Mode(t.data / "touched.unreadable.2.json"), 0600u);
       }},
      {"with every kept-aside name taken the save is refused and nothing is lost",
       [](Traps& t) {
         Write(t.data / "settings.unreadable.json", "1");
         // The first kept copy has no number, so counting starts at 2 and the names run up to
         // kKeptAsideMax in all. The expected message says 5, so it has to change along with that
         // constant.
         for (int n = 2; n <= d_settings::kKeptAsideMax; ++n)
           Write(t.data / ("settings.unreadable." + std::to_string(n) + ".json"), "n");
         Write(t.data / "settings.json", "{oops");
       },
       [](Traps& t) {
         EXPECT_EQ(t.SaveSettings().error,
                   "Couldn't save the settings: 5 earlier copies are kept aside already "
                   "(settings.unreadable*.json): move them away");
       },
       [](Traps& t) {
         EXPECT_EQ(Read(t.data / "settings.json"), "{oops");
         EXPECT_EQ(Read(t.data / "settings.unreadable.json"), "1");
       }},
      {"a data folder made beforehand with mode 0755 is narrowed and its files are private",
       [](Traps& t) { fs::permissions(t.data, fs::perms(0755)); },
       [](Traps& t) {
         EXPECT_TRUE(d_os::Os_MakePrivateDir(t.data));
         EXPECT_TRUE(t.SaveSettings());
         EXPECT_TRUE(t.WriteJournal());
       },
       [](Traps& t) {
         EXPECT_EQ(Mode(t.data), 0700u);
         EXPECT_EQ(Mode(t.data / "settings.json"), 0600u);
         EXPECT_EQ(Mode(t.data / "touched.json"), 0600u);
       }},
      {"a data folder of another user is refused, and dorvctl reads nothing from it",
       [](Traps& t) {
         ASSERT_EQ(::chown(t.data.c_str(), kOther, kOther), 0);
         fs::permissions(t.data, fs::perms(0750));
       },
       [](Traps& t) {
         EXPECT_EQ(d_os::Os_MakePrivateDir(t.data).error, t.data.string() + " belongs to uid 4242");
       },
       [](Traps& t) {
         // Still 0750: a refused folder isn't narrowed to 0700 on the way.
         EXPECT_EQ(Mode(t.data), 0750u);
         EXPECT_EQ(d_settings::S_FolderRefusal(t.data),
                   "Dorv runs as root, but " + t.data.string() +
                       " belongs to uid 4242: start it as that user (README, Letting Dorv "
                       "steer), or with HOME=/root");
         EXPECT_EQ(d_api::Api_DataDir(), std::nullopt);
         // The log folder of the same HOME is still accepted, so the refusal comes from the data
         // folder alone.
         EXPECT_EQ(d_settings::S_FolderRefusal(t.state), std::nullopt);
       }},
      {"a tray image link to root's file is replaced, never written through",
       [](Traps& t) {
         Write(t.outside / "root-only", "root's");
         fs::create_directories(t.image.parent_path());
         fs::create_symlink(t.outside / "root-only", t.image);
       },
       [](Traps& t) { EXPECT_TRUE(t.WriteTrayImage()); },
       [](Traps& t) {
         EXPECT_EQ(Read(t.outside / "root-only"), "root's");
         // A regular file at the name, seen without following links, shows that the link was
         // replaced; reading through a surviving link could look the same.
         EXPECT_EQ(fs::symlink_status(t.image).type(), fs::file_type::regular);
         EXPECT_EQ(Read(t.image), kPng);
         EXPECT_EQ(Mode(t.image), 0600u);
         EXPECT_EQ(Mode(t.image.parent_path()), 0700u);
       }},
      TrayFolderLink("a link at the tray folder to a folder of root's is refused",
                     "outside/root-folder"),
      TrayFolderLink("a link at the tray folder to a folder of the person's is refused",
                     "Documents"),
      {"a data folder that is a link is refused, and dorvctl reads nothing through it",
       [](Traps& t) {
         fs::create_directories(t.outside / "elsewhere");
         fs::permissions(t.outside / "elsewhere", fs::perms(0755));
         // fs::remove deletes only an empty folder, which the data folder is right after SetUp.
         // The name has to be free before the link can be made.
         fs::remove(t.data);
         fs::create_symlink(t.outside / "elsewhere", t.data);
       },
       [](Traps& t) {
         // The test makes this link as root and doesn't give it away, hence "a link of root's"
         // here, against "of uid 4242's" for the tray folder's link.
         EXPECT_EQ(d_settings::S_FolderRefusal(t.data),
                   "Dorv runs as root, but " + t.data.string() +
                       " is a link of root's, not a folder of Dorv's own: put a folder in its "
                       "place, or start it with HOME=/root");
         EXPECT_EQ(d_os::Os_MakePrivateDir(t.data).error, t.data.string() + " is a link");
         EXPECT_EQ(d_api::Api_DataDir(), std::nullopt);
       },
       [](Traps& t) {
         EXPECT_EQ(Mode(t.outside / "elsewhere"), 0755u);
         EXPECT_TRUE(fs::is_empty(t.outside / "elsewhere"));
       }},
      {"a runtime folder of another user is refused, and nothing is written through its link",
       [](Traps& t) {
         Write(t.outside / "root-only", "root's");
         const fs::path run = t.ForeignRuntime();
         fs::create_symlink(t.outside / "root-only", run / "dorv-0/dorv-tray.png");
         ASSERT_EQ(::lchown((run / "dorv-0/dorv-tray.png").c_str(), kOther, kOther), 0);
       },
       [](Traps& t) {
         const std::string refusal = "Dorv runs as root, but " + (t.home / "run-4242").string() +
                                     " belongs to uid 4242: start it as that user (README, "
                                     "Letting Dorv steer), or with XDG_RUNTIME_DIR unset";
         EXPECT_EQ(d_settings::S_TrayFolderRefusal(), refusal);
         EXPECT_EQ(t.WriteTrayImage().error, refusal);
       },
       [](Traps& t) {
         EXPECT_EQ(Read(t.outside / "root-only"), "root's");
         EXPECT_TRUE(fs::is_symlink(t.home / "run-4242/dorv-0/dorv-tray.png"));
         EXPECT_EQ(Stat(t.home / "run-4242/dorv-0").st_uid, kOther);
       }},
      {"a log folder others may write in is refused",
       [](Traps& t) { fs::permissions(t.state.parent_path(), fs::perms(0777)); }, [](Traps&) {},
       [](Traps& t) {
         const std::string folder = t.state.parent_path().string();
         EXPECT_EQ(d_settings::S_FolderRefusal(t.state),
                   "Dorv runs as root, but others may write in " + folder +
                       ": make it writable by its owner only (chmod go-w " + folder +
                       "), or start it with HOME=/root");
       }},
  };
  return table;
}

TEST_F(Traps, NoTrapInDorvsFoldersIsTurnedAgainstIt) {
  for (const trap_t& trap : Table()) {
    SCOPED_TRACE(trap.what);
    // gtest has already run SetUp once and will run TearDown once more at the end, so undoing
    // first keeps the two paired for each row.
    TearDown();
    SetUp();
    trap.lay(*this);
    EXPECT_TRUE(Finishes([&] { trap.act(*this); }, {}));
    trap.check(*this);
  }
}

// A FIFO in the place of each file dorv opens: every writer and reader finishes, refuses what
// isn't a regular file with a clear warning or error, and dorv goes on.
struct fifoTrap_t {
  const char* file;  // in the data folder; dorv.log in the log folder, the tray image in its own
  std::function<void(Traps&)> act;
};

TEST_F(Traps, AFifoAtAnyFileDorvOpensHoldsNothingUp) {
  const fifoTrap_t fifos[] = {
      {"settings.json",
       [](Traps& t) {
         EXPECT_TRUE(t.SaveSettings());
         // The FIFO itself is moved aside by name, so it keeps its type and nothing has to read
         // it.
         EXPECT_EQ(fs::symlink_status(t.data / "settings.unreadable.json").type(),
                   fs::file_type::fifo);
         EXPECT_EQ(t.warnings.at(0),
                   "S_Init: settings unreadable, using the defaults: not a regular file");
       }},
      {"settings.tmp", [](Traps& t) { EXPECT_TRUE(t.SaveSettings()); }},
      {"touched.json",
       [](Traps& t) {
         t.Recover();
         EXPECT_EQ(t.warnings.at(0), "Gov_Recover: touched.json was not read: not a regular file");
       }},
      {"touched.tmp", [](Traps& t) { EXPECT_TRUE(t.WriteJournal()); }},
      {"touched.unreadable.json",
       [](Traps& t) {
         // Here the FIFO holds the first kept-aside name, so the truncated journal must go to the
         // ".2" name without the FIFO being opened.
         Write(t.data / "touched.json", "[{\"pid\":");
         t.Recover();
         EXPECT_EQ(Read(t.data / "touched.unreadable.2.json"), "[{\"pid\":");
       }},
      {"api.json",
       [](Traps& t) {
         EXPECT_FALSE(d_api::Api_ReadFile(t.data.string()));
         EXPECT_TRUE(t.WriteApi());
       }},
      {"api.tmp", [](Traps& t) { EXPECT_TRUE(t.WriteApi()); }},
      {"dorv.lock",
       [](Traps& t) {
         EXPECT_EQ(d_os::Os_TakeLock(t.data / "dorv.lock").error, "not a regular file");
       }},
      {"dorv.log",
       [](Traps& t) {
         t.StartLog();
         // Sets the fixture's sink again after the log has been started on the FIFO.
         t.Capture();
         EXPECT_EQ(fs::symlink_status(t.state / "dorv.log").type(), fs::file_type::fifo);
       }},
      {"dorv-tray.png",
       [](Traps& t) {
         EXPECT_TRUE(t.WriteTrayImage());
         EXPECT_EQ(Read(t.image), kPng);
       }},
  };
  for (const fifoTrap_t& trap : fifos) {
    SCOPED_TRACE(trap.file);
    TearDown();
    SetUp();
    const std::string file = trap.file;
    // Picks the folder by name: the log in the state folder, the image at its own path, and the
    // rest in the data folder.
    const fs::path at = file == "dorv.log"        ? state / file
                        : file == "dorv-tray.png" ? image
                                                  : data / file;
    // Needed for the tray image, whose folder SetUp doesn't make; for the others it changes
    // nothing.
    fs::create_directories(at.parent_path());
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    // A reader waiting at the other end too, for the writers that open without one failing.
    const int reader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
    // Opening a FIFO for writing with O_NONBLOCK fails when nobody reads, which would hide a
    // writer that goes on to use it; the reader above takes that way out. The path is passed along
    // so that a stuck open can be released.
    EXPECT_TRUE(Finishes([&] { trap.act(*this); }, {at}));
    ::close(reader);
  }
}

}  // namespace
}  // namespace dorv_lib
