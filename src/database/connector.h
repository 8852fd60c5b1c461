// The seam every database command opens its sessions through: a `Connector` opens a session of
// one `DatabaseConfig`; the real one reaches servers, tests pass one of their own. Any thread; each
// call opens its own connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "database/session.h"
#include "env/env.h"
#include "env/temp_folder.h"
#include "records/database_config.h"

namespace kv::database {

// How a connect failed: `Complete` carries the whole message; `Failed` the client's own text,
// which the caller places into its message; `TimedOut` nothing.
struct ConnectError {
  enum class Kind { Complete, Failed, TimedOut } kind = Kind::Failed;
  std::string text;
  std::string code;  // the engine's error number or result code, when it gave one
};

class TlsRoots;  // tls_roots.h

// How long a session waits on a network that has gone silent. A peer that is gone (a VPN that
// dropped, a laptop that changed networks) is found by the system's TCP keepalive probes: after
// `keepalive_idle` without a packet, one every `keepalive_interval`, and the connection is given up
// when `keepalive_count` go unanswered or when sent data or probes wait `user_timeout` for an
// answer, so within about a minute; a live server that takes long over a statement answers the
// probes and is never cut off. A request to stop a statement (PostgreSQL's cancel request,
// MySQL's KILL QUERY on a connection of its own) waits `cancel_wait` at most, connect included.
// A `user_timeout` of 0 sets none: the system's retransmission limit then bounds data in flight.
// A relay or proxy in the path that stays alive but forwards nothing answers the probes itself: a
// PostgreSQL, MySQL or SQL Server read that has received nothing for `silence` asks the server, on
// a connection of its own made and answered within `probe_wait` (MySQL: each of its waits within
// it), what the read's server process, thread or session is doing, and fails when it waits for the
// network to take its rows (twice in a row), is gone or has nothing more to send (MySQL: an idle
// thread twice in a row, as a busy server's thread looks idle for a moment before it takes up a
// statement), or when the server cannot be asked; one still at work (a long sort, a lock) is waited
// for, and asked again after the next `silence`. Where the server cannot tell (a SQL Server login
// without the VIEW SERVER STATE permission, a session whose number the server and the connection
// do not agree on), a SQL Server read fails once nothing has arrived for `unasked_silence`; a MySQL
// read behind a proxy that renumbers threads waits for its read time-out.
struct DeadPeerBounds {
  std::chrono::seconds keepalive_idle{30};
  std::chrono::seconds keepalive_interval{10};
  int keepalive_count = 3;
  std::chrono::milliseconds user_timeout{60'000};
  std::chrono::milliseconds cancel_wait{10'000};
  std::chrono::milliseconds silence{30'000};
  std::chrono::milliseconds probe_wait{10'000};
  std::chrono::milliseconds unasked_silence{15 * 60'000};
};

struct ConnectOptions {
  std::chrono::milliseconds timeout{30'000};
  // Whether every read and write of the session waits no longer than `timeout` either (a
  // connection test); otherwise each engine keeps its own bounds, if any.
  bool bounded_waits = false;
  DeadPeerBounds dead_peer{};
};

// The options of a session that sends much (an import's rows), connecting within `timeout`: a
// server that stops reading them for a while (waiting for a lock) fills the window, and a user
// time-out would give it up for that; without one a peer that is gone is still found by the
// keepalive probes while nothing is in flight, and by the system's retransmission limit (about a
// quarter of an hour) while something is.
inline ConnectOptions sending_options(std::chrono::milliseconds timeout) {
  ConnectOptions o{timeout};
  o.dead_peer.user_timeout = std::chrono::milliseconds(0);
  return o;
}

// Sets `bounds`' keepalive probes and user time-out on a connected TCP socket (the engines whose
// clients take no such settings); false when the system refused one.
bool set_dead_peer_bounds(int socket, const DeadPeerBounds& bounds);

// How many bytes a connected TCP socket has received so far (the system's count); nothing where
// the system does not tell.
std::optional<std::uint64_t> received_bytes(int socket);

// What the real connector hands the engine that opens a session: the file system a database file
// is checked through, the trusted roots a TLS connection is checked against, and the temporary
// folder a client library is given its files in by name (FreeTDS's configuration).
struct ConnectorFiles {
  env::Env& env;
  TlsRoots& tls_roots;
  env::TempFolder& temp;
};

class Connector {
 public:
  virtual ~Connector() = default;
  // The engine is chosen by `config.db_type` (engine_operations.h: an unknown one is refused).
  virtual std::expected<std::unique_ptr<Session>, ConnectError> open(const records::DatabaseConfig& config,
                                                                     const ConnectOptions& options) = 0;
};
// The connector that reaches servers: the session of the engine the record's `db_type` names
// (engine_operations.h), a database file checked through `env`, its TLS connections checked
// against the trusted roots it keeps (gathered once, in `temp`), and the files a client library is
// given by name written in `temp`.
class RealConnector final : public Connector {
 public:
  RealConnector(env::Env& env, env::TempFolder& temp);
  ~RealConnector() override;
  std::expected<std::unique_ptr<Session>, ConnectError> open(const records::DatabaseConfig& config,
                                                             const ConnectOptions& options) override;

 private:
  env::Env& env_;
  env::TempFolder& temp_;
  std::unique_ptr<TlsRoots> roots_;
};

}  // namespace kv::database
