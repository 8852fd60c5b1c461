// SQLite's instances of the layer's tables, for the room's own files: the rest of the program
// reaches them by engine, through `engine_operations` (engine_operations.h).
#pragma once

#include <string_view>

#include "database/engine_operations.h"
#include "database/query_dialect.h"

namespace kv::database {

extern const EngineOperations kSqliteOperations;

// The common table expression in which a custom query's columns are named by position (the
// operations' `query_by_position`).
inline constexpr std::string_view kByPositionName = "_kv_by_position";
extern const QueryDialect kSqliteQueries;

}  // namespace kv::database
