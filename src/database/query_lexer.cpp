#include "database/query_lexer.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "core/utf8.h"

namespace kv::database {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool in(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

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

class Lexer {
 public:
  Lexer(std::string_view q, const QueryDialect& d) : q_(q), d_(d), x_(d.lexing) {}

  LexedQuery run() {
    // Room for the tokens of a long list of values ("1, 2, …": about one token in three bytes), so
    // that the tokens are not moved again and again as they grow.
    tokens_.reserve(q_.size() / 3 + 8);
    auto r = read();
    return LexedQuery{std::move(tokens_), r ? std::nullopt : std::optional(std::move(r.error()))};
  }

 private:
  std::expected<void, std::string> read() {
    while (i_ < q_.size()) {
      const char c = q_[i_];
      if (c == ' ' || c == '\t' || c == '\n') {
        ++i_;
        continue;
      }
      if (auto plain = plain_at(i_); !plain) return std::unexpected(plain.error());
      if (c == '\r') {  // before a line feed (plain_at)
        i_ += 2;
        continue;
      }
      std::expected<void, std::string> r;
      if (line_comment_at(i_))
        r = line_comment();
      else if (c == '/' && next(1) == '*')
        r = block_comment();
      else if (c == '\'')
        r = text(false);
      else if (c == '"')
        r = x_.double_quotes_may_be_text ? text_or_name() : name('"', true);
      else if (c == '`' && x_.backtick_names)
        r = name('`', true);
      else if (c == '[' && x_.brackets != Lexing::Brackets::None)
        r = name(']', x_.brackets == Lexing::Brackets::Doubled);
      else if (c == '[' && x_.brackets_refused)
        return fail("Custom query has a '[' at " + at(i_) + ", which " + std::string(d_.server) +
                    " read as the start of a quoted name under some settings; quote names with backticks.");
      else if (number_at(i_))
        r = number();
      else if (c == '$' && x_.dollar_quotes && dollar_quote_at(i_))
        r = dollar_quote();
      else if (in(x_.parameter_marks, c))
        return fail("Custom query has a named parameter at " + at(i_) +
                    ", whose name servers read differently; a custom query takes no parameters.");
      else if (is_letter(c) || c == '_' || in(x_.word_starts, c))
        r = word();
      else
        r = sign();
      if (!r) return std::unexpected(r.error());
    }
    return {};
  }

  char next(std::size_t ahead) const { return i_ + ahead < q_.size() ? q_[i_ + ahead] : '\0'; }
  std::string at(std::size_t i) const { return query_position(q_, i); }
  void emit(QueryToken::Kind kind, std::size_t begin, std::string upper) {
    tokens_.push_back({kind, begin, i_, std::move(upper)});
  }

  // Outside texts and quoted names (comments included) only printable ASCII, tab, line feed and a
  // carriage return right before a line feed are read alike by every server of a dialect.
  std::expected<void, std::string> plain_at(std::size_t i) const {
    const auto c = static_cast<unsigned char>(q_[i]);
    if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || (c == '\r' && i + 1 < q_.size() && q_[i + 1] == '\n'))
      return {};
    std::string what;
    if (c == '\r') {
      what = "a carriage return without a line feed after it";
    } else {
      char32_t cp = c;
      if (c >= 0x80) utf8::sequence(q_, i, &cp);
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
      what = std::string(c < 0x80 ? "the control character " : "the character ") + code;
    }
    return fail(
        "Custom query has " + what + " at " + at(i) +
        ", outside a text or quoted name, which servers read differently; only printable ASCII, spaces, tabs and line "
        "ends may stand there.");
  }

  bool line_comment_at(std::size_t i) const {
    const char c = q_[i];
    if (c == '#' && x_.hash_comments) return true;
    if (c != '-' || i + 1 >= q_.size() || q_[i + 1] != '-') return false;
    if (!x_.dash_comment_needs_blank || i + 2 >= q_.size()) return true;
    const char after = q_[i + 2];
    return after == ' ' || after == '\t' || after == '\n' || after == '\r';
  }

  // Up to its line feed, which every server of every dialect ends it at (a lone carriage return
  // is refused), or to the end of the text: a query ending in a comment is sent without it
  // (custom_query_statement), so nothing the program adds after it can fall inside it.
  std::expected<void, std::string> line_comment() {
    const std::size_t start = i_;
    for (i_ += q_[i_] == '#' ? 1 : 2; i_ < q_.size(); ++i_) {
      if (q_[i_] == '\n') {
        ++i_;
        return {};
      }
      if (auto plain = plain_at(i_); !plain) return plain;
      if (x_.comment_marks_mix_refused && (q_.substr(i_, 2) == "/*" || q_.substr(i_, 2) == "*/"))
        return fail("Custom query has '" + std::string(q_.substr(i_, 2)) + "' inside the line comment starting at " +
                    at(start) + ", which " + std::string(d_.server) + " may read as a comment mark; remove it.");
    }
    return {};
  }

  std::expected<void, std::string> block_comment() {
    const std::size_t start = i_;
    if (!x_.executable_comments.empty() && (next(2) == '!' || (next(2) == 'M' && next(3) == '!')))
      return fail("Custom query has a comment that " + std::string(x_.executable_comments) + " runs as SQL (/*!) at " +
                  at(start) + "; remove it.");
    std::size_t depth = 1;
    for (i_ += 2; i_ < q_.size();) {
      const std::string_view two = q_.substr(i_, 2);
      if (two == "*/") {
        i_ += 2;
        if (--depth == 0) return {};
      } else if (two == "/*") {
        if (x_.nested_comment_refused)
          return fail("Custom query has '/*' inside the comment starting at " + at(start) + ", which versions of " +
                      std::string(d_.server) + " read differently; remove it.");
        if (x_.block_comments_nest) ++depth;
        i_ += 2;
      } else if (two == "--" && x_.comment_marks_mix_refused) {
        return fail("Custom query has '--' inside the comment starting at " + at(start) + ", which " +
                    std::string(d_.server) + " may read as a comment mark; remove it.");
      } else {
        if (auto plain = plain_at(i_); !plain) return plain;
        i_ += q_[i_] == '\r' ? 2 : 1;
      }
    }
    return fail("Custom query has a comment starting at " + at(start) + " that is never closed.");
  }

  // A string literal. Where the dialect's servers may or may not read a backslash as an escape
  // (PostgreSQL's standard_conforming_strings, MySQL's NO_BACKSLASH_ESCAPES and ANSI_QUOTES),
  // both readings must end the literal at the same place.
  std::expected<void, std::string> text(bool always_backslash) {
    const std::size_t start = i_;
    std::optional<std::size_t> end;
    if (always_backslash) {
      end = quoted_end(q_, i_, q_[i_], true, true);
    } else {
      end = quoted_end(q_, i_, q_[i_], true, false);
      if (x_.backslash_may_escape && quoted_end(q_, i_, q_[i_], true, true) != end)
        return fail("Custom query has a backslash before a quote in the text starting at " + at(start) +
                    ", which servers read differently; write a quote inside a text as two quotes.");
    }
    if (!end) return fail("Custom query has a text starting at " + at(start) + " that is never closed.");
    i_ = *end;
    emit(QueryToken::Kind::Text, start, {});
    return {};
  }

  // MySQL's "…": a text, or a name under ANSI_QUOTES; both readings end where the text does.
  std::expected<void, std::string> text_or_name() {
    const std::size_t start = i_;
    if (auto t = text(false); !t) return t;
    tokens_.back().kind = QueryToken::Kind::Name;
    tokens_.back().upper = unquoted(start, '"');
    return {};
  }

  std::expected<void, std::string> name(char close, bool doubling) {
    const std::size_t start = i_;
    auto end = quoted_end(q_, i_, close, doubling, false);
    if (!end) return fail("Custom query has a quoted name starting at " + at(start) + " that is never closed.");
    i_ = *end;
    emit(QueryToken::Kind::Name, start, unquoted(start, close));
    return {};
  }

  // The quoted text between `start` and the end just read, in upper case, doubled quotes single.
  std::string unquoted(std::size_t start, char close) const {
    std::string out;
    for (std::size_t k = start + 1; k + 1 < i_; ++k) {
      out.push_back(upper(q_[k]));
      if (q_[k] == close) ++k;
    }
    return out;
  }

  // $tag$…$tag$ (the tag may be empty).
  bool dollar_quote_at(std::size_t i) const {
    std::size_t j = i + 1;
    if (j < q_.size() && (is_letter(q_[j]) || q_[j] == '_'))
      while (j < q_.size() && (is_letter(q_[j]) || is_digit(q_[j]) || q_[j] == '_')) ++j;
    return j < q_.size() && q_[j] == '$';
  }
  std::expected<void, std::string> dollar_quote() {
    const std::size_t start = i_;
    const std::size_t tag_end = q_.find('$', i_ + 1);
    const std::string_view tag = q_.substr(i_, tag_end - i_ + 1);
    const std::size_t close = q_.find(tag, tag_end + 1);
    if (close == std::string_view::npos)
      return fail("Custom query has a text starting at " + at(start) + " that is never closed.");
    i_ = close + tag.size();
    emit(QueryToken::Kind::Text, start, {});
    return {};
  }

  bool number_at(std::size_t i) const {
    const char c = q_[i];
    auto digit_at = [&](std::size_t k) { return k < q_.size() && is_digit(q_[k]); };
    if (is_digit(c) || (c == '.' && digit_at(i + 1))) return true;
    if (c == '$' && x_.dollar_parameters) return digit_at(i + 1);
    if (c == '$' && x_.money_numbers) return digit_at(i + 1) || (q_.substr(i + 1, 1) == "." && digit_at(i + 2));
    return false;
  }

  // A number ends only where no reading can go on with it: a letter, digit, '_', '$', '@', '#' or
  // '.' right after one is refused, so that no word is ever glued to a number.
  std::expected<void, std::string> number() {
    const std::size_t start = i_;
    auto digits = [&] {
      while (i_ < q_.size() && is_digit(q_[i_])) ++i_;
    };
    if (q_[i_] == '$') ++i_;
    if (x_.hex_numbers && q_[i_] == '0' && (next(1) == 'x' || next(1) == 'X') &&
        (is_hex(next(2)) || x_.empty_hex_number)) {
      for (i_ += 2; i_ < q_.size() && is_hex(q_[i_]);) ++i_;
    } else if (q_[start] == '$' && x_.dollar_parameters) {
      digits();
    } else {
      digits();
      if (i_ < q_.size() && q_[i_] == '.') {
        ++i_;
        digits();
      }
      if ((next(0) == 'e' || next(0) == 'E') &&
          (is_digit(next(1)) || ((next(1) == '+' || next(1) == '-') && is_digit(next(2))))) {
        i_ += 2;
        digits();
      }
    }
    if (i_ < q_.size()) {
      const char after = q_[i_];
      if (is_letter(after) || is_digit(after) || in("_$@#.", after))
        return fail("Custom query has the number " + std::string(q_.substr(start, i_ - start)) + " at " + at(start) +
                    " followed directly by '" + std::string(1, after) +
                    "', which servers read differently; put a space after the number.");
    }
    emit(QueryToken::Kind::Number, start, {});
    return {};
  }

  std::expected<void, std::string> word() {
    const std::size_t start = i_;
    std::string up;
    while (i_ < q_.size() && (is_letter(q_[i_]) || is_digit(q_[i_]) || q_[i_] == '_' || in(x_.word_parts, q_[i_]) ||
                              (i_ == start && in(x_.word_starts, q_[i_])))) {
      up.push_back(upper(q_[i_]));
      ++i_;
    }
    // PostgreSQL: E'…' is a text in which backslashes always escape.
    if (x_.escape_strings && up == "E" && i_ < q_.size() && q_[i_] == '\'') return text(true);
    emit(QueryToken::Kind::Word, start, std::move(up));
    return {};
  }

  std::expected<void, std::string> sign() {
    const std::size_t start = i_;
    if (q_[i_] == ':' && x_.label_colon_refused) {
      if (next(1) != ':')
        return fail("Custom query has a ':' at " + at(start) + ", which " + std::string(d_.server) +
                    " reads as a statement label; remove it.");
      i_ += 2;
      emit(QueryToken::Kind::Sign, start, "::");
      return {};
    }
    ++i_;
    emit(QueryToken::Kind::Sign, start, std::string(1, q_[start]));
    return {};
  }

  std::string_view q_;
  const QueryDialect& d_;
  const Lexing& x_;
  std::size_t i_ = 0;
  std::vector<QueryToken> tokens_;
};

}  // namespace

LexedQuery lex_custom_query(std::string_view query, const QueryDialect& dialect) { return Lexer(query, dialect).run(); }

namespace {

// A line ends at "\n", at "\r" or at "\r\n", as servers count the lines they echo.
bool line_ends_at(std::string_view text, std::size_t i) {
  return text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'));
}

struct Place {
  std::size_t line = 1, column = 1;  // both from 1, the column in characters
  std::size_t line_begin = 0;        // the byte its line starts at
};

Place place_of(std::string_view text, std::size_t offset) {
  Place p;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (line_ends_at(text, i)) {
      ++p.line;
      p.column = 1;
      p.line_begin = i + 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && text[i] != '\r') {
      ++p.column;
    }
  }
  return p;
}

std::string position_text(const Place& p) {
  return "line " + std::to_string(p.line) + ", column " + std::to_string(p.column);
}

}  // namespace

std::string query_position(std::string_view text, std::size_t offset) { return position_text(place_of(text, offset)); }

std::string query_echo(std::string_view query, std::size_t at) {
  at = std::min(at, query.size());
  const Place place = place_of(query, at);
  std::size_t end = query.find_first_of("\r\n", at);
  if (end == std::string_view::npos) end = query.size();
  std::vector<std::string_view> chars;
  std::size_t column = 0;
  for (std::size_t i = place.line_begin; i < end;) {
    if (i == at) column = chars.size();
    const std::size_t from = i;
    utf8::next(query, i);
    // A tab, and any other control character (the very one a refusal may be about), as a blank.
    const auto c = static_cast<unsigned char>(query[from]);
    chars.push_back(c < 0x20 || c == 0x7F ? std::string_view(" ") : query.substr(from, i - from));
  }
  if (at >= end) column = chars.size();
  // At most 60 characters of the line, at least 10 of them after the place where the line is cut.
  constexpr std::size_t kShown = 60, kAfter = 10;
  std::size_t first = 0, last = chars.size();
  if (last > kShown) {
    if (column + kAfter > kShown) first = std::min(column + kAfter, last) - kShown;
    last = std::min(last, first + kShown);
  }
  std::string shown = "LINE " + std::to_string(place.line) + ": " + (first > 0 ? "..." : "");
  const std::size_t caret = shown.size() + (column - first);
  for (std::size_t c = first; c < last; ++c) shown += chars[c];
  if (last < chars.size()) shown += "...";
  return shown + "\n" + std::string(caret, ' ') + "^";
}

std::vector<bool> table_places(const std::vector<QueryToken>& t, std::span<const std::string_view> table_words) {
  auto word = [&](std::size_t j, std::string_view w) {
    return j < t.size() && t[j].kind == QueryToken::Kind::Word && t[j].upper == w;
  };
  auto sign = [&](std::size_t j, std::string_view s) {
    return j < t.size() && t[j].kind == QueryToken::Kind::Sign && t[j].upper == s;
  };
  // Clauses of a query level that follow its tables.
  static constexpr std::string_view kAfterTables[] = {"WHERE", "GROUP",  "HAVING",    "ORDER", "LIMIT", "WINDOW",
                                                      "UNION", "EXCEPT", "INTERSECT", "INTO",  "FOR"};
  // Index hints: USE INDEX FOR JOIN (…), FOR ORDER BY (…), FOR GROUP BY (…).
  static constexpr std::string_view kHinted[] = {"JOIN", "ORDER", "GROUP"};
  struct Level {
    bool query = false;    // a SELECT of this level was read
    bool in_from = false;  // its tokens are now in the tables of a FROM
    bool tables = false;   // it opened in a table's place: a list of tables (or a derived table's query)
  };
  std::vector<Level> levels(1);
  std::vector<bool> places(t.size(), false);
  for (std::size_t k = 0; k < t.size(); ++k) {
    Level& level = levels.back();
    bool place = false;
    if (k > 0) {
      const QueryToken& before = t[k - 1];
      if (word(k - 1, "FROM"))
        place = level.in_from && !(k >= 2 && word(k - 2, "SYSTEM_TIME"));
      else if (word(k - 1, "JOIN"))
        place = level.in_from && !(k >= 2 && word(k - 2, "FOR"));
      else if (sign(k - 1, ","))
        place = level.in_from;
      else if (sign(k - 1, "("))
        place = level.tables;  // the level that '(' opened
      else if (word(k - 1, "OJ") && k >= 2 && sign(k - 2, "{"))
        place = true;
      else if (before.kind == QueryToken::Kind::Word && listed(table_words, before.upper))
        place = level.in_from;
    }
    places[k] = place;
    const QueryToken& token = t[k];
    if (sign(k, "(")) {
      levels.push_back(Level{false, place, place});
    } else if (sign(k, ")")) {
      if (levels.size() > 1) levels.pop_back();
    } else if (token.kind == QueryToken::Kind::Word) {
      if (token.upper == "SELECT") {
        level.query = true;
        level.in_from = false;
      } else if (token.upper == "WITH") {
        level.in_from = false;
      } else if (token.upper == "FROM") {
        if (level.query && !(k > 0 && word(k - 1, "SYSTEM_TIME"))) level.in_from = true;
      } else if (listed(kAfterTables, token.upper)) {
        const bool hint = (token.upper == "FOR" && k + 1 < t.size() && t[k + 1].kind == QueryToken::Kind::Word &&
                           (t[k + 1].upper == "SYSTEM_TIME" || listed(kHinted, t[k + 1].upper))) ||
                          (k > 0 && word(k - 1, "FOR") && listed(kHinted, token.upper));
        if (!hint) level.in_from = false;
      }
    }
  }
  return places;
}

std::string with_query_echo(std::string_view query, std::string message) {
  static constexpr std::string_view kLine = "line ", kColumn = ", column ";
  auto number_at = [&](std::size_t& i) -> std::optional<std::size_t> {
    const std::size_t from = i;
    std::size_t n = 0;
    while (i < message.size() && is_digit(message[i]) && i - from < 9)
      n = n * 10 + static_cast<std::size_t>(message[i++] - '0');
    return i > from ? std::optional(n) : std::nullopt;
  };
  for (std::size_t at = message.find(kLine); at != std::string::npos; at = message.find(kLine, at + 1)) {
    std::size_t i = at + kLine.size();
    const auto line = number_at(i);
    if (!line || message.compare(i, kColumn.size(), kColumn) != 0) continue;
    i += kColumn.size();
    const auto column = number_at(i);
    if (!column) continue;
    // The byte that position names, counted as `query_position` counts: it must name it again.
    std::size_t offset = 0;
    for (Place p; offset < query.size() && (p.line < *line || (p.line == *line && p.column < *column)); ++offset) {
      if (line_ends_at(query, offset)) {
        ++p.line;
        p.column = 1;
      } else if ((static_cast<unsigned char>(query[offset]) & 0xC0) != 0x80 && query[offset] != '\r') {
        ++p.column;
      }
    }
    while (offset < query.size() && (static_cast<unsigned char>(query[offset]) & 0xC0) == 0x80) ++offset;
    if (query_position(query, offset) != message.substr(at, i - at)) continue;
    return message + "\n" + query_echo(query, offset);
  }
  return message;
}

}  // namespace kv::database
