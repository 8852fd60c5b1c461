// The real connector: each engine's session (engines.h) chosen by the record's `db_type`.
#include "database/connect.h"
#include "database/engines.h"

namespace kv::database {

namespace {

class RealConnector final : public Connector {
 public:
  std::expected<std::unique_ptr<Session>, ConnectError> open(const records::DatabaseConfig& config,
                                                             const ConnectOptions& options) override {
    switch (engine_of(config.db_type).value_or(Engine::Sqlite)) {
      case Engine::Postgres: return open_postgres(config, options);
      case Engine::MySql: return open_mysql(config, options);
      case Engine::SqlServer: return open_sqlserver(config, options);
      case Engine::Sqlite: {
        auto path = sqlite_database_path(config);
        if (!path) return std::unexpected(ConnectError{ConnectError::Kind::Complete, path.error()});
        return open_sqlite(*path);
      }
    }
    return std::unexpected(ConnectError{ConnectError::Kind::Complete, "Unsupported database type"});
  }
};

}  // namespace

Connector& real_connector() {
  static RealConnector c;
  return c;
}

std::shared_ptr<Connector> shared_real_connector() { return {&real_connector(), [](Connector*) {}}; }

}  // namespace kv::database
