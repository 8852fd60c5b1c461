#include "database/postgres/postgres_scope.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <optional>
#include <set>
#include <unordered_map>

#include "core/text.h"
#include "database/query_dialect.h"
#include "database/query_lexer.h"
#include "database/sql_text.h"

namespace kv::database {

namespace {

// ---- Columns and the items of FROM ----

// A column of a FROM item: its name where it is known; `many`: any number of columns whose names
// are not known.
struct Col {
  std::optional<std::string> name;
  bool many = false;
};

struct Columns {
  std::vector<Col> cols;
  std::vector<std::string> system;  // a table's system columns: named, never part of '*'
  bool deferred = false;            // a table's or view's, known once the catalogue is read

  bool has(std::string_view f) const {
    for (const auto& c : cols)
      if (c.name && *c.name == f) return true;
    return std::ranges::find(system, f) != system.end();
  }
  bool complete() const {
    return std::ranges::all_of(cols, [](const Col& c) { return c.name.has_value(); });
  }
};

Columns unknown_columns(bool deferred = false) {
  Columns c;
  c.cols.push_back({std::nullopt, true});
  c.deferred = deferred;
  return c;
}

Columns named_columns(const std::vector<std::string>& names) {
  Columns c;
  for (const auto& n : names) c.cols.push_back({n});
  return c;
}

void append(Columns& to, const Columns& more) {
  to.cols.insert(to.cols.end(), more.cols.begin(), more.cols.end());
  to.deferred |= more.deferred;
}

// `c` with its first columns renamed by an alias's list of column names, as the server renames
// them: by position, so that after columns of unknown number the names that follow may have been
// renamed too, and are no longer known.
Columns renamed(Columns c, const std::vector<std::string>& aliases) {
  if (aliases.empty()) return c;
  Columns out;
  out.system = std::move(c.system);
  out.deferred = c.deferred;
  for (const auto& a : aliases) out.cols.push_back({a});
  std::size_t j = 0;
  for (; j < c.cols.size() && j < aliases.size(); ++j)
    if (c.cols[j].many) {
      out.cols.push_back({std::nullopt, true});
      return out;
    }
  for (; j < c.cols.size(); ++j) out.cols.push_back(std::move(c.cols[j]));
  return out;
}

enum class ItemKind { Relation, Cte, Subquery, Values, Function, Expression, TableFunction, Join, JoinUsing };

// One item of a FROM clause as the server's namespace holds it.
struct Item {
  ItemKind kind = ItemKind::Relation;
  std::string refname;  // the name it is visible by ("" for none)
  Columns columns;
  bool cols_visible = true;           // its columns are part of '*'
  bool sure = true;                   // visible by its name wherever its level is searched (else: perhaps)
  std::vector<std::string> relation;  // Relation: its name as written
  bool aliased = false;
  bool missing = false;  // Relation: the catalogue has no relation of its name
};

// A common table expression: its name, the column names its alias and its SEARCH and CYCLE
// clauses give, and its columns once its query is read.
struct Cte {
  std::string name;
  std::vector<std::string> aliases, added;
  Columns columns;
  const PgNode* node = nullptr;

  void set(const Columns& output) {
    columns = renamed(output, aliases);
    for (const auto& a : added) columns.cols.push_back({a});
  }
};

// One level of the query (a SELECT, a set operation, a VALUES list) and what its names can reach.
struct Level {
  Level* parent = nullptr;
  std::vector<Item> items;  // its FROM items, once FROM is read
  std::vector<Item> seen;   // while FROM is read: the items read so far
  bool in_from = false;
  std::vector<std::vector<Item>> on;  // the items of the JOINs whose ON is being read
  std::vector<const Cte*> ctes;       // its WITH's common table expressions, as far as visible
};

// What a FROM item adds to its level's namespace, and its columns as a whole.
struct FromItem {
  std::vector<Item> ns;
  Columns top;
};

// ---- The name the server gives a column of an expression without AS ----

struct Figured {
  std::optional<std::string> name;  // none: from a column whose name is not known
  int strength = 0;                 // 2 taken from the expression, 1 a type's or CASE's, 0 none
};

std::string lower_op(std::string_view op, std::string_view prefix) {
  std::string out = text::to_lower(op.substr(std::min(prefix.size(), op.size())));
  if (out.ends_with("_n")) out.resize(out.size() - 2);
  return out;
}

// A table's name as a query writes it: [catalog.][schema.]name.
std::vector<std::string> written_relation(const PgNode& rv) {
  std::vector<std::string> parts;
  for (const std::string_view part : {rv.text_of("catalogname"), rv.text_of("schemaname")})
    if (!part.empty()) parts.emplace_back(part);
  parts.emplace_back(rv.text_of("relname"));
  return parts;
}

// ---- The walk ----

constexpr std::string_view kWalkedApart[] = {"withClause", "fromClause", "larg", "rarg"};

class Resolver {
 public:
  Resolver(std::string_view query, const PostgresRelations* relations) : q_(query), relations_(relations) {}

  std::expected<void, std::string> run(const PgNode& tree) {
    Level root;
    walk(tree, root);
    if (refusal_) return std::unexpected(*refusal_);
    return {};
  }

 private:
  void refuse(std::string text) {
    if (!refusal_) refusal_ = std::move(text);
  }

  std::string at(int location) const {
    return location < 0 ? std::string() : " (" + query_position(q_, static_cast<std::size_t>(location)) + ")";
  }

  // Every node: column references resolved, SELECTs read as levels of their own.
  void walk(const PgNode& n, Level& level) {
    if (refusal_) return;
    if (n.kind == PgNode::Kind::Array) {
      for (const auto& e : n.items) walk(e, level);
      return;
    }
    if (n.kind != PgNode::Kind::Object) return;
    const std::string_view type = n.type();
    if (type == "ColumnRef") return reference(n.fields(), level);
    if (type == "SelectStmt") {
      select(n.fields(), &level, nullptr);
      return;
    }
    for (const auto& m : n.items) walk(m, level);
  }

  // A SELECT, set operation or VALUES list, its output columns. `self`: the recursive common table
  // expression it is the query of, whose columns are those of the first branch of its UNION.
  Columns select(const PgNode& s, Level* parent, Cte* self) {
    Level level;
    level.parent = parent;
    if (const PgNode* w = s.member("withClause")) with(*w, level);
    const std::string_view op = s.text_of("op");
    Columns out;
    const bool set_operation = !op.empty() && op != "SETOP_NONE";
    if (set_operation) {
      if (const PgNode* l = s.member("larg")) out = select(*l, &level, nullptr);
      if (self) self->set(out);
      if (const PgNode* r = s.member("rarg")) select(*r, &level, nullptr);
    } else if (const PgNode* from = s.member("fromClause")) {
      level.in_from = true;
      for (const auto& e : from->items) {
        FromItem item = from_item(e, level);
        for (auto& i : item.ns) level.items.push_back(std::move(i));
      }
      level.in_from = false;
      level.seen.clear();
    }
    for (const auto& m : s.items)
      if (!listed(kWalkedApart, m.key)) walk(m, level);
    if (const PgNode* values = s.member("valuesLists"); values && !set_operation) {
      std::size_t n = 0;
      if (!values->items.empty())
        if (const PgNode* row = values->items[0].fields().member("items")) n = row->items.size();
      for (std::size_t i = 1; i <= n; ++i) out.cols.push_back({"column" + std::to_string(i)});
    } else if (!set_operation) {
      out = output(s, level);
    }
    outputs_[&s] = out;
    return out;
  }

  // The columns of a select list: named by AS or as the server names them, '*' expanded.
  Columns output(const PgNode& s, const Level& level) {
    Columns out;
    const PgNode* list = s.member("targetList");
    if (!list) return out;
    for (const auto& e : list->items) {
      const PgNode& target = e.fields();
      if (const std::string_view name = target.text_of("name"); !name.empty()) {
        out.cols.push_back({std::string(name)});
        continue;
      }
      const PgNode* val = target.member("val");
      if (!val) continue;
      if (val->type() == "ColumnRef") {
        std::vector<std::string> parts;
        bool star = false;
        read_fields(val->fields(), parts, star);
        if (star) {
          append(out, expanded(parts, level));
          continue;
        }
      }
      const Figured f = figured(*val);
      out.cols.push_back({f.strength == 0 ? std::optional<std::string>("?column?") : f.name});
    }
    return out;
  }

  // '*' (every item whose columns it shows) or x.*.
  Columns expanded(const std::vector<std::string>& qualifier, const Level& level) {
    Columns out;
    if (qualifier.empty()) {
      for (const auto& i : level.items)
        if (i.cols_visible) append(out, i.columns);
      out.system.clear();
      return out;
    }
    const auto found = candidates(level, qualifier);
    if (found.size() != 1) return unknown_columns();
    out = found[0]->columns;
    out.system.clear();
    return out;
  }

  Figured figured(const PgNode& n) const {
    const std::string_view t = n.type();
    const PgNode& f = n.fields();
    auto arg = [&](std::string_view name) { return f.member(name) ? figured(*f.member(name)) : Figured{}; };
    if (t == "ColumnRef") {
      const PgNode* fields = f.member("fields");
      if (fields && !fields->items.empty() && fields->items.back().type() == "String")
        return {std::string(fields->items.back().fields().text_of("sval")), 2};
      return {};
    }
    if (t == "A_Indirection") {
      if (const PgNode* ind = f.member("indirection"))
        for (auto i = ind->items.rbegin(); i != ind->items.rend(); ++i)
          if (i->type() == "String") return {std::string(i->fields().text_of("sval")), 2};
      return arg("arg");
    }
    if (t == "FuncCall") {
      const auto names = f.strings("funcname");
      return names.empty() ? Figured{} : Figured{names.back(), 2};
    }
    if (t == "A_Expr") return f.text_of("kind") == "AEXPR_NULLIF" ? Figured{"nullif", 2} : Figured{};
    if (t == "TypeCast") {
      Figured a = arg("arg");
      if (a.strength <= 1)
        if (const PgNode* type = f.member("typeName"))
          if (const auto names = type->strings("names"); !names.empty()) return {names.back(), 1};
      return a;
    }
    if (t == "CollateClause") return arg("arg");
    if (t == "GroupingFunc") return {"grouping", 2};
    if (t == "SubLink") {
      const std::string_view kind = f.text_of("subLinkType");
      if (kind == "EXISTS_SUBLINK") return {"exists", 2};
      if (kind == "ARRAY_SUBLINK") return {"array", 2};
      if (kind != "EXPR_SUBLINK") return {};
      const PgNode* sub = f.member("subselect");
      const auto o = sub ? outputs_.find(&sub->fields()) : outputs_.end();
      if (o == outputs_.end() || o->second.cols.empty()) return {};
      return {o->second.cols[0].many ? std::nullopt : o->second.cols[0].name, 2};
    }
    if (t == "CaseExpr") {
      Figured d = arg("defresult");
      return d.strength <= 1 ? Figured{"case", 1} : d;
    }
    if (t == "A_ArrayExpr") return {"array", 2};
    if (t == "RowExpr") return {"row", 2};
    if (t == "CoalesceExpr") return {"coalesce", 2};
    if (t == "MinMaxExpr") return {f.text_of("op") == "IS_GREATEST" ? "greatest" : "least", 2};
    if (t == "SQLValueFunction") return {lower_op(f.text_of("op"), "SVFOP_"), 2};
    if (t == "XmlExpr")
      return f.text_of("op") == "IS_DOCUMENT" ? Figured{} : Figured{lower_op(f.text_of("op"), "IS_"), 2};
    if (t == "XmlSerialize") return {"xmlserialize", 2};
    return {};
  }

  std::string figured_name(const PgNode& n) const {
    const Figured f = figured(n);
    return f.strength == 0 || !f.name ? std::string("?column?") : *f.name;
  }

  // ---- WITH ----

  void with(const PgNode& w, Level& level) {
    const bool recursive = w.text_of("recursive") == "true";
    std::vector<Cte*> mine;
    if (const PgNode* list = w.member("ctes"))
      for (const auto& e : list->items) {
        const PgNode& c = e.fields();
        Cte& cte = ctes_.emplace_back();
        cte.name = c.text_of("ctename");
        cte.aliases = c.strings("aliascolnames");
        cte.node = &c;
        if (const PgNode* search = c.member("search_clause"))
          cte.added.emplace_back(search->text_of("search_seq_column"));
        if (const PgNode* cycle = c.member("cycle_clause")) {
          cte.added.emplace_back(cycle->text_of("cycle_mark_column"));
          cte.added.emplace_back(cycle->text_of("cycle_path_column"));
        }
        cte.set(unknown_columns());
        mine.push_back(&cte);
      }
    if (!recursive) {
      for (Cte* c : mine) {
        read_cte(*c, level, false);
        level.ctes.push_back(c);
      }
      return;
    }
    for (Cte* c : mine) level.ctes.push_back(c);
    for (Cte* c : dependency_order(mine)) read_cte(*c, level, true);
  }

  void read_cte(Cte& c, Level& level, bool recursive) {
    if (const PgNode* q = c.node->member("ctequery"); q && q->type() == "SelectStmt")
      c.set(select(q->fields(), &level, recursive ? &c : nullptr));
    else if (q)
      walk(*q, level);
    for (const auto& m : c.node->items)
      if (m.key != "ctequery") walk(m, level);
  }

  // A recursive WITH's expressions in the order the server reads them: each after those it reads.
  static std::vector<Cte*> dependency_order(const std::vector<Cte*>& ctes) {
    std::vector<std::set<std::string>> reads(ctes.size());
    for (std::size_t i = 0; i < ctes.size(); ++i) relation_names(*ctes[i]->node, reads[i]);
    std::vector<Cte*> out;
    std::vector<int> state(ctes.size(), 0);
    auto visit = [&](auto& self, std::size_t i) -> void {
      if (state[i] != 0) return;
      state[i] = 1;
      for (std::size_t j = 0; j < ctes.size(); ++j)
        if (j != i && reads[i].contains(ctes[j]->name)) self(self, j);
      state[i] = 2;
      out.push_back(ctes[i]);
    };
    for (std::size_t i = 0; i < ctes.size(); ++i) visit(visit, i);
    return out;
  }

  static void relation_names(const PgNode& n, std::set<std::string>& out) {
    if (n.type() == "RangeVar" && n.fields().text_of("schemaname").empty()) out.emplace(n.fields().text_of("relname"));
    for (const auto& m : n.items) relation_names(m, out);
  }

  const Cte* cte_named(std::string_view name, const Level& level) const {
    for (const Level* l = &level; l; l = l->parent)
      for (auto c = l->ctes.rbegin(); c != l->ctes.rend(); ++c)
        if ((*c)->name == name) return *c;
    return nullptr;
  }

  // ---- FROM ----

  static std::vector<std::string> alias_columns(const PgNode& item) {
    const PgNode* alias = item.member("alias");
    return alias ? alias->strings("colnames") : std::vector<std::string>();
  }
  static std::string alias_name(const PgNode& item) {
    const PgNode* alias = item.member("alias");
    return alias ? std::string(alias->text_of("aliasname")) : std::string();
  }

  FromItem from_item(const PgNode& n, Level& level) {
    const std::string_view t = n.type();
    const PgNode& f = n.fields();
    auto one = [&](Item item) {
      level.seen.push_back(item);
      FromItem out;
      out.top = item.columns;
      out.ns.push_back(std::move(item));
      return out;
    };
    if (t == "RangeVar") return one(relation(f, level));
    if (t == "RangeTableSample") {
      for (const auto& m : f.items)
        if (m.key != "relation") walk(m, level);
      const PgNode* r = f.member("relation");
      return r ? from_item(*r, level) : FromItem{};
    }
    if (t == "RangeSubselect") {
      Item item;
      item.kind = ItemKind::Subquery;
      if (const PgNode* sub = f.member("subquery"); sub && sub->type() == "SelectStmt") {
        item.columns = select(sub->fields(), &level, nullptr);
        if (sub->fields().member("valuesLists")) item.kind = ItemKind::Values;
      } else {
        item.columns = unknown_columns();
      }
      item.refname = alias_name(f);
      item.columns = renamed(std::move(item.columns), alias_columns(f));
      return one(std::move(item));
    }
    if (t == "RangeFunction") return one(function(f, level));
    if (t == "RangeTableFunc") {
      Item item;
      item.kind = ItemKind::TableFunction;
      for (const auto& m : f.items) walk(m, level);
      if (const PgNode* cols = f.member("columns"))
        for (const auto& c : cols->items) item.columns.cols.push_back({std::string(c.fields().text_of("colname"))});
      item.refname = f.member("alias") ? alias_name(f) : "xmltable";
      item.columns = renamed(std::move(item.columns), alias_columns(f));
      return one(std::move(item));
    }
    if (t == "JoinExpr") return join(f, level);
    walk(n, level);
    return {};
  }

  Item relation(const PgNode& rv, const Level& level) {
    Item item;
    const std::string relname(rv.text_of("relname"));
    const bool qualified = !rv.text_of("schemaname").empty() || !rv.text_of("catalogname").empty();
    item.refname = rv.member("alias") ? alias_name(rv) : relname;
    item.aliased = rv.member("alias") != nullptr;
    if (const Cte* c = qualified ? nullptr : cte_named(relname, level)) {
      item.kind = ItemKind::Cte;
      item.columns = renamed(c->columns, alias_columns(rv));
      return item;
    }
    item.relation = written_relation(rv);
    if (!relations_) {
      item.columns = unknown_columns(true);
    } else if (auto r = relations_->find(item.relation); r != relations_->end() && r->second.found) {
      item.columns = named_columns(r->second.columns);
      item.columns.system = r->second.system;
    } else {
      item.columns = unknown_columns();
      item.missing = true;
    }
    item.columns = renamed(std::move(item.columns), alias_columns(rv));
    return item;
  }

  // A function, ROWS FROM or an expression in FROM: each function's columns from its column
  // definitions; an expression's one column named as the server names it (by the alias of a lone
  // one); a function's own otherwise unknown (its result type decides them); then WITH ORDINALITY's
  // column, all renamed by the alias's column names.
  Item function(const PgNode& f, Level& level) {
    Item item;
    item.kind = ItemKind::Expression;
    std::vector<std::pair<const PgNode*, const PgNode*>> calls;  // (expression, column definitions)
    if (const PgNode* list = f.member("functions"))
      for (const auto& pair : list->items)
        if (const PgNode* items = pair.fields().member("items"); items && !items->items.empty())
          calls.emplace_back(&items->items[0], items->items.size() > 1 ? &items->items[1] : nullptr);
    const bool aliased = f.member("alias") != nullptr;
    for (const auto& [expr, defs] : calls) {
      walk(*expr, level);
      const PgNode* definitions = defs && defs->type() == "List" ? defs->fields().member("items") : nullptr;
      if (!definitions && calls.size() == 1) definitions = f.member("coldeflist");
      if (definitions) {
        for (const auto& d : definitions->items)
          item.columns.cols.push_back({std::string(d.fields().text_of("colname"))});
      } else if (expr->type() == "FuncCall") {
        item.columns.cols.push_back({std::nullopt, true});
      } else {
        item.columns.cols.push_back({calls.size() == 1 && aliased ? alias_name(f) : figured_name(*expr)});
      }
      if (expr->type() == "FuncCall") item.kind = ItemKind::Function;
    }
    if (f.text_of("ordinality") == "true") item.columns.cols.push_back({"ordinality"});
    item.refname = aliased ? alias_name(f) : calls.empty() ? std::string() : figured_name(*calls[0].first);
    item.columns = renamed(std::move(item.columns), alias_columns(f));
    return item;
  }

  FromItem join(const PgNode& j, Level& level) {
    const PgNode* l = j.member("larg");
    const PgNode* r = j.member("rarg");
    FromItem left = l ? from_item(*l, level) : FromItem{};
    FromItem right = r ? from_item(*r, level) : FromItem{};
    std::vector<Item> own = left.ns;
    own.insert(own.end(), right.ns.begin(), right.ns.end());
    if (const PgNode* quals = j.member("quals")) {
      level.on.push_back(own);
      walk(*quals, level);
      level.on.pop_back();
    }
    const std::vector<std::string> using_names = j.strings("usingClause");
    Item joined;
    joined.kind = ItemKind::Join;
    joined.columns = join_columns(left.top, right.top, using_names, j.text_of("isNatural") == "true");
    const bool aliased = j.member("alias") != nullptr;
    joined.refname = aliased ? alias_name(j) : std::string();
    joined.columns = renamed(std::move(joined.columns), alias_columns(j));
    FromItem out;
    out.top = joined.columns;
    if (!aliased)
      for (auto& i : own) {
        i.cols_visible = false;
        out.ns.push_back(std::move(i));
      }
    if (const PgNode* u = j.member("join_using_alias")) {
      Item item;
      item.kind = ItemKind::JoinUsing;
      item.refname = u->text_of("aliasname");
      item.columns = named_columns(using_names);
      item.cols_visible = false;
      item.sure = !aliased;
      level.seen.push_back(item);
      out.ns.push_back(std::move(item));
    }
    if (aliased) level.seen.push_back(joined);
    out.ns.push_back(std::move(joined));
    return out;
  }

  // A join's columns: those USING or NATURAL merges first, then the rest of each side.
  static Columns join_columns(Columns left, Columns right, std::vector<std::string> merged, bool natural) {
    Columns out;
    out.deferred = left.deferred || right.deferred;
    if (natural) {
      if (!left.complete() || !right.complete()) {
        // Which columns merge is not known: every known name stays a column, in no known order.
        out.cols.push_back({std::nullopt, true});
        for (const auto* side : {&left, &right})
          for (const auto& c : side->cols)
            if (c.name) out.cols.push_back(c);
        return out;
      }
      for (const auto& c : left.cols)
        if (right.has(*c.name)) merged.push_back(*c.name);
    }
    auto drop = [](Columns& side, const std::string& name) {
      auto it = std::ranges::find_if(side.cols, [&](const Col& c) { return c.name && *c.name == name; });
      if (it != side.cols.end()) side.cols.erase(it);
    };
    for (const auto& m : merged) {
      out.cols.push_back({m});
      drop(left, m);
      drop(right, m);
    }
    out.cols.insert(out.cols.end(), left.cols.begin(), left.cols.end());
    out.cols.insert(out.cols.end(), right.cols.begin(), right.cols.end());
    return out;
  }

  // ---- References ----

  static void read_fields(const PgNode& cref, std::vector<std::string>& parts, bool& star) {
    if (const PgNode* fields = cref.member("fields"))
      for (const auto& e : fields->items) {
        if (e.type() == "String") parts.emplace_back(e.fields().text_of("sval"));
        if (e.type() == "A_Star") star = true;
      }
  }

  // The items a qualifier can name where the level stands, as the server looks for them: level by
  // level outwards, stopping at the first level where one is surely visible; an item that may or
  // may not be visible there (a FROM item read before a subquery that is not LATERAL) is counted
  // and the search goes on.
  static std::vector<const Item*> candidates(const Level& level, const std::vector<std::string>& qualifier) {
    auto named = [&](const Item& i) {
      if (qualifier.size() == 1) return !i.refname.empty() && i.refname == qualifier[0];
      // schema.table (catalog.schema.table): a table read without an alias, by that name.
      const std::string& table = qualifier.back();
      const std::string& schema = qualifier[qualifier.size() - 2];
      return i.kind == ItemKind::Relation && !i.aliased && !i.relation.empty() && i.relation.back() == table &&
             (i.relation.size() == 1 || i.relation[i.relation.size() - 2] == schema);
    };
    std::vector<const Item*> out;
    for (const Level* l = &level; l; l = l->parent) {
      bool sure = false;
      if (!l->on.empty())
        for (const Item& i : l->on.back())
          if (named(i)) {
            out.push_back(&i);
            sure |= i.sure;
          }
      const bool settled = !l->in_from;
      for (const Item& i : settled ? l->items : l->seen)
        if (named(i)) {
          out.push_back(&i);
          sure |= settled && i.sure;
        }
      if (sure) break;
    }
    return out;
  }

  void reference(const PgNode& cref, const Level& level) {
    std::vector<std::string> parts;
    bool star = false;
    read_fields(cref, parts, star);
    if (star || parts.size() < 2) return;  // a column of some item, or a whole row: never a call
    const std::string& f = parts.back();
    const std::vector<std::string> qualifier(parts.begin(), parts.end() - 1);
    const std::string written = dotted(parts), x = dotted(qualifier);
    const std::string where = at(cref.location());
    const std::string call = ", and PostgreSQL reads " + written + " as a call of " + f + " on it";
    if (qualifier.size() > 3) return;  // more names than the server reads: it refuses the query
    const auto found = candidates(level, qualifier);
    if (found.empty())
      return refuse("Custom query may not use " + written + where + ": nothing in FROM is named " + x +
                    " where it stands, so what PostgreSQL reads it as cannot be checked; name " + x +
                    " in the FROM clause of the SELECT that uses it, or leave out the qualifier.");
    for (const Item* i : found) {
      if (i->columns.has(f) || i->columns.deferred) continue;
      return refuse("Custom query may not use " + written + where + ": " + x + " is " + described(*i, f) + call + "; " +
                    advice(*i, x) + ".");
    }
  }

  static std::string known_names(const Columns& c) {
    std::vector<std::string> names;
    for (const auto& col : c.cols)
      if (col.name && !col.name->empty()) names.push_back(*col.name);
    constexpr std::size_t kShown = 8;
    const bool more = names.size() > kShown;
    if (more) names.resize(kShown);
    return text::join(names, ", ") + (more ? ", …" : "");
  }

  // What x is, and that f is not (or not surely) one of its columns.
  static std::string described(const Item& i, std::string_view f) {
    if (i.kind == ItemKind::Relation && i.missing)
      return "a table or view that PostgreSQL does not find (" + dotted(i.relation) + ")";
    std::string what;
    switch (i.kind) {
      case ItemKind::Relation:
        what = "the table or view " + dotted(i.relation);
        break;
      case ItemKind::Cte:
        what = "the common table expression " + i.refname;
        break;
      case ItemKind::Subquery:
        what = "a subquery in FROM";
        break;
      case ItemKind::Values:
        what = "a VALUES list in FROM";
        break;
      case ItemKind::Function:
        what = "a function in FROM";
        break;
      case ItemKind::Expression:
        what = "an expression in FROM";
        break;
      case ItemKind::TableFunction:
        what = "XMLTABLE in FROM";
        break;
      case ItemKind::Join:
        what = "a join";
        break;
      case ItemKind::JoinUsing:
        what = "the alias of a join's USING columns";
        break;
    }
    if (!i.columns.complete()) return what + " whose columns are not all known before it runs";
    if (i.kind == ItemKind::Expression && i.columns.cols.size() == 1)
      return what + ", whose one column is " + *i.columns.cols[0].name;
    return what + ", which has no column " + std::string(f);
  }

  // What to write instead.
  static std::string advice(const Item& i, const std::string& x) {
    if (i.kind == ItemKind::Relation && i.missing) return "check the name of the table or view";
    if (i.columns.complete()) {
      if (i.kind == ItemKind::Expression && i.columns.cols.size() == 1)
        return "select its column as " + x + "." + *i.columns.cols[0].name +
               ", or give the expression an alias with a column name (AS e(c)) and select e.c";
      const std::string names = known_names(i.columns);
      return "name one of its columns" + (names.empty() ? std::string() : " (" + names + ")") +
             ", or call the function by its name if it is on the list";
    }
    if (i.kind == ItemKind::Function || i.kind == ItemKind::TableFunction)
      return "name its columns in its alias (AS " + x + "(a, b, …)) and select " + x + ".a";
    return "name its columns in an alias (AS " + x +
           "(a, b, …)) or select them by name rather than with *, and "
           "select " +
           x + ".a";
  }

  std::string_view q_;
  const PostgresRelations* relations_;
  std::optional<std::string> refusal_;
  std::deque<Cte> ctes_;
  std::unordered_map<const PgNode*, Columns> outputs_;  // of each SELECT read, for the names of subqueries
};

void collect_relations(const PgNode& n, std::vector<std::vector<std::string>>& out) {
  if (n.type() == "RangeVar")
    if (auto parts = written_relation(n.fields()); std::ranges::find(out, parts) == out.end())
      out.push_back(std::move(parts));
  for (const auto& m : n.items) collect_relations(m, out);
}

}  // namespace

std::vector<std::vector<std::string>> postgres_relation_names(const PgNode& tree) {
  std::vector<std::vector<std::string>> out;
  collect_relations(tree, out);
  return out;
}

std::expected<PostgresRelations, QueryError> read_postgres_relations(
    Session& session, const std::vector<std::vector<std::string>>& names) {
  PostgresRelations out;
  if (names.empty()) return out;
  // Each name resolved by the server (to_regclass reads a name as a query's FROM does, on the
  // search path), its columns and system columns in order. Every operator and type is named
  // through pg_catalog: the session's search path may hold a user's.
  std::string values;
  std::vector<Param> params;
  for (std::size_t i = 0; i < names.size(); ++i) {
    values += (i ? ", (" : "(") + std::to_string(i) + ", $" + std::to_string(i + 1) + "::pg_catalog.text)";
    params.emplace_back(text::join(names[i], ".", [](const std::string& p) { return double_quoted_name(p); }));
  }
  const std::string sql =
      "SELECT r.i::pg_catalog.text, (c.oid IS NOT NULL)::pg_catalog.text, a.attname::pg_catalog.text, "
      "(a.attnum OPERATOR(pg_catalog.>) 0)::pg_catalog.text FROM (VALUES " +
      values +
      ") AS r(i, n) LEFT JOIN pg_catalog.pg_class c ON c.oid OPERATOR(pg_catalog.=) pg_catalog.to_regclass(r.n) "
      "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid OPERATOR(pg_catalog.=) c.oid AND a.attnum "
      "OPERATOR(pg_catalog.<>) 0 AND NOT a.attisdropped ORDER BY r.i, a.attnum";
  auto rows = session.query(sql, params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto block = read_all(**rows);
  if (!block) return std::unexpected(QueryError{block.error()});
  for (const auto& n : names) out[n];
  for (std::size_t r = 0; r < block->rows(); ++r) {
    const Cell index = block->cell(r, 0), found = block->cell(r, 1), name = block->cell(r, 2), user = block->cell(r, 3);
    const std::size_t i = static_cast<std::size_t>(std::atoll(std::string(index.bytes).c_str()));
    if (i >= names.size()) continue;
    RelationColumns& rel = out[names[i]];
    rel.found = found.bytes == "true";
    if (name.is_null()) continue;
    (user.bytes == "true" ? rel.columns : rel.system).emplace_back(name.bytes);
  }
  return out;
}

std::expected<void, std::string> check_postgres_references(const PgNode& tree, std::string_view query,
                                                           const PostgresRelations* relations) {
  return Resolver(query, relations).run(tree);
}

}  // namespace kv::database
