// The one place that names every engine: each engine's table of operations by its `Engine`, and
// the engine of a record's `db_type`.
#include "database/engine_operations.h"

namespace kv::database {

namespace {

constexpr const EngineOperations* kEngines[] = {&kSqlServerOperations, &kPostgresOperations, &kMySqlOperations,
                                                &kSqliteOperations};

}  // namespace

const EngineOperations& engine_operations(Engine engine) { return *kEngines[static_cast<std::size_t>(engine)]; }

std::optional<Engine> engine_of(std::string_view db_type) {
  for (const EngineOperations* e : kEngines)
    if (e->db_type == db_type) return e->engine;
  return std::nullopt;
}

}  // namespace kv::database
