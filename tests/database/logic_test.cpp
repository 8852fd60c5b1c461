// The database commands' logic against the in-process fake session: statements built, guards,
// failure texts, telemetry and the count's race with cancellation and its time limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "core/cancel_registry.h"
#include "database/engine_operations.h"
#include "database/source_commands.h"
#include "database/source_query.h"
#include "database/source_rows.h"
#include "database/sqlserver/sqlserver_cells.h"
#include "database/tls_roots.h"
#include "records/database_results.h"
#include "support/checked_read.h"
#include "support/db_configs.h"
#include "support/fake_session.h"
#include "support/forwarding_env.h"
#include "support/patience.h"
#include "support/server_connector.h"
#include "support/temp_dir.h"
#include "telemetry/state.h"

namespace {
// The registries the commands take from the process's services.
kv::CancelRegistry count_registry, preview_registry;
}  // namespace

using namespace kv;
using namespace kv::database;
using namespace std::chrono_literals;

namespace {

// The server's reading of a query that calls nothing: one SELECT.
constexpr const char* kCleanReading =
    "({QUERY :commandType 1 :utilityStmt <> :resultRelation 0 :hasModifyingCTE false :hasForUpdate false})";

// The location is the same whatever the engine, so failure texts read db.local:1433 for MySQL too.
// The password holds a blank, a semicolon and a quote, and one case below expects it masked as a
// whole when the server's words repeat it.
records::DatabaseConfig config(const std::string& db_type) {
  records::DatabaseConfig c;
  c.db_type = db_type;
  c.host = "db.local";
  c.port = 1433;
  c.database = "clinic";
  c.username = "analyst";
  c.password = "s3cret pass;'";
  return c;
}

// Replaces the time in failure texts so they compare exactly.
std::string no_time(const std::string& s) {
  // Matches a UTC stamp written with +00:00, with or without a fraction; another zone form would
  // stay in the text and fail the comparison.
  static const std::regex t(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)");
  return std::regex_replace(s, t, "TIME");
}

// Both type codes are SQL Server's: the client's form in type, the server's in wire_type. A test
// that reads such a column as another engine's has to replace them, as the PostgreSQL version
// question does with 25.
Column text_column(const std::string& name) {
  Column c;
  c.name = name;
  c.type = tds::kChar;
  c.wire_type = tds::kNVarChar;
  c.type_name = "NVarchar";
  return c;
}
Column bit_column(const std::string& name) {
  Column c;
  c.name = name;
  c.type = c.wire_type = tds::kBitN;
  c.type_name = "Bitn";
  return c;
}
FakeCell text(const std::string& s) { return FakeCell{kCellBytes, s}; }
FakeCell bit(bool b) { return FakeCell{kCellBytes, std::string(1, b ? '\1' : '\0')}; }

// Copies the queue under its lock, so that a test can look at the records without holding the lock
// while a count's thread may still be at work.
std::vector<telemetry::TelemetryRecord> telemetry_records() {
  auto& s = telemetry::state();
  std::lock_guard lk(s.mu);
  return {s.queue.begin(), s.queue.end()};
}

// Gives the tests a telemetry queue of their own, although the state behind it belongs to the
// whole process: it is emptied and switched on before a test, and emptied and switched off after
// it.
class Logic : public ::testing::Test {
 protected:
  // Also called in the middle of tests, to drop the records of earlier steps before an exact
  // number of records is expected.
  void SetUp() override {
    auto& s = telemetry::state();
    std::lock_guard lk(s.mu);
    s.queue.clear();
    s.enabled = true;
  }
  void TearDown() override {
    auto& s = telemetry::state();
    std::lock_guard lk(s.mu);
    s.queue.clear();
    s.enabled = false;
  }
  // Waits until the counts' own threads have closed their sessions.
  static void wait_closed(const FakeDatabase& db) {
    // The outcome of the wait is not reported, so a session still open at the ceiling does not
    // fail here. A test that depends on it checks open_sessions() itself afterwards, as the lost
    // cancel does.
    test::eventually([&] { return db.open_sessions() == 0; });
  }
};

}  // namespace

// Follows a connection test through its three stages: the type's lookup, the connection and the
// version question. The message stays "Connection failed" for the failed connections, and the
// cause is in error_details and in the telemetry reason.
TEST_F(Logic, ConnectionTestOutcomes) {
  FakeDatabase postgres(Engine::Postgres);
  FakeConnector postgres_connector(postgres);
  Column version = text_column("version");
  version.type = version.wire_type = 25;  // PostgreSQL's text
  postgres.answer("SELECT pg_catalog.version()", FakeResult{{version}, {{text("PostgreSQL 15")}}});
  auto ok = test_database_connection(config("postgresql"), postgres_connector);
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.message, "Connected successfully to PostgreSQL: PostgreSQL 15");
  EXPECT_FALSE(ok.error_details);

  struct Case {
    std::string db_type;
    // The kind decides how much is added to the client's words. Failed gets the location, user and
    // time in front, TimedOut has a sentence of its own, and Complete is passed on unchanged.
    // Empty means that the connection is not made to fail.
    std::optional<ConnectError> connect;
    std::string expected, reason;
  } cases[] = {
      {"SQLServer", std::nullopt, "Unsupported database type", "unsupported"},
      {"postgresql", ConnectError{ConnectError::Kind::Failed, "password authentication failed for user \"analyst\""},
       "Connection failed to db.local:1433 db='clinic' user='analyst' at TIME: password authentication failed for user "
       "\"analyst\"",
       "auth"},
      {"mysql", ConnectError{ConnectError::Kind::TimedOut, ""},
       "Connection timeout to db.local:1433 db='clinic' user='analyst' at TIME", "timeout"},
      {"sqlserver", ConnectError{ConnectError::Kind::Complete, "SQL Server client connection failed to x"},
       "SQL Server client connection failed to x", "other"},
  };
  for (const auto& c : cases) {
    // "SQLServer" is not a known type, but the fake needs some engine, so it is PostgreSQL there;
    // the command reads the type from the record, not from the fake.
    FakeDatabase db(engine_of(c.db_type).value_or(Engine::Postgres));
    if (c.connect) db.fail_connect(*c.connect);
    FakeConnector connector(db);
    // Empties the queue left by the case before, since exactly one record is expected for a case.
    SetUp();
    auto r = test_database_connection(config(c.db_type), connector);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "Connection failed");
    EXPECT_EQ(no_time(r.error_details.value_or("")), c.expected);
    auto records = telemetry_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, "db_connect_failed");
    EXPECT_EQ(records[0].fields["reason"], c.reason);
    EXPECT_EQ(records[0].fields["auth_method"], "sql");
  }

  // A version question that fails: in the client's words on SQL Server, else located and timed,
  // the record's secrets left out.
  const struct {
    std::string db_type, question;
    FakeResult answer;
    std::string expected;
  } asked[] = {
      {"sqlserver", "SELECT @@VERSION", FakeResult{.error = QueryError{"Invalid column name"}},
       "Query execution failed: Invalid column name"},
      {"sqlserver", "SELECT @@VERSION", FakeResult{.columns = {text_column("v")}, .fetch_error = "connection reset"},
       "Failed to read result row: connection reset"},
      {"postgresql", "SELECT pg_catalog.version()", FakeResult{.error = QueryError{"no such user s3cret pass;'"}},
       "Query failed to db.local:1433 db='clinic' user='analyst' at TIME: no such user ********"},
      {"mysql", "SELECT VERSION()", FakeResult{.error = QueryError{"gone away"}},
       "Query failed to db.local:1433 db='clinic' user='analyst' at TIME: gone away"},
  };
  for (const auto& a : asked) {
    FakeDatabase db(*engine_of(a.db_type));
    // The connection succeeds here and the failure comes later, either from the statement itself
    // or, with fetch_error, while its row is read.
    db.answer(a.question, a.answer);
    FakeConnector connector(db);
    EXPECT_EQ(no_time(test_database_connection(config(a.db_type), connector).error_details.value_or("")), a.expected)
        << a.db_type;
  }

  auto lite = config("sqlite");
  // The record asks for a connection string but holds none, which SQLite's own sentence refuses.
  lite.use_connection_string = true;
  EXPECT_EQ(test_database_connection(lite, postgres_connector).error_details.value_or(""),
            "Connection string (file path) is required for SQLite");
}

// Loading a table list takes two statements on SQL Server, the tables and then the estimated row
// counts, and the results are joined by table name. The schema's quote has to be doubled in both.
TEST_F(Logic, SqlServerTableListQuotesTheSchemaAndMergesEstimates) {
  FakeDatabase db(Engine::SqlServer);
  auto connector = std::make_shared<FakeConnector>(db);
  // A piece of the statement is enough to pick the answer: this text ends well before the WHERE
  // clause that is checked below.
  db.answer("\n        SELECT \n            TABLE_NAME",
            FakeResult{
                {text_column("TABLE_NAME"), text_column("TABLE_SCHEMA"), text_column("TABLE_TYPE")},
                {{text("Patients"), text("o'brien"), text("BASE TABLE")}, {text("V"), text("o'brien"), text("VIEW")}}});
  Column count;
  count.name = "";
  // SQL Server sends this count as a 64-bit integer, so the cell is eight bytes; eight zero bytes
  // are a count of 0.
  count.type = count.wire_type = tds::kInt8;
  std::int64_t n = 0;
  db.answer("SELECT t.name, SUM(p.rows)",
            FakeResult{{text_column("name"), count}, {{text("Patients"), FakeCell{kCellBytes, std::string(8, '\0')}}}});
  auto c = config("sqlserver");
  c.schema = "o'brien";
  auto r = load_database_tables(preview_registry, c, std::nullopt, connector);
  ASSERT_TRUE(r.success) << r.error_details.value_or("");
  ASSERT_EQ(r.tables.size(), 2u);
  // An estimate of 0 is kept as a number, while the view, which the second result does not list,
  // has no count at all. The two must not be confused.
  EXPECT_EQ(r.tables[0].row_count, std::optional<std::int64_t>(n));
  EXPECT_EQ(r.tables[1].row_count, std::nullopt);
  const auto log = db.statements();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("WHERE TABLE_SCHEMA = 'o''brien'\n        ORDER BY TABLE_NAME"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("WHERE s.name = N'o''brien' GROUP BY t.name"), std::string::npos) << log[1];
  auto rec = telemetry_records();
  ASSERT_FALSE(rec.empty());
  EXPECT_EQ(rec.back().fields["tables"], "2");
}

// Looks up the column types before the preview runs. For a table the select list can then be
// written with conversions; for a custom query it cannot, so unreadable columns lead to a refusal
// that says how to convert them.
TEST_F(Logic, SqlServerPreviewConvertsUnreadableColumnsAndRefusesSuchQueries) {
  FakeDatabase db(Engine::SqlServer);
  auto connector = std::make_shared<FakeConnector>(db);
  // The type name is compared without regard to case or trailing blanks ("SQL_VARIANT "), and the
  // assembly flag alone is enough to get ToString(), as the unfamiliar my_clr shows.
  db.answer(
      "SELECT c.name, t.name, t.is_assembly_type FROM sys.columns c          JOIN sys.types t ON c.user_type_id = "
      "t.user_type_id"
      "          WHERE c.object_id = OBJECT_ID('dbo.O''Shape') ORDER BY c.column_id",
      FakeResult{{text_column("name"), text_column("name"), bit_column("is_assembly_type")},
                 {{text("Id"), text("int"), bit(false)},
                  {text("Shape"), text("geometry"), bit(true)},
                  {text("Tag"), text("SQL_VARIANT "), bit(false)},
                  {text("Node"), text("my_clr"), bit(true)},
                  {text("Name"), text("nvarchar"), bit(false)}}});
  // The user's query travels inside a string literal, so its quotes are doubled: 'y' becomes
  // ''y''. The second column has no name, which the refusal must write as (unnamed).
  db.answer(
      "SELECT name, system_type_name, is_hidden FROM sys.dm_exec_describe_first_result_set(N'SELECT Tag, Area FROM t "
      "WHERE x = ''y''', NULL, 0)",
      FakeResult{{text_column("name"), text_column("system_type_name"), bit_column("is_hidden")},
                 {{text("Tag"), text("sql_variant"), bit(false)},
                  {fake_null(), text("geography"), bit(false)},
                  {text("N"), text("nvarchar(max)"), bit(false)}}});
  PreviewRequest table{config("sqlserver"), "dbo.O'Shape", std::nullopt, 5, std::nullopt};
  auto r = preview_database_data(preview_registry, table, connector);
  ASSERT_TRUE(r.success) << r.error_details.value_or("");
  // The quote in O'Shape stays single inside the brackets, although it was doubled in the literal
  // above. A sql_variant is converted by its base type because the plain conversion loses detail
  // for some of them: a float, for example, would be cut to a few digits.
  EXPECT_EQ(
      r.data->query_used,
      "SELECT TOP 5 [Id], [Shape].ToString() AS [Shape], CASE CONVERT(sysname, SQL_VARIANT_PROPERTY([Tag], "
      "'BaseType')) "
      "WHEN 'float' THEN CONVERT(NVARCHAR(MAX), CONVERT(float, [Tag]), 3) WHEN 'real' THEN CONVERT(NVARCHAR(MAX), "
      "CONVERT(real, [Tag]), 3) "
      "WHEN 'money' THEN CONVERT(NVARCHAR(MAX), CONVERT(money, [Tag]), 2) "
      "WHEN 'smallmoney' THEN CONVERT(NVARCHAR(MAX), CONVERT(smallmoney, [Tag]), 2) "
      "WHEN 'datetime' THEN CONVERT(NVARCHAR(MAX), CONVERT(datetime, [Tag]), 121) "
      "WHEN 'smalldatetime' THEN CONVERT(NVARCHAR(MAX), CONVERT(smalldatetime, [Tag]), 120) "
      "WHEN 'binary' THEN CONVERT(NVARCHAR(MAX), CONVERT(varbinary(max), [Tag]), 1) "
      "WHEN 'varbinary' THEN CONVERT(NVARCHAR(MAX), CONVERT(varbinary(max), [Tag]), 1) "
      "ELSE CONVERT(NVARCHAR(MAX), [Tag]) END AS [Tag], [Node].ToString() AS [Node], [Name] FROM [dbo].[O'Shape]");
  EXPECT_TRUE(r.data->columns.empty());  // no rows: no columns

  PreviewRequest query{config("sqlserver"), std::nullopt, "SELECT Tag, Area FROM t WHERE x = 'y'", std::nullopt,
                       std::nullopt};
  auto refused = preview_database_data(preview_registry, query, connector);
  EXPECT_FALSE(refused.success);
  // The refusal lists the two unreadable columns and leaves out N, whose type can be read.
  EXPECT_EQ(refused.error_details.value_or(""),
            "This query returns columns that cannot be read directly: Tag (sql_variant), (unnamed) (geography). "
            "Convert them to text in the "
            "query itself, for example CONVERT(NVARCHAR(MAX), [column]) AS [column] for sql_variant, or "
            "[column].ToString() AS [column] "
            "for geography, geometry and hierarchyid.");
}

// Compares the exact statement a preview builds for the engines, then checks the refusals that
// need no statement.
TEST_F(Logic, PreviewStatementsPerDialect) {
  const std::string filter =
      R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"a","operator":"eq","value":"1"}]}})";
  auto filter_value = [&] {
    auto v = json::parse(filter);
    records::RowFilter f;
    rec::Ctx c;
    (void)rec::Codec<records::RowFilter>::decode(c, *v, f);
    return f;
  }();
  struct Case {
    std::string db_type;
    // Where both are given the query wins: the mysql case names shop.orders, yet its statement
    // reads from the subquery alone.
    std::optional<std::string> table, query;
    // Without a number the limit is 100, while an explicit 0 is kept as LIMIT 0 and not taken for
    // a missing one.
    std::optional<std::uint32_t> rows;
    bool filtered;
    // A closing semicolon has to go before the query can stand in brackets. SQLite's subquery has
    // no alias, unlike the other engines'.
    std::string expected;
  } cases[] = {
      {"sqlserver", std::nullopt, "SELECT a FROM t", 5, true,
       "SELECT TOP 5 * FROM (SELECT a FROM t) AS subquery WHERE ([a] = '1')"},
      {"postgresql", std::nullopt, "SELECT a FROM t;", 5, true,
       "SELECT * FROM (SELECT a FROM t) AS subquery WHERE (\"a\" = '1') LIMIT 5"},
      {"mysql", "shop.orders", "SELECT a FROM t", std::nullopt, false,
       "SELECT * FROM (SELECT a FROM t) AS subquery LIMIT 100"},
      {"sqlite", std::nullopt, "SELECT a FROM t", 5, true,
       "SELECT * FROM (SELECT a FROM t) WHERE (\"a\" = '1') LIMIT 5"},
      {"mysql", "shop.orders", std::nullopt, 0, false, "SELECT * FROM `shop`.`orders` LIMIT 0"},
      {"postgresql", "Orders", std::nullopt, std::nullopt, true,
       "SELECT * FROM \"Orders\" WHERE (\"a\" = '1') LIMIT 100"},
  };
  for (const auto& c : cases) {
    FakeDatabase db(*engine_of(c.db_type));
    // PostgreSQL is asked how it reads a custom query before the query runs; without this answer
    // the preview could not pass that check. The fake simply holds it unused for the other cases.
    db.answer("ANALYSE ", FakeResult{{text_column("reading")}, {{text(kCleanReading)}}});
    auto connector = std::make_shared<FakeConnector>(db);
    PreviewRequest req{config(c.db_type), c.table, c.query, c.rows,
                       c.filtered ? std::optional(filter_value) : std::nullopt};
    auto r = preview_database_data(preview_registry, req, connector);
    ASSERT_TRUE(r.success) << r.error_details.value_or("");
    EXPECT_EQ(r.data->query_used, c.expected);
    // Custom queries run inside a read-only transaction that is always ended, after the server's
    // reading of the statement (PostgreSQL's plan, SQLite's prepare under its authorizer).
    const auto log = db.statements();
    if (c.query) {
      // The log ends with the statement and the end of its transaction, so with the opening there
      // are at least three entries.
      ASSERT_GE(log.size(), 3u);
      EXPECT_EQ(log.back(), "END READ ONLY");
      EXPECT_EQ(log[log.size() - 2], c.expected);
      const auto begin = std::ranges::find(log, "BEGIN READ ONLY");
      ASSERT_NE(begin, log.end());
      // PostgreSQL's reading is a statement of its own, but SQLite prepares the very text that
      // runs later. That text must therefore occur in the log twice, and the search below stops
      // short of the last two entries so as not to find the run itself.
      const std::string reading = c.db_type == "postgresql" ? "ANALYSE " + c.expected
                                  : c.db_type == "sqlite"   ? c.expected
                                                            : "";
      if (!reading.empty()) {
        EXPECT_NE(std::find(begin, log.end() - 2, reading), log.end() - 2) << c.db_type;
      }
    }
  }

  FakeDatabase db(Engine::Postgres);
  auto connector = std::make_shared<FakeConnector>(db);
  auto neither = preview_database_data(
      preview_registry, {config("postgresql"), std::nullopt, std::nullopt, std::nullopt, std::nullopt}, connector);
  EXPECT_EQ(neither.error_details.value_or(""), "Either table_name or query must be provided");
  // A request without a table or query is refused only after the connection is made. The same
  // count after the filter's refusal shows that the filter is turned into SQL before connecting.
  EXPECT_EQ(db.connects(), 1);
  auto bad_filter = filter_value;
  // An eq condition without its value cannot be written as SQL; the filter is otherwise the good
  // one from above.
  bad_filter.root->conditions[0].value.reset();
  SetUp();
  auto invalid = preview_database_data(preview_registry,
                                       {config("postgresql"), "t", std::nullopt, std::nullopt, bad_filter}, connector);
  EXPECT_EQ(invalid.error_details.value_or(""), "Invalid filter: Filter on 'a' needs a value");
  EXPECT_EQ(db.connects(), 1);  // no connection for a filter that cannot be turned into SQL
  EXPECT_TRUE(telemetry_records().empty());
  // Once the blanks and the semicolon are gone nothing is left. The table name beside it does not
  // step in: a query that is given but empty is an error.
  auto empty = preview_database_data(preview_registry, {config("postgresql"), "t", "  ;", std::nullopt, std::nullopt},
                                     connector);
  EXPECT_EQ(empty.error_details.value_or(""), "Custom query is empty.");
  auto unsupported = preview_database_data(
      preview_registry, {config("postgres"), "t", std::nullopt, std::nullopt, std::nullopt}, connector);
  EXPECT_EQ(unsupported.error_details.value_or(""), "Unsupported database type");
}

// Traces two MySQL rows into the preview's JSON, where the columns keep the statement's order but
// the keys inside a row come out sorted: b_id is first among the columns and last in a row.
TEST_F(Logic, PreviewRowsAndTypes) {
  FakeDatabase db(Engine::MySql);
  auto connector = std::make_shared<FakeConnector>(db);
  Column id, amount, label;
  // The reported type comes from the type's name, so NEWDECIMAL gives decimal, while the LONG
  // column is reported as string. The values stay the texts that were received: 12 is expected as
  // "12", and NULL as null.
  id.name = "b_id", id.type_name = "MYSQL_TYPE_LONG";
  amount.name = "amount", amount.type_name = "MYSQL_TYPE_NEWDECIMAL";
  label.name = "a_label", label.type_name = "MYSQL_TYPE_VAR_STRING";
  db.answer(
      "SELECT * FROM `t` LIMIT 100",
      FakeResult{{id, amount, label}, {{text("12"), text("1.50"), text("x")}, {text("7"), fake_null(), text("y")}}});
  auto r = preview_database_data(preview_registry, {config("mysql"), "t", std::nullopt, std::nullopt, std::nullopt},
                                 connector);
  ASSERT_TRUE(r.success) << r.error_details.value_or("");
  EXPECT_EQ(
      rec::to_json(*r.data),
      R"({"columns":[{"name":"b_id","type":"string","nullable":true},{"name":"amount","type":"decimal","nullable":true},)"
      R"({"name":"a_label","type":"string","nullable":true}],"rows":[{"a_label":"x","amount":"1.50","b_id":"12"},)"
      R"({"a_label":"y","amount":null,"b_id":"7"}],"total_rows":2,"query_used":"SELECT * FROM `t` LIMIT 100"})");
}

// Runs a successful count on three engines, then the failures. A count works in threads and a
// session of its own, so wait_closed has to come before the fake's cancels are judged.
TEST_F(Logic, CountStatementsOutcomesAndTelemetry) {
  struct Case {
    std::string db_type;
    std::optional<std::string> table, query;
    std::string statement;
  } cases[] = {
      {"sqlserver", "dbo.T", std::nullopt, "SELECT COUNT_BIG(*) FROM [dbo].[T]"},
      {"postgresql", "t", " SELECT 1 ;", "SELECT COUNT(*) FROM ( SELECT 1) AS subquery"},
      {"mysql", "t", std::nullopt, "SELECT COUNT(*) FROM `t`"},
  };
  for (const auto& c : cases) {
    auto db = std::make_shared<FakeDatabase>(*engine_of(c.db_type));
    auto connector = std::make_shared<FakeConnector>(db);
    Column n;
    // SQL Server's COUNT_BIG(*) arrives as a 64-bit integer, so its 42 is eight raw bytes; the
    // other two engines' 42 is text.
    n.type = n.wire_type = c.db_type == "sqlserver" ? tds::kInt8 : 0;
    const std::int64_t forty_two = 42;
    db->answer(c.statement,
               FakeResult{{n},
                          {{c.db_type == "sqlserver"
                                ? FakeCell{kCellBytes, std::string(reinterpret_cast<const char*>(&forty_two), 8)}
                                : text("42")}}});
    db->answer("ANALYSE ", FakeResult{{text_column("reading")}, {{text(kCleanReading)}}});
    SetUp();
    auto r = count_database_rows(count_registry, {"id-" + c.db_type, config(c.db_type), c.table, c.query, std::nullopt},
                                 connector);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->count, std::optional<std::uint64_t>(42));
    auto log = db->statements();
    const auto counted = std::find(log.begin(), log.end(), c.statement);
    EXPECT_NE(counted, log.end()) << c.statement;
    // A custom query's count statement is first read by the server (and runs as it was read).
    if (c.query) {
      // Searches only what came before the count. std::find returns the end of its range, here
      // counted, when nothing matches, so this also fails if the reading came after the count.
      EXPECT_NE(std::find(log.begin(), counted, "ANALYSE SELECT COUNT(*) FROM ( SELECT 1) AS subquery"), counted);
    }
    auto rec = telemetry_records();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].fields["rows"], "42");
    EXPECT_EQ(rec[0].fields["source"], c.query ? "query" : "table");
    EXPECT_EQ(rec[0].fields["filter"], "false");
    wait_closed(*db);
    EXPECT_EQ(db->cancels(), 0);  // a finished count stops nothing
  }
  auto db = std::make_shared<FakeDatabase>(Engine::Postgres);
  auto connector = std::make_shared<FakeConnector>(db);
  db->answer("SELECT COUNT(*) FROM \"t\"", FakeResult{.error = QueryError{"relation \"t\" does not exist"}});
  SetUp();
  auto failed =
      count_database_rows(count_registry, {"f", config("postgresql"), "t", std::nullopt, std::nullopt}, connector);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Count failed: relation \"t\" does not exist");
  // The server is given the time limit before the count is sent: the default is 30 seconds,
  // written in milliseconds.
  EXPECT_EQ(db->statements().front(), "SET statement_timeout = 30000");
  auto rec = telemetry_records();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].fields["reason"], "database");
  wait_closed(*db);
  EXPECT_EQ(count_database_rows(count_registry, {"u", config("SQLServer"), "t", std::nullopt, std::nullopt}, connector)
                .error(),
            "Unsupported database type");
  // An empty query is refused although a table is named as well, the same rule as for previews.
  EXPECT_EQ(count_database_rows(count_registry, {"u", config("postgresql"), "t", "", std::nullopt}, connector).error(),
            "Custom query is empty.");
  EXPECT_EQ(count_database_rows(count_registry, {"u", config("postgresql"), std::nullopt, std::nullopt, std::nullopt},
                                connector)
                .error(),
            "Either table_name or query must be provided");
  wait_closed(*db);
}

// Covers the ways a running count is given up: a cancel by its id, its time limit, a caller that
// drops everything, and a first cancel that does not arrive. In each the caller is answered first,
// and the statement is stopped behind it.
TEST_F(Logic, CancelledOrTimedOutCountStopsItsStatement) {
  auto db = std::make_shared<FakeDatabase>(Engine::Postgres);
  auto connector = std::make_shared<FakeConnector>(db);
  db->answer("SELECT COUNT(*) FROM \"slow\"", FakeResult{.runs_until_cancelled = true});
  // The call blocks until the count is over, so it needs a thread of its own while this one
  // cancels.
  auto pending = std::async(std::launch::async, [&] {
    return count_database_rows(count_registry, {"c1", config("postgresql"), "slow", std::nullopt, std::nullopt},
                               connector);
  });
  // Waits until the statement really runs; a cancel sent earlier would test a count that has not
  // started.
  ASSERT_TRUE(db->wait_running(5s));
  count_registry.cancel("c1");
  auto r = pending.get();
  ASSERT_TRUE(r);
  // A cancelled count is a result, not an error: it has no number and a flag. A time-out, by
  // contrast, comes back as an error.
  EXPECT_EQ(rec::to_json(*r), R"({"count":null,"cancelled":true})");
  wait_closed(*db);
  // How many requests a cancel takes depends on timing, so the number is noted here and the later
  // check asks merely for more than that.
  const int asked = db->cancels();  // asked again only while the statement still runs
  EXPECT_GE(asked, 1);
  EXPECT_TRUE(telemetry_records().empty());

  // Nobody cancels this one: the one-second limit ends it. Its id must be gone from the registry
  // afterwards, or a later count under the same id could meet the old entry.
  auto timed = count_database_rows(count_registry, {"c2", config("postgresql"), "slow", std::nullopt, std::nullopt},
                                   connector, 1s);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error(), "Counting stopped after 1 seconds");
  wait_closed(*db);
  EXPECT_GT(db->cancels(), asked);
  EXPECT_FALSE(count_registry.contains("c2"));

  // The caller may let go of everything at once: the abandoned count's threads keep the session's
  // database alive until they are done with it, then release it.
  auto owned = std::make_shared<FakeDatabase>(Engine::Postgres);
  owned->answer("SELECT COUNT(*) FROM \"slow\"", FakeResult{.runs_until_cancelled = true});
  auto owner = std::make_shared<FakeConnector>(owned);
  // A weak pointer watches the database without keeping it alive, so expired() tells when the last
  // owner has let go.
  std::weak_ptr<FakeDatabase> watched = owned;
  auto abandoned = std::async(std::launch::async, [&] {
    return count_database_rows(count_registry, {"c3", config("postgresql"), "slow", std::nullopt, std::nullopt}, owner);
  });
  ASSERT_TRUE(owned->wait_running(5s));
  count_registry.cancel("c3");
  ASSERT_TRUE(abandoned.get());
  // The future has been read, so the lambda that refers to owner has ended and the reset is free
  // of a race. After these two resets only the count's own threads can still hold the database.
  owner.reset();
  owned.reset();
  EXPECT_TRUE(test::eventually([&] { return watched.expired(); }));

  // A cancel lost on its way (one that reaches the server between two messages of the statement)
  // is asked again while the statement still runs.
  auto lossy = std::make_shared<FakeDatabase>(Engine::Postgres);
  // The fake drops the first cancel, so at least two must be sent before the statement ends. A
  // count that asked once would leave the session open.
  lossy->answer("SELECT COUNT(*) FROM \"slow\"", FakeResult{.runs_until_cancelled = true, .cancels_lost = 1});
  auto lost = std::async(std::launch::async, [&] {
    // The connector is a temporary that the test does not keep, so the count has to hold its own
    // share of it.
    return count_database_rows(count_registry, {"c4", config("postgresql"), "slow", std::nullopt, std::nullopt},
                               std::make_shared<FakeConnector>(lossy));
  });
  ASSERT_TRUE(lossy->wait_running(5s));
  count_registry.cancel("c4");
  ASSERT_TRUE(lost.get());
  wait_closed(*lossy);
  // Checked here because wait_closed gives up quietly at its ceiling.
  EXPECT_EQ(lossy->open_sessions(), 0) << "the statement still runs after its cancel was lost";
  EXPECT_GE(lossy->cancels(), 2);
}

// A preview or table list whose statement does not end is stopped by its id or by its time limit,
// and the statement is told to stop on the server either way; a cancel is the user's own doing and
// logs nothing, a time-out says what to do about it.
TEST_F(Logic, PreviewsAndTableListsStopOnCancelAndAtTheirLimit) {
  struct Case {
    std::string name, slow_statement;
    // Wraps the two commands, whose requests and results differ in type, into one shape: an id, a
    // connector and a limit in, success and the error's text out. The loop below can then run the
    // same steps on both.
    std::function<std::pair<bool, std::string>(const std::optional<std::string>& id, std::shared_ptr<Connector>,
                                               std::chrono::milliseconds)>
        run;
    std::string cancelled, timed_out;
  } cases[] = {
      {"preview", "SELECT * FROM \"slow\" LIMIT 100",
       [](const std::optional<std::string>& id, std::shared_ptr<Connector> c, std::chrono::milliseconds limit) {
         auto r = preview_database_data(preview_registry,
                                        {config("postgresql"), "slow", std::nullopt, std::nullopt, std::nullopt, id},
                                        std::move(c), limit);
         return std::pair{r.success, r.error_details.value_or("")};
       },
       "Preview cancelled",
       "The preview stopped after 1 seconds because the database took too long to answer. Narrow the query or add a "
       "filter, then preview "
       "again."},
      {"table list", "\n        SELECT \n            table_name",
       [](const std::optional<std::string>& id, std::shared_ptr<Connector> c, std::chrono::milliseconds limit) {
         auto r = load_database_tables(preview_registry, config("postgresql"), id, std::move(c), limit);
         return std::pair{r.success, r.error_details.value_or("")};
       },
       "Table list cancelled",
       "Loading the table list stopped after 1 seconds because the database took too long to answer. Type the table "
       "name instead, or try "
       "again later."},
  };
  for (auto& c : cases) {
    // Makes a new database for each half of a case, because the second half reads the first
    // statement and the number of cancels from its log, where traces of the first would mislead.
    auto slow = [&] {
      auto db = std::make_shared<FakeDatabase>(Engine::Postgres);
      db->answer(c.slow_statement, FakeResult{.runs_until_cancelled = true});
      return db;
    };
    SetUp();
    auto db = slow();
    const std::string id = "read-" + c.name;
    // The limit of 30 seconds is far beyond the few the cancel should need, so the expected text
    // can come from the cancel alone.
    auto pending = std::async(std::launch::async, [&] { return c.run(id, std::make_shared<FakeConnector>(db), 30s); });
    ASSERT_TRUE(db->wait_running(5s)) << c.name;
    preview_registry.cancel(id);
    auto [ok, text] = pending.get();
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(text, c.cancelled);
    wait_closed(*db);
    EXPECT_GE(db->cancels(), 1) << c.name;
    EXPECT_TRUE(telemetry_records().empty()) << c.name;
    // The id is released once the command has answered, so it can be used for another read.
    EXPECT_FALSE(preview_registry.contains(id)) << c.name;

    auto timed_db = slow();
    // A read without an id cannot be cancelled by the user, but its limit still applies and still
    // stops the statement on the server.
    auto [timed_ok, timed_text] = c.run(std::nullopt, std::make_shared<FakeConnector>(timed_db), 1s);
    EXPECT_FALSE(timed_ok) << c.name;
    EXPECT_EQ(timed_text, c.timed_out);
    wait_closed(*timed_db);
    EXPECT_GE(timed_db->cancels(), 1) << c.name;
    auto rec = telemetry_records();
    // One record for the time-out, where the cancel above left none.
    ASSERT_EQ(rec.size(), 1u) << c.name;
    EXPECT_EQ(rec[0].code, "db_query_failed");
    EXPECT_EQ(rec[0].fields["stage"], "limit") << c.name;
    // The server's own limit stands behind the client's.
    EXPECT_EQ(timed_db->statements().front(), "SET statement_timeout = 1000") << c.name;
  }
}

// An unknown `db_type` is refused by the one lookup, in its words, wherever a command or the
// connector reads it: none of them falls back to another engine (an estimate of nothing, a
// custom query read as PostgreSQL's, a session of a SQLite file).
TEST_F(Logic, AnUnknownDbTypeIsRefusedWhereItIsRead) {
  // Differs from the known "sqlserver" in its capitals alone, so a lookup that ignored case would
  // let it through.
  const records::DatabaseConfig c = config("SQLServer");
  auto db = std::make_shared<FakeDatabase>(Engine::Postgres);
  auto connector = std::make_shared<FakeConnector>(db);
  auto estimate = estimate_database_rows(c, "t", *connector);
  ASSERT_FALSE(estimate);
  EXPECT_EQ(estimate.error(), "Unsupported database type");
  EXPECT_EQ(load_database_tables(preview_registry, c, std::nullopt, connector).error_details,
            "Unsupported database type");
  auto checked = validate_custom_query("SELECT 1", c.db_type);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Unsupported database type");
  // Opens through a connector other than the fake, since the fake would not show how a real one
  // treats the type.
  auto session = test::server_connector()->open(c, {});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().text, "Unsupported database type");
  // The refusals came before a statement was sent on the fake's sessions.
  EXPECT_TRUE(db->statements().empty());
}

// Each engine's table is found by its engine and by its record's name, and is whole: a table
// listed out of the engines' order, or missing an operation every engine has, answers for
// another engine or crashes the first command that reaches it.
TEST(EngineOperations, EachEngineByItsEngineAndItsName) {
  const std::pair<std::string_view, Engine> engines[] = {{"sqlserver", Engine::SqlServer},
                                                         {"postgresql", Engine::Postgres},
                                                         {"mysql", Engine::MySql},
                                                         {"sqlite", Engine::Sqlite}};
  for (const auto& [db_type, engine] : engines) {
    SCOPED_TRACE(db_type);
    EXPECT_EQ(engine_of(db_type), engine);
    const EngineOperations& ops = engine_operations(engine);
    // Catches a table listed in the wrong place: the lookup would still return one, but with
    // another engine's operations in it.
    EXPECT_EQ(ops.engine, engine);
    EXPECT_EQ(ops.db_type, db_type);
    // These are called for every engine without a check for presence. The export's column_mapping
    // and csv_commit_line are not in the list, because an engine may leave them out.
    EXPECT_TRUE(ops.open && ops.cells.binary && ops.cells.refusal && ops.cells.json && ops.cells.text_append &&
                ops.cells.int64 && ops.list_tables);
  }
  // The names must match to the letter: near spellings, other capitals and the empty string are
  // refused alike.
  for (std::string_view other : {"", "PostgreSQL", "postgres", "mssql", "MySQL"}) {
    const auto refused = engine_of(other);
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error(), "Unsupported database type") << other;
  }
}

namespace {

// SSL_CERT_FILE and SSL_CERT_DIR as they were, put back when the test ends.
struct SavedCertEnvironment {
  // Empty means that the variable was not set, which is different from set to an empty text. The
  // values are copied, since the pointers from getenv may not outlast a later setenv.
  std::optional<std::string> file, dirs;
  SavedCertEnvironment() {
    if (const char* f = std::getenv("SSL_CERT_FILE")) file = f;
    if (const char* d = std::getenv("SSL_CERT_DIR")) dirs = d;
  }
  // Runs on an early return from a failed ASSERT as well. A variable that was not set before is
  // removed again.
  ~SavedCertEnvironment() {
    file ? ::setenv("SSL_CERT_FILE", file->c_str(), 1) : ::unsetenv("SSL_CERT_FILE");
    dirs ? ::setenv("SSL_CERT_DIR", dirs->c_str(), 1) : ::unsetenv("SSL_CERT_DIR");
  }
};

}  // namespace

// Two keepers of trusted roots in one process (two connectors') write into one temporary folder:
// the certificates of each folder list land in a file of their own, which a later gathering by the
// other keeper leaves as it was, and one list gives one file.
TEST(TlsRoots, EachFolderListKeepsAFileOfItsOwn) {
  test::TempDir t;
  const std::string a = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  const std::string b = "-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----\n";
  std::filesystem::create_directories(t / "a");
  std::filesystem::create_directories(t / "b");
  test::write_file(t / "a" / "ca.pem", a);
  test::write_file(t / "b" / "ca.pem", b);
  const SavedCertEnvironment saved;
  ::unsetenv("SSL_CERT_FILE");

  env::TempFolder temp(env::Env::posix(), t.path());
  // Two keepers share one folder, so a fixed file name would let the second overwrite what the
  // first has already handed out.
  TlsRoots first(env::Env::posix(), temp), second(env::Env::posix(), temp);
  ::setenv("SSL_CERT_DIR", (t / "a").c_str(), 1);
  const auto from_a = first.file();
  ::setenv("SSL_CERT_DIR", (t / "b").c_str(), 1);
  const auto from_b = second.file();
  ASSERT_TRUE(from_a && from_b);
  EXPECT_NE(*from_a, *from_b);
  // The gathered file is read after the other keeper has written its own. A line end is added
  // after the certificate that was gathered.
  EXPECT_EQ(test::read_file(*from_a), a + "\n");
  EXPECT_EQ(test::read_file(*from_b), b + "\n");
  // The keepers now swap lists: the first is asked about folder b and must name the file the
  // second made, so the name follows from the list and not from the keeper.
  EXPECT_EQ(first.file(), from_b);
  ::setenv("SSL_CERT_DIR", (t / "a").c_str(), 1);
  EXPECT_EQ(second.file(), from_a);
  EXPECT_EQ(test::read_file(*from_a), a + "\n");
}

// A named pipe under SSL_CERT_FILE or among the SSL_CERT_DIR folders' files is passed over at once,
// as a file without certificates, never waited on (the pipe has no writer: an open that waited for
// one would hold the connection for ever; past the ceiling the test lets it go by opening the pipe).
TEST(TlsRoots, ANamedPipeAmongTheRootsIsPassedOver) {
  test::TempDir t;
  const std::string a = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  std::filesystem::create_directories(t / "dir");
  test::write_file(t / "dir" / "ca.pem", a);
  ASSERT_EQ(::mkfifo((t / "dir" / "pipe.pem").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((t / "pipe.crt").c_str(), 0600), 0);
  const SavedCertEnvironment saved;
  env::TempFolder temp(env::Env::posix(), t.path());
  // Asks for the roots on a thread of its own; a reader still waiting at the ceiling is let go.
  auto roots = [&](const std::filesystem::path& pipe) {
    // A new keeper for each question, so the second answer cannot come from what the first one
    // remembered.
    TlsRoots keeper(env::Env::posix(), temp);
    // Asked on another thread, because an open that waits for a writer could not be interrupted
    // from its own.
    auto asked = std::async(std::launch::async, [&] { return keeper.file(); });
    if (asked.wait_for(test::patience(10s)) != std::future_status::ready) {
      ADD_FAILURE() << "the roots were never answered: the reader waits on " << pipe;
      // Opening the write end lets a blocked reader's open return, and closing it gives that
      // reader the end of the file. Without this, get() below would wait for ever. O_NONBLOCK
      // makes the open fail at once when no reader is there, rather than block this thread in
      // turn.
      const int w = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) ::close(w);
    }
    return asked.get();
  };
  ::unsetenv("SSL_CERT_FILE");
  ::setenv("SSL_CERT_DIR", (t / "dir").c_str(), 1);
  const auto gathered = roots(t / "dir" / "pipe.pem");
  ASSERT_TRUE(gathered) << gathered.error();
  // The pipe lies beside a good certificate file, and that file's content alone is gathered.
  EXPECT_EQ(test::read_file(*gathered), a + "\n");
  ::setenv("SSL_CERT_FILE", (t / "pipe.crt").c_str(), 1);
  const auto named = roots(t / "pipe.crt");
  // SSL_CERT_DIR still names the folder with the good certificate, yet the answer is a failure: a
  // file named in SSL_CERT_FILE is not replaced by the folders.
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(), "TLS requested but no system root certificates could be loaded: " +
                               (t / "pipe.crt").string() + ": no certificate found");
}

// The real connector checks a database file through the file system it is built on: a file that
// file system shows as a folder is refused as one, whatever the disk holds at its path.
TEST(RealConnector, ChecksADatabaseFileThroughItsOwnFileSystem) {
  test::TempDir t;
  const std::filesystem::path db = t / "people.db";
  test::write_file(db, "");  // an empty file opens as an empty database
  // Lies about one path and passes questions about the others on, so the same file is a database
  // on the disk and a folder to the connector.
  struct FolderAtTheFile final : test::ForwardingEnv {
    std::filesystem::path folder;
    env::IoResult<env::FileInfo> stat(const std::filesystem::path& p) override {
      if (p != folder) return inner_.stat(p);
      return env::FileInfo{.directory = true};
    }
  } files;
  files.folder = db;
  env::TempFolder temp(env::Env::posix(), t.path());
  RealConnector connector(files, temp);
  // The control: through the real file system the file opens, so the refusal that follows can come
  // only from the changed stat.
  EXPECT_TRUE(RealConnector(env::Env::posix(), temp).open(test::sqlite_config(db.string()), {}));
  auto refused = connector.open(test::sqlite_config(db.string()), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "the path is a folder, not a database file");
}

// What an export reports as each engine, through the table: its progress event of the rows
// processed (read) and written of the total, to NDJSON and to CSV; the debug line once its
// columns are mapped; and the CSV export's line before its commit.
TEST(EngineOperations, EachEnginesExportReports) {
  // Three different numbers, so a field that took the wrong one shows at once.
  const ExportCounts counts{.processed = 7, .written = 5, .total = 10};
  const struct {
    Engine engine;
    bool ndjson;
    // The number shown and the percentage can follow different counts. SQLite reports 5 of 5
    // because it gives the rows written as the total, yet its 50 percent is still 5 of 10.
    std::uint64_t current, total;
    // The text can differ from current as well: SQL Server's NDJSON event carries row 7 in its
    // field and names row 5 in its words.
    std::string status;
    double percentage;
    std::string mapping;  // "*" before the line: logged at the first row
    std::string commit;
  } cases[] = {
      {Engine::Postgres, false, 7, 10, "Processing row 7 of 10", 70,
       "*📊 Column mapping built from first row: 3 columns", "📊 ✅ Processed 5 rows from PostgreSQL"},
      {Engine::Postgres, true, 5, 10, "Processing row 5", 50, "", ""},
      {Engine::MySql, false, 5, 10, "Processing row 5 of 10", 50, "", ""},
      {Engine::MySql, true, 5, 10, "Processing row 5", 50, "", ""},
      {Engine::SqlServer, false, 7, 10, "Processing row 7 of 10", 70, "📊 Column mapping built from metadata: 3 columns",
       "📊 ✅ Processed 5 rows from SQL Server to CSV"},
      {Engine::SqlServer, true, 7, 10, "Processing row 5", 70, "📊 Column mapping built from metadata: 3 columns", ""},
      {Engine::Sqlite, false, 5, 5, "Processing row 5", 50, "", ""},
      {Engine::Sqlite, true, 5, 5, "Processing row 5", 50, "", ""},
  };
  for (const auto& c : cases) {
    const ExportOperations& e = engine_operations(c.engine).exports;
    const std::string what = std::string(engine_operations(c.engine).name) + (c.ndjson ? " NDJSON" : " CSV");
    const records::ExportProgress p = e.progress(c.ndjson, counts);
    EXPECT_EQ(p.current_row, c.current) << what;
    EXPECT_EQ(p.total_rows, c.total) << what;
    EXPECT_EQ(p.status, c.status) << what;
    EXPECT_DOUBLE_EQ(p.percentage, c.percentage) << what;
    // Engines without this operation are expected to have an empty line, so its absence is checked
    // just like its text.
    const auto mapping = e.column_mapping ? e.column_mapping(c.ndjson, 3) : std::nullopt;
    EXPECT_EQ(mapping ? (mapping->at_first_row ? "*" : "") + mapping->line : "", c.mapping) << what;
    // The commit line belongs to the CSV export, so for NDJSON it is not asked for even where the
    // engine has one.
    EXPECT_EQ(!c.ndjson && e.csv_commit_line ? e.csv_commit_line(5) : "", c.commit) << what;
  }
}

// A MySQL read whose rows were all received asks the server to stop nothing (a stop is a KILL QUERY
// sent on a connection of its own): its reading thread marks itself finished before it hands on
// the end, so a caller that takes the end and drops the rows at once finds it finished, read after
// read.
TEST_F(Logic, AMySqlReadReadToItsEndStopsNothing) {
  auto db = std::make_shared<FakeDatabase>(Engine::MySql);
  Column id;
  id.name = "id";
  db->answer("SELECT * FROM `t`", FakeResult{{id}, {{FakeCell{kCellBytes, "1"}}, {FakeCell{kCellBytes, "2"}}}});
  const auto connector = std::make_shared<FakeConnector>(db);
  records::DatabaseConfig config;
  config.db_type = "mysql";
  config.host = "127.0.0.1";
  config.database = "d";
  // The order of the thread's mark and the caller's drop is a matter of timing, and one read could
  // pass by luck. The many rounds give a wrong order the chance to show.
  for (int i = 0; i < 400; ++i) {
    auto session = connector->open(config, {});
    ASSERT_TRUE(session);
    auto planned = SourceQuery::plan({config, "t", std::nullopt, std::nullopt, std::nullopt}, SourceUse::ExportCsv);
    ASSERT_TRUE(planned);
    auto checked = test::checked_read(std::move(*planned), **session);
    ASSERT_TRUE(checked) << checked.error();
    auto rows = read_source(*checked, connector, env::Env::posix());
    ASSERT_TRUE(rows) << rows.error().text;
    RowBlock block;
    std::size_t read = 0;
    // Stops at a fetch of 0 rows, which is the end, or at an error; an early error would leave
    // read short of 2 and fail the check below.
    for (auto n = (*rows)->fetch(block, 4096); n && *n > 0; n = (*rows)->fetch(block, 4096)) read += *n;
    EXPECT_EQ(read, 2u);
    // Drops the rows right after their end was seen, while the session is still open. This is the
    // moment at which a thread not yet marked finished would be taken for a running one and
    // stopped.
    rows->reset();
  }
  // Counted over the 400 reads together, so a single needless stop in one of them is enough to
  // fail.
  EXPECT_EQ(db->cancels(), 0);
}
