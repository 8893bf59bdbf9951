// The bare cost of what a tick cannot do without: list /proc and read every /proc/PID/stat
// through descriptors kept open from one pass to the next. One pass every `gap` ms (a tick's
// rhythm leaves caches as cold as a tick finds them), each pass's time in ms on its own line.
//   dorv_bare_listing [passes] [gap-ms]
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unordered_map>

namespace {

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// One pass; descriptors of processes that ended are closed.
void Pass(std::unordered_map<unsigned, int>& kept, unsigned pass) {
  static std::unordered_map<unsigned, unsigned> seen;
  char buf[4096];
  int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = procFd >= 0 ? fdopendir(procFd) : nullptr;
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    unsigned pid = unsigned(std::strtoul(e->d_name, nullptr, 10));
    auto it = kept.find(pid);
    if (it == kept.end()) {
      char path[32];
      std::snprintf(path, sizeof path, "%u/stat", pid);
      int fd = openat(procFd, path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      it = kept.emplace(pid, fd).first;
    }
    if (pread(it->second, buf, sizeof buf, 0) > 0) seen[pid] = pass;
  }
  closedir(dir);
  for (auto it = kept.begin(); it != kept.end();) {
    if (seen[it->first] == pass) {
      ++it;
      continue;
    }
    close(it->second);
    seen.erase(it->first);
    it = kept.erase(it);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::atoi(argv[1]) : 30;
  const int gapMs = argc > 2 ? std::atoi(argv[2]) : 1000;
  std::unordered_map<unsigned, int> kept;
  Pass(kept, 0);  // opens the descriptors
  for (int i = 1; i <= passes; ++i) {
    usleep(useconds_t(gapMs) * 1000);
    const double start = NowMs();
    Pass(kept, unsigned(i));
    std::printf("%.3f\n", NowMs() - start);
    std::fflush(stdout);
  }
  return 0;
}
