#include "database/postgres/postgres_parse_check.h"

#include <cstdlib>
#include <utility>

#include "core/text.h"
#include "database/postgres/json_events.h"
#include "database/postgres/postgres_parser.h"
#include "database/postgres/postgres_quoted_texts.h"
#include "database/postgres/postgres_tables.h"
#include "database/query_lexer.h"

namespace kv::database {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Walks the parser's JSON tree as a stream of events (its depth follows the query's nesting): the
// statements at the top, every node kind, the clauses, the names of the functions called and of
// the operators used (with where they are written), held to the rules of the header as it is read.
class TreeWalk {
 public:
  explicit TreeWalk(std::string_view text) : q_(text) {}

  std::expected<void, std::string> open(bool array, const std::string& key) {
    Names names = Names::None;
    if (array) {
      const std::string& owner = parent_key(0);
      if (key == "funcname" && owner == "FuncCall")
        names = Names::Function;
      else if ((key == "name" && owner == "A_Expr") || (key == "operName" && owner == "SubLink") ||
               (key == "useOp" && owner == "SortBy"))
        names = Names::Operator;
      else if (key == "method" && owner == "RangeTableSample")
        names = Names::SampleMethod;
    }
    stack_.push_back({array, key, names});
    return {};
  }

  std::expected<void, std::string> close() {
    if (stack_.empty()) return {};
    if (auto c = closing(stack_.back()); !c) return c;
    stack_.pop_back();
    return {};
  }

  std::expected<void, std::string> member(const std::string& name) {
    // {"stmts": [{"stmt": {"SelectStmt": …}}, …]}
    if (name == "stmt" && stack_.size() == 3 && stack_[1].key == "stmts") ++statements_;
    if (name.ends_with("Stmt") && name != "SelectStmt")
      return fail("Custom query must only read data: PostgreSQL reads a statement other than SELECT in it (" + name +
                  "); write one SELECT of tables and views.");
    if (name == "intoClause")
      return fail(
          "Custom query must only read data: PostgreSQL reads an INTO clause in it, which writes the rows into a "
          "table; leave out INTO "
          "and its table.");
    if (name == "lockingClause")
      return fail(
          "Custom query must only read data: PostgreSQL reads a locking clause in it (FOR UPDATE or FOR SHARE), which "
          "locks the rows it "
          "reads; leave the clause out.");
    return {};
  }

  std::expected<void, std::string> text(const std::string& key, std::string_view s, bool string) {
    if (!stack_.empty()) {
      Level& node = stack_.back();
      if (key == "location" && !string && node.location < 0) node.location = std::atoi(std::string(s).c_str());
    }
    if (!string) return {};
    // {"FuncCall": {"funcname": [{"String": {"sval": "pg_catalog"}}, {"String": {"sval": "pg_sleep"}}], …}}
    if (key != "sval" || stack_.size() < 3 || parent_key(0) != "String") return {};
    Level& list = stack_[stack_.size() - 3];
    if (list.names != Names::None) list.read.emplace_back(s);
    return {};
  }

  std::expected<void, std::string> finish() {
    if (statements_ != 1)
      return fail("Custom query must be a single statement (PostgreSQL reads " + std::to_string(statements_) +
                  "); write one SELECT.");
    return {};
  }

 private:
  // Lists of names the walk reads whole: a function's, an operator's, a sample method.
  enum class Names { None, Function, Operator, SampleMethod };
  struct Level {
    bool array;
    std::string key;  // the member name this object or array stands under ("" in an array)
    Names names = Names::None;
    std::vector<std::string> read;  // Names: the String values of its elements
    // A node object (FuncCall, A_Expr, …): the names its list held and where it is written.
    std::vector<std::string> name;
    int location = -1;
  };
  const std::string& parent_key(std::size_t up) const {
    static const std::string none;
    return stack_.size() > up ? stack_[stack_.size() - 1 - up].key : none;
  }

  std::string at(int location) const {
    return location < 0 ? std::string() : " (" + query_position(q_, static_cast<std::size_t>(location)) + ")";
  }

  std::expected<void, std::string> closing(Level& l) {
    if (l.array) return closing_list(l);
    if (l.key == "FuncCall" && !l.name.empty()) return call_rules(l);
    if ((l.key == "A_Expr" || l.key == "SubLink" || l.key == "SortBy") && !l.name.empty()) return operator_rules(l);
    return {};
  }

  // A list of names ends: it is handed to its node, or checked where it stands.
  std::expected<void, std::string> closing_list(Level& l) {
    switch (l.names) {
      case Names::None:
        break;
      case Names::Function:
      case Names::Operator:
        if (stack_.size() >= 2) stack_[stack_.size() - 2].name = std::move(l.read);
        break;
      case Names::SampleMethod: {
        const bool plain = l.read.size() == 1 || (l.read.size() == 2 && l.read[0] == "pg_catalog");
        if ((l.read.empty() || !plain || !listed(kPostgresAllowedNames.sample_methods, text::to_upper(l.read.back())) ||
             text::to_lower(l.read.back()) != l.read.back()))
          return fail("Custom query may not sample a table with " + dotted(l.read) +
                      ": only BERNOULLI and SYSTEM may be used.");
        break;
      }
    }
    return {};
  }

  // Refused functions first (in any form), then the allow-list by the plain or pg_catalog name.
  std::expected<void, std::string> call_rules(const Level& l) const {
    const std::string& last = l.name.back();
    if (const WordGroup* g = group_of(kPostgresQueries.functions, text::to_upper(last)))
      return fail("Custom query may not call " + last + at(l.location) + ": it " + std::string(g->reason) + "; " +
                  std::string(kRefusedFunctionAdvice) + ".");
    const bool plain = l.name.size() == 1 || (l.name.size() == 2 && l.name[0] == "pg_catalog");
    if (!plain || !group_of(kPostgresQueries.allowed_functions, text::to_upper(last)) || text::to_lower(last) != last)
      return fail("Custom query may not call " + dotted(l.name) + at(l.location) + ": " +
                  std::string(kAllowedFunctionsWording) + ".");
    return {};
  }

  std::expected<void, std::string> operator_rules(const Level& l) const {
    const bool plain = l.name.size() == 1 || (l.name.size() == 2 && l.name[0] == "pg_catalog");
    if (plain && listed(kPostgresAllowedNames.operators, l.name.back())) return {};
    return fail("Custom query may not use the operator " +
                (l.name.size() == 1 ? l.name[0] : "OPERATOR(" + dotted(l.name) + ")") + at(l.location) + ": " +
                std::string(kAllowedOperatorsWording) + ".");
  }

  std::string_view q_;
  std::vector<Level> stack_;
  int statements_ = 0;
};

}  // namespace

std::expected<void, std::string> check_postgres_parse(std::string_view query) {
  // A quoted text in a form the check does not rewrite is refused before the server sees it.
  if (auto texts = PostgresQuotedTexts::read(query); !texts) return fail(std::move(texts.error()));
  // The server's grammar decides what is a query: this parser knows the grammar of one version, and
  // a query it cannot read (newer syntax) goes on to the server's own reading, where the view's
  // making refuses what is no query and the check of its tree holds the rest.
  auto json = parse_postgres_json(query);
  if (!json) return {};
  TreeWalk walk(query);
  if (auto r = pgjson::walk(*json, walk); !r) return r;
  return walk.finish();
}

}  // namespace kv::database
