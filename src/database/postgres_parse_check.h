// A custom PostgreSQL query read by PostgreSQL's own parser (libpg_query, the grammar of
// PostgreSQL 15): it must be exactly one SELECT (WITH and row lists included) with no INTO, no
// locking clause, no other statement inside it (a WITH that changes data) and no call of a
// function of `functions` anywhere in its tree. Any thread (the parser keeps its memory per thread).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "database/query_dialect.h"

namespace kv::database {

std::expected<void, std::string> check_postgres_parse(std::string_view query, std::span<const WordGroup> functions);

}  // namespace kv::database
