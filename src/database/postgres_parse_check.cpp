#include "database/postgres_parse_check.h"

#include <pg_query.h>

#include <utility>
#include <vector>

#include "core/text.h"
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

// Walks the parser's JSON tree without building it (its depth follows the query's nesting): the
// statements at the top, every node kind, the clauses and the names of the functions called.
class TreeWalk {
 public:
  TreeWalk(std::string_view json, std::span<const WordGroup> functions) : j_(json), functions_(functions) {}

  std::expected<void, std::string> run() {
    std::string key;  // the member name the next value stands under
    for (std::size_t i = 0; i < j_.size();) {
      const char c = j_[i];
      if (c == '{' || c == '[') {
        stack_.push_back({c == '[', std::exchange(key, {})});
        ++i;
      } else if (c == '}' || c == ']') {
        if (!stack_.empty()) stack_.pop_back();
        ++i;
      } else if (c == '"') {
        std::string s;
        for (++i; i < j_.size() && j_[i] != '"'; ++i) {
          if (j_[i] == '\\' && i + 1 < j_.size()) ++i;  // the names compared here never hold escapes
          s.push_back(j_[i]);
        }
        ++i;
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
    return {};
  }

 private:
  struct Level {
    bool array;
    std::string key;  // the member name this object or array stands under ("" in an array)
  };

  std::expected<void, std::string> member(std::string_view name) {
    // {"stmts": [{"stmt": {"SelectStmt": …}}, …]}
    if (name == "stmt" && stack_.size() == 3 && stack_[1].key == "stmts") ++statements_;
    if (name.ends_with("Stmt") && name != "SelectStmt")
      return fail("Custom query must only read data: PostgreSQL reads a statement other than SELECT in it (" + std::string(name) + ").");
    if (name == "intoClause") return fail("Custom query must only read data: PostgreSQL reads an INTO clause in it, which writes the rows into a table.");
    if (name == "lockingClause")
      return fail("Custom query must only read data: PostgreSQL reads a locking clause in it (FOR UPDATE or FOR SHARE), which locks the rows it reads.");
    return {};
  }

  // {"FuncCall": {"funcname": [{"String": {"sval": "pg_catalog"}}, {"String": {"sval": "pg_sleep"}}], …}}
  std::expected<void, std::string> value(std::string_view key, std::string_view s) const {
    if (key != "sval" || stack_.size() < 3 || stack_.back().key != "String" || stack_[stack_.size() - 3].key != "funcname") return {};
    const std::string name = text::to_upper(s);
    for (const auto& g : functions_)
      for (std::string_view w : g.words)
        if (w.ends_with('*') ? std::string_view(name).starts_with(w.substr(0, w.size() - 1)) : w == name)
          return fail("Custom query may not call " + std::string(s) + ": it " + std::string(g.reason) + ".");
    return {};
  }

  std::string_view j_;
  std::span<const WordGroup> functions_;
  std::vector<Level> stack_;
  int statements_ = 0;
};

}  // namespace

std::expected<void, std::string> check_postgres_parse(std::string_view query, std::span<const WordGroup> functions) {
  const std::string text(query);
  PgQueryParseResult parsed = pg_query_parse(text.c_str());
  std::expected<void, std::string> out;
  if (parsed.error) {
    out = fail("Custom query is not a query PostgreSQL reads: " + std::string(parsed.error->message) + " (" +
               query_position(query, byte_of_character(query, parsed.error->cursorpos)) + ").");
  } else {
    out = TreeWalk(parsed.parse_tree ? parsed.parse_tree : "", functions).run();
  }
  pg_query_free_parse_result(parsed);
  return out;
}

}  // namespace kv::database
