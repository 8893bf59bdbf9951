// Giving back the pages of read-only file mappings: only pages that hold nothing but the file's
// bytes go, and what the process reads afterwards is unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "machine/d_os/os.h"

namespace dorv_lib::d_os {
namespace {

// Counted in pages so the mappings scale with the machine's page size; with 4 KiB pages each is
// 256 kB.
constexpr std::size_t kPages = 64;

std::string Smaps() {
  std::ifstream file("/proc/self/smaps");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The "Rss:" of the mapping that starts at `at`, in kB; -1 when there is none.
long RssKb(const void* at) {
  std::istringstream in(Smaps());
  std::string line;
  bool inside = false;
  char head[32];
  // smaps starts a mapping's header with its start address in bare hex and a dash. Including the
  // dash keeps a longer address with the same leading digits from matching.
  std::snprintf(head, sizeof head, "%lx-", reinterpret_cast<unsigned long>(at));
  while (std::getline(in, line)) {
    // A header such as "7f0000000000-7f0000004000 r-xp ..." has a dash before its first space and
    // its first colon after it. "Rss:   16 kB" has no dash, so find gives npos and the test fails.
    // Each header sets the flag anew, so another mapping's Rss is not taken.
    if (line.find('-') < line.find(' ') && line.find(':') > line.find(' '))
      inside = line.starts_with(head);
    else if (inside && line.starts_with("Rss:"))
      return std::stol(line.substr(4));
  }
  return -1;
}

TEST(DropFilePages, OnlyReadOnlyFileMappingsWithoutPrivateCopiesAreGivenBack) {
  struct case_t {
    const char* what;
    std::string smaps;
    bool given;
  };
  // Builds the smaps entry of one 16 kB mapping, 0x4000 bytes long, in which only the permissions,
  // path and anonymous size vary.
  auto vma = [](const char* perms, const char* path, int anonymousKb) {
    return std::string("7f0000000000-7f0000004000 ") + perms + " 00000000 08:01 1234   " + path +
           "\nSize:                 16 kB\nRss:                  16 kB\nAnonymous:    " +
           std::to_string(anonymousKb) + " kB\nVmFlags: rd ex mr mw me\n";
  };
  // The RELRO case differs from "read-only data" only in its 8 kB of anonymous memory, so
  // permissions and path alone cannot decide.
  const case_t cases[] = {
      {"library code", vma("r-xp", "/usr/lib/libx.so", 0), true},
      {"read-only data", vma("r--p", "/usr/lib/libx.so", 0), true},
      {"a path with spaces", vma("r--p", "/tmp/a b.so", 0), true},
      {"a read-only shared file", vma("r--s", "/usr/share/fonts/a.ttf", 0), true},
      {"relocated data (RELRO)", vma("r--p", "/usr/lib/libx.so", 8), false},
      {"writable data", vma("rw-p", "/usr/lib/libx.so", 0), false},
      {"a writable shared file", vma("rw-s", "/dev/shm/x", 0), false},
      {"anonymous memory", vma("r--p", "", 0), false},
      {"the vdso", vma("r-xp", "[vdso]", 0), false},
  };
  for (const case_t& c : cases) {
    auto ranges = Os_CleanFilePages(c.smaps);
    EXPECT_EQ(ranges.size(), c.given ? 1u : 0u) << c.what;
    if (c.given && ranges.size() == 1) {
      EXPECT_EQ(ranges[0].first, 0x7f0000000000u) << c.what;
      EXPECT_EQ(ranges[0].second, 0x7f0000004000u) << c.what;
    }
  }
}

TEST(DropFilePages, AFileMappingsPagesGoAndItsBytesAndPrivateCopiesStay) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t size = kPages * page;
  char path[] = "/tmp/dorv-pages-XXXXXX";
  // The name is unlinked at once; the descriptor and the mappings keep the file alive, and an
  // early return leaves nothing in /tmp.
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  std::string bytes(size, '\0');
  // 4096 is not a multiple of 26, so with such pages the second starts with 'o', not 'a', and a
  // page restored from the wrong offset would show.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(::write(fd, bytes.data(), size), static_cast<ssize_t>(size));

  // A read-only mapping, every page touched; and a private copy written and then made read-only,
  // as the loader does with a library's relocated data.
  auto* clean = static_cast<char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  auto* copied =
      static_cast<char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
  ASSERT_NE(clean, MAP_FAILED);
  ASSERT_NE(copied, MAP_FAILED);
  long sum = 0;
  // One read per page is enough to bring it into memory.
  for (std::size_t i = 0; i < size; i += page) sum += clean[i];
  EXPECT_GT(sum, 0);
  // Writing gives each page a private copy that exists nowhere in the file; dropping it would
  // bring the letters back in place of 'z'.
  std::memset(copied, 'z', size);
  ASSERT_EQ(::mprotect(copied, size, PROT_READ), 0);
  EXPECT_GE(RssKb(clean), static_cast<long>(size / 1024));

  Os_DropFilePages();

  // Measured before the contents are compared, because reading the mapping brings its pages back
  // in and raises Rss again.
  EXPECT_LT(RssKb(clean), static_cast<long>(size / 1024));
  EXPECT_EQ(std::string(clean, size), bytes);
  EXPECT_EQ(std::string(copied, size), std::string(size, 'z'));
  ::munmap(clean, size);
  ::munmap(copied, size);
  ::close(fd);
}

}  // namespace
}  // namespace dorv_lib::d_os
