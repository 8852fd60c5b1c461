// SQL text helpers and the row filter as SQL, from tables of input → exact text.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/record.h"
#include "database/sql_text.h"
#include "database/where_sql.h"

using namespace kv;
using namespace kv::database;

namespace {

records::RowFilter filter_of(const std::string& json) {
  auto v = json::parse(json);
  EXPECT_TRUE(v) << json;
  records::RowFilter f;
  rec::Ctx c;
  auto s = rec::Codec<records::RowFilter>::decode(c, *v, f);
  EXPECT_TRUE(s) << (s ? "" : s.error());
  return f;
}

std::string where_of(const std::string& json, const std::string& db_type) {
  auto w = filter_to_sql_where(filter_of(json), default_dialect(db_type));
  if (!w) return "error: " + w.error();
  return w->value_or("(none)");
}

std::string cond(const std::string& column, const std::string& op, const std::string& value_json) {
  return R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":")" + column + R"(","operator":")" + op + "\"" +
         (value_json.empty() ? "" : "," + value_json) + "}]}}";
}

}  // namespace

TEST(SqlText, QuoteIdentifier) {
  struct Case {
    std::string name, db_type, expected;
  } cases[] = {
      {"dbo.Orders", "sqlserver", "[dbo].[Orders]"},
      {" sales . orders ", "sqlserver", "[sales].[orders]"},
      {"a]b", "sqlserver", "[a]]b]"},
      {"a]b", "postgresql", "\"a]b\""},
      {"a\"b", "postgresql", "\"a\"\"b\""},
      {"a`b", "mysql", "`a``b`"},
      {"shop.orders", "mysql", "`shop`.`orders`"},
      {"a..b", "postgresql", "\"a\".\"\".\"b\""},
      {"x", "MySQL", "\"x\""},
      {"x", "sqlite", "\"x\""},
      {"dbo.Patient]s", "sqlserver", "[dbo].[Patient]]s]"},
      {"a..b", "sqlserver", "[a].[].[b]"},
      {"a.", "sqlserver", "[a].[]"},
      {"shop.or`ders", "mysql", "`shop`.`or``ders`"},
      {"public . Patients", "postgresql", "\"public\".\"Patients\""},
      {"x\"y", "sqlite", "\"x\"\"y\""},
      {"   ", "postgresql", "error: Empty SQL identifier"},
      {std::string("a\0b", 3), "postgresql", "error: SQL identifier contains a NUL byte"},
  };
  for (const auto& c : cases) {
    auto q = quote_sql_identifier(c.name, c.db_type);
    EXPECT_EQ(q ? *q : "error: " + q.error(), c.expected) << c.name << " / " << c.db_type;
  }
}

TEST(SqlText, CustomQueryCheck) {
  // "" = accepted; otherwise the exact refusal.
  const std::string all[] = {"postgresql", "mysql", "sqlite", "sqlserver"};
  struct Case {
    std::vector<std::string> dialects;
    std::string query, expected;
  } cases[] = {
      // The statement frame, the same everywhere.
      {{all, all + 4}, "SELECT 1;;", ""},
      {{all, all + 4}, "  SELECT a FROM t  ", ""},
      {{all, all + 4}, "with x as (select (1) as a) SELECT * FROM x", ""},
      {{all, all + 4}, "SELECT 1; ;", "Custom query must be a single statement (no ';')."},
      {{all, all + 4}, ";", "Custom query is empty."},
      {{all, all + 4}, "   ", "Custom query is empty."},
      {{all, all + 4}, "SELECT ';' AS x", "Custom query must be a single statement (no ';')."},
      {{all, all + 4}, "SELECT 1; DROP TABLE t", "Custom query must be a single statement (no ';')."},
      {{all, all + 4}, "VALUES (1)", "Custom query must start with SELECT or WITH, not VALUES (line 1, column 1)."},
      {{all, all + 4}, "\n  (SELECT 1)", "Custom query must start with SELECT or WITH, not ( (line 2, column 3)."},
      {{all, all + 4}, "/* note */ 'x'", "Custom query must start with SELECT or WITH, not ' (line 1, column 12)."},
      {{all, all + 4}, "SELECT * FROM victim) AS subquery COMMIT DROP TABLE victim COMMIT --",
       "Custom query has a ')' without a matching '(' at line 1, column 21."},
      {{all, all + 4}, "SELECT * FROM t) AS s INTO OUTFILE '/path' -- ",
       "Custom query has a ')' without a matching '(' at line 1, column 16."},
      {{all, all + 4}, "SELECT (1 FROM t", "Custom query has a '(' at line 1, column 8 that is never closed."},
      {{all, all + 4}, "SELECT 1 COMMIT DROP TABLE victim",
       "Custom query must only read data: COMMIT (line 1, column 10) is not allowed; a column of that name can be written quoted."},
      {{all, all + 4}, "SELECT a\nINTO b FROM t",
       "Custom query must only read data: INTO (line 2, column 1) is not allowed; a column of that name can be written quoted."},
      {{all, all + 4}, "SELECT 'Zoë', x.set FROM x",
       "Custom query must only read data: set (line 1, column 17) is not allowed; a column of that name can be written quoted."},
      {{all, all + 4}, "SELECT 1INTO t", "Custom query must only read data: INTO (line 1, column 9) is not allowed; a column of that name can be written quoted."},
      {{all, all + 4}, "SELECT\xC2\xA0" "1\xE2\x80\x83INTO t",
       "Custom query must only read data: INTO (line 1, column 10) is not allowed; a column of that name can be written quoted."},
      {{all, all + 4}, "SELECT 'drop table t', \"update\" /* delete */ FROM t -- commit\nWHERE x = '(';", ""},
      {{all, all + 4}, "SELECT updated_at, into_x, x_into FROM t", ""},
      {{all, all + 4}, "SELECT 1 -- no end", "Custom query ends inside a comment starting at line 1, column 10; remove the comment."},
      {{all, all + 4}, "SELECT 1 -- no end\n;", "Custom query ends inside a comment starting at line 1, column 10; remove the comment."},
      {{all, all + 4}, "SELECT * FROM t --\r) AS s INTO x\n", "Custom query has a ')' without a matching '(' at line 1, column 20."},
      {{all, all + 4}, "SELECT 1 /* open", "Custom query has a comment starting at line 1, column 10 that is never closed."},
      {{all, all + 4}, "SELECT 'open) AS s", "Custom query has a text starting at line 1, column 8 that is never closed."},
      {{all, all + 4}, std::string("SELECT 1\0) x", 12), "Custom query contains a NUL character at line 1, column 9."},
      {{all, all + 4}, "SELECT 'it''s' FROM t", ""},
      // Nested block comments: PostgreSQL and SQL Server nest them, MySQL and SQLite end one at the
      // first "*/", where the rest is SQL.
      {{"postgresql", "sqlserver"}, "SELECT 1 /* a /* b */ ) DROP */ FROM t", ""},
      {{"mysql", "sqlite"}, "SELECT 1 /* a /* b */ ) DROP */ FROM t",
       "Custom query has a ')' without a matching '(' at line 1, column 23."},
      // Backslashes: where servers of a dialect may read them as escapes or not, both readings
      // must end the text at the same place.
      {{"postgresql", "mysql"}, R"(SELECT 'a\' ) INTO OUTFILE '/x' -- ' FROM t)",
       "Custom query has a backslash before a quote in the text starting at line 1, column 8, which servers read "
       "differently; write a quote inside a text as two quotes."},
      {{"sqlserver", "sqlite"}, R"(SELECT 'a\' FROM t)", ""},
      {{"postgresql", "mysql", "sqlserver", "sqlite"}, R"(SELECT 'a\\b', 'c\d' FROM t)", ""},
      {{"postgresql"}, R"(SELECT E'it\'s ) drop' FROM t)", ""},
      {{"postgresql"}, R"(SELECT e'\\' FROM t)", ""},
      {{"postgresql"}, R"(SELECT E'open\' FROM t)", "Custom query has a text starting at line 1, column 9 that is never closed."},
      // Quoted names of each dialect.
      {{"sqlserver"}, "SELECT [drop], [a]]b], N'commit' FROM [t]", ""},
      {{"sqlserver"}, "SELECT [a]]) drop x] FROM t", ""},
      {{"sqlite"}, "SELECT [a]]) FROM t", "Custom query has a ')' without a matching '(' at line 1, column 12."},
      {{"sqlite"}, "SELECT [drop], `commit`, \"set\" FROM t", ""},
      {{"mysql"}, "SELECT `drop`, `a``b`, \"c\"\"d\" FROM t", ""},
      {{"mysql"}, R"(SELECT "a\" ) INTO OUTFILE '/x' -- " FROM t)",
       "Custom query has a backslash before a quote in the text starting at line 1, column 8, which servers read "
       "differently; write a quote inside a text as two quotes."},
      {{"postgresql", "sqlserver", "sqlite"}, "SELECT \"a\"\"b\", \"into\" FROM t", ""},
      {{"postgresql"}, "SELECT `drop` FROM t",
       "Custom query must only read data: drop (line 1, column 9) is not allowed; a column of that name can be written quoted."},
      // PostgreSQL dollar quotes and parameters.
      {{"postgresql"}, "SELECT $$ ) drop $$, $tag$ it's $$ $tag$, a$b FROM t WHERE x = $1", ""},
      {{"postgresql"}, "SELECT $q$ open", "Custom query has a text starting at line 1, column 8 that is never closed."},
      // Comment markers of MySQL.
      {{"mysql"}, "SELECT 1 # note ) drop\nFROM t", ""},
      {{"mysql"}, "SELECT 1--1 ) INTO OUTFILE '/x'\nFROM t", "Custom query has a ')' without a matching '(' at line 1, column 13."},
      {{"mysql"}, "SELECT 1 /*!50000 ) INTO OUTFILE '/x' */ FROM t",
       "Custom query has a comment that MySQL runs as SQL (/*!) at line 1, column 10; remove it."},
      {{"mysql"}, "SELECT 1 /*M!100000 ) */ FROM t", "Custom query has a comment that MySQL runs as SQL (/*!) at line 1, column 10; remove it."},
      {{"postgresql", "sqlserver", "sqlite"}, "SELECT 1 # 2 FROM t", ""},
      {{"mysql"}, "SELECT LOAD_FILE('/etc/passwd')",
       "Custom query must only read data: LOAD_FILE (line 1, column 8) is not allowed; a column of that name can be written quoted."},
      {{"postgresql", "sqlite", "sqlserver"}, "SELECT load_file FROM t", ""},
      // T-SQL statements that need neither a ';' nor one of the common words.
      {{"sqlserver"}, "SELECT 1 WRITETEXT t.c @p 'x'",
       "Custom query must only read data: WRITETEXT (line 1, column 10) is not allowed; a column of that name can be written quoted."},
      {{"sqlserver"}, "SELECT @@VERSION, #tmp.a, @set FROM #tmp", ""},
      {{"sqlserver"}, "SELECT 0x1INTO t", "Custom query must only read data: INTO (line 1, column 11) is not allowed; a column of that name can be written quoted."},
  };
  for (const auto& c : cases)
    for (const auto& d : c.dialects) {
      auto v = validate_custom_query(c.query, d);
      EXPECT_EQ(v ? "" : v.error(), c.expected) << d << ": " << c.query;
    }
}

TEST(SqlText, ReasonAndColumnTypeWords) {
  EXPECT_EQ(classify_db_error("Login failed for user 'sa'."), "auth");
  EXPECT_EQ(classify_db_error("could not connect: Connection refused"), "refused");
  EXPECT_EQ(classify_db_error("Connection timeout to h:1 db='d' user='u' at t"), "timeout");
  EXPECT_EQ(classify_db_error("Connection timeout to h:1 db='d' user='password' at t"), "auth");
  EXPECT_EQ(classify_db_error("server does not support SSL"), "tls");
  EXPECT_EQ(classify_db_error("database \"x\" does not exist"), "database");
  EXPECT_EQ(classify_db_error("Unsupported database type"), "unsupported");
  EXPECT_EQ(classify_db_error(""), "other");
  struct Case {
    std::string type, word;
  } cases[] = {{"TIMESTAMP WITH TIME ZONE", "datetime"}, {"datetime2", "datetime"}, {"time without time zone", "time"},
               {"interval", "integer"}, {"Point", "integer"}, {"bit varying", "boolean"}, {"varbinary", "binary"},
               {"money", "string"}, {"xml", "string"}, {"image", "string"}, {"jsonb", "json"}, {"Int4", "integer"},
               {"MYSQL_TYPE_LONG", "string"}, {"MYSQL_TYPE_BLOB", "binary"}, {"NVarchar", "string"}, {"Guid", "string"},
               {"Uuid", "uuid"}, {"Daten", "date"}};
  for (const auto& c : cases) EXPECT_EQ(classify_db_column_type(c.type), c.word) << c.type;
}

TEST(SqlText, LiteralsFollowTheDialect) {
  struct Case {
    std::string value;
    SqlDialect dialect;
    std::string literal;
  } cases[] = {
      {"O'Brien", {"postgresql", false}, "'O''Brien'"},
      {"a\\b", {"postgresql", false}, "'a\\b'"},
      {"a\\b", {"postgresql", true}, "'a\\\\b'"},
      {"a\\'b", {"mysql", true}, "'a\\\\''b'"},
      {"a\\b", {"mysql", false}, "'a\\b'"},
      {"Zoë", {"sqlserver", false}, "N'Zoë'"},
      {"plain", {"sqlserver", false}, "'plain'"},
      {"a\\\nb", {"sqlserver", false}, "'a\\' + '\nb'"},
  };
  for (const auto& c : cases) EXPECT_EQ(sql_string_literal(c.value, c.dialect), c.literal) << c.value << " / " << c.dialect.db_type;
  EXPECT_EQ(like_pattern_sql("50%_off", {"sqlserver", false}), R"('%50\%\_off%' ESCAPE '\')");
  EXPECT_EQ(like_pattern_sql("[x]", {"sqlserver", false}), R"('%\[x]%' ESCAPE '\')");
  EXPECT_EQ(like_pattern_sql("a_b", {"mysql", true}), R"('%a\\_b%' ESCAPE '\\')");
  EXPECT_EQ(like_pattern_sql("a\\b", {"sqlite", false}), R"('%a\\b%' ESCAPE '\')");
}

TEST(RowFilterSql, OperatorsAndGroups) {
  struct Case {
    std::string filter, db_type, expected;
  } cases[] = {
      {cond("name", "eq", R"("value":"O'Brien")"), "sqlserver", "([name] = 'O''Brien')"},
      {cond("age", "gt", R"("value":"65")"), "sqlserver", "([age] > '65')"},
      {cond("a", "neq", R"("value":"x")"), "postgresql", "(\"a\" <> 'x')"},
      {cond("a", "gte", R"("value":"1")"), "sqlite", "(\"a\" >= '1')"},
      {cond("a", "lt", R"("value":"1")"), "mysql", "(`a` < '1')"},
      {cond("a", "lte", R"("value":"1")"), "mysql", "(`a` <= '1')"},
      {cond("name", "notIn", R"("values":["a","b'c"])"), "sqlserver", "([name] NOT IN ('a', 'b''c'))"},
      {cond("name", "in", R"("values":["a"])"), "postgresql", "(\"name\" IN ('a'))"},
      {cond("name", "contains", R"("value":"a_b")"), "postgresql", R"(("name" ILIKE '%a\_b%' ESCAPE '\'))"},
      {cond("name", "notContains", R"("value":"a_b")"), "postgresql", R"(("name" NOT ILIKE '%a\_b%' ESCAPE '\'))"},
      {cond("name", "contains", R"("value":"a_b")"), "mysql", R"((`name` LIKE '%a\\_b%' ESCAPE '\\'))"},
      {cond("name", "contains", R"("value":"50%_off")"), "sqlserver", R"(([name] LIKE '%50\%\_off%' ESCAPE '\'))"},
      {cond("d", "isNull", ""), "sqlserver", "([d] IS NULL)"},
      {cond("d", "isNotNull", ""), "sqlserver", "([d] IS NOT NULL)"},
      {cond("name", "eq", R"("value":"")"), "sqlserver", "error: Filter on 'name' needs a value"},
      {cond("name", "eq", ""), "sqlserver", "error: Filter on 'name' needs a value"},
      {cond("name", "in", R"("values":[])"), "sqlserver", "error: Filter on 'name' needs a value list"},
      {cond("name", "eq", R"("value":" ")"), "sqlserver", "([name] = ' ')"},
      {cond("  ", "eq", R"("value":"x")"), "sqlserver", "error: Empty SQL identifier"},
      {R"({"enabled":false,"root":{"logic":"and","conditions":[{"column":"a","operator":"eq","value":"1"}]}})", "sqlserver", "(none)"},
      {R"({"enabled":true,"root":{"logic":"and","groups":[{"logic":"or"},{"logic":"and"}]}})", "sqlserver", "(none)"},
      {R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"a","operator":"eq","value":"1"}],"groups":[{"logic":"or","conditions":[{"column":"b","operator":"eq","value":"2"},{"column":"c","operator":"eq","value":"3"}]}]}})",
       "sqlserver", "([a] = '1' AND ([b] = '2' OR [c] = '3'))"},
      {R"({"enabled":true,"root":{"logic":"or","conditions":[{"column":"region","operator":"eq","value":"North"},{"column":"age","operator":"gt","value":"65"}]},"period":{"mode":"single","dateColumn":"admitted","periodStart":"2024-01-01T00:00:00","periodEnd":"2024-12-31T23:59:59"}})",
       "sqlserver", "([region] = 'North' OR [age] > '65') AND ([admitted] >= '2024-01-01 00:00:00' AND [admitted] <= '2024-12-31 23:59:59')"},
  };
  for (const auto& c : cases) EXPECT_EQ(where_of(c.filter, c.db_type), c.expected) << c.filter;
}

TEST(RowFilterSql, Periods) {
  struct Case {
    std::string period, expected;
  } cases[] = {
      {R"({"mode":"single","dateColumn":"d","periodEnd":"2024-12-31T23:59:59","allowNull":true})",
       "(([d] <= '2024-12-31 23:59:59') OR [d] IS NULL)"},
      {R"({"mode":"single","dateColumn":"d"})", "[d] IS NOT NULL"},
      {R"({"mode":"single","dateColumn":"d","allowNull":true})", "(none)"},
      {R"({"mode":"single"})", "(none)"},
      {R"({"mode":"none","dateColumn":"d"})", "(none)"},
      {R"({"mode":"range","startColumn":"s","periodStart":"2024-01-01"})", "(1 = 0)"},
      {R"({"mode":"range","includeWip":true})", "(none)"},
      {R"({"mode":"range","endColumn":"e"})", "([e] IS NOT NULL)"},
      {R"({"mode":"range","startColumn":"s","endColumn":"e","periodStart":"2024-01-01T00:00:00","periodEnd":"2024-12-31T23:59:59","includeWip":true})",
       "(([s] <= '2024-12-31 23:59:59' OR [s] IS NULL) AND ([e] >= '2024-01-01 00:00:00' OR [e] IS NULL))"},
      {R"({"mode":"range","startColumn":"s","endColumn":"e","periodStart":"2024-01-01T00:00:00","periodEnd":"2024-12-31T23:59:59"})",
       "(([s] <= '2024-12-31 23:59:59' OR [s] IS NULL) AND [e] >= '2024-01-01 00:00:00')"},
  };
  for (const auto& c : cases) EXPECT_EQ(where_of(R"({"enabled":false,"period":)" + c.period + "}", "sqlserver"), c.expected) << c.period;
}

TEST(RowFilterSql, FilterInForceAndClause) {
  EXPECT_FALSE(filter_in_force(std::nullopt));
  EXPECT_FALSE(filter_in_force(filter_of(R"({"enabled":true,"root":{"logic":"and"}})")));
  EXPECT_TRUE(filter_in_force(filter_of(R"({"enabled":false,"period":{"mode":"single","dateColumn":"d"}})")));
  auto w = where_clause(filter_of(cond("a", "eq", R"("value":"1")")), default_dialect("sqlite"));
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, " WHERE (\"a\" = '1')");
  auto bad = where_clause(filter_of(cond("a", "eq", "")), default_dialect("sqlite"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Filter on 'a' needs a value");
  auto known = filter_to_sql_where(filter_of(cond("zz", "eq", R"("value":"1")")), default_dialect("sqlite"), std::vector<std::string>{"a"});
  ASSERT_FALSE(known);
  EXPECT_EQ(known.error(), "Unknown filter column 'zz'");
}
