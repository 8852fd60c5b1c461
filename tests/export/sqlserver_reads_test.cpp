// SQL Server reads on every path (preview, count, CSV export with its count on a connection of
// its own) against the stand-in: every statement that reads rows stands inside the session's
// transaction that is always rolled back, by name as by custom query; a query whose columns repeat
// a name is read through a derived table that names them by position (SQL Server refuses repeated
// names there, 8156, as the stand-in does); and a query's ORDER BY orders the whole statement.
#include <gtest/gtest.h>

#include <map>

#include "core/record.h"
#include "database/sql_text.h"
#include "export/query_paths.h"
#include "support/db_configs.h"
#include "support/server_connector.h"
#include "support/tds/sql.h"
#include "support/tds_stand_in.h"
#include "support/temp_dir.h"

using namespace kv;
namespace tds = kv::test::tds;

namespace {

constexpr std::string_view kBegin = "SET IMPLICIT_TRANSACTIONS ON; BEGIN TRANSACTION";
constexpr std::string_view kRollback = "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION; SET IMPLICIT_TRANSACTIONS OFF";

// The server's description of a query's first result set, answered with `columns`.
void describe_as(tds::Server& server, const std::string& query_start, const std::vector<tds::Row>& columns) {
  server.on(
      tds::Match::contains("sys.dm_exec_describe_first_result_set(N'" + query_start),
      tds::Answer::rows({{"name", "sysname"}, {"system_type_name", "nvarchar(256)"}, {"is_hidden", "bit"}}, columns));
}

// Answers the statements around a query (those holding `marker`) with `rows` of `columns`, and a
// count with their number.
void answer_around(tds::Server& server, const std::string& marker, const std::vector<tds::Column>& columns,
                   const std::vector<tds::Row>& rows) {
  server.on(tds::Match::contains(marker), [columns, rows](const tds::Request& r) {
    if (r.text.find("COUNT_BIG(*)") != std::string::npos || r.text.find("COUNT(*) as row_count") != std::string::npos)
      return tds::Answer::scalar("", "bigint", static_cast<long long>(rows.size()));
    return tds::Answer::rows(columns, rows);
  });
}

}  // namespace

// Each connection's statements that read the table's rows (the preview's, the count's, the
// export's and its count's on a connection of its own) come after the connection began its
// transaction and before it rolled it back, for a table read by name as for a custom query.
TEST(SqlServerReads, EveryReadStandsInsideTheRolledBackTransaction) {
  tds::Server server;
  ASSERT_TRUE(
      server.execute("CREATE TABLE [dbo].[Stays] (Id int, Ward nvarchar(10))\nGO\n"
                     "INSERT INTO [dbo].[Stays] VALUES (1, N'North'), (2, N'South')"));
  const records::DatabaseConfig db = test::sqlserver_config(server.port());
  test::TempDir dir;
  const struct {
    std::optional<std::string> table, query;
  } sources[] = {{"dbo.Stays", std::nullopt}, {std::nullopt, "SELECT Id, Ward FROM [dbo].[Stays]"}};
  for (const auto& source : sources) {
    SCOPED_TRACE(source.table.value_or(source.query.value_or("")));
    server.clear_log();
    const test::Paths p =
        test::run_source_paths(db, source.table, source.query, {"Id", "Ward"}, test::server_connector(), dir / "o.csv");
    EXPECT_EQ(p.preview, R"([{"Id":1,"Ward":"North"},{"Id":2,"Ward":"South"}])");
    EXPECT_EQ(p.count, R"({"count":2,"cancelled":false})");
    EXPECT_EQ(p.output, "Id,Ward\n1,North\n2,South\n") << p.exported;
    std::map<std::uint64_t, std::vector<std::string>> by_connection;
    for (const auto& r : server.log())
      if (r.kind == tds::RequestKind::Batch || r.kind == tds::RequestKind::Rpc)
        by_connection[r.connection].push_back(r.text);
    int reads = 0;
    for (const auto& [connection, texts] : by_connection) {
      bool open = false;
      for (const auto& text : texts) {
        if (text == kBegin) open = true;
        if (text == kRollback) open = false;
        const bool reads_rows = text.find("[Stays]") != std::string::npos && text.find("sys.") == std::string::npos;
        if (!reads_rows) continue;
        ++reads;
        EXPECT_TRUE(open) << "connection " << connection << " read outside the transaction: " << text;
      }
      EXPECT_FALSE(open) << "connection " << connection << " left its transaction open";
    }
    EXPECT_GE(reads, 4);
  }
}

// A query whose columns repeat a name (a join's two id columns) is read, counted and exported
// through a derived table with a list of column names by position, which SQL Server takes; the
// columns keep the query's own names, made unique as every path makes them, and a filter finds
// them by position.
TEST(SqlServerReads, RepeatedNamesAreReadByPosition) {
  tds::Server server;
  ASSERT_TRUE(server.execute("CREATE TABLE a (id int, x nvarchar(10))\nGO\nCREATE TABLE b (id int, y nvarchar(10))"));
  const records::DatabaseConfig db = test::sqlserver_config(server.port());
  const std::string query = "SELECT * FROM a JOIN b ON a.id = b.id";
  describe_as(server, query,
              {{"id", "int", false}, {"x", "nvarchar(10)", false}, {"id", "int", false}, {"y", "nvarchar(10)", false}});
  answer_around(server, "AS _kv_by_position ([c1], [c2], [c3], [c4])",
                {{"c1", "int"}, {"c2", "nvarchar(10)"}, {"c3", "int"}, {"c4", "nvarchar(10)"}}, {{1, "p", 1, "q"}});
  test::TempDir dir;
  const test::Paths p =
      test::run_source_paths(db, std::nullopt, query, {"id", "x", "y"}, test::server_connector(), dir / "o.csv");
  EXPECT_EQ(p.preview, R"([{"id":1,"id_1":1,"x":"p","y":"q"}])");
  EXPECT_EQ(p.count, R"({"count":1,"cancelled":false})");
  EXPECT_EQ(p.output, "id,x,y\n1,p,q\n") << p.exported;
  // Every statement SQL Server would have run: none repeats a name in a derived table.
  for (const auto& text : server.statements()) EXPECT_EQ(text.find("8156"), std::string::npos) << text;
}

// The query's ORDER BY is the whole statement's (SQL Server orders rows only by the outermost ORDER
// BY): its items by name, position, COLLATE and direction name the derived table's columns, in
// the preview and the export, never in a count; an item that is an expression leaves the order
// where it was.
TEST(SqlServerReads, TheQuerysOrderIsTheOutermost) {
  tds::Server server;
  const records::DatabaseConfig db = test::sqlserver_config(server.port());
  test::TempDir dir;
  const struct {
    std::string query, order;  // order: the preview's and the export's ending ("" where none is added)
  } cases[] = {
      {"SELECT Id, Ward FROM dbo.Stays ORDER BY Ward DESC, 1", " ORDER BY [Ward] DESC, [Id]"},
      {"SELECT Id, Ward AS w FROM dbo.Stays ORDER BY w COLLATE Latin1_General_BIN ASC",
       " ORDER BY [w] COLLATE Latin1_General_BIN ASC"},
      {"SELECT TOP (5) Id, Ward FROM dbo.Stays ORDER BY id", " ORDER BY [Id]"},
      {"SELECT Id, Ward FROM dbo.Stays ORDER BY Id OFFSET 1 ROWS FETCH NEXT 5 ROWS ONLY", " ORDER BY [Id]"},
      {"SELECT Id, Ward FROM dbo.Stays ORDER BY LEN(Ward)", ""},
      {"SELECT Id, Ward FROM dbo.Stays s ORDER BY s.Ward", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    server.clear_scripts();
    server.clear_log();
    // Scripts answer newest first: the description before the statements around the query.
    answer_around(server, "dbo.Stays", {{"Id", "int"}, {"Ward", "nvarchar(10)"}}, {{1, "North"}});
    describe_as(
        server, "SELECT ",
        {{"Id", "int", false}, {c.query.find(" AS w") != std::string::npos ? "w" : "Ward", "nvarchar(10)", false}});
    const test::Paths p = test::run_paths(db, c.query, test::server_connector(), dir / "o.csv");
    EXPECT_EQ(p.count, R"({"count":1,"cancelled":false})");
    int ordered = 0;
    for (const auto& text : server.statements()) {
      if (text.find("dbo.Stays") == std::string::npos || text.find("sys.") != std::string::npos) continue;
      const bool counts = text.find("COUNT") != std::string::npos;
      const bool ends = !c.order.empty() && text.ends_with(c.order);
      EXPECT_EQ(ends, !counts && !c.order.empty()) << text;
      ordered += ends;
    }
    EXPECT_EQ(ordered, c.order.empty() ? 0 : 2);
  }
}

// A query is described (sys.dm_exec_describe_first_result_set, and the guard of its columns) as
// the statement that runs: its text placed in the literal reads back exactly as written, though
// T-SQL drops a backslash that ends a line inside a literal (a "--\\" comment at a line end would
// otherwise swallow the next line, and describe another statement). With a line feed or a carriage
// return and line feed, and in a query longer than 4,000 characters.
TEST(SqlServerReads, AQueryIsDescribedAsTheStatementThatRuns) {
  tds::Server server;
  ASSERT_TRUE(
      server.execute("CREATE TABLE [dbo].[Stays] (Id int, Ward nvarchar(10))\nGO\n"
                     "INSERT INTO [dbo].[Stays] VALUES (1, N'North')"));
  const records::DatabaseConfig db = test::sqlserver_config(server.port());
  test::TempDir dir;
  const std::string padding = "/* " + std::string(3000, 'p') + " */";
  for (const std::string& query : std::vector<std::string>{
           "SELECT Id --\\\n, Ward\nFROM [dbo].[Stays]", "SELECT Id --\\\r\n, Ward\r\nFROM [dbo].[Stays]",
           "SELECT Id " + padding + " --\\\n, Ward " + padding + "\nFROM [dbo].[Stays]",
           "SELECT Id, Ward /* it's a\\\r\nb */ FROM [dbo].[Stays] -- it's \\"}) {
    SCOPED_TRACE(query);
    server.clear_log();
    const test::Paths p =
        test::run_source_paths(db, std::nullopt, query, {"Id", "Ward"}, test::server_connector(), dir / "o.csv");
    EXPECT_EQ(p.preview, R"([{"Id":1,"Ward":"North"}])");
    EXPECT_EQ(p.count, R"({"count":1,"cancelled":false})");
    EXPECT_EQ(p.output, "Id,Ward\n1,North\n") << p.exported;
    int described = 0;
    for (const auto& text : server.statements()) {
      const auto at = text.find("sys.dm_exec_describe_first_result_set(");
      if (at == std::string::npos) continue;
      ++described;
      const auto statement = tds::sql::text_argument(std::string_view(text).substr(at + 38));
      ASSERT_TRUE(statement) << text;
      EXPECT_NE(statement->find(std::string(database::custom_query_statement(query, "sqlserver"))), std::string::npos)
          << *statement;
    }
    EXPECT_GE(described, 1);
  }
}
