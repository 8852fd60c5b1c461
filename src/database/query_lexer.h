// The tokens of a custom query as the servers of its dialect read them, or the refusal of a text
// that some reading could take differently: outside texts and quoted names only printable ASCII,
// spaces, tabs, line feeds and CRLF; no number glued to what follows it; comments, texts and names
// closed where every server of the dialect closes them. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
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
