// The SQLite session's opening of a database file, for this room's table of operations
// (sqlite_operations.cpp). Any thread; each call opens its own connection.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "database/connector.h"
#include "env/env.h"

namespace kv::database {

// The file is checked through `env` before SQLite opens it.
std::expected<std::unique_ptr<Session>, ConnectError> open_sqlite(env::Env& env, const std::string& path);

}  // namespace kv::database
