// The seam every database command opens its sessions through: a `Connector` opens a session of
// one `DatabaseConfig`; the real one reaches servers, tests pass one of their own. Any thread; each
// call opens its own connection.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "database/session.h"
#include "records/database_config.h"

namespace kv::database {

// How a connect failed: `Complete` carries the whole message; `Failed` the client's own text,
// which the caller places into its message; `TimedOut` nothing.
struct ConnectError {
  enum class Kind { Complete, Failed, TimedOut } kind = Kind::Failed;
  std::string text;
  std::string code;  // the engine's error number or result code, when it gave one
};

struct ConnectOptions {
  std::chrono::milliseconds timeout{30'000};
  // MySQL: the time a read or write may wait (the connection test bounds them by `timeout`).
  std::chrono::seconds io_timeout{3600};
};

class Connector {
 public:
  virtual ~Connector() = default;
  // The engine is chosen by `config.db_type` (engine_operations.h: an unknown one is refused).
  virtual std::expected<std::unique_ptr<Session>, ConnectError> open(const records::DatabaseConfig& config,
                                                                     const ConnectOptions& options) = 0;
};
Connector& real_connector();
// The real connector as a shared owner (it lives as long as the program).
std::shared_ptr<Connector> shared_real_connector();

}  // namespace kv::database
