// A custom PostgreSQL query read by PostgreSQL's own parser (libpg_query, the grammar of
// PostgreSQL 15) before anything is sent, where that parser reads it: it must be exactly one SELECT
// (WITH and row lists included) with no INTO, no locking clause and no other statement inside it (a
// WITH that changes data); every function it calls by name must be on the allow-list of
// kPostgresQueries (plain or pg_catalog names) and off its refused list, every operator a built-in
// symbol, plain or as OPERATOR(pg_catalog.op). A query this parser cannot read (a newer version's
// syntax) is left to the server's grammar: the making of its view refuses what is no query. Its
// quoted texts must be in forms the check rewrites (postgres_quoted_texts.h). This is the first wall
// only: what the names resolve to is the server's to say, and its reading is checked by object
// identity before the query runs (postgres_analysed.h). Any thread (the parser keeps its memory per
// thread).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "database/postgres/postgres_parser.h"
#include "database/query_dialect.h"

namespace kv::database {

// The names the checks allow besides the dialect's function tables (query_dialect_postgres.cpp):
// operator symbols, table-sample methods, and what row security policies may call besides.
struct PostgresAllowedNames {
  std::span<const std::string_view> operators;       // as the parser names them
  std::span<const std::string_view> sample_methods;  // TABLESAMPLE methods, upper case
  std::span<const WordGroup> policy_functions;       // what a row security policy may call besides
};
extern const PostgresAllowedNames kPostgresAllowedNames;

std::expected<void, std::string> check_postgres_parse(std::string_view query);

// What a refusal of an operator says the query may use.
inline constexpr std::string_view kAllowedOperatorsWording =
    "a custom query may use only the built-in operators of comparison, arithmetic, text, pattern matching, bits, "
    "arrays and JSON, "
    "by their symbols or as OPERATOR(pg_catalog.…)";

}  // namespace kv::database
