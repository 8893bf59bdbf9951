#include "install/d_settings/folder.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "d_local/bundle.h"
#include "machine/d_os/files.h"

namespace dorv_lib::d_settings {
namespace {

namespace fs = std::filesystem;

std::atomic<const fs::path*> dataDir{nullptr};

std::optional<fs::path> HomeJoin(const char* below) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / below / d_local::kBundleId;
}

std::string UserText(uint32_t uid) { return uid == 0 ? "root" : "uid " + std::to_string(uid); }

// What the person may do about `foreign`, and how to start dorv so that it uses another folder
// (`elsewhere`), when there is another to use.
std::string Advice(const d_os::foreignFolder_t& foreign,
                   const std::optional<std::string>& elsewhere) {
  const std::string orStart = elsewhere ? ", or start it " + *elsewhere : "";
  const std::string askOwner = "ask " + UserText(foreign.owner) + " or an administrator to ";
  const std::string folder = foreign.folder.string();
  if (foreign.link) {
    // Another user's link in a sticky folder (a runtime folder such as /tmp) is theirs to remove.
    if (foreign.movable) return "put a folder in its place" + orStart;
    return (elsewhere ? "start it " + *elsewhere + ", or " : "") + askOwner + "remove the link";
  }
  if (foreign.othersWrite)
    return "make it writable by its owner only (chmod go-w " + folder + ")" + orStart;
  // Inside the person's own home another home would not help: the folder must go.
  if (!elsewhere)
    return foreign.movable ? "move that folder away, and Dorv makes a new one of its own"
                           : askOwner + "move it away";
  return "start it as that user (README, Letting Dorv steer), or " + *elsewhere;
}

// Why dorv may not keep its files in `dir`, checked from `top`, and what to do.
std::optional<std::string> Refusal(const fs::path& top, const fs::path& dir,
                                   const std::optional<std::string>& elsewhere) {
  const auto foreign = d_os::Os_ForeignFolder(top, dir, true);
  if (!foreign) return std::nullopt;
  const std::string folder = foreign->folder.string();
  std::string what;
  if (foreign->link)
    what = folder + " is a link of " + UserText(foreign->owner) + "'s, not a folder of Dorv's own";
  else if (foreign->othersWrite)
    what = "others may write in " + folder;
  else
    what = folder + " belongs to " + UserText(foreign->owner);
  return "Dorv runs as " + UserText(foreign->self) + ", but " + what + ": " +
         Advice(*foreign, elsewhere);
}

// How to start dorv with a home folder of the person's own; none when HOME is that already.
std::optional<std::string> WithOwnHome() {
  const char* home = std::getenv("HOME");
  if (home && *home && d_os::Os_IsOwnHome(home)) return std::nullopt;
  const std::optional<std::string> own = d_os::Os_OwnHome();
  return own ? "with HOME=" + *own : "with HOME set to your own home folder";
}

}  // namespace

std::optional<std::string> S_FolderRefusal(const fs::path& dir) {
  const char* home = std::getenv("HOME");
  return Refusal(home ? fs::path(home) : fs::path(), dir, WithOwnHome());
}

std::optional<std::string> S_TrayFolderRefusal() {
  const std::optional<d_os::imageDir_t> image = d_os::Os_TrayImageDir();
  if (!image) return std::nullopt;
  // A runtime or cache folder named by a variable is left by starting without it.
  const std::optional<std::string> elsewhere =
      image->variable == "HOME" ? WithOwnHome() : "with " + image->variable + " unset";
  return Refusal(image->top, image->dir, elsewhere);
}

std::optional<fs::path> S_ReadableDataDir() {
  const std::optional<fs::path> dir = S_HomeDataDir();
  if (!dir) return std::nullopt;
  if (d_os::Os_ForeignFolder(fs::path(std::getenv("HOME")), *dir, false)) return std::nullopt;
  return dir;
}

d_local::result_t<fs::path> S_KeepAside(const fs::path& file,
                                        std::optional<std::string_view> bytes) {
  using kept_t = d_local::result_t<fs::path>;
  const std::string stem = file.stem().string();
  std::string why;
  for (int n = 1; n <= kKeptAsideMax; ++n) {
    const std::string number = n == 1 ? "" : "." + std::to_string(n);
    const fs::path aside = file.parent_path() / (stem + ".unreadable" + number + ".json");
    const d_local::done_t kept =
        bytes ? d_os::Os_WriteNew(aside, *bytes) : d_os::Os_MoveNew(file, aside);
    if (kept) return kept_t::Ok(aside);
    // Only a name taken by an earlier copy sends it on to the next one.
    if (kept.error != std::strerror(EEXIST)) return kept_t::Fail(kept.error);
  }
  return kept_t::Fail(std::to_string(kKeptAsideMax) + " earlier copies are kept aside already (" +
                      stem + ".unreadable*.json): move them away");
}

std::optional<fs::path> S_HomeDataDir() { return HomeJoin(".local/share"); }

std::optional<fs::path> S_HomeLogDir() { return HomeJoin(".local/state"); }

void S_SetDataDir(const fs::path& dir) {
  auto* fresh = new fs::path(dir);
  const fs::path* none = nullptr;
  // The first set wins; the cell is never freed, so readers need no lock.
  if (!dataDir.compare_exchange_strong(none, fresh, std::memory_order_acq_rel)) delete fresh;
}

void S_ResetDataDirForTests() { dataDir.store(nullptr, std::memory_order_release); }

std::optional<fs::path> S_DataDir() {
  const fs::path* dir = dataDir.load(std::memory_order_acquire);
  if (!dir) return std::nullopt;
  return *dir;
}

fs::path S_LinkTarget(const fs::path& path) {
  constexpr int kMaxHops = 40;  // the kernel's own limit for a chain of links
  fs::path at = path;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) return at;
    const fs::path text = fs::read_symlink(at, ec);
    if (ec) return path;
    at = text.is_absolute() ? text : at.parent_path() / text;
  }
  return path;
}

}  // namespace dorv_lib::d_settings
