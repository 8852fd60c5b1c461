#include "database/postgres/postgres_reached_objects.h"

#include <utility>

#include "core/text.h"
#include "database/catalogue.h"

namespace kv::database {

namespace {

using Holder = ReachedObject;

std::uint32_t int8_of(const Cell& c) {
  std::uint64_t v = 0;
  for (unsigned char ch : c.bytes) v = v << 8 | ch;  // int8 in network order
  return static_cast<std::uint32_t>(v);
}

std::string oid_array(std::span<const std::uint32_t> oids) {
  std::string array = "{";
  array += text::join(oids, ",", [](std::uint32_t o) { return std::to_string(o); });
  array += "}";
  return array;
}

// $1: relations; $2: types. `rel`: the relations and their partitions and inheritance children at
// any depth; `reach`: the types and every type inside them (as the rounds' own reach). Rows: kind,
// holder's OID, a function's OID (0: none), a stored tree or a function's role.
//   i  an index's expressions or predicate (holder: the index)
//   s  a statistics object's expressions, 14 and later (holder: the statistics object)
//   k  a partition key's expressions (holder: the table); K the support functions of its
//      operator classes' families that are not the server's own
//   c  a CHECK constraint (holder: the constraint)
//   x  a cast from a type reached whose function is not the server's own (holder: the cast): the
//      server's own are those of the catalogue, and those it makes with a type and keeps as part
//      of it (a range's multirange constructor, an internal dependency no role can make)
//   r  a range type's subtype difference or canonical function, not the server's own (holder:
//      the range type)
// Every operator is the catalogue's and every function pg_catalog's, as in every catalogue query
// of the check.
constexpr std::string_view kReachedRelations =
    "WITH RECURSIVE rel(r) AS (SELECT pg_catalog.unnest($1::pg_catalog.oid[]) UNION "
    "SELECT i.inhrelid FROM rel JOIN pg_catalog.pg_inherits i ON i.inhparent OPERATOR(pg_catalog.=) rel.r), ";
// After the types' reach (reached_types), which it holds as $2.
constexpr std::string_view kReachedObjectsAfterReach =
    " "
    "SELECT 'i'::pg_catalog.text, i.indexrelid::pg_catalog.int8, 0::pg_catalog.int8, e.tree "
    "FROM pg_catalog.pg_index i CROSS JOIN LATERAL (VALUES (i.indexprs::pg_catalog.text), "
    "(i.indpred::pg_catalog.text)) AS e(tree) "
    "WHERE i.indrelid OPERATOR(pg_catalog.=) ANY (SELECT r FROM rel) AND e.tree IS NOT NULL "
    "UNION ALL SELECT 's', s.oid::pg_catalog.int8, 0, "
    "pg_catalog.to_jsonb(s) OPERATOR(pg_catalog.->>) 'stxexprs'::pg_catalog.text "
    "FROM pg_catalog.pg_statistic_ext s WHERE s.stxrelid OPERATOR(pg_catalog.=) ANY (SELECT r FROM rel) "
    "AND (pg_catalog.to_jsonb(s) OPERATOR(pg_catalog.->>) 'stxexprs'::pg_catalog.text) IS NOT NULL "
    "UNION ALL SELECT 'k', p.partrelid::pg_catalog.int8, 0, p.partexprs::pg_catalog.text "
    "FROM pg_catalog.pg_partitioned_table p WHERE p.partrelid OPERATOR(pg_catalog.=) ANY (SELECT r FROM rel) "
    "AND p.partexprs IS NOT NULL "
    "UNION ALL SELECT 'K', p.partrelid::pg_catalog.int8, a.amproc::pg_catalog.oid::pg_catalog.int8, NULL "
    "FROM pg_catalog.pg_partitioned_table p "
    "CROSS JOIN LATERAL pg_catalog.unnest(p.partclass::pg_catalog.oid[]) AS c(o) "
    "JOIN pg_catalog.pg_opclass k ON k.oid OPERATOR(pg_catalog.=) c.o "
    "JOIN pg_catalog.pg_amproc a ON a.amprocfamily OPERATOR(pg_catalog.=) k.opcfamily "
    "WHERE p.partrelid OPERATOR(pg_catalog.=) ANY (SELECT r FROM rel) "
    "AND a.amproc::pg_catalog.oid OPERATOR(pg_catalog.>=) 16384::pg_catalog.oid "
    "UNION ALL SELECT 'c', c.oid::pg_catalog.int8, 0, c.conbin::pg_catalog.text FROM pg_catalog.pg_constraint c "
    "WHERE c.conrelid OPERATOR(pg_catalog.=) ANY (SELECT r FROM rel) "
    "AND c.contype OPERATOR(pg_catalog.=) 'c'::pg_catalog.\"char\" AND c.conbin IS NOT NULL "
    "UNION ALL SELECT 'x', k.oid::pg_catalog.int8, k.castfunc::pg_catalog.oid::pg_catalog.int8, NULL "
    "FROM pg_catalog.pg_cast k WHERE k.castsource OPERATOR(pg_catalog.=) ANY (SELECT t FROM reach) "
    "AND k.castfunc::pg_catalog.oid OPERATOR(pg_catalog.>=) 16384::pg_catalog.oid AND NOT EXISTS (SELECT 1 "
    "FROM pg_catalog.pg_depend d WHERE d.classid OPERATOR(pg_catalog.=) 'pg_catalog.pg_proc'::pg_catalog.regclass "
    "AND d.objid OPERATOR(pg_catalog.=) k.castfunc::pg_catalog.oid "
    "AND d.deptype OPERATOR(pg_catalog.=) 'i'::pg_catalog.\"char\") "
    "UNION ALL SELECT 'r', g.rngtypid::pg_catalog.int8, f.f::pg_catalog.int8, f.role FROM pg_catalog.pg_range g "
    "CROSS JOIN LATERAL (VALUES (g.rngsubdiff::pg_catalog.oid, 'subtype difference'::pg_catalog.text), "
    "(g.rngcanonical::pg_catalog.oid, 'canonical'::pg_catalog.text)) AS f(f, role) "
    "WHERE g.rngtypid OPERATOR(pg_catalog.=) ANY (SELECT t FROM reach) "
    "AND f.f OPERATOR(pg_catalog.>=) 16384::pg_catalog.oid";

const std::string& reached_objects_query() {
  static const std::string query =
      std::string(kReachedRelations) + reached_types("$2") + std::string(kReachedObjectsAfterReach);
  return query;
}

Holder holder_of(std::string_view kind) {
  if (kind == "i") return Holder::Index;
  if (kind == "s") return Holder::Statistics;
  if (kind == "k" || kind == "K") return Holder::PartitionKey;
  if (kind == "c") return Holder::Constraint;
  if (kind == "x") return Holder::Cast;
  return Holder::Range;
}

}  // namespace

std::string reached_types(std::string_view types) {
  std::string cte = "reach(t) AS (SELECT pg_catalog.unnest(";
  cte += types;
  cte +=
      "::pg_catalog.oid[]) UNION "
      "SELECT n.t FROM reach r JOIN pg_catalog.pg_type y ON y.oid OPERATOR(pg_catalog.=) r.t, LATERAL ("
      "SELECT y.typelem WHERE y.typelem OPERATOR(pg_catalog.<>) 0::pg_catalog.oid "
      "UNION ALL SELECT y.typbasetype WHERE y.typbasetype OPERATOR(pg_catalog.<>) 0::pg_catalog.oid "
      "UNION ALL SELECT a.atttypid FROM pg_catalog.pg_attribute a "
      "WHERE y.typrelid OPERATOR(pg_catalog.<>) 0::pg_catalog.oid AND a.attrelid OPERATOR(pg_catalog.=) y.typrelid "
      "AND a.attnum OPERATOR(pg_catalog.>) 0::pg_catalog.int2 AND NOT a.attisdropped "
      "UNION ALL SELECT g.rngsubtype FROM pg_catalog.pg_range g WHERE g.rngtypid OPERATOR(pg_catalog.=) y.oid "
      "UNION ALL SELECT g.rngtypid FROM pg_catalog.pg_range g "
      "WHERE (pg_catalog.to_jsonb(g) OPERATOR(pg_catalog.->>) 'rngmultitypid')::pg_catalog.oid "
      "OPERATOR(pg_catalog.=) y.oid) AS n(t))";
  return cte;
}

std::expected<ReachedObjects, QueryError> read_reached_objects(Session& session,
                                                               std::span<const std::uint32_t> relations,
                                                               std::span<const std::uint32_t> types) {
  ReachedObjects out;
  if (relations.empty() && types.empty()) return out;
  const std::vector<Param> params{oid_array(relations), oid_array(types)};
  auto rows = run_all(session, reached_objects_query(), params);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const RowBlock& block = rows->second;
  for (std::size_t r = 0; r < block.rows(); ++r) {
    const std::string_view kind = block.cell(r, 0).bytes;  // text in binary form is its own bytes
    const std::uint32_t holder = int8_of(block.cell(r, 1)), function = int8_of(block.cell(r, 2));
    const Cell& last = block.cell(r, 3);
    if (function != 0)
      out.functions.push_back(
          {holder_of(kind), holder, function, kind == "K" ? std::string("operator class") : std::string(last.bytes)});
    else if (!last.is_null())
      out.trees.push_back({holder_of(kind), holder, std::string(last.bytes)});
  }
  return out;
}

std::string reached_object_refusal_text(Session& session, ReachedObject holder, std::uint32_t holder_oid,
                                        const std::string& role, const std::string& object, const std::string& why) {
  auto names = [&](std::string_view sql) {
    const std::vector<Param> params{std::to_string(holder_oid)};
    auto row = first_row(session, sql, params);
    return row && row->size() == 2 ? *row : std::vector<std::string>{"(oid " + std::to_string(holder_oid) + ")", "?"};
  };
  const std::string would = " would " + object + ", which " + why;
  switch (holder) {
    case Holder::Index: {
      const auto n = names(
          "SELECT i.indexrelid::pg_catalog.regclass::pg_catalog.text, i.indrelid::pg_catalog.regclass::pg_catalog.text "
          "FROM pg_catalog.pg_index i WHERE i.indexrelid OPERATOR(pg_catalog.=) $1::pg_catalog.oid");
      return "Custom query may not read the table " + n[1] + ": its index " + n[0] + would +
             "; PostgreSQL's planner evaluates an index's expressions and condition for a query that reads its "
             "table; ask the table's owner for an index that does not.";
    }
    case Holder::Statistics: {
      const auto n = names(
          "SELECT pg_catalog.format('%I.%I'::pg_catalog.text, n.nspname, s.stxname), "
          "s.stxrelid::pg_catalog.regclass::pg_catalog.text FROM pg_catalog.pg_statistic_ext s "
          "JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) s.stxnamespace "
          "WHERE s.oid OPERATOR(pg_catalog.=) $1::pg_catalog.oid");
      return "Custom query may not read the table " + n[1] + ": its statistics object " + n[0] + would +
             "; PostgreSQL's planner evaluates a statistics object's expressions for a query that reads its table; "
             "ask the table's owner to drop it.";
    }
    case Holder::PartitionKey: {
      const auto n = names("SELECT $1::pg_catalog.oid::pg_catalog.regclass::pg_catalog.text, ''::pg_catalog.text");
      return "Custom query may not read the table " + n[0] + ": its partition key" +
             (role.empty() ? std::string() : "'s " + role) + would +
             "; PostgreSQL evaluates a partition key for a query that reads the table; ask its owner for a key "
             "that does not.";
    }
    case Holder::Constraint: {
      const auto n = names(
          "SELECT pg_catalog.quote_ident(c.conname::pg_catalog.text), "
          "c.conrelid::pg_catalog.regclass::pg_catalog.text FROM pg_catalog.pg_constraint c "
          "WHERE c.oid OPERATOR(pg_catalog.=) $1::pg_catalog.oid");
      return "Custom query may not read the table " + n[1] + ": its check constraint " + n[0] + would +
             "; PostgreSQL's planner evaluates the checks of a table a query reads and of its partitions and "
             "inheritance children; ask the table's owner for a check that does not.";
    }
    case Holder::Cast: {
      const auto n = names(
          "SELECT pg_catalog.format_type(k.castsource, NULL), pg_catalog.format_type(k.casttarget, NULL) "
          "FROM pg_catalog.pg_cast k WHERE k.oid OPERATOR(pg_catalog.=) $1::pg_catalog.oid");
      return "Custom query may not read values of the type " + n[0] + ": its cast to " + n[1] + would +
             "; built-in functions (to_json, to_jsonb, json_agg, row_to_json, json_build_object, …) look such a "
             "cast up for a value of the type or one holding it; ask the type's owner to drop the cast.";
    }
    case Holder::Range: {
      const auto n = names("SELECT $1::pg_catalog.oid::pg_catalog.regtype::pg_catalog.text, ''::pg_catalog.text");
      return "Custom query may not read values of the range type " + n[0] + ": its " + role + " function" + would +
             "; PostgreSQL calls it to plan and make the type's values; ask the type's owner for a range " +
             "type without it.";
    }
  }
  return {};
}

}  // namespace kv::database
