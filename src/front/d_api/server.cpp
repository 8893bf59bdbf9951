#include "front/d_api/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "d_local/json.h"
#include "d_log/log.h"
#include "front/d_api/client.h"
#include "front/d_api/route.h"
#include "install/d_settings/folder.h"
#include "install/d_settings/store.h"
#include "machine/d_os/clock.h"
#include "machine/d_os/files.h"
#include "machine/d_os/os.h"
#include "machine/d_probe/probe.h"
#include "steer/d_gov/gov.h"
#include "steer/d_rules/rules.h"

namespace dorv_lib::d_api {
namespace {

constexpr std::string_view kTarget = "dorv_lib::d_api";
// A connection's thread also runs the handlers (a POST's change, a JSON body): 1 MiB is ample.
constexpr std::size_t kConnStack = 1024 * 1024;

// Open connections by peer user (-1: one whose user the kernel couldn't tell), and those of all
// users but dorv's own together. Entered by "dorv-api", left by each connection's thread.
struct admitted_t {
  std::mutex lock;
  std::unordered_map<int64_t, int> perUser;
  int others = 0;
};

admitted_t& Admitted() {
  static auto* admitted = new admitted_t();
  return *admitted;
}

bool Enter(int64_t user, bool owner) {
  admitted_t& a = Admitted();
  std::lock_guard<std::mutex> hold(a.lock);
  auto it = a.perUser.try_emplace(user, 0).first;
  if (it->second >= kConnCap || (!owner && a.others >= kConnCap)) {
    if (it->second == 0) a.perUser.erase(it);
    return false;
  }
  ++it->second;
  if (!owner) ++a.others;
  return true;
}

void Leave(int64_t user, bool owner) {
  admitted_t& a = Admitted();
  std::lock_guard<std::mutex> hold(a.lock);
  auto it = a.perUser.find(user);
  if (it != a.perUser.end() && --it->second <= 0) a.perUser.erase(it);
  if (!owner) --a.others;
}

// The short 503 answer, written without waiting (a fresh connection's send buffer takes it
// whole), then the connection closed. What the client already sent is read first where it can
// be without waiting: closing over unread bytes makes the kernel send a reset, which can discard
// the answer before the client reads it.
void TurnAway(int fd) {
  static const std::string answer = Api_Answer(kBusyStatus, kBusyBody);
  ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  char chunk[4096];
  for (int i = 0; i < 16 && ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(fd);
}

template <class T>
std::string Compact(const T& value) {
  std::string out;
  d_local::Json_Write(value, out);
  return out;
}

}  // namespace

std::string Api_BodySnapshot(const std::optional<d_local::snapshotEvent_t>& snapshot) {
  return Compact(snapshot);
}
std::string Api_BodyProcs(const std::vector<d_local::procView_t>& procs) { return Compact(procs); }
std::string Api_BodyRules(const std::vector<d_local::rule_t>& rules) { return Compact(rules); }
std::string Api_BodyHistory(const std::vector<d_local::point_t>& points) { return Compact(points); }
std::string Api_BodyStalls(const std::vector<d_local::stall_t>& stalls) { return Compact(stalls); }
std::string Api_BodySettings(const d_local::settings_t& settings) { return Compact(settings); }

apiHandlers_t Api_Handlers(changer_t change) {
  apiHandlers_t handlers;
  handlers.get = [](std::string_view path) -> std::optional<std::string> {
    if (path == "/status") return Api_BodySnapshot(d_gov::Gov_Latest());
    if (path == "/procs") return Api_BodyProcs(d_gov::Gov_Procs());
    if (path == "/history") return Api_BodyHistory(d_gov::Gov_History());
    if (path == "/stalls") return Api_BodyStalls(d_probe::Pr_Stalls());
    if (path == "/settings") return Api_BodySettings(d_settings::S_Get());
    if (path == "/rules") {
      return Api_BodyRules(d_gov::Gov_ActiveRules(d_settings::S_Get(), d_rules::Ru_Builtins()));
    }
    return std::nullopt;
  };
  handlers.change = std::move(change);
  handlers.settings = [] { return Api_BodySettings(d_settings::S_Get()); };
  return handlers;
}

void Api_Start(changer_t change) {
  unsigned char bytes[24];
  const auto random = d_os::Os_RandomBytes(sizeof bytes);
  if (!random) {
    d_log::Log_Warn(kTarget, "Api_Start: no local api: the system gave no random token");
    return;
  }
  std::memcpy(bytes, random->data(), sizeof bytes);
  std::string token = Api_TokenText(bytes);

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, kListenBacklog) != 0) {
    d_log::Log_Warn(kTarget, std::string("Api_Start: no local api: ") + std::strerror(errno));
    if (listener >= 0) ::close(listener);
    return;
  }
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);

  std::optional<std::string> error;
  auto folder = d_settings::S_DataDir();
  if (!folder) {
    error = "no data folder";
  } else {
    std::string text;
    d_local::Json_WriteApiFile(
        d_local::apiFile_t{port, static_cast<std::uint32_t>(::getpid()), token}, text);
    if (auto written = d_os::Os_WriteAtomic(*folder / "api.json", text); !written)
      error = written.error;
  }
  if (error) {
    d_log::Log_Warn(kTarget, "Api_Start: no local api: api.json: " + *error);
    ::close(listener);
    return;
  }
  d_log::Log_Info(kTarget, "Api_Start: listening on 127.0.0.1:" + std::to_string(port));
  auto accepting = d_os::Os_StartThread(
      "dorv-api", [listener, token, handlers = Api_Handlers(std::move(change))] {
        Api_Accept(listener, token, handlers);
      });
  if (!accepting) d_log::Log_Warn(kTarget, "Api_Start: no local api: " + accepting.error);
}

void Api_Accept(int listener, std::string token, apiHandlers_t handlers) {
  auto shared =
      std::make_shared<const connShared_t>(connShared_t{std::move(token), std::move(handlers)});
  const uint32_t owner = ::geteuid();
  for (;;) {
    const d_local::result_t<int> fd = d_os::Os_Accept(listener);
    if (!fd) {
      // Out of descriptors or memory: a short pause keeps a failing accept from spinning.
      d_os::Os_SleepMs(10);
      continue;
    }
    Api_Admit(*fd, shared, owner);
  }
}

void Api_Admit(int fd, const std::shared_ptr<const connShared_t>& shared, uint32_t owner) {
  // A connection closed before it asked anything has no answer to wait for: dropped at once, so a
  // flood of them keeps the queue in front of the owner's connection short.
  if (d_os::Os_PeerGoneSilent(fd)) {
    ::close(fd);
    return;
  }
  // Beyond the caps a connection is turned away at once: a crowd of idle clients then costs the
  // others only the connections it holds, never their answers' time, and another user's crowd
  // never takes the places of dorv's own user.
  std::optional<uint32_t> uid = d_os::Os_PeerUid(fd);
  const int64_t user = uid ? static_cast<int64_t>(*uid) : -1;
  const bool mine = uid == owner;
  if (!Enter(user, mine)) {
    TurnAway(fd);
    return;
  }
  auto serve = [fd, shared, user, mine] {
    if (auto served = Api_Serve(fd, shared->token, shared->handlers); !served)
      d_log::Log_Write(d_log::logLevel_t::Debug, kTarget, "Api_Serve: " + served.error);
    Leave(user, mine);
  };
  if (!d_os::Os_StartThread("dorv-api-conn", serve, kConnStack)) {
    Leave(user, mine);
    TurnAway(fd);
  }
}

void Api_RemoveFile() {
  auto folder = d_settings::S_DataDir();
  if (!folder) return;
  auto file = Api_ReadFile(folder->string());
  if (file && file->pid == static_cast<std::uint32_t>(::getpid()))
    (void)d_os::Os_RemoveFile(*folder / "api.json");  // at quit: nothing more to do if it fails
}

}  // namespace dorv_lib::d_api
