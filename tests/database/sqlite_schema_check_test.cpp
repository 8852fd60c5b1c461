// What a read of a SQLite file evaluates of its schema, found as SQLite reads the CREATE
// statements (texts, quoted names and comments skipped whole): the VIRTUAL generated columns, and
// the module of each virtual table; and the columns refused for them, in a query's and a table's
// words.
#include <gtest/gtest.h>

#include "database/sqlite/sqlite_schema_check.h"

using namespace kv::database;

namespace {

std::string shown(const std::vector<ComputedColumn>& found) {
  std::string out;
  for (const auto& c : found) out += c.table + "." + c.column + ": " + c.statement + "\n";
  return out;
}

}  // namespace

// Only a VIRTUAL generated column is computed when its table is read: a STORED one is read as
// stored, and CHECK constraints, defaults and references are evaluated only when rows are written.
TEST(SqliteSchemaCheck, TheColumnsAReadComputes) {
  struct Case {
    std::string table, sql, expected;
  } cases[] = {
      {"g",
       "CREATE TABLE g (a INT, z AS (zeroblob(a)), \"y y\" TEXT GENERATED ALWAYS AS (lower(z)) VIRTUAL, s INT AS "
       "(length(zeroblob(a))) STORED, t GENERATED ALWAYS AS (json_extract(a, '$.x')) -- computed (x)\n)",
       "g.z: SELECT (\nzeroblob(a)\n) FROM main.\"g\"\n"
       "g.y y: SELECT (\nlower(z)\n) FROM main.\"g\"\n"
       "g.t: SELECT (\njson_extract(a, '$.x')\n) FROM main.\"g\"\n"},
      {"c",
       "CREATE TABLE c (a DECIMAL(10, 2) CHECK (a > 0) DEFAULT (abs(-1)), [b] TEXT CHECK (b REGEXP 'x' AND "
       "randomblob(1) IS NOT NULL), CONSTRAINT k CHECK (length(b) < 9), 'c'  -- check (x)\n INT REFERENCES p(id))",
       ""},
      {"q\"t", "CREATE TABLE \"q\"\"t\" (a INT, s TEXT DEFAULT ')', v AS (s || ')' /* ) */))",
       "q\"t.v: SELECT (\ns || ')' /* ) */\n) FROM main.\"q\"\"t\"\n"},
      {"s", "CREATE TABLE s AS SELECT upper(a) AS b FROM g", ""},
      {"w", "CREATE TABLE w (a INT) WITHOUT ROWID", ""},
      {"f", "CREATE VIRTUAL TABLE f USING fts5(body, tokenize = 'porter')", ""},
  };
  for (const auto& c : cases) {
    auto found = computed_columns(c.table, c.sql);
    ASSERT_TRUE(found) << c.sql;
    EXPECT_EQ(shown(*found), c.expected) << c.sql;
  }
  EXPECT_FALSE(computed_columns("t", "CREATE TABLE t (a TEXT CHECK (a <> 'x))"));
  EXPECT_EQ(virtual_table_module("CREATE VIRTUAL TABLE f USING FTS5(body)"), "fts5");
  EXPECT_EQ(virtual_table_module("CREATE VIRTUAL TABLE IF NOT EXISTS main.\"r\" USING rtree(id, a, b)"), "rtree");
  EXPECT_EQ(virtual_table_module("CREATE VIRTUAL TABLE p USING dbstat"), "dbstat");
  EXPECT_EQ(virtual_table_module("CREATE TABLE t (a INT)"), std::nullopt);
}

// A full-text table of external content reads its own columns (and content_rowid) from the table
// its content option names; one that keeps its own content, or none, and other tables read none.
TEST(SqliteSchemaCheck, TheContentAFullTextTableReads) {
  const std::pair<std::string, std::string> cases[] = {
      {"CREATE VIRTUAL TABLE f USING fts5(n, body UNINDEXED, content='g', content_rowid='id')", "g: id n body"},
      {"CREATE VIRTUAL TABLE f USING FTS5(\"n\", content = \"G\", tokenize = 'porter ascii')", "G: n"},
      {"CREATE VIRTUAL TABLE f USING fts4(content=g, a, b TEXT)", "g: a b"},
      {"CREATE VIRTUAL TABLE f USING fts5(n, content='')", ""},
      {"CREATE VIRTUAL TABLE f USING fts5(n)", ""},
      {"CREATE VIRTUAL TABLE r USING rtree(id, content, b)", ""},
      {"CREATE TABLE t (content TEXT)", ""},
  };
  for (const auto& [sql, expected] : cases) {
    const auto content = full_text_content(sql);
    std::string shown = content ? content->table + ":" : "";
    for (const auto& c : content ? content->columns : std::vector<std::string>{}) shown += " " + c;
    EXPECT_EQ(shown, expected) << sql;
  }
}

// A column is refused for a function a query may not call in its expression, or for an expression
// that cannot be judged; a computed column that reads a refused one is refused too. Each refusal
// reads as a custom query's, and as the refusal of the table read by name.
TEST(SqliteSchemaCheck, RefusedColumns) {
  const std::vector<ComputedColumn> columns = {
      {"G", "z", {}},
      {"G", "y", {}},
      {"G", "w", {}},
      {"T", "u", {}},
  };
  const std::string off_list = "a custom query may call only built-in functions";
  const std::vector<JudgedExpression> judged = {
      {"zeroblob", off_list, std::nullopt, {"a"}},
      {std::nullopt, std::nullopt, std::nullopt, {"Z"}},
      {std::nullopt, std::nullopt, std::nullopt, {"a"}},
      {std::nullopt, std::nullopt, "no such function: norm", {}},
  };
  const RefusedColumns refused = refused_columns(columns, judged);
  std::vector<std::string> texts;
  for (const auto& [key, r] : refused) texts.push_back(r.for_query() + "\n" + r.for_table());
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Custom query may not read G.y: the file computes it (a generated column) from G.Z, which a "
                       "custom query may not read either; leave the column out, or compute what you need from the "
                       "columns it is made of.\n"
                       "The table G cannot be read whole: the file computes its column y (a generated column) from "
                       "its column Z, which cannot be read either; read the columns you need with a custom query that "
                       "leaves that column out.",
                       "Custom query may not read G.z: the file computes it (a generated column) with zeroblob, and " +
                           off_list +
                           "; leave the column out, or compute what you need from the columns it is made of.\n"
                           "The table G cannot be read whole: the file computes its column z (a generated column) "
                           "with zeroblob, and " +
                           off_list + "; read the columns you need with a custom query that leaves that column out.",
                       "Custom query may not read T.u: the file computes it (a generated column) with an expression "
                       "this program cannot judge (no such function: norm); leave the column out, or compute what "
                       "you need from the columns it is made of.\n"
                       "The table T cannot be read whole: the file computes its column u (a generated column) with "
                       "an expression this program cannot judge (no such function: norm); read the columns you need "
                       "with a custom query that leaves that column out.",
                   }));
  EXPECT_TRUE(refused.contains(schema_column_key("g", "Y")));
  EXPECT_FALSE(refused.contains(schema_column_key("g", "w")));
}

// A full-text table refused for its content says what it reads its text from, and why where known.
TEST(SqliteSchemaCheck, AFullTextTableRefusedForItsContent) {
  const struct {
    ColumnRefusal refusal;
    std::string query, table;
  } cases[] = {
      {{.table = "f", .column = "*", .content = "the view v, which cannot be read either", .because = "Why."},
       "Custom query may not read f: the full-text table reads its text from the view v, which cannot be read "
       "either; read the tables it is made of instead. Why.",
       "The table f cannot be read: the full-text table reads its text from the view v, which cannot be read "
       "either. Why."},
      {{.table = "f", .column = "*", .content = "x, which is not a table or view of the file"},
       "Custom query may not read f: the full-text table reads its text from x, which is not a table or view of the "
       "file; read the tables it is made of instead.",
       "The table f cannot be read: the full-text table reads its text from x, which is not a table or view of the "
       "file."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.refusal.for_query(), c.query);
    EXPECT_EQ(c.refusal.for_table(), c.table);
  }
}
