// The stand-in's own tables driven through db-lib with the statement shapes the CSV import and
// the database sources send: table DDL, OPENJSON inserts (batch and sp_executesql), transactions,
// counts, previews and the catalogue queries.
#include <gtest/gtest.h>

#include "support/patience.h"
#include "support/tds_stand_in.h"
#include "tds_stand_in/dblib_client.h"

namespace kv::test::tds {
namespace {

using dblib::Connection;

// Throws when the login fails, as no test here can go on without a session.
Connection connect(Server& server, dblib::LoginOptions o = {}) {
  auto c = Connection::open(server.port(), o);
  if (!c) throw std::runtime_error("login failed: " + c.error());
  return std::move(*c);
}

// The table DDL of the import, as the import writes it.
std::string import_ddl(const std::string& table, bool overwrite) {
  std::string sql;
  // For a name not yet taken OBJECT_ID gives NULL and the DROP is passed over, so the overwriting
  // form also serves for a first import.
  if (overwrite) sql += "IF OBJECT_ID('" + table + "', 'U') IS NOT NULL DROP TABLE [" + table + "];\n";
  sql += "CREATE TABLE [" + table + "] (\n    [kw_id] BIGINT IDENTITY(1,1) PRIMARY KEY,\n";
  // Of the seven data columns only col_2020_total refuses NULL; with kw_id in front it is at index
  // 2, and name, the last, at index 7.
  sql += "    [region] VARCHAR(255) NULL,\n    [col_2020_total] BIGINT NOT NULL,\n    [col_order] DATE NULL,\n";
  sql += "    [seen] DATETIME NULL,\n    [ok] BIT NULL,\n    [score] FLOAT NULL,\n    [name] NVARCHAR(255) NULL\n);";
  return sql;
}

// The OPENJSON insert of the import, as the import writes it.
std::string openjson_insert(const std::string& table, const std::string& json) {
  std::string doc;
  // Doubling the quotes lets the document stand inside N'...': O'Brien goes in as O''Brien and is
  // read back as O'Brien.
  for (char c : json) doc += c == '\'' ? std::string("''") : std::string(1, c);
  // INSERT and SELECT lists are paired by position, so [2020 total] fills col_2020_total and
  // [order] fills col_order. kw_id is left out for the identity to number. The path quotes the
  // name 2020 total because of its blank. The WITH clause allows text of 500 characters where the
  // table takes 255, so text that is too long reaches the insert and fails there instead of being
  // cut.
  return "INSERT INTO [" + table + "] ([region], [col_2020_total], [col_order], [seen], [ok], [score], [name]) \n" +
         "         SELECT [region], [2020 total], [order], [seen], [ok], [score], [name] \n" +
         "         FROM OPENJSON(N'" + doc + "') \n" +
         "         WITH ([region] NVARCHAR(500) '$.region', [2020 total] BIGINT '$.\"2020 total\"', [order] DATE "
         "'$.order', " +
         "[seen] DATETIME2 '$.seen', [ok] BIT '$.ok', [score] FLOAT '$.score', [name] NVARCHAR(500) '$.name')";
}

TEST(TdsTables, TheImportDdlCreatesDropsAndRefusesTables) {
  Server server;
  auto c = connect(server);
  ASSERT_TRUE(c.query(import_ddl("sales", true))) << "first create";
  auto cols = server.tables().columns("sales");
  ASSERT_TRUE(cols);
  ASSERT_EQ(cols->size(), 8u);
  EXPECT_TRUE((*cols)[0].identity);
  EXPECT_EQ((*cols)[1].type_text(), "varchar(255)");
  EXPECT_FALSE((*cols)[2].nullable);
  // This time the table exists, so the DROP runs before the CREATE; without it the same DDL fails
  // with 2714 just below.
  ASSERT_TRUE(c.execute(import_ddl("sales", true))) << "overwrite through sp_executesql";

  auto again = c.query(import_ddl("sales", false));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "2714: There is already an object named 'sales' in the database.");
  auto twice = c.query(
      "CREATE TABLE [d] (\n    [kw_id] BIGINT IDENTITY(1,1) PRIMARY KEY,\n    [a_b] INT NULL,\n    [a_b] INT NULL\n);");
  ASSERT_FALSE(twice);
  EXPECT_EQ(
      twice.error(),
      "2705: Column names in each table must be unique. Column name 'a_b' in table 'd' is specified more than once.");
  // No columns besides the identity one: the trailing comma SQL Server tolerates.
  EXPECT_TRUE(c.query("CREATE TABLE [empty] (\n    [kw_id] BIGINT IDENTITY(1,1) PRIMARY KEY,\n\n);"));
  auto unknown = c.query("CREATE TABLE [x] ([a] VARCHARS(10) NULL)");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "2715: Column, parameter, or variable #1: Cannot find data type VARCHARS.");
}

TEST(TdsTables, OpenJsonInsertsConvertIntoTheTablesTypes) {
  Server server;
  auto c = connect(server);
  ASSERT_TRUE(c.query(import_ddl("sales", false)));
  // The members stand in another order than the columns, as each is found by its path.
  std::string json =
      R"([{"2020 total":12,"name":"Zoë ✓","ok":true,"order":"2024-12-31","region":"O'Brien","score":1.5,"seen":"2024-12-31T10:30:00"},)"
      R"({"2020 total":-7,"name":null,"ok":false,"order":null,"region":"Zoë ✓","score":null,"seen":null}])";
  auto r = c.execute(openjson_insert("sales", json));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->back().count, 2);
  EXPECT_EQ(server.tables().rows_text("sales"),
            (std::vector<std::vector<std::string>>{
                {"1", "O'Brien", "12", "2024-12-31", "2024-12-31 10:30:00", "1", "1.5", "Zoë ✓"},
                {"2", "Zoë ?", "-7", "NULL", "NULL", "0", "NULL", "NULL"},  // varchar: code page 1252
            }));
  // The same document as a parameter.
  std::string by_param = openjson_insert("sales", "[]");
  // The five characters N'[]' give way to @json, so the same statement reads the document from a
  // parameter, where its quotes need no doubling.
  by_param.replace(by_param.find("N'[]'"), 5, "@json");
  auto p = c.execute(by_param, json);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(server.tables().count("sales"), 4u);
}

TEST(TdsTables, AFailingOpenJsonInsertInsertsNothing) {
  Server server;
  auto c = connect(server);
  ASSERT_TRUE(c.query(import_ddl("sales", false)));
  // An empty error stands for a case in which only the number is checked, 13609 for text that is
  // not JSON. The limit is tried at its edge: 256 characters are one too many for varchar(255).
  // The 600 are first cut to 500 by the WITH clause and then refused, with the 255 that would have
  // fitted shown in the message.
  struct Case {
    const char* why;
    std::string json;
    std::string error;
  } cases[] = {
      {"NOT NULL column without a value", R"([{"2020 total":1},{"region":"x"}])",
       "515: Cannot insert the value NULL into column 'col_2020_total', table 'dbo.sales'; column does not allow "
       "nulls. INSERT fails."},
      {"text too long for varchar(255)", R"([{"2020 total":1,"region":")" + std::string(256, 'r') + R"("}])",
       "2628: String or binary data would be truncated in table 'sales', column 'region'. Truncated value: '" +
           std::string(255, 'r') + "'."},
      {"too long for the WITH clause's nvarchar(500) too: cut to 500 first",
       R"([{"2020 total":1,"region":")" + std::string(600, 'r') + R"("}])",
       "2628: String or binary data would be truncated in table 'sales', column 'region'. Truncated value: '" +
           std::string(255, 'r') + "'."},
      {"not a number for BIGINT", R"([{"2020 total":"12.0"}])",
       "245: Conversion failed when converting the nvarchar value '12.0' to data type bigint."},
      {"not a date", R"([{"2020 total":1,"order":"31/12/2024"}])",
       "241: Conversion failed when converting date and/or time from character string."},
      {"not JSON", "[{", ""},
  };
  for (const auto& k : cases) {
    auto r = c.execute(openjson_insert("sales", k.json));
    ASSERT_FALSE(r) << k.why;
    if (!k.error.empty())
      EXPECT_EQ(r.error(), k.error) << k.why;
    else
      EXPECT_EQ(r.error().substr(0, 7), "13609: ") << k.why;
  }
  // In the first case the first object is valid and only the second lacks its total; a count of 0
  // shows that the valid row was not kept either.
  EXPECT_EQ(server.tables().count("sales"), 0u);

  // A WITH entry narrower than the text cuts it without a word, as SQL Server's conversions do;
  // the insert then sees only the cut text.
  std::string cut = openjson_insert("sales", R"([{"2020 total":1,"name":")" + std::string(300, 'n') + R"("}])");
  // Twenty characters is the length of the text searched for. The 300 letters would not fit the
  // column's 255, so the insert succeeds only because they were cut to 200 before.
  cut.replace(cut.find("[name] NVARCHAR(500)"), 20, "[name] NVARCHAR(200)");
  ASSERT_TRUE(c.execute(cut));
  EXPECT_EQ(server.tables().rows("sales")[0][7].text(), std::string(200, 'n'));

  // A path that names a member with a blank without quoting it.
  std::string bad = openjson_insert("sales", "[]");
  bad.replace(bad.find("'$.\"2020 total\"'"), 16, "'$.2020 total'");
  // The error's position 2 counts from 0: the dollar sign, the dot, then the 2. The document is an
  // empty array, so the path is checked even though no row needs it.
  auto p = c.execute(bad);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "13607: JSON path is not properly formatted. Unexpected character '2' is found at position 2.");
}

TEST(TdsTables, RollbackUndoesRowsAndTablesAndCommitKeepsThem) {
  Server server;
  auto c = connect(server);
  ASSERT_TRUE(c.query("CREATE TABLE [t] ([kw_id] BIGINT IDENTITY(1,1) PRIMARY KEY, [a] INT NULL)"));
  auto run = [&](const std::string& sql) {
    auto r = c.query(sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error());
    return r ? *r : std::vector<dblib::Result>{};
  };
  run("SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED");
  run("BEGIN TRANSACTION");
  run("INSERT INTO [t] ([a]) VALUES (1), (2)");
  run("CREATE TABLE [made] ([a] INT)");
  EXPECT_EQ(run("SELECT @@TRANCOUNT")[0].rows[0][0], "1");
  EXPECT_EQ(server.tables().count("t"), 2u);  // visible uncommitted
  run("ROLLBACK TRANSACTION");
  EXPECT_EQ(server.tables().count("t"), 0u);
  EXPECT_FALSE(server.tables().exists("made"));

  run("BEGIN TRAN; INSERT INTO [t] ([a]) VALUES (3); COMMIT TRANSACTION");
  // The rolled back rows had used the numbers 1 and 2, so the row with a = 3 gets 3.
  EXPECT_EQ(server.tables().rows_text("t"),
            (std::vector<std::vector<std::string>>{{"3", "3"}}));  // identity goes on after a rollback

  EXPECT_EQ(run("INSERT INTO [t] ([a]) VALUES (4)").back().count, 1);
  EXPECT_TRUE(run("SET NOCOUNT ON; INSERT INTO [t] ([a]) VALUES (5)").empty());  // no count reported
  // The rows with 3, 4 and 5 are there: NOCOUNT hides the count, not the insert.
  EXPECT_EQ(server.tables().count("t"), 3u);

  // Nothing is open here, as the COMMIT in the batch above ended the last transaction.
  auto commit = c.query("COMMIT TRANSACTION");
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error(), "3902: The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");

  {  // A connection that ends with its transaction open loses it.
    auto other = connect(server);
    ASSERT_TRUE(other.query("BEGIN TRANSACTION"));
    ASSERT_TRUE(other.query("DROP TABLE [t]"));
    EXPECT_FALSE(server.tables().exists("t"));
  }
  // The rollback comes when the server notices that the connection has gone, some time after other
  // is destroyed, hence the wait. The dropped table comes back with it.
  EXPECT_TRUE(eventually([&] { return server.tables().exists("t"); }));
}

TEST(TdsTables, CountsPreviewsAndCatalogueQueriesAreAnsweredFromTheTables) {
  Server server;
  // The script goes to the server without a login; GO parts it into two batches and is not itself
  // SQL.
  ASSERT_TRUE(
      server.execute("CREATE TABLE patients ([id] INT NOT NULL, [name] NVARCHAR(50) NULL, [shape] GEOMETRY NULL)\n"
                     "GO\n"
                     "INSERT INTO patients VALUES (1, N'Ada', NULL), (2, N'Bo', NULL), (3, NULL, NULL)"));
  auto c = connect(server);
  auto one = [&](const std::string& sql) {
    auto r = c.query(sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error());
    return r ? r->front() : dblib::Result{};
  };
  EXPECT_EQ(one("SELECT COUNT_BIG(*) FROM [dbo].[patients]").rows[0][0], "3");
  EXPECT_EQ(one("SELECT COUNT_BIG(*) FROM [dbo].[patients]").columns[0].type, SYBINT8);
  EXPECT_EQ(
      one("SELECT COUNT(*) as row_count FROM (SELECT [id], [name] FROM [dbo].[patients]) AS _count_query").rows[0][0],
      "3");
  // TOP 2 sits inside the counted query, so 2 of the 3 rows are counted.
  EXPECT_EQ(one("SELECT COUNT_BIG(*) FROM (SELECT TOP 2 * FROM [patients]) AS subquery").rows[0][0], "2");
  auto preview = one("SELECT TOP 2 * FROM [dbo].[patients]");
  ASSERT_EQ(preview.rows.size(), 2u);
  EXPECT_EQ(preview.columns[1].name, "name");
  EXPECT_EQ(preview.rows[1][1], "Bo");
  // TOP 5 asks for more than there is and gets all three rows; the third has NULL for its name.
  EXPECT_EQ(one("SELECT TOP 5 * FROM (SELECT [name] FROM [patients]) AS subquery").rows[2][0], std::nullopt);

  auto tables =
      one("\n        SELECT \n            TABLE_NAME,\n            TABLE_SCHEMA,\n            TABLE_TYPE\n        FROM "
          "INFORMATION_SCHEMA.TABLES \n"
          "        WHERE TABLE_SCHEMA = 'dbo'\n        ORDER BY TABLE_NAME\n    ");
  ASSERT_EQ(tables.rows.size(), 1u);
  EXPECT_EQ(tables.rows[0], (std::vector<std::optional<std::string>>{"patients", "dbo", "BASE TABLE"}));
  auto estimates =
      one("SELECT t.name, SUM(p.rows) FROM sys.tables t JOIN sys.schemas s ON s.schema_id = t.schema_id JOIN "
          "sys.partitions p ON "
          "p.object_id = t.object_id AND p.index_id IN (0, 1) WHERE s.name = N'dbo' GROUP BY t.name");
  EXPECT_EQ(estimates.rows[0], (std::vector<std::optional<std::string>>{"patients", "3"}));
  EXPECT_EQ(one("SELECT SUM(rows) FROM sys.partitions WHERE object_id = OBJECT_ID(N'[dbo].[patients]') AND index_id IN "
                "(0, 1)")
                .rows[0][0],
            "3");
  // SUM over no rows is NULL and not 0, and still comes as one row, so there is a cell to read
  // even for an unknown table.
  EXPECT_EQ(
      one("SELECT SUM(rows) FROM sys.partitions WHERE object_id = OBJECT_ID(N'[dbo].[none]') AND index_id IN (0, 1)")
          .rows[0][0],
      std::nullopt);
  // Sorting by column_id puts shape third. geometry is a CLR type, so is_assembly_type is 1 for
  // it.
  auto types =
      one("SELECT c.name, t.name, t.is_assembly_type FROM sys.columns c          JOIN sys.types t ON c.user_type_id = "
          "t.user_type_id          "
          "WHERE c.object_id = OBJECT_ID('dbo.patients') ORDER BY c.column_id");
  ASSERT_EQ(types.rows.size(), 3u);
  EXPECT_EQ(types.rows[2], (std::vector<std::optional<std::string>>{"shape", "geometry", "1"}));
  // The inner query is described and not run, so the result has one row for each of its columns,
  // here name with its declared length.
  auto described =
      one("SELECT name, system_type_name, is_hidden FROM sys.dm_exec_describe_first_result_set(N'SELECT [name] FROM "
          "[patients]', NULL, 0)");
  EXPECT_EQ(described.rows[0], (std::vector<std::optional<std::string>>{"name", "nvarchar(50)", "0"}));

  // The message gives the bare name, without the schema and brackets the statement used.
  auto missing = c.query("SELECT TOP 100 * FROM [dbo].[nothing]");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "208: Invalid object name 'nothing'.");
}

}  // namespace
}  // namespace kv::test::tds
