// The real connector: the session of the engine the record's `db_type` names (engine_operations.h).
#include "database/connector.h"
#include "database/engine_operations.h"
#include "database/tls_roots.h"

namespace kv::database {

RealConnector::RealConnector(env::Env& env, env::TempFolder& temp)
    : env_(env), temp_(temp), roots_(std::make_unique<TlsRoots>(env, temp)) {}

RealConnector::~RealConnector() = default;

std::expected<std::unique_ptr<Session>, ConnectError> RealConnector::open(const records::DatabaseConfig& config,
                                                                          const ConnectOptions& options) {
  const auto engine = engine_of(config.db_type);
  if (!engine) return std::unexpected(ConnectError{ConnectError::Kind::Complete, engine.error()});
  return engine_operations(*engine).open(config, options, {env_, *roots_, temp_});
}

}  // namespace kv::database
