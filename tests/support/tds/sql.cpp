#include "support/tds/sql.h"

#include "support/tds/bytes.h"

#include <algorithm>
#include <cctype>

namespace kv::test::tds::sql {
namespace {

// Quotes are gone from the text, so the kind alone tells the name [select] from the keyword
// SELECT. Code that looks for keywords must therefore test for Word as well as the text.
struct Tok {
  enum class Kind { Word, Ident, String, Number, Binary, Variable, Symbol, End } kind = Kind::End;
  std::string text;  // words as written; identifiers and strings unquoted
};

// Bytes from 0x80 up count as word characters, which keeps UTF-8 letters inside one word. The
// casts matter because isalnum is undefined for negative char values.
bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '$' || c == '@' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Splits the text into tokens, dropping spaces and comments. A successful result ends with an End
// token even for empty input, and Parser relies on that to stop. An unclosed quote or block
// comment gives an error message instead.
std::expected<std::vector<Tok>, std::string> tokenize(std::string_view s) {
  std::vector<Tok> out;
  std::size_t i = 0;
  // Expects i on the opening quote and leaves it just past the closing one. A doubled closing
  // character stands for itself, so 'it''s' gives it's and [a]]b] gives a]b.
  auto quoted = [&](char close, Tok::Kind kind) -> std::expected<void, std::string> {
    std::string text;
    ++i;
    for (;;) {
      std::size_t end = s.find(close, i);
      if (end == std::string_view::npos)
        return std::unexpected("Unclosed quotation mark after the character string '" + std::string(s.substr(i, 40)) +
                               "'.");
      text.append(s.substr(i, end - i));
      i = end + 1;
      if (i < s.size() && s[i] == close) {
        text.push_back(close);
        ++i;
        continue;
      }
      break;
    }
    // T-SQL drops a backslash that ends a line inside a string literal, with the line break
    // (line continuation: a backslash before a line feed, or a carriage return and a line feed).
    if (kind == Tok::Kind::String)
      for (std::size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at)) {
        // The count includes the backslash: 3 with a carriage return and line feed, 2 with a line
        // feed, 0 for an ordinary backslash. After an erase the search resumes at the same place,
        // where another backslash may now stand; otherwise it must step on or it would find the
        // same one forever.
        const std::size_t after = text.compare(at + 1, 2, "\r\n") == 0 ? 3 : text.compare(at + 1, 1, "\n") == 0 ? 2 : 0;
        if (after)
          text.erase(at, after);
        else
          ++at;
      }
    out.push_back({kind, std::move(text)});
    return {};
  };
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      // Block comments nest, as T-SQL documents: every "/*" inside needs its own "*/".
      std::size_t depth = 0;
      do {
        if (s.substr(i, 2) == "/*")
          ++depth, i += 2;
        else if (s.substr(i, 2) == "*/")
          --depth, i += 2;
        else
          ++i;
      } while (depth > 0 && i < s.size());
      if (depth > 0) return std::unexpected(std::string("Missing end comment mark '*/'."));
    } else if (c == '[') {
      if (auto r = quoted(']', Tok::Kind::Ident); !r) return std::unexpected(r.error());
    } else if (c == '"') {
      if (auto r = quoted('"', Tok::Kind::Ident); !r) return std::unexpected(r.error());
    } else if (c == '\'') {
      if (auto r = quoted('\'', Tok::Kind::String); !r) return std::unexpected(r.error());
    } else if ((c == 'N' || c == 'n') && i + 1 < s.size() && s[i + 1] == '\'') {
      // Steps over the N so that quoted starts on the quote. The prefix is not kept: N'a' and 'a'
      // give the same token.
      ++i;
      if (auto r = quoted('\'', Tok::Kind::String); !r) return std::unexpected(r.error());
    } else if (c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      std::size_t start = i;
      i += 2;
      while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({Tok::Kind::Binary, std::string(s.substr(start, i - start))});
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) ||
               (c == '$' && i + 1 < s.size() &&
                (std::isdigit(static_cast<unsigned char>(s[i + 1])) || s[i + 1] == '.'))) {
      // A number ends where a character that cannot continue it follows: 1a is 1 and a,
      // 2.e0COMMIT is 2.e0 and COMMIT; $12.50 is a money constant.
      std::size_t start = i;
      // The money sign stays in the token text, because start was taken before it; literal strips
      // it later.
      if (c == '$') ++i;
      while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      }
      out.push_back({Tok::Kind::Number, std::string(s.substr(start, i - start))});
    } else if (c == '@') {
      // The sign itself is a word character, so @@VERSION comes out as one token with both signs.
      std::size_t start = i;
      ++i;
      while (i < s.size() && word_char(s[i])) ++i;
      out.push_back({Tok::Kind::Variable, std::string(s.substr(start, i - start))});
    } else if (word_char(c)) {
      // Digits, the N of a string and the dollar sign are word characters too, so this branch has
      // to come after the ones that claim them.
      std::size_t start = i;
      while (i < s.size() && word_char(s[i])) ++i;
      out.push_back({Tok::Kind::Word, std::string(s.substr(start, i - start))});
    } else {
      std::string sym(1, c);
      // Keeps <>, <=, >= and != together; other symbols are single characters, so the parser sees
      // commas, dots and parentheses one at a time.
      if (i + 1 < s.size() && ((c == '<' && (s[i + 1] == '>' || s[i + 1] == '=')) || (c == '>' && s[i + 1] == '=') ||
                               (c == '!' && s[i + 1] == '=')))
        sym += s[++i];
      ++i;
      out.push_back({Tok::Kind::Symbol, std::move(sym)});
    }
  }
  out.push_back({Tok::Kind::End, {}});
  return out;
}

// Words that open a statement and so cannot serve as an unquoted name. Since semicolons are
// optional, this is how an optional alias or transaction name is kept from swallowing the next
// statement: in SELECT * FROM t SELECT 1 the second SELECT is not an alias. In brackets they are
// still names.
constexpr std::string_view kStatementWords[] = {"IF",    "CREATE", "DROP",     "INSERT", "SELECT",
                                                "BEGIN", "COMMIT", "ROLLBACK", "SET",    "USE"};

// Recursive descent over one token list. The word and symbol helpers move the cursor on a match
// and leave it alone otherwise, so a chain such as !word(a) || !symbol(b) reads the tokens in
// order and stops at the first that does not fit. Nothing rewinds the cursor: once part of a
// construct has been consumed, a mismatch has to end in an error.
class Parser {
 public:
  explicit Parser(std::vector<Tok> toks) : t_(std::move(toks)) {}

  // Semicolons may be missing or repeated. One bad statement fails the whole batch, and the
  // statements already read are dropped, so a caller gets either all of them or an error. The
  // error number is 0 unless a column type was refused.
  std::expected<std::vector<Statement>, ParseError> batch() {
    std::vector<Statement> out;
    while (peek().kind != Tok::Kind::End) {
      if (symbol(";")) continue;
      auto s = statement();
      if (!s) return std::unexpected(ParseError{s.error(), refused_});
      out.push_back(std::move(*s));
    }
    return out;
  }

 private:
  using Result = std::expected<Statement, std::string>;

  // Looking beyond the end gives the End token, so lookahead such as peek(9) needs no bounds
  // check. This requires a token list that is not empty.
  const Tok& peek(std::size_t ahead = 0) const { return t_[std::min(pos_ + ahead, t_.size() - 1)]; }
  // Does not move past End but returns it again and again, so a loop built on next must test for
  // End or reject it by kind.
  const Tok& next() { return t_[pos_ < t_.size() - 1 ? pos_++ : pos_]; }
  // Folds the token but not w, so callers must pass w in upper case.
  bool is_word(const Tok& t, std::string_view w) const { return t.kind == Tok::Kind::Word && ascii_upper(t.text) == w; }
  bool word(std::string_view w) {
    if (!is_word(peek(), w)) return false;
    ++pos_;
    return true;
  }
  bool symbol(std::string_view s) {
    if (peek().kind != Tok::Kind::Symbol || peek().text != s) return false;
    ++pos_;
    return true;
  }
  // Names the token under the cursor, the first one not yet consumed, so a helper that fails
  // without advancing gives the message the token it could not accept.
  std::unexpected<std::string> fail() const {
    const Tok& t = peek();
    return std::unexpected(t.kind == Tok::Kind::End ? std::string("Incorrect syntax near the end of the batch.")
                                                    : "Incorrect syntax near '" + t.text + "'.");
  }
  // Picks the server's error number from the message wording: 2715 for an unknown data type, 102
  // for other refusals. Rewording the message in make_column would change the number reported
  // here.
  std::unexpected<std::string> type_error(std::string text) {
    refused_ = text.find("Cannot find data type") != std::string::npos ? 2715 : 102;
    return std::unexpected(std::move(text));
  }

  bool starts_statement(const Tok& t) const {
    if (t.kind != Tok::Kind::Word) return false;
    std::string u = ascii_upper(t.text);
    return std::find(std::begin(kStatementWords), std::end(kStatementWords), u) != std::end(kStatementWords);
  }

  // Accepts a bracketed or double-quoted name whatever it spells, but an unquoted word only when
  // it does not open a statement. The cursor stays put when nothing is returned.
  std::optional<std::string> ident() {
    const Tok& t = peek();
    if (t.kind == Tok::Kind::Ident || (t.kind == Tok::Kind::Word && !starts_statement(t))) {
      ++pos_;
      return t.text;
    }
    return std::nullopt;
  }

  std::optional<ObjectName> object_name() {
    std::vector<std::string> parts;
    auto first = ident();
    if (!first) return std::nullopt;
    parts.push_back(*first);
    while (symbol(".")) {
      auto p = ident();
      if (!p) return std::nullopt;
      parts.push_back(*p);
    }
    // Keeps the last two parts, so db.dbo.t becomes schema dbo and name t, and the database part
    // is dropped. A name of one part leaves the schema at its default.
    ObjectName n;
    n.name = parts.back();
    if (parts.size() > 1) n.schema = parts[parts.size() - 2];
    return n;
  }

  Result statement() {
    if (word("IF")) return if_object();
    if (word("CREATE")) return create_table();
    if (word("DROP")) return drop_table();
    if (word("INSERT")) return insert();
    if (word("SELECT")) return select_statement();
    if (word("BEGIN")) {
      if (!word("TRAN") && !word("TRANSACTION")) return fail();
      optional_name();
      return Statement{Transaction{Transaction::Kind::Begin}};
    }
    if (word("COMMIT") || word("ROLLBACK")) {
      // Either keyword may have matched, and the cursor is already past it, so the token just
      // behind tells which one it was.
      bool commit = is_word(t_[pos_ - 1], "COMMIT");
      if (word("TRAN") || word("TRANSACTION") || word("WORK")) optional_name();
      return Statement{Transaction{commit ? Transaction::Kind::Commit : Transaction::Kind::Rollback}};
    }
    if (word("SET")) return set();
    if (word("USE")) {
      auto db = ident();
      if (!db) return fail();
      return Statement{Use{*db}};
    }
    return fail();
  }

  // Reads a transaction name if there is one. In BEGIN TRAN INSERT the word INSERT opens a
  // statement, so it is left for the next round of batch.
  void optional_name() {
    if (peek().kind == Tok::Kind::Ident || (peek().kind == Tok::Kind::Word && !starts_statement(peek()))) ++pos_;
  }

  // Reads IF OBJECT_ID('name' [, 'type']) IS [NOT] NULL and the one statement it guards, which may
  // itself be another IF. The type argument must be a string but is otherwise ignored.
  Result if_object() {
    if (!word("OBJECT_ID") || !symbol("(") || peek().kind != Tok::Kind::String) return fail();
    auto name = parse_object_name(next().text);
    if (!name) return fail();
    if (symbol(",")) {
      if (peek().kind != Tok::Kind::String) return fail();
      next();
    }
    if (!symbol(")") || !word("IS")) return fail();
    // Consumes NOT when present: IS NULL gives true, IS NOT NULL gives false.
    bool when_null = !word("NOT");
    if (!word("NULL")) return fail();
    auto then = statement();
    if (!then) return then;
    return Statement{IfObject{*name, when_null, std::make_shared<Statement>(std::move(*then))}};
  }

  // "name" or "name(args)" of a column type, as one text for `make_column`.
  std::optional<std::string> type_text() {
    auto name = ident();
    if (!name) return std::nullopt;
    std::string text = *name;
    if (symbol("(")) {
      text += "(";
      // Rebuilds the arguments without spaces, so decimal(10, 2) becomes decimal(10,2). If the
      // closing parenthesis never comes, next returns End, which is neither a number nor MAX, and
      // the loop ends with a refusal.
      for (bool first = true; !symbol(")"); first = false) {
        if (!first && !symbol(",")) return std::nullopt;
        if (!first) text += ",";
        const Tok& a = next();
        if (a.kind != Tok::Kind::Number && !is_word(a, "MAX")) return std::nullopt;
        text += a.text;
      }
      text += ")";
    }
    return text;
  }

  // Skips a parenthesised group or one token.
  void skip_term() {
    if (!symbol("(")) {
      next();
      return;
    }
    // The End test stops the loop when the group is never closed; next alone would keep returning
    // End.
    for (int depth = 1; depth > 0 && peek().kind != Tok::Kind::End;) {
      if (symbol("("))
        ++depth;
      else if (symbol(")"))
        --depth;
      else
        next();
    }
  }

  // A column name followed by its type.
  std::expected<Column, std::string> named_column() {
    auto name = ident();
    if (!name) return fail();
    auto type = type_text();
    if (!type) return fail();
    auto col = make_column(*name, *type);
    // A type that reads well but is not supported gets a numbered error, while the syntax failures
    // above leave the number at 0.
    if (!col) return type_error(col.error());
    return col;
  }

  std::expected<Column, std::string> column_definition() {
    auto col = named_column();
    if (!col) return col;
    // Options may come in any order and the last one about NULL wins. The first token that is not
    // an option ends the loop unconsumed, for the caller to check as a comma or closing
    // parenthesis.
    for (;;) {
      if (word("IDENTITY")) {
        col->identity = true;
        col->nullable = false;
        // Only peeks at the parenthesis, because skip_term must see it itself to drop the whole
        // group, as in IDENTITY(1,1).
        if (peek().kind == Tok::Kind::Symbol && peek().text == "(") skip_term();
      } else if (word("PRIMARY")) {
        if (!word("KEY")) return fail();
        col->nullable = false;
        (void)(word("CLUSTERED") || word("NONCLUSTERED"));
      } else if (word("UNIQUE")) {
        (void)(word("CLUSTERED") || word("NONCLUSTERED"));
      } else if (word("NOT")) {
        if (!word("NULL")) return fail();
        col->nullable = false;
      } else if (word("NULL")) {
        col->nullable = true;
      } else if (word("DEFAULT")) {
        skip_term();
      } else if (word("COLLATE") || word("CONSTRAINT")) {
        // Drops the collation or constraint name. For CONSTRAINT pk PRIMARY KEY the next round
        // then reads PRIMARY KEY as usual.
        next();
      } else {
        break;
      }
    }
    return col;
  }

  Result create_table() {
    if (!word("TABLE")) return fail();
    auto name = object_name();
    if (!name || !symbol("(")) return fail();
    CreateTable ct{*name, {}};
    for (;;) {
      // Lets an empty column list through, and a comma right before the closing parenthesis.
      if (symbol(")")) break;
      const Tok& t = peek();
      if (is_word(t, "CONSTRAINT") || is_word(t, "PRIMARY") || is_word(t, "UNIQUE") || is_word(t, "FOREIGN") ||
          is_word(t, "CHECK")) {
        // Table constraints are skipped, not kept. Since skip_term takes a parenthesised group in
        // one step, the comma in PRIMARY KEY (a, b) does not end the constraint early.
        while (peek().kind != Tok::Kind::End &&
               !(peek().kind == Tok::Kind::Symbol && (peek().text == "," || peek().text == ")")))
          skip_term();
      } else {
        auto col = column_definition();
        if (!col) return std::unexpected(col.error());
        ct.columns.push_back(std::move(*col));
      }
      if (symbol(")")) break;
      if (!symbol(",")) return fail();
    }
    return Statement{std::move(ct)};
  }

  Result drop_table() {
    if (!word("TABLE")) return fail();
    DropTable d;
    if (word("IF")) {
      if (!word("EXISTS")) return fail();
      d.if_exists = true;
    }
    auto name = object_name();
    if (!name) return fail();
    d.table = *name;
    return Statement{std::move(d)};
  }

  // Reads one value of a VALUES row. A result without a value means a syntax error, whereas SQL
  // NULL is a present but default Value, so callers must test the optional and not the content.
  std::optional<Value> literal() {
    bool neg = false;
    if (symbol("-"))
      neg = true;
    else
      symbol("+");
    const Tok& t = next();
    switch (t.kind) {
      case Tok::Kind::String:
        if (neg) return std::nullopt;
        return Value(t.text);
      case Tok::Kind::Binary: {
        // Goes through the varbinary conversion to turn the 0x text into bytes; digits it refuses
        // become a syntax error.
        auto v = convert(Value(t.text), Column("b", "varbinary(max)"));
        if (!v) return std::nullopt;
        return *v;
      }
      case Tok::Kind::Number: {
        // Integers are typed; other numbers stay text and are read by the target column's type.
        std::string text = (neg ? "-" : "") + t.text.substr(t.text.starts_with('$') ? 1 : 0);  // money: $1.50
        // So 12 becomes a bigint, while -1.50 and $1.50 stay as the texts -1.50 and 1.50. A whole
        // number that the bigint conversion refuses also stays text.
        if (text.find_first_of(".eE") == std::string::npos) {
          if (auto v = convert(Value(text), Column("i", "bigint"))) return *v;
        }
        return Value(text);
      }
      case Tok::Kind::Word:
        if (!neg && ascii_upper(t.text) == "NULL") return Value();
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }

  std::optional<std::vector<std::string>> name_list() {
    std::vector<std::string> out;
    do {
      auto n = name_list_item();
      if (!n) return std::nullopt;
      out.push_back(*n);
    } while (symbol(","));
    return out;
  }

  // A column name; of a table-qualified one, the last part.
  std::optional<std::string> name_list_item() {
    // For t.a the result is a. A dot with no name after it clears n, which ends the loop and
    // reports failure.
    auto n = ident();
    while (n && symbol(".")) n = ident();
    return n;
  }

  // CONVERT(NVARCHAR(MAX), <column> | CONVERT(<type>, <column>) [, <style>]): its column.
  std::optional<std::string> convert_to_text(TextConversion::Branch& b) {
    // The or-chain consumes the fixed opening token by token. The column comes back as the result,
    // while the inner type and the style go into b and keep their defaults when absent.
    if (!word("CONVERT") || !symbol("(") || !word("NVARCHAR") || !symbol("(") || !word("MAX") || !symbol(")") ||
        !symbol(","))
      return std::nullopt;
    std::optional<std::string> column;
    if (word("CONVERT")) {
      if (!symbol("(") || peek().kind != Tok::Kind::Word) return std::nullopt;
      // The inner type is rebuilt in lower case with its argument, for example datetime2(7).
      b.as = ascii_lower(next().text);
      if (symbol("(")) {
        b.as += "(" + ascii_lower(next().text) + ")";
        if (!symbol(")")) return std::nullopt;
      }
      // The column is assigned inside the condition, between the comma and the closing
      // parenthesis, because the reads have to happen in that order.
      if (!symbol(",") || !(column = name_list_item()) || !symbol(")")) return std::nullopt;
    } else {
      column = name_list_item();
    }
    if (symbol(",")) {
      const Tok& n = next();
      // Number tokens may also hold a dot, an exponent or a money sign, so the digit test has to
      // come before stoi.
      if (n.kind != Tok::Kind::Number || n.text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
      b.style = std::stoi(n.text);
    }
    if (!column || !symbol(")")) return std::nullopt;
    return column;
  }

  // A CONVERT to text, or a CASE over a sql_variant's base type whose branches are such CONVERTs
  // of the same column: its column.
  std::optional<std::string> text_conversion(TextConversion& c) {
    // A plain CONVERT becomes a single branch with no base type. In the CASE form there is one
    // branch for each WHEN with its base type in lower case, and an ELSE branch has none.
    if (is_word(peek(), "CONVERT")) {
      c.branches.emplace_back();
      return convert_to_text(c.branches.back());
    }
    if (!word("CASE") || !word("CONVERT") || !symbol("(") || !word("SYSNAME") || !symbol(",") ||
        !word("SQL_VARIANT_PROPERTY") || !symbol("("))
      return std::nullopt;
    auto column = name_list_item();
    if (!column || !symbol(",") || peek().kind != Tok::Kind::String || ascii_lower(next().text) != "basetype" ||
        !symbol(")") || !symbol(")"))
      return std::nullopt;
    // Running out of tokens cannot loop here: End is neither WHEN nor ELSE, so the conversion is
    // refused.
    while (!word("END")) {
      TextConversion::Branch b;
      if (word("WHEN")) {
        if (peek().kind != Tok::Kind::String) return std::nullopt;
        b.base = ascii_lower(next().text);
        if (!word("THEN")) return std::nullopt;
      } else if (!word("ELSE")) {
        return std::nullopt;
      }
      auto of = convert_to_text(b);
      // A branch converting some other column is refused, since one column name is returned for
      // the whole CASE.
      if (!of || !same_name(*of, *column)) return std::nullopt;
      c.branches.push_back(std::move(b));
    }
    return column;
  }

  Result insert() {
    // BULK must be tested before the name, because it does not count as a statement word and would
    // be read as the table.
    if (word("BULK")) return insert_bulk();
    word("INTO");
    auto name = object_name();
    if (!name) return fail();
    Insert ins{*name, {}, {}, std::nullopt};
    if (symbol("(")) {
      auto cols = name_list();
      if (!cols || !symbol(")")) return fail();
      ins.columns = std::move(*cols);
    }
    if (word("VALUES")) {
      do {
        if (!symbol("(")) return fail();
        std::vector<Value> row;
        do {
          auto v = literal();
          if (!v) return fail();
          row.push_back(std::move(*v));
        } while (symbol(","));
        if (!symbol(")")) return fail();
        ins.values.push_back(std::move(row));
      } while (symbol(","));
      return Statement{std::move(ins)};
    }
    if (!word("SELECT")) return fail();
    InsertOpenJson oj;
    // A star leaves the select list empty.
    if (!symbol("*")) {
      auto sel = name_list();
      if (!sel) return fail();
      oj.select = std::move(*sel);
    }
    if (!word("FROM") || !word("OPENJSON") || !symbol("(")) return fail();
    // The reference stays good while the cursor moves on, because the token list does not change
    // during parsing.
    const Tok& src = next();
    if (src.kind == Tok::Kind::String)
      oj.json_literal = src.text;
    else if (src.kind == Tok::Kind::Variable)
      oj.json_variable = src.text;
    else
      return fail();
    if (!symbol(")")) return fail();
    if (word("WITH")) {
      if (!symbol("(")) return fail();
      do {
        auto col = named_column();
        if (!col) return std::unexpected(col.error());
        JsonColumn jc{std::move(*col), {}, false};
        // The path is optional, and has_path records whether it was written, so an omitted path
        // can be told from an empty one.
        if (peek().kind == Tok::Kind::String) {
          jc.path = next().text;
          jc.has_path = true;
        }
        // AS JSON is accepted but leaves no trace in the column; AS with anything else after it is
        // an error.
        if (word("AS") && !word("JSON")) return fail();
        oj.with.push_back(std::move(jc));
      } while (symbol(","));
      if (!symbol(")")) return fail();
    }
    if (word("AS")) {
      if (!ident()) return fail();
    } else if (peek().kind == Tok::Kind::Ident || (peek().kind == Tok::Kind::Word && !starts_statement(peek()))) {
      next();
    }
    ins.openjson = std::move(oj);
    return Statement{std::move(ins)};
  }

  Result insert_bulk() {
    auto name = object_name();
    if (!name || !symbol("(")) return fail();
    InsertBulk b{*name, {}};
    do {
      auto col = named_column();
      if (!col) return std::unexpected(col.error());
      // Reads what may follow a column type; any other token is left for the comma and parenthesis
      // tests below.
      for (;;) {
        if (word("COLLATE"))
          next();
        else if (word("NOT")) {
          if (!word("NULL")) return fail();
          col->nullable = false;
        } else if (word("NULL")) {
          col->nullable = true;
        } else {
          break;
        }
      }
      b.columns.push_back(std::move(*col));
    } while (symbol(","));
    if (!symbol(")")) return fail();
    // Load hints in parentheses are skipped without a look at their content.
    if (word("WITH")) skip_term();
    return Statement{std::move(b)};
  }

  // Reads what follows SELECT: an optional TOP, then a star, a row count or a list of items, then
  // FROM with a table or a nested select, an optional alias and an optional WHERE. It calls itself
  // for a nested select, whose closing parenthesis is checked by the outer call. Clauses such as
  // ORDER BY are not read here, so they end up as errors in a later step.
  std::expected<Select, std::string> select_body() {
    Select s;
    if (word("TOP")) {
      bool paren = symbol("(");
      const Tok& n = next();
      // The digit test keeps values like 1.5 away from stoull, which would silently stop at the
      // dot.
      if (n.kind != Tok::Kind::Number || n.text.find_first_not_of("0123456789") != std::string::npos) return fail();
      s.top = std::stoull(n.text);
      if (paren && !symbol(")")) return fail();
    }
    if (symbol("*")) {
      s.star = true;
    } else if (is_word(peek(), "COUNT") || is_word(peek(), "COUNT_BIG")) {
      s.count_big = ascii_upper(next().text) == "COUNT_BIG";
      if (!symbol("(") || !symbol("*") || !symbol(")")) return fail();
      if (word("AS")) {
        auto a = ident();
        if (!a) return fail();
        s.count_alias = *a;
      }
    } else {
      do {
        std::optional<TextConversion> conversion;
        std::optional<std::string> column;
        if (is_word(peek(), "CASE") || is_word(peek(), "CONVERT")) {
          conversion.emplace();
          column = text_conversion(*conversion);
        } else if (auto names = name_list_item()) {
          column = names;
        }
        if (!column) return fail();
        std::string alias;
        if (word("AS")) {
          auto a = ident();
          if (!a) return fail();
          alias = *a;
        }
        // The three lists grow together, so one index describes the same item in each; an item
        // without a conversion or alias still gets an empty entry.
        s.columns.push_back(*column);
        s.conversions.push_back(std::move(conversion));
        s.aliases.push_back(std::move(alias));
      } while (symbol(","));
    }
    if (!word("FROM")) return fail();
    if (symbol("(")) {
      if (!word("SELECT")) return fail();
      auto inner = select_body();
      if (!inner) return inner;
      if (!symbol(")")) return fail();
      s.inner = std::make_shared<Select>(std::move(*inner));
    } else {
      auto t = object_name();
      if (!t) return fail();
      s.table = *t;
    }
    // The alias is read and thrown away. WHERE needs its own exclusion because it is not among the
    // statement words and would otherwise be taken as an alias.
    if (word("AS")) {
      if (!ident()) return fail();
    } else if (peek().kind == Tok::Kind::Ident ||
               (peek().kind == Tok::Kind::Word && !starts_statement(peek()) && !is_word(peek(), "WHERE"))) {
      next();
    }
    if (word("WHERE")) {
      const Tok& a = next();
      if (a.kind != Tok::Kind::Number || !symbol("=")) return fail();
      const Tok& b = next();
      // Only a comparison of two differently written numbers passes, as in WHERE 1 = 0, which asks
      // for the columns without rows. The texts are compared, not the values.
      if (b.kind != Tok::Kind::Number || a.text == b.text) return fail();
      s.where_false = true;
    }
    return s;
  }

  // Recognises single constants first and hands everything else to select_body. The tests only
  // peek, so the cursor is still on the first item when no constant fits. A constant with a FROM
  // after it is an error, because the leftover FROM does not open a statement.
  Result select_statement() {
    // Constants without FROM.
    SelectConstant c;
    const Tok& t = peek();
    bool constant = true;
    if (t.kind == Tok::Kind::Number && t.text.find_first_not_of("0123456789") == std::string::npos) {
      c.kind = SelectConstant::Kind::Integer;
      c.value = Value(static_cast<long long>(std::stoll(t.text)));
    } else if (t.kind == Tok::Kind::String) {
      c.kind = SelectConstant::Kind::Text;
      c.value = Value(t.text);
    } else if (t.kind == Tok::Kind::Variable && ascii_upper(t.text) == "@@VERSION") {
      c.kind = SelectConstant::Kind::Version;
    } else if (t.kind == Tok::Kind::Variable && ascii_upper(t.text) == "@@TRANCOUNT") {
      c.kind = SelectConstant::Kind::TranCount;
    } else if (t.kind == Tok::Kind::Variable && ascii_upper(t.text) == "@@SPID") {
      c.kind = SelectConstant::Kind::Spid;
    } else if (is_word(t, "DB_NAME") && peek(1).text == "(" && peek(2).text == ")") {
      c.kind = SelectConstant::Kind::DbName;
      // Stops on the closing parenthesis, since the shared next below takes the last token of
      // every constant.
      pos_ += 2;
    } else if (is_word(t, "CONVERT") && is_word(peek(2), "NVARCHAR") && is_word(peek(7), "CONNECTIONPROPERTY") &&
               peek(9).kind == Tok::Kind::String && ascii_lower(peek(9).text) == "encrypt_option") {
      // CONVERT(nvarchar(n), CONNECTIONPROPERTY('encrypt_option'))
      const char* shape[] = {"(", nullptr, "(", nullptr, ")", ",", nullptr, "(", nullptr, ")", ")"};
      for (std::size_t k = 0; k < std::size(shape); ++k)
        if (shape[k] && peek(k + 1).text != shape[k]) return fail();
      if (peek(4).kind != Tok::Kind::Number) return fail();
      c.kind = SelectConstant::Kind::EncryptOption;
      c.value = Value(static_cast<long long>(std::stoll(peek(4).text)));
      // Moves 11 tokens, onto the last parenthesis, which the shared next then takes.
      pos_ += std::size(shape);
    } else {
      constant = false;
    }
    if (constant) {
      next();
      if (word("AS")) {
        auto a = ident();
        if (!a) return fail();
        c.alias = *a;
      }
      return Statement{std::move(c)};
    }
    auto s = select_body();
    if (!s) return std::unexpected(s.error());
    return Statement{std::move(*s)};
  }

  Result set() {
    Set s;
    if (word("TRANSACTION")) {
      if (!word("ISOLATION") || !word("LEVEL")) return fail();
      s.options.push_back("TRANSACTION ISOLATION LEVEL");
      // Collects the level as one upper-case text, such as READ COMMITTED, up to a statement word
      // or a token that is not a word.
      while (peek().kind == Tok::Kind::Word && !starts_statement(peek())) {
        if (!s.value.empty()) s.value += ' ';
        s.value += ascii_upper(next().text);
      }
      return Statement{std::move(s)};
    }
    // Several options can share one value: SET ANSI_NULLS, ANSI_PADDING ON gives two options and
    // the value ON.
    do {
      const Tok& o = next();
      if (o.kind != Tok::Kind::Word) return fail();
      s.options.push_back(ascii_upper(o.text));
    } while (symbol(","));
    const Tok& v = next();
    if (v.kind == Tok::Kind::End || (v.kind == Tok::Kind::Symbol && v.text != "-")) return fail();
    // The one symbol allowed here is a minus, so it is joined to the token after it: SET
    // LOCK_TIMEOUT -1 gives the value -1.
    s.value = v.kind == Tok::Kind::Symbol ? "-" + next().text : ascii_upper(v.text);
    // Options of several words ("SET BULK_LOGGED RECOVERY ON" is not one, but reads like one).
    while (peek().kind == Tok::Kind::Word && !starts_statement(peek())) {
      s.value += ' ';
      s.value += ascii_upper(next().text);
    }
    return Statement{std::move(s)};
  }

  // Not changed after construction, so references handed out by peek and next stay valid while
  // parsing goes on.
  std::vector<Tok> t_;
  // Index of the next unread token; it stops at End at the latest.
  std::size_t pos_ = 0;
  // Error number for a refused column type, 0 for plain syntax errors.
  int refused_ = 0;
};

}  // namespace

// Reads a name given as text, as in OBJECT_ID('[dbo].[t]'), by requiring names and dots to
// alternate. Unlike object_name it accepts unquoted statement words, and the whole text has to be
// used up.
std::optional<ObjectName> parse_object_name(std::string_view text) {
  auto toks = tokenize(text);
  if (!toks) return std::nullopt;
  std::vector<std::string> parts;
  bool expect_name = true;
  for (const auto& t : *toks) {
    if (t.kind == Tok::Kind::End) break;
    if (expect_name && (t.kind == Tok::Kind::Word || t.kind == Tok::Kind::Ident)) {
      parts.push_back(t.text);
      expect_name = false;
    } else if (!expect_name && t.kind == Tok::Kind::Symbol && t.text == ".") {
      expect_name = true;
    } else {
      return std::nullopt;
    }
  }
  // Still expecting a name here means the text ended with a dot.
  if (parts.empty() || expect_name) return std::nullopt;
  ObjectName n;
  n.name = parts.back();
  if (parts.size() > 1) n.schema = parts[parts.size() - 2];
  return n;
}

std::expected<std::vector<Statement>, ParseError> parse_batch(std::string_view text) {
  auto toks = tokenize(text);
  if (!toks) return std::unexpected(ParseError{toks.error(), 0});
  return Parser(std::move(*toks)).batch();
}

namespace {

bool is_name(const Tok& t) { return t.kind == Tok::Kind::Word || t.kind == Tok::Kind::Ident; }
bool is_symbol(const Tok& t, std::string_view s) { return t.kind == Tok::Kind::Symbol && t.text == s; }
bool is_keyword(const Tok& t, std::string_view w) { return t.kind == Tok::Kind::Word && ascii_upper(t.text) == w; }

// The names of the columns a SELECT gives, its tokens [from, to) (the SELECT keyword first): each
// item's alias or column name; a '*' as the columns of the tables after FROM (where each is known).
// An item whose name cannot be told (an expression without an alias) gives none.
std::vector<std::string> select_names(const std::vector<Tok>& t, std::size_t from, std::size_t to,
                                      const TableColumns& table_columns) {
  // Steps over the words between SELECT and the first item, so that a TOP count is not mistaken
  // for part of that item.
  std::size_t i = from + 1;
  if (i < to && (is_keyword(t[i], "ALL") || is_keyword(t[i], "DISTINCT"))) ++i;
  if (i < to && is_keyword(t[i], "TOP")) {
    ++i;
    if (i < to && is_symbol(t[i], "(")) {
      // Breaks on the matching parenthesis without passing it; the increment after the block does
      // that, and for TOP 10 it passes the number instead.
      for (int depth = 0; i < to; ++i) {
        if (is_symbol(t[i], "(")) ++depth;
        if (is_symbol(t[i], ")") && --depth == 0) break;
      }
    }
    ++i;
    if (i < to && is_keyword(t[i], "PERCENT")) ++i;
    if (i + 1 < to && is_keyword(t[i], "WITH") && is_keyword(t[i + 1], "TIES")) i += 2;
  }
  // The items, up to the top-level FROM (or the end of the select list).
  std::vector<std::pair<std::size_t, std::size_t>> items;
  std::size_t start = i, end = i;
  for (int depth = 0; end < to; ++end) {
    if (is_symbol(t[end], "(")) ++depth;
    if (is_symbol(t[end], ")")) --depth;
    // Commas and keywords inside parentheses belong to a function call or subquery, so they
    // neither split items nor end the list.
    if (depth > 0) continue;
    if (is_symbol(t[end], ",")) {
      items.emplace_back(start, end);
      start = end + 1;
    } else if (is_keyword(t[end], "FROM") || is_keyword(t[end], "INTO") || is_keyword(t[end], "WHERE") ||
               is_keyword(t[end], "UNION") || is_keyword(t[end], "EXCEPT") || is_keyword(t[end], "INTERSECT") ||
               is_keyword(t[end], "ORDER") || is_keyword(t[end], "GROUP")) {
      break;
    }
  }
  items.emplace_back(start, end);
  // The tables after FROM, for a '*'.
  std::vector<std::string> tables;
  if (end < to && is_keyword(t[end], "FROM"))
    for (std::size_t k = end + 1, depth = 0; k < to; ++k) {
      if (is_symbol(t[k], "(")) ++depth;
      if (is_symbol(t[k], ")") && depth > 0) --depth;
      // Names inside parentheses are passed over, so a derived table adds nothing to the columns
      // of a star.
      if (depth > 0 || !is_name(t[k])) continue;
      const Tok& before = t[k - 1];
      // A table name follows FROM, JOIN or a comma, which keeps aliases out. The later parts of
      // dbo.t follow a dot and are not counted again.
      if (!(is_keyword(before, "FROM") || is_keyword(before, "JOIN") || is_symbol(before, ","))) continue;
      std::size_t last = k;
      while (last + 2 < to && is_symbol(t[last + 1], ".") && is_name(t[last + 2])) last += 2;
      tables.push_back(t[last].text);
    }
  std::vector<std::string> names;
  for (const auto& [b, e] : items) {
    if (b >= e) continue;
    if (is_symbol(t[e - 1], "*")) {
      // Without a way to look up columns a star gives no names, so duplicates behind it go
      // unnoticed rather than being guessed.
      if (!table_columns) continue;
      for (const auto& table : tables)
        if (auto columns = table_columns(table)) names.insert(names.end(), columns->begin(), columns->end());
      continue;
    }
    // The T-SQL form alias = expression, where the name comes first.
    if (e - b >= 3 && is_name(t[b]) && is_symbol(t[b + 1], "=")) {
      names.push_back(t[b].text);
      continue;
    }
    // An item not ending in a name has no alias, and a closing END belongs to a CASE expression.
    if (!is_name(t[e - 1]) || is_keyword(t[e - 1], "END")) continue;
    bool dotted = true;  // name or a.b.name
    // Names must stand at even places and dots at odd ones: a.b.c passes, a + b does not.
    for (std::size_t k = b; k < e; ++k) dotted &= (k - b) % 2 == 0 ? is_name(t[k]) : is_symbol(t[k], ".");
    if (dotted || e - b == 1) {
      names.push_back(t[e - 1].text);
      continue;
    }
    // The last name is an alias only if the token before it can end an expression. In COUNT(*) n
    // that is a parenthesis, so n is the name; in a + b it is a plus, so nothing is given.
    const Tok& before = t[e - 2];
    if (is_keyword(before, "AS") || is_name(before) || is_symbol(before, ")") || before.kind == Tok::Kind::Number ||
        before.kind == Tok::Kind::String)
      names.push_back(t[e - 1].text);
  }
  return names;
}

}  // namespace

// Looks for a few errors SQL Server reports about nested queries: WITH or an OPTION clause inside
// parentheses, ORDER BY without TOP, OFFSET or FOR XML, and repeated column names in a derived
// table. It returns the first one met. Text that cannot be tokenized gives nothing, leaving that
// error to parse_batch.
std::optional<ParseError> refused_by_server(std::string_view text, const TableColumns& table_columns) {
  auto toks = tokenize(text);
  if (!toks) return std::nullopt;
  const std::vector<Tok>& t = *toks;
  auto word = [&](std::size_t i, std::string_view w) {
    return i < t.size() && t[i].kind == Tok::Kind::Word && ascii_upper(t[i].text) == w;
  };
  auto symbol = [&](std::size_t i, std::string_view s) {
    return i < t.size() && t[i].kind == Tok::Kind::Symbol && t[i].text == s;
  };
  auto keyword = [](std::string_view w) {
    return ParseError{"Incorrect syntax near the keyword '" + std::string(w) + "'.", 156};
  };
  // Each open parenthesis, and what stands at its top level when it holds a query (a subquery,
  // a derived table or a common table expression's body).
  struct Level {
    bool query = false, top = false, order = false, offset = false, for_xml = false;
    std::size_t select = 0;  // the SELECT that opens a query
  };
  // The bottom entry stands for the batch outside all parentheses and is not popped, so back is
  // valid throughout.
  std::vector<Level> open{Level{}};
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Pushing or popping may invalidate this reference, so neither branch uses it afterwards.
    Level& here = open.back();
    if (symbol(i, "(")) {
      if (word(i + 1, "WITH")) return keyword("WITH");
      Level inner;
      inner.query = word(i + 1, "SELECT");
      std::size_t k = i + 2;
      // TOP may come after ALL or DISTINCT, so the lookahead passes them first.
      if (word(k, "ALL") || word(k, "DISTINCT")) ++k;
      inner.top = inner.query && word(k, "TOP");
      inner.select = i + 1;
      open.push_back(inner);
    } else if (symbol(i, ")")) {
      // A closing parenthesis without a partner is passed over; popping here would empty the
      // stack.
      if (open.size() == 1) continue;
      if (here.query && here.order && !here.top && !here.offset && !here.for_xml)
        return ParseError{
            "The ORDER BY clause is invalid in views, inline functions, derived tables, subqueries, and common table "
            "expressions, unless TOP, OFFSET or FOR XML is also specified.",
            1033};
      // A derived table: ") [AS] alias" without a list of column names after the alias.
      std::size_t alias = word(i + 1, "AS") ? i + 2 : i + 1;
      // A name followed by a parenthesis brings its own column list, so the inner names do not
      // matter. Without AS, a clause word such as WHERE or JOIN after a subquery is not an alias;
      // after AS any name is.
      if (here.query && alias < t.size() && is_name(t[alias]) && !symbol(alias + 1, "(") &&
          !(t[alias].kind == Tok::Kind::Word && alias == i + 1 &&
            (word(alias, "UNION") || word(alias, "EXCEPT") || word(alias, "INTERSECT") || word(alias, "ORDER") ||
             word(alias, "WHERE") || word(alias, "GROUP") || word(alias, "OPTION") || word(alias, "JOIN") ||
             word(alias, "INNER") || word(alias, "LEFT") || word(alias, "RIGHT") || word(alias, "FULL") ||
             word(alias, "CROSS") || word(alias, "ON") || word(alias, "FOR")))) {
        std::vector<std::string> seen;
        for (const auto& name : select_names(t, here.select, i, table_columns)) {
          // Names are compared in lower case, so Id and ID clash, while the message shows the
          // second one as written.
          const std::string folded = ascii_lower(name);
          if (std::find(seen.begin(), seen.end(), folded) != seen.end())
            return ParseError{"The column '" + name + "' was specified multiple times for '" + t[alias].text + "'.",
                              8156};
          seen.push_back(folded);
        }
      }
      open.pop_back();
    } else if (open.size() > 1 && here.query) {
      if (word(i, "ORDER") && word(i + 1, "BY")) here.order = true;
      if (word(i, "OFFSET")) here.offset = true;
      if (word(i, "FOR") && word(i + 1, "XML")) here.for_xml = true;
      if (word(i, "OPTION") && symbol(i + 1, "(")) return keyword("OPTION");
    }
  }
  return std::nullopt;
}

// Reads a path made of an optional mode, a dollar sign and a single key, and returns the key with
// quotes and escapes resolved. Deeper paths are refused: for $.a.b the error names the second dot
// at position 3. Positions count bytes from 0.
std::expected<std::string, std::string> parse_json_path(std::string_view path) {
  auto bad = [&](std::size_t at) {
    // At the end of the path there is no character to show, so the message has empty quotes.
    std::string ch = at < path.size() ? std::string(1, path[at]) : std::string();
    return std::unexpected("JSON path is not properly formatted. Unexpected character '" + ch +
                           "' is found at position " + std::to_string(at) + ".");
  };
  std::size_t i = 0;
  for (std::string_view mode : {"lax ", "strict "}) {
    if (path.size() >= mode.size()) {
      // The mode may be in any case and its trailing space is part of the match, so in lax $.a
      // reading goes on at position 4.
      if (ascii_lower(path.substr(0, mode.size())) == mode) i = mode.size();
    }
  }
  if (i >= path.size() || path[i] != '$') return bad(i);
  ++i;
  if (i >= path.size() || path[i] != '.') return bad(i);
  ++i;
  std::string key;
  if (i < path.size() && path[i] == '"') {
    ++i;
    for (;;) {
      // Reaching the end inside the quotes is an error at the position just past the text.
      if (i >= path.size()) return bad(i);
      char c = path[i++];
      if (c == '"') break;
      if (c == '\\') {
        if (i >= path.size()) return bad(i);
        char e = path[i++];
        switch (e) {
          case 'n':
            key += '\n';
            break;
          case 't':
            key += '\t';
            break;
          case 'r':
            key += '\r';
            break;
          case 'b':
            key += '\b';
            break;
          case 'f':
            key += '\f';
            break;
          default:
            // Other escaped characters stand for themselves, which covers the quote, the backslash
            // and the slash.
            key += e;
            break;
        }
        continue;
      }
      key += c;
    }
  } else {
    std::size_t start = i;
    while (i < path.size()) {
      unsigned char c = static_cast<unsigned char>(path[i]);
      // An unquoted key cannot start with a digit, though digits may follow: a1 is read, 1a is
      // refused at its first character.
      bool ok = std::isalpha(c) || c == '_' || c == '$' || c >= 0x80 || (i > start && std::isdigit(c));
      if (!ok) break;
      ++i;
    }
    if (i == start) return bad(i);
    key = std::string(path.substr(start, i - start));
  }
  // Whatever is left after the key, such as another step or an array index, makes the path
  // invalid.
  if (i != path.size()) return bad(i);
  return key;
}

// Joins a chain of string literals into one text: N'ab' + N'cd' gives abcd. The text must start
// with a literal or the CAST prefix below; what follows the last literal is ignored unless it is a
// plus.
std::optional<std::string> text_argument(std::string_view sql) {
  auto toks = tokenize(sql);
  if (!toks) return std::nullopt;
  const std::vector<Tok>& t = *toks;
  // Matches words and symbols only, so a string literal containing a plus is not taken for the
  // operator.
  auto is = [&](std::size_t i, std::string_view text) {
    return i < t.size() && (t[i].kind == Tok::Kind::Word || t[i].kind == Tok::Kind::Symbol) &&
           ascii_lower(t[i].text) == ascii_lower(text);
  };
  // Index of the first literal: 0, or 10 after the ten tokens of the CAST prefix.
  std::size_t i = 0;
  // CAST(N'' AS NVARCHAR(MAX)) +
  if (is(0, "CAST") && is(1, "(") && t.size() > 2 && t[2].kind == Tok::Kind::String && t[2].text.empty() &&
      is(3, "AS") && is(4, "NVARCHAR") && is(5, "(") && is(6, "MAX") && is(7, ")") && is(8, ")") && is(9, "+"))
    i = 10;
  std::string out;
  for (;; i += 2) {
    // Steps of two land on the literals, with the plus signs between them. A plus with no literal
    // after it is refused.
    if (i >= t.size() || t[i].kind != Tok::Kind::String) return std::nullopt;
    out += t[i].text;
    if (!is(i + 1, "+")) return out;
  }
}

}  // namespace kv::test::tds::sql
