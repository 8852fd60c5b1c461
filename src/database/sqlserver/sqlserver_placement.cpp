#include "database/sqlserver/sqlserver_placement.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "database/query_lexer.h"
#include "database/sqlserver/sqlserver_tables.h"

namespace kv::database {

namespace {

using Tokens = std::vector<QueryToken>;

bool word(const Tokens& t, std::size_t i, std::string_view w) {
  return i < t.size() && t[i].kind == QueryToken::Kind::Word && t[i].upper == w;
}
bool sign(const Tokens& t, std::size_t i, std::string_view s) {
  return i < t.size() && t[i].kind == QueryToken::Kind::Sign && t[i].upper == s;
}

// The index of the token after the parenthesis that closes the one at `open`; none where it is
// not closed.
std::optional<std::size_t> after_parenthesis(const Tokens& t, std::size_t open) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < t.size(); ++i) {
    if (sign(t, i, "("))
      ++depth;
    else if (sign(t, i, ")") && --depth == 0)
      return i + 1;
  }
  return std::nullopt;
}

// The index of the query's first token after its WITH clause (0 without one):
// WITH [XMLNAMESPACES (…),] name [(columns)] AS (query) [, name [(columns)] AS (query)]…
std::optional<std::size_t> after_with_clause(const Tokens& t) {
  if (!word(t, 0, "WITH")) return 0;
  std::size_t i = 1;
  for (;;) {
    if (word(t, i, "XMLNAMESPACES") && sign(t, i + 1, "(")) {
      const auto after = after_parenthesis(t, i + 1);
      if (!after) return std::nullopt;
      i = *after;
    } else {
      if (i >= t.size() || (t[i].kind != QueryToken::Kind::Word && t[i].kind != QueryToken::Kind::Name))
        return std::nullopt;
      ++i;
      if (sign(t, i, "(")) {
        const auto after = after_parenthesis(t, i);
        if (!after) return std::nullopt;
        i = *after;
      }
      if (!word(t, i, "AS") || !sign(t, i + 1, "(")) return std::nullopt;
      const auto after = after_parenthesis(t, i + 1);
      if (!after) return std::nullopt;
      i = *after;
    }
    if (!sign(t, i, ",")) return i;
    ++i;
  }
}

// The clauses at the top level of the query's body (from token `from`), which end a T-SQL query in
// this order: ORDER BY [OFFSET … [FETCH …]], FOR XML|JSON|BROWSE, OPTION (…).
struct Clauses {
  std::optional<std::size_t> order, offset, for_xml, option;  // their first tokens
  bool set_operation = false;                                 // UNION, EXCEPT or INTERSECT
  bool top = false;                                           // the body's first SELECT takes TOP
  // Whether SQL Server takes the ORDER BY inside a derived table: with OFFSET, FOR XML, or TOP in
  // the select it orders.
  bool order_legal() const { return offset || for_xml || (top && !set_operation); }
};

Clauses clauses_of(const Tokens& t, std::size_t from) {
  Clauses c;
  std::size_t depth = 0;
  for (std::size_t i = from; i < t.size(); ++i) {
    if (sign(t, i, "(")) {
      ++depth;
    } else if (sign(t, i, ")")) {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      if (word(t, i, "ORDER") && word(t, i + 1, "BY"))
        c.order = i;
      else if (word(t, i, "OFFSET") && c.order)
        c.offset = i;
      else if (word(t, i, "FOR") && word(t, i + 1, "XML"))
        c.for_xml = i;
      else if (word(t, i, "OPTION") && sign(t, i + 1, "("))
        c.option = i;
      else if (word(t, i, "UNION") || word(t, i, "EXCEPT") || word(t, i, "INTERSECT"))
        c.set_operation = true;
    }
  }
  std::size_t s = from;
  if (word(t, s, "SELECT")) {
    ++s;
    if (word(t, s, "ALL") || word(t, s, "DISTINCT")) ++s;
    c.top = word(t, s, "TOP");
  }
  return c;
}

// The name of the derived table's column at `i` (from 0), as the statement names it.
std::string outer_name(std::span<const std::string> columns, bool by_position, std::size_t i) {
  std::string name = by_position ? "c" + std::to_string(i + 1) : columns[i];
  std::string out = "[";
  for (const char c : name) {
    out.push_back(c);
    if (c == ']') out.push_back(c);
  }
  return out + "]";
}

// The query's ORDER BY (its items from token `from` to `to`) as the outermost ORDER BY of the
// statement around it, each item naming a column of the derived table; none where an item is
// not a position or one column's name.
std::optional<std::string> outer_order(const Tokens& t, std::string_view query, std::size_t from, std::size_t to,
                                       std::span<const std::string> columns, bool by_position) {
  if (columns.empty()) return std::nullopt;
  std::string out;
  for (std::size_t start = from; start < to;) {
    std::size_t end = start;
    for (std::size_t depth = 0; end < to && (depth > 0 || !sign(t, end, ",")); ++end) {
      if (sign(t, end, "(")) ++depth;
      if (sign(t, end, ")") && depth > 0) --depth;
    }
    if (start == end) return std::nullopt;
    // The item's column, then COLLATE name, ASC or DESC as written.
    std::optional<std::size_t> at;
    const QueryToken& first = t[start];
    if (first.kind == QueryToken::Kind::Number) {
      std::size_t n = 0;
      for (const char c : query.substr(first.begin, first.end - first.begin)) {
        if (c < '0' || c > '9' || n > columns.size()) return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
      }
      if (n == 0 || n > columns.size()) return std::nullopt;
      at = n - 1;
    } else if (first.kind == QueryToken::Kind::Word || first.kind == QueryToken::Kind::Name) {
      // An unqualified name is the query's column of that name (letter case aside), where one is.
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (text::ascii_lower(columns[i]) != text::ascii_lower(first.upper)) continue;
        if (at) return std::nullopt;
        at = i;
      }
    }
    if (!at) return std::nullopt;
    for (std::size_t k = start + 1; k < end; ++k) {
      const bool collate = word(t, k, "COLLATE") && k + 1 < end;
      if (collate)
        ++k;
      else if (!word(t, k, "ASC") && !word(t, k, "DESC"))
        return std::nullopt;
    }
    out += out.empty() ? " ORDER BY " : ", ";
    out += outer_name(columns, by_position, *at);
    if (start + 1 < end)
      out += " " + std::string(query.substr(t[start + 1].begin, t[end - 1].end - t[start + 1].begin));
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::expected<void, std::string> check_sqlserver_option_clause(std::string_view query) {
  const LexedQuery lexed = lex_custom_query(query, kSqlServerQueries);
  const Tokens& t = lexed.tokens;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (sign(t, i, "(")) {
      ++depth;
    } else if (sign(t, i, ")")) {
      if (depth > 0) --depth;
    } else if (depth == 0 && word(t, i, "OPTION") && sign(t, i + 1, "(")) {
      const auto after = after_parenthesis(t, i + 1);
      if (!after) return {};  // the check of parentheses names it
      std::size_t next = *after;
      while (next < t.size() && sign(t, next, ";")) ++next;
      if (next >= t.size()) return {};
      const std::size_t end = t[next].kind == QueryToken::Kind::Word ? t[next].end : t[next].begin + 1;
      return std::unexpected("Custom query must end with its OPTION clause, not go on with " +
                             std::string(query.substr(t[next].begin, end - t[next].begin)) + " (" +
                             query_position(query, t[next].begin) +
                             "): SQL Server would run what follows the clause as a statement of its own; only "
                             "comments may follow it.");
    }
  }
  return {};
}

PlacedStatement place_sqlserver_query(const PlacedStatement& statement, std::string_view query, bool ordered,
                                      std::span<const std::string> columns, bool by_position) {
  const std::string& s = statement.text;
  if (statement.query_at == std::string::npos || s.compare(statement.query_at, query.size(), query) != 0)
    return statement;
  const LexedQuery lexed = lex_custom_query(query, kSqlServerQueries);
  const Tokens& t = lexed.tokens;
  if (lexed.refusal || t.empty()) return statement;
  const auto body = after_with_clause(t);
  if (!body || *body >= t.size()) return statement;
  const Clauses c = clauses_of(t, *body);
  // Without a WITH clause the body is the whole query, blanks and comments before it included.
  const std::size_t body_begin = *body > 0 ? t[*body].begin : 0;
  // The OPTION clause goes after the whole statement.
  const std::size_t body_end = c.option ? t[*c.option].begin : query.size();
  const std::string_view option = query.substr(body_end);
  const std::size_t last = (c.option ? *c.option : t.size()) - 1;  // the body's last token
  std::string inner;
  if (c.order && !c.order_legal()) {
    const std::string_view after = query.substr(t[last].end, body_end - t[last].end);
    if (ordered)
      inner = std::string(query.substr(body_begin, t[last].end - body_begin)) + " OFFSET 0 ROWS" + std::string(after);
    else
      inner = std::string(query.substr(body_begin, t[*c.order].begin - body_begin)) + std::string(after);
  } else {
    inner = query.substr(body_begin, body_end - body_begin);
  }
  // The order's items end at OFFSET, FOR XML or the OPTION clause.
  std::optional<std::string> order;
  if (ordered && c.order) {
    std::size_t items_end = c.option ? *c.option : t.size();
    if (c.offset) items_end = std::min(items_end, *c.offset);
    if (c.for_xml && *c.for_xml > *c.order) items_end = std::min(items_end, *c.for_xml);
    order = outer_order(t, query, *c.order + 2, items_end, columns, by_position);
  }
  if (*body == 0 && option.empty() && inner == query && !order) return statement;
  PlacedStatement out;
  if (*body > 0) out.text = std::string(query.substr(0, t[*body - 1].end)) + "\n";
  out.text += s.substr(0, statement.query_at);
  out.query_at = out.text.size();
  out.text += inner + s.substr(statement.query_at + query.size());
  if (order) out.text += *order;
  if (!option.empty()) out.text += "\n" + std::string(option);
  return out;
}

}  // namespace kv::database
