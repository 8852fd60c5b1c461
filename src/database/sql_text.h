// SQL text shared by every database command: identifiers, string literals and "contains" tests
// written by the connection's engine (each engine's writing is in its room), the custom-query check, and the
// reason and column-type words derived from database texts. Pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kv::database {

// One engine's way of writing names and values into SQL text: operations defined in the engine's
// room (database/<engine>/), reached through a connection's `SqlDialect`.
struct SqlWriting {
  // One part of a name (trimmed, never split at '.') as one quoted identifier.
  std::string (*name)(std::string_view part);
  // A string literal that reads back as exactly `value` where a backslash inside a literal does
  // (or does not) escape the next character.
  std::string (*literal)(std::string_view value, bool backslash_escapes);
  // The test that a text contains `value`, after its column: the operator and the pattern, with
  // the wildcards of `value` escaped ("LIKE '%50\%%' ESCAPE '\'").
  std::string (*contains)(std::string_view value, bool backslash_escapes);
};

// How one connection writes SQL text: its engine's writing, and whether a backslash inside a
// literal escapes the next character (as the server's settings say, once connected; each engine's
// default is in its table of operations, engine_operations.h). Without a writing (a record whose engine is unknown)
// nothing is written, but a name's own faults are still found.
struct SqlDialect {
  const SqlWriting* writing = nullptr;
  bool backslash_escapes = false;
};

// A name as one identifier between `open` and `close`, a `close` inside doubled; never split at '.'.
std::string quoted_name(std::string_view name, char open, char close);
// A name as one identifier between double quotes (PostgreSQL's and SQLite's), a double quote
// inside doubled; never split at '.'.
std::string double_quoted_name(std::string_view name);

// "Empty SQL identifier", "SQL identifier contains a NUL byte", or the dotted name with every part
// trimmed and quoted as the dialect quotes a name ([a]]b], `a``b`, "a""b").
std::expected<std::string, std::string> quote_sql_identifier(std::string_view name, const SqlDialect& dialect);

// A custom query as every statement that wraps it sends it (preview, count and export alike): up
// to the end of its last token before the ';' that may end it, read by the `db_type`'s dialect, so
// that the blanks, comments and ';' after it are left out and nothing the program writes after
// the query can fall inside a comment of it. The one reading of where a query ends; a query the
// check refuses (or of an unknown engine) only loses its trailing white space.
std::string_view custom_query_statement(std::string_view query, std::string_view db_type);

// Accepts a user's own query only when it can do nothing but read inside the statement it is
// wrapped in, read as every server of the `db_type`'s engine reads it (custom_query.cpp): not
// blank ("Custom query is empty."), then the whole text in the dialect's terms (texts, names,
// comments and numbers that some reading could take differently are refused; a ';' inside a text,
// quoted name or comment is part of it), one statement whose ';' may only end the query (one run
// of them, then only blanks and comments: "Custom query must be a single statement: a ';' may only
// end it."), starting with SELECT or WITH, parentheses balanced, and none of the dialect's refused
// words, clauses or functions (query_dialect.h), and the engine's own check where it has one (its
// parser). A refusal names what it found and where, as line and column; an unknown `db_type` is
// refused ("Unsupported database type"). The query itself is not changed.
std::expected<void, std::string> validate_custom_query(std::string_view query, std::string_view db_type);

// One reason word for telemetry: auth, timeout, refused, host, tls, database, unsupported, other.
std::string_view classify_db_error(std::string_view error);
// One column type word from a database type name: datetime, date, time, integer, decimal,
// boolean, string, binary, uuid, json.
std::string classify_db_column_type(std::string_view type_name);

// A string literal that reads back as exactly `value` on a connection of `dialect`.
std::string sql_string_literal(std::string_view value, const SqlDialect& dialect);

// The building blocks of the engines' writings: a literal with quotes doubled and, where they
// escape, backslashes doubled; and the "contains" test `op` '%value%' ESCAPE '\', where a
// backslash, '%', '_' and each of `wildcards` in `value` is escaped by a backslash and both
// texts are literals of `literal`.
std::string standard_literal(std::string_view value, bool backslash_escapes);
std::string contains_test(std::string_view op, std::string_view value, std::string_view wildcards,
                          bool backslash_escapes, std::string (*literal)(std::string_view, bool));

}  // namespace kv::database
