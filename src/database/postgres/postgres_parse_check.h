// A custom PostgreSQL query read by PostgreSQL's own parser (libpg_query, the grammar of
// PostgreSQL 15): it must be exactly one SELECT (WITH and row lists included) with no INTO, no
// locking clause and no other statement inside it (a WITH that changes data); every function it
// calls, in any form, must be on the allow-list of kPostgresQueries (plain or pg_catalog names)
// and off its refused list; every operator a built-in symbol; no field selected from an
// expression in parentheses, nor from a function in FROM other than a column its alias names
// (PostgreSQL reads (x).f and such x.f as calls of f). Any thread (the parser keeps its memory
// per thread).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "database/query_dialect.h"

namespace kv::database {

// What the tree walk knows besides the dialect's function tables (query_dialect_postgres.cpp).
struct PostgresTree {
  std::span<const std::string_view> operators;       // as the parser names them
  std::span<const std::string_view> sample_methods;  // TABLESAMPLE methods, upper case
};
extern const PostgresTree kPostgresTree;

std::expected<void, std::string> check_postgres_parse(std::string_view query);

}  // namespace kv::database
