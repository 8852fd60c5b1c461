#include "database/postgres/postgres_parse_check.h"

#include <cstdlib>
#include <utility>

#include "core/text.h"
#include "database/postgres/json_events.h"
#include "database/postgres/postgres_scope.h"
#include "database/postgres/postgres_tree.h"
#include "database/query_lexer.h"

namespace kv::database {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The forms that compare with an operator the query does not write, by A_Expr kind.
std::string_view operator_form(std::string_view kind) {
  if (kind == "AEXPR_DISTINCT" || kind == "AEXPR_NOT_DISTINCT") return "IS DISTINCT FROM";
  if (kind == "AEXPR_NULLIF") return "NULLIF";
  if (kind == "AEXPR_IN") return "IN (…)";
  if (kind == "AEXPR_LIKE") return "LIKE";
  if (kind == "AEXPR_ILIKE") return "ILIKE";
  if (kind == "AEXPR_SIMILAR") return "SIMILAR TO";
  if (kind.starts_with("AEXPR_BETWEEN") || kind.starts_with("AEXPR_NOT_BETWEEN")) return "BETWEEN";
  return {};
}

// Walks the parser's JSON tree as a stream of events (its depth follows the query's nesting): the
// statements at the top, every node kind, the clauses, the names of the functions called and of
// the operators used (with where they are written) and the fields selected. With `rules`, the
// query is held to the rules of the header as it is read; without, the names are only gathered.
class TreeWalk {
 public:
  TreeWalk(std::string_view text, bool rules) : q_(text), rules_(rules) {}

  std::expected<void, std::string> open(bool array, const std::string& key) {
    Names names = Names::None;
    if (array) {
      const std::string& owner = parent_key(0);
      if (key == "funcname" && owner == "FuncCall")
        names = Names::Function;
      else if ((key == "name" && owner == "A_Expr") || (key == "operName" && owner == "SubLink") ||
               (key == "useOp" && owner == "SortBy"))
        names = Names::Operator;
      else if (key == "fields" && owner == "ColumnRef")
        names = Names::ColumnRef;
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
    // {"fields": [{"A_Star": {}}]}
    if (name == "A_Star" && stack_.size() >= 2 && stack_[stack_.size() - 2].names != Names::None)
      stack_[stack_.size() - 2].star = true;
    if (!stack_.empty()) {
      Level& node = stack_.back();
      if (name == "arg" && node.key == "CaseExpr") node.form = "CASE … WHEN";
      if (name == "usingClause" && node.key == "JoinExpr") node.form = "JOIN … USING";
    }
    if (!rules_) return {};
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
      if (key == "kind" && node.key == "A_Expr") node.kind = s;
      if (key == "isNatural" && node.key == "JoinExpr" && s == "true") node.form = "NATURAL JOIN";
    }
    if (!string) return {};
    // {"FuncCall": {"funcname": [{"String": {"sval": "pg_catalog"}}, {"String": {"sval": "pg_sleep"}}], …}}
    if (key != "sval" || stack_.size() < 3 || parent_key(0) != "String") return {};
    Level& list = stack_[stack_.size() - 3];
    if (rules_ && list.key == "indirection" && parent_key(3) == "A_Indirection")
      return fail("Custom query may not select the field " + std::string(s) +
                  " of an expression in parentheses: PostgreSQL reads (x)." + std::string(s) + " as a call of " +
                  std::string(s) +
                  "; name the column of the table, or call the function by its name if it is on the "
                  "list.");
    if (list.names != Names::None) list.read.emplace_back(s);
    return {};
  }

  std::expected<void, std::string> finish() {
    if (!rules_) return {};
    if (statements_ != 1)
      return fail("Custom query must be a single statement (PostgreSQL reads " + std::to_string(statements_) +
                  "); write one SELECT.");
    return {};
  }

  PostgresNames names;

 private:
  // Lists of names the walk reads whole: a function's, an operator's, the fields of a column
  // reference, a sample method.
  enum class Names { None, Function, Operator, ColumnRef, SampleMethod };
  struct Level {
    bool array;
    std::string key;  // the member name this object or array stands under ("" in an array)
    Names names = Names::None;
    std::vector<std::string> read;  // Names: the String values of its elements
    bool star = false;              // Names: an element is '*'; a node: its column reference has one
    // A node object (FuncCall, A_Expr, ColumnRef, …): the names its list held, its kind, where it
    // is written, and the form that compares with an operator it does not name.
    std::vector<std::string> name;
    std::string kind;
    int location = -1;
    std::string_view form;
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
    if (l.key == "FuncCall" && !l.name.empty()) {
      names.calls.push_back({l.name, l.location});
      if (auto c = call_rules(l); !c) return c;
    } else if ((l.key == "A_Expr" || l.key == "SubLink" || l.key == "SortBy") && !l.name.empty()) {
      const std::string_view form = operator_form(l.kind);
      if (form == "BETWEEN") {
        names.operators.push_back({{">="}, l.location, form});
        names.operators.push_back({{"<="}, l.location, form});
      } else {
        names.operators.push_back({l.name, l.location, form});
      }
      if (auto o = operator_rules(l); !o) return o;
    } else if (l.key == "ColumnRef" && l.name.size() >= 2 && !l.star) {
      names.fields.push_back({l.name, l.location});
    } else if ((l.key == "CaseExpr" || l.key == "JoinExpr") && !l.form.empty()) {
      names.operators.push_back({{"="}, l.location, l.form});
    }
    return {};
  }

  // A list of names ends: it is handed to its node, or checked where it stands.
  std::expected<void, std::string> closing_list(Level& l) {
    switch (l.names) {
      case Names::None:
        break;
      case Names::Function:
      case Names::Operator:
      case Names::ColumnRef:
        if (stack_.size() >= 2) {
          Level& node = stack_[stack_.size() - 2];
          node.name = std::move(l.read);
          node.star = l.star;
        }
        break;
      case Names::SampleMethod: {
        const bool plain = l.read.size() == 1 || (l.read.size() == 2 && l.read[0] == "pg_catalog");
        if (rules_ &&
            (l.read.empty() || !plain || !listed(kPostgresTree.sample_methods, text::to_upper(l.read.back())) ||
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
    if (!rules_) return {};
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
    if (!rules_) return {};
    const bool plain = l.name.size() == 1 || (l.name.size() == 2 && l.name[0] == "pg_catalog");
    if (plain && listed(kPostgresTree.operators, l.name.back())) return {};
    return fail("Custom query may not use the operator " +
                (l.name.size() == 1 ? l.name[0] : "OPERATOR(" + dotted(l.name) + ")") + at(l.location) + ": " +
                std::string(kAllowedOperatorsWording) + ".");
  }

  std::string_view q_;
  bool rules_;
  std::vector<Level> stack_;
  int statements_ = 0;
};

// The parser's reading of `text` (its JSON) walked by `walk`: the parser's error worded by `error`.
template <class Error>
std::expected<std::string, std::string> parse_and_walk(std::string_view text, TreeWalk& walk, Error error) {
  auto json = parse_postgres_json(text);
  if (!json) return fail(error(json.error().message, json.error().at));
  if (auto r = pgjson::walk(*json, walk); !r) return std::unexpected(std::move(r.error()));
  if (auto r = walk.finish(); !r) return std::unexpected(std::move(r.error()));
  return std::move(*json);
}

}  // namespace

std::expected<void, std::string> check_postgres_parse(std::string_view query) {
  TreeWalk walk(query, true);
  auto json = parse_and_walk(query, walk, [&](std::string_view message, std::size_t at) {
    return "Custom query is not a query PostgreSQL reads: " + std::string(message) + " (" + query_position(query, at) +
           ").";
  });
  if (!json) return std::unexpected(std::move(json.error()));
  auto tree = postgres_tree_of(*json);
  if (!tree) return fail("Custom query cannot be checked: " + tree.error().message + "; write it more simply.");
  return check_postgres_references(*tree, query, nullptr);
}

std::expected<PostgresNames, std::string> read_postgres_names(std::string_view sql) {
  TreeWalk walk(sql, false);
  if (auto r = parse_and_walk(sql, walk, [](std::string_view message, std::size_t) { return std::string(message); });
      !r)
    return std::unexpected(std::move(r.error()));
  return std::move(walk.names);
}

}  // namespace kv::database
