// The views a MySQL or MariaDB custom query reaches, judged as the query itself is: a view runs
// what its definition calls with the rights of its definer (or its invoker), out of the query's
// sight; and those a read by name reaches, for a user whose grants reach outside the database. Blocking;
// the session's thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "database/session.h"

namespace kv::database {

// Who reads the views: a custom query, or a read by name of a user whose grants reach outside
// the database (each refusal worded for it).
enum class ViewReader { CustomQuery, ByName };

// Every view that `statement` reads (a table reference of one of its FROM clauses, as the server
// resolves the name: a common table expression of that name in scope is not the view), and every
// view their definitions read in turn, read from the server's catalogue (information_schema.VIEWS)
// and each definition held to the custom-query check: nothing when all pass; the refusal naming the
// first view whose definition is refused or cannot be read (a user without the SHOW VIEW right sees
// none), with what the user can do; the catalogue's failure as a statement's.
std::expected<void, std::variant<std::string, QueryError>> judge_reached_views(Session& session,
                                                                               std::string_view statement,
                                                                               ViewReader reader);

// Whether this user's grants reach outside the database, as the server shows them (SHOW GRANTS, with
// the roles enabled in the session; information_schema.APPLICABLE_ROLES and ENABLED_ROLES): a
// global privilege besides those of tables, views, routines and triggers (FILE, SUPER, …), or a
// role granted but not enabled, whose grants the session cannot see and a routine can enable.
std::expected<bool, QueryError> grants_reach_outside(Session& session);

}  // namespace kv::database
