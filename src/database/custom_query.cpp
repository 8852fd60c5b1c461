// The check of a user's own query before anything of it is sent. The query is read by a small lexer
// of its dialect, which knows where string literals, quoted identifiers and comments begin and end
// exactly as the server does, so that words inside them are never mistaken for SQL and SQL is never
// mistaken for a literal or comment. Where two servers of one dialect could read a text differently
// (a backslash before a quote), the query is refused rather than guessed.
#include <array>
#include <optional>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"
#include "database/sql_text.h"

namespace kv::database {

namespace {

enum class Dialect { SqlServer, Postgres, MySql, Sqlite };

Dialect dialect_of(std::string_view db_type) {
  if (db_type == "sqlserver") return Dialect::SqlServer;
  if (db_type == "mysql") return Dialect::MySql;
  if (db_type == "sqlite") return Dialect::Sqlite;
  return Dialect::Postgres;
}

// Statement and transaction words: outside literals, quoted identifiers and comments none of them
// may appear, so that a query can neither end the statement it is wrapped in nor start another.
constexpr std::array kRefusedWords = {
    "COMMIT",   "ROLLBACK", "BEGIN",  "SAVE",     "INSERT",   "UPDATE", "DELETE",  "MERGE",      "DROP",
    "ALTER",    "CREATE",   "TRUNCATE", "EXEC",   "EXECUTE",  "GRANT",  "REVOKE",  "DENY",       "SET",
    "USE",      "DECLARE",  "WAITFOR", "SHUTDOWN", "KILL",    "BACKUP", "RESTORE", "DBCC",       "BULK",
    "OPENROWSET", "OPENDATASOURCE", "INTO",
};
// T-SQL statements that change data or the schema without one of the words above.
constexpr std::array kRefusedSqlServerWords = {"WRITETEXT", "UPDATETEXT", "RECEIVE", "ENABLE", "DISABLE"};
// MySQL and MariaDB read files on the database server with it.
constexpr std::array kRefusedMySqlWords = {"LOAD_FILE"};

bool ascii_equal_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_high(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Length of the white space character at q[i] (ASCII or any Unicode White_Space), else 0. Unicode
// white space ends a word, as some servers read it.
std::size_t space_at(std::string_view q, std::size_t i) {
  const char c = q[i];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return 1;
  if (!is_high(c)) return 0;
  char32_t cp = 0;
  const std::size_t n = utf8::sequence(q, i, &cp);
  return n && text::is_white_space(cp) ? n : 0;
}

// Characters a bare word (keyword or identifier) may start with, and continue with.
bool word_start(Dialect d, char c) {
  if (is_letter(c) || c == '_' || is_high(c)) return true;
  if (d == Dialect::SqlServer) return c == '@' || c == '#';
  if (d == Dialect::MySql) return is_digit(c) || c == '$';
  return false;
}
bool word_part(Dialect d, char c) {
  if (is_letter(c) || is_digit(c) || c == '_' || c == '$' || is_high(c)) return true;
  return d == Dialect::SqlServer && (c == '@' || c == '#');
}

// "line L, column C" of a byte offset, columns counted in characters.
std::string position(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The end (one past the closing quote) of a quoted text opened at `at`, or none when it is never
// closed. `close` doubled inside stands for itself; with `backslash` a backslash escapes the next
// character.
std::optional<std::size_t> quoted_end(std::string_view q, std::size_t at, char close, bool doubling, bool backslash) {
  for (std::size_t i = at + 1; i < q.size(); ++i) {
    if (backslash && q[i] == '\\') {
      ++i;
      continue;
    }
    if (q[i] != close) continue;
    if (doubling && i + 1 < q.size() && q[i + 1] == close) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return std::nullopt;
}

class Checker {
 public:
  Checker(std::string_view original, std::size_t base, std::string_view q, Dialect d)
      : original_(original), base_(base), q_(q), d_(d) {}

  std::expected<void, std::string> run() {
    if (const std::size_t nul = q_.find('\0'); nul != std::string_view::npos)
      return fail("Custom query contains a NUL character at " + at(nul) + ".");
    std::vector<std::size_t> open;
    std::size_t i = 0;
    while (i < q_.size()) {
      const char c = q_[i];
      const char next = i + 1 < q_.size() ? q_[i + 1] : '\0';
      if (const std::size_t space = space_at(q_, i)) {
        i += space;
        continue;
      }
      if (line_comment_at(i)) {
        // PostgreSQL ends a line comment at a carriage return too: ending it there reads no more
        // as comment than any server does.
        const std::size_t end = q_.find_first_of("\r\n", i);
        if (end == std::string_view::npos) return fail("Custom query ends inside a comment starting at " + at(i) + "; remove the comment.");
        i = end + 1;
        continue;
      }
      if (c == '/' && next == '*') {
        auto end = block_comment_end(i);
        if (!end) return std::unexpected(end.error());
        i = *end;
        continue;
      }
      if (word_start(d_, c) || is_digit(c)) {
        std::size_t end = i;
        while (end < q_.size() && word_part(d_, q_[end]) && !space_at(q_, end)) ++end;
        if (auto w = word(i, end); !w) return w;
        // PostgreSQL: E'...' is a string in which backslashes always escape.
        if (d_ == Dialect::Postgres && end == i + 1 && (c == 'E' || c == 'e') && end < q_.size() && q_[end] == '\'') {
          auto s = string_end(end, true);
          if (!s) return std::unexpected(s.error());
          end = *s;
        }
        i = end;
        continue;
      }
      if (auto f = first_token(i); !f) return f;
      std::expected<std::size_t, std::string> end = i + 1;
      if (c == '\'') {
        end = string_end(i, false);
      } else if (c == '"') {
        // MySQL reads a double-quoted text as a string or, under ANSI_QUOTES, as a name: both
        // readings must end at the same place.
        end = d_ == Dialect::MySql ? string_end(i, false) : identifier_end(i, '"', true);
      } else if (c == '`' && (d_ == Dialect::MySql || d_ == Dialect::Sqlite)) {
        end = identifier_end(i, '`', true);
      } else if (c == '[' && (d_ == Dialect::SqlServer || d_ == Dialect::Sqlite)) {
        end = identifier_end(i, ']', d_ == Dialect::SqlServer);  // SQLite ends it at the first ']'
      } else if (c == '$' && d_ == Dialect::Postgres && !is_digit(next)) {
        end = dollar_quote_end(i);
      } else if (c == '(') {
        open.push_back(i);
      } else if (c == ')') {
        if (open.empty()) return fail("Custom query has a ')' without a matching '(' at " + at(i) + ".");
        open.pop_back();
      }
      if (!end) return std::unexpected(end.error());
      i = *end;
    }
    if (!open.empty()) return fail("Custom query has a '(' at " + at(open.back()) + " that is never closed.");
    return {};
  }

 private:
  std::string at(std::size_t i) const { return position(original_, base_ + i); }
  static std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

  bool line_comment_at(std::size_t i) const {
    const char c = q_[i];
    if (d_ == Dialect::MySql && c == '#') return true;
    if (c != '-' || i + 1 >= q_.size() || q_[i + 1] != '-') return false;
    // MySQL starts a comment only where "--" is followed by white space or a control character.
    if (d_ == Dialect::MySql) return i + 2 >= q_.size() || static_cast<unsigned char>(q_[i + 2]) <= ' ';
    return true;
  }

  // PostgreSQL and SQL Server nest block comments; MySQL and SQLite end one at the first "*/".
  std::expected<std::size_t, std::string> block_comment_end(std::size_t i) const {
    if (d_ == Dialect::MySql && i + 2 < q_.size() &&
        (q_[i + 2] == '!' || (q_[i + 2] == 'M' && i + 3 < q_.size() && q_[i + 3] == '!')))
      return fail("Custom query has a comment that MySQL runs as SQL (/*!) at " + at(i) + "; remove it.");
    const bool nests = d_ == Dialect::Postgres || d_ == Dialect::SqlServer;
    std::size_t depth = 1;
    for (std::size_t j = i + 2; j < q_.size();) {
      if (nests && q_[j] == '/' && j + 1 < q_.size() && q_[j + 1] == '*') {
        ++depth;
        j += 2;
      } else if (q_[j] == '*' && j + 1 < q_.size() && q_[j + 1] == '/') {
        j += 2;
        if (--depth == 0) return j;
      } else {
        ++j;
      }
    }
    return fail("Custom query has a comment starting at " + at(i) + " that is never closed.");
  }

  // A string literal. Where the dialect's servers may or may not read a backslash as an escape
  // (PostgreSQL's standard_conforming_strings, MySQL's NO_BACKSLASH_ESCAPES and ANSI_QUOTES),
  // both readings must end the literal at the same place.
  std::expected<std::size_t, std::string> string_end(std::size_t i, bool always_backslash) const {
    const char quote = q_[i];
    std::optional<std::size_t> end;
    if (always_backslash) {
      end = quoted_end(q_, i, quote, true, true);
    } else {
      end = quoted_end(q_, i, quote, true, false);
      if (d_ == Dialect::MySql || d_ == Dialect::Postgres) {
        if (quoted_end(q_, i, quote, true, true) != end)
          return fail("Custom query has a backslash before a quote in the text starting at " + at(i) +
                      ", which servers read differently; write a quote inside a text as two quotes.");
      }
    }
    if (!end) return fail("Custom query has a text starting at " + at(i) + " that is never closed.");
    return *end;
  }

  std::expected<std::size_t, std::string> identifier_end(std::size_t i, char close, bool doubling) const {
    auto end = quoted_end(q_, i, close, doubling, false);
    if (!end) return fail("Custom query has a quoted name starting at " + at(i) + " that is never closed.");
    return *end;
  }

  // $tag$...$tag$ (the tag may be empty); the next character when no dollar quote starts here.
  std::expected<std::size_t, std::string> dollar_quote_end(std::size_t i) const {
    std::size_t j = i + 1;
    if (j < q_.size() && (is_letter(q_[j]) || q_[j] == '_' || is_high(q_[j])))
      while (j < q_.size() && (is_letter(q_[j]) || is_digit(q_[j]) || q_[j] == '_' || is_high(q_[j]))) ++j;
    if (j >= q_.size() || q_[j] != '$') return i + 1;
    const std::string_view tag = q_.substr(i, j - i + 1);
    const std::size_t close = q_.find(tag, j + 1);
    if (close == std::string_view::npos) return fail("Custom query has a text starting at " + at(i) + " that is never closed.");
    return close + tag.size();
  }

  // A bare word: the first must be SELECT or WITH, and none may be a statement or transaction
  // word. A word glued to a number (1INTO) is read by some servers as the number and the word.
  std::expected<void, std::string> word(std::size_t begin, std::size_t end) {
    const std::string_view w = q_.substr(begin, end - begin);
    if (!seen_) {
      seen_ = true;
      if (!ascii_equal_ci(w, "SELECT") && !ascii_equal_ci(w, "WITH"))
        return fail("Custom query must start with SELECT or WITH, not " + std::string(w) + " (" + at(begin) + ").");
    }
    if (auto r = refused(w, begin); !r) return r;
    if (is_digit(w.front()))
      for (std::size_t k = 1; k < w.size(); ++k)
        if (is_letter(w[k]) && is_digit(w[k - 1]))
          if (auto r = refused(w.substr(k), begin + k); !r) return r;
    return {};
  }

  std::expected<void, std::string> refused(std::string_view w, std::size_t begin) const {
    auto hit = [&](const auto& list) {
      for (std::string_view r : list)
        if (ascii_equal_ci(w, r)) return true;
      return false;
    };
    if (hit(kRefusedWords) || (d_ == Dialect::SqlServer && hit(kRefusedSqlServerWords)) || (d_ == Dialect::MySql && hit(kRefusedMySqlWords)))
      return fail("Custom query must only read data: " + std::string(w) + " (" + at(begin) +
                  ") is not allowed; a column of that name can be written quoted.");
    return {};
  }

  // Anything but a word as the first token.
  std::expected<void, std::string> first_token(std::size_t i) {
    if (seen_) return {};
    seen_ = true;
    std::size_t n = utf8::sequence(q_, i);
    return fail("Custom query must start with SELECT or WITH, not " + std::string(q_.substr(i, n ? n : 1)) + " (" + at(i) + ").");
  }

  std::string_view original_;
  std::size_t base_;
  std::string_view q_;
  Dialect d_;
  bool seen_ = false;  // whether the first token was read
};

}  // namespace

std::expected<void, std::string> validate_custom_query(std::string_view query, std::string_view db_type) {
  std::string_view q = text::trim(query);
  while (!q.empty() && q.back() == ';') q.remove_suffix(1);
  q = text::trim(q);
  if (q.empty()) return std::unexpected(std::string("Custom query is empty."));
  if (q.find(';') != std::string_view::npos)
    return std::unexpected(std::string("Custom query must be a single statement (no ';')."));
  const std::size_t base = static_cast<std::size_t>(q.data() - query.data());
  return Checker(query, base, q, dialect_of(db_type)).run();
}

}  // namespace kv::database
