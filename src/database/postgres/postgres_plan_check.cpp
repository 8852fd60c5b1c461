#include "database/postgres/postgres_plan_check.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"
#include "database/postgres/json_events.h"
#include "database/postgres/postgres_parse_check.h"
#include "database/query_dialect.h"
#include "database/query_lexer.h"

namespace kv::database {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Functions and operators outside pg_catalog in the schemas of the search path (as the session
// resolves plain names), those of extensions included: an extension's owner can add any function
// of theirs to it. Its own operators named through pg_catalog.
constexpr std::string_view kShadowsSql =
    "SELECT 'f'::pg_catalog.text, p.proname::pg_catalog.text, n.nspname::pg_catalog.text FROM pg_catalog.pg_proc p "
    "JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) p.pronamespace "
    "WHERE n.nspname OPERATOR(pg_catalog.=) ANY (pg_catalog.current_schemas(false)) AND n.nspname "
    "OPERATOR(pg_catalog.<>) 'pg_catalog' "
    "UNION ALL "
    "SELECT 'o', o.oprname::pg_catalog.text, n.nspname::pg_catalog.text FROM pg_catalog.pg_operator o "
    "JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) o.oprnamespace "
    "WHERE n.nspname OPERATOR(pg_catalog.=) ANY (pg_catalog.current_schemas(false)) AND n.nspname "
    "OPERATOR(pg_catalog.<>) 'pg_catalog'";

// The schema that gives a user's function or operator this name, if one does.
const std::string* shadow_of(const std::vector<std::pair<std::string, std::string>>& list, std::string_view name) {
  for (const auto& [n, schema] : list)
    if (n == name) return &schema;
  return nullptr;
}

bool plain_or_catalog(const std::vector<std::string>& parts) {
  return parts.size() == 1 || (parts.size() == 2 && parts[0] == "pg_catalog");
}

std::string at(std::string_view query, int location) {
  return location < 0 ? std::string() : " (" + query_position(query, static_cast<std::size_t>(location)) + ")";
}

// What a refusal says the function is: the reason of its refused group, or the allow-list.
std::string why_not(std::string_view name) {
  if (const WordGroup* g = group_of(kPostgresQueries.functions, text::to_upper(name)))
    return "it " + std::string(g->reason);
  return std::string(kAllowedFunctionsWording);
}

bool allowed_function(std::string_view name) {
  return !group_of(kPostgresQueries.functions, text::to_upper(name)) &&
         group_of(kPostgresQueries.allowed_functions, text::to_upper(name)) && text::to_lower(name) == name;
}

bool allowed_operator(std::string_view op) {
  return listed(kPostgresTree.operators, op) || listed(kPostgresTree.plan_operators, op);
}

// ---- The plan's expressions as the parser can read them ----

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// An expression of EXPLAIN's with the few forms it writes that are not SQL replaced by SQL of the
// same shape: a sub-plan or init-plan named by its number ("SubPlan 2", "hashed SubPlan 3",
// "(alternatives: SubPlan 1 or hashed SubPlan 2)", "(InitPlan 1).col1") becomes a subquery, a
// window function's "OVER (?)" an empty window, a partial aggregate's "PARTIAL " goes, and a
// sub-plan's test "(ANY (…))" keeps its test. Texts and quoted names are left as they are.
std::string sql_of_plan_text(std::string_view e) {
  std::string out;
  out.reserve(e.size() + 16);
  auto starts = [&](std::size_t i, std::string_view w) {
    return e.substr(i, w.size()) == w && (i == 0 || !word_char(e[i - 1])) &&
           (i + w.size() >= e.size() || !word_char(e[i + w.size()]) || w.back() == ' ' || w.back() == '(');
  };
  for (std::size_t i = 0; i < e.size();) {
    const char c = e[i];
    if (c == '\'' || c == '"') {  // a text or a quoted name, its quote doubled inside
      std::size_t j = i + 1;
      for (; j < e.size(); ++j)
        if (e[j] == c) {
          if (j + 1 < e.size() && e[j + 1] == c)
            ++j;
          else
            break;
        }
      out.append(e.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    bool replaced = false;
    for (std::string_view plan :
         {std::string_view("hashed SubPlan "), std::string_view("SubPlan "), std::string_view("InitPlan ")}) {
      if (!starts(i, plan)) continue;
      std::size_t j = i + plan.size();
      const std::size_t digits = j;
      while (j < e.size() && std::isdigit(static_cast<unsigned char>(e[j]))) ++j;
      if (j == digits) continue;
      out += "(SELECT NULL)";
      i = j;
      replaced = true;
      break;
    }
    if (replaced) continue;
    if (starts(i, "alternatives: ")) {
      i += 14;
      continue;
    }
    if (starts(i, "OVER (?)")) {
      out += "OVER ()";
      i += 8;
      continue;
    }
    if (starts(i, "PARTIAL ")) {
      i += 8;
      continue;
    }
    if (c == '(' && (e.substr(i, 6) == "(ANY (" || e.substr(i, 6) == "(ALL (")) {
      out += "((";
      i += 6;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

// The steps of a plan this check reads, by their "Node Type" (PostgreSQL 15's, for a query that
// only reads). A step of another kind (a custom scan of an extension, a step a later server adds,
// a step that locks or writes rows) is refused: what it evaluates cannot be read.
constexpr std::string_view kKnownSteps[] = {"Result",
                                            "ProjectSet",
                                            "Append",
                                            "Merge Append",
                                            "Recursive Union",
                                            "BitmapAnd",
                                            "BitmapOr",
                                            "Nested Loop",
                                            "Merge Join",
                                            "Hash Join",
                                            "Seq Scan",
                                            "Sample Scan",
                                            "Gather",
                                            "Gather Merge",
                                            "Index Scan",
                                            "Index Only Scan",
                                            "Bitmap Index Scan",
                                            "Bitmap Heap Scan",
                                            "Tid Scan",
                                            "Tid Range Scan",
                                            "Subquery Scan",
                                            "Function Scan",
                                            "Table Function Scan",
                                            "Values Scan",
                                            "CTE Scan",
                                            "WorkTable Scan",
                                            "Foreign Scan",
                                            "Materialize",
                                            "Memoize",
                                            "Sort",
                                            "Incremental Sort",
                                            "Group",
                                            "Aggregate",
                                            "WindowAgg",
                                            "Unique",
                                            "SetOp",
                                            "Limit",
                                            "Hash"};

// Members of a step whose strings are expressions of the server (or, for "Remote SQL", the
// statement a foreign server is sent), each read again by the parser.
constexpr std::string_view kExpressionMembers[] = {"Output",
                                                   "Filter",
                                                   "Join Filter",
                                                   "Hash Cond",
                                                   "Merge Cond",
                                                   "Index Cond",
                                                   "Recheck Cond",
                                                   "Order By",
                                                   "TID Cond",
                                                   "One-Time Filter",
                                                   "Sort Key",
                                                   "Presorted Key",
                                                   "Group Key",
                                                   "Group Keys",
                                                   "Hash Keys",
                                                   "Function Call",
                                                   "Table Function Call",
                                                   "Sampling Parameters",
                                                   "Repeatable Seed",
                                                   "Cache Key",
                                                   "Run Condition",
                                                   "Params Evaluated",
                                                   "Remote SQL"};

// Members whose strings are names and kinds, not expressions. A string under any member of
// neither list is refused: a member this check does not know may hold what the server evaluates.
constexpr std::string_view kPlainMembers[] = {
    "Node Type",       "Parent Relationship", "Subplan Name",        "Strategy",
    "Partial Mode",    "Operation",           "Join Type",           "Command",
    "Scan Direction",  "Index Name",          "Relation Name",       "Schema",
    "Alias",           "Function Name",       "Table Function Name", "CTE Name",
    "Tuplestore Name", "Sampling Method",     "Cache Mode",          "Relations"};

// How an expression of a member is read: as a select list, a sort key, a FROM item, a window, or
// a whole statement (a foreign server's SQL, which shows what is sent there).
std::string wrapped(std::string_view member, const std::string& sql) {
  if (member == "Sort Key" || member == "Presorted Key") return "SELECT 1 ORDER BY " + sql;
  if (member == "Table Function Call") return "SELECT * FROM " + sql;
  if (member == "Window") return "SELECT 1 WINDOW " + sql;
  if (member == "Remote SQL") return sql;
  return "SELECT " + sql;
}

// A refusal found in the plan, kept until the walk ends.
struct Refusal {
  std::string text;
  bool in_relation = false;
};

// The query's own names, to tell how a call of the plan is written in it.
class Written {
 public:
  explicit Written(std::string_view query) : query_(query) {
    if (auto n = read_postgres_names(query)) names_ = std::move(*n);
  }
  const PostgresNames& names() const { return names_; }
  std::string_view query() const { return query_; }
  // A column reference x.f whose last name is `f`: how PostgreSQL can read a call the query does not write.
  const WrittenName* field_ending(std::string_view f) const {
    for (const auto& n : names_.fields)
      if (n.parts.back() == f) return &n;
    return nullptr;
  }
  bool calls_by_catalog(std::string_view f) const {
    return std::ranges::any_of(names_.calls, [&](const WrittenName& n) {
      return n.parts.size() == 2 && n.parts[0] == "pg_catalog" && n.parts[1] == f;
    });
  }
  bool uses_by_catalog(std::string_view op) const {
    return std::ranges::any_of(names_.operators, [&](const OperatorUse& o) {
      return o.name.size() == 2 && o.name[0] == "pg_catalog" && o.name[1] == op;
    });
  }

 private:
  std::string_view query_;
  PostgresNames names_;
};

// Walks EXPLAIN's JSON: each plan node's names, then every expression of it, read by the parser
// and held to the allow-lists.
class PlanWalk {
 public:
  PlanWalk(const Written& written, const PostgresShadows& shadows) : w_(written), shadows_(shadows) {}

  std::expected<void, std::string> open(bool array, const std::string& key) {
    Frame f{array, key};
    f.node = !array && (key == "Plan" ||
                        (key.empty() && !frames_.empty() && frames_.back().array && frames_.back().key == "Plans"));
    frames_.push_back(std::move(f));
    return {};
  }
  std::expected<void, std::string> close() {
    if (!frames_.empty()) frames_.pop_back();
    return {};
  }
  std::expected<void, std::string> member(const std::string&) { return {}; }

  std::expected<void, std::string> text(const std::string& key, std::string_view value, bool string) {
    if (!string) return {};
    Frame* node = nullptr;
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
      if (it->node) {
        node = &*it;
        break;
      }
    // The member the string stands under: its own key, or that of the array (of arrays) it is in.
    std::string_view name = key;
    for (auto it = frames_.rbegin(); name.empty() && it != frames_.rend(); ++it) name = it->key;
    if (node && !frames_.empty() && &frames_.back() == node) {
      if (key == "Node Type")
        node->type = value;
      else if (key == "Relation Name")
        node->relation = value;
      else if (key == "Schema")
        node->schema = value;
      else if (key == "Function Name")
        node->function = value;
      else if (key == "CTE Name")
        node->cte = value;
    }
    if (key == "Node Type" && !listed(kKnownSteps, value))
      return fail("Custom query cannot be run: PostgreSQL plans it with a step this program does not read (" +
                  std::string(value) + "), so what it evaluates cannot be checked; write the query another way.");
    if (listed(kPlainMembers, name)) return {};
    if (listed(kExpressionMembers, name)) return expression(name, value, node);
    return fail("Custom query cannot be run: PostgreSQL's plan of it holds " +
                (name.empty() ? std::string("a value") : "the member \"" + std::string(name) + "\"") + " in " +
                step(node) +
                ", which this program does not read, so what it evaluates cannot be checked; write the query another "
                "way.");
  }

  // The deepest refusal in a step that reads a relation, else the deepest one: where the call
  // stands, the same whatever wraps the query (a limit, a count, the export's own select).
  std::expected<void, std::string> finish() const {
    for (auto r = refusals_.rbegin(); r != refusals_.rend(); ++r)
      if (r->in_relation) return fail(r->text);
    if (!refusals_.empty()) return fail(refusals_.back().text);
    return {};
  }

 private:
  struct Frame {
    bool array;
    std::string key;
    bool node = false;
    std::string type, relation, schema, function, cte;
  };

  static std::string where(std::string_view member, const Frame* node) {
    return "in the " + text::to_lower(member) + " of " + step(node);
  }

  // "the plan's Seq Scan on public.t".
  static std::string step(const Frame* node) {
    std::string out = "the plan's " + (node && !node->type.empty() ? node->type : std::string("step"));
    if (!node) return out;
    const std::string schema = node->schema.empty() ? "" : node->schema + ".";
    if (!node->relation.empty())
      out += " on " + schema + node->relation;
    else if (!node->function.empty())
      out += " of " + schema + node->function;
    else if (!node->cte.empty())
      out += " of " + node->cte;
    return out;
  }

  void refuse(std::string text, const Frame* node) {
    refusals_.push_back({std::move(text), node && !node->relation.empty()});
  }

  std::expected<void, std::string> expression(std::string_view member, std::string_view value, const Frame* node) {
    auto names = read_postgres_names(wrapped(member, sql_of_plan_text(value)));
    if (!names) {
      refuse("Custom query cannot be run: PostgreSQL plans it with an expression this program cannot read (" +
                 where(member, node) + ": " + std::string(value) +
                 "), so what it calls cannot be checked; write that part of the query another way.",
             node);
      return {};
    }
    for (const auto& c : names->calls) call(c.parts, member, node);
    for (const auto& o : names->operators) use(o.name, member, node);
    return {};
  }

  void call(const std::vector<std::string>& parts, std::string_view member, const Frame* node) {
    const std::string& f = parts.back();
    const std::string name = dotted(parts);
    const std::string* shadow = shadow_of(shadows_.functions, f);
    if (plain_or_catalog(parts) && allowed_function(f) && (parts.size() == 2 || !shadow || w_.calls_by_catalog(f)))
      return;
    if (!plain_or_catalog(parts)) {
      refuse("Custom query may not call " + name + ": PostgreSQL's plan of it calls " + name + " " +
                 where(member, node) + ", a function of schema " + parts[parts.size() - 2] +
                 " that the query does not call by that name (a view or a row security "
                 "policy of what it reads calls it); read the tables themselves, or call a function on the list by its "
                 "plain name.",
             node);
      return;
    }
    if (!allowed_function(f)) {
      if (const WrittenName* x = w_.field_ending(f)) {
        refuse("Custom query may not call " + f + ": PostgreSQL reads " + dotted(x->parts) +
                   at(w_.query(), x->location) + " as a call of " + f + ", and " + why_not(f) +
                   "; name the column of the table, or call the function by its name if it is on the list.",
               node);
      } else {
        refuse("Custom query may not call " + f + ": PostgreSQL's plan of it calls " + f + " " + where(member, node) +
                   ", which the query does not write as a call (a view or a row security policy of what it reads may "
                   "call it), and " +
                   why_not(f) + "; read the tables themselves, or call a function on the list by its name.",
               node);
      }
      return;
    }
    // An allowed name that a user's function in the search path shares, called by the plain name.
    refuse("Custom query may not call " + f + ": PostgreSQL's plan of it calls " + f + " " + where(member, node) +
               ", and schema " + *shadow + " also holds a function " + f +
               ", which the call may reach instead; write the call as pg_catalog." + f +
               "(…) (if a view or a row security policy of what the query reads calls it, read the tables themselves).",
           node);
  }

  void use(const std::vector<std::string>& parts, std::string_view member, const Frame* node) {
    const std::string& op = parts.back();
    const std::string* shadow = shadow_of(shadows_.operators, op);
    const std::string shown = parts.size() == 1 ? op : "OPERATOR(" + dotted(parts) + ")";
    if (plain_or_catalog(parts) && allowed_operator(op) && (parts.size() == 2 || !shadow || w_.uses_by_catalog(op)))
      return;
    if (!plain_or_catalog(parts) || !allowed_operator(op)) {
      refuse("Custom query may not use the operator " + shown + ": PostgreSQL's plan of it uses " + shown + " " +
                 where(member, node) + ", and " + std::string(kAllowedOperatorsWording) +
                 "; compare with a built-in operator, or read the tables themselves if a view or a row "
                 "security policy of what the query reads uses it.",
             node);
      return;
    }
    refuse("Custom query may not use the operator " + op + ": PostgreSQL's plan of it uses " + op + " " +
               where(member, node) + ", and schema " + *shadow + " also holds an operator " + op +
               ", which it may reach instead; write it as OPERATOR(pg_catalog." + op + ").",
           node);
  }

  const Written& w_;
  const PostgresShadows& shadows_;
  std::vector<Frame> frames_;
  std::vector<Refusal> refusals_;
};

}  // namespace

std::expected<PostgresShadows, QueryError> read_postgres_shadows(Session& session) {
  auto rows = session.query(kShadowsSql);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto block = read_all(**rows);
  if (!block) return std::unexpected(QueryError{block.error()});
  PostgresShadows out;
  for (std::size_t r = 0; r < block->rows(); ++r) {
    const Cell kind = block->cell(r, 0), name = block->cell(r, 1), schema = block->cell(r, 2);
    if (kind.is_null() || name.is_null() || schema.is_null()) continue;
    (kind.bytes == "f" ? out.functions : out.operators)
        .emplace_back(std::string(name.bytes), std::string(schema.bytes));
  }
  return out;
}

std::expected<void, std::string> check_postgres_shadows(std::string_view query, const PostgresShadows& shadows) {
  if (shadows.functions.empty() && shadows.operators.empty()) return {};
  const Written w(query);
  for (const auto& c : w.names().calls)
    if (c.parts.size() == 1)
      if (const std::string* schema = shadow_of(shadows.functions, c.parts[0]))
        return fail("Custom query may not call " + c.parts[0] + at(query, c.location) + " by its plain name: schema " +
                    *schema + " also holds a function " + c.parts[0] +
                    ", which PostgreSQL may call instead; write pg_catalog." + c.parts[0] + "(…).");
  for (const auto& x : w.names().fields)
    if (const std::string* schema = shadow_of(shadows.functions, x.parts.back()))
      return fail("Custom query may not use " + dotted(x.parts) + at(query, x.location) + ": schema " + *schema +
                  " holds a function " + x.parts.back() + ", and PostgreSQL reads " + dotted(x.parts) +
                  " as a call of it where " + dotted(std::vector<std::string>(x.parts.begin(), x.parts.end() - 1)) +
                  " has no column of that name; name the column without its table (" + x.parts.back() +
                  "), or call the function by its name if it is on the list (pg_catalog." + x.parts.back() + "(…)).");
  for (const auto& o : w.names().operators) {
    if (o.name.size() != 1) continue;
    const std::string* schema = shadow_of(shadows.operators, o.name[0]);
    if (!schema) continue;
    const std::string& op = o.name[0];
    if (o.form.empty())
      return fail("Custom query may not use the operator " + op + at(query, o.location) +
                  " by its plain symbol: schema " + *schema + " also holds an operator " + op +
                  ", which PostgreSQL may use instead; write OPERATOR(pg_catalog." + op + ").");
    return fail("Custom query may not use " + std::string(o.form) + at(query, o.location) +
                ": it compares with the operator " + op + ", and schema " + *schema + " also holds an operator " + op +
                ", which PostgreSQL may use instead; write the comparison with OPERATOR(pg_catalog." + op + ").");
  }
  return {};
}

std::string postgres_plan_statement(std::string_view statement) {
  // On a line of its own, so that a failure of the statement points at the statement's own line 2.
  return "EXPLAIN (VERBOSE, FORMAT JSON)\n" + std::string(statement);
}

std::expected<void, std::string> check_postgres_plan(std::string_view plan, std::string_view query,
                                                     const PostgresShadows& shadows) {
  const Written w(query);
  PlanWalk walk(w, shadows);
  if (auto r = pgjson::walk(plan, walk); !r) return r;
  return walk.finish();
}

}  // namespace kv::database
