// The column references of a custom PostgreSQL query resolved as the server resolves them, from
// its parser's tree (postgres_tree.h): the items of every FROM clause with their columns as the
// server names them (a table's or view's read from the catalogue, a subquery's and a common table
// expression's output names, a VALUES list's column1…, a function's from its alias or column
// definitions, an expression's one column) and every reference x.f looked up level by level as the
// server looks it up. Where x has no column f, PostgreSQL reads x.f as a call of f on x (its
// functional notation), wherever x.f stands: such a reference is refused, as is one whose x, or
// whose x's columns, cannot be known. Before anything is sent the columns of tables and views are
// not known, and a reference on one is left to the check that reads them. Pure but for
// `read_postgres_relations`, which runs on the session's thread.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "database/postgres/postgres_tree.h"
#include "database/session.h"

namespace kv::database {

// A relation as the catalogue gives it: whether PostgreSQL finds one by the name, its columns in
// order (dropped ones left out) and its system columns (ctid, xmin, …).
struct RelationColumns {
  bool found = false;
  std::vector<std::string> columns, system;
};
// By the name as the query writes it (its parts as the parser read them).
using PostgresRelations = std::map<std::vector<std::string>, RelationColumns>;

// The names the query's FROM clauses read tables and views by (and common table expressions,
// which the parser does not tell apart), as written, each once.
std::vector<std::vector<std::string>> postgres_relation_names(const PgNode& tree);

// The catalogue's relations of `names`, on an open session (inside the read-only transaction):
// each name resolved as the server resolves it in a query, on its search path.
std::expected<PostgresRelations, QueryError> read_postgres_relations(
    Session& session, const std::vector<std::vector<std::string>>& names);

// Every column reference of the parsed `query`, resolved; `relations` null before the catalogue is
// read. A refusal names the reference, where it stands, what x is and what to write instead.
std::expected<void, std::string> check_postgres_references(const PgNode& tree, std::string_view query,
                                                           const PostgresRelations* relations);

}  // namespace kv::database
