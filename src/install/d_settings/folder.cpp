#include "install/d_settings/folder.h"

#include <atomic>
#include <cstdlib>
#include <system_error>

#include "d_local/bundle.h"

namespace dorv_lib::d_settings {
namespace {

namespace fs = std::filesystem;

std::atomic<const fs::path*> dataDir{nullptr};

std::optional<fs::path> HomeJoin(const char* below) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / below / d_local::kBundleId;
}

}  // namespace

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
