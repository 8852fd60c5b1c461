// SQL text shared by every database command: identifiers quoted per dialect, string literals and
// LIKE patterns that are correct for the connection's dialect, the custom-query check, and the
// reason and column-type words derived from database texts. Pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kv::database {

// How one connection reads a quoted string: the `db_type` text, and whether a backslash inside
// a literal escapes the next character (MySQL/MariaDB unless NO_BACKSLASH_ESCAPES; PostgreSQL
// when standard_conforming_strings is off).
struct SqlDialect {
  std::string db_type;
  bool backslash_escapes = false;
};
// The dialect a connection of this `db_type` has unless the server says otherwise.
SqlDialect default_dialect(std::string_view db_type);

// A name as one identifier between double quotes (PostgreSQL's and SQLite's), a double quote
// inside doubled; never split at '.'.
std::string double_quoted_name(std::string_view name);

// "Empty SQL identifier", "SQL identifier contains a NUL byte", or the dotted name with every part
// trimmed and quoted: [a]]b] for "sqlserver", `a``b` for "mysql", "a""b" for every other db_type.
std::expected<std::string, std::string> quote_sql_identifier(std::string_view name, std::string_view db_type);

// A custom query without what may end its statement: white space (Unicode White_Space), one run
// of terminators (';'), white space. The one reading of where a query ends, for its check (which
// refuses a ';' left before that end) and for every statement that wraps it (preview, count and
// export alike).
std::string_view without_terminators(std::string_view query);

// Accepts a user's own query only when it can do nothing but read inside the statement it is
// wrapped in, read as every server of the `db_type` dialect reads it (custom_query.cpp): after
// trailing semicolons and white space, not empty ("Custom query is empty."), no ';' left ("Custom
// query must be a single statement (no ';')."), then the whole text in the dialect's terms (texts,
// names, comments and numbers that some reading could take differently are refused), starting
// with SELECT or WITH, parentheses balanced, and none of the dialect's refused words, clauses or
// functions (query_dialect.h); a PostgreSQL query is also read by PostgreSQL's own parser. A
// refusal names what it found and where, as line and column. The query itself is not changed.
std::expected<void, std::string> validate_custom_query(std::string_view query, std::string_view db_type);

// One reason word for telemetry: auth, timeout, refused, host, tls, database, unsupported, other.
std::string_view classify_db_error(std::string_view error);
// One column type word from a database type name: datetime, date, time, integer, decimal,
// boolean, string, binary, uuid, json.
std::string classify_db_column_type(std::string_view type_name);

// A string literal that reads back as exactly `value` on a connection of `dialect`: quotes
// doubled; backslashes doubled where they escape; N'...' on SQL Server for non-ASCII text.
std::string sql_string_literal(std::string_view value, const SqlDialect& dialect);
// The pattern of a "contains" test: %value% with the dialect's wildcards escaped by a backslash,
// as a literal, followed by the ESCAPE clause: '%50\%%' ESCAPE '\'.
std::string like_pattern_sql(std::string_view value, const SqlDialect& dialect);

}  // namespace kv::database
