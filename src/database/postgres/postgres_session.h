// The PostgreSQL session's opening, for this room's table of operations (postgres_operations.cpp).
// Any thread; each call opens its own connection.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "database/connector.h"
#include "records/database_config.h"

namespace kv::database {

// What `Session::analyse` answers where this role may not make the temporary view it reads a
// statement through (it lacks the TEMPORARY right on the database).
inline constexpr std::string_view kNoTemporaryRight = "this role may not make temporary objects in this database";

std::expected<std::unique_ptr<Session>, ConnectError> open_postgres(const records::DatabaseConfig& config,
                                                                    const ConnectOptions& options,
                                                                    const ConnectorFiles& files);

}  // namespace kv::database
