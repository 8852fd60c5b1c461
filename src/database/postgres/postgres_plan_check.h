// The server's own reading of a custom PostgreSQL query, after the parser's (postgres_parse_check.h),
// asked inside the read-only transaction the query runs in and before it runs:
//  - the session's catalogue: the functions and operators of the schemas on its search path,
//    outside pg_catalog, those of extensions included (one query). A call or operator of such a
//    name may reach the user's object instead of the built-in one, so the query must name those
//    by pg_catalog; a column reference x.f may call a user's function f, so none may end in one.
//    This is held against the query's own tree before the plan is asked, as planning folds calls
//    of functions declared immutable and would run such a function;
//  - then the columns of the tables and views the query reads (postgres_scope.h), so that every
//    column reference is resolved as the server will resolve it, also before the plan is asked;
//  - the plan of the statement as it is sent, wrapper included (EXPLAIN (VERBOSE, FORMAT JSON):
//    planned, not run; no volatile function is evaluated while planning). Only steps and members
//    this check knows are read, and a plan holding another is refused; every expression of every
//    step (output lists, filters, join, sort and group keys, function scans, sub-plans and
//    init-plans) is read again by PostgreSQL's parser, and every function and operator in it, as
//    the server resolved it (column notation, casts and names of expressions in FROM written as
//    calls), must be on the allow-lists, plain or in pg_catalog.
// The plan does not print every expression it evaluates; these rest on the query's own tree (the
// allow-lists and the resolution of its names) alone: the rows of a VALUES list (Values Scan),
// LIMIT and OFFSET (Limit), a window's frame offsets (WindowAgg's "OVER (?)"), the left side and
// the operator of IN, ANY, ALL and row comparisons with a subquery ("(SubPlan n)", "(hashed
// SubPlan n)"), the conditions by which partitions are left out when the query starts ("Subplans
// Removed"), and calls the planner folded into constants. What planning itself evaluates
// (functions declared immutable or stable, with constant arguments, of views and row security
// policies the query reads) and what the plan cannot show (casts that call functions, a view's
// calls of a shadowing function that the query also names by pg_catalog) are left to the
// read-only transaction. Pure but for `read_postgres_shadows`, which runs on the session's thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/session.h"

namespace kv::database {

// Functions and operators a query could reach by a plain name besides pg_catalog's: (name, schema).
struct PostgresShadows {
  std::vector<std::pair<std::string, std::string>> functions, operators;
};

// The catalogue query that finds them, and its reading on an open session (inside the read-only
// transaction); the error is the server's text.
std::expected<PostgresShadows, QueryError> read_postgres_shadows(Session& session);

// The custom query `query`, as its parser reads it, against the shadows: before the plan is asked.
std::expected<void, std::string> check_postgres_shadows(std::string_view query, const PostgresShadows& shadows);

// The statement that asks for the plan of `statement`.
std::string postgres_plan_statement(std::string_view statement);

// The plan (EXPLAIN's JSON text) of a statement that wraps the custom query `query`.
std::expected<void, std::string> check_postgres_plan(std::string_view plan, std::string_view query,
                                                     const PostgresShadows& shadows);

}  // namespace kv::database
