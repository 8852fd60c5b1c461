#include "database/postgres/postgres_quoted_texts.h"

#include <algorithm>

#include "database/postgres/postgres_tables.h"
#include "database/query_dialect.h"
#include "database/query_lexer.h"

namespace kv::database {

namespace {

using Kind = QueryToken::Kind;

// Keyword types of the grammar: a quoted text right after one is a literal of pg_catalog's type
// (the grammar names it so, whatever the search path), read by its built-in input function.
// PRECISION ends DOUBLE PRECISION, VARYING ends CHARACTER VARYING and BIT VARYING.
constexpr std::string_view kKeywordTypes[] = {
    "BIGINT",   "BIT",   "BOOLEAN", "CHAR", "CHARACTER", "DEC",  "DECIMAL",   "FLOAT",   "INT",       "INTEGER",
    "INTERVAL", "NCHAR", "NUMERIC", "REAL", "SMALLINT",  "TIME", "TIMESTAMP", "VARCHAR", "PRECISION", "VARYING"};

// Words of the grammar after which a quoted text is an expression of its own, not a typed
// literal: the reserved words, the operators of words, and the words of clauses that take an
// expression next (ORDER BY, AT TIME ZONE, ESCAPE, JSON_OBJECT's KEY and VALUE, PASSING, PATH,
// XMLPARSE's DOCUMENT and CONTENT, xmlroot's VERSION, BETWEEN). A word missed here makes the
// server's parse of the text fail, never read it otherwise: `CAST($n AS word)` in its place is
// no expression after such a word.
constexpr std::string_view kSyntaxWords[] = {
    "ALL",        "ANALYSE", "ANALYZE",  "AND",      "ANY",        "ARRAY",     "AS",         "ASC",       "ASYMMETRIC",
    "BOTH",       "CASE",    "CAST",     "CHECK",    "COLLATE",    "COLUMN",    "CONSTRAINT", "CREATE",    "DEFAULT",
    "DEFERRABLE", "DESC",    "DISTINCT", "DO",       "ELSE",       "END",       "EXCEPT",     "FALSE",     "FETCH",
    "FOR",        "FOREIGN", "FROM",     "GRANT",    "GROUP",      "HAVING",    "IN",         "INITIALLY", "INTERSECT",
    "INTO",       "LATERAL", "LEADING",  "LIMIT",    "NOT",        "NULL",      "OFFSET",     "ON",        "ONLY",
    "OR",         "ORDER",   "PLACING",  "PRIMARY",  "REFERENCES", "RETURNING", "SELECT",     "SOME",      "SYMMETRIC",
    "TABLE",      "THEN",    "TO",       "TRAILING", "TRUE",       "UNION",     "UNIQUE",     "USING",     "VARIADIC",
    "WHEN",       "WHERE",   "WINDOW",   "WITH",     "ILIKE",      "IS",        "ISNULL",     "LIKE",      "NOTNULL",
    "OVERLAPS",   "SIMILAR", "BY",       "ZONE",     "ESCAPE",     "KEY",       "VALUE",      "PASSING",   "PATH",
    "DOCUMENT",   "CONTENT", "VERSION",  "BETWEEN",  "UESCAPE",    "OPERATOR",  "EXISTS",     "OVER",      "FILTER",
    "NULLS"};

bool word(const std::vector<QueryToken>& t, std::size_t i, std::string_view w) {
  return i < t.size() && t[i].kind == Kind::Word && t[i].upper == w;
}
bool sign(const std::vector<QueryToken>& t, std::size_t i, std::string_view s) {
  return i < t.size() && t[i].kind == Kind::Sign && t[i].upper == s;
}
bool glued(const std::vector<QueryToken>& t, std::size_t i) { return i + 1 < t.size() && t[i].end == t[i + 1].begin; }

// Whether a quoted text at token `i` continues the one that ends before it: only blanks with a
// line break between two quoted texts of quotes.
bool continues(std::string_view q, const std::vector<QueryToken>& t, std::size_t i) {
  if (i == 0 || t[i - 1].kind != Kind::Text || q[t[i].begin] != '\'' || q[t[i - 1].begin] == '$') return false;
  const std::string_view gap = q.substr(t[i - 1].end, t[i].begin - t[i - 1].end);
  return gap.find('\n') != std::string_view::npos && gap.find_first_not_of(" \t\r\n\f") == std::string_view::npos;
}

// The keyword type a ')' closes the modifier of (`VARCHAR(3) '…'`), or the word before its '('.
std::optional<std::size_t> before_parenthesis(const std::vector<QueryToken>& t, std::size_t close) {
  std::size_t depth = 0;
  for (std::size_t j = close + 1; j-- > 0;) {
    if (t[j].kind != Kind::Sign) continue;
    if (t[j].upper == ")") ++depth;
    if (t[j].upper == "(" && --depth == 0) return j == 0 ? std::nullopt : std::optional(j - 1);
  }
  return std::nullopt;
}

}  // namespace

std::expected<PostgresQuotedTexts, std::string> PostgresQuotedTexts::read(std::string_view statement,
                                                                          bool backslash_escapes) {
  QueryDialect dialect = kPostgresQueries;
  dialect.lexing.backslash_may_escape = backslash_escapes;
  const LexedQuery lexed = lex_custom_query(statement, dialect);
  if (lexed.refusal) return std::unexpected(*lexed.refusal);
  const auto& t = lexed.tokens;
  PostgresQuotedTexts out;
  out.statement_ = statement;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind == Kind::Number && statement[t[i].begin] == '$')
      return std::unexpected("Custom query has the parameter " +
                             std::string(statement.substr(t[i].begin, t[i].end - t[i].begin)) + " at " +
                             query_position(statement, t[i].begin) + "; a custom query takes no parameters.");
    if (t[i].kind != Kind::Text) continue;
    if (continues(statement, t, i)) {
      out.texts_.back().end = t[i].end;
      continue;
    }
    Quoted q{t[i].begin, t[i].begin, t[i].end};
    // E'…': the lexer reads the E as the text's and gives the text from its quote.
    if (const std::size_t b = t[i].begin; statement[b] == '\'' && b >= 1 &&
                                          (statement[b - 1] == 'E' || statement[b - 1] == 'e') &&
                                          (i == 0 || t[i - 1].end < b))
      q.type_begin = q.begin = b - 1;
    std::size_t before = i;  // the token before the text and what is written with it
    if (i >= 2 && sign(t, i - 1, "&") && word(t, i - 2, "U") && glued(t, i - 2) && glued(t, i - 1)) {
      q.type_begin = q.begin = t[i - 2].begin;  // U&'…', with UESCAPE '…' after it
      before = i - 2;
      if (word(t, i + 1, "UESCAPE") && i + 2 < t.size() && t[i + 2].kind == Kind::Text) {
        q.end = t[i + 2].end;
        i += 2;
      }
    } else if (i >= 1 && glued(t, i - 1) && t[i - 1].kind == Kind::Word &&
               (t[i - 1].upper == "B" || t[i - 1].upper == "X" || t[i - 1].upper == "N")) {
      q.type_begin = q.begin = t[i - 1].begin;  // a bit string, or a NCHAR literal
      q.kept = true;
      out.texts_.push_back(q);
      continue;
    }
    if (before == 0) {
      out.texts_.push_back(q);
      continue;
    }
    const QueryToken& p = t[before - 1];
    q.keepable = p.kind == Kind::Sign || word(t, before - 1, "TO") || word(t, before - 1, "DEFAULT") ||
                 (word(t, before - 1, "PATH") && before >= 2 &&
                  ((t[before - 2].kind == Kind::Word && !listed(kSyntaxWords, t[before - 2].upper)) ||
                   t[before - 2].kind == Kind::Name || sign(t, before - 2, ")")));
    const bool keyword_type =
        p.kind == Kind::Word &&
        (listed(kKeywordTypes, p.upper) || (p.upper == "ZONE" && before >= 3 && word(t, before - 2, "TIME") &&
                                            (word(t, before - 3, "WITH") || word(t, before - 3, "WITHOUT"))));
    if (keyword_type) {
      q.kept = true;
    } else if (sign(t, before - 1, ")")) {
      // A type's modifier: a keyword type's is kept, another type's is not rewritten.
      if (const auto w = before_parenthesis(t, before - 1)) {
        const QueryToken& n = t[*w];
        if (n.kind == Kind::Word && listed(kKeywordTypes, n.upper))
          q.kept = true;
        else if ((n.kind == Kind::Word && !listed(kSyntaxWords, n.upper)) || n.kind == Kind::Name)
          return std::unexpected("Custom query has the quoted text at " + query_position(statement, q.begin) +
                                 " written after a type with a modifier, which this check does not rewrite; write "
                                 "CAST('…' AS type(…)) instead.");
      }
    } else if ((p.kind == Kind::Word && !listed(kSyntaxWords, p.upper)) || p.kind == Kind::Name) {
      // A typed literal: the type's name, qualified or not, written before the text.
      std::size_t first = before - 1;
      while (first >= 2 && sign(t, first - 1, ".") &&
             (t[first - 2].kind == Kind::Word || t[first - 2].kind == Kind::Name))
        first -= 2;
      q.type_begin = t[first].begin;
    }
    out.texts_.push_back(q);
  }
  return out;
}

PostgresQuotedTexts::Written PostgresQuotedTexts::write(
    const std::vector<bool>& keep,
    const std::function<std::string(std::size_t, std::string_view, std::string_view)>& replace) const {
  Written w;
  w.text.reserve(statement_.size() + texts_.size() * 24);
  std::size_t from = 0;
  auto copy = [&](std::size_t to) {
    if (to <= from) return;
    w.pieces.push_back({w.text.size(), from, to - from, std::string_view::npos});
    w.text.append(statement_.substr(from, to - from));
    from = to;
  };
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    const Quoted& q = texts_[i];
    if (q.kept || (i < keep.size() && keep[i])) continue;
    copy(q.type_begin);
    const std::string_view type = statement_.substr(q.type_begin, q.begin - q.type_begin);
    const std::string_view quoted = statement_.substr(q.begin, q.end - q.begin);
    w.pieces.push_back({w.text.size(), q.type_begin, q.end - q.type_begin, i});
    w.text += replace(i, type, quoted);
    from = q.end;
  }
  copy(statement_.size());
  return w;
}

PostgresQuotedTexts::Written PostgresQuotedTexts::with_parameters(const std::vector<bool>& keep,
                                                                  const std::vector<bool>& as_text,
                                                                  const std::vector<std::size_t>* numbers) const {
  std::vector<std::size_t> parameters;
  Written w = write(keep, [&](std::size_t i, std::string_view type, std::string_view) {
    parameters.push_back(i);
    const std::string n = std::to_string(numbers ? (*numbers)[i] : parameters.size());
    // The blank before keeps the parameter apart from a sign written right before the text.
    std::string out;
    const bool cast = !type.empty() || (i < as_text.size() && as_text[i]);
    out.append(cast ? " CAST($" : " $").append(n);
    if (!type.empty())
      out.append(" AS ").append(type).append(")");
    else if (cast)
      out.append(" AS pg_catalog.text)");
    return out;
  });
  w.parameter_text = std::move(parameters);
  return w;
}

PostgresQuotedTexts::Written PostgresQuotedTexts::with_constants(const std::vector<bool>& keep,
                                                                 const std::vector<std::string>& types,
                                                                 const std::vector<bool>& own) const {
  return write(keep, [&](std::size_t i, std::string_view, std::string_view quoted) {
    const std::string_view type =
        i < types.size() && !types[i].empty() ? std::string_view(types[i]) : "pg_catalog.text";
    const bool server_own = i >= own.size() || own[i];
    std::string out;
    out.append(" CAST(").append(quoted).append(server_own ? "" : "::pg_catalog.text").append(" AS ").append(type);
    return out.append(")");
  });
}

bool PostgresQuotedTexts::same_as(const PostgresQuotedTexts& other, std::size_t at) const {
  if (texts_.size() != other.texts_.size() || at > statement_.size() ||
      statement_.substr(at, other.statement_.size()) != other.statement_)
    return false;
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    const Quoted& a = texts_[i];
    const Quoted& b = other.texts_[i];
    if (a.type_begin != b.type_begin + at || a.begin != b.begin + at || a.end != b.end + at || a.kept != b.kept ||
        a.keepable != b.keepable)
      return false;
  }
  return true;
}

std::size_t PostgresQuotedTexts::Written::statement_offset(std::size_t at) const {
  auto p = std::upper_bound(pieces.begin(), pieces.end(), at, [](std::size_t a, const Piece& x) { return a < x.at; });
  if (p == pieces.begin()) return at;
  --p;
  if (p->quoted != std::string_view::npos) return p->from;
  return p->from + std::min(at - p->at, p->length);
}

std::optional<std::size_t> PostgresQuotedTexts::Written::quoted_at(std::size_t at) const {
  auto p = std::upper_bound(pieces.begin(), pieces.end(), at, [](std::size_t a, const Piece& x) { return a < x.at; });
  if (p == pieces.begin()) return std::nullopt;
  --p;
  if (p->quoted == std::string_view::npos) return std::nullopt;
  return p->quoted;
}

}  // namespace kv::database
