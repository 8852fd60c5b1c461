/*
 * Lexes a custom query and walks its tokens once, gathering each run of parts joined by dots into
 * one name. The first name with too many parts or an empty one ends the walk with an error that
 * gives its text and position; a query with no such name passes.
 */
#include "database/sqlserver/sqlserver_names.h"

#include "database/query_dialect.h"
#include "database/query_lexer.h"
#include "database/sqlserver/sqlserver_tables.h"

namespace kv::database {

namespace {

// The most parts a name of this server has: database.schema.object (a column: table alias.column).
constexpr std::size_t kMostParts = 3;

bool is_dot(const QueryToken& t) { return t.kind == QueryToken::Kind::Sign && t.upper == "."; }
bool is_part(const QueryToken& t) { return t.kind == QueryToken::Kind::Word || t.kind == QueryToken::Kind::Name; }

}  // namespace

std::expected<void, std::string> check_sqlserver_names(std::string_view query) {
  const std::vector<QueryToken> tokens = lex_custom_query(query, kSqlServerQueries).tokens;
  for (std::size_t i = 0; i < tokens.size();) {
    if (!is_part(tokens[i]) && !is_dot(tokens[i])) {
      ++i;
      continue;
    }
    // One dotted name: parts and the dots between them; '*' is a part after a dot.
    std::size_t parts = 1, j = i;
    // An empty part shows up in three places: a dot that opens the name, two dots in a row, or a
    // dot that ends it.
    bool empty = is_dot(tokens[i]);
    for (; j + 1 < tokens.size(); ++j) {
      const QueryToken& next = tokens[j + 1];
      if (is_dot(next)) {
        // Parts are counted by dots: db.dbo.t has two and gives 3, which passes; srv.db.dbo.t has
        // three and gives 4, which is refused.
        ++parts;
        empty |= is_dot(tokens[j]);
      } else if (is_dot(tokens[j]) && (is_part(next) || (next.kind == QueryToken::Kind::Sign && next.upper == "*"))) {
        // Without a dot before it, a word or '*' starts something new, so "a.b * c" yields the
        // names a.b and c.
        continue;
      } else {
        break;
      }
    }
    empty |= is_dot(tokens[j]);
    if (parts > kMostParts || empty) {
      const std::string name(query.substr(tokens[i].begin, tokens[j].end - tokens[i].begin));
      const std::string why =
          empty ? "a name with an empty part (..) leaves that part to the server's defaults, and with four parts "
                  "reaches another server (a linked server)"
                : "a name of more than three parts names an object of another server (a linked server)";
      return std::unexpected("Custom query may not name " + name + " (" + query_position(query, tokens[i].begin) +
                             "): " + why +
                             "; read this server's tables and views, named in full as schema.table or "
                             "database.schema.table, and their columns through an alias of the table.");
    }
    i = j + 1;
  }
  return {};
}

}  // namespace kv::database
