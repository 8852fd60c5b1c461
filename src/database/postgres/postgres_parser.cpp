#include "database/postgres/postgres_parser.h"

#include <pg_query.h>

#include "core/text.h"

namespace kv::database {

namespace {

// The byte offset of the 1-based character position the parser reports.
std::size_t byte_of_character(std::string_view q, int position) {
  std::size_t i = 0;
  for (int c = 1; c < position && i < q.size(); ++c) {
    ++i;
    while (i < q.size() && (static_cast<unsigned char>(q[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

}  // namespace

std::string dotted(const std::vector<std::string>& parts) { return text::join(parts, "."); }

std::expected<std::string, PgParseError> parse_postgres_json(std::string_view sql) {
  const std::string owned(sql);
  PgQueryParseResult parsed = pg_query_parse(owned.c_str());
  std::expected<std::string, PgParseError> out;
  if (parsed.error)
    out = std::unexpected(PgParseError{parsed.error->message, byte_of_character(sql, parsed.error->cursorpos)});
  else
    out = std::string(parsed.parse_tree ? parsed.parse_tree : "");
  pg_query_free_parse_result(parsed);
  return out;
}

}  // namespace kv::database
