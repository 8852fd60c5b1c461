// Column references of custom PostgreSQL queries resolved as the server resolves them: every kind
// of FROM item with the columns the server gives it, the search from a subquery outwards, and x.f
// where x has no column f refused wherever it stands (the server reads it as a call of f). Before
// the catalogue is read a table's columns are open; with it they are the catalogue's.
#include <gtest/gtest.h>

#include "database/postgres/postgres_scope.h"

using namespace kv::database;

namespace {

std::string checked(const std::string& query, const PostgresRelations* relations) {
  auto tree = parse_postgres_tree(query);
  if (!tree) return "(unread) " + tree.error().message;
  auto r = check_postgres_references(*tree, query, relations);
  return r ? "" : r.error();
}

// A table `t` (id, a) and `public.visits` (id, ward), found by these names; `gone` is not found.
const PostgresRelations& catalogue() {
  static const PostgresRelations relations = [] {
    PostgresRelations r;
    const std::vector<std::string> system = {"tableoid", "cmax", "xmax", "cmin", "xmin", "ctid"};
    r[{"t"}] = {true, {"id", "a"}, system};
    r[{"public", "visits"}] = {true, {"id", "ward"}, system};
    r[{"visits"}] = {true, {"id", "ward"}, system};
    r[{"gone"}] = {false, {}, {}};
    return r;
  }();
  return relations;
}

std::string a_call(const std::string& x, const std::string& f) {
  return ", and PostgreSQL reads " + x + "." + f + " as a call of " + f + " on it; ";
}

}  // namespace

// Each kind of FROM item: its columns are what the server names them, x.f on anything else is a
// call. Where the columns are known without the catalogue the check refuses before anything is
// sent; a table's wait for the catalogue.
TEST(PostgresScope, EveryKindOfItemHasTheServersColumns) {
  struct Case {
    std::string query;
    std::string before, with;  // refusal (or part of it) before and with the catalogue; "" passes
  } cases[] = {
      // An expression in FROM: one column named as the server names it.
      {"SELECT text.text FROM CAST('x' AS text)", "", ""},
      {"SELECT text.pg_read_file FROM CAST('/etc/hostname' AS text)",
       "Custom query may not use text.pg_read_file (line 1, column 8): text is an expression in FROM, whose one column "
       "is text" +
           a_call("text", "pg_read_file") +
           "select its column as text.text, or give the expression an alias with a column name (AS e(c)) and select "
           "e.c.",
       "Custom query may not use text.pg_read_file"},
      {"SELECT int4.int4, x.x, y.c, coalesce.coalesce, nullif.nullif, greatest.greatest FROM CAST(1 AS int), "
       "CAST(2 AS int) AS x, CAST(3 AS int) AS y(c), COALESCE(1), NULLIF(1, 2), GREATEST(1, 2)",
       "", ""},
      {"SELECT x.int4 FROM CAST(2 AS int) AS x", "x is an expression in FROM, whose one column is x", "x.int4"},
      {"SELECT y.y FROM CAST(3 AS int) AS y(c)", "y is an expression in FROM, whose one column is c", "y.y"},
      {"SELECT int8.pg_try_advisory_xact_lock FROM ROWS FROM (CAST(1 AS bigint))", "whose one column is int8", "int8"},
      // A function in FROM: its columns from its alias or column definitions only.
      {"SELECT g.n, o.ordinality, j.a, e.key FROM generate_series(1, 2) AS g(n), unnest(ARRAY[1]) WITH ORDINALITY AS "
       "o, json_to_record('{}') AS j(a int), json_each('{}') AS e(key, value)",
       "", ""},
      {"SELECT g.g FROM generate_series(1, 2) AS g",
       "Custom query may not use g.g (line 1, column 8): g is a function in FROM whose columns are not all known "
       "before it runs" +
           a_call("g", "g") + "name its columns in its alias (AS g(a, b, …)) and select g.a.",
       "g.g"},
      {"SELECT lower.pg_read_file FROM lower('/etc/passwd')", "lower is a function in FROM whose columns", "lower"},
      {"SELECT r.b FROM ROWS FROM (json_to_record('{}') AS (a int), generate_series(1, 2)) AS r(x, b)", "", ""},
      {"SELECT r.c FROM ROWS FROM (json_to_record('{}') AS (a int), generate_series(1, 2)) AS r(x, b)",
       "r is a function in FROM whose columns are not all known before it runs", "r.c"},
      {"SELECT r.c FROM ROWS FROM (json_to_record('{}') AS (a int), json_to_record('{}') AS (b int)) AS r(x)",
       "r is a function in FROM, which has no column c", "r.c"},
      // Subqueries, VALUES lists and common table expressions: their output names.
      {"SELECT s.a, s.upper, s.\"?column?\", s.int4, s.case, s.exists, s.x FROM (SELECT 1 AS a, upper('b'), 2 + 3, "
       "4::int, CASE WHEN true THEN 1 END, EXISTS (SELECT 1), (SELECT 5 AS x)) s",
       "", ""},
      {"SELECT s.pg_typeof FROM (SELECT 1 AS a) s",
       "Custom query may not use s.pg_typeof (line 1, column 8): s is a subquery in FROM, which has no column "
       "pg_typeof" +
           a_call("s", "pg_typeof") +
           "name one of its columns (a), or call the function by its name if it is on the "
           "list.",
       "s.pg_typeof"},
      {"SELECT v.column1, v.column2 FROM (VALUES (1, 2)) v", "", ""},
      {"SELECT v.c FROM (VALUES (1)) AS v(a)", "v is a VALUES list in FROM, which has no column c", "v.c"},
      {"WITH c AS (SELECT 1 AS a), d(x) AS (SELECT 1, 2) SELECT c.a, d.x, d.\"?column?\" FROM c, d", "", ""},
      {"WITH c AS (SELECT 1 AS a) SELECT c.f FROM c", "c is the common table expression c, which has no column f",
       "c.f"},
      {"WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT r.n + 1 FROM r WHERE r.n < 3) SELECT r.n FROM r", "", ""},
      {"WITH RECURSIVE r AS (SELECT 1 AS n UNION ALL SELECT r.m FROM r) SELECT 1",
       "r is the common table expression r, which has no column m", "r.m"},
      {"WITH RECURSIVE a AS (SELECT b.k FROM b), b AS (SELECT 1 AS k) SELECT a.k FROM a", "", ""},
      {"SELECT s.x FROM (SELECT * FROM (SELECT 1 AS x, 2 AS y) i) s", "", ""},
      {"SELECT s.z FROM (SELECT * FROM generate_series(1, 2) AS g) s",
       "s is a subquery in FROM whose columns are not all known before it runs", "s.z"},
      // Joins: USING and NATURAL merge columns, an alias hides the items inside.
      {"SELECT j.id, j.b, u.id FROM ((SELECT 1 AS id) a JOIN (SELECT 1 AS id, 2 AS b) b USING (id) AS u) AS j", "", ""},
      {"SELECT u.b FROM (SELECT 1 AS id) a JOIN (SELECT 1 AS id, 2 AS b) b USING (id) AS u",
       "u is the alias of a join's USING columns, which has no column b", "u.b"},
      {"SELECT a.id FROM ((SELECT 1 AS id) a JOIN (SELECT 1 AS id) b USING (id)) AS j",
       "Custom query may not use a.id (line 1, column 8): nothing in FROM is named a where it stands, so what "
       "PostgreSQL reads it as cannot be checked; name a in the FROM clause of the SELECT that uses it, or leave out "
       "the qualifier.",
       "nothing in FROM is named a"},
      {"SELECT a.x FROM (SELECT 1 AS x) a JOIN (SELECT 2 AS y) b ON a.y = b.y",
       "a is a subquery in FROM, which has no "
       "column y",
       "a.y"},
      // Tables: their columns and system columns from the catalogue, renamed by an alias.
      {"SELECT t.id, t.ctid, x.c, x.a, public.visits.ward, visits.id FROM t, t AS x(c), public.visits", "", ""},
      {"SELECT t.pg_typeof FROM t", "",
       "Custom query may not use t.pg_typeof (line 1, column 8): t is the table or view t, which has no column "
       "pg_typeof" +
           a_call("t", "pg_typeof") +
           "name one of its columns (id, a), or call the function by its name if it is on "
           "the list."},
      {"SELECT x.id FROM t AS x(c)", "", "x is the table or view t, which has no column id"},
      {"SELECT public.visits.upper FROM public.visits", "", "public.visits is the table or view public.visits"},
      {"SELECT g.x FROM gone g", "",
       "g is a table or view that PostgreSQL does not find (gone), and PostgreSQL reads g.x as a call of x on it; "
       "check the name of the table or view."},
      {"SELECT t.a, t.*, s.t.a FROM t, s.t", "", "t is a table or view that PostgreSQL does not find (s.t)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    for (const auto* relations : {static_cast<const PostgresRelations*>(nullptr), &catalogue()}) {
      const std::string& want = relations ? c.with : c.before;
      const std::string got = checked(c.query, relations);
      if (want.empty())
        EXPECT_EQ(got, "") << (relations ? "with" : "before") << " the catalogue";
      else
        EXPECT_NE(got.find(want), std::string::npos) << (relations ? "with" : "before") << " the catalogue: " << got;
    }
  }
}

// x.f is resolved wherever it stands, as the server looks it up: in the rows of a VALUES list, in
// LIMIT and OFFSET, in a window's frame, on the left of IN and ANY (where the plan prints nothing),
// and from a subquery outwards, level by level, the innermost item of a name first.
TEST(PostgresScope, EveryPositionAndLevelIsResolved) {
  const std::string outer = " FROM CAST('/etc/hostname' AS text)";
  const std::string refused = "Custom query may not use text.pg_read_file";
  struct Case {
    std::string query, refusal;  // "" passes
  } cases[] = {
      {"SELECT v.c FROM CAST('/etc/hostname' AS text), LATERAL (VALUES (text.pg_read_file), ('')) AS v(c)", refused},
      {"SELECT (SELECT 1 LIMIT CAST(text.pg_read_file AS int))" + outer, refused},
      {"SELECT (SELECT 1 OFFSET CAST(text.pg_read_file AS int))" + outer, refused},
      {"SELECT (SELECT sum(1) OVER (ROWS CAST(text.pg_read_file AS int) PRECEDING))" + outer, refused},
      {"SELECT text.pg_read_file IN (SELECT 'a')" + outer, refused},
      {"SELECT length(text.pg_read_file) = ANY (SELECT 1)" + outer, refused},
      {"SELECT 1" + outer + " WHERE EXISTS (SELECT 1 WHERE text.pg_read_file IS NULL)", refused},
      {"SELECT 1" + outer + " GROUP BY text.pg_read_file", refused},
      {"SELECT 1" + outer + " ORDER BY text.pg_read_file", refused},
      {"SELECT count(*) FILTER (WHERE text.pg_read_file IS NULL)" + outer, refused},
      {"SELECT 1" + outer + " JOIN CAST('x' AS varchar) ON text.pg_read_file IS NULL", refused},
      {"WITH q AS (SELECT text.pg_read_file" + outer + ") SELECT 1", refused},
      {"SELECT 1 UNION SELECT length(text.pg_read_file)" + outer, refused},
      {"SELECT 1" + outer + ", generate_series(1, length(text.pg_read_file)) AS g(n)", refused},
      {"SELECT (SELECT x.b FROM (SELECT 2 AS b) x) FROM (SELECT 1 AS a) x", ""},
      {"SELECT (SELECT x.a FROM (SELECT 2 AS b) y) FROM (SELECT 1 AS a) x", ""},
      {"SELECT (SELECT x.a FROM (SELECT 2 AS b) x) FROM (SELECT 1 AS a) x",
       "x is a subquery in FROM, which has no column a"},
      {"SELECT s.c FROM (SELECT 1 AS a) x, LATERAL (SELECT x.a AS c) s", ""},
      {"SELECT 1 FROM (SELECT 1 AS a) x, LATERAL (SELECT x.b AS c) s",
       "x is a subquery in FROM, which has no column b"},
      // A sibling that a subquery without LATERAL cannot see does not end the search: an outer x
      // is held to the same rule.
      {"SELECT (SELECT 1 FROM (SELECT 1 AS a) x, (SELECT x.a) s) FROM (SELECT 2 AS b) x",
       "x is a subquery in FROM, which has no column a"},
  };
  for (const auto& c : cases) {
    const std::string got = checked(c.query, nullptr);
    if (c.refusal.empty())
      EXPECT_EQ(got, "") << c.query;
    else
      EXPECT_NE(got.find(c.refusal), std::string::npos) << c.query << "\n" << got;
  }
}

// The names the catalogue is asked about: each relation as written, once.
TEST(PostgresScope, RelationNamesAsWritten) {
  auto tree = parse_postgres_tree(
      "WITH c AS (SELECT 1) SELECT * FROM t, public.t, c, db.s.u JOIN t USING (id) WHERE EXISTS (SELECT 1 FROM v)");
  ASSERT_TRUE(tree);
  EXPECT_EQ(postgres_relation_names(*tree),
            (std::vector<std::vector<std::string>>{{"t"}, {"public", "t"}, {"c"}, {"db", "s", "u"}, {"v"}}));
}
