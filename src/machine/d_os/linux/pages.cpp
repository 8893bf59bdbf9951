// Giving back the pages of libraries the process no longer runs: the window's web view brings in
// some 100 MB of library code and read-only data, which stay resident after the view is released.
// Pages of a read-only file mapping that were never copied (no anonymous pages in it) hold nothing
// but the file's bytes: MADV_DONTNEED drops them from this process and a later touch reads them
// again from the page cache or the file. The loader maps a library's RELRO part writable and
// only then makes it read-only, so such a part always shows anonymous pages and is left alone.
#include <sys/mman.h>

#include <cctype>
#include <sstream>

#include "machine/d_os/files.h"
#include "machine/d_os/os.h"

namespace dorv_lib::d_os {
namespace {

constexpr std::string_view kAnonymous = "Anonymous:";

struct vma_t {
  uintptr_t start = 0;
  uintptr_t end = 0;
  bool writable = false;
  std::string path;
  long anonymousKb = 0;
};

// A mapping's header line: "start-end perms offset dev inode [path]".
bool ReadHeader(const std::string& line, vma_t& vma) {
  std::istringstream in(line);
  std::string range, perms, offset, dev, inode;
  if (!(in >> range >> perms >> offset >> dev >> inode)) return false;
  auto dash = range.find('-');
  if (dash == std::string::npos || perms.size() < 4) return false;
  vma.start = std::stoull(range.substr(0, dash), nullptr, 16);
  vma.end = std::stoull(range.substr(dash + 1), nullptr, 16);
  vma.writable = perms[1] == 'w';
  std::getline(in >> std::ws, vma.path);
  return true;
}

std::vector<vma_t> ReadMappings(std::string_view smaps) {
  std::vector<vma_t> out;
  std::istringstream in{std::string(smaps)};
  std::string line;
  while (std::getline(in, line)) {
    vma_t vma;
    if (line.starts_with(kAnonymous) && !out.empty()) {
      out.back().anonymousKb = std::stol(line.substr(kAnonymous.size()));
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
               line.find('-') < line.find(' ') && ReadHeader(line, vma)) {
      out.push_back(std::move(vma));
    }
  }
  return out;
}

std::string ReadSmaps() { return Os_ReadFile("/proc/self/smaps").value.value_or(""); }

}  // namespace

std::vector<std::pair<uintptr_t, uintptr_t>> Os_CleanFilePages(std::string_view smaps) {
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
  for (const vma_t& vma : ReadMappings(smaps)) {
    if (!vma.writable && vma.anonymousKb == 0 && vma.path.starts_with('/'))
      ranges.emplace_back(vma.start, vma.end);
  }
  return ranges;
}

void Os_DropFilePages() {
  for (auto [start, end] : Os_CleanFilePages(ReadSmaps()))
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

}  // namespace dorv_lib::d_os
