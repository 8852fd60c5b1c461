#include "database/postgres/postgres_analysed.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/text.h"
#include "database/catalogue.h"
#include "database/postgres/json_events.h"
#include "database/postgres/postgres_node_text.h"
#include "database/postgres/postgres_parse_check.h"
#include "database/postgres/postgres_parser.h"
#include "database/postgres/postgres_reached_objects.h"
#include "database/postgres/postgres_tables.h"
#include "database/query_dialect.h"
#include "database/query_lexer.h"

namespace kv::database {

namespace {

using Kind = AnalysedRefusal::Kind;
using Holder = AnalysedRefusal::Holder;

// Objects made when the database was created (the catalogue's own) have OIDs below this one.
constexpr std::uint32_t kFirstUserObject = 16384;

// Trees nested deeper than this are refused: the parser's own bound on a query's nesting keeps
// every query a custom query may be well inside it.
constexpr std::size_t kMaxDepth = 4000;

std::uint32_t number_of(std::string_view token) {
  std::uint32_t v = 0;
  const auto r = std::from_chars(token.data(), token.data() + token.size(), v);
  return r.ec == std::errc() && r.ptr == token.data() + token.size() ? v : 0;
}

// What a node kind names: the rule its identity members are held to. Kinds a SELECT's analysed
// tree holds on PostgreSQL 13 to 18, under each version's name (13 and 14 print some shorter).
enum class Rule : std::uint8_t {
  None,
  Query,
  RangeEntry,
  Function,
  Aggregate,
  Window,
  Operator,
  SortGroup,
  Cycle,
  RowCompare,
  WindowClause,
  Sample
};
struct KindRule {
  std::string_view name;
  Rule rule;
  // Its members that name a type a value is made in (see `makes`), split by spaces.
  std::string_view makes = {};
};
constexpr KindRule kKinds[] = {
    {"QUERY", Rule::Query},
    {"RANGETBLENTRY", Rule::RangeEntry},
    {"RTE", Rule::RangeEntry},
    {"RTEPERMISSIONINFO", Rule::None},
    {"ALIAS", Rule::None},
    {"JOINEXPR", Rule::None},
    {"FROMEXPR", Rule::None},
    {"RANGETBLREF", Rule::None},
    {"TARGETENTRY", Rule::None},
    {"COMMONTABLEEXPR", Rule::None},
    {"CTESEARCHCLAUSE", Rule::None},
    {"CTECYCLECLAUSE", Rule::Cycle},
    {"SORTGROUPCLAUSE", Rule::SortGroup},
    {"GROUPINGSET", Rule::None},
    {"WINDOWCLAUSE", Rule::WindowClause},
    {"SETOPERATIONSTMT", Rule::None},
    {"RANGETBLFUNCTION", Rule::None, "funccoltypes"},
    {"TABLESAMPLECLAUSE", Rule::Sample},
    {"TABLEFUNC", Rule::None, "coltypes"},
    {"VAR", Rule::None},
    {"CONST", Rule::None},
    {"PARAM", Rule::None},
    {"AGGREF", Rule::Aggregate},
    {"GROUPINGFUNC", Rule::None},
    {"WINDOWFUNC", Rule::Window},
    {"SUBSCRIPTINGREF", Rule::None},
    {"FUNCEXPR", Rule::Function},
    {"NAMEDARGEXPR", Rule::None},
    {"OPEXPR", Rule::Operator},
    {"DISTINCTEXPR", Rule::Operator},
    {"NULLIFEXPR", Rule::Operator},
    {"SCALARARRAYOPEXPR", Rule::Operator},
    {"BOOLEXPR", Rule::None},
    {"SUBLINK", Rule::None},
    {"FIELDSELECT", Rule::None},
    {"RELABELTYPE", Rule::None},
    {"COERCEVIAIO", Rule::None, "resulttype"},
    {"ARRAYCOERCEEXPR", Rule::None, "resulttype"},
    {"CONVERTROWTYPEEXPR", Rule::None},
    {"COLLATEEXPR", Rule::None},
    {"COLLATE", Rule::None},
    {"CASEEXPR", Rule::None},
    {"CASE", Rule::None},
    {"CASEWHEN", Rule::None},
    {"WHEN", Rule::None},
    {"CASETESTEXPR", Rule::None},
    {"ARRAYEXPR", Rule::None},
    {"ARRAY", Rule::None},
    {"ROWEXPR", Rule::None},
    {"ROW", Rule::None},
    {"ROWCOMPAREEXPR", Rule::RowCompare},
    {"ROWCOMPARE", Rule::RowCompare},
    {"COALESCEEXPR", Rule::None},
    {"COALESCE", Rule::None},
    {"MINMAXEXPR", Rule::None},
    {"MINMAX", Rule::None},
    {"SQLVALUEFUNCTION", Rule::None},
    {"XMLEXPR", Rule::None, "type"},
    {"NULLTEST", Rule::None},
    {"BOOLEANTEST", Rule::None},
    {"COERCETODOMAIN", Rule::None, "resulttype"},
    {"COERCETODOMAINVALUE", Rule::None},
    // SQL/JSON (16 and later): the functions they call are nodes of their own, checked as such.
    {"JSONFORMAT", Rule::None},
    {"JSONRETURNING", Rule::None, "typid"},
    {"JSONVALUEEXPR", Rule::None},
    {"JSONCONSTRUCTOREXPR", Rule::None},
    {"JSONISPREDICATE", Rule::None},
    {"JSONEXPR", Rule::None},
    {"JSONBEHAVIOR", Rule::None},
    {"JSONTABLEPATH", Rule::None},
    {"JSONTABLEPATHSCAN", Rule::None},
    {"JSONTABLESIBLINGJOIN", Rule::None},
};

const KindRule* rule_of(std::string_view kind) {
  static const std::unordered_map<std::string_view, const KindRule*> kByName = [] {
    std::unordered_map<std::string_view, const KindRule*> m;
    for (const auto& k : kKinds) m.emplace(k.name, &k);
    return m;
  }();
  const auto found = kByName.find(kind);
  return found == kByName.end() ? nullptr : found->second;
}

// The members whose values a rule reads (besides the types).
constexpr std::string_view kReadMembers[] = {
    "commandType", "utilityStmt",     "resultRelation",   "hasModifyingCTE", "hasForUpdate", "rtekind",
    "relid",       "relkind",         "funcid",           "funcformat",      "aggfnoid",     "winfnoid",
    "opno",        "opfuncid",        "hashfuncid",       "negfuncid",       "opnos",        "eqop",
    "sortop",      "cycle_mark_neop", "startInRangeFunc", "endInRangeFunc",  "tsmhandler",   "location"};
// The members that name a type a value is made in, where the domains it reaches have their
// checks run, each of the kinds it is marked on (`makes`): a column definition's (json_to_record's,
// XMLTABLE's and JSON_TABLE's columns, made from text or JSON by the type's input or the domain's
// checks), a SQL/JSON RETURNING type or XMLSERIALIZE's, and the result of a coercion (a coercion
// through text runs the type's input function, one to a domain its checks). A value only read or
// passed on makes nothing: a constant's (made when the text was parsed, which holds only text
// constants and the server's own types' ones: postgres_quoted_texts.h), a column's own type, the
// common type of COALESCE, GREATEST, a CASE, a set operation, a VALUES list or a WITH query's
// column (each value coerced into it is a node of its own), an operator's or a function's result,
// an aggregate's arguments, a relabelling or a field read.
bool makes(const KindRule& k, std::string_view member) {
  for (std::size_t at = 0; at < k.makes.size();) {
    const std::size_t end = std::min(k.makes.find(' ', at), k.makes.size());
    if (k.makes.substr(at, end - at) == member) return true;
    at = end + 1;
  }
  return false;
}

// The members that name the type of a value read or passed on (besides those above), whose casts
// and range functions a built-in may call (postgres_reached_objects.h).
constexpr std::string_view kValueTypeMembers[] = {"vartype",     "funcresulttype", "aggtype",        "wintype",
                                                  "casetype",    "array_typeid",   "element_typeid", "refcontainertype",
                                                  "refelemtype", "refrestype",     "typeId",         "consttype",
                                                  "resulttype",  "opresulttype",   "paramtype",      "coalescetype",
                                                  "minmaxtype",  "row_typeid",     "type",           "typid",
                                                  "coltypes",    "funccoltypes",   "ctecoltypes",    "cycle_mark_type",
                                                  "colTypes",    "aggargtypes",    "aggtranstype"};

// The members of the node kinds above, as PostgreSQL 13 to 18 print them, that were reviewed as
// naming no object that runs and making no value, split by spaces: flags, counts, positions,
// names, collations (which run nothing of a user's), operator families (their operators are named
// where used), subnodes (walked as nodes of their own), and the types of values only read or
// passed on (see `makes`). A member of none of these lists is one a newer server added: the
// reader tests hold every version's trees to them.
constexpr std::string_view kNamesNothing =
    "absent_on_null aggargtypes aggcollid aggdirectargs aggdistinct aggfilter aggkind agglevelsup aggno aggorder "
    "aggpresorted aggsplit aggstar aggtransno aggtranstype aggtype aggvariadic alias aliascolnames aliasname all arg "
    "arg_names argisrow argnumber args array_collid array_typeid boolop booltesttype btype canSetTag "
    "casecollid casetype checkAsUser child cmptype coalescecollid coalescetype coerce coerceformat coercion "
    "colCollations "
    "colcollations coldefexprs colexprs coltypes collation collOid colMax colMin colnames cols colTypes colTypmods "
    "coltypmods "
    "column_name colvalexprs constbyval constcollid constisnull constlen constraintDeps consttype consttypmod "
    "constvalue content copiedOrder ctecolcollations ctecolnames ctecoltypes ctecoltypmods ctelevelsup cteList "
    "ctematerialized ctename ctequery cterecursive cterefcount cycle_clause cycle_col_list "
    "cycle_mark_collation cycle_mark_column cycle_mark_default cycle_mark_type cycle_mark_typmod cycle_mark_value "
    "cycle_path_column defresult distinctClause docexpr element_typeid elements elemexpr encoding endOffset "
    "eref errorOnError expr extraUpdatedCols fieldnum format format_type formatted_expr frameOptions "
    "fromlist func funccolcollations funccolcount funccollid funccolnames funccoltypes funccoltypmods funcexpr "
    "funcordinality funcparams funcresulttype funcretset functions functype funcvariadic groupClause "
    "groupClauses groupDistinct groupexprs groupingSets hasAggs hasDistinctOn hasGroupRTE hashable "
    "hasRecursive hasRowSecurity hasSubLinks hasTargetSRFs hasWindowFuncs havingQual indent inFromCl inh "
    "inputcollid inputcollids inRangeAsc inRangeColl inRangeNullsFirst insertedCols isNatural isReturn "
    "item_type join_using_alias joinaliasvars joinleftcols joinmergedcols joinrightcols jointree jointype "
    "kind larg largs lateral limitCount limitOffset limitOption list_end list_start mergeActionList "
    "mergeJoinCondition mergeTargetRelation mergeUseOuterJoin minmaxcollid minmaxtype multidims name named_args "
    "notnulls ns_names ns_uris nulls_first nulltesttype omit_quotes on_empty on_error onConflict op opcollid "
    "operName opfamilies opresulttype opretset orderClause ordinalitycol override paramcollid paramid paramkind "
    "paramtype paramtypmod partitionClause passing_names passing_values passingvalexprs path path_spec perminfoindex "
    "plan quals querySource rarg rargs raw_expr rctype refassgnexpr refcollid refcontainertype refelemtype "
    "refexpr reflowerindexpr refname refrestype refs reftypmod refupperindexpr relabelformat rellockmode "
    "repeatable requiredPerms resjunk resname resno resorigcol resorigtbl ressortgroupref result "
    "resultcollid resulttype resulttypmod returning returningList returningNewAlias returningOldAlias reverse_sort "
    "row_format row_typeid rowexpr rowMarks rtable rteperminfos rtindex runCondition search_breadth_first "
    "search_clause "
    "search_col_list search_seq_column security_barrier securityQuals selectedCols self_reference "
    "setOperations sortClause startOffset stmt_len stmt_location subLinkId subLinkType subquery subselect "
    "tablefunc tablesample targetList testexpr tleSortGroupRef type typeId typid typeMod typmod unique unique_keys "
    "updatedCols use_io_coercion use_json_coercion useOr usingClause value values_lists varattno varattnosyn "
    "varcollid varlevelsup varno varnosyn varnullingrels varreturningtype vartype vartypmod winagg wincollid "
    "windowClause winref winstar wintype withCheckOptions wrapper xmloption";

// What a member's values are read for: a bit each.
constexpr std::uint8_t kRead = 1, kType = 2, kValue = 4;
std::uint8_t member_use(std::string_view name) {
  static const std::unordered_map<std::string_view, std::uint8_t> kUses = [] {
    std::unordered_map<std::string_view, std::uint8_t> m;
    for (std::string_view n : kReadMembers) m[n] |= kRead;
    for (std::string_view n : kValueTypeMembers) m[n] |= kValue;
    return m;
  }();
  const auto found = kUses.find(name);
  return found == kUses.end() ? 0 : found->second;
}

bool reviewed_as_naming_nothing(std::string_view name) {
  static const std::unordered_set<std::string_view> kReviewed = [] {
    std::unordered_set<std::string_view> names;
    for (std::size_t at = 0; at < kNamesNothing.size();) {
      const std::size_t end = std::min(kNamesNothing.find(' ', at), kNamesNothing.size());
      names.insert(kNamesNothing.substr(at, end - at));
      at = end + 1;
    }
    return names;
  }();
  return kReviewed.contains(name);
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
      {"setOperations", "UNION, INTERSECT or EXCEPT"},
  };
  for (const auto& [m, words] : kClauses)
    if (m == member) return words;
  return {};
}

// Objects a tree reaches whose own trees are read next, each once.
struct Reached {
  std::unordered_set<std::uint32_t> seen_relations, seen_types, seen_values;
  std::vector<std::uint32_t> views, tables, types;  // not yet read
  std::vector<std::uint32_t> values;                // types of values read or made, not yet read

  void relation(std::uint32_t oid, std::string_view relkind) {
    if (oid < kFirstUserObject || !seen_relations.insert(oid).second) return;
    if (relkind == "v") views.push_back(oid);
    if (relkind == "r" || relkind == "p" || relkind == "m" || relkind == "f") tables.push_back(oid);
  }
  void type(std::uint32_t oid) {
    if (oid >= kFirstUserObject && seen_types.insert(oid).second) types.push_back(oid);
  }
  void value(std::uint32_t oid) {
    if (oid >= kFirstUserObject && seen_values.insert(oid).second) values.push_back(oid);
  }
  bool pending() const { return !views.empty() || !tables.empty() || !types.empty() || !values.empty(); }
};

// One tree's walk: the events of read_node_text.
// An object a tree names by OID, to be resolved in the catalogue, with what its refusal says.
enum class Use : std::uint8_t { Call, CallOrCast, Operator, Sampler, InRange };
struct Reference {
  Use use;
  std::uint32_t oid;
  std::uint32_t code;  // an operator's function as the tree names it (0: none)
  AnalysedRefusal refusal;
};

class TreeCheck {
 public:
  TreeCheck(Holder holder, std::uint32_t holder_oid, Reached& reached, std::vector<Reference>& references)
      : holder_(holder), holder_oid_(holder_oid), reached_(reached), references_(references) {}

  std::expected<void, AnalysedRefusal> node(std::string_view kind) {
    if (stack_.size() >= kMaxDepth) return refuse(Kind::Unknown, 0, "a reading nested too deeply");
    const KindRule* k = rule_of(kind);
    if (!k) return refuse(Kind::Unknown, 0, "a node of kind " + std::string(kind));
    if (stack_.empty() || (stack_.size() == 1 && !stack_[0].node)) ++top_nodes_;
    if (holder_ == Holder::Statement && stack_.size() == 1 && k->rule != Rule::Query)
      return refuse(Kind::Statement, 0, "other than one query");
    push(true, k->rule, k);
    return {};
  }
  std::expected<void, AnalysedRefusal> member(std::string_view name) {
    Frame& f = stack_.back();
    f.member = name;
    f.use = member_use(name);
    if (f.kind && makes(*f.kind, name)) f.use |= kType;
    return {};
  }
  std::expected<void, AnalysedRefusal> list() {
    if (stack_.size() >= kMaxDepth) return refuse(Kind::Unknown, 0, "a reading nested too deeply");
    push(false, Rule::None);
    return {};
  }
  std::expected<void, AnalysedRefusal> end_list() {
    pop();
    return {};
  }
  std::expected<void, AnalysedRefusal> token(std::string_view t) {
    Frame* owner = nullptr;
    for (auto f = stack_.rbegin(); f != stack_.rend(); ++f)
      if (f->node) {
        owner = &*f;
        break;
      }
    if (!owner || owner->use == 0) return {};
    if (owner->use & kType) reached_.type(number_of(t));
    if (owner->use & (kType | kValue)) reached_.value(number_of(t));
    if (owner->use & kRead) owner->values.emplace_back(owner->member, t);
    return {};
  }
  std::expected<void, AnalysedRefusal> end_node() {
    auto checked = check(stack_.back());
    pop();
    return checked;
  }
  AnalysedRefusal malformed() const {
    AnalysedRefusal r{.kind = Kind::Unknown, .holder = holder_, .holder_oid = holder_oid_};
    r.what = "text it does not read";
    return r;
  }

  std::expected<void, AnalysedRefusal> finish() const {
    if (holder_ == Holder::Statement && top_nodes_ != 1) return refuse(Kind::Statement, 0, "other than one query");
    return {};
  }

 private:
  using Values = std::vector<std::pair<std::string_view, std::string_view>>;  // (member, token) as read
  struct Frame {
    bool node;
    Rule rule;
    const KindRule* kind;
    std::string_view member;  // the member being read, and what its values are read for
    std::uint8_t use;
    Values values;

    std::string_view value(std::string_view m) const {
      for (const auto& [n, v] : values)
        if (n == m) return v;
      return {};
    }
  };

  // Frames' lists of values are kept for the next frame, so that a tree of many nodes allocates
  // no more of them than its depth.
  void push(bool node, Rule rule, const KindRule* kind = nullptr) {
    Values values;
    if (!spare_.empty()) {
      values = std::move(spare_.back());
      spare_.pop_back();
    }
    stack_.push_back({node, rule, kind, {}, 0, std::move(values)});
  }
  void pop() {
    stack_.back().values.clear();
    spare_.push_back(std::move(stack_.back().values));
    stack_.pop_back();
  }

  std::unexpected<AnalysedRefusal> refuse(Kind kind, std::uint32_t oid, std::string what = {}) const {
    AnalysedRefusal r{.kind = kind, .oid = oid, .holder = holder_, .holder_oid = holder_oid_, .what = std::move(what)};
    if (!stack_.empty() && stack_.back().node && holder_ == Holder::Statement) {
      const std::string_view loc = stack_.back().value("location");
      if (!loc.empty() && loc != "-1") r.location = static_cast<long>(number_of(loc));
    }
    for (auto f = stack_.rbegin(); f != stack_.rend() && r.clause.empty(); ++f)
      if (f->node) r.clause = clause_of(f->member);
    return std::unexpected(std::move(r));
  }

  // A function, operator, sampler or in-range function the node names, each once per tree.
  std::expected<void, AnalysedRefusal> refer(Use use, std::uint32_t oid, Kind kind, std::uint32_t code = 0) {
    if (!referred_.insert({static_cast<std::uint8_t>(use), oid, code}).second) return {};
    references_.push_back({use, oid, code, refuse(kind, oid).error()});
    return {};
  }
  std::expected<void, AnalysedRefusal> function(const Frame& n, std::string_view member) {
    const std::string_view format = n.value("funcformat");
    return refer(format == "1" || format == "2" ? Use::CallOrCast : Use::Call, number_of(n.value(member)),
                 Kind::Function);
  }
  std::expected<void, AnalysedRefusal> operation(const Frame& n, std::string_view member) {
    const std::string_view code = n.value("opfuncid");
    return refer(Use::Operator, number_of(n.value(member)), Kind::Operator, code.empty() ? 0 : number_of(code));
  }

  // What a node itself names, once its members are read.
  std::expected<void, AnalysedRefusal> check(const Frame& n) {
    switch (n.rule) {
      case Rule::None:
        return {};
      case Rule::Query:
        if (n.value("commandType") != "1" || n.value("utilityStmt") != "<>" || n.value("resultRelation") != "0")
          return refuse(Kind::Statement, 0, "a statement other than SELECT");
        if (n.value("hasModifyingCTE") != "false") return refuse(Kind::Statement, 0, "a WITH that changes data");
        if (n.value("hasForUpdate") != "false") return refuse(Kind::Statement, 0, "a locking clause");
        return {};
      case Rule::RangeEntry: {
        // Relations, subqueries, joins, functions, table functions, VALUES, WITH items, results
        // without FROM and (18) grouping; a tuple store of a trigger is none of a query's.
        const std::string_view kind = n.value("rtekind");
        if (kind.size() != 1 || kind[0] < '0' || kind[0] > '9' || kind[0] == '7')
          return refuse(Kind::Unknown, 0, "a range table entry of kind " + std::string(kind));
        if (kind == "0") reached_.relation(number_of(n.value("relid")), n.value("relkind"));
        return {};
      }
      case Rule::Function:
        return function(n, "funcid");
      case Rule::Aggregate:
        return function(n, "aggfnoid");
      case Rule::Window:
        return function(n, "winfnoid");
      case Rule::Operator:
        if (auto o = operation(n, "opno"); !o) return o;
        for (const std::string_view later : {"hashfuncid", "negfuncid"})
          if (const auto v = n.value(later); !v.empty() && v != "0")
            return refuse(Kind::Unknown, 0, "the member " + std::string(later));
        return {};
      case Rule::SortGroup:
        for (const std::string_view member : {"eqop", "sortop"})
          if (const auto v = n.value(member); !v.empty() && v != "0")
            if (auto o = refer(Use::Operator, number_of(v), Kind::Operator); !o) return o;
        return {};
      case Rule::Cycle:
        return refer(Use::Operator, number_of(n.value("cycle_mark_neop")), Kind::Operator);
      case Rule::RowCompare: {
        bool any = false;
        for (const auto& [m, v] : n.values) {
          if (m != "opnos" || v == "o") continue;
          any = true;
          if (auto o = refer(Use::Operator, number_of(v), Kind::Operator); !o) return o;
        }
        if (!any) return refuse(Kind::Unknown, 0, "the member opnos");
        return {};
      }
      case Rule::WindowClause:
        for (const std::string_view member : {"startInRangeFunc", "endInRangeFunc"})
          if (const auto f = n.value(member); !f.empty() && f != "0")
            if (auto r = refer(Use::InRange, number_of(f), Kind::Function); !r) return r;
        return {};
      case Rule::Sample:
        return refer(Use::Sampler, number_of(n.value("tsmhandler")), Kind::Sampler);
    }
    return {};
  }

  Holder holder_;
  std::uint32_t holder_oid_;
  Reached& reached_;
  std::vector<Reference>& references_;
  std::set<std::tuple<std::uint8_t, std::uint32_t, std::uint32_t>> referred_;
  std::vector<Frame> stack_;
  std::vector<Values> spare_;
  int top_nodes_ = 0;
};

std::expected<void, AnalysedRefusal> check_tree(std::string_view tree, Holder holder, std::uint32_t holder_oid,
                                                Reached& reached, std::vector<Reference>& references) {
  TreeCheck walk(holder, holder_oid, reached, references);
  if (auto r = read_node_text<TreeCheck, AnalysedRefusal>(tree, walk); !r) return r;
  return walk.finish();
}

// What a round resolves: the functions ($1) and operators ($2) the trees named, by OID (their
// names, whether they stand in pg_catalog, a function's being a cast's or a table-sample
// handler, an operator's function), and the stored trees of what they reached: the views' queries
// ($3); the conditions of every row security policy for reading on the tables ($4) that have row
// security on, and the tables' virtual generated columns; the checks of every domain the types
// ($5) reach, through array elements, a domain's base type, a composite's columns and a range's or
// multirange's subtype. Rows: kind, OID, name, flags, operator's function, tree.
//
// Every policy for reading is judged, whichever roles it names: which of them the server applies
// depends on the role that reads the table, and through a view that is the view's owner (unless
// the view is security_invoker), not this session's role, a superuser or a role with BYPASSRLS
// reading through another role's view included. Judging them all never lets one run unjudged.
//
// Every operator is the catalogue's, named as such, and every function is pg_catalog's: the
// user's search path, where another role may have put an operator or function of the same
// signature, decides nothing here.
// After the types' reach (reached_types), which it holds as $5.
constexpr std::string_view kRoundAfterReach =
    ", "
    "c AS (SELECT 'pg_catalog'::pg_catalog.regnamespace::pg_catalog.oid AS n, "
    "'pg_catalog.tsm_handler'::pg_catalog.regtype::pg_catalog.oid AS h) "
    "SELECT 'f', p.oid::pg_catalog.int8, p.proname::pg_catalog.text, "
    "((p.pronamespace OPERATOR(pg_catalog.=) c.n)::pg_catalog.int4 OPERATOR(pg_catalog.+) (2 OPERATOR(pg_catalog.*) "
    "(EXISTS (SELECT 1 FROM pg_catalog.pg_cast k WHERE k.castfunc OPERATOR(pg_catalog.=) p.oid))::pg_catalog.int4) "
    "OPERATOR(pg_catalog.+) (4 OPERATOR(pg_catalog.*) "
    "(p.prorettype OPERATOR(pg_catalog.=) c.h)::pg_catalog.int4))::pg_catalog.int8, "
    "0::pg_catalog.int8, NULL::pg_catalog.text FROM pg_catalog.pg_proc p, c "
    "WHERE p.oid OPERATOR(pg_catalog.=) ANY ($1::pg_catalog.oid[]) "
    "UNION ALL SELECT 'o', o.oid::pg_catalog.int8, o.oprname::pg_catalog.text, "
    "(o.oprnamespace OPERATOR(pg_catalog.=) c.n)::pg_catalog.int4::pg_catalog.int8, "
    "o.oprcode::pg_catalog.oid::pg_catalog.int8, NULL "
    "FROM pg_catalog.pg_operator o, c WHERE o.oid OPERATOR(pg_catalog.=) ANY ($2::pg_catalog.oid[]) "
    "UNION ALL SELECT 'v', r.ev_class::pg_catalog.int8, '', 0, 0, r.ev_action::pg_catalog.text "
    "FROM pg_catalog.pg_rewrite r WHERE r.ev_class OPERATOR(pg_catalog.=) ANY ($3::pg_catalog.oid[]) "
    "AND r.rulename OPERATOR(pg_catalog.=) '_RETURN'::pg_catalog.name "
    "UNION ALL SELECT 'p', p.polrelid::pg_catalog.int8, '', 0, 0, p.polqual::pg_catalog.text "
    "FROM pg_catalog.pg_policy p JOIN pg_catalog.pg_class t ON t.oid OPERATOR(pg_catalog.=) p.polrelid "
    "WHERE p.polrelid OPERATOR(pg_catalog.=) ANY ($4::pg_catalog.oid[]) AND p.polqual IS NOT NULL "
    "AND p.polcmd OPERATOR(pg_catalog.=) ANY ('{r,*}'::pg_catalog.\"char\"[]) AND t.relrowsecurity "
    "UNION ALL SELECT 'g', d.adrelid::pg_catalog.int8, '', 0, 0, d.adbin::pg_catalog.text FROM pg_catalog.pg_attrdef d "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid OPERATOR(pg_catalog.=) d.adrelid "
    "AND a.attnum OPERATOR(pg_catalog.=) d.adnum "
    "WHERE d.adrelid OPERATOR(pg_catalog.=) ANY ($4::pg_catalog.oid[]) "
    "AND a.attgenerated OPERATOR(pg_catalog.=) 'v'::pg_catalog.\"char\" "
    "UNION ALL SELECT 'd', c.contypid::pg_catalog.int8, '', 0, 0, c.conbin::pg_catalog.text "
    "FROM pg_catalog.pg_constraint c WHERE c.contypid OPERATOR(pg_catalog.=) ANY (SELECT t FROM reach) "
    "AND c.contype OPERATOR(pg_catalog.=) 'c'::pg_catalog.\"char\" AND c.conbin IS NOT NULL";

const std::string& round_query() {
  static const std::string query = "WITH RECURSIVE " + reached_types("$5") + std::string(kRoundAfterReach);
  return query;
}

// The objects read from the catalogue beyond the trees (postgres_reached_objects.h) as holders, in
// the same order, and back.
static_assert(static_cast<int>(Holder::Range) - static_cast<int>(Holder::Index) ==
              static_cast<int>(ReachedObject::Range));
Holder holder_of(ReachedObject o) { return static_cast<Holder>(static_cast<int>(Holder::Index) + static_cast<int>(o)); }
ReachedObject reached_object_of(Holder h) {
  return static_cast<ReachedObject>(static_cast<int>(h) - static_cast<int>(Holder::Index));
}

// A function or operator as the catalogue has it.
struct Resolved {
  std::string name;
  std::uint32_t flags = 0;  // 1: in pg_catalog; 2: a cast's function; 4: a table-sample handler
  std::uint32_t code = 0;   // an operator's function
};
constexpr std::uint32_t kInCatalogue = 1, kCast = 2, kSampleHandler = 4;

// Whether a reference is to what a custom query may use: pg_catalog's functions of the allow-list's
// names (and cast functions where the tree casts; in a row security policy also the catalogue's
// and the settings' reads), operators of its symbols with their own
// function, the BERNOULLI and SYSTEM handlers, in_range.
bool permitted(const Reference& r, const std::unordered_map<std::uint32_t, Resolved>& functions,
               const std::unordered_map<std::uint32_t, Resolved>& operators) {
  const auto& table = r.use == Use::Operator ? operators : functions;
  const auto found = table.find(r.oid);
  if (found == table.end() || !(found->second.flags & kInCatalogue)) return false;
  const Resolved& o = found->second;
  switch (r.use) {
    case Use::Call:
    case Use::CallOrCast:
      return group_of(kPostgresQueries.allowed_functions, text::to_upper(o.name)) ||
             (r.use == Use::CallOrCast && (o.flags & kCast)) ||
             (r.refusal.holder == Holder::Policy &&
              group_of(kPostgresAllowedNames.policy_functions, text::to_upper(o.name)));
    case Use::Operator:
      return !o.name.empty() && !std::isalpha(static_cast<unsigned char>(o.name[0])) &&
             listed(kPostgresAllowedNames.operators, o.name) && (r.code == 0 || r.code == o.code);
    case Use::Sampler:
      return (o.flags & kSampleHandler) && listed(kPostgresAllowedNames.sample_methods, text::to_upper(o.name));
    case Use::InRange:
      return o.name == "in_range";
  }
  return false;
}

std::uint32_t int8_cell(const Cell& c) {
  std::uint64_t v = 0;
  for (unsigned char ch : c.bytes) v = v << 8 | ch;  // int8 in network order
  return static_cast<std::uint32_t>(v);
}

// An oid[] literal.
std::string oid_array(const std::vector<std::uint32_t>& oids) {
  return "{" + text::join(oids, ",", [](std::uint32_t o) { return std::to_string(o); }) + "}";
}

}  // namespace

namespace {

using Failure = std::variant<AnalysedRefusal, QueryError>;

// Resolves what the trees read so far named and reached, and reads and checks the stored trees
// that reaches, round by round until nothing is left.
std::expected<void, Failure> check_rounds(Session& session, Reached& reached, std::vector<Reference>& references) {
  while (!references.empty() || reached.pending()) {
    std::vector<std::uint32_t> functions, operators;
    for (const auto& r : references) (r.use == Use::Operator ? operators : functions).push_back(r.oid);
    const std::vector<Param> params{oid_array(functions), oid_array(operators), oid_array(reached.views),
                                    oid_array(reached.tables), oid_array(reached.types)};
    const std::vector<std::uint32_t> tables = std::move(reached.tables), values = std::move(reached.values);
    reached.views.clear(), reached.tables.clear(), reached.types.clear(), reached.values.clear();
    auto rows = run_all(session, round_query(), params);
    if (!rows) return std::unexpected(Failure(std::move(rows.error())));
    auto attached = read_reached_objects(session, tables, values);
    if (!attached) return std::unexpected(Failure(std::move(attached.error())));
    const RowBlock& block = rows->second;
    std::unordered_map<std::uint32_t, Resolved> resolved_functions, resolved_operators;
    for (std::size_t r = 0; r < block.rows(); ++r) {
      const std::string_view kind = block.cell(r, 0).bytes;  // text in binary form is its own bytes
      if (kind == "f" || kind == "o")
        (kind == "f" ? resolved_functions : resolved_operators)[int8_cell(block.cell(r, 1))] = {
            std::string(block.cell(r, 2).bytes), int8_cell(block.cell(r, 3)), int8_cell(block.cell(r, 4))};
    }
    for (const auto& r : references)
      if (!permitted(r, resolved_functions, resolved_operators)) {
        AnalysedRefusal refusal = r.refusal;
        // An allowed operator whose function the tree names otherwise: that function is refused.
        if (r.use == Use::Operator && r.code != 0)
          if (auto o = resolved_operators.find(r.oid); o != resolved_operators.end() && o->second.code != r.code)
            refusal.kind = Kind::Function, refusal.oid = r.code;
        return std::unexpected(Failure(std::move(refusal)));
      }
    references.clear();
    for (std::size_t r = 0; r < block.rows(); ++r) {
      const std::string_view kind = block.cell(r, 0).bytes;
      if (kind == "f" || kind == "o") continue;
      const Holder holder = kind == "v"   ? Holder::View
                            : kind == "p" ? Holder::Policy
                            : kind == "g" ? Holder::Generated
                                          : Holder::Domain;
      if (auto c = check_tree(block.cell(r, 5).bytes, holder, int8_cell(block.cell(r, 1)), reached, references); !c)
        return std::unexpected(Failure(std::move(c.error())));
    }
    for (const auto& t : attached->trees)
      if (auto c = check_tree(t.tree, holder_of(t.holder), t.holder_oid, reached, references); !c)
        return std::unexpected(Failure(std::move(c.error())));
    for (const auto& f : attached->functions) {
      const AnalysedRefusal refusal{.kind = Kind::Function,
                                    .oid = f.function,
                                    .holder = holder_of(f.holder),
                                    .holder_oid = f.holder_oid,
                                    .clause = f.role};
      references.push_back({Use::Call, f.function, 0, refusal});
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::variant<AnalysedRefusal, QueryError>> check_postgres_reading(Session& session,
                                                                                      std::string_view tree,
                                                                                      std::uint32_t own_view) {
  Reached reached;
  // The view the check made of the statement names itself in its own tree on PostgreSQL 13 to 15
  // (its OLD and NEW entries): that is the tree being read now.
  if (own_view != 0) reached.seen_relations.insert(own_view);
  std::vector<Reference> references;
  if (auto r = check_tree(tree, Holder::Statement, 0, reached, references); !r)
    return std::unexpected(Failure(std::move(r.error())));
  return check_rounds(session, reached, references);
}

std::expected<void, std::variant<AnalysedRefusal, QueryError>> check_postgres_relation_read(Session& session,
                                                                                            std::uint32_t relation,
                                                                                            std::string_view relkind) {
  Reached reached;
  reached.relation(relation, relkind);
  std::vector<Reference> references;
  return check_rounds(session, reached, references);
}

PostgresMemberUse postgres_tree_member_use(std::string_view kind, std::string_view member) {
  const KindRule* k = rule_of(kind);
  if (!k) return PostgresMemberUse::Unknown;
  const std::uint8_t use = member_use(member) | (makes(*k, member) ? kType : 0);
  if (use & kType) return PostgresMemberUse::MadeType;
  if (use & kRead) return PostgresMemberUse::Read;
  return reviewed_as_naming_nothing(member) ? PostgresMemberUse::NamesNothing : PostgresMemberUse::Unknown;
}

std::string postgres_refusal_text(Session& session, const AnalysedRefusal& r, std::string_view statement,
                                  std::size_t statement_at, std::string_view query) {
  auto name = [&](std::string_view sql) {
    const std::vector<Param> params{std::to_string(r.oid)};
    auto row = first_row(session, sql, params);
    return row && !row->empty() ? *row : std::vector<std::string>{"(oid " + std::to_string(r.oid) + ")"};
  };
  // Where it stands: in the user's own text, else the clause it stands in.
  std::string where;
  const std::size_t from = statement.find(query);
  const long at = r.location - static_cast<long>(statement_at) - static_cast<long>(from);
  if (r.location >= 0 && from != std::string_view::npos && at >= 0 && static_cast<std::size_t>(at) < query.size())
    where = " (" + query_position(query, static_cast<std::size_t>(at)) + ")";
  else if (!r.clause.empty() && r.holder == AnalysedRefusal::Holder::Statement)
    where = " (in " + r.clause + ")";
  // What the query would do, why it may not (in short, and in full with what to do instead).
  std::string object, why, reason;
  switch (r.kind) {
    case Kind::Function: {
      const auto f = name(
          "SELECT n.nspname::pg_catalog.text, p.proname::pg_catalog.text, "
          "pg_catalog.oidvectortypes(p.proargtypes) FROM pg_catalog.pg_proc p "
          "JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) p.pronamespace "
          "WHERE p.oid OPERATOR(pg_catalog.=) $1::pg_catalog.oid");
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
          "FROM pg_catalog.pg_operator o JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) o.oprnamespace "
          "WHERE o.oid OPERATOR(pg_catalog.=) $1::pg_catalog.oid");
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
    case Kind::Statement:
      return "Custom query must only read data: PostgreSQL reads " + r.what + " in it; write one SELECT.";
    case Kind::Unknown:
      if (r.holder == AnalysedRefusal::Holder::Statement)
        return "Custom query cannot be checked: PostgreSQL's reading of it holds " + r.what +
               ", which this check does not know; write it more simply.";
      object = "hold " + r.what;
      why = "this check does not know";
      break;
  }
  if (r.holder >= AnalysedRefusal::Holder::Index)
    return reached_object_refusal_text(session, reached_object_of(r.holder), r.holder_oid, r.clause, object, why);
  if (r.holder != AnalysedRefusal::Holder::Statement) {
    const std::vector<Param> params{std::to_string(r.holder_oid)};
    const bool domain = r.holder == AnalysedRefusal::Holder::Domain;
    auto v = first_row(session,
                       domain ? "SELECT $1::pg_catalog.oid::pg_catalog.regtype::pg_catalog.text"
                              : "SELECT $1::pg_catalog.oid::pg_catalog.regclass::pg_catalog.text",
                       params);
    const std::string holder = v && !v->empty() ? (*v)[0] : "(oid " + std::to_string(r.holder_oid) + ")";
    switch (r.holder) {
      case AnalysedRefusal::Holder::View:
        return "Custom query may not read the view " + holder + ": its definition would " + object + ", which " + why +
               "; read the tables it reads directly, or ask its owner for one that does not.";
      case AnalysedRefusal::Holder::Policy:
        return "Custom query may not read the table " + holder + ": a row security policy on it would " + object +
               ", which " + why + "; ask its owner for a policy that does not.";
      case AnalysedRefusal::Holder::Generated:
        return "Custom query may not read the table " + holder + ": a column it computes would " + object + ", which " +
               why + "; leave that column out of a view of it, or ask its owner.";
      default:
        return "Custom query may not make a value of the domain " + holder + ": its check would " + object +
               ", which " + why + "; cast to the domain's base type instead.";
    }
  }
  return "Custom query may not " + object + where + ": " + reason + ".";
}

}  // namespace kv::database
