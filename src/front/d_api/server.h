// The local HTTP API on 127.0.0.1: the token, the listener, the discovery file api.json and the
// thread "dorv-api", which accepts connections and gives each a thread of its own to read its
// head and write its answer; the answers themselves are made one at a time (Api_Respond).
// Connections are admitted per peer user (the kernel knows who opened the other end), so the
// user dorv runs as is always served however many connections other users hold. Log target:
// dorv_lib::d_api.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "d_local/records.h"
#include "front/d_api/serve.h"

namespace dorv_lib::d_api {

// Starts the API, whose POSTs apply their change through `change`; failures are logged and leave
// the application without it.
void Api_Start(changer_t change);

// Connections served at once for one user, and for all users but dorv's own together; one more
// is answered 503 and closed as soon as it is accepted.
inline constexpr int kConnCap = 128;

// Connections that may wait to be accepted. Far above kConnCap: when the queue is full the kernel
// drops a new connection's first packet and its client waits a second or more to try again, so
// a crowd turned away with 503 must not fill it before the owner's connection comes.
inline constexpr int kListenBacklog = 4096;

// What every connection's thread shares.
struct connShared_t {
  std::string token;
  apiHandlers_t handlers;
};

// Body of "dorv-api": accepts connections forever and admits each.
void Api_Accept(int listener, std::string token, apiHandlers_t handlers);

// Serves an accepted connection on a thread of its own; answers 503 and closes it at once when its
// peer's user already holds kConnCap connections, when users other than dorv's hold kConnCap
// together and the peer is one of them, or when no thread can be started. A peer whose user the
// kernel can't tell counts as another user. `owner` is the uid dorv runs as.
void Api_Admit(int fd, const std::shared_ptr<const connShared_t>& shared, uint32_t owner);

// The handlers of the running application: state bodies, and changes through `change`.
apiHandlers_t Api_Handlers(changer_t change);

// Deletes api.json when it is this process's.
void Api_RemoveFile();

std::string Api_BodySnapshot(const std::optional<d_local::snapshotEvent_t>& snapshot);
std::string Api_BodyProcs(const std::vector<d_local::procView_t>& procs);
std::string Api_BodyRules(const std::vector<d_local::rule_t>& rules);
std::string Api_BodyHistory(const std::vector<d_local::point_t>& points);
std::string Api_BodyStalls(const std::vector<d_local::stall_t>& stalls);
std::string Api_BodySettings(const d_local::settings_t& settings);

}  // namespace dorv_lib::d_api
