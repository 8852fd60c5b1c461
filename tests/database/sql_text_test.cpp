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
      {"   ", "postgresql", "error: Empty SQL identifier"},
      {std::string("a\0b", 3), "postgresql", "error: SQL identifier contains a NUL byte"},
  };
  for (const auto& c : cases) {
    auto q = quote_sql_identifier(c.name, c.db_type);
    EXPECT_EQ(q ? *q : "error: " + q.error(), c.expected) << c.name << " / " << c.db_type;
  }
}

TEST(SqlText, CustomQueryCheck) {
  struct Case {
    std::string query, expected;
  } cases[] = {
      {"SELECT 1;;", ""},
      {"  SELECT a FROM t  ", ""},
      {"SELECT 1; ;", "Custom query must be a single statement (no ';')."},
      {";", "Custom query is empty."},
      {"   ", "Custom query is empty."},
      {"SELECT ';' AS x", "Custom query must be a single statement (no ';')."},
      {"SELECT 1; DROP TABLE t", "Custom query must be a single statement (no ';')."},
  };
  for (const auto& c : cases) {
    auto v = validate_custom_query(c.query);
    EXPECT_EQ(v ? "" : v.error(), c.expected) << c.query;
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
