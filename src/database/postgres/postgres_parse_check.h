// A custom PostgreSQL query read by PostgreSQL's own parser (libpg_query, the grammar of
// PostgreSQL 15): it must be exactly one SELECT (WITH and row lists included) with no INTO, no
// locking clause and no other statement inside it (a WITH that changes data); every function it
// calls, in any form, must be on the allow-list of kPostgresQueries (plain or pg_catalog names)
// and off its refused list; every operator a built-in symbol, plain or as OPERATOR(pg_catalog.op);
// no field selected from an expression in parentheses (PostgreSQL reads (x).f as a call of f);
// every column reference resolved as the server resolves it (postgres_scope.h: x.f where x has no
// column f is a call of f), as far as it can be without the catalogue. The same reading gives the
// names a text calls and uses, for the check of the server's plan (postgres_plan_check.h). Any
// thread (the parser keeps its memory per thread).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/postgres/postgres_tree.h"
#include "database/query_dialect.h"

namespace kv::database {

// What the tree walk knows besides the dialect's function tables (query_dialect_postgres.cpp).
struct PostgresTree {
  std::span<const std::string_view> operators;       // as the parser names them
  std::span<const std::string_view> sample_methods;  // TABLESAMPLE methods, upper case
  // Operators the planner itself writes into a plan, besides those a query may write.
  std::span<const std::string_view> plan_operators;
};
extern const PostgresTree kPostgresTree;

// A name as the parser read it: its parts (two or more when qualified) and the byte offset where
// it is written in the text (-1 where the tree gives none).
struct WrittenName {
  std::vector<std::string> parts;
  int location = -1;
};

// An operator a text uses: written as one (`form` empty), or implied by a form that compares with
// it (`form` names the form: "BETWEEN", "IN (…)", "CASE … WHEN", "JOIN … USING", …).
struct OperatorUse {
  std::vector<std::string> name;
  int location = -1;
  std::string_view form;
};

// The names a text calls and uses, in the order the parser's tree holds them.
struct PostgresNames {
  std::vector<WrittenName> calls;      // every call written as one (f(…), schema.f(…))
  std::vector<WrittenName> fields;     // every column reference of two names or more, without '*' (x.f)
  std::vector<OperatorUse> operators;  // every operator, written or implied
};

std::expected<void, std::string> check_postgres_parse(std::string_view query);

// The names `sql` calls and uses, as PostgreSQL's parser reads it, with none of the rules above
// applied; the error is the parser's own message.
std::expected<PostgresNames, std::string> read_postgres_names(std::string_view sql);

// What a refusal of an operator says the query may use.
inline constexpr std::string_view kAllowedOperatorsWording =
    "a custom query may use only the built-in operators of comparison, arithmetic, text, pattern matching, bits, "
    "arrays and JSON, "
    "by their symbols or as OPERATOR(pg_catalog.…)";

}  // namespace kv::database
