// The database commands against real PostgreSQL and MariaDB servers (started for this binary) and
// real SQLite files: the worked examples per engine, hostile filter values, connection failures
// and connection values that must not change the connection, read-only custom queries, counts
// stopped on the server, SQLite files that are only read, and failure texts that stay out of
// telemetry.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "core/cancel_registry.h"
#include "core/record.h"
#include "database/row_cells.h"
#include "database/source_commands.h"
#include "net/network.h"
#include "net/telemetry_poster.h"
#include "support/db_configs.h"
#include "support/patience.h"
#include "support/run_invoke.h"
#include "support/server_connector.h"
#include "support/temp_dir.h"
#include "telemetry/capture_server.h"
#include "telemetry/fixture.h"
#include "telemetry/shipper.h"

namespace {
// The registries the commands take from the process's services.
kv::CancelRegistry count_registry, preview_registry;
}  // namespace

using namespace kv;
using namespace kv::database;
using namespace std::chrono_literals;
using test::DatabaseServers;

namespace {

// The same servers answer to the whole binary, so tables, roles and server settings outlive the
// test that made them. That is why setups start with DROP ... IF EXISTS and why a test that
// changes a server-wide setting has to put it back.
DatabaseServers& servers() { return DatabaseServers::get(); }

records::DatabaseConfig postgres_config() { return test::postgres_config(servers()); }
records::DatabaseConfig my_config() { return test::mariadb_config(servers()); }
using test::sqlite_config;

// Only a stamp with a "T" between date and time and the offset +00:00 is replaced: "at
// 2024-01-15T10:30:45.123+00:00: refused" becomes "at TIME: refused". Any other offset stays in
// the text and makes the comparison fail, while data values such as "2024-01-15 10:30:45" are left
// alone. The pattern is static because compiling it is slow next to using it.
std::string no_time(const std::string& s) {
  static const std::regex t(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)");
  return std::regex_replace(s, t, "TIME");
}

// A SQLite file of one table, "one", holding one row.
std::string one_row_sqlite(const test::TempDir& t, const std::string& name) {
  const std::string path = (t / name).string();
  // The SQL stands between the shell's single quotes and so may hold none itself. The single row
  // matters to the recursive queries that join this table: each step then makes exactly one new
  // row, and with an empty table the recursion would end after its first step.
  std::system(
      ("sqlite3 " + DatabaseServers::shell_quote(path) + " 'CREATE TABLE one (a INTEGER); INSERT INTO one VALUES (1);'")
          .c_str());
  return path;
}

// Filters are built by decoding JSON through the record's codec, so a test writes them in the form
// the codec reads. The text must parse, since the result is dereferenced directly; a filter the
// codec refuses is reported as a failure of the running test.
records::RowFilter filter_of(const std::string& json) {
  auto v = json::parse(json);
  records::RowFilter f;
  rec::Ctx c;
  EXPECT_TRUE(rec::Codec<records::RowFilter>::decode(c, *v, f));
  return f;
}

// Column and value pass through json::quote and may hold quotes or backslashes; the operator is
// pasted as it is and has to be a plain word. ("id", "eq", "999") gives one condition under an
// "and" root, which PostgreSQL's preview later shows as WHERE ("id" = '999'). An operator without
// a value, such as isNull, is given an empty one.
records::RowFilter one_condition(const std::string& column, const std::string& op, const std::string& value) {
  return filter_of(R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":)" + json::quote(column) +
                   R"(,"operator":")" + op + R"(","value":)" + json::quote(value) + "}]}}");
}

// A socket bound to a free loopback port (listening when asked, but never answering); its
// descriptor and port.
std::pair<int, std::uint16_t> loopback_socket(bool listening) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing the address leaves the port at 0, which asks the kernel for any free port; getsockname
  // below reads back the one it chose.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  // Once the socket listens, the kernel completes handshakes by itself up to the backlog, so a
  // client connects although nobody calls accept, and then waits for an answer that never comes.
  // Without this call the port refuses connections.
  if (listening) ::listen(fd, 16);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The port is turned back from network to host byte order. The descriptor belongs to the caller,
  // who must close it: closing a listening one turns the silent peer into a refusing one.
  return {fd, ntohs(a.sin_port)};
}

// What a test's commands open their sessions through, and the commands it runs as text.
class ThroughConnector {
 protected:
  // Both outcomes become one string, the data as JSON or "error: " and the details, so a test
  // states its whole expectation in a single comparison. The row limit is left unset, which is
  // where the LIMIT 100 in the expected "query_used" texts comes from; tests that need another
  // limit call the command themselves.
  std::string preview_json(const records::DatabaseConfig& c, std::optional<std::string> table,
                           std::optional<std::string> query = {}, std::optional<records::RowFilter> filter = {}) const {
    auto r = preview_database_data(preview_registry,
                                   {c, std::move(table), std::move(query), std::nullopt, std::move(filter)}, connector);
    return r.success ? rec::to_json(*r.data) : "error: " + r.error_details.value_or("");
  }

  // Unlike a preview, a count returns its failure as the error of the result. A cancelled count is
  // no failure: it comes back as JSON with a null count and "cancelled" true, so it never gets the
  // "error: " prefix here.
  std::string count_text(const records::DatabaseConfig& c, std::optional<std::string> table,
                         std::optional<std::string> query = {}, std::optional<records::RowFilter> filter = {}) const {
    auto r = count_database_rows(count_registry,
                                 {"servers-test", c, std::move(table), std::move(query), std::move(filter)}, connector);
    return r ? rec::to_json(*r) : "error: " + r.error();
  }

  std::shared_ptr<Connector> connector = test::server_connector();
};

// The connector comes from ThroughConnector and is made anew for each test, as gtest builds a new
// fixture object every time; the servers behind it stay the same.
class Servers : public ::testing::Test, protected ThroughConnector {
 protected:
  // Skipping in SetUp keeps the test body from running, so a machine where the servers cannot
  // start reports skipped tests instead of a row of misleading connection failures.
  void SetUp() override {
    if (!servers().ready()) GTEST_SKIP() << "database servers did not start";
  }
};

// Rows with awkward values; each test's filter must select exactly the rows it names.
const std::vector<std::string> kHostile = {"O'Brien", "\\", "' OR 1=1 --", "]",     "\"",    "`",
                                           "%",       "_",  "[",           "a\\'b", "plain", "50%_off"};

// Writes a setup literal by hand, so that the stored rows do not depend on the quoting under test.
// Quotes are doubled; backslashes are doubled only for a server that reads them as escapes.
// O'Brien becomes 'O''Brien', and a\'b becomes 'a\''b' without the flag and 'a\\''b' with it.
std::string sql_text(const std::string& s, bool backslash) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "''";
    else if (c == '\\' && backslash)
      out += "\\\\";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

// Pins the exact JSON for a wide range of PostgreSQL types, then the count, the estimate and the
// table list on the same table. The texts are compared whole, so a change in key order, number
// form or the wrapping of the query shows up here.
TEST_F(Servers, PostgresWorkedExamples) {
  // The single row is inserted back into its own table, so ex holds two rows, and ANALYZE then
  // records that number for the estimates below. The table never_analysed is left without
  // statistics on purpose. The view is made to check that a view is listed without a row count.
  servers().psql(
      "DROP TABLE IF EXISTS ex, never_analysed CASCADE; DROP TYPE IF EXISTS mood CASCADE;"
      "CREATE TYPE mood AS ENUM ('happy');"
      "CREATE TABLE ex (id int, name char(5), n numeric(10,3), f4 real, f8 float8, nn numeric, ts timestamptz, t "
      "timestamp, "
      "d date, j jsonb, u uuid, b bytea, iv interval, tz timetz, m money, x xml, e mood, flag bool);"
      "INSERT INTO ex VALUES (1, 'ab', 12345.678, 'NaN', 'Infinity', '-Infinity', '2024-01-15 10:30:00+02', "
      "'2024-01-15 10:30:45.5', "
      "'2024-01-15', '{\"a\":[1,2]}', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '\\x0a1b', '1 day', '10:30:00.5+01', "
      "'-12.34', '<a/>', 'happy', true);"
      "CREATE VIEW ex_view AS SELECT * FROM ex; CREATE TABLE never_analysed (a int); INSERT INTO ex SELECT * FROM ex; "
      "ANALYZE ex;");
  const auto c = postgres_config();
  // Columns keep the order of the query, while the keys of a row are sorted by name. The type is
  // not the form of the value: id is typed string yet arrives as the number 1, and numeric values
  // travel as text so that no digit is lost. 10:30 at +02 is shown as 08:30, char(5) keeps its
  // padding as "ab   ", half a second is written .500, and infinity is "inf" from float8 but
  // "-Infinity" from numeric.
  EXPECT_EQ(
      preview_json(c, std::nullopt, "SELECT * FROM ex LIMIT 1"),
      R"({"columns":[{"name":"id","type":"string","nullable":true},{"name":"name","type":"string","nullable":true},)"
      R"({"name":"n","type":"decimal","nullable":true},{"name":"f4","type":"decimal","nullable":true},)"
      R"({"name":"f8","type":"decimal","nullable":true},{"name":"nn","type":"decimal","nullable":true},)"
      R"({"name":"ts","type":"datetime","nullable":true},{"name":"t","type":"datetime","nullable":true},)"
      R"({"name":"d","type":"date","nullable":true},{"name":"j","type":"string","nullable":true},)"
      R"({"name":"u","type":"string","nullable":true},{"name":"b","type":"binary","nullable":true},)"
      R"({"name":"iv","type":"string","nullable":true},{"name":"tz","type":"time","nullable":true},)"
      R"({"name":"m","type":"decimal","nullable":true},{"name":"x","type":"string","nullable":true},)"
      R"({"name":"e","type":"string","nullable":true},{"name":"flag","type":"boolean","nullable":true}],)"
      R"("rows":[{"b":"\\x0a1b","d":"2024-01-15","e":"happy","f4":"NaN","f8":"inf","flag":true,"id":1,)"
      R"("iv":"1 day","j":"{\"a\":[1,2]}","m":"-12.34","n":"12345.678","name":"ab   ","nn":"-Infinity",)"
      R"("t":"2024-01-15 10:30:45.500","ts":"2024-01-15 08:30:00","tz":"10:30:00.500+01:00","u":"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11","x":"<a/>"}],)"
      R"("total_rows":1,"query_used":"SELECT * FROM (SELECT * FROM ex LIMIT 1) AS subquery LIMIT 100"})");
  EXPECT_EQ(count_text(c, "ex"), R"({"count":2,"cancelled":false})");
  // A count that finds nothing answers 0; null is kept for a count that was cancelled, so the two
  // can be told apart.
  EXPECT_EQ(count_text(c, std::nullopt, "SELECT * FROM ex WHERE false"), R"({"count":0,"cancelled":false})");
  // The estimate comes from what ANALYZE stored. Where nothing is stored, or no table has that
  // exact name, the call still succeeds but holds no number: an outer success around an empty
  // inner value, never a guessed 0.
  EXPECT_EQ(estimate_database_rows(c, "ex", *connector).value(), std::optional<std::int64_t>(2));
  EXPECT_EQ(estimate_database_rows(c, "never_analysed", *connector).value(), std::nullopt);
  EXPECT_EQ(estimate_database_rows(c, "EX", *connector).value(), std::nullopt);  // looked up case-sensitively
  auto tables = load_database_tables(preview_registry, c, std::nullopt, connector);
  ASSERT_TRUE(tables.success) << tables.error_details.value_or("");
  std::string listed;
  // Other tests leave tables on the same server, so only this test's names are gathered. They are
  // joined in the order the listing gave them, which makes that order part of the expectation.
  for (const auto& t : tables.tables)
    if (t.name.starts_with("ex") || t.name == "never_analysed") listed += rec::to_json(t);
  EXPECT_EQ(listed, R"({"name":"ex","schema":"public","table_type":"BASE TABLE","row_count":2})"
                    R"({"name":"ex_view","schema":"public","table_type":"VIEW","row_count":null})"
                    R"({"name":"never_analysed","schema":"public","table_type":"BASE TABLE","row_count":null})");
  auto other_schema = c;
  other_schema.schema = "";
  auto none = load_database_tables(preview_registry, other_schema, std::nullopt, connector);
  // A schema without tables gives a successful, empty list; a caller must not take an empty list
  // for a failure.
  EXPECT_TRUE(none.success);
  EXPECT_TRUE(none.tables.empty());
  // With no rows the column list is empty as well, so a caller cannot rely on learning the columns
  // from an empty result. The text of the query shows the filter placed before the limit, with the
  // value as a quoted literal whose conversion to int is left to the server.
  EXPECT_EQ(
      preview_json(c, "ex", std::nullopt, one_condition("id", "eq", "999")),
      R"({"columns":[],"rows":[],"total_rows":0,"query_used":"SELECT * FROM \"ex\" WHERE (\"id\" = '999') LIMIT 100"})");
}

// The same commands as on PostgreSQL, with the points where MariaDB differs: backtick quoting,
// numbers handed over as text, the database name in the place of the schema, and table names that
// may be qualified.
TEST_F(Servers, MariaDbWorkedExamples) {
  // The second row is null in every column but its numbers, which shows that nulls stay JSON null
  // in each type. Both tables are analysed so that the row counts the server reports match what
  // was inserted.
  servers().mariadb_sql(
      "DROP TABLE IF EXISTS ex, empty_t; DROP VIEW IF EXISTS ex_view;"
      "CREATE TABLE ex (id INT, qty SMALLINT, name VARCHAR(20), price DECIMAL(6,2), seen DATE, at DATETIME, note TEXT);"
      "INSERT INTO ex VALUES (1, 7, 'Ann', 1.50, '2024-01-15', '2024-01-15 10:30:45', 'x'), (2, 8, NULL, NULL, NULL, "
      "NULL, NULL);"
      "CREATE TABLE empty_t (a INT); CREATE VIEW ex_view AS SELECT * FROM ex; ANALYZE TABLE ex, empty_t;");
  const auto c = my_config();
  // Here even whole numbers arrive as text: qty is typed integer, yet its value is "7", where
  // PostgreSQL's preview gives a bare number. A reader of the rows has to go by the column's type,
  // not by the JSON type of the value.
  EXPECT_EQ(
      preview_json(c, "ex"),
      R"({"columns":[{"name":"id","type":"string","nullable":true},{"name":"qty","type":"integer","nullable":true},)"
      R"({"name":"name","type":"string","nullable":true},{"name":"price","type":"decimal","nullable":true},)"
      R"({"name":"seen","type":"date","nullable":true},{"name":"at","type":"datetime","nullable":true},)"
      R"({"name":"note","type":"string","nullable":true}],)"
      R"("rows":[{"at":"2024-01-15 10:30:45","id":"1","name":"Ann","note":"x","price":"1.50","qty":"7","seen":"2024-01-15"},)"
      R"({"at":null,"id":"2","name":null,"note":null,"price":null,"qty":"8","seen":null}],"total_rows":2,"query_used":"SELECT * FROM `ex` LIMIT 100"})");
  EXPECT_EQ(count_text(c, "ex"), R"({"count":2,"cancelled":false})");
  // Blanks around the dot of a qualified name are accepted, by the count and by the estimate
  // below. Of the two rows only the second has no name, hence 1; isNull takes no account of the
  // value it is given.
  EXPECT_EQ(count_text(c, "kv_test . ex", std::nullopt, one_condition("name", "isNull", "")),
            R"({"count":1,"cancelled":false})");
  EXPECT_EQ(estimate_database_rows(c, "ex", *connector).value(), std::optional<std::int64_t>(2));
  EXPECT_EQ(estimate_database_rows(c, " kv_test . ex ", *connector).value(), std::optional<std::int64_t>(2));
  // An analysed table without rows is known to be empty and gives 0, whereas a table that does not
  // exist gives no number. Neither is an error.
  EXPECT_EQ(estimate_database_rows(c, "empty_t", *connector).value(), std::optional<std::int64_t>(0));
  EXPECT_EQ(estimate_database_rows(c, "missing", *connector).value(), std::nullopt);
  auto tables = load_database_tables(preview_registry, c, std::nullopt, connector);
  ASSERT_TRUE(tables.success) << tables.error_details.value_or("");
  std::string listed;
  for (const auto& t : tables.tables)
    if (t.name.starts_with("e")) listed += rec::to_json(t);
  EXPECT_EQ(listed, R"({"name":"empty_t","schema":"kv_test","table_type":"BASE TABLE","row_count":0})"
                    R"({"name":"ex","schema":"kv_test","table_type":"BASE TABLE","row_count":2})"
                    R"({"name":"ex_view","schema":"kv_test","table_type":"VIEW","row_count":null})");
}

// A custom query MariaDB cannot read fails in the server's words about the user's own text (its
// "near '…'" quotes the query and counts its lines), never about the statement the program wraps
// it in; on the preview and the count alike.
TEST_F(Servers, AQueryMariaDbCannotReadIsToldInTheUsersOwnText) {
  servers().mariadb_sql("DROP TABLE IF EXISTS near_t; CREATE TABLE near_t (id INT, name VARCHAR(8));");
  const auto c = my_config();
  // In the first query the server takes FORM for an alias of id, so it stumbles only at near_t.
  // The second ends right after WHERE on its third line, so nothing is left to quote. Were the
  // wrapped statement reported instead, its closing ") AS subquery" would stand in that place.
  struct Case {
    const char* query;
    const char* near;
  } cases[] = {{"SELECT id FORM near_t", "near 'near_t' at line 1"},
               {"SELECT id,\n  name\nFROM near_t WHERE", "near '' at line 3"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.query);
    // Preview and count are held to the same texts in one loop. The two searches after the first
    // look for pieces of the wrapping, which must not show through in a message about the user's
    // query.
    for (const std::string& text : {preview_json(c, std::nullopt, k.query), count_text(c, std::nullopt, k.query)}) {
      EXPECT_NE(text.find(k.near), std::string::npos) << text;
      EXPECT_EQ(text.find("subquery"), std::string::npos) << text;
      EXPECT_EQ(text.find(") AS"), std::string::npos) << text;
    }
  }
}

// One table in PostgreSQL, MariaDB and SQLite: each column gets one type in the preview whichever
// engine holds it, the type the export treats it as (an identifier's numbers and a code with a
// leading zero as text, MariaDB's TEXT and JSON columns and PostgreSQL's json as text).
TEST_F(Servers, OneTableIsTypedAlikeByEveryEngine) {
  // One INSERT serves all three engines, so it keeps to SQL they share. For SQLite it is also
  // placed between the shell's double quotes, so it must hold no double quote, dollar sign,
  // backtick or backslash.
  const std::string rows =
      "INSERT INTO admissions VALUES (1, '000123', 'ICU', '2024-01-15', 3, 'Seen twice', '[1, 2]'), "
      "(2, '004567', 'HDU', '2024-02-01', 12, 'Discharged home', '[3]');";
  servers().psql(
      "DROP TABLE IF EXISTS admissions; CREATE TABLE admissions (record_id int, code varchar(10), ward varchar(20), "
      "admitted date, stay_days int, notes text, details json);" +
      rows);
  servers().mariadb_sql(
      "DROP TABLE IF EXISTS admissions; CREATE TABLE admissions (record_id INT, code VARCHAR(10), ward VARCHAR(20), "
      "admitted DATE, stay_days INT, notes TEXT, details JSON);" +
      rows);
  test::TempDir t;
  const std::string lite = (t / "admissions.db").string();
  std::system(("sqlite3 " + DatabaseServers::shell_quote(lite) +
               " \"CREATE TABLE admissions (record_id INTEGER, code TEXT, ward TEXT, admitted TEXT, stay_days "
               "INTEGER, notes TEXT, details TEXT); " +
               rows + "\"")
                  .c_str());
  const std::pair<const char*, records::DatabaseConfig> engines[] = {
      {"postgresql", postgres_config()}, {"mariadb", my_config()}, {"sqlite", sqlite_config(lite)}};
  for (const auto& [engine, config] : engines) {
    auto r = preview_database_data(preview_registry, {config, "admissions", std::nullopt, std::nullopt, std::nullopt},
                                   connector);
    ASSERT_TRUE(r.success) << engine << ": " << r.error_details.value_or("");
    std::string types;
    for (const auto& c : r.data->columns) types += c.name + ":" + c.type + " ";
    // SQLite declares admitted as TEXT and still has to answer date, which shows that the declared
    // type alone does not decide. The code column holds only digits but starts with zeros, so
    // reading it as a number would lose them: 000123 would become 123.
    EXPECT_EQ(types,
              "record_id:string code:string ward:string admitted:date stay_days:integer notes:string "
              "details:string ")
        << engine;
  }
}

// SQLite's own forms come first: a schema of null, "TABLE" where the servers say "BASE TABLE",
// numbers as JSON numbers. After them come the ways in which opening a file can fail.
TEST_F(Servers, SqliteWorkedExamples) {
  test::TempDir t;
  const std::string path = (t / "clinic.db").string();
  std::system(("sqlite3 " + DatabaseServers::shell_quote(path) +
               " \"CREATE TABLE people (pid INTEGER, name TEXT, score REAL, photo BLOB); "
               "INSERT INTO people VALUES (1, 'Ann', 1.5, x'00'), (2, 'Bob', 2.25, NULL); CREATE VIEW v AS SELECT name "
               "FROM people;\"")
                  .c_str());
  const auto c = sqlite_config(path);
  // A blob is shown as text, "\x" followed by its bytes in hexadecimal, so the single zero byte
  // reads \x00; its column is typed string, where PostgreSQL's bytea column is typed binary.
  EXPECT_EQ(
      preview_json(c, "people"),
      R"({"columns":[{"name":"pid","type":"integer","nullable":true},{"name":"name","type":"string","nullable":true},)"
      R"({"name":"score","type":"decimal","nullable":true},{"name":"photo","type":"string","nullable":true}],)"
      R"("rows":[{"name":"Ann","photo":"\\x00","pid":1,"score":1.5},{"name":"Bob","photo":null,"pid":2,"score":2.25}],)"
      R"("total_rows":2,"query_used":"SELECT * FROM \"people\" LIMIT 100"})");
  // With a limit of 0 there are no values to look at, and every column falls back to string, even
  // pid, which is declared INTEGER and was typed integer just above. For SQLite the type therefore
  // rests on the rows that were read.
  auto zero = preview_database_data(preview_registry, {c, "people", std::nullopt, 0, std::nullopt}, connector);
  ASSERT_TRUE(zero.success);
  EXPECT_EQ(rec::to_json(zero.data->columns),
            R"([{"name":"pid","type":"string","nullable":true},{"name":"name","type":"string","nullable":true},)"
            R"({"name":"score","type":"string","nullable":true},{"name":"photo","type":"string","nullable":true}])");
  // SQLite by itself would run a statement with an unbound parameter and treat it as null, which
  // would look like an empty result. It is turned into an error instead, on the preview and on the
  // count.
  EXPECT_EQ(preview_json(c, std::nullopt, "SELECT * FROM people WHERE pid = ?"),
            "error: Failed to execute query: the statement needs 1 parameters but 0 were given");
  EXPECT_EQ(preview_json(c, "nope"), "error: Failed to prepare query: no such table: nope");
  EXPECT_EQ(count_text(c, "people", std::nullopt, one_condition("score", "gt", "2")),
            R"({"count":1,"cancelled":false})");
  EXPECT_EQ(count_text(c, std::nullopt, "SELECT * FROM people WHERE pid = ?"),
            "error: Count failed: the statement needs 1 parameters but 0 were given");
  // There is no stored row count to ask for in a SQLite file, so the estimate succeeds without a
  // number, as it does for a server table without statistics.
  EXPECT_EQ(estimate_database_rows(c, "people", *connector).value(), std::nullopt);
  auto tables = load_database_tables(preview_registry, c, std::nullopt, connector);
  ASSERT_TRUE(tables.success);
  EXPECT_EQ(
      rec::to_json(tables.tables),
      R"([{"name":"people","schema":null,"table_type":"TABLE","row_count":null},{"name":"v","schema":null,"table_type":"VIEW","row_count":null}])");

  // A mistyped path fails everywhere and creates nothing.
  const auto missing = sqlite_config((t / "mistyped.db").string());
  EXPECT_EQ(no_time(test_database_connection(missing, *connector).error_details.value_or("")),
            "Failed to open SQLite database '" + missing.database + "' at TIME: unable to open database file");
  EXPECT_EQ(
      no_time(load_database_tables(preview_registry, missing, std::nullopt, connector).error_details.value_or("")),
      "Failed to open SQLite database '" + missing.database + "' at TIME: unable to open database file");
  // The count's message carries no time, unlike those of the connection test and the table list
  // above, so it is compared without no_time.
  EXPECT_EQ(count_text(missing, "people"),
            "error: Failed to open SQLite database '" + missing.database + "': unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(missing.database));
  // A file that is not a database fails the test with SQLite's reason.
  const std::string csv = t.write("patients.csv", "id,name\n1,Ann\n");
  // SQLite does not read a file when it opens it; the header is looked at by the first statement.
  // A file of the wrong kind therefore fails as "Query failed" and not as "Failed to open".
  EXPECT_EQ(no_time(test_database_connection(sqlite_config(csv), *connector).error_details.value_or("")),
            "Query failed for SQLite file '" + csv + "' at TIME: file is not a database");
  // URI options cannot ask for more than reading.
  auto rw = sqlite_config("file:" + path + "?mode=rw");
  EXPECT_FALSE(test_database_connection(rw, *connector).success);
}

// Stores each awkward value as a row in every engine, then asks for it by "eq", "contains" and
// "notIn". The expected counts are worked out from kHostile itself, so a value added to the list
// is covered without further changes, as long as it equals no other value under the servers'
// collations.
TEST_F(Servers, HostileFilterValuesSelectExactlyTheirRows) {
  test::TempDir t;
  const std::string sqlite_path = (t / "h.db").string();
  std::string pg = "DROP TABLE IF EXISTS h; CREATE TABLE h (v text);",
              my = "DROP TABLE IF EXISTS h; CREATE TABLE h (v VARCHAR(40));", lite = "CREATE TABLE h (v TEXT);";
  // The scripts differ only in how a backslash is written: MariaDB in its usual mode reads it as
  // an escape and needs it doubled, while PostgreSQL in its usual mode and SQLite take it as it
  // stands.
  for (const auto& v : kHostile) {
    pg += "INSERT INTO h VALUES (" + sql_text(v, false) + ");";
    my += "INSERT INTO h VALUES (" + sql_text(v, true) + ");";
    lite += "INSERT INTO h VALUES (" + sql_text(v, false) + ");";
  }
  servers().psql(pg);
  servers().mariadb_sql(my);
  {
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before sqlite3 reads it on the next. Kept in a named variable, it could still
    // hold its text in the buffer at that point.
    std::ofstream(t / "h.sql") << lite;
    std::system(("sqlite3 " + DatabaseServers::shell_quote(sqlite_path) + " < " +
                 DatabaseServers::shell_quote((t / "h.sql").string()))
                    .c_str());
  }
  // Servers that read backslashes the other way: PostgreSQL without standard_conforming_strings,
  // MariaDB with NO_BACKSLASH_ESCAPES (the session's own mode decides how literals are written).
  servers().psql("DROP ROLE IF EXISTS kv_old_strings");
  servers().psql("CREATE ROLE kv_old_strings LOGIN SUPERUSER PASSWORD 'old_strings_pw'");
  // A setting attached to a role takes effect when that role logs in, so sessions opened as
  // kv_old_strings read backslashes as escapes while those of the normal test user do not. The
  // second setting stops the server's warnings about such literals.
  servers().psql("ALTER ROLE kv_old_strings SET standard_conforming_strings = off");
  servers().psql("ALTER ROLE kv_old_strings SET escape_string_warning = off");
  auto old_strings = postgres_config();
  old_strings.username = "kv_old_strings";
  old_strings.password = "old_strings_pw";
  // Empty until the last round, because the global mode would otherwise apply to the earlier
  // MariaDB round too. It is declared outside the loop so that it lives until the end of the test.
  std::optional<test::MariaDbGlobalMode> mode;
  const std::vector<records::DatabaseConfig> configs{postgres_config(), my_config(), sqlite_config(sqlite_path),
                                                     old_strings, my_config()};
  // The second and the last configuration are the same record, and only the round tells them
  // apart. The mode is changed before the round opens its sessions, since a MariaDB session takes
  // the global mode over when it connects.
  for (std::size_t round = 0; round < configs.size(); ++round) {
    const auto& c = configs[round];
    if (round == 4) mode.emplace("CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES')");
    for (const auto& v : kHostile) {
      std::size_t containing = 0;
      // Counts the stored values that hold v as plain text. "%" is found in "%" and in "50%_off",
      // so 2 rows are expected; were it taken for a wildcard, all 12 would come back. The lone
      // backslash likewise counts itself and a\'b.
      for (const auto& row : kHostile) containing += row.find(v) != std::string::npos;
      EXPECT_EQ(count_text(c, "h", std::nullopt, one_condition("v", "eq", v)), R"({"count":1,"cancelled":false})")
          << c.db_type << " eq " << v;
      EXPECT_EQ(count_text(c, "h", std::nullopt, one_condition("v", "contains", v)),
                R"({"count":)" + std::to_string(containing) + R"(,"cancelled":false})")
          << c.db_type << " contains " << v;
      // This operator takes a list under "values", which one_condition cannot write. Excluding one
      // value that occurs once leaves 11 of the 12 rows.
      auto in = filter_of(
          R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"v","operator":"notIn","values":[)" +
          json::quote(v) + "]}]}}");
      EXPECT_EQ(count_text(c, "h", std::nullopt, in),
                R"({"count":)" + std::to_string(kHostile.size() - 1) + R"(,"cancelled":false})")
          << c.db_type << " notIn " << v;
    }
    // The row itself is checked here, not just a number: if the quote in the value ended the
    // literal, the rest would be read as a condition that holds for every row, and the preview
    // would return all of them.
    auto preview = preview_database_data(
        preview_registry, {c, "h", std::nullopt, std::nullopt, one_condition("v", "eq", "' OR 1=1 --")}, connector);
    ASSERT_TRUE(preview.success) << preview.error_details.value_or("");
    EXPECT_EQ(rec::to_json(preview.data->rows), R"([{"v":"' OR 1=1 --"}])") << c.db_type;
  }
}

// Names and passwords with blanks, quotes, semicolons and backslashes must reach the server as
// they are. Each account is created with such values first, so a login succeeds only if nothing
// was cut off or read as another option.
TEST_F(Servers, ConnectionValuesNeverChangeTheConnection) {
  // A role whose name and password would rewrite a spliced connection text.
  const std::string user = "x sslmode=disable", password = "p w'd;\" host=nowhere";
  servers().psql(
      "DROP ROLE IF EXISTS \"x sslmode=disable\"; CREATE ROLE \"x sslmode=disable\" LOGIN PASSWORD 'p w''d;\" "
      "host=nowhere';");
  auto c = postgres_config();
  c.username = user;
  c.password = password;
  auto r = test_database_connection(c, *connector);
  EXPECT_TRUE(r.success) << r.error_details.value_or("");
  // The password cut off where "host=" begins has to be refused. It shows that the server really
  // checks the password, and that the success above was not reached with just its first part. The
  // refused text must not be repeated in the message either.
  c.password = "p w'd;\"";
  r = test_database_connection(c, *connector);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error_details.value_or("").find(c.password), std::string::npos);

  // The password goes through two layers of escaping: the C++ literal yields 'p w\'d;\\x' for the
  // server, which reads it as p w'd;\x. That is the same text the C++ literal assigned to
  // m.password below stands for.
  servers().mariadb_sql(
      "DROP USER IF EXISTS 'odd'@'%'; CREATE USER 'odd'@'%' IDENTIFIED BY 'p w\\'d;\\\\x'; GRANT SELECT ON *.* TO "
      "'odd'@'%';");
  auto m = my_config();
  m.username = "odd";
  m.password = "p w'd;\\x";
  r = test_database_connection(m, *connector);
  EXPECT_TRUE(r.success) << r.error_details.value_or("");

  // Connection texts are parsed by the client, and their secrets never reach a message.
  auto cs = postgres_config();
  cs.use_connection_string = true;
  // The bracket of the address is never closed, so the client cannot parse the URL and fails
  // before it connects. Parsers like to quote the text they could not read, password included,
  // which the search below rules out.
  cs.connection_string = "postgresql://kv_test:TopSecret99@[::1/postgres";
  auto bad = test_database_connection(cs, *connector);
  EXPECT_FALSE(bad.success);
  EXPECT_TRUE(bad.error_details.value_or("").starts_with("Invalid connection string: ")) << *bad.error_details;
  EXPECT_EQ(bad.error_details->find("TopSecret99"), std::string::npos) << *bad.error_details;
  // The valid text is in the keyword form, the broken one before it in the URL form; PostgreSQL's
  // client reads both.
  cs.connection_string = "host=" + cs.host + " port=" + std::to_string(cs.port) +
                         " dbname=postgres user=kv_test password=" + servers().postgres().password;
  EXPECT_TRUE(test_database_connection(cs, *connector).success);
  auto my_url = my_config();
  my_url.use_connection_string = true;
  // The password is placed in the URL without escaping, which works only while it holds no
  // character with a meaning there, such as "@", ":" or "/". The second connection attempt in the
  // message below runs only when the first has failed.
  my_url.connection_string = "mysql://kv_test:" + servers().mariadb().password + "@" + my_url.host + ":" +
                             std::to_string(my_url.port) + "/kv_test";
  EXPECT_TRUE(test_database_connection(my_url, *connector).success)
      << test_database_connection(my_url, *connector).error_details.value_or("");
}

// Each case is a working record with one thing spoiled. The start of the message is the program's
// own and must name the target, the part looked for after it is the reason given by the client or
// the server.
TEST_F(Servers, ConnectionFailuresGiveTheirTexts) {
  // A free port with nothing listening on it.
  const auto [fd, closed_port] = loopback_socket(false);
  ::close(fd);

  // The expected start is compared after no_time has run and therefore contains the word TIME. The
  // second text may stand anywhere in the message, because the wording around it belongs to the
  // database client.
  struct Case {
    records::DatabaseConfig config;
    std::string expected_start, contains;
  };
  std::vector<Case> cases;
  auto postgres_wrong = postgres_config();
  postgres_wrong.password = "wrong";
  cases.push_back({postgres_wrong,
                   "Connection failed to 127.0.0.1:" + std::to_string(postgres_wrong.port) +
                       " db='postgres' user='kv_test' at TIME: ",
                   "password authentication failed"});
  auto my_wrong = my_config();
  my_wrong.password = "wrong";
  cases.push_back(
      {my_wrong,
       "Connection failed to 127.0.0.1:" + std::to_string(my_wrong.port) + " db='kv_test' user='kv_test' at TIME: ",
       "Access denied"});
  auto postgres_refused = postgres_config();
  postgres_refused.port = closed_port;
  cases.push_back(
      {postgres_refused,
       "Connection failed to 127.0.0.1:" + std::to_string(closed_port) + " db='postgres' user='kv_test' at TIME: ",
       "Connection refused"});
  auto my_refused = my_config();
  my_refused.port = closed_port;
  cases.push_back({my_refused, "Connection failed to 127.0.0.1:" + std::to_string(closed_port), "Can't connect"});
  // This relies on the PostgreSQL server running without TLS, which is why PostgresTlsIsVerified
  // turns it off again when it is done.
  auto postgres_tls = postgres_config();
  postgres_tls.ssl_mode = "require";
  cases.push_back(
      {postgres_tls, "Connection failed to 127.0.0.1:", "server does not support SSL, but SSL was required"});
  for (const auto& c : cases) {
    auto r = test_database_connection(c.config, *connector);
    EXPECT_FALSE(r.success);
    const std::string detail = no_time(r.error_details.value_or(""));
    EXPECT_TRUE(detail.starts_with(c.expected_start)) << detail;
    EXPECT_NE(detail.find(c.contains), std::string::npos) << detail;
  }
  // "prefer" goes on in clear when the server offers no TLS, so the server that just failed
  // "require" is accepted here.
  auto postgres_prefer = postgres_config();
  postgres_prefer.ssl_mode = "prefer";
  EXPECT_TRUE(test_database_connection(postgres_prefer, *connector).success);
}

// A peer that accepts connections and never says anything: every client gives up at the record's
// connect time-out. SQL Server is refused or silent over a real socket through FreeTDS here; its
// named pipes and Windows logins are refused as unavailable on this platform.
TEST_F(Servers, SilentAndMissingPeers) {
  const auto [listener, silent] = loopback_socket(true);
  for (const std::string db_type : {"postgresql", "mysql", "sqlserver"}) {
    // There is no SQL Server record among the helpers, so its case borrows PostgreSQL's and
    // changes the type. That is why the SQL Server messages in this test name the database
    // postgres.
    records::DatabaseConfig c = db_type == "mysql" ? my_config() : postgres_config();
    c.db_type = db_type;
    c.port = silent;
    // One second is the record's own limit, and the message must be the time-out's and not some
    // later error. The elapsed time is measured against a wider bound, so that a slow machine does
    // not fail the test.
    c.connection_timeout = 1;
    const auto start = std::chrono::steady_clock::now();
    auto r = test_database_connection(c, *connector);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(no_time(r.error_details.value_or("")), "Connection timeout to 127.0.0.1:" + std::to_string(silent) +
                                                         " db='" + c.database + "' user='" + c.username + "' at TIME")
        << db_type;
    // It gives up at its own time-out, never waits for ever on the silent peer.
    EXPECT_LT(took, test::patience(5s)) << db_type;
  }
  ::close(listener);

  auto ss = postgres_config();
  ss.db_type = "sqlserver";
  ss.port = silent;  // closed now
  const std::string where = "127.0.0.1:" + std::to_string(silent) + " db='postgres' user='kv_test'";
  // With the listener closed the same port refuses at once, so the text changes from a time-out to
  // a failed connection. Only its start is compared, since the reason comes from the client
  // library.
  EXPECT_TRUE(no_time(test_database_connection(ss, *connector).error_details.value_or(""))
                  .starts_with("TCP connection failed to " + where + " method='tcp' at TIME: "));
  // The message names the port that refuses connections but gives the platform as its reason, so
  // the method is judged before any attempt to connect. Its start stays "TCP connection failed"
  // all the same.
  ss.connection_method = "named_pipes";
  EXPECT_EQ(no_time(test_database_connection(ss, *connector).error_details.value_or("")),
            "TCP connection failed to " + where +
                " method='named_pipes' at TIME: named pipes are not available on this platform; connect over TCP "
                "(connection method \"tcp\")");
  // Without a method the record falls back to TCP, as method='tcp' in the next text shows. It has
  // to be cleared first, or the refusal of named pipes could hide the one expected for the login.
  ss.connection_method.reset();
  ss.auth_method = "windows";
  auto windows = test_database_connection(ss, *connector);
  EXPECT_EQ(no_time(windows.error_details.value_or("")),
            "SQL Server client connection failed to " + where +
                " method='tcp' at TIME: Windows integrated authentication is not available on this platform; use a SQL "
                "Server login");
}

// Large results stream in blocks; a result dropped after its first block stops on the server and
// leaves the session ready for the next statement.
TEST_F(Servers, RowsStreamInBlocksAndStopWhenDropped) {
  test::TempDir t;
  const std::string lite = (t / "s.db").string();
  std::system(("sqlite3 " + DatabaseServers::shell_quote(lite) +
               " \"CREATE TABLE n (i INTEGER); WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i "
               "< 300000) "
               "INSERT INTO n SELECT i FROM g;\"")
                  .c_str());
  // Each case holds a query of exactly 300,000 rows and one far too large to read through.
  // PostgreSQL's large one has generate_series in the select list, where rows are handed out as
  // they are made; in FROM the server would first store the whole series. SQLite's is a join of
  // the table with itself, 90,000,000,000 rows.
  const std::tuple<records::DatabaseConfig, std::string, std::string> cases[] = {
      {postgres_config(), "SELECT g AS i FROM generate_series(1, 300000) g",
       "SELECT generate_series(1, 30000000) AS i"},
      {my_config(), "SELECT seq AS i FROM seq_1_to_300000", "SELECT seq AS i FROM seq_1_to_30000000"},
      {sqlite_config(lite), "SELECT i FROM n", "SELECT a.i FROM n a, n b"},
  };
  for (const auto& [c, sql, big] : cases) {
    auto s = connector->open(c, {});
    ASSERT_TRUE(s) << c.db_type << ": " << s.error().text;
    std::uint64_t total = 0, blocks = 0, last = 0;
    {
      // The result lives in a scope of its own so that it is gone before the session runs its next
      // statement; a session serves one result at a time here.
      auto rows = (*s)->query(sql);
      ASSERT_TRUE(rows) << rows.error().text;
      RowBlock block;
      for (;;) {
        // A fetch returns how many rows it placed in the block, and 0 means the end. The same
        // block is passed in again each time, so a value needed later has to be copied out before
        // the next fetch.
        auto n = (*rows)->fetch(block, 20'000);
        ASSERT_TRUE(n) << n.error();
        if (!*n) break;
        EXPECT_LE(*n, 20'000u);
        total += *n, ++blocks;
        // The last row of each block is kept, so after the loop it is the last row of all.
        // Together with the total it shows that rows arrived in order and that none was lost
        // between two blocks.
        last = static_cast<std::uint64_t>(
            std::stoll(*cell_text((*s)->engine(), (*rows)->columns()[0], block.cell(block.rows() - 1, 0))));
      }
    }
    EXPECT_EQ(total, 300'000u) << c.db_type;
    // 300,000 rows in blocks of 20,000 make 15 only if each block is filled; the fetch that
    // returns 0 is not counted. More blocks would mean that short ones were handed out.
    EXPECT_EQ(blocks, 15u) << c.db_type;
    EXPECT_EQ(last, 300'000u) << c.db_type;
    // The clock starts before the large query, so the limit below covers its start, its first
    // block and its dropping.
    const auto start = std::chrono::steady_clock::now();
    {
      auto rows = (*s)->query(big);
      ASSERT_TRUE(rows) << rows.error().text;
      RowBlock block;
      // One block is taken and the rest is abandoned at the closing brace. A failed fetch is
      // turned into 0 and fails the comparison.
      ASSERT_EQ((*rows)->fetch(block, 20'000).value_or(0), 20'000u);
    }
    // A session still busy with the dropped result would refuse this statement or mix up the
    // answers. Reading the remaining rows to clear it would work as well but take far too long,
    // and the time limit catches that.
    auto again = (*s)->query("SELECT 1");
    ASSERT_TRUE(again) << c.db_type << ": " << again.error().text;
    RowBlock one;
    EXPECT_EQ((*again)->fetch(one, 10).value_or(0), 1u) << c.db_type;
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::patience(3s)) << c.db_type;
  }
}

// With TLS asked for, the server's certificate chain and host name are checked against the
// trusted roots (SSL_CERT_FILE here): a certificate from an unknown authority is refused.
TEST_F(Servers, PostgresTlsIsVerified) {
  test::TempDir t;
  const auto dir = t.path().string();
  const std::string make_certs = "cd " + dir +
                                 " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                 "-keyout ca.key -out ca.crt -days 2 -subj /CN=kv-test-ca 2>/dev/null && "
                                 "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
                                 "server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null && "
                                 "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
                                 "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out "
                                 "server.crt -days 2 -extfile san.ext 2>/dev/null && "
                                 "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "
                                 "other.key -out other.crt -days 2 -subj /CN=other-ca 2>/dev/null && echo made";
  ASSERT_EQ(DatabaseServers::run(make_certs), "made\n");
  std::string data = servers().psql("SHOW data_directory");
  // The server's answer ends in a line break, which would otherwise become part of the path.
  data.erase(data.find_last_not_of('\n') + 1);
  for (const char* f : {"server.crt", "server.key"}) {
    std::filesystem::copy_file(t / f, std::filesystem::path(data) / ("kv_" + std::string(f)),
                               std::filesystem::copy_options::overwrite_existing);
    // PostgreSQL refuses a key file that others may read or that belongs to the wrong user. The
    // owner is copied from the data folder, which matters when the tests run as another user than
    // the server; where changing the owner is not allowed, the failure is ignored.
    DatabaseServers::run("chmod 600 " + data + "/kv_" + f + " && (chown --reference=" + data + " " + data + "/kv_" + f +
                         " 2>/dev/null || true)");
  }
  // ALTER SYSTEM cannot run inside a transaction block, and several statements sent together count
  // as one, so each is sent on its own. The file names are relative and are looked up in the data
  // folder.
  for (const char* sql : {"ALTER SYSTEM SET ssl_cert_file = 'kv_server.crt'",
                          "ALTER SYSTEM SET ssl_key_file = 'kv_server.key'", "ALTER SYSTEM SET ssl = on"})
    servers().psql(sql);
  servers().psql("SELECT pg_reload_conf()");
  // A destructor does the restoring, so it also happens when an ASSERT leaves the test early. The
  // settings are server-wide: left in place, they would break the test that expects the server to
  // have no TLS. The environment variable likewise belongs to the whole process.
  struct Restore {
    ~Restore() {
      ::unsetenv("SSL_CERT_FILE");
      for (const char* sql :
           {"ALTER SYSTEM RESET ssl", "ALTER SYSTEM RESET ssl_cert_file", "ALTER SYSTEM RESET ssl_key_file"})
        servers().psql(sql);
      servers().psql("SELECT pg_reload_conf()");
    }
  } restore;
  // pg_reload_conf only signals the server and returns before the new settings are in force, so
  // connecting right away could still meet it without TLS.
  ASSERT_TRUE(test::eventually([] { return servers().psql("SHOW ssl") == "on\n"; }))
      << "the server never turned TLS on";
  auto c = postgres_config();
  c.ssl_mode = "require";
  ::setenv("SSL_CERT_FILE", (t / "ca.crt").c_str(), 1);
  auto ok = test_database_connection(c, *connector);
  EXPECT_TRUE(ok.success) << ok.error_details.value_or("");
  ::setenv("SSL_CERT_FILE", (t / "other.crt").c_str(), 1);
  // The same server and record, with just the trusted roots exchanged. It fails, so the roots are
  // read anew for this connection and "require" does check who signed the certificate.
  auto untrusted = test_database_connection(c, *connector);
  EXPECT_FALSE(untrusted.success);
  EXPECT_NE(untrusted.error_details.value_or("").find("certificate verify failed"), std::string::npos)
      << untrusted.error_details.value_or("");
  ::setenv("SSL_CERT_FILE", (t / "server.key").c_str(), 1);
  // A key file holds no certificate at all, so there is nothing to trust. That is told apart from
  // a server whose certificate was refused, because the user has to mend something else.
  EXPECT_TRUE(test_database_connection(c, *connector)
                  .error_details.value_or("")
                  .starts_with("TLS requested but no system root certificates could be loaded: "));
}

// MariaDB follows the record's SSL mode as PostgreSQL does: none or "disable" talk in clear,
// "prefer" takes the TLS the server offers, "require" (and "verify-ca", "verify-full") insist on it
// and check the certificate against the trusted roots (SSL_CERT_FILE here).
TEST_F(Servers, MariaDbTlsFollowsTheSslMode) {
  if (servers().mariadb_ca().empty()) GTEST_SKIP() << "the running MariaDB names no TLS authority (KV_MY_CA)";
  test::TempDir t;
  // Only a foreign authority is made here; the server's own certificate and authority exist
  // already. The closing "made" again proves that the command went through.
  ASSERT_EQ(DatabaseServers::run("cd " + t.path().string() +
                                 " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                 "-keyout other.key -out other.crt "
                                 "-days 2 -subj /CN=other-ca 2>/dev/null && echo made"),
            "made\n");
  struct Restore {
    ~Restore() { ::unsetenv("SSL_CERT_FILE"); }
  } restore;
  // "prefer" is paired with the foreign authority and must still connect with TLS: it encrypts but
  // does not insist on a known signer. The same roots make "require" fail. In that last case the
  // tls field is not looked at, because the loop moves on after checking the error.
  struct Case {
    std::optional<std::string> ssl_mode;
    std::string roots;
    bool tls;
    std::string error;  // contained in the failure; empty: connects
  } cases[] = {
      {std::nullopt, servers().mariadb_ca(), false, ""}, {"disable", servers().mariadb_ca(), false, ""},
      {"prefer", (t / "other.crt").string(), true, ""},  {"require", servers().mariadb_ca(), true, ""},
      {"verify-full", servers().mariadb_ca(), true, ""}, {"require", (t / "other.crt").string(), false, "certificate"},
  };
  for (const auto& k : cases) {
    auto c = my_config();
    c.ssl_mode = k.ssl_mode;
    ::setenv("SSL_CERT_FILE", k.roots.c_str(), 1);
    const std::string what = k.ssl_mode.value_or("(none)") + (k.error.empty() ? "" : " with an unknown authority");
    // The session is opened directly instead of through the connection test, because the test then
    // has to ask that very session whether it is encrypted.
    auto s = connector->open(c, {});
    if (!k.error.empty()) {
      ASSERT_FALSE(s) << what;
      EXPECT_NE(connect_failure_text(c, s.error()).find(k.error), std::string::npos)
          << what << ": " << connect_failure_text(c, s.error());
      continue;
    }
    ASSERT_TRUE(s) << what << ": " << s.error().text;
    // Ssl_cipher belongs to the session and is empty when it talks in clear, so it tells what was
    // really agreed. A successful connection alone would look the same either way.
    auto rows =
        (*s)->query("SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_cipher'");
    ASSERT_TRUE(rows) << rows.error().text;
    auto block = read_all(**rows);
    ASSERT_TRUE(block && block->rows() == 1) << what;
    EXPECT_EQ(!block->cell(0, 0).bytes.empty(), k.tls) << what << ": cipher '" << block->cell(0, 0).bytes << "'";
  }
}

// A function the check does not know is never called by name, nor through a view on PostgreSQL
// (the server's reading holds the view's calls, by identity), also where the view calls a user's
// function that shares a name the query calls through pg_catalog: the view is refused in words
// that name it and what it calls. MariaDB's view, by query as by name, is refused by the read-only
// session as the server reads the statement.
TEST_F(Servers, CustomQueriesCannotWrite) {
  // Both functions insert into wlog when they are called, so the table records any call that slips
  // through; it must still be empty at the end. The public lower(int) shares its name with
  // built-in functions, none of which takes an integer, so the call in wv_shared can only mean the
  // user's.
  servers().psql(
      "DROP VIEW IF EXISTS wv, wv_shared; DROP TABLE IF EXISTS wlog; CREATE TABLE wlog (a int);"
      "CREATE OR REPLACE FUNCTION w() RETURNS int LANGUAGE sql VOLATILE AS 'INSERT INTO wlog VALUES (1); SELECT 1';"
      "CREATE VIEW wv AS SELECT w() AS x;"
      "CREATE OR REPLACE FUNCTION public.lower(int) RETURNS int LANGUAGE sql VOLATILE AS 'INSERT INTO wlog VALUES (2); "
      "SELECT 2';"
      "CREATE VIEW wv_shared AS SELECT lower(1) AS x;");
  auto r = preview_database_data(
      preview_registry, {postgres_config(), std::nullopt, "SELECT x FROM wv", std::nullopt, std::nullopt}, connector);
  EXPECT_FALSE(r.success);
  EXPECT_NE(r.error_details.value_or("").find(
                "Custom query may not read the view wv: its definition would call public.w(), which is not one of "
                "the built-in functions a custom query may call; read the tables it reads directly"),
            std::string::npos)
      << r.error_details.value_or("");
  EXPECT_NE(count_text(postgres_config(), std::nullopt, "SELECT x FROM wv").find("may not read the view wv"),
            std::string::npos);
  // Here the function is named in the query itself and not hidden behind a view.
  EXPECT_FALSE(preview_database_data(preview_registry,
                                     {postgres_config(), std::nullopt, "SELECT w() AS x", std::nullopt, std::nullopt},
                                     connector)
                   .success);
  // The query's own call is the built-in one and allowed. A check that compared names alone would
  // then accept the view's "lower" as well; the refusal has to name public.lower(integer), the
  // function the server resolved.
  const std::string shared = "SELECT x, pg_catalog.lower('A') AS y FROM wv_shared";
  auto last_wall = preview_database_data(
      preview_registry, {postgres_config(), std::nullopt, shared, std::nullopt, std::nullopt}, connector);
  EXPECT_FALSE(last_wall.success);
  EXPECT_NE(last_wall.error_details.value_or("").find(
                "Custom query may not read the view wv_shared: its definition would call public.lower(integer)"),
            std::string::npos)
      << last_wall.error_details.value_or("");
  EXPECT_NE(count_text(postgres_config(), std::nullopt, shared).find("may not read the view wv_shared"),
            std::string::npos);
  // Read after all PostgreSQL attempts, preview and count alike. Refused messages would prove
  // little if a function had run before the refusal.
  EXPECT_EQ(servers().psql("SELECT count(*) FROM wlog"), "0\n");
  // The view goes first, since the function cannot be dropped while a view depends on it. Leaving
  // the function would change what lower means for integers in later tests.
  servers().psql("DROP VIEW wv_shared; DROP FUNCTION public.lower(int)");

  // The body of the function contains semicolons, so the client's delimiter is changed while it is
  // sent; otherwise the client would cut the statement at the first one.
  servers().mariadb_sql(
      "DROP VIEW IF EXISTS wv; DROP TABLE IF EXISTS wlog; CREATE TABLE wlog (a INT); DROP FUNCTION IF EXISTS "
      "w;\nDELIMITER //\n"
      "CREATE FUNCTION w() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO wlog VALUES (1); RETURN 1; END//\nDELIMITER "
      ";\n"
      "CREATE VIEW wv AS SELECT w() AS x;");
  EXPECT_FALSE(preview_database_data(preview_registry,
                                     {my_config(), std::nullopt, "SELECT w() AS x", std::nullopt, std::nullopt},
                                     connector)
                   .success);
  auto m = preview_database_data(
      preview_registry, {my_config(), std::nullopt, "SELECT x FROM wv", std::nullopt, std::nullopt}, connector);
  EXPECT_FALSE(m.success);
  EXPECT_NE(m.error_details.value_or("").find("READ ONLY"), std::string::npos) << m.error_details.value_or("");
  // Read by name by a user whose grants stay inside the database, the view runs and the read-only
  // transaction holds; by the test user, whose grants reach the server's files, it is judged first.
  auto by_name = preview_database_data(
      preview_registry, {test::mariadb_inside_user(servers()), "wv", std::nullopt, std::nullopt, std::nullopt},
      connector);
  EXPECT_FALSE(by_name.success);
  EXPECT_NE(by_name.error_details.value_or("").find("READ ONLY"), std::string::npos)
      << by_name.error_details.value_or("");
  auto judged =
      preview_database_data(preview_registry, {my_config(), "wv", std::nullopt, std::nullopt, std::nullopt}, connector);
  EXPECT_FALSE(judged.success);
  EXPECT_TRUE(judged.error_details.value_or("").starts_with("The view `kv_test`.`wv` cannot be read by name"))
      << judged.error_details.value_or("");
  EXPECT_EQ(servers().mariadb_sql("SELECT COUNT(*) FROM wlog"), "0\n");
}

// Custom queries the check accepts are read by each server as the check read them: comments,
// dollar quotes, escape strings, nested comments and quoted names end where the server ends them.
TEST_F(Servers, AcceptedCustomQueriesReadAsTheServerReadsThem) {
  test::TempDir t;
  const std::string lite = (t / "q.db").string();
  std::system(("sqlite3 " + DatabaseServers::shell_quote(lite) + " 'CREATE TABLE x (a INTEGER);'").c_str());
  // Most of these hide a closing parenthesis in a comment, a string or a name. The query is run
  // inside parentheses, so a check that ended the quoted part elsewhere than the server would see
  // the wrapping closed too early. In the first, MariaDB starts a comment at "--" only if a blank
  // follows, so 1--1 is 1 minus -1, which is 2.
  struct Case {
    records::DatabaseConfig config;
    std::string query, rows;
  } cases[] = {
      {my_config(), "SELECT 1--1 AS a", R"([{"a":"2"}])"},
      {my_config(), "SELECT 1 # ) DROP\n AS a", R"([{"a":"1"}])"},
      {my_config(), "SELECT 'it''s ) drop' AS a, `b``c` FROM (SELECT 1 AS `b``c`) AS q",
       R"([{"a":"it's ) drop","b`c":"1"}])"},
      {postgres_config(), "SELECT $q$ ) DROP $q$ AS a, $$'$$ AS b", R"([{"a":" ) DROP ","b":"'"}])"},
      {postgres_config(), R"(SELECT E'it\'s ) drop' AS a)", R"([{"a":"it's ) drop"}])"},
      {postgres_config(), "SELECT 1 /* a /* b */ ) DROP */ AS a", R"([{"a":1}])"},
      {sqlite_config(lite), "SELECT 1 AS [a) drop], 2 AS \"b\"\"c\"", R"([{"a) drop":1,"b\"c":2}])"},
      {sqlite_config(lite), "SELECT 1 /* ( */ AS a", R"([{"a":1}])"},
  };
  for (const auto& c : cases) {
    auto r = preview_database_data(preview_registry, {c.config, std::nullopt, c.query, std::nullopt, std::nullopt},
                                   connector);
    ASSERT_TRUE(r.success) << c.config.db_type << ": " << c.query << ": " << r.error_details.value_or("");
    // The names and values of the result show how the server split the text, which mere success
    // would not. MariaDB's numbers are in quotes as it hands them over as text.
    EXPECT_EQ(rec::to_json(r.data->rows), c.rows) << c.config.db_type << ": " << c.query;
  }
}

// Starts a count that would take minutes, waits until the server lists it, cancels it and waits
// until the list no longer shows it. An answer to the caller alone would not show that the server
// stopped working.
TEST_F(Servers, CancelledCountsStopOnTheServer) {
  struct Case {
    records::DatabaseConfig config;
    std::string query;
    std::function<std::string()> running;
  } cases[] = {
      // Counts of minutes (a custom query may not sleep).
      {postgres_config(), "SELECT g AS s FROM generate_series(1, 2000000000) AS g",
       [] {
         // The pattern matches the statement as the program runs it, reading from its temporary
         // view and not from the user's text. This question contains the pattern too and would
         // find itself, hence the exclusion of its own backend.
         return servers().psql(
             "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%FROM pg_temp.kv_checked_%' AND state = "
             "'active' AND pid <> pg_backend_pid()");
       }},
      {my_config(), "SELECT a.seq AS s FROM seq_1_to_100000 a, seq_1_to_100000 b",
       [] {
         // The parenthesis after "b" is the one that closes the program's wrapping, so the wrapped
         // statement is found. The asking connection is left out, as its own text matches.
         return servers().mariadb_sql(
             "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%seq_1_to_100000 b)%' AND COMMAND = "
             "'Query' AND ID <> CONNECTION_ID()");
       }},
  };
  for (auto& c : cases) {
    // The count blocks its caller until it ends, so it runs in a thread of its own while this one
    // watches the server and cancels.
    auto pending = std::async(std::launch::async, [&] {
      return count_database_rows(count_registry, {"cancel-me", c.config, std::nullopt, c.query, std::nullopt},
                                 connector);
    });
    // The cancel has to wait until the statement is running. Sent earlier, it could end the count
    // before the server had begun, and the test would pass without showing anything about the
    // server.
    const bool seen = test::eventually([&] { return c.running() == "1\n"; });
    if (!seen) {
      // The future of std::async waits for its thread when it is destroyed. Failing without the
      // cancel would therefore hang here until the count had run to its end.
      count_registry.cancel("cancel-me");
      auto r = pending.get();
      FAIL() << c.config.db_type << " count never seen running: " << (r ? rec::to_json(*r) : r.error());
    }
    count_registry.cancel("cancel-me");
    auto r = pending.get();
    // Being cancelled is a regular outcome, so the result holds a value, with no number in it.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(rec::to_json(*r), R"({"count":null,"cancelled":true})");
    EXPECT_TRUE(test::eventually([&] { return c.running() == "0\n"; }))
        << c.config.db_type << " statement still running on the server";
  }
}

// Previews that never end by themselves (a recursive query, a cross join counted to its end): one
// is stopped by the page's cancel, another ends by itself at its time limit with the advice to
// narrow the query, and neither still runs on the server (or holds the SQLite file) afterwards.
TEST_F(Servers, PreviewsStopOnCancelAndAtTheirLimit) {
  test::TempDir t;
  const std::string lite = one_row_sqlite(t, "slow.db");
  // A statement reading the file holds a shared lock on it: no exclusive lock can be had meanwhile.
  auto sqlite_reading = [lite] {
    // With no waiting time set, the attempt to lock answers at once. When it succeeds, the COMMIT
    // gives the lock back immediately; when it fails, sqlite3_exec stops there and the COMMIT is
    // not run.
    sqlite3* db = nullptr;
    sqlite3_open_v2(lite.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const bool locked = sqlite3_exec(db, "BEGIN EXCLUSIVE; COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK;
    sqlite3_close_v2(db);
    return locked;
  };
  // SQLite's query joins the table one on purpose: recursion over constants alone would not read
  // the file, and the lock probe would not see it. It has no bound and can end only by being
  // stopped.
  struct Case {
    records::DatabaseConfig config;
    std::string query;
    std::function<bool()> running;
  } cases[] = {
      {postgres_config(),
       "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 2000000000) SELECT max(n) AS m FROM r",
       [] {
         return servers().psql(
                    "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%FROM pg_temp.kv_checked_%' AND state = "
                    "'active' AND pid <> pg_backend_pid()") != "0\n";
       }},
      {my_config(), "SELECT COUNT(*) AS n FROM seq_1_to_100000 a, seq_1_to_100000 b",
       [] {
         return servers().mariadb_sql(
                    "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%seq_1_to_100000 b)%' AND "
                    "COMMAND = 'Query' AND ID <> CONNECTION_ID()") != "0\n";
       }},
      {sqlite_config(lite),
       "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r, one) SELECT max(n) AS m FROM r",
       sqlite_reading},
  };
  // The server may need a moment after the caller has its answer, so the end of the statement is
  // waited for and not demanded at once.
  auto gone = [](const Case& c) { return test::eventually([&] { return !c.running(); }); };
  for (auto& c : cases) {
    auto pending = std::async(std::launch::async, [&] {
      return preview_database_data(preview_registry,
                                   {c.config, std::nullopt, c.query, std::nullopt, std::nullopt, "stop-me"}, connector);
    });
    const bool seen = test::eventually([&] { return c.running(); });
    // The cancel is sent even if the preview was never seen, because the result is collected next
    // and would otherwise not come for a long time. For the same reason the checks that follow do
    // not leave the test early.
    preview_registry.cancel("stop-me");
    auto r = pending.get();
    EXPECT_TRUE(seen) << c.config.db_type << " preview never seen running";
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error_details.value_or(""), "Preview cancelled") << c.config.db_type;
    EXPECT_TRUE(gone(c)) << c.config.db_type << " cancelled preview still running";

    // The second run of the same query has no id to cancel it by and a limit of 2 seconds instead
    // of the default. The message names that limit, so the text shows which one was applied.
    auto timed = preview_database_data(preview_registry, {c.config, std::nullopt, c.query, std::nullopt, std::nullopt},
                                       connector, 2s);
    EXPECT_EQ(timed.error_details.value_or(""),
              "The preview stopped after 2 seconds because the database took too long to answer. Narrow the query or "
              "add a filter, then "
              "preview again.")
        << c.config.db_type;
    EXPECT_TRUE(gone(c)) << c.config.db_type << " timed-out preview still running";
  }
}

// A cancel that reaches a SQLite session just before its statement starts is not lost (an
// interrupt alone does nothing while no statement runs): the statement stops at once.
TEST_F(Servers, SqliteCancelBeforeTheStatementStopsIt) {
  test::TempDir t;
  const std::string lite = one_row_sqlite(t, "c.db");
  auto s = connector->open(sqlite_config(lite), {});
  ASSERT_TRUE(s) << s.error().text;
  // The request comes while no statement is running, so the session itself has to remember it
  // until the next one.
  ASSERT_TRUE((*s)->canceller()->cancel());
  auto rows = (*s)->query("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r, one) SELECT max(n) FROM r");
  // Starting the query still succeeds: SQLite does its work while rows are fetched, so that is
  // where the interruption shows. The recursion has no bound, and had the cancel been lost, the
  // fetch would never return.
  ASSERT_TRUE(rows) << rows.error().text;
  RowBlock block;
  auto n = (*rows)->fetch(block, 1);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "interrupted");
}

// Another program's commit locks a rollback-journal file against readers for a moment: a read
// that meets the lock waits for it, instead of failing at once with "database is locked".
TEST_F(Servers, SqliteReadsWaitForAWritersCommit) {
  test::TempDir t;
  const std::string lite = one_row_sqlite(t, "w.db");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(lite.c_str(), &writer), SQLITE_OK);
  // In rollback-journal mode an exclusive transaction shuts out readers, which is the state a
  // commit passes through briefly. Holding it open makes that moment last as long as the test
  // needs.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Opening works while the lock is held; only the read inside the thread meets it.
  auto s = connector->open(sqlite_config(lite), {});
  ASSERT_TRUE(s) << s.error().text;
  // The kernel's number of the reading thread, 0 until that thread has started. It is written
  // there and read here, hence atomic.
  std::atomic<pid_t> reader{0};
  auto read = std::async(std::launch::async, [&]() -> std::string {
    reader = static_cast<pid_t>(::syscall(SYS_gettid));
    auto rows = (*s)->query("SELECT a FROM one");
    if (!rows) return rows.error().text;
    RowBlock block;
    auto n = (*rows)->fetch(block, 10);
    return n ? "rows: " + std::to_string(*n) : n.error();
  });
  // The reader is seen pausing for the lock (or, not waiting, it has ended).
  auto pausing = [&] {
    // Linux shows in this file the number of the system call a thread is blocked in. For a thread
    // that is running it holds a word, so reading a number fails and counts as not pausing. A wait
    // for a SQLite lock is a series of short sleeps, which show up as one of the two calls
    // compared below.
    std::ifstream call("/proc/self/task/" + std::to_string(reader.load()) + "/syscall");
    long number = -1;
    return reader.load() != 0 && (call >> number) && (number == SYS_clock_nanosleep || number == SYS_nanosleep);
  };
  // Committing before the reader had met the lock would prove nothing. If the read did not wait,
  // it has already ended, which stops the waiting too and leaves the last comparison to report its
  // error.
  EXPECT_TRUE(test::eventually([&] { return read.wait_for(0s) == std::future_status::ready || pausing(); }));
  sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  EXPECT_EQ(read.get(), "rows: 1");
}

// Counts given up by their time limit go on after the call (and their cancel requests after
// them), inside the database client and its TLS library. A process that gives some up and ends at
// once must still end cleanly: its end waits for them before the libraries are torn down (a thread
// left running there crashed the process, or damaged its heap, while it was ending).
TEST_F(Servers, GivenUpCountsDoNotOutliveTheProcess) {
  // What is tested is the end of a process, so the counts run in a small program of their own and
  // its exit status is the result.
  const std::string probe = (test::build_dir() / "tests/database/count_exit_probe").string();
  const auto& my = servers().mariadb();
  const auto& pg = servers().postgres();
  servers().mariadb_sql("CREATE TABLE IF NOT EXISTS given_up (id INT); INSERT INTO given_up VALUES (1)");
  servers().psql("CREATE TABLE IF NOT EXISTS given_up (id int); INSERT INTO given_up VALUES (1)");
  // The TLS modes are chosen per engine, and the server records are held by reference since they
  // belong to the shared servers and outlive the loop.
  struct Case {
    const DatabaseServers::Server& s;
    const char* db_type;
    const char* ssl_mode;
  } cases[] = {{my, "mysql", "require"}, {pg, "postgresql", "prefer"}};
  for (const auto& c : cases)
    for (int run = 0; run < 5; ++run) {
      // The order of the arguments is the probe's: type, host, port, user, password, database, TLS
      // mode, table, and then its two numbers, the first of which returns in " of 8 given up".
      // Error output is joined to the rest, so what a crash prints appears in the failure message.
      // Each engine is run five times, because the timing of threads at exit differs from run to
      // run.
      const std::string command = "'" + probe + "' " + c.db_type + " " + c.s.host + " " + std::to_string(c.s.port) +
                                  " " + c.s.user + " " + DatabaseServers::shell_quote(c.s.password) + " " +
                                  c.s.database + " " + c.ssl_mode + " given_up 8 2>&1";
      std::string out;
      int status = -1;
      if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        // The output is read to its end before closing; a probe whose pipe was closed early would
        // fail on writing and not on what is tested.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        status = ::pclose(p);
      }
      // A probe killed by a signal fails this whether the shell passes the signal on or turns it
      // into an exit code. If it could not be started at all, the status is still -1, which does
      // not count as a normal exit.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << c.db_type << ", run " << run << ": status " << status << ": " << out;
      EXPECT_TRUE(out.ends_with(" of 8 given up\n")) << c.db_type << ": " << out;
    }
}

// Sends the commands as JSON lines to the separate invoke program instead of calling them, so
// names of arguments, encoding of answers and logging are covered too. The tables hold 3, 4 and 2
// rows, so an answer from the wrong engine would be noticed.
TEST_F(Servers, FiveCommandsThroughTheHarness) {
  test::TempDir t;
  const std::string sqlite_path = (t / "h.db").string();
  std::system(("sqlite3 " + DatabaseServers::shell_quote(sqlite_path) +
               " \"CREATE TABLE s (a INTEGER); INSERT INTO s VALUES (1), (2);\"")
                  .c_str());
  servers().psql("DROP TABLE IF EXISTS hs; CREATE TABLE hs (a int); INSERT INTO hs VALUES (1), (2), (3); ANALYZE hs;");
  servers().mariadb_sql(
      "DROP TABLE IF EXISTS hs; CREATE TABLE hs (a INT); INSERT INTO hs VALUES (1), (2), (3), (4); ANALYZE TABLE hs;");
  auto cfg = [](const records::DatabaseConfig& c) { return rec::to_json(c); };
  auto wrong = postgres_config();
  wrong.password = "NotThePassword42";
  std::vector<std::string> requests;
  for (const auto& [tag, c, table] : {std::tuple{"pg", postgres_config(), "hs"}, std::tuple{"my", my_config(), "hs"},
                                      std::tuple{"lite", sqlite_config(sqlite_path), "s"}}) {
    const std::string config = cfg(c);
    // Each request has an id made of the engine's tag and the command, and the answers are looked
    // up by it, so the order in which they come back does not matter.
    requests.push_back(
        test::request_line(std::string(tag) + "-test", "test_database_connection", R"({"config":)" + config + "}"));
    requests.push_back(
        test::request_line(std::string(tag) + "-tables", "load_database_tables", R"({"config":)" + config + "}"));
    requests.push_back(
        test::request_line(std::string(tag) + "-preview", "preview_database_data",
                           R"({"config":)" + config + R"(,"tableName":")" + table + R"(","previewRows":1})"));
    requests.push_back(test::request_line(std::string(tag) + "-estimate", "estimate_database_rows",
                                          R"({"config":)" + config + R"(,"tableName":")" + table + R"("})"));
    requests.push_back(test::request_line(
        std::string(tag) + "-count", "count_database_rows",
        R"({"countId":")" + std::string(tag) + R"(","config":)" + config + R"(,"tableName":")" + table + R"("})"));
  }
  requests.push_back(test::request_line("wrong", "test_database_connection", R"({"config":)" + cfg(wrong) + "}"));
  const auto run = test::run_invoke(test::build_dir() / "invoke", requests, test::xdg_env(t.path()), t.path());
  EXPECT_EQ(run.exit_code, 0);
  // A missing answer becomes a readable text, so the comparison fails with that in its message
  // instead of throwing.
  auto answer = [&](const std::string& id) { return run.by_id.contains(id) ? run.by_id.at(id) : "(no answer)"; };
  // Only the beginning is compared, as the rest of the version text depends on the build. It does
  // tie the test to servers of PostgreSQL 15 and, below, MariaDB 10.11.
  EXPECT_TRUE(answer("pg-test").starts_with(
      R"(ok:{"success":true,"message":"Connected successfully to PostgreSQL: PostgreSQL 15)"))
      << answer("pg-test");
  EXPECT_TRUE(answer("my-test").starts_with(R"(ok:{"success":true,"message":"Connected successfully to MySQL: 10.11)"))
      << answer("my-test");
  // The time taken differs on each run, so the expected text borrows its own ending from the
  // answer: everything after the last colon. An answer ending in :12} lends "12}", and all that
  // stands before it is still compared exactly.
  EXPECT_EQ(answer("lite-test"), R"(ok:{"success":true,"message":"Connected successfully to SQLite database: )" +
                                     sqlite_path + R"(","error_details":null,"connection_time_ms":)" +
                                     answer("lite-test").substr(answer("lite-test").rfind(':') + 1));
  EXPECT_NE(answer("pg-tables").find(R"({"name":"hs","schema":"public","table_type":"BASE TABLE","row_count":3})"),
            std::string::npos)
      << answer("pg-tables");
  EXPECT_NE(answer("my-tables").find(R"({"name":"hs","schema":"kv_test","table_type":"BASE TABLE","row_count":4})"),
            std::string::npos)
      << answer("my-tables");
  EXPECT_EQ(
      answer("lite-tables"),
      R"(ok:{"success":true,"tables":[{"name":"s","schema":null,"table_type":"TABLE","row_count":null}],"error_details":null})");
  EXPECT_EQ(
      answer("pg-preview"),
      R"(ok:{"success":true,"data":{"columns":[{"name":"a","type":"integer","nullable":true}],"rows":[{"a":1}],"total_rows":1,"query_used":"SELECT * FROM \"hs\" LIMIT 1"},"error_details":null})");
  // The three previews differ only in the quoting of the name and in MariaDB's "1" as text. The
  // requested single row shows as LIMIT 1 and as a total of 1, so total_rows counts the rows
  // returned, not those of the table.
  EXPECT_EQ(
      answer("my-preview"),
      R"(ok:{"success":true,"data":{"columns":[{"name":"a","type":"integer","nullable":true}],"rows":[{"a":"1"}],"total_rows":1,"query_used":"SELECT * FROM `hs` LIMIT 1"},"error_details":null})");
  EXPECT_EQ(
      answer("lite-preview"),
      R"(ok:{"success":true,"data":{"columns":[{"name":"a","type":"integer","nullable":true}],"rows":[{"a":1}],"total_rows":1,"query_used":"SELECT * FROM \"s\" LIMIT 1"},"error_details":null})");
  EXPECT_EQ(answer("pg-estimate"), "ok:3");
  EXPECT_EQ(answer("my-estimate"), "ok:4");
  EXPECT_EQ(answer("lite-estimate"), "ok:null");
  EXPECT_EQ(answer("pg-count"), R"(ok:{"count":3,"cancelled":false})");
  EXPECT_EQ(answer("my-count"), R"(ok:{"count":4,"cancelled":false})");
  EXPECT_EQ(answer("lite-count"), R"(ok:{"count":2,"cancelled":false})");
  EXPECT_NE(answer("wrong").find(R"("success":false,"message":"Connection failed")"), std::string::npos);
  // Passwords reach neither the answers nor the log.
  const std::string log = test::read_file(t.path() / "data/com.kestrowvantel.tabulo/logs/app.log");
  // The failed login must be in the log; otherwise the searches for passwords below would pass on
  // a log that recorded nothing.
  EXPECT_NE(log.find("db_connect_failed"), std::string::npos);
  // Two kinds of password are looked for: the one that was refused and the one that worked. Every
  // output line of the program is searched, not just the answers matched by id.
  for (const std::string& secret : {std::string("NotThePassword42"), servers().postgres().password}) {
    EXPECT_EQ(log.find(secret), std::string::npos);
    for (const auto& line : run.lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

namespace {

// A SQLite file made by the sqlite3 program.
void sqlite_file(const std::filesystem::path& path, const std::string& sql) {
  ASSERT_EQ(DatabaseServers::run("sqlite3 " + DatabaseServers::shell_quote(path.string()) + " " +
                                 DatabaseServers::shell_quote(sql) + " >/dev/null && echo ok"),
            "ok\n");
}

// The names in a folder, sorted, joined by blanks.
std::string names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are compared
  // as one text.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

}  // namespace

// A database the user only reads keeps its bytes. A WAL-mode file is read as every reader of it
// reads one, through its "-wal" and "-shm" (which SQLite makes beside it when no other connection
// has, and a reader that may not write the file leaves there), so that rows another connection
// still holds in its "-wal" are read and another program's checkpoint never reaches pages being
// read; a file whose "-shm" SQLite cannot open or make (here a link to nothing in its place, as a
// folder this user may not write would) is refused, saying why.
TEST_F(Servers, SqliteFilesAreOnlyRead) {
  test::TempDir t;
  const auto db = t / "wal.db";
  sqlite_file(db,
              "PRAGMA journal_mode=WAL; CREATE TABLE people (pid INTEGER, name TEXT); INSERT INTO people VALUES (1, "
              "'Ann'), (2, 'Bob');");
  // The sqlite3 program was the last to close the file, and SQLite then removes the two side
  // files. Starting with the file alone shows that those found later came from the reads.
  ASSERT_EQ(names_in(t.path()), "wal.db");
  const std::string bytes = test::read_file(db);
  const auto c = sqlite_config(db.string());
  EXPECT_TRUE(test_database_connection(c, *connector).success);
  EXPECT_TRUE(load_database_tables(preview_registry, c, std::nullopt, connector).success);
  EXPECT_EQ(preview_json(c, std::nullopt, "SELECT name FROM people WHERE pid = 2"),
            R"({"columns":[{"name":"name","type":"string","nullable":true}],"rows":[{"name":"Bob"}],"total_rows":1,)"
            R"("query_used":"SELECT * FROM (SELECT name FROM people WHERE pid = 2) LIMIT 100"})");
  EXPECT_EQ(count_text(c, "people"), R"({"count":2,"cancelled":false})");
  // The two side files are there now, while the bytes of the database are the same. This
  // comparison has to come before the writer below, whose row ends up in the file.
  EXPECT_EQ(names_in(t.path()), "wal.db wal.db-shm wal.db-wal");
  EXPECT_EQ(test::read_file(db), bytes);

  // Another program has the file open and its newest row only in its "-wal".
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  // Without automatic checkpoints the new row stays in the "-wal". A reader that looked at the
  // main file alone would count 2; the expected 3 shows that the "-wal" was read.
  ASSERT_EQ(sqlite3_exec(writer, "PRAGMA wal_autocheckpoint = 0; INSERT INTO people VALUES (3, 'Cy');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(count_text(c, "people"), R"({"count":3,"cancelled":false})");
  // Kept open until the count is done: closing the last connection moves the "-wal" into the
  // database, and the row would then be found there.
  sqlite3_close(writer);

  const auto shut = t / "shut.db";
  sqlite_file(shut, "PRAGMA journal_mode=WAL; CREATE TABLE people (pid INTEGER);");
  std::filesystem::create_symlink(t / "nowhere", shut.string() + "-shm");
  const auto s = sqlite_config(shut.string());
  const std::string refused =
      "SQLite cannot read this database consistently: it is in WAL mode, and reading it while other programs may "
      "write it needs its \"-wal\" and \"-shm\" files beside it, which could not be opened or made (unable to open "
      "database file); a read-only folder, mount or share does not keep other programs from writing it through "
      "another path. Open it through a path where this user may write its folder, or copy the database (with its "
      "\"-wal\" file, if any) to a folder of your own and read the copy.";
  EXPECT_EQ(no_time(test_database_connection(s, *connector).error_details.value_or("")),
            "Failed to open SQLite database '" + shut.string() + "' at TIME: " + refused);
  EXPECT_EQ(count_text(s, "people"), "error: Failed to open SQLite database '" + shut.string() + "': " + refused);
}

// Only regular files are opened: a FIFO, a device or a folder at the path is refused at once
// instead of hanging the command.
TEST_F(Servers, SqliteOpensOnlyRegularFiles) {
  test::TempDir t;
  const auto fifo = t / "pipe.db";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path, why;
  } cases[] = {{fifo.string(), "the path is not a regular file"},
               {"/dev/zero", "the path is not a regular file"},
               {t.path().string(), "the path is a folder, not a database file"}};
  for (const auto& c : cases) {
    const auto config = sqlite_config(c.path);
    // Run where a hang can be ended: opening the FIFO for writing releases a reader stuck on it.
    auto answers = std::async(std::launch::async, [&] {
      // The four commands run in the order written, as a braced list is evaluated from left to
      // right. The count's text is taken without no_time because it carries no time.
      return std::vector<std::string>{
          no_time(test_database_connection(config, *connector).error_details.value_or("")),
          no_time(load_database_tables(preview_registry, config, std::nullopt, connector).error_details.value_or("")),
          no_time(preview_json(config, "t")), count_text(config, "t")};
    });
    if (answers.wait_for(test::patience(120s)) != std::future_status::ready) {
      // Opened without blocking, so that this call cannot hang as well: with no reader on the FIFO
      // it fails at once. With one, the reader's open returns, the thread can finish, and the
      // future's destructor does not wait for ever.
      const int release = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      answers.wait();
      ::close(release);
      FAIL() << c.path << ": the commands waited on the file";
    }
    const std::string opened = "Failed to open SQLite database '" + c.path + "'";
    EXPECT_EQ(answers.get(),
              (std::vector<std::string>{opened + " at TIME: " + c.why, opened + " at TIME: " + c.why,
                                        "error: " + opened + " at TIME: " + c.why, "error: " + opened + ": " + c.why}))
        << c.path;
  }
}

// SQLite reads a double-quoted name as a name only: a mistyped column is the database's error, not
// a constant text that matches no row; and a row that fails to read fails the preview.
TEST_F(Servers, SqliteErrorsAreNeverEmptyResults) {
  test::TempDir t;
  const auto db = t / "n.db";
  sqlite_file(db,
              "CREATE TABLE n (id INTEGER, name TEXT); WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g "
              "WHERE i < 5000) "
              "INSERT INTO n SELECT i, 'x' FROM g;");
  const auto c = sqlite_config(db.string());
  // The column is misspelt on purpose. Standard SQLite takes an unknown name in double quotes for
  // a text constant, so the filter would compare 'nme' with 'x' and count 0 rows instead of
  // reporting anything.
  const auto mistyped = one_condition("nme", "eq", "x");
  EXPECT_EQ(preview_json(c, "n", std::nullopt, mistyped), "error: Failed to prepare query: no such column: nme");
  EXPECT_EQ(count_text(c, "n", std::nullopt, mistyped), "error: Count failed: no such column: nme");
  EXPECT_EQ(preview_json(c, std::nullopt, "SELECT \"nme\" FROM n"),
            "error: Failed to prepare query: no such column: nme");
  // The same filter with the right name finds all 5,000 rows, so the errors above come from the
  // name and not from the way the filter is written.
  EXPECT_EQ(count_text(c, "n", std::nullopt, one_condition("name", "eq", "x")), R"({"count":5000,"cancelled":false})");

  // Row 2,049 of 5,000 overflows: the preview fails instead of answering 2,048 rows.
  auto r = preview_database_data(
      preview_registry,
      {c, std::nullopt, "SELECT CASE WHEN id > 2048 THEN abs(-9223372036854775807 - 1) ELSE id END AS v FROM n", 5000,
       std::nullopt},
      connector);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error_details.value_or(""), "Error reading row: integer overflow");
}

// A server's failure text, which can quote the values a statement failed on, reaches the page and
// app.log; the shipped telemetry carries only its kinds. Server notices go to app.log, not stderr.
class ServersTelemetry : public telemetry::testing::TelemetryTest, protected ThroughConnector {
 protected:
  // The base is set up first, because gtest also calls TearDown after a SetUp that skipped.
  void SetUp() override {
    TelemetryTest::SetUp();
    if (!servers().ready()) GTEST_SKIP() << "database servers did not start";
  }
};

TEST_F(ServersTelemetry, FailureTextsStayInTheLog) {
  // Stands in for the telemetry endpoint and keeps the requests it receives, so the test can
  // search exactly what would have left the machine.
  telemetry::testing::CaptureServer endpoint;
  auto poster = net::telemetry_posters(net::Network(env::Env::posix()))(telemetry::kConnectTimeout);
  ASSERT_TRUE(poster);
  telemetry::apply_telemetry_settings(endpoint.url(), "k3y", true);
  // Reading the view calls noted, which raises a notice containing the text; this puts sensitive
  // words into a message that belongs to no failure. The role with just the right to read the view
  // is made here too.
  servers().psql(
      "DROP TABLE IF EXISTS tel; CREATE TABLE tel (id integer); INSERT INTO tel VALUES (1);"
      "DROP VIEW IF EXISTS noted_canary; CREATE OR REPLACE FUNCTION noted(t text) RETURNS int LANGUAGE plpgsql AS $$ "
      "BEGIN RAISE NOTICE 'seen %', t; "
      "RETURN 1; END $$;"
      "CREATE OR REPLACE VIEW noted_canary AS SELECT noted('Jane Canary, born 1961-03-04') AS n;"
      "DROP ROLE IF EXISTS kv_noticed; CREATE ROLE kv_noticed LOGIN PASSWORD 'noticed_pw';"
      "GRANT SELECT ON noted_canary TO kv_noticed");
  // Has to be the very text written into the view above, since the end of the test looks for it in
  // the log both as a refused value and as a notice.
  const std::string value = "Jane Canary, born 1961-03-04";
  // A plain role reads the view by name (for a superuser, whose functions reach outside the
  // database, a read by name is judged as a custom query and refused here).
  records::DatabaseConfig plain = postgres_config();
  plain.username = "kv_noticed";
  plain.password = "noticed_pw";
  // The id column is an integer, so the server cannot convert the value and quotes it in its
  // error. The page is meant to show that text in full.
  auto r = preview_database_data(
      preview_registry, {postgres_config(), "tel", std::nullopt, std::nullopt, one_condition("id", "eq", value)},
      connector);
  EXPECT_TRUE(r.error_details.value_or("").starts_with(
      "Query failed: ERROR:  invalid input syntax for type integer: \"" + value + "\""))
      << r.error_details.value_or("");
  EXPECT_NE(count_text(postgres_config(), "tel", std::nullopt, one_condition("id", "eq", value)).find(value),
            std::string::npos);
  // The same text in a custom query: the server refuses it where the checked view is made, and the
  // record keeps the statement's own code, not that of the transaction it aborted.
  auto q = preview_database_data(
      preview_registry,
      {postgres_config(), std::nullopt, "SELECT id FROM tel WHERE id = '" + value + "'", std::nullopt, std::nullopt},
      connector);
  EXPECT_NE(q.error_details.value_or("").find("invalid input syntax for type integer"), std::string::npos)
      << q.error_details.value_or("");
  ::testing::internal::CaptureStderr();
  // The view read as a table (a custom query's check refuses the call of `noted` in it).
  EXPECT_TRUE(preview_database_data(preview_registry, {plain, "noted_canary", std::nullopt, std::nullopt, std::nullopt},
                                    connector)
                  .success);
  // PostgreSQL's client library prints notices to standard error unless it is told otherwise, so
  // an empty capture shows that they were taken over.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // Records are shipped only by this call, so it must come after all the commands whose records
  // are examined.
  telemetry::ship_once(**poster, clock.wall_clock());
  std::string shipped;
  for (const auto& req : endpoint.requests()) shipped += req.body;
  // The central check: no piece of the value may be in any request. The searches after it make
  // sure that the events themselves were sent, as an empty shipment would pass this one too.
  EXPECT_EQ(shipped.find("Canary"), std::string::npos) << shipped;
  EXPECT_NE(shipped.find(R"("fields":{"db_type":"postgresql","duration_ms":")"), std::string::npos) << shipped;
  // The expected fields stand in alphabetical order. 22P02 is PostgreSQL's code for text that does
  // not fit the type; it tells the kind of failure without the value. Here the source is a table,
  // in the search after the loop a custom query.
  for (const std::string op : {"preview", "count"})
    EXPECT_NE(shipped.find(R"(","error_code":"22P02","op":")" + op + R"(","reason":"other","session":")" + session() +
                           R"(","source":"table","stage":"query"},"level":"warn")"),
              std::string::npos)
        << op << ": " << shipped;
  EXPECT_NE(shipped.find(R"(","error_code":"22P02","op":"preview","reason":"other","session":")" + session() +
                         R"(","source":"query","stage":"query"},"level":"warn")"),
            std::string::npos)
      << shipped;
  // A notice is shipped with its severity and code and without its words. The code 00000 means
  // success, as a notice is not an error.
  EXPECT_NE(shipped.find(R"({"code":"db_notice","fields":{"db_type":"postgresql","error_code":"00000","session":")" +
                         session() + R"(","severity":"NOTICE"},"level":"info")"),
            std::string::npos)
      << shipped;
  // The log on the user's own machine does hold both texts, in local_detail. Telemetry must lack
  // them because they were held back, not because they were never recorded.
  const std::string log = telemetry::testing::read_file(app_log());
  EXPECT_NE(
      log.find("error_code=22P02 local_detail=Query failed: ERROR:  invalid input syntax for type integer: \"" + value),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("db_notice session=" + session() +
                     " db_type=postgresql error_code=00000 local_detail=NOTICE:  seen " + value),
            std::string::npos)
      << log;
}
