#include "database/sqlite/sqlite_schema_check.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/text.h"
#include "database/sql_text.h"

namespace kv::database {

namespace {

// A token of a CREATE statement as SQLite's tokenizer reads it (the statement is one SQLite
// itself read from the file): words, parentheses and commas; texts, quoted names and comments
// are skipped whole, so that no parenthesis inside them counts.
struct Token {
  enum class Kind { Word, Name, Open, Close, Comma, Other };
  Kind kind = Kind::Other;
  std::size_t begin = 0, end = 0;
  std::string upper;  // Word: in ASCII upper case; Name: the name unquoted
};

bool id_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

std::expected<std::vector<Token>, std::string> tokens_of(std::string_view s) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t start = i;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const std::size_t close = s.find("*/", i + 2);
      i = close == std::string_view::npos ? s.size() : close + 2;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char q = c == '[' ? ']' : static_cast<char>(c);
      std::string name;
      for (++i;; ++i) {
        if (i >= s.size()) return std::unexpected(std::string("a text or name is not closed"));
        if (s[i] != q) {
          name.push_back(s[i]);
        } else if (c != '[' && i + 1 < s.size() && s[i + 1] == q) {
          name.push_back(q);
          ++i;
        } else {
          break;
        }
      }
      ++i;
      out.push_back({c == '\'' ? Token::Kind::Other : Token::Kind::Name, start, i, name});
    } else if (id_char(c)) {
      while (i < s.size() && id_char(static_cast<unsigned char>(s[i]))) ++i;
      std::string upper(s.substr(start, i - start));
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      out.push_back({Token::Kind::Word, start, i, std::move(upper)});
    } else {
      ++i;
      const Token::Kind k = c == '('   ? Token::Kind::Open
                            : c == ')' ? Token::Kind::Close
                            : c == ',' ? Token::Kind::Comma
                                       : Token::Kind::Other;
      out.push_back({k, start, i, {}});
    }
  }
  return out;
}

// A name as SQLite compares it: ASCII letters in lower case.
std::string folded(std::string_view name) { return text::ascii_lower(name); }

// The index of the parenthesis that closes the one at `open`, or the end.
std::size_t closing(const std::vector<Token>& t, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < t.size(); ++i) {
    if (t[i].kind == Token::Kind::Open) ++depth;
    if (t[i].kind == Token::Kind::Close && --depth == 0) return i;
  }
  return t.size();
}

bool word(const Token& t, std::string_view w) { return t.kind == Token::Kind::Word && t.upper == w; }

// A token that names something, as written (a word) or unquoted.
std::string name_of(const Token& t, std::string_view sql) {
  return t.kind == Token::Kind::Word ? std::string(sql.substr(t.begin, t.end - t.begin)) : t.upper;
}

}  // namespace

std::string schema_column_key(std::string_view table, std::string_view column) {
  return folded(table) + '\n' + (column == "*" ? std::string("*") : folded(column));
}

std::expected<std::vector<SchemaExpression>, std::string> schema_expressions(std::string_view type,
                                                                             std::string_view table,
                                                                             std::string_view sql) {
  auto tokens = tokens_of(sql);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  const std::vector<Token>& t = *tokens;
  std::vector<SchemaExpression> out;
  const std::string from = " FROM main." + double_quoted_name(table);
  // The text between the parentheses at `open` and `close`, on lines of its own (so that a line
  // comment at its end ends there).
  auto inside = [&](std::size_t open, std::size_t close) {
    return "(\n" + std::string(sql.substr(t[open].end, t[close].begin - t[open].end)) + "\n)";
  };
  if (type == "index") {
    // CREATE [UNIQUE] INDEX [IF NOT EXISTS] name ON table (indexed columns) [WHERE condition]
    std::size_t on = 0;
    while (on < t.size() && !word(t[on], "ON")) ++on;
    std::size_t open = on;
    while (open < t.size() && t[open].kind != Token::Kind::Open) ++open;
    if (open >= t.size()) return out;
    const std::size_t close = closing(t, open);
    if (close >= t.size()) return std::unexpected(std::string("a parenthesis is not closed"));
    const std::string index = on > 0 && on < t.size() ? name_of(t[on - 1], sql) : std::string();
    std::string statement = "SELECT 1" + from;
    if (close + 1 < t.size() && word(t[close + 1], "WHERE"))
      statement += " WHERE (\n" + std::string(sql.substr(t[close + 1].end)) + "\n)";
    statement += " ORDER BY " + std::string(sql.substr(t[open].end, t[close].begin - t[open].end)) + "\n";
    out.push_back({SchemaExpression::Kind::Index, std::string(table), {}, std::move(index), std::move(statement)});
    return out;
  }
  // CREATE [TEMP] TABLE [IF NOT EXISTS] name (column definitions and table constraints) [options];
  // a table made AS SELECT has neither.
  std::size_t open = 0;
  for (; open < t.size() && t[open].kind != Token::Kind::Open; ++open)
    if (word(t[open], "AS")) return out;
  if (open >= t.size()) return out;
  const std::size_t close = closing(t, open);
  if (close >= t.size()) return std::unexpected(std::string("a parenthesis is not closed"));
  for (std::size_t start = open + 1; start < close;) {
    std::size_t end = start;
    for (int depth = 0; end < close && (depth > 0 || t[end].kind != Token::Kind::Comma); ++end) {
      if (t[end].kind == Token::Kind::Open) ++depth;
      if (t[end].kind == Token::Kind::Close) --depth;
    }
    static constexpr std::string_view kConstraints[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"};
    const bool constraint =
        t[start].kind == Token::Kind::Word && std::ranges::find(kConstraints, t[start].upper) != std::end(kConstraints);
    const std::string column = constraint ? std::string() : name_of(t[start], sql);
    for (std::size_t i = start; i + 1 < end; ++i) {
      if (t[i + 1].kind != Token::Kind::Open) continue;
      const bool generated = !constraint && word(t[i], "AS");
      if (!generated && !word(t[i], "CHECK")) continue;
      const std::size_t last = closing(t, i + 1);
      if (last >= close) return std::unexpected(std::string("a parenthesis is not closed"));
      out.push_back({generated ? SchemaExpression::Kind::Generated : SchemaExpression::Kind::Check,
                     std::string(table),
                     column,
                     {},
                     "SELECT " + inside(i + 1, last) + from});
      i = last;
    }
    start = end + 1;
  }
  return out;
}

RefusedColumns refused_columns(const std::vector<SchemaExpression>& expressions,
                               const std::vector<JudgedExpression>& judged) {
  RefusedColumns out;
  auto refuse = [&](std::string_view table, std::string_view column, std::string text) {
    out.emplace(schema_column_key(table, column), std::move(text));
  };
  auto calls = [](const JudgedExpression& j) {
    return j.unreadable ? "with an expression this program cannot judge (" + *j.unreadable + ")"
                        : "with " + *j.function + ", and " + *j.reason;
  };
  for (std::size_t i = 0; i < expressions.size() && i < judged.size(); ++i) {
    const SchemaExpression& e = expressions[i];
    const JudgedExpression& j = judged[i];
    if (!j.function && !j.unreadable) continue;
    switch (e.kind) {
      case SchemaExpression::Kind::Generated:
        refuse(e.table, e.column,
               "Custom query may not read " + e.table + "." + e.column +
                   ": the file computes it (a generated column) " + calls(j) +
                   "; leave the column out, or compute what you need from the columns it is made of.");
        break;
      case SchemaExpression::Kind::Check:
      case SchemaExpression::Kind::Index: {
        const std::string what = e.kind == SchemaExpression::Kind::Check ? "checks it (a CHECK constraint)"
                                                                         : "indexes it (the index " + e.index + ")";
        std::set<std::string> targets(j.reads.begin(), j.reads.end());
        if (!e.column.empty()) targets.insert(e.column);
        if (j.unreadable && e.column.empty()) targets = {"*"};
        for (const auto& c : targets)
          refuse(e.table, c,
                 "Custom query may not read " + e.table + (c == "*" ? std::string() : "." + c) + ": the file " + what +
                     " " + calls(j) + "; leave the column out.");
        break;
      }
    }
  }
  // A generated column computed from a refused one computes that one too.
  for (bool more = true; more;) {
    more = false;
    for (std::size_t i = 0; i < expressions.size() && i < judged.size(); ++i) {
      const SchemaExpression& e = expressions[i];
      if (e.kind != SchemaExpression::Kind::Generated || out.contains(schema_column_key(e.table, e.column))) continue;
      for (const auto& read : judged[i].reads) {
        const auto from = out.find(schema_column_key(e.table, read));
        if (from == out.end() || folded(read) == folded(e.column)) continue;
        refuse(e.table, e.column,
               "Custom query may not read " + e.table + "." + e.column +
                   ": the file computes it (a generated column) " + "from " + e.table + "." + read +
                   ", which a custom query may not read either; leave the column out.");
        more = true;
        break;
      }
    }
  }
  return out;
}

}  // namespace kv::database
