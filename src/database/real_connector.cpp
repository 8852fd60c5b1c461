// The real connector: the session of the engine the record's `db_type` names (engine_operations.h).
#include "database/connector.h"
#include "database/engine_operations.h"

namespace kv::database {

namespace {

class RealConnector final : public Connector {
 public:
  std::expected<std::unique_ptr<Session>, ConnectError> open(const records::DatabaseConfig& config,
                                                             const ConnectOptions& options) override {
    const auto engine = engine_of(config.db_type);
    if (!engine) return std::unexpected(ConnectError{ConnectError::Kind::Complete, engine.error()});
    return engine_operations(*engine).open(config, options);
  }
};

}  // namespace

Connector& real_connector() {
  static RealConnector c;
  return c;
}

std::shared_ptr<Connector> shared_real_connector() {
  return {&real_connector(), [](Connector*) {}};
}

}  // namespace kv::database
