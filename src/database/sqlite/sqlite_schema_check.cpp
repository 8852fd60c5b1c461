/*
 * Reads CREATE statements to learn what reading a table would make SQLite compute, and words the
 * refusals that follow. `tokens_of` cuts the statement into tokens; `computed_columns` turns each
 * generated column that is not stored into a SELECT of its expression, and `full_text_content`
 * finds the table an fts4 or fts5 table takes its text from. The judgements of those expressions
 * come back to `refused_columns` in the same order as the columns, and it spreads each refusal to
 * the columns computed from a refused one. Tokens hold offsets into the statement, so they are of
 * use only with the very text they were cut from.
 */
#include "database/sqlite/sqlite_schema_check.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "database/sql_text.h"

namespace kv::database {

namespace {

// A token of a CREATE statement as SQLite's tokenizer reads it (the statement is one SQLite
// itself read from the file): words, parentheses and commas; texts, quoted names and comments
// are skipped whole, so that no parenthesis inside them counts.
struct Token {
  // A quoted identifier is a Name and never a Word, so a column called "check" or "as" in quotes
  // is not taken for the keyword. A text in single quotes is Other.
  enum class Kind { Word, Name, Open, Close, Comma, Other };
  Kind kind = Kind::Other;
  std::size_t begin = 0, end = 0;
  // A text in single quotes also keeps its unquoted content here, which `name_of` relies on for
  // option values; for other punctuation it is empty.
  std::string upper;  // Word: in ASCII upper case; Name: the name unquoted
};

// Bytes from 0x80 up count as letters, so a UTF-8 name stays one word. Digits count too, which
// makes a number a Word.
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
      // A block comment left open runs to the end of the statement and is no error, unlike an open
      // quote.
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
  // `open` must be the index of an opening parenthesis, so that the depth is 1 after the first
  // step. Callers compare the result with the token count or their own bound to notice a missing
  // close.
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
  // A word is cut from the statement because its `upper` has lost the case in which it was
  // written.
  return t.kind == Token::Kind::Word ? std::string(sql.substr(t.begin, t.end - t.begin)) : t.upper;
}

// The text between the parentheses at `open` and `close`, on lines of its own (so that a line
// comment at its end ends there).
std::string inside(const std::vector<Token>& t, std::string_view sql, std::size_t open, std::size_t close) {
  // Without the last line break, an expression ending in "-- note" would swallow the closing
  // parenthesis and the FROM that is added after it.
  return "(\n" + std::string(sql.substr(t[open].end, t[close].begin - t[open].end)) + "\n)";
}

}  // namespace

std::string schema_column_key(std::string_view table, std::string_view column) {
  // Both names are folded, so Docs.Body and docs.body share the key "docs", line break, "body". A
  // column of "*" stands for the table as a whole.
  return folded(table) + '\n' + (column == "*" ? std::string("*") : folded(column));
}

// For table t with (a INT, b AS (upper(a)), c AS (a + 1) STORED) only b is returned, with a SELECT
// of (upper(a)) FROM main."t". A statement without a column list gives an empty list; an error
// means the statement could not be read, so nothing is known of its columns.
std::expected<std::vector<ComputedColumn>, std::string> computed_columns(std::string_view table, std::string_view sql) {
  auto tokens = tokens_of(sql);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  const std::vector<Token>& t = *tokens;
  std::vector<ComputedColumn> out;
  const std::string from = " FROM main." + double_quoted_name(table);
  // CREATE [TEMP] TABLE [IF NOT EXISTS] name (column definitions and table constraints) [options];
  // a table made AS SELECT has neither, a virtual table no generated column.
  std::size_t open = 0;
  // Looks only ahead of the first parenthesis, since AS and VIRTUAL also appear inside column
  // definitions, where they must not end the search.
  for (; open < t.size() && t[open].kind != Token::Kind::Open; ++open)
    if (word(t[open], "AS") || word(t[open], "VIRTUAL")) return out;
  if (open >= t.size()) return out;
  const std::size_t close = closing(t, open);
  if (close >= t.size()) return std::unexpected(std::string("a parenthesis is not closed"));
  for (std::size_t start = open + 1; start < close;) {
    std::size_t end = start;
    // Ends at a comma outside inner parentheses: the one in DECIMAL(10, 2) is at depth 1 and does
    // not split the definition.
    for (int depth = 0; end < close && (depth > 0 || t[end].kind != Token::Kind::Comma); ++end) {
      if (t[end].kind == Token::Kind::Open) ++depth;
      if (t[end].kind == Token::Kind::Close) --depth;
    }
    static constexpr std::string_view kConstraints[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"};
    // Only a bare first word marks a table constraint; the same words later in a definition belong
    // to its column.
    const bool constraint =
        t[start].kind == Token::Kind::Word && std::ranges::find(kConstraints, t[start].upper) != std::end(kConstraints);
    // A column's definition: its parenthesized parts (a type's size, CHECK, DEFAULT, REFERENCES)
    // skipped whole, but for the expression of [GENERATED ALWAYS] AS (…) [STORED | VIRTUAL].
    for (std::size_t i = start + 1; !constraint && i < end; ++i) {
      if (t[i].kind != Token::Kind::Open) continue;
      const std::size_t last = closing(t, i);
      if (last >= close) return std::unexpected(std::string("a parenthesis is not closed"));
      // STORED can only follow the expression directly. A stored value is read from the file
      // without running the expression, so it needs no judging; VIRTUAL, or neither word, means
      // computed at each read.
      if (word(t[i - 1], "AS") && !(last + 1 < end && word(t[last + 1], "STORED")))
        out.push_back({std::string(table), name_of(t[start], sql), "SELECT " + inside(t, sql, i, last) + from});
      // Jumps over the whole group, so that an AS before a parenthesis nested in a CHECK or
      // DEFAULT is not mistaken for a generated column.
      i = last;
    }
    // Steps over the comma; after the last definition this passes `close` and ends the loop.
    start = end + 1;
  }
  return out;
}

// Gives the module in lower case: CREATE VIRTUAL TABLE d USING FTS5(body) yields fts5. An ordinary
// table and a statement that cannot be cut into tokens both yield nothing, so a caller cannot tell
// them apart.
std::optional<std::string> virtual_table_module(std::string_view sql) {
  auto tokens = tokens_of(sql);
  if (!tokens || tokens->size() < 4 || !word((*tokens)[0], "CREATE") || !word((*tokens)[1], "VIRTUAL")) return {};
  for (std::size_t i = 2; i + 1 < tokens->size(); ++i)
    if (word((*tokens)[i], "USING")) return folded(name_of((*tokens)[i + 1], sql));
  return {};
}

// For fts5(title, body, content='docs', content_rowid='id') the result is table docs with columns
// id, title and body: the full-text table's own columns are looked up under the same names in the
// content table. Nothing is returned for another module or when no content table is named.
std::optional<ContentTable> full_text_content(std::string_view sql) {
  auto module = virtual_table_module(sql);
  if (!module || (*module != "fts4" && *module != "fts5")) return {};
  auto tokens = tokens_of(sql);
  if (!tokens) return {};
  const std::vector<Token>& t = *tokens;
  std::size_t open = 0;
  while (open < t.size() && !word(t[open], "USING")) ++open;
  // From USING over the module name to where its arguments open; a module without arguments has no
  // parenthesis there.
  open += 2;
  if (open >= t.size() || t[open].kind != Token::Kind::Open) return {};
  const std::size_t close = closing(t, open);
  ContentTable content;
  std::vector<std::string> own;
  for (std::size_t start = open + 1; start < close;) {
    std::size_t end = start;
    for (int depth = 0; end < close && (depth > 0 || t[end].kind != Token::Kind::Comma); ++end) {
      if (t[end].kind == Token::Kind::Open) ++depth;
      if (t[end].kind == Token::Kind::Close) --depth;
    }
    // An option: key = value (a word, a text or a quoted name); else a column, named first.
    const bool option =
        end - start >= 3 && sql.substr(t[start + 1].begin, t[start + 1].end - t[start + 1].begin) == "=";
    if (option) {
      const std::string key = folded(name_of(t[start], sql));
      const std::string value = name_of(t[start + 2], sql);
      if (key == "content") content.table = value;
      if (key == "content_rowid") content.columns.push_back(value);
    } else if (start < end) {
      // Only the first token names the column; what follows, such as UNINDEXED in "body
      // UNINDEXED", is dropped.
      own.push_back(name_of(t[start], sql));
    }
    start = end + 1;
  }
  if (content.table.empty()) return {};
  // Held back until now because the columns matter only once a content table is known, and its
  // option may come after them.
  content.columns.insert(content.columns.end(), own.begin(), own.end());
  return content;
}

// `from` tells a refusal passed on from another column from a direct one, whose cause is in `how`.
// `table_read` picks the wording: a reader who chose a table or view has no query to change, so
// only the other text advises one.
std::string ColumnRefusal::for_join(bool table_read) const {
  const std::string computed = from.empty() ? how : "from " + table + "." + from + ", which cannot be read either";
  if (table_read)
    return "The table or view cannot be read: a join's USING or NATURAL in it compares " + table + "." + column +
           ", which the file computes (a generated column) " + computed + ".";
  return "Custom query may not join on " + table + "." + column +
         ": a join's USING or NATURAL compares it, and the file computes it (a generated column) " + computed +
         "; join with ON on other columns.";
}

// The cases go from special to general: a full-text table whose content table is refused, one
// whose text comes from a computed column, a table whose statement could not be read, then a
// single computed column. The second and third share the column "*", so the one with `from` must
// be tested first.
std::string ColumnRefusal::for_query() const {
  if (!content.empty())
    return "Custom query may not read " + table + ": the full-text table reads its text from " + content +
           "; read the tables it is made of instead." + (because.empty() ? std::string() : " " + because);
  if (column == "*" && !from.empty())
    return "Custom query may not read " + table + ": the full-text table reads its text from " + from +
           ", which the file computes (a generated column) " + how + "; read the columns it is made of instead.";
  if (column == "*")
    return "Custom query may not read " + table + ": this program cannot read the file's statement of it (" + how +
           "), so what it computes cannot be judged; read the file's other tables.";
  const std::string computed =
      from.empty() ? how : "from " + table + "." + from + ", which a custom query may not read either";
  return "Custom query may not read " + table + "." + column + ": the file computes it (a generated column) " +
         computed + "; leave the column out, or compute what you need from the columns it is made of.";
}

// The same cases in the same order as `for_query`, worded for a table chosen by name. Here the
// last one can advise a custom query, since leaving out one column makes the rest readable.
std::string ColumnRefusal::for_table() const {
  if (!content.empty())
    return "The table " + table + " cannot be read: the full-text table reads its text from " + content + "." +
           (because.empty() ? std::string() : " " + because);
  if (column == "*" && !from.empty())
    return "The table " + table + " cannot be read: the full-text table reads its text from " + from +
           ", which the file computes (a generated column) " + how + ".";
  if (column == "*")
    return "The table " + table + " cannot be read: this program cannot read the file's statement of it (" + how +
           "), so what reading it computes cannot be judged.";
  const std::string computed = from.empty() ? how : "from its column " + from + ", which cannot be read either";
  return "The table " + table + " cannot be read whole: the file computes its column " + column +
         " (a generated column) " + computed +
         "; read the columns you need with a custom query that leaves that column out.";
}

// `judged[i]` must be the judgement of `columns[i]`; entries beyond the shorter list are ignored.
// A judgement that names a function must carry its reason as well, unless it is marked unreadable.
RefusedColumns refused_columns(const std::vector<ComputedColumn>& columns,
                               const std::vector<JudgedExpression>& judged) {
  RefusedColumns out;
  for (std::size_t i = 0; i < columns.size() && i < judged.size(); ++i) {
    const ComputedColumn& c = columns[i];
    const JudgedExpression& j = judged[i];
    // Neither mark means the expression itself is acceptable, though the pass below may still
    // refuse the column for what it reads.
    if (!j.function && !j.unreadable) continue;
    // Unreadable is tested first and refuses the column too: an expression that cannot be judged
    // is treated like one that failed.
    const std::string how = j.unreadable ? "with an expression this program cannot judge (" + *j.unreadable + ")"
                                         : "with " + *j.function + ", and " + *j.reason;
    out.emplace(schema_column_key(c.table, c.column),
                ColumnRefusal{c.table, c.column, how, {}, j.unreadable ? std::string() : *j.function});
  }
  // A generated column computed from a refused one computes that one too.
  for (bool more = true; more;) {
    more = false;
    for (std::size_t i = 0; i < columns.size() && i < judged.size(); ++i) {
      const ComputedColumn& c = columns[i];
      if (out.contains(schema_column_key(c.table, c.column))) continue;
      for (const auto& read : judged[i].reads) {
        if (folded(read) == folded(c.column) || !out.contains(schema_column_key(c.table, read))) continue;
        // `how` stays empty and `from` names only the nearest refused column, which has its own
        // entry with its own cause.
        out.emplace(schema_column_key(c.table, c.column), ColumnRefusal{c.table, c.column, {}, read});
        more = true;
        break;
      }
    }
  }
  return out;
}

}  // namespace kv::database
