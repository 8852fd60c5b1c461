// PostgreSQL's parser on a text (libpg_query, the grammar of PostgreSQL 15): its JSON tree, for
// the reader of its event stream (json_events.h). Any thread (the parser keeps its memory per
// thread).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kv::database {

// The parser's message and the byte offset it points at.
struct PgParseError {
  std::string message;
  std::size_t at = 0;
};

// A name's parts as written: "name" or "schema.name".
std::string dotted(const std::vector<std::string>& parts);

// The parser's JSON of `sql`, or its error.
std::expected<std::string, PgParseError> parse_postgres_json(std::string_view sql);

}  // namespace kv::database
