#include "database/postgres/postgres_analysed.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "core/text.h"
#include "database/catalogue.h"
#include "database/postgres/postgres_parse_check.h"
#include "database/postgres/postgres_tables.h"
#include "database/query_dialect.h"
#include "database/query_lexer.h"

namespace kv::database {

namespace {

// Trees nested deeper than this are refused: the parser's own bound on a query's parentheses
// keeps every query a custom query may be well inside it.
constexpr int kMaxDepth = 2000;

// nodeToString's tokens: '{', '}', '(', ')' alone; any other run of characters up to a blank or
// one of those, a backslash taking the next character into the token whatever it is.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : t_(text) {}
  std::string_view next() {
    std::string_view tok = peek();
    at_ = end_;
    return tok;
  }
  std::string_view peek() {
    std::size_t i = at_;
    while (i < t_.size() && blank(t_[i])) ++i;
    std::size_t j = i;
    if (j < t_.size() && delimiter(t_[j])) {
      ++j;
    } else {
      while (j < t_.size() && !blank(t_[j]) && !delimiter(t_[j])) j += t_[j] == '\\' && j + 1 < t_.size() ? 2 : 1;
    }
    end_ = j;
    return t_.substr(i, j - i);
  }

 private:
  static bool blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  static bool delimiter(char c) { return c == '(' || c == ')' || c == '{' || c == '}'; }
  std::string_view t_;
  std::size_t at_ = 0, end_ = 0;
};

// One value of the tree: a node {TYPE :field value …}, a list ( … ) or a token ("<>" is NULL).
struct Value {
  enum class Kind : std::uint8_t { Node, List, Token };
  Kind kind = Kind::Token;
  std::string_view text;  // a node's type, a token as written
  std::vector<std::pair<std::string_view, Value>> fields;
  std::vector<Value> items;

  const Value* field(std::string_view name) const {
    for (const auto& [n, v] : fields)
      if (n == name) return &v;
    return nullptr;
  }
  std::string_view token(std::string_view name) const {
    const Value* v = field(name);
    return v && v->kind == Kind::Token ? v->text : std::string_view();
  }
};

struct Malformed {};

std::expected<Value, Malformed> read_value(Tokens& t, int depth) {
  if (depth > kMaxDepth) return std::unexpected(Malformed{});
  const std::string_view tok = t.next();
  Value v;
  if (tok == "{") {
    v.kind = Value::Kind::Node;
    v.text = t.next();
    if (v.text.empty() || v.text == "}") return std::unexpected(Malformed{});
    for (std::string_view name = t.next(); name != "}"; name = t.next()) {
      if (name.size() < 2 || name[0] != ':') return std::unexpected(Malformed{});
      auto field = read_value(t, depth + 1);
      if (!field) return field;
      v.fields.emplace_back(name.substr(1), std::move(*field));
    }
    return v;
  }
  if (tok == "(") {
    v.kind = Value::Kind::List;
    while (t.peek() != ")") {
      if (t.peek().empty()) return std::unexpected(Malformed{});
      auto item = read_value(t, depth + 1);
      if (!item) return item;
      v.items.push_back(std::move(*item));
    }
    t.next();
    return v;
  }
  if (tok.empty() || tok == ")" || tok == "}") return std::unexpected(Malformed{});
  v.text = tok;
  // A datum: its length, then its bytes in brackets.
  if (t.peek() == "[")
    while (true) {
      const std::string_view b = t.next();
      if (b.empty()) return std::unexpected(Malformed{});
      if (b == "]") break;
    }
  return v;
}

std::uint32_t oid_of(std::string_view token) {
  std::uint32_t v = 0;
  const auto r = std::from_chars(token.data(), token.data() + token.size(), v);
  return r.ec == std::errc() && r.ptr == token.data() + token.size() ? v : 0;
}

// Every node kind a SELECT's analysed tree holds in PostgreSQL 15, with the members that hold
// expressions (walked) and those that hold none (names, types, flags, positions: any node found
// in one is refused). A kind or member not here is refused.
struct NodeSpec {
  std::string_view type, walk, plain;
};
constexpr std::string_view kOperatorMembers = "opno opfuncid opresulttype opretset opcollid inputcollid location";
constexpr NodeSpec kNodes[] = {
    {"QUERY",
     "cteList rtable jointree targetList havingQual windowClause distinctClause sortClause groupClause "
     "groupingSets limitOffset limitCount setOperations",
     "commandType querySource canSetTag utilityStmt resultRelation hasAggs hasWindowFuncs hasTargetSRFs hasSubLinks "
     "hasDistinctOn hasRecursive hasModifyingCTE hasForUpdate hasRowSecurity isReturn override onConflict "
     "returningList groupDistinct limitOption rowMarks constraintDeps withCheckOptions mergeActionList "
     "mergeUseOuterJoin stmt_location stmt_len"},
    {"RANGETBLENTRY",
     "alias eref tablesample subquery joinaliasvars join_using_alias functions tablefunc values_lists "
     "securityQuals",
     "rtekind relid relkind rellockmode security_barrier jointype joinmergedcols joinleftcols joinrightcols "
     "funcordinality coltypes coltypmods colcollations ctename ctelevelsup self_reference enrname enrtuples lateral "
     "inh inFromCl requiredPerms checkAsUser selectedCols insertedCols updatedCols extraUpdatedCols"},
    {"ALIAS", "", "aliasname colnames"},
    {"JOINEXPR", "larg rarg quals alias join_using_alias", "jointype isNatural usingClause rtindex"},
    {"FROMEXPR", "fromlist quals", ""},
    {"RANGETBLREF", "", "rtindex"},
    {"TARGETENTRY", "expr", "resno resname ressortgroupref resorigtbl resorigcol resjunk"},
    {"COMMONTABLEEXPR", "ctequery search_clause cycle_clause",
     "ctename aliascolnames ctematerialized location cterecursive cterefcount ctecolnames ctecoltypes ctecoltypmods "
     "ctecolcollations"},
    {"CTESEARCHCLAUSE", "", "search_col_list search_breadth_first search_seq_column location"},
    {"CTECYCLECLAUSE", "cycle_mark_value cycle_mark_default",
     "cycle_col_list cycle_mark_column cycle_path_column location cycle_mark_type cycle_mark_typmod "
     "cycle_mark_collation cycle_mark_neop"},
    {"SORTGROUPCLAUSE", "", "tleSortGroupRef eqop sortop nulls_first hashable"},
    {"GROUPINGSET", "content", "kind location"},
    {"WINDOWCLAUSE", "partitionClause orderClause startOffset endOffset runCondition",
     "name refname frameOptions startInRangeFunc endInRangeFunc inRangeColl inRangeAsc inRangeNullsFirst winref "
     "copiedOrder"},
    {"SETOPERATIONSTMT", "larg rarg groupClauses", "op all colTypes colTypmods colCollations"},
    {"RANGETBLFUNCTION", "funcexpr",
     "funccolcount funccolnames funccoltypes funccoltypmods funccolcollations funcparams"},
    {"TABLESAMPLECLAUSE", "args repeatable", "tsmhandler"},
    {"TABLEFUNC", "ns_uris docexpr rowexpr colexprs coldefexprs",
     "ns_names colnames coltypes coltypmods colcollations notnulls ordinalitycol location"},
    {"VAR", "", "varno varattno vartype vartypmod varcollid varlevelsup varnosyn varattnosyn location"},
    {"CONST", "", "consttype consttypmod constcollid constlen constbyval constisnull location constvalue"},
    {"PARAM", "", "paramkind paramid paramtype paramtypmod paramcollid location"},
    {"AGGREF", "aggdirectargs args aggorder aggdistinct aggfilter",
     "aggfnoid aggtype aggcollid inputcollid aggtranstype aggargtypes aggstar aggvariadic aggkind agglevelsup "
     "aggsplit aggno aggtransno location"},
    {"GROUPINGFUNC", "args", "refs cols agglevelsup location"},
    {"WINDOWFUNC", "args aggfilter", "winfnoid wintype wincollid inputcollid winref winstar winagg location"},
    {"SUBSCRIPTINGREF", "refupperindexpr reflowerindexpr refexpr refassgnexpr",
     "refcontainertype refelemtype refrestype reftypmod refcollid"},
    {"FUNCEXPR", "args", "funcid funcresulttype funcretset funcvariadic funcformat funccollid inputcollid location"},
    {"NAMEDARGEXPR", "arg", "name argnumber location"},
    {"OPEXPR", "args", kOperatorMembers},
    {"DISTINCTEXPR", "args", kOperatorMembers},
    {"NULLIFEXPR", "args", kOperatorMembers},
    {"SCALARARRAYOPEXPR", "args", "opno opfuncid hashfuncid negfuncid useOr inputcollid location"},
    {"BOOLEXPR", "args", "boolop location"},
    {"SUBLINK", "testexpr subselect", "subLinkType subLinkId operName location"},
    {"FIELDSELECT", "arg", "fieldnum resulttype resulttypmod resultcollid"},
    {"RELABELTYPE", "arg", "resulttype resulttypmod resultcollid relabelformat location"},
    {"COERCEVIAIO", "arg", "resulttype resultcollid coerceformat location"},
    {"ARRAYCOERCEEXPR", "arg elemexpr", "resulttype resulttypmod resultcollid coerceformat location"},
    {"CONVERTROWTYPEEXPR", "arg", "resulttype convertformat location"},
    {"COLLATEEXPR", "arg", "collOid location"},
    {"CASEEXPR", "arg args defresult", "casetype casecollid location"},
    {"CASEWHEN", "expr result", "location"},
    {"CASETESTEXPR", "", "typeId typeMod collation"},
    {"ARRAYEXPR", "elements", "array_typeid array_collid element_typeid multidims location"},
    {"ROWEXPR", "args", "row_typeid row_format colnames location"},
    {"ROWCOMPAREEXPR", "largs rargs", "rctype opnos opfamilies inputcollids"},
    {"COALESCEEXPR", "args", "coalescetype coalescecollid location"},
    {"MINMAXEXPR", "args", "minmaxtype minmaxcollid inputcollid op location"},
    {"SQLVALUEFUNCTION", "", "op type typmod location"},
    {"XMLEXPR", "named_args args", "op name arg_names xmloption type typmod location"},
    {"NULLTEST", "arg", "nulltesttype argisrow location"},
    {"BOOLEANTEST", "arg", "booltesttype location"},
    {"COERCETODOMAIN", "arg", "resulttype resulttypmod resultcollid coercionformat location"},
    {"COERCETODOMAINVALUE", "", "typeId typeMod collation location"},
};

bool named_in(std::string_view names, std::string_view name) {
  for (std::string_view n : text::split(names, ' '))
    if (n == name) return true;
  return false;
}

const NodeSpec* spec_of(std::string_view type) {
  for (const auto& s : kNodes)
    if (s.type == type) return &s;
  return nullptr;
}

bool holds_node(const Value& v) {
  if (v.kind == Value::Kind::Node) return true;
  return std::ranges::any_of(v.items, holds_node);
}

// The clause a member stands for, in words.
std::string_view clause_of(std::string_view member) {
  constexpr std::pair<std::string_view, std::string_view> kClauses[] = {
      {"targetList", "the select list"},
      {"quals", "a condition"},
      {"havingQual", "HAVING"},
      {"sortClause", "ORDER BY"},
      {"groupClause", "GROUP BY"},
      {"distinctClause", "DISTINCT"},
      {"windowClause", "a window"},
      {"limitCount", "LIMIT"},
      {"limitOffset", "OFFSET"},
      {"values_lists", "a VALUES list"},
      {"functions", "a function in FROM"},
      {"cteList", "WITH"},
      {"securityQuals", "a row security policy"},
      {"setOperations", "UNION, INTERSECT or EXCEPT"},
  };
  for (const auto& [m, words] : kClauses)
    if (m == member) return words;
  return {};
}

class Walk {
 public:
  explicit Walk(const PostgresAllowed& a) : a_(a) {}

  std::expected<void, AnalysedRefusal> value(const Value& v) {
    if (v.kind == Value::Kind::Node) return node(v);
    for (const auto& item : v.items)
      if (auto r = value(item); !r) return r;
    return {};
  }

 private:
  using Kind = AnalysedRefusal::Kind;

  std::unexpected<AnalysedRefusal> refuse(Kind kind, std::uint32_t oid, const Value& at, std::string what = {}) const {
    AnalysedRefusal r{.kind = kind, .oid = oid, .view = view_, .what = std::move(what)};
    if (const auto loc = at.token("location"); !loc.empty() && loc != "-1") r.location = static_cast<int>(oid_of(loc));
    for (auto m = members_.rbegin(); m != members_.rend() && r.clause.empty(); ++m) r.clause = clause_of(*m);
    if (r.clause == "a row security policy") r.view = policy_;
    return std::unexpected(std::move(r));
  }

  std::expected<void, AnalysedRefusal> node(const Value& n) {
    const NodeSpec* spec = spec_of(n.text);
    if (!spec) return refuse(Kind::Unknown, 0, n, "a node of kind " + std::string(n.text));
    if (auto c = own(n); !c) return c;
    const std::uint32_t view = view_, policy = policy_;
    if (n.text == "RANGETBLENTRY") {
      if (n.token("rtekind") == "1") view_ = defined_view(n).value_or(view_);
    }
    for (const auto& [name, v] : n.fields) {
      if (named_in(spec->plain, name)) {
        if (holds_node(v)) return refuse(Kind::Unknown, 0, n, "an expression in " + std::string(name));
        continue;
      }
      if (!named_in(spec->walk, name))
        return refuse(Kind::Unknown, 0, n, "the member " + std::string(name) + " of " + std::string(n.text));
      if (name == "securityQuals") policy_ = oid_of(n.token("relid"));
      members_.push_back(name);
      auto r = value(v);
      members_.pop_back();
      policy_ = policy;
      if (!r) return r;
    }
    view_ = view;
    return {};
  }

  // A subquery that the rewriter made of a view holds the view itself (its OLD entry) in its
  // range table, not read by the query's FROM.
  static std::optional<std::uint32_t> defined_view(const Value& rte) {
    const Value* sub = rte.field("subquery");
    const Value* rtable = sub ? sub->field("rtable") : nullptr;
    if (!rtable) return std::nullopt;
    for (const auto& e : rtable->items)
      if (e.text == "RANGETBLENTRY" && e.token("rtekind") == "0" && e.token("relkind") == "v" &&
          e.token("inFromCl") == "false")
        return oid_of(e.token("relid"));
    return std::nullopt;
  }

  bool function_allowed(const Value& n, std::string_view member) const {
    const std::uint32_t oid = oid_of(n.token(member));
    if (a_.functions.contains(oid)) return true;
    const std::string_view format = n.token("funcformat");
    return (format == "1" || format == "2") && a_.casts.contains(oid);
  }

  std::expected<void, AnalysedRefusal> operator_allowed(const Value& n, std::string_view member) const {
    const std::uint32_t op = oid_of(n.token(member));
    const auto found = a_.operators.find(op);
    if (found == a_.operators.end()) return refuse(Kind::Operator, op, n);
    if (const auto code = n.token("opfuncid"); !code.empty() && code != "0" && oid_of(code) != found->second)
      return refuse(Kind::Function, oid_of(code), n);
    return {};
  }

  // What a node itself names.
  std::expected<void, AnalysedRefusal> own(const Value& n) const {
    const std::string_view t = n.text;
    if (t == "QUERY") {
      if (n.token("commandType") != "1" || n.token("utilityStmt") != "<>" || n.token("resultRelation") != "0")
        return refuse(Kind::Statement, 0, n, "a statement other than SELECT");
      if (n.token("hasModifyingCTE") != "false") return refuse(Kind::Statement, 0, n, "a WITH that changes data");
      if (n.token("hasForUpdate") != "false") return refuse(Kind::Statement, 0, n, "a locking clause");
    } else if (t == "RANGETBLENTRY") {
      const std::string_view kind = n.token("rtekind");
      if (kind.size() != 1 || kind[0] < '0' || kind[0] > '6')
        return refuse(Kind::Unknown, 0, n, "a range table entry of kind " + std::string(kind));
    } else if (t == "FUNCEXPR") {
      if (!function_allowed(n, "funcid")) return refuse(Kind::Function, oid_of(n.token("funcid")), n);
    } else if (t == "AGGREF" || t == "WINDOWFUNC") {
      const std::string_view member = t == "AGGREF" ? "aggfnoid" : "winfnoid";
      if (!function_allowed(n, member)) return refuse(Kind::Function, oid_of(n.token(member)), n);
    } else if (t == "OPEXPR" || t == "DISTINCTEXPR" || t == "NULLIFEXPR" || t == "SCALARARRAYOPEXPR") {
      if (auto o = operator_allowed(n, "opno"); !o) return o;
      for (const std::string_view later : {"hashfuncid", "negfuncid"})
        if (const Value* v = n.field(later); v && v->text != "0")
          return refuse(Kind::Unknown, 0, n, "the member " + std::string(later) + " of " + std::string(t));
    } else if (t == "SORTGROUPCLAUSE") {
      for (const std::string_view member : {"eqop", "sortop"})
        if (n.token(member) != "0")
          if (auto o = operator_allowed(n, member); !o) return o;
    } else if (t == "CTECYCLECLAUSE") {
      if (auto o = operator_allowed(n, "cycle_mark_neop"); !o) return o;
    } else if (t == "ROWCOMPAREEXPR") {
      const Value* ops = n.field("opnos");
      if (!ops || ops->kind != Value::Kind::List || ops->items.empty() || ops->items[0].text != "o")
        return refuse(Kind::Unknown, 0, n, "the member opnos of ROWCOMPAREEXPR");
      for (std::size_t i = 1; i < ops->items.size(); ++i)
        if (!a_.operators.contains(oid_of(ops->items[i].text)))
          return refuse(Kind::Operator, oid_of(ops->items[i].text), n);
    } else if (t == "WINDOWCLAUSE") {
      for (const std::string_view member : {"startInRangeFunc", "endInRangeFunc"})
        if (const auto f = n.token(member); f != "0" && !a_.in_range.contains(oid_of(f)))
          return refuse(Kind::Function, oid_of(f), n);
    } else if (t == "TABLESAMPLECLAUSE") {
      if (!a_.samplers.contains(oid_of(n.token("tsmhandler"))))
        return refuse(Kind::Sampler, oid_of(n.token("tsmhandler")), n);
    } else if (t == "COERCETODOMAIN") {
      if (!a_.domains.contains(oid_of(n.token("resulttype"))))
        return refuse(Kind::Domain, oid_of(n.token("resulttype")), n);
    }
    return {};
  }

  const PostgresAllowed& a_;
  std::vector<std::string_view> members_;  // the members walked into, outermost first
  std::uint32_t view_ = 0, policy_ = 0;
};

std::vector<std::string> lowered(std::span<const std::string_view> words) {
  std::vector<std::string> out;
  for (std::string_view w : words) out.push_back(text::to_lower(w));
  return out;
}

// A text[] literal of `words`, each double-quoted.
std::string array_literal(const std::vector<std::string>& words) {
  std::string out = "{";
  for (const auto& w : words) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : w) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

}  // namespace

std::expected<PostgresAllowed, QueryError> read_postgres_allowed(Session& session) {
  std::vector<std::string> functions;
  for (const auto& g : kPostgresQueries.allowed_functions)
    for (const auto& f : lowered(g.words)) functions.push_back(f);
  std::vector<std::string> operators;
  for (std::string_view op : kPostgresTree.operators)
    if (!std::isalpha(static_cast<unsigned char>(op[0]))) operators.emplace_back(op);
  const std::vector<Param> params{array_literal(functions), array_literal(operators),
                                  array_literal(lowered(kPostgresTree.sample_methods))};
  auto rows =
      run_all(session,
              "WITH c AS (SELECT 'pg_catalog'::pg_catalog.regnamespace AS n) "
              "SELECT 'f', p.oid::pg_catalog.int8, 0::pg_catalog.int8 FROM pg_catalog.pg_proc p, c "
              "WHERE p.pronamespace = c.n AND p.proname = ANY ($1::pg_catalog.text[]) "
              "UNION ALL SELECT 'c', k.castfunc::pg_catalog.int8, 0 FROM pg_catalog.pg_cast k "
              "JOIN pg_catalog.pg_proc p ON p.oid = k.castfunc, c WHERE p.pronamespace = c.n "
              "UNION ALL SELECT 'o', o.oid::pg_catalog.int8, o.oprcode::pg_catalog.oid::pg_catalog.int8 "
              "FROM pg_catalog.pg_operator o, c WHERE o.oprnamespace = c.n AND o.oprname = ANY ($2::pg_catalog.text[]) "
              "UNION ALL SELECT 's', p.oid::pg_catalog.int8, 0 FROM pg_catalog.pg_proc p, c "
              "WHERE p.pronamespace = c.n AND p.proname = ANY ($3::pg_catalog.text[]) "
              "AND p.prorettype = 'pg_catalog.tsm_handler'::pg_catalog.regtype "
              "UNION ALL SELECT 'r', p.oid::pg_catalog.int8, 0 FROM pg_catalog.pg_proc p, c "
              "WHERE p.pronamespace = c.n AND p.proname = 'in_range' "
              "UNION ALL SELECT 'd', t.oid::pg_catalog.int8, 0 FROM pg_catalog.pg_type t "
              "JOIN pg_catalog.pg_namespace s ON s.oid = t.typnamespace "
              "WHERE t.typtype = 'd' AND s.nspname IN ('pg_catalog', 'information_schema')",
              params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  PostgresAllowed a;
  const auto& [columns, block] = *rows;
  for (std::size_t r = 0; r < block.rows(); ++r) {
    auto text_of = [&](std::size_t c) {
      return std::string(block.cell(r, c).bytes);  // text in binary form is its own bytes
    };
    auto number = [&](std::size_t c) {
      const std::string_view b = block.cell(r, c).bytes;
      std::uint64_t v = 0;
      for (unsigned char ch : b) v = v << 8 | ch;  // int8 in network order
      return static_cast<std::uint32_t>(v);
    };
    const std::string kind = text_of(0);
    const std::uint32_t oid = number(1);
    if (kind == "f") a.functions.insert(oid);
    if (kind == "c") a.casts.insert(oid);
    if (kind == "o") a.operators.emplace(oid, number(2));
    if (kind == "s") a.samplers.insert(oid);
    if (kind == "r") a.in_range.insert(oid);
    if (kind == "d") a.domains.insert(oid);
  }
  return a;
}

std::expected<void, AnalysedRefusal> check_postgres_analysed(std::string_view tree, const PostgresAllowed& allowed) {
  Tokens t(tree);
  auto list = read_value(t, 0);
  const bool one = list && list->kind == Value::Kind::List && list->items.size() == 1 &&
                   list->items[0].kind == Value::Kind::Node && list->items[0].text == "QUERY" && t.peek().empty();
  if (!list || !one)
    return std::unexpected(AnalysedRefusal{.kind = AnalysedRefusal::Kind::Unknown,
                                           .what = list ? "other than one query" : "text it does not read"});
  return Walk(allowed).value(list->items[0]);
}

bool same_postgres_reading(std::string_view a, std::string_view b) {
  Tokens x(a), y(b);
  auto next = [](Tokens& t) {
    for (;;) {
      const std::string_view tok = t.next();
      if (tok != ":location" && tok != ":stmt_location" && tok != ":stmt_len") return tok;
      t.next();
    }
  };
  for (;;) {
    const std::string_view p = next(x), q = next(y);
    if (p != q) return false;
    if (p.empty()) return true;
  }
}

bool postgres_utility_reading(std::string_view tree) {
  Tokens t(tree);
  for (const std::string_view expected : {"(", "{", "QUERY", ":commandType", "6"})
    if (t.next() != expected) return false;
  return true;
}

std::string postgres_refusal_text(Session& session, const AnalysedRefusal& r, std::string_view statement,
                                  std::string_view query) {
  using Kind = AnalysedRefusal::Kind;
  auto name = [&](std::string_view sql) {
    const std::vector<Param> params{std::to_string(r.oid)};
    auto row = first_row(session, sql, params);
    return row && !row->empty() ? *row : std::vector<std::string>{"(oid " + std::to_string(r.oid) + ")"};
  };
  // Where it stands: in the user's own text, else the clause it stands in.
  std::string where;
  const std::size_t from = statement.find(query);
  if (r.location >= 0 && from != std::string_view::npos && static_cast<std::size_t>(r.location) >= from &&
      static_cast<std::size_t>(r.location) < from + query.size())
    where = " (" + query_position(query, static_cast<std::size_t>(r.location) - from) + ")";
  else if (!r.clause.empty() && r.view == 0)
    where = " (in " + r.clause + ")";
  // What the query would do, why it may not (in short, and in full with what to do instead).
  std::string object, why, reason;
  switch (r.kind) {
    case Kind::Function: {
      const auto f = name(
          "SELECT n.nspname::pg_catalog.text, p.proname::pg_catalog.text, "
          "pg_catalog.oidvectortypes(p.proargtypes) FROM pg_catalog.pg_proc p "
          "JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace WHERE p.oid = $1::pg_catalog.oid");
      object = f.size() == 3 ? f[0] + "." + f[1] + "(" + f[2] + ")" : f[0];
      const WordGroup* g =
          f.size() == 3 && f[0] == "pg_catalog" ? group_of(kPostgresQueries.functions, text::to_upper(f[1])) : nullptr;
      why = g ? std::string(g->reason) : "is not one of the built-in functions a custom query may call";
      reason = g ? "it " + std::string(g->reason) + "; " + std::string(kRefusedFunctionAdvice)
                 : "PostgreSQL resolves the call written there to this function, and " +
                       std::string(kAllowedFunctionsWording);
      object = "call " + object;
      break;
    }
    case Kind::Operator: {
      const auto o = name(
          "SELECT n.nspname::pg_catalog.text, o.oprname::pg_catalog.text, "
          "pg_catalog.format_type(o.oprleft, NULL), pg_catalog.format_type(o.oprright, NULL) "
          "FROM pg_catalog.pg_operator o JOIN pg_catalog.pg_namespace n ON n.oid = o.oprnamespace "
          "WHERE o.oid = $1::pg_catalog.oid");
      object = "use the operator " + (o.size() == 4 ? o[0] + "." + o[1] + " (" + o[2] + ", " + o[3] + ")" : o[0]);
      why = "is not one of the built-in operators a custom query may use";
      reason = o.size() == 4 && o[0] != "pg_catalog"
                   ? "PostgreSQL resolves the operation written there to this operator of schema " + o[0] +
                         " (an extension's or a user's, for its own types), not a built-in one; " +
                         std::string(kAllowedOperatorsWording) + " (compare such a column cast to text)"
                   : std::string(kAllowedOperatorsWording);
      break;
    }
    case Kind::Sampler:
      object = "sample a table with " + name("SELECT $1::pg_catalog.oid::pg_catalog.regproc::pg_catalog.text")[0];
      why = reason = "only BERNOULLI and SYSTEM may be used";
      break;
    case Kind::Domain:
      object = "cast to the domain " + name("SELECT $1::pg_catalog.oid::pg_catalog.regtype::pg_catalog.text")[0];
      why = "may check values with functions of a user's own";
      reason = "a domain's constraints " + why + "; cast to its base type";
      break;
    case Kind::Statement:
      return "Custom query must only read data: PostgreSQL reads " + r.what + " in it; write one SELECT.";
    case Kind::Unknown: {
      // The reading's node kinds and members are those of PostgreSQL 15 and earlier; a later server
      // adds members to every query, so say that rather than ask for a simpler query.
      auto v = first_row(session,
                         "SELECT pg_catalog.current_setting('server_version_num'), "
                         "pg_catalog.current_setting('server_version')",
                         {});
      if (v && v->size() == 2 && std::atol((*v)[0].c_str()) >= 160000)
        return "Custom query cannot be checked: custom queries are checked against how PostgreSQL 15 and earlier "
               "read a query, and this server is PostgreSQL " +
               (*v)[1] + ", whose reading holds " + r.what +
               ", which this check does not know; choose the table by name instead of a custom query.";
      return "Custom query cannot be checked: PostgreSQL's reading of it holds " + r.what +
             ", which this check does not know; write it more simply.";
    }
  }
  if (r.view != 0) {
    const std::vector<Param> params{std::to_string(r.view)};
    auto v = first_row(session, "SELECT $1::pg_catalog.oid::pg_catalog.regclass::pg_catalog.text", params);
    const std::string relation = v && !v->empty() ? (*v)[0] : "(oid " + std::to_string(r.view) + ")";
    const bool policy = r.clause == "a row security policy";
    return "Custom query may not read the " + std::string(policy ? "table " : "view ") + relation + ": " +
           (policy ? "a row security policy on it would " : "its definition would ") + object + ", which " + why +
           "; read the tables it reads directly, or ask its owner for one that does not.";
  }
  return "Custom query may not " + object + where + ": " + reason + ".";
}

}  // namespace kv::database
