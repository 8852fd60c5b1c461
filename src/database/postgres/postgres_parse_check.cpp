#include "database/postgres/postgres_parse_check.h"

#include <pg_query.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"
#include "database/query_lexer.h"

namespace kv::database {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The byte offset of the 1-based character position the parser reports.
std::size_t byte_of_character(std::string_view q, int position) {
  std::size_t i = 0;
  for (int c = 1; c < position && i < q.size(); ++c) {
    ++i;
    while (i < q.size() && (static_cast<unsigned char>(q[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

std::string dotted(const std::vector<std::string>& names) { return text::join(names, "."); }

// Walks the parser's JSON tree without building it (its depth follows the query's nesting): the
// statements at the top, every node kind, the clauses, the names of the functions called and of
// the operators used, the fields selected, and the functions read as tables in FROM.
class TreeWalk {
 public:
  explicit TreeWalk(std::string_view json) : j_(json) {}

  std::expected<void, std::string> run() {
    std::string key;  // the member name the next value stands under
    for (std::size_t i = 0; i < j_.size();) {
      const char c = j_[i];
      if (c == '{' || c == '[') {
        if (auto o = open(c == '[', std::exchange(key, {})); !o) return o;
        ++i;
      } else if (c == '}' || c == ']') {
        if (!stack_.empty()) {
          if (auto cl = close(); !cl) return cl;
          stack_.pop_back();
        }
        ++i;
      } else if (c == '"') {
        std::string s;
        i = string_at(i, s);
        while (i < j_.size() && (j_[i] == ' ' || j_[i] == '\n')) ++i;
        if (i < j_.size() && j_[i] == ':') {
          ++i;
          if (auto k = member(s); !k) return k;
          key = std::move(s);
        } else {
          if (auto v = value(key, s); !v) return v;
          key.clear();
        }
      } else {
        if (c == ',') key.clear();
        ++i;
      }
    }
    if (statements_ != 1) return fail("Custom query must be a single statement (PostgreSQL reads " + std::to_string(statements_) + ").");
    return function_fields();
  }

 private:
  // Lists of names the walk reads whole: a function's, an operator's, the fields of a column
  // reference or of an indirection, a sample method, the column names of a function's alias.
  enum class Names { None, Function, Operator, ColumnRef, SampleMethod, AliasColumns };
  struct Level {
    bool array;
    std::string key;  // the member name this object or array stands under ("" in an array)
    Names names = Names::None;
    std::vector<std::string> read;  // Names: the String values of its elements
    bool star = false;              // Names: an element is '*'
  };
  // A function read as a table in FROM: the names it goes by there, and the columns its alias names.
  struct FunctionTable {
    std::size_t level;  // of its RangeFunction object
    std::string alias;
    bool aliased = false;
    std::vector<std::string> functions, columns;
  };

  // The JSON string starting at `at` (its opening quote), unescaped into `out` (the parser writes
  // '<', '>' and '&' as \u escapes); answers the offset past its closing quote.
  std::size_t string_at(std::size_t at, std::string& out) const {
    std::size_t i = at + 1;
    for (; i < j_.size() && j_[i] != '"'; ++i) {
      if (j_[i] != '\\' || i + 1 >= j_.size()) {
        out.push_back(j_[i]);
        continue;
      }
      const char e = j_[++i];
      if (e == 'u' && i + 4 < j_.size()) {
        char32_t cp = 0;
        for (int k = 1; k <= 4; ++k) cp = cp * 16 + static_cast<char32_t>(text::hex_digit_value(j_[i + k]));
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && j_.substr(i + 1, 2) == "\\u" && i + 6 < j_.size()) {
          char32_t low = 0;
          for (int k = 3; k <= 6; ++k) low = low * 16 + static_cast<char32_t>(text::hex_digit_value(j_[i + k]));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        utf8::append(out, cp);
      } else {
        out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'b' ? '\b' : e == 'f' ? '\f' : e);
      }
    }
    return i + 1;
  }

  const std::string& parent_key(std::size_t up) const {
    static const std::string none;
    return stack_.size() > up ? stack_[stack_.size() - 1 - up].key : none;
  }

  std::expected<void, std::string> open(bool array, std::string key) {
    Names names = Names::None;
    if (array) {
      const std::string& owner = parent_key(0);
      if (key == "funcname" && owner == "FuncCall") names = Names::Function;
      else if ((key == "name" && owner == "A_Expr") || (key == "operName" && owner == "SubLink") || (key == "useOp" && owner == "SortBy"))
        names = Names::Operator;
      else if (key == "fields" && owner == "ColumnRef") names = Names::ColumnRef;
      else if (key == "method" && owner == "RangeTableSample") names = Names::SampleMethod;
      else if (key == "colnames" && owner == "alias" && in_function_table(1)) names = Names::AliasColumns;
    } else if (key == "RangeFunction") {
      tables_open_.push_back({stack_.size()});
    }
    stack_.push_back({array, std::move(key), names});
    return {};
  }

  // Whether the object `up` levels above the top is the innermost open RangeFunction.
  bool in_function_table(std::size_t up) const {
    return !tables_open_.empty() && stack_.size() > up && tables_open_.back().level == stack_.size() - 1 - up;
  }

  std::expected<void, std::string> close() {
    Level& l = stack_.back();
    switch (l.names) {
      case Names::None: break;
      case Names::Function: {
        if (l.read.empty()) break;
        for (auto& t : tables_open_) t.functions.push_back(l.read.back());
        const bool plain = l.read.size() == 1 || (l.read.size() == 2 && l.read[0] == "pg_catalog");
        if (!plain || !group_of(kPostgresQueries.allowed_functions, text::to_upper(l.read.back())) || text::to_lower(l.read.back()) != l.read.back())
          return fail("Custom query may not call " + dotted(l.read) + ": " + std::string(kAllowedFunctionsWording) + ".");
        break;
      }
      case Names::Operator:
        if (l.read.size() != 1 || !listed(kPostgresTree.operators, l.read[0]))
          return fail("Custom query may not use the operator " + (l.read.size() == 1 ? l.read[0] : "OPERATOR(" + dotted(l.read) + ")") +
                      ": a custom query may use only the built-in operators of comparison, arithmetic, text, pattern matching, bits, arrays "
                      "and JSON, unqualified.");
        break;
      case Names::ColumnRef:
        if (l.read.size() == 2 && !l.star) selected_.emplace_back(l.read[0], l.read[1]);
        break;
      case Names::SampleMethod: {
        const bool plain = l.read.size() == 1 || (l.read.size() == 2 && l.read[0] == "pg_catalog");
        if (l.read.empty() || !plain || !listed(kPostgresTree.sample_methods, text::to_upper(l.read.back())) ||
            text::to_lower(l.read.back()) != l.read.back())
          return fail("Custom query may not sample a table with " + dotted(l.read) + ": only BERNOULLI and SYSTEM may be used.");
        break;
      }
      case Names::AliasColumns:
        for (auto& n : l.read) tables_open_.back().columns.push_back(std::move(n));
        break;
    }
    if (!l.array && !tables_open_.empty() && tables_open_.back().level == stack_.size() - 1) {
      tables_.push_back(std::move(tables_open_.back()));
      tables_open_.pop_back();
    }
    return {};
  }

  std::expected<void, std::string> member(std::string_view name) {
    // {"stmts": [{"stmt": {"SelectStmt": …}}, …]}
    if (name == "stmt" && stack_.size() == 3 && stack_[1].key == "stmts") ++statements_;
    if (name.ends_with("Stmt") && name != "SelectStmt")
      return fail("Custom query must only read data: PostgreSQL reads a statement other than SELECT in it (" + std::string(name) + ").");
    if (name == "intoClause") return fail("Custom query must only read data: PostgreSQL reads an INTO clause in it, which writes the rows into a table.");
    if (name == "lockingClause")
      return fail("Custom query must only read data: PostgreSQL reads a locking clause in it (FOR UPDATE or FOR SHARE), which locks the rows it reads.");
    // {"fields": [{"A_Star": {}}]}
    if (name == "A_Star" && stack_.size() >= 2 && stack_[stack_.size() - 2].names != Names::None) stack_[stack_.size() - 2].star = true;
    return {};
  }

  std::expected<void, std::string> value(std::string_view key, std::string_view s) {
    // The alias of a function in FROM: {"RangeFunction": {…, "alias": {"aliasname": "x", …}, "coldeflist": [{"ColumnDef": {"colname": "a", …}}]}}
    if (key == "aliasname" && parent_key(0) == "alias" && in_function_table(1)) {
      tables_open_.back().alias = s;
      tables_open_.back().aliased = true;
    }
    if (key == "colname" && parent_key(0) == "ColumnDef" && parent_key(2) == "coldeflist" && in_function_table(3))
      tables_open_.back().columns.emplace_back(s);
    // {"FuncCall": {"funcname": [{"String": {"sval": "pg_catalog"}}, {"String": {"sval": "pg_sleep"}}], …}}
    if (key != "sval" || stack_.size() < 3 || parent_key(0) != "String") return {};
    Level& list = stack_[stack_.size() - 3];
    if (list.key == "indirection" && parent_key(3) == "A_Indirection")
      return fail("Custom query may not select the field " + std::string(s) +
                  " of an expression in parentheses: PostgreSQL reads (x)." + std::string(s) + " as a call of " + std::string(s) +
                  "; select a column by its table's name.");
    if (list.names == Names::None) return {};
    list.read.emplace_back(s);
    if (list.names == Names::Function)
      if (const WordGroup* g = group_of(kPostgresQueries.functions, text::to_upper(s)))
        return fail("Custom query may not call " + std::string(s) + ": it " + std::string(g->reason) + ".");
    return {};
  }

  // x.f on a function read as a table: PostgreSQL calls f on the function's value unless f is a
  // column of it, and only the columns its alias names are known here.
  std::expected<void, std::string> function_fields() const {
    for (const auto& [table, field] : selected_)
      for (const auto& t : tables_) {
        const bool named = t.aliased ? t.alias == table : std::ranges::find(t.functions, table) != t.functions.end();
        if (named && std::ranges::find(t.columns, field) == t.columns.end())
          return fail("Custom query may not use " + table + "." + field + ": " + table + " is a function in FROM, and PostgreSQL reads " + table +
                      "." + field + " as a call of " + field + " on its value; name its columns in its alias (AS " + table + "(" + field +
                      ")) to select one.");
      }
    return {};
  }

  std::string_view j_;
  std::vector<Level> stack_;
  std::vector<FunctionTable> tables_open_, tables_;
  std::vector<std::pair<std::string, std::string>> selected_;  // the two names of each x.f
  int statements_ = 0;
};

}  // namespace

std::expected<void, std::string> check_postgres_parse(std::string_view query) {
  const std::string text(query);
  PgQueryParseResult parsed = pg_query_parse(text.c_str());
  std::expected<void, std::string> out;
  if (parsed.error) {
    out = fail("Custom query is not a query PostgreSQL reads: " + std::string(parsed.error->message) + " (" +
               query_position(query, byte_of_character(query, parsed.error->cursorpos)) + ").");
  } else {
    out = TreeWalk(parsed.parse_tree ? parsed.parse_tree : "").run();
  }
  pg_query_free_parse_result(parsed);
  return out;
}

}  // namespace kv::database
