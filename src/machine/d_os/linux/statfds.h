// The lister's kept descriptors on /proc. Internal to d_os and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "machine/d_os/os.h"

namespace dorv_lib::d_os {

// Descriptors on /proc/PID and /proc/PID/stat kept open from one listing to the next, so that a
// tick reads each known process with one fstat (for the owner) and one pread instead of open,
// read and close. A descriptor keeps referring to the process it was opened on: once that
// process has ended its reads fail, even when the pid is reused, so a kept descriptor can never
// read a newer process as the old one. Descriptors of processes that are gone are closed at the
// next listing; at most `cap` descriptors are kept (the other processes are read with open, read
// and close), so dorv never runs out of descriptors.
struct statFds_t {
  struct entry_t {
    int fd = -1;     // /proc/PID/stat
    int dirFd = -1;  // /proc/PID, whose owner the kernel keeps current
    int64_t created = 0;
    uint64_t seen = 0;      // the listing that last found this process
    std::string comm;       // the kernel's name at the last listing...
    std::string name;       // ...and the name made of it, kept while the kernel's name stays
    execStamp_t stamp;      // ...and the exec it was made under
    bool nameWhole = true;  // false: made of a cut name inside an exec, made again next time
    uint32_t owner = 0;     // effective uid as last looked at
    uint64_t ticks = 0;     // CPU time at the last listing, clock ticks
    uint64_t waitTime = 0;  // as in rawProc_t
  };
  std::unordered_map<uint32_t, entry_t> kept;
  size_t cap = 0;  // descriptors, two per kept process; set by Os_NewStatFds from RLIMIT_NOFILE
  uint64_t listing = 0;

  statFds_t() = default;
  statFds_t(statFds_t&& o) noexcept;
  statFds_t& operator=(statFds_t&& o) noexcept;
  statFds_t(const statFds_t&) = delete;
  statFds_t& operator=(const statFds_t&) = delete;
  ~statFds_t();
  void CloseAll();
};

// An empty table whose cap leaves 512 descriptors free under RLIMIT_NOFILE's soft limit. The
// first call of the run raises the soft limit toward the hard limit (to at most 16,384).
statFds_t Os_NewStatFds();

// Every process of the machine as Os_ListProcs() lists them, reading known processes through
// `fds` and keeping descriptors for new ones.
std::vector<rawProc_t> Os_ListProcs(statFds_t& fds);

}  // namespace dorv_lib::d_os
