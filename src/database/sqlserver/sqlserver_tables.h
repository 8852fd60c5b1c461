// SQL Server's instances of the layer's tables, for the room's own files: the rest of the program
// reaches them by engine, through `engine_operations` (engine_operations.h).
#pragma once

#include "database/engine_operations.h"
#include "database/query_dialect.h"

namespace kv::database {

extern const EngineOperations kSqlServerOperations;
extern const QueryDialect kSqlServerQueries;
extern const ImportOperations kSqlServerImports;

}  // namespace kv::database
