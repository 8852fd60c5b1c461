// The expressions a SQLite file's CREATE statements hold on its columns, found as SQLite reads the
// statements (texts, quoted names and comments skipped whole), and the columns refused for them.
#include <gtest/gtest.h>

#include "database/sqlite/sqlite_schema_check.h"

using namespace kv::database;

namespace {

std::string shown(const std::vector<SchemaExpression>& found) {
  std::string out;
  for (const auto& e : found) {
    const char* kind = e.kind == SchemaExpression::Kind::Generated ? "generated"
                       : e.kind == SchemaExpression::Kind::Check   ? "check"
                                                                   : "index";
    out += std::string(kind) + " " + e.table + "." + e.column + (e.index.empty() ? "" : " " + e.index) + ": " +
           e.statement + "\n";
  }
  return out;
}

}  // namespace

TEST(SqliteSchemaCheck, ExpressionsOfTheSchema) {
  struct Case {
    std::string type, table, sql, expected;
  } cases[] = {
      {"table", "g", "CREATE TABLE g (a INT, z AS (zeroblob(a)), \"y y\" TEXT GENERATED ALWAYS AS (lower(z)) STORED)",
       "generated g.z: SELECT (\nzeroblob(a)\n) FROM main.\"g\"\n"
       "generated g.y y: SELECT (\nlower(z)\n) FROM main.\"g\"\n"},
      {"table", "c",
       "CREATE TABLE c (a INT CHECK (a > 0) DEFAULT (abs(-1)), [b] TEXT, CONSTRAINT k CHECK (length(b) < 9), "
       "'c'  -- check (x)\n INT REFERENCES p(id))",
       "check c.a: SELECT (\na > 0\n) FROM main.\"c\"\n"
       "check c.: SELECT (\nlength(b) < 9\n) FROM main.\"c\"\n"},
      {"table", "q\"t", "CREATE TABLE \"q\"\"t\" (a INT, s TEXT DEFAULT ')', CHECK (s <> '(' /* ) */))",
       "check q\"t.: SELECT (\ns <> '(' /* ) */\n) FROM main.\"q\"\"t\"\n"},
      {"table", "s", "CREATE TABLE s AS SELECT upper(a) AS b FROM g", ""},
      {"table", "w", "CREATE TABLE w (a INT) WITHOUT ROWID", ""},
      {"index", "c", "CREATE UNIQUE INDEX \"i i\" ON c (zeroblob(b) COLLATE NOCASE DESC, a) WHERE a > 0 -- end",
       "index c. i i: SELECT 1 FROM main.\"c\" WHERE (\n a > 0 -- end\n) ORDER BY zeroblob(b) COLLATE NOCASE DESC, "
       "a\n\n"},
      {"index", "c", "CREATE INDEX ia ON c (a)", "index c. ia: SELECT 1 FROM main.\"c\" ORDER BY a\n\n"},
  };
  for (const auto& c : cases) {
    auto found = schema_expressions(c.type, c.table, c.sql);
    ASSERT_TRUE(found) << c.sql;
    EXPECT_EQ(shown(*found), c.expected) << c.sql;
  }
  EXPECT_FALSE(schema_expressions("table", "t", "CREATE TABLE t (a TEXT CHECK (a <> 'x))"));
}

// A column is refused for the first expression that computes, checks or indexes it with a function
// a query may not call; a generated column computed from a refused one is refused too.
TEST(SqliteSchemaCheck, RefusedColumns) {
  const std::vector<SchemaExpression> expressions = {
      {SchemaExpression::Kind::Generated, "G", "z", {}, {}}, {SchemaExpression::Kind::Generated, "G", "y", {}, {}},
      {SchemaExpression::Kind::Generated, "G", "w", {}, {}}, {SchemaExpression::Kind::Check, "C", "", {}, {}},
      {SchemaExpression::Kind::Index, "C", "", "ci", {}},    {SchemaExpression::Kind::Check, "T", "", {}, {}},
  };
  const std::string off_list = "a custom query may call only built-in functions";
  const std::vector<JudgedExpression> judged = {
      {"zeroblob", off_list, std::nullopt, {"a"}},
      {std::nullopt, std::nullopt, std::nullopt, {"Z"}},
      {std::nullopt, std::nullopt, std::nullopt, {"a"}},
      {"randomblob", off_list, std::nullopt, {"a", "b"}},
      {std::nullopt, std::nullopt, std::nullopt, {"d"}},
      {std::nullopt, std::nullopt, "no such collation sequence: x", {}},
  };
  const RefusedColumns refused = refused_columns(expressions, judged);
  EXPECT_EQ(refused,
            (RefusedColumns{
                {schema_column_key("g", "z"),
                 "Custom query may not read G.z: the file computes it (a generated column) with zeroblob, "
                 "and " +
                     off_list + "; leave the column out, or compute what you need from the columns it is made of."},
                {schema_column_key("g", "y"),
                 "Custom query may not read G.y: the file computes it (a generated column) from G.Z, which "
                 "a custom query may not read either; leave the column out."},
                {schema_column_key("c", "a"),
                 "Custom query may not read C.a: the file checks it (a CHECK constraint) with randomblob, "
                 "and " +
                     off_list + "; leave the column out."},
                {schema_column_key("c", "b"),
                 "Custom query may not read C.b: the file checks it (a CHECK constraint) with randomblob, "
                 "and " +
                     off_list + "; leave the column out."},
                {schema_column_key("t", "*"),
                 "Custom query may not read T: the file checks it (a CHECK constraint) with an expression "
                 "this program cannot judge (no such collation sequence: x); leave the column out."},
            }));
}
