#include "install/d_update/update.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "d_local/decimal.h"
#include "d_local/json.h"
#include "d_log/log.h"
#include "install/d_settings/store.h"
#include "machine/d_os/os.h"

extern char** environ;

namespace dorv_lib::d_update {
namespace {

constexpr std::string_view kTarget = "dorv_lib::d_update";
// More than any honest answer; curl is also told to stop at this size.
constexpr std::size_t kAnswerCap = 64 * 1024;

std::mutex slotLock;
std::optional<update_t> slot;

void SetSlot(std::optional<update_t> value) {
  std::lock_guard<std::mutex> hold(slotLock);
  slot = std::move(value);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view TrimAscii(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Unicode white space anywhere in the text (the ASCII blanks, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool HasWhiteSpace(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
    auto at = [&](std::size_t k) {
      return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return true;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return true;
    if (c == 0xE2 && at(1) == 0x80 &&
        (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) {
      return true;
    }
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return true;
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return true;
  }
  return false;
}

struct pipes_t {
  int fds[2] = {-1, -1};
  ~pipes_t() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void Close(int which) {
    if (fds[which] >= 0) ::close(fds[which]);
    fds[which] = -1;
  }
};

}  // namespace

curlResult_t Upd_Curl(const std::vector<std::string>& args,
                      const std::optional<std::string>& body) {
  pipes_t in, out, err;
  if (::pipe2(in.fds, O_CLOEXEC) != 0 || ::pipe2(out.fds, O_CLOEXEC) != 0 ||
      ::pipe2(err.fds, O_CLOEXEC) != 0) {
    return {false, std::string("Couldn't run curl: ") + std::strerror(errno)};
  }
  std::vector<std::string> words = {"curl", "--max-time", "20"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  d_os::Os_ChildSignals(attr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, "curl", &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return {false, std::string("Couldn't run curl: ") + std::strerror(spawned)};
  in.Close(0);
  out.Close(1);
  err.Close(1);

  if (body) {
    std::string_view left = *body;
    while (!left.empty()) {
      ssize_t n = ::write(in.fds[1], left.data(), left.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  in.Close(1);

  std::string output, errors;
  pollfd polls[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    int r = ::poll(polls, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    for (int k = 0; k < 2; ++k) {
      if (polls[k].fd < 0 || polls[k].revents == 0) continue;
      char chunk[8192];
      ssize_t n = ::read(polls[k].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        polls[k].fd = -1;
        --open;
        continue;
      }
      std::string& into = k == 0 ? output : errors;
      if (into.size() < kAnswerCap)
        into.append(chunk, std::min<std::size_t>(n, kAnswerCap - into.size()));
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {false, std::string("curl: ") + std::strerror(errno)};
  }
  if (!output.empty()) return {true, std::move(output)};
  return {false, std::string(TrimAscii(d_os::Os_Lossy(errors)))};
}

std::optional<version_t> Upd_ParseVersion(std::string_view text) {
  text = TrimAscii(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  version_t version{};
  for (int part = 0; part < 3; ++part) {
    std::size_t dot = text.find('.');
    if ((part < 2) == (dot == std::string_view::npos)) return std::nullopt;  // not three parts
    auto value = d_local::Dec_ReadU32(text.substr(0, dot));
    if (!value) return std::nullopt;
    version[part] = *value;
    text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
  }
  return version;
}

std::optional<update_t> Upd_Accept(std::string_view answer, std::string_view running) {
  auto parsed = d_local::Json_ParseUpdate(answer);
  if (!parsed) return std::nullopt;
  update_t* release = &*parsed;
  if (!release->url.starts_with(kUpdatePages) || HasWhiteSpace(release->url)) return std::nullopt;
  auto offered = Upd_ParseVersion(release->version);
  auto current = Upd_ParseVersion(running);
  if (!offered || !current || !(*offered > *current)) return std::nullopt;
  return *release;
}

void Upd_Look() {
  curlResult_t got = Upd_Curl({"-sSf", "--proto", "=https", "--max-redirs", "0", "--max-filesize",
                               std::to_string(kAnswerCap), std::string(kUpdateAddress)},
                              std::nullopt);
  if (!got.ok) {
    d_log::Log_Info(kTarget, "Upd_Look: no answer: " + got.text);
    return;
  }
  auto release = Upd_Accept(got.text);
  if (release) d_log::Log_Info(kTarget, "Upd_Look: Dorv " + release->version + " is out");
  SetSlot(std::move(release));
}

std::optional<update_t> Upd_Latest() {
  std::lock_guard<std::mutex> hold(slotLock);
  return slot;
}

void Sys_Updates() {
  std::this_thread::sleep_for(std::chrono::seconds(120));
  for (;;) {
    if (d_settings::S_Get().updates) Upd_Look();
    std::this_thread::sleep_for(std::chrono::seconds(86400));
  }
}

}  // namespace dorv_lib::d_update
