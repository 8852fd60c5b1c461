// The PostgreSQL session's opening, for this room's table of operations (postgres_operations.cpp).
// Any thread; each call opens its own connection.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "database/connector.h"
#include "records/database_config.h"

namespace kv::database {

std::expected<std::unique_ptr<Session>, ConnectError> open_postgres(const records::DatabaseConfig& config,
                                                                    const ConnectOptions& options,
                                                                    const ConnectorFiles& files);

}  // namespace kv::database
