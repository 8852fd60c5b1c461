// The views a MySQL or MariaDB custom query reaches, judged as the query itself is: a view runs
// what its definition calls with the rights of its definer, out of the query's sight. Blocking;
// the session's thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "database/session.h"

namespace kv::database {

// Every view that `query` may name (any word or quoted name of it, alone in the session's
// database or after a schema's name and '.'), and every view their definitions may name in turn,
// read from the server's catalogue (information_schema.VIEWS) and each definition held to the
// custom-query check: nothing when all pass; the refusal naming the first view whose definition is
// refused or cannot be read (a user without the SHOW VIEW right sees none); the catalogue's
// failure as a statement's.
std::expected<void, std::variant<std::string, QueryError>> judge_reached_views(Session& session,
                                                                               std::string_view query);

}  // namespace kv::database
