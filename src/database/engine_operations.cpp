// The one place that names every engine: each engine's table of operations by its `Engine`, and
// the engine of a record's `db_type`, where an unknown one is refused.
#include "database/engine_operations.h"

namespace kv::database {

// The rooms' instances, each defined in its engine's room (database/<engine>/<engine>_operations.cpp):
// the one place outside the rooms that names them.
extern const EngineOperations kPostgresOperations;
extern const EngineOperations kMySqlOperations;
extern const EngineOperations kSqlServerOperations;
extern const EngineOperations kSqliteOperations;

namespace {

constexpr const EngineOperations* kEngines[] = {&kSqlServerOperations, &kPostgresOperations, &kMySqlOperations,
                                                &kSqliteOperations};

}  // namespace

const EngineOperations& engine_operations(Engine engine) { return *kEngines[static_cast<std::size_t>(engine)]; }

std::expected<Engine, std::string> engine_of(std::string_view db_type) {
  for (const EngineOperations* e : kEngines)
    if (e->db_type == db_type) return e->engine;
  return std::unexpected(std::string("Unsupported database type"));
}

records::ExportProgress row_progress(std::uint64_t current, std::uint64_t shown, std::uint64_t total, bool of_total) {
  records::ExportProgress p;
  p.current_row = current;
  p.total_rows = total;
  p.status = "Processing row " + std::to_string(shown) + (of_total ? " of " + std::to_string(total) : std::string());
  p.percentage = total == 0 ? 0.0 : static_cast<double>(current) / static_cast<double>(total) * 100.0;
  return p;
}

}  // namespace kv::database
