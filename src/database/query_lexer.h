// The tokens of a custom query as the servers of its dialect read them, or the refusal of a text
// that some reading could take differently: outside texts and quoted names only printable ASCII,
// spaces, tabs, line feeds and CRLF; no number glued to what follows it; comments, texts and names
// closed where every server of the dialect closes them. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/query_dialect.h"

namespace kv::database {

struct QueryToken {
  enum class Kind {
    Word,  // a bare word (keyword or name)
    Name,  // a quoted name (or a MySQL "…", which may be a name)
    Text,  // a string literal
    Number,
    Sign,  // one character of punctuation or an operator ("::" as one)
  };
  Kind kind = Kind::Sign;
  std::size_t begin = 0, end = 0;  // bytes of the query
  std::string upper;               // Word: in upper case; Name: the name in upper case; Sign: itself
};

// The tokens of `query` (comments and blanks left out) up to the first place where some reading
// could differ, and the refusal of that place when there is one: a caller that checks the tokens
// can name a refusal that comes earlier in the text first.
struct LexedQuery {
  std::vector<QueryToken> tokens;
  std::optional<std::string> refusal;
};
LexedQuery lex_custom_query(std::string_view query, const QueryDialect& dialect);

// Whether each of `tokens` stands in a table's place, read as the grammar of a query reads it: the
// first token of a table reference in the FROM clause of a query level (a level of parentheses
// whose own words hold a SELECT), right after its FROM, a JOIN, one of `table_words` (MariaDB's
// STRAIGHT_JOIN), a ',' between its tables, a '(' that opens a list of its tables, or ODBC's
// `{ OJ`. A FROM inside a function's parentheses (TRIM(LEADING 'x' FROM …), SUBSTRING(a FROM …),
// EXTRACT(… FROM …)) and FOR SYSTEM_TIME FROM take no table, nor does an index hint (USE INDEX FOR
// JOIN (…), FOR ORDER BY, FOR GROUP BY) end the list of tables.
std::vector<bool> table_places(const std::vector<QueryToken>& tokens, std::span<const std::string_view> table_words);

// "line L, column C" of a byte offset, columns counted in characters; a line ends at "\n", "\r" or
// "\r\n", as servers count the lines they echo.
std::string query_position(std::string_view query, std::size_t offset);

// The line of `query` holding byte `at` as servers echo a place: "LINE L: " and the line (a tab or
// another control character shown as a blank; a long line cut around the place, "..." where it is
// cut), then a line with a caret under the place.
std::string query_echo(std::string_view query, std::size_t at);

// `message` (a check's refusal) followed on the next lines by the echo of the first place in
// `query` it names as `query_position` writes it; `message` as it is when it names none.
std::string with_query_echo(std::string_view query, std::string message);

}  // namespace kv::database
