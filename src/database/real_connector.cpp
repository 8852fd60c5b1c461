// The real connector: the session of the engine the record's `db_type` names (engine_operations.h).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

#include "database/connector.h"
#include "database/engine_operations.h"
#include "database/tls_roots.h"

namespace kv::database {

// One TlsRoots is made here and lent to the engine on each open() call, instead of one per
// session.
RealConnector::RealConnector(env::Env& env, env::TempFolder& temp)
    : env_(env), temp_(temp), roots_(std::make_unique<TlsRoots>(env, temp)) {}

// Defaulted here, where tls_roots.h is included, because destroying roots_ needs the complete
// TlsRoots type.
RealConnector::~RealConnector() = default;

std::expected<std::unique_ptr<Session>, ConnectError> RealConnector::open(const records::DatabaseConfig& config,
                                                                          const ConnectOptions& options) {
  const auto engine = engine_of(config.db_type);
  // A db_type that names no engine ends here with engine_of's own error, before any engine is
  // called.
  if (!engine) return std::unexpected(ConnectError{ConnectError::Kind::Complete, engine.error()});
  return engine_operations(*engine).open(config, options, {env_, *roots_, temp_});
}

bool set_dead_peer_bounds(int socket, const DeadPeerBounds& b) {
  auto set = [socket](int level, int name, long long value) {
    // Clamped to 1..2^30 so the value fits an int: 0 or -5 becomes 1.
    const int v = static_cast<int>(std::max<long long>(1, std::min<long long>(value, 1 << 30)));
    return ::setsockopt(socket, level, name, &v, sizeof v) == 0;
  };
  bool ok = set(SOL_SOCKET, SO_KEEPALIVE, 1);
  // set() stands left of && so that it still runs after an earlier option has failed.
  ok = set(IPPROTO_TCP, TCP_KEEPIDLE, b.keepalive_idle.count()) && ok;
  ok = set(IPPROTO_TCP, TCP_KEEPINTVL, b.keepalive_interval.count()) && ok;
  ok = set(IPPROTO_TCP, TCP_KEEPCNT, b.keepalive_count) && ok;
  // Zero leaves the socket's user timeout untouched; without this test the clamp would turn 0 into
  // a timeout of 1 ms.
  return (b.user_timeout.count() == 0 || set(IPPROTO_TCP, TCP_USER_TIMEOUT, b.user_timeout.count())) && ok;
}

}  // namespace kv::database
