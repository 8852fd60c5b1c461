// Reads by name on PostgreSQL for a role that reaches outside the database, judged as a custom
// query's reach is (postgres_analysed.h, postgres_reached_objects.h). Session's thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "database/session.h"

namespace kv::database {

// A table or view read by name (`quoted_table`, as the select names it), judged before anything of
// the read runs where this session's role reaches outside the database: a superuser, or a member
// (directly or not, inheriting or not) of a superuser role, pg_execute_server_program,
// pg_read_server_files or pg_write_server_files, as the server answers. Its read-only transaction
// stops a function's writes to the database, not its programs and files, so the views, policies,
// generated columns, domain checks and the objects of postgres_reached_objects.h that the read reaches are judged as a
// custom query's are; for other roles nothing is asked beyond that answer. A refusal is its whole
// text; a catalogue failure the second alternative.
std::expected<void, std::variant<std::string, QueryError>> check_postgres_table_read(Session& session,
                                                                                     std::string_view quoted_table);

}  // namespace kv::database
