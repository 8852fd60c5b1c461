// The statement that reads a database source, per engine and use, from a table of requests →
// exact statements; what refuses a source before anything is sent, and in which order; the WHERE
// part rewritten for a server that reads backslashes otherwise; the read-only transaction of a
// custom query, ended on every path.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/record.h"
#include "database/source_query.h"
#include "database/sql_text.h"
#include "database/sqlserver/sqlserver_placement.h"
#include "support/fake_session.h"

using namespace kv;
using namespace kv::database;

namespace {

records::RowFilter a_equals(const std::string& value_json) {
  auto v = json::parse(R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"a","operator":"eq","value":)" +
                       value_json + "}]}}");
  records::RowFilter f;
  rec::Ctx c;
  EXPECT_TRUE(rec::Codec<records::RowFilter>::decode(c, *v, f));
  return f;
}

SourceSpec spec(const std::string& db_type, std::optional<std::string> table, std::optional<std::string> query,
                bool filtered) {
  SourceSpec s;
  s.config.db_type = db_type;
  s.table_name = std::move(table);
  s.query = std::move(query);
  if (filtered) s.filter = a_equals(R"("x\\y")");
  s.row_limit = 5;
  return s;
}

std::string planned_text(const std::expected<SourceQuery, SourceError>& q) {
  if (q) return "(planned)";
  return q.error().failure.text + " [" + std::string(q.error().failure.stage) +
         (q.error().filter_error ? ", filter" : "") + "]";
}

}  // namespace

TEST(SourceQuery, StatementsPerEngineAndUse) {
  const std::string query = " SELECT a FROM t ;";
  struct Case {
    std::string db_type;
    SourceUse use;
    bool table, filtered;
    std::string select, count;
  } cases[] = {
      // The preview: the first rows ("TOP" on SQL Server, no alias on SQLite). Every use sends a
      // custom query without its end (blanks and ';').
      {"sqlserver", SourceUse::Preview, true, true, "SELECT TOP 5 * FROM [dbo].[T] WHERE ([a] = 'x\\y')", ""},
      {"sqlserver", SourceUse::Preview, false, false, "SELECT TOP 5 * FROM ( SELECT a FROM t) AS subquery", ""},
      {"sqlserver", SourceUse::Preview, false, true,
       "SELECT TOP 5 * FROM ( SELECT a FROM t) AS subquery WHERE ([a] = 'x\\y')", ""},
      {"postgresql", SourceUse::Preview, true, true, "SELECT * FROM \"dbo\".\"T\" WHERE (\"a\" = 'x\\y') LIMIT 5", ""},
      {"postgresql", SourceUse::Preview, false, false, "SELECT * FROM ( SELECT a FROM t) AS subquery LIMIT 5", ""},
      {"postgresql", SourceUse::Preview, false, true,
       "SELECT * FROM ( SELECT a FROM t) AS subquery WHERE (\"a\" = 'x\\y') LIMIT 5", ""},
      {"mysql", SourceUse::Preview, true, true, "SELECT * FROM `dbo`.`T` WHERE (`a` = 'x\\\\y') LIMIT 5", ""},
      {"mysql", SourceUse::Preview, false, false, "SELECT * FROM ( SELECT a FROM t) AS subquery LIMIT 5", ""},
      {"mysql", SourceUse::Preview, false, true,
       "SELECT * FROM ( SELECT a FROM t) AS subquery WHERE (`a` = 'x\\\\y') LIMIT 5", ""},
      {"sqlite", SourceUse::Preview, true, true, "SELECT * FROM \"dbo\".\"T\" WHERE (\"a\" = 'x\\y') LIMIT 5", ""},
      {"sqlite", SourceUse::Preview, false, false, "SELECT * FROM ( SELECT a FROM t) LIMIT 5", ""},
      {"sqlite", SourceUse::Preview, false, true, "SELECT * FROM ( SELECT a FROM t) WHERE (\"a\" = 'x\\y') LIMIT 5",
       ""},
      // The row count command: "COUNT_BIG(*)" on SQL Server.
      {"sqlserver", SourceUse::Count, true, true, "", "SELECT COUNT_BIG(*) FROM [dbo].[T] WHERE ([a] = 'x\\y')"},
      {"sqlserver", SourceUse::Count, false, false, "", "SELECT COUNT_BIG(*) FROM ( SELECT a FROM t) AS subquery"},
      {"sqlserver", SourceUse::Count, false, true, "",
       "SELECT COUNT_BIG(*) FROM ( SELECT a FROM t) AS subquery WHERE ([a] = 'x\\y')"},
      {"postgresql", SourceUse::Count, true, true, "", "SELECT COUNT(*) FROM \"dbo\".\"T\" WHERE (\"a\" = 'x\\y')"},
      {"postgresql", SourceUse::Count, false, false, "", "SELECT COUNT(*) FROM ( SELECT a FROM t) AS subquery"},
      {"mysql", SourceUse::Count, true, true, "", "SELECT COUNT(*) FROM `dbo`.`T` WHERE (`a` = 'x\\\\y')"},
      {"mysql", SourceUse::Count, false, true, "",
       "SELECT COUNT(*) FROM ( SELECT a FROM t) AS subquery WHERE (`a` = 'x\\\\y')"},
      {"sqlite", SourceUse::Count, true, false, "", "SELECT COUNT(*) FROM \"dbo\".\"T\""},
      {"sqlite", SourceUse::Count, false, true, "",
       "SELECT COUNT(*) FROM ( SELECT a FROM t) AS subquery WHERE (\"a\" = 'x\\y')"},
      // The export: the custom query always inside a subquery, filtered or not; the count around
      // the export's own statement.
      {"sqlserver", SourceUse::ExportCsv, true, true, "SELECT * FROM [dbo].[T] WHERE ([a] = 'x\\y')",
       "SELECT COUNT(*) as row_count FROM (SELECT * FROM [dbo].[T] WHERE ([a] = 'x\\y')) AS _count_query"},
      {"sqlserver", SourceUse::ExportNdjson, false, false, "SELECT * FROM ( SELECT a FROM t) AS _filtered",
       "SELECT COUNT(*) as row_count FROM (SELECT * FROM ( SELECT a FROM t) AS _filtered) AS _count_query"},
      {"sqlserver", SourceUse::ExportCsv, false, true,
       "SELECT * FROM ( SELECT a FROM t) AS _filtered WHERE ([a] = 'x\\y')",
       "SELECT COUNT(*) as row_count FROM (SELECT * FROM ( SELECT a FROM t) AS _filtered WHERE ([a] = 'x\\y')) AS "
       "_count_query"},
      {"postgresql", SourceUse::ExportNdjson, true, false, "SELECT * FROM \"dbo\".\"T\"",
       "SELECT COUNT(*) as row_count FROM (SELECT * FROM \"dbo\".\"T\") AS _count_query"},
      {"postgresql", SourceUse::ExportCsv, false, true,
       "SELECT * FROM ( SELECT a FROM t) AS _filtered WHERE (\"a\" = 'x\\y')",
       "SELECT COUNT(*) as row_count FROM (SELECT * FROM ( SELECT a FROM t) AS _filtered WHERE (\"a\" = 'x\\y')) AS "
       "_count_query"},
      {"mysql", SourceUse::ExportCsv, true, true, "SELECT * FROM `dbo`.`T` WHERE (`a` = 'x\\\\y')",
       "SELECT COUNT(*) as row_count FROM (SELECT * FROM `dbo`.`T` WHERE (`a` = 'x\\\\y')) AS _count_query"},
      {"mysql", SourceUse::ExportNdjson, false, false, "SELECT * FROM ( SELECT a FROM t) AS _filtered",
       "SELECT COUNT(*) as row_count FROM (SELECT * FROM ( SELECT a FROM t) AS _filtered) AS _count_query"},
      {"sqlite", SourceUse::ExportNdjson, true, true, "SELECT * FROM \"dbo\".\"T\" WHERE (\"a\" = 'x\\y')",
       "SELECT COUNT(*) as row_count FROM (SELECT * FROM \"dbo\".\"T\" WHERE (\"a\" = 'x\\y')) AS _count_query"},
      {"sqlite", SourceUse::ExportCsv, false, true,
       "SELECT * FROM ( SELECT a FROM t) AS _filtered WHERE (\"a\" = 'x\\y')",
       "SELECT COUNT(*) as row_count FROM (SELECT * FROM ( SELECT a FROM t) AS _filtered WHERE (\"a\" = 'x\\y')) AS "
       "_count_query"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db_type + " use " + std::to_string(static_cast<int>(c.use)) + (c.table ? " table" : " query") +
                 (c.filtered ? " filtered" : ""));
    auto q = SourceQuery::plan(spec(c.db_type, c.table ? std::optional<std::string>("dbo.T") : std::nullopt,
                                    c.table ? std::nullopt : std::optional(query), c.filtered),
                               c.use);
    ASSERT_TRUE(q) << planned_text(q);
    if (!c.select.empty()) {
      EXPECT_EQ(q->select(), c.select);
    }
    EXPECT_EQ(q->count(), c.count);
    EXPECT_EQ(q->read_only(), !c.table);
  }
}

// What can be refused without a server is refused by the plan, the filter first, then the
// engine, then the source itself; each with the stage telemetry reports.
TEST(SourceQuery, RefusalsBeforeAnythingIsSent) {
  auto bad_filter = a_equals("null");
  struct Case {
    std::string what;
    SourceSpec spec;
    std::string refusal;
  } cases[] = {
      {"filter first",
       [&] {
         auto s = spec("SQLServer", std::nullopt, "DROP TABLE t", false);
         s.filter = bad_filter;
         return s;
       }(),
       "Invalid filter: Filter on 'a' needs a value [check, filter]"},
      {"engine", spec("SQLServer", "t", std::nullopt, false), "Unsupported database type [connect]"},
      {"custom query", spec("postgresql", "t", "  ;", false), "Custom query is empty. [check]"},
      {"neither", spec("mysql", std::nullopt, std::nullopt, true),
       "Either table_name or query must be provided [check]"},
      {"table name", spec("sqlite", "  ", std::nullopt, false), "Empty SQL identifier [check]"},
      // A refusal that names a place in the query shows its line with a caret, as a server does.
      {"a place in the query, PostgreSQL", spec("postgresql", std::nullopt, "SELECT 'Zoë',\n\t$1 FROM t", false),
       "Custom query has the parameter $1 at line 2, column 2; a custom query takes no parameters.\nLINE 2:  "
       "$1 FROM t\n         ^ [check]"},
      {"a place in the query, MySQL", spec("mysql", std::nullopt, "  VALUES (1)", false),
       "Custom query must start with SELECT or WITH, not VALUES (line 1, column 3).\nLINE 1:   VALUES (1)\n"
       "          ^ [check]"},
      {"a place in the query, SQL Server", spec("sqlserver", std::nullopt, "SELECT a\nFROM t WHERE (b = 1", false),
       "Custom query has a '(' at line 2, column 14 that is never closed.\nLINE 2: FROM t WHERE (b = 1\n"
       "                     ^ [check]"},
  };
  for (const auto& c : cases)
    for (auto use : {SourceUse::Preview, SourceUse::Count, SourceUse::ExportCsv})
      EXPECT_EQ(planned_text(SourceQuery::plan(c.spec, use)), c.refusal) << c.what;
}

// A server that reads backslashes in literals otherwise than its engine's default gets the WHERE
// part written for it once the plan meets the session.
TEST(SourceQuery, WherePartFollowsTheSessionsLiteralRules) {
  struct Case {
    std::string db_type;
    bool backslash_escapes;
    std::string before, after;
  } cases[] = {
      {"postgresql", true, "SELECT COUNT(*) FROM \"t\" WHERE (\"a\" = 'x\\y')",
       "SELECT COUNT(*) FROM \"t\" WHERE (\"a\" = 'x\\\\y')"},
      {"mysql", false, "SELECT COUNT(*) FROM `t` WHERE (`a` = 'x\\\\y')",
       "SELECT COUNT(*) FROM `t` WHERE (`a` = 'x\\y')"},
      {"mysql", true, "SELECT COUNT(*) FROM `t` WHERE (`a` = 'x\\\\y')",
       "SELECT COUNT(*) FROM `t` WHERE (`a` = 'x\\\\y')"},
  };
  for (const auto& c : cases) {
    FakeDatabase db(*engine_of(c.db_type));
    db.set_dialect(SqlDialect{engine_operations(*engine_of(c.db_type)).dialect.writing, c.backslash_escapes});
    FakeConnector connector(db);
    auto session = connector.open(records::DatabaseConfig{}, {});
    ASSERT_TRUE(session);
    auto q = SourceQuery::plan(spec(c.db_type, "t", std::nullopt, true), SourceUse::Count);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->count(), c.before);
    auto bound = std::move(*q).bind(**session);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->query().count(), c.after) << c.db_type;
  }
}

// Every read's read-only transaction, by name as by custom query, is begun once and ended when the
// read is dropped, whatever happened in between; a custom query whose check fails never runs, and
// nothing of it is sent but what the check asks. A begin that fails is worded for the use and
// leaves nothing to end.
TEST(SourceQuery, ReadOnlyScopeOfEveryRead) {
  FakeDatabase db(Engine::Postgres);
  FakeConnector connector(db);
  auto session = connector.open(records::DatabaseConfig{}, {});
  ASSERT_TRUE(session);
  auto table = SourceQuery::plan(spec("postgresql", "t", std::nullopt, false), SourceUse::Preview);
  auto query = SourceQuery::plan(spec("postgresql", std::nullopt, "SELECT 1", false), SourceUse::Preview);
  ASSERT_TRUE(table && query);
  {
    auto bound = std::move(*table).bind(**session);
    ASSERT_TRUE(bound);
    auto begun = std::move(*bound).begin();
    ASSERT_TRUE(begun);
    auto read = std::move(*begun).check();
    ASSERT_TRUE(read);
    auto rows = read->run_select();
  }
  auto log = db.statements();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.front(), "BEGIN READ ONLY");
  EXPECT_EQ(log[log.size() - 2], "SELECT * FROM \"t\" LIMIT 5");
  EXPECT_EQ(log.back(), "END READ ONLY");
  const std::size_t before = log.size();
  {
    auto bound = std::move(*query).bind(**session);
    ASSERT_TRUE(bound);
    auto begun = std::move(*bound).begin();
    ASSERT_TRUE(begun);
    auto read = std::move(*begun).check();  // no reading scripted: the check fails
    ASSERT_FALSE(read);
    EXPECT_EQ(db.statements().back(), "ANALYSE SELECT * FROM (SELECT 1) AS subquery LIMIT 5");
  }
  log = db.statements();
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
            (std::vector<std::string>{"BEGIN READ ONLY", "ANALYSE SELECT * FROM (SELECT 1) AS subquery LIMIT 5",
                                      "END READ ONLY"}));

  db.fail_execute("BEGIN READ ONLY", "cannot begin");
  for (auto [use, text] : {std::pair{SourceUse::Preview, "Query failed: cannot begin"},
                           std::pair{SourceUse::Count, "Count failed: cannot begin"},
                           std::pair{SourceUse::ExportNdjson, "Query failed: cannot begin"}}) {
    auto q = SourceQuery::plan(spec("postgresql", std::nullopt, "SELECT 1", false), use);
    ASSERT_TRUE(q);
    auto bound = std::move(*q).bind(**session);
    ASSERT_TRUE(bound);
    auto begun = std::move(*bound).begin();
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error().text, text);
    EXPECT_EQ(begun.error().stage, kStageQuery);
  }
  EXPECT_EQ(db.statements().back(), "BEGIN READ ONLY");
}

// SQL Server reads no WITH, no OPTION and no ORDER BY without TOP, OFFSET or FOR XML inside a
// derived table: each statement takes the query's WITH clause in front and its OPTION clause after
// it, keeps an ORDER BY where the rows' order matters (made legal by OFFSET 0 ROWS) and leaves it
// out of a count; an ORDER BY the server takes as it stands stays as written.
TEST(SourceQuery, SqlServerPlacesTheQueryAsTheServerReadsIt) {
  struct Case {
    std::string query;
    std::string preview, count, exported, export_count;  // the query's part of each statement
  } cases[] = {
      {"WITH a AS (SELECT 1 AS x) SELECT x FROM a",
       "WITH a AS (SELECT 1 AS x)\nSELECT TOP 5 * FROM (SELECT x FROM a) AS subquery",
       "WITH a AS (SELECT 1 AS x)\nSELECT COUNT_BIG(*) FROM (SELECT x FROM a) AS subquery",
       "WITH a AS (SELECT 1 AS x)\nSELECT * FROM (SELECT x FROM a) AS _filtered",
       "WITH a AS (SELECT 1 AS x)\nSELECT COUNT(*) as row_count FROM (SELECT * FROM (SELECT x FROM a) AS _filtered) AS "
       "_count_query"},
      {"SELECT a FROM t ORDER BY b DESC, c -- sorted\n;",
       "SELECT TOP 5 * FROM (SELECT a FROM t ORDER BY b DESC, c OFFSET 0 ROWS) AS subquery",
       "SELECT COUNT_BIG(*) FROM (SELECT a FROM t ) AS subquery",
       "SELECT * FROM (SELECT a FROM t ORDER BY b DESC, c OFFSET 0 ROWS) AS _filtered",
       "SELECT COUNT(*) as row_count FROM (SELECT * FROM (SELECT a FROM t ) AS _filtered) AS _count_query"},
      {"WITH r (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 400), s AS (SELECT n FROM r)\n-- main\nSELECT "
       "n FROM s ORDER BY n\nOPTION (MAXRECURSION 500)",
       "WITH r (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 400), s AS (SELECT n FROM r)\nSELECT TOP 5 * "
       "FROM (SELECT n FROM s ORDER BY n OFFSET 0 ROWS\n) AS subquery\nOPTION (MAXRECURSION 500)",
       "WITH r (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 400), s AS (SELECT n FROM r)\nSELECT "
       "COUNT_BIG(*) FROM (SELECT n FROM s \n) AS subquery\nOPTION (MAXRECURSION 500)",
       "", ""},
      // ORDER BY that SQL Server takes in a derived table: with TOP, OFFSET or FOR XML.
      {"SELECT TOP (3) a FROM t ORDER BY a", "SELECT TOP 5 * FROM (SELECT TOP (3) a FROM t ORDER BY a) AS subquery",
       "SELECT COUNT_BIG(*) FROM (SELECT TOP (3) a FROM t ORDER BY a) AS subquery", "", ""},
      {"SELECT a FROM t ORDER BY a OFFSET 2 ROWS FETCH NEXT 3 ROWS ONLY",
       "SELECT TOP 5 * FROM (SELECT a FROM t ORDER BY a OFFSET 2 ROWS FETCH NEXT 3 ROWS ONLY) AS subquery",
       "SELECT COUNT_BIG(*) FROM (SELECT a FROM t ORDER BY a OFFSET 2 ROWS FETCH NEXT 3 ROWS ONLY) AS subquery", "",
       ""},
      // Window and ordered-set orders are the query's own; a set operation's order is the query's.
      {"SELECT a, ROW_NUMBER() OVER (ORDER BY b) AS n FROM t",
       "SELECT TOP 5 * FROM (SELECT a, ROW_NUMBER() OVER (ORDER BY b) AS n FROM t) AS subquery",
       "SELECT COUNT_BIG(*) FROM (SELECT a, ROW_NUMBER() OVER (ORDER BY b) AS n FROM t) AS subquery", "", ""},
      {"SELECT a FROM t UNION ALL SELECT b FROM u ORDER BY 1",
       "SELECT TOP 5 * FROM (SELECT a FROM t UNION ALL SELECT b FROM u ORDER BY 1 OFFSET 0 ROWS) AS subquery",
       "SELECT COUNT_BIG(*) FROM (SELECT a FROM t UNION ALL SELECT b FROM u ) AS subquery", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto preview = SourceQuery::plan(spec("sqlserver", std::nullopt, c.query, false), SourceUse::Preview);
    auto count = SourceQuery::plan(spec("sqlserver", std::nullopt, c.query, false), SourceUse::Count);
    auto exported = SourceQuery::plan(spec("sqlserver", std::nullopt, c.query, false), SourceUse::ExportCsv);
    ASSERT_TRUE(preview && count && exported);
    EXPECT_EQ(preview->select(), c.preview);
    EXPECT_EQ(count->count(), c.count);
    if (!c.exported.empty()) {
      EXPECT_EQ(exported->select(), c.exported);
      EXPECT_EQ(exported->count(), c.export_count);
    }
  }
}

// Where the rows' order matters, a T-SQL query's ORDER BY is also the outermost one, each item
// naming the derived table's column (by the query's described names, or by position where the
// statements name them so); an item that names no one column leaves the order inside alone, and a
// count takes none.
TEST(SourceQuery, SqlServerCarriesTheQuerysOrderOutermost) {
  const std::vector<std::string> columns = {"Id", "Ward", "id"};
  const struct {
    std::string query;
    bool by_position;
    std::string ordered;  // the end of the preview's statement
  } cases[] = {
      {"SELECT a FROM t ORDER BY Ward DESC, 1", false, "OFFSET 0 ROWS) AS subquery ORDER BY [Ward] DESC, [Id]"},
      {"SELECT a FROM t ORDER BY 3 COLLATE Latin1_General_BIN", true,
       "OFFSET 0 ROWS) AS subquery ORDER BY [c3] COLLATE Latin1_General_BIN"},
      {"SELECT TOP (2) a FROM t ORDER BY [ward] OPTION (MAXDOP 1)", false,
       "ORDER BY [ward] ) AS subquery ORDER BY [Ward]\nOPTION (MAXDOP 1)"},
      {"SELECT a FROM t ORDER BY Ward OFFSET 1 ROWS FETCH NEXT 2 ROWS ONLY", true,
       "FETCH NEXT 2 ROWS ONLY) AS subquery ORDER BY [c2]"},
      {"SELECT a FROM t ORDER BY id", false, "ORDER BY id OFFSET 0 ROWS) AS subquery"},  // two columns of that name
      {"SELECT a FROM t ORDER BY 4", false, "ORDER BY 4 OFFSET 0 ROWS) AS subquery"},
      {"SELECT a FROM t ORDER BY t.Ward", false, "ORDER BY t.Ward OFFSET 0 ROWS) AS subquery"},
      {"SELECT a FROM t ORDER BY LEN(Ward)", false, "ORDER BY LEN(Ward) OFFSET 0 ROWS) AS subquery"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string preview = "SELECT TOP 5 * FROM (" + c.query + ") AS subquery";
    const PlacedStatement statement{preview, std::string_view("SELECT TOP 5 * FROM (").size()};
    const std::string ordered = place_sqlserver_query(statement, c.query, true, columns, c.by_position).text;
    EXPECT_TRUE(ordered.ends_with(c.ordered)) << ordered;
    const std::string counted = place_sqlserver_query(statement, c.query, false, columns, c.by_position).text;
    EXPECT_TRUE(counted.ends_with(") AS subquery") || counted.ends_with("OPTION (MAXDOP 1)")) << counted;
  }
}

// A T-SQL query's OPTION clause goes after the whole statement that reads the query, so nothing
// but comments and the ';' that ends the query may follow it: anything else would run there as a
// statement of its own, outside TOP and COUNT.
TEST(SourceQuery, SqlServerTakesNothingAfterTheOptionClause) {
  const struct {
    std::string query, refusal;  // empty: planned
  } cases[] = {
      {"SELECT 1 AS a OPTION (RECOMPILE)", ""},
      {"SELECT 1 AS a OPTION (RECOMPILE); -- done\n/* really */", ""},
      {"WITH r AS (SELECT 1 AS n) SELECT n FROM r OPTION (MAXRECURSION 5, MAXDOP 1) -- tuned", ""},
      {"SELECT (SELECT 1 AS b) AS a FROM t OPTION (RECOMPILE)", ""},
      {"SELECT 1 AS a OPTION (RECOMPILE) SELECT 2 AS b",
       "Custom query must end with its OPTION clause, not go on with SELECT (line 1, column 34): SQL Server would "
       "run what follows the clause as a statement of its own; only comments may follow it.\n"
       "LINE 1: SELECT 1 AS a OPTION (RECOMPILE) SELECT 2 AS b\n"
       "                                         ^ [check]"},
      {"SELECT a FROM t OPTION (RECOMPILE)\n-- then\nUNION ALL SELECT b FROM u",
       "Custom query must end with its OPTION clause, not go on with UNION (line 3, column 1)"},
      {"SELECT a FROM t OPTION (RECOMPILE) OPTION (MAXDOP 1)",
       "Custom query must end with its OPTION clause, not go on with OPTION (line 1, column 36)"},
      {"SELECT a FROM t OPTION (RECOMPILE) (SELECT 1)",
       "Custom query must end with its OPTION clause, not go on with ( (line 1, column 36)"},
  };
  for (const auto& c : cases)
    for (auto use : {SourceUse::Preview, SourceUse::Count, SourceUse::ExportCsv}) {
      SCOPED_TRACE(c.query);
      const std::string planned = planned_text(SourceQuery::plan(spec("sqlserver", std::nullopt, c.query, false), use));
      if (c.refusal.empty())
        EXPECT_EQ(planned, "(planned)");
      else
        EXPECT_TRUE(planned.starts_with(c.refusal)) << planned;
    }
}

// Where a custom query ends is one rule for the check and for every use, each sending the query
// up to its last token: the blanks, comments and one run of ';' after it are left out, so that a
// query ending in a comment keeps the statement around it whole. A ';' inside a text or a comment
// is part of the query; one that ends a statement anywhere else is a second statement for every
// use.
TEST(SourceQuery, OneRuleForWhereAQueryEnds) {
  struct Case {
    std::string query;
    std::string refusal;  // empty: planned
    std::string sent;     // the query as every use places it in its statement
  } cases[] = {
      {"SELECT a FROM t ;\n", "", "SELECT a FROM t"},
      {"\tSELECT a FROM t;;\t\r\n", "", "\tSELECT a FROM t"},
      {"SELECT a FROM t -- the wards", "", "SELECT a FROM t"},
      {"SELECT a FROM t; -- done; see ticket 12\n/* and; this */", "", "SELECT a FROM t"},
      {"SELECT 'a; b' AS a /* c; d */ FROM t -- e; f\nWHERE a <> ';';", "",
       "SELECT 'a; b' AS a /* c; d */ FROM t -- e; f\nWHERE a <> ';'"},
      // What is cut off is read by the check too: a control character there is refused, for every use.
      {"SELECT a FROM t ;\v ",
       "Custom query has the control character U+000B at line 1, column 18, outside a text or quoted name, which "
       "servers read "
       "differently; only printable ASCII, spaces, tabs and line ends may stand there.\nLINE 1: SELECT a FROM t ;  \n"
       "                         ^ [check]",
       ""},
      {"SELECT a FROM t; ;", "Custom query must be a single statement: a ';' may only end it. [check]", ""},
      {"SELECT a FROM t;\n;\n", "Custom query must be a single statement: a ';' may only end it. [check]", ""},
      {"SELECT a FROM t; -- x\nSELECT 1", "Custom query must be a single statement: a ';' may only end it. [check]",
       ""},
      {" ;\n ", "Custom query is empty. [check]", ""},
      {" -- nothing; at all\n ;", "Custom query is empty. [check]", ""},
      {" ;\n; ", "Custom query must be a single statement: a ';' may only end it. [check]", ""},
  };
  for (const auto& c : cases)
    for (const std::string db_type : {"postgresql", "mysql", "sqlserver", "sqlite"}) {
      SCOPED_TRACE(db_type + ": " + c.query);
      for (auto use : {SourceUse::Preview, SourceUse::Count, SourceUse::ExportCsv, SourceUse::ExportNdjson}) {
        auto q = SourceQuery::plan(spec(db_type, std::nullopt, c.query, false), use);
        EXPECT_EQ(planned_text(q), c.refusal.empty() ? "(planned)" : c.refusal);
        if (q && (use == SourceUse::ExportCsv || use == SourceUse::ExportNdjson)) {
          EXPECT_EQ(q->select(), "SELECT * FROM (" + c.sent + ") AS _filtered");
        }
        if (q && use == SourceUse::Count) {
          EXPECT_NE(q->count().find("(" + c.sent + ") AS subquery"), std::string::npos) << q->count();
        }
      }
    }
  EXPECT_EQ(custom_query_statement("SELECT 1\xC2\xA0;\xE2\x80\x83", "sqlite"),
            "SELECT 1\xC2\xA0;");  // refused by the check: only the white space at its end is cut
  EXPECT_EQ(custom_query_statement("SELECT 1;\n", "unknown"), "SELECT 1;");
}
