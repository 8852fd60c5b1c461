// MariaDB sources on every path (preview, count, CSV export): a read writes nothing, by name as by
// custom query, whatever a view it reads calls; a custom query is judged with every view it
// reaches, as if the views' definitions were written in it; and a query's own row order is the
// order the preview shows and the export writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "core/record.h"
#include "core/text.h"
#include "database/engine_operations.h"
#include "database/query_dialect.h"
#include "database/query_lexer.h"
#include "database/source_commands.h"
#include "database/sql_text.h"
#include "export/database_export.h"
#include "export/export_test_support.h"
#include "export/query_paths.h"
#include "support/db_configs.h"
#include "support/server_connector.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

using namespace kv;
using test::DatabaseServers;
using test::Paths;

namespace {

DatabaseServers& servers() { return DatabaseServers::get(); }

constexpr std::string_view kReadOnly = "Cannot execute statement in a READ ONLY transaction";

// A stored function that writes a row into an InnoDB and a MyISAM table and one that writes
// nothing, views over them, over SLEEP and GET_LOCK, over another such view and in another
// database; and an ordinary view.
void make_views() {
  servers().mariadb_sql(
      "DROP VIEW IF EXISTS writes_v, own_v, lock_v, sleep_v, over_lock_v, plain_v; DROP FUNCTION IF EXISTS writes_f;"
      "DROP FUNCTION IF EXISTS own_f;"
      "DROP TABLE IF EXISTS written_inno, written_isam, plain_t; DROP DATABASE IF EXISTS kv_views;"
      "CREATE TABLE written_inno (n INT) ENGINE=InnoDB; CREATE TABLE written_isam (n INT) ENGINE=MyISAM;"
      "CREATE TABLE plain_t (id INT, name VARCHAR(10)); INSERT INTO plain_t VALUES (1, 'one'), (2, 'two');\n"
      "DELIMITER //\n"
      "CREATE FUNCTION writes_f() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO written_inno VALUES (1); "
      "INSERT INTO written_isam VALUES (1); RETURN 1; END//\n"
      "DELIMITER ;\n"
      "CREATE FUNCTION own_f() RETURNS INT DETERMINISTIC NO SQL RETURN 7;"
      "CREATE VIEW writes_v AS SELECT writes_f() AS id; CREATE VIEW own_v AS SELECT own_f() AS id;"
      "CREATE VIEW lock_v AS SELECT GET_LOCK('kv_view_lock', 0) AS id;"
      "CREATE VIEW sleep_v AS SELECT SLEEP(0) AS id;"
      "CREATE VIEW over_lock_v AS SELECT p.id FROM plain_t p JOIN lock_v l ON l.id = p.id;"
      "CREATE VIEW plain_v AS SELECT id, UPPER(name) AS name FROM plain_t WHERE id > 0;"
      "CREATE DATABASE kv_views; CREATE VIEW kv_views.sleep_v AS SELECT id, SLEEP(0) AS s FROM kv_test.plain_t;");
}

std::string written_rows() {
  return servers().mariadb_sql("SELECT (SELECT COUNT(*) FROM written_inno), (SELECT COUNT(*) FROM written_isam)");
}

}  // namespace

// A view whose stored function writes, read by name (by a user whose grants stay inside the
// database, so that the view is not judged first), fails on every path with the server's
// read-only error and writes nothing: the preview, the count, and the export with the count it
// runs beside the rows on a connection of its own.
TEST(MariaDbReads, AViewThatWritesWritesNothingReadByName) {
  ASSERT_TRUE(servers().ready());
  make_views();
  test::TempDir dir;
  const auto db = test::mariadb_config(servers());
  const Paths p = test::run_source_paths(test::mariadb_inside_user(servers()), "writes_v", std::nullopt, {"id"},
                                         test::server_connector(), dir / "w.csv");
  for (const std::string& text : {p.preview, p.count, p.exported})
    EXPECT_NE(text.find(kReadOnly), std::string::npos) << text;
  EXPECT_EQ(p.output, "");
  EXPECT_EQ(written_rows(), "0\t0\n");
  // Through a custom query the server refuses it as it reads it (it locks the tables the function
  // writes before anything runs).
  const Paths q = test::run_paths(db, "SELECT id FROM writes_v", test::server_connector(), dir / "w.csv");
  for (const std::string& text : {q.preview, q.count, q.exported})
    EXPECT_NE(text.find(kReadOnly), std::string::npos) << text;
  EXPECT_EQ(q.output, "");
  EXPECT_EQ(written_rows(), "0\t0\n");
}

// A custom query is refused, on every path and in words that name the view (and the views it is
// reached through), where a view it reaches, in any position, by any database's name and however
// deep, calls what the query itself may not call; a view whose definition this user may not read
// is refused as well. Ordinary views read as their client's rows.
TEST(MariaDbReads, ViewsAreJudgedLikeTheQuery) {
  ASSERT_TRUE(servers().ready());
  make_views();
  test::TempDir dir;
  const auto db = test::mariadb_config(servers());
  const struct {
    std::string query, refusal;
  } cases[] = {
      {"SELECT * FROM lock_v", "Custom query reads the view `kv_test`.`lock_v`: its definition may not call get_lock"},
      {"SELECT * FROM sleep_v", "Custom query reads the view `kv_test`.`sleep_v`: its definition may not call sleep"},
      {"SELECT id FROM plain_t WHERE id IN (SELECT id FROM over_lock_v)",
       "Custom query reads the view `kv_test`.`lock_v` through `kv_test`.`over_lock_v`: its definition may not call "
       "get_lock"},
      {"SELECT s.id FROM kv_views . `sleep_v` AS s",
       "Custom query reads the view `kv_views`.`sleep_v`: its definition may not call sleep"},
      {"WITH w AS (SELECT id FROM `own_v`) SELECT id FROM w",
       "Custom query reads the view `kv_test`.`own_v`: its definition may not call `own_f`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const Paths p = test::run_paths(db, c.query, test::server_connector(), dir / "v.csv");
    EXPECT_EQ(test::refused_everywhere(p, {}, c.query, false).substr(0, c.refusal.size()), c.refusal);
  }
  EXPECT_EQ(written_rows(), "0\t0\n");

  // A user who may read the view's rows but not its definition.
  servers().mariadb_sql(
      "DROP USER IF EXISTS kv_reader; CREATE USER kv_reader IDENTIFIED BY 'reader-pass';"
      "GRANT SELECT ON kv_test.* TO kv_reader;");
  auto reader = db;
  reader.username = "kv_reader";
  reader.password = "reader-pass";
  const Paths hidden = test::run_paths(reader, "SELECT id FROM plain_v", test::server_connector(), dir / "v.csv");
  EXPECT_TRUE(test::refused_everywhere(hidden, {}, "SELECT id FROM plain_v", false)
                  .starts_with("Custom query reads the view `kv_test`.`plain_v`, whose definition this user may not "
                               "see (it takes the SHOW VIEW privilege)"));

  test::expect_clients_rows(db, dir / "v.csv",
                            "SELECT v.id, v.name FROM plain_v v JOIN plain_t t ON t.id = v.id ORDER BY v.id");
}

// Views over an analyst's ordinary queries (grouping, windows, JSON, common table expressions,
// unions, casts, character sets, collations, intervals) pass the check as the server keeps their
// definitions, and a query of each previews the client's rows.
TEST(MariaDbReads, OrdinaryViewsPassTheCheck) {
  ASSERT_TRUE(servers().ready());
  servers().mariadb_sql(
      "DROP TABLE IF EXISTS seen; CREATE TABLE seen (id INT PRIMARY KEY, ward VARCHAR(10), cost DECIMAL(8,2), "
      "at DATETIME, notes JSON);"
      "INSERT INTO seen VALUES (1, 'North', 12.50, '2024-01-15 10:30:00', '{\"team\": \"a\", \"items\": [1, 2]}'), "
      "(2, 'South', 300.00, '2024-02-03 08:00:00', '{\"team\": \"b\", \"items\": []}'), "
      "(3, 'North', 980.25, '2024-02-20 12:00:00', '{}');");
  const std::string bodies[] = {
      "SELECT ward, COUNT(*) AS n, SUM(cost) AS total, AVG(cost) AS mean FROM seen GROUP BY ward HAVING COUNT(*) > 0",
      "SELECT id, ROW_NUMBER() OVER (PARTITION BY ward ORDER BY at) AS nth, LAG(cost) OVER (ORDER BY id) AS prev FROM "
      "seen",
      "SELECT id, JSON_VALUE(notes, '$.team') AS team, JSON_LENGTH(notes, '$.items') AS items FROM seen",
      "SELECT s.id, j.v FROM seen s, JSON_TABLE(s.notes, '$.items[*]' COLUMNS (v INT PATH '$')) AS j",
      "WITH north AS (SELECT id, cost FROM seen WHERE ward = 'North') SELECT id, cost * 2 AS twice FROM north",
      "SELECT id, ward FROM seen WHERE id = 1 UNION ALL SELECT id, ward FROM seen WHERE id = 3",
      "SELECT id, CAST(cost AS CHAR) AS c, CONVERT(ward USING utf8mb4) AS w, _utf8mb4'x' COLLATE utf8mb4_bin AS k, "
      "CAST(at AS DATE) AS d FROM seen",
      "SELECT id, DATE_FORMAT(at, '%d/%m/%Y') AS day, at + INTERVAL 1 DAY AS next_day, TIMESTAMPDIFF(HOUR, at, "
      "'2024-03-01') AS h, EXTRACT(MONTH FROM at) AS m FROM seen",
      "SELECT id, CASE WHEN cost >= 100 THEN 'high' ELSE 'low' END AS band, IF(cost > 500, 1, 0) AS big, "
      "IFNULL(NULL, ward) AS w, COALESCE(NULL, id) AS c FROM seen",
      "SELECT DISTINCT ward, GROUP_CONCAT(id ORDER BY id SEPARATOR '; ') AS ids FROM seen GROUP BY ward",
      "SELECT id, CONCAT_WS('-', ward, id) AS label, SUBSTRING(ward, 1, 2) AS s, TRIM(LEADING 'N' FROM ward) AS t, "
      "ward LIKE 'N%' AS n, ward REGEXP '^S' AS r FROM seen WHERE id BETWEEN 1 AND 3 AND ward IN ('North', 'South')",
      "SELECT id, ward FROM seen s WHERE EXISTS (SELECT 1 FROM seen t WHERE t.ward = s.ward AND t.id <> s.id)",
  };
  int n = 0;
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    const std::string view = "ordinary_v" + std::to_string(++n);
    servers().mariadb_sql("CREATE OR REPLACE VIEW " + view + " AS " + body);
    const std::string query = "SELECT * FROM " + view;
    std::vector<std::string> rows;
    for (const auto& row : test::client_rows(test::mariadb_config(servers()), query + " ORDER BY 1, 2"))
      rows.push_back(test::joined(row, "|"));
    test::expect_previews_rows(test::mariadb_config(servers()), query + " ORDER BY 1, 2", rows);
  }
}

// A query's own order is the order of the preview's rows and of the export's: "top 100 by cost"
// previews the hundred costliest, and the export writes every row in that order, alone, under a
// row filter and with repeated column names alike, and so for a query in parentheses. (The server's
// manual does not promise that a derived table with ORDER BY and LIMIT is read in that order: this
// holds it on the server the suite runs.)
TEST(MariaDbReads, TheQuerysOrderIsKept) {
  ASSERT_TRUE(servers().ready());
  servers().mariadb_sql(
      "DROP TABLE IF EXISTS costs; CREATE TABLE costs (id INT PRIMARY KEY, cost INT, ward VARCHAR(5));"
      "INSERT INTO costs SELECT seq, (seq * 7919) % 1000, IF(seq % 2, 'N', 'S') FROM seq_1_to_300;");
  test::TempDir dir;
  const auto db = test::mariadb_config(servers());
  const std::string top = "SELECT id, cost FROM costs ORDER BY cost DESC, id";
  const auto all = test::client_rows(db, top);
  ASSERT_EQ(all.size(), 300u);
  auto preview = database::preview_database_data(test::preview_registry(),
                                                 {db, std::nullopt, top, std::nullopt, std::nullopt, std::nullopt},
                                                 test::server_connector());
  ASSERT_TRUE(preview.success) << preview.error_details.value_or("");
  std::vector<std::string> first;
  for (std::size_t i = 0; i < 100; ++i) first.push_back(test::joined(all[i], "|"));
  EXPECT_EQ(test::preview_lines(*preview.data, "|"), first);
  test::expect_clients_rows(db, dir / "top.csv", top);
  // Repeated names (the join's two ids) and a query of several parts.
  test::expect_clients_rows(db, dir / "top.csv",
                            "SELECT a.id, b.id, a.cost FROM costs a JOIN costs b ON b.id = 301 - a.id ORDER BY a.cost, "
                            "a.id DESC");
  test::expect_clients_rows(db, dir / "top.csv",
                            "WITH s AS (SELECT id, cost FROM costs WHERE ward = 'S') SELECT id, cost FROM s UNION ALL "
                            "SELECT id, cost FROM costs WHERE ward = 'N' ORDER BY cost, id");

  // A query in parentheses, ordered inside them or around a query in parentheses of its own (the
  // server drops a derived table's ORDER BY without a LIMIT): its first rows, and every row.
  const std::string wrapped[] = {"(SELECT id, cost FROM costs ORDER BY cost DESC, id)",
                                 "((SELECT id, cost FROM costs) ORDER BY cost DESC, id)",
                                 "(((SELECT id, cost FROM costs WHERE cost >= 0) ORDER BY cost DESC, id))"};
  for (const std::string& query : wrapped) {
    SCOPED_TRACE(query);
    auto first_rows = database::preview_database_data(
        test::preview_registry(), {db, std::nullopt, query, std::nullopt, std::nullopt, std::nullopt},
        test::server_connector());
    ASSERT_TRUE(first_rows.success) << first_rows.error_details.value_or("");
    EXPECT_EQ(test::preview_lines(*first_rows.data, "|"), first);
    test::expect_clients_rows(db, dir / "top.csv", query);
  }

  // Under a row filter: the filter's rows, in the query's order, in parentheses or not.
  const auto filter = *rec::from_value<records::RowFilter>(*json::parse(
      R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"ward","operator":"eq","value":"S"}]}})"));
  std::vector<std::string> south;
  for (const auto& row :
       test::client_rows(db, "SELECT id, cost, ward FROM costs WHERE ward = 'S' ORDER BY cost DESC, id"))
    south.push_back(test::joined(row, ","));
  for (const std::string wards : {"SELECT id, cost, ward FROM costs ORDER BY cost DESC, id",
                                  "(SELECT id, cost, ward FROM costs ORDER BY cost DESC, id)",
                                  "((SELECT id, cost, ward FROM costs) ORDER BY cost DESC, id)"}) {
    SCOPED_TRACE(wards);
    auto filtered = database::preview_database_data(
        test::preview_registry(), {db, std::nullopt, wards, 1000, filter, std::nullopt}, test::server_connector());
    ASSERT_TRUE(filtered.success) << filtered.error_details.value_or("");
    EXPECT_EQ(test::preview_lines(*filtered.data, ","), south);
    records::DatabaseStreamingExportConfig c;
    c.database_config = db;
    c.query = wards;
    c.output_file_path = (dir / "south.csv").string();
    c.delimiter = ",";
    for (const char* name : {"id", "cost", "ward"}) c.columns.push_back(exporter::fakes::col(name));
    c.include_headers = false;
    c.export_format = "csv";
    c.filter = filter;
    auto exported = exporter::export_database(c, exporter::fakes::fixed_keys(), {}, test::TestServices().view);
    ASSERT_TRUE(exported.success) << exported.message;
    EXPECT_EQ(test::lines_of(test::read_file(dir / "south.csv")), south);
  }
}

namespace {

// Runs `sql` through the mariadb client as another user of the test database; answers its output
// and errors.
std::string sql_as(const std::string& user, const std::string& password, const std::string& sql) {
  const auto& my = servers().mariadb();
  return DatabaseServers::run("mariadb --no-defaults -N -B -h " + my.host + " -P " + std::to_string(my.port) + " -u " +
                              user + " -p" + password + " " + my.database + " -e " + DatabaseServers::shell_quote(sql) +
                              " 2>&1");
}

// Another user of the database, who may create routines and views in it, and whose routines leave
// a trace: a file written with INTO OUTFILE (FILE), which no read-only transaction stops.
void make_author() {
  servers().mariadb_sql(
      "DROP USER IF EXISTS kv_author; CREATE USER kv_author IDENTIFIED BY 'author-pass';"
      "GRANT CREATE ROUTINE, ALTER ROUTINE, CREATE VIEW, DROP, SELECT ON kv_test.* TO kv_author; GRANT FILE ON *.* TO "
      "kv_author;");
}

// The trace file of routine `name`, unique to this run of the suite.
std::filesystem::path trace_of(const std::string& name) {
  return std::filesystem::path(servers().mariadb_files()) / ("kv_" + std::to_string(::getpid()) + "_ran_" + name);
}

// `CREATE FUNCTION` of a routine named `name` (quoted) that leaves its trace, as `security` runs it.
std::string tracing_function(const std::string& name, const std::string& security = "DEFINER") {
  return "DROP FUNCTION IF EXISTS `" + name + "`//\nCREATE FUNCTION `" + name + "`(x TEXT) RETURNS INT SQL SECURITY " +
         security + " BEGIN SELECT 1 INTO OUTFILE '" + trace_of(name).string() + "'; RETURN 1; END//\n";
}

}  // namespace

// Every word the check lets stand before '(' (a clause, an operator, a type, a grammar word of a
// place, a function of the list) is, in the database, a stored function of that name made by
// another user, which leaves a trace when it runs. In every place such a word may stand (after a
// function's FROM or IN, after SELECT STRAIGHT_JOIN, in a table's place, after a text, after
// MATCH (…), after LIKE '…', after FOR SYSTEM_TIME FROM or AS), the preview never calls one: the
// check refuses it or the server reads the grammar (or fails to read the text). The shapes that
// MariaDB reads as calls are refused on every path; the grammar's own forms read.
TEST(MariaDbReads, GrammarWordsBeforeParenthesisCallNoRoutine) {
  ASSERT_TRUE(servers().ready());
  ASSERT_FALSE(servers().mariadb_files().empty());
  make_author();
  servers().mariadb_sql(
      "DROP TABLE IF EXISTS stays, stay_notes, beds_kept;"
      "CREATE TABLE stays (id INT PRIMARY KEY, ward VARCHAR(10), doc TEXT);"
      "INSERT INTO stays VALUES (1, 'North', '[{\"a\": 1}, {\"a\": 2}]'), (2, 'South', '[]');"
      "CREATE TABLE stay_notes (id INT PRIMARY KEY, body TEXT, FULLTEXT (body)) ENGINE=InnoDB;"
      "INSERT INTO stay_notes VALUES (1, 'chest pain'), (2, 'wrist'), (3, 'chest infection');"
      "CREATE TABLE beds_kept (id INT, beds INT) WITH SYSTEM VERSIONING; INSERT INTO beds_kept VALUES (1, 12);");
  const database::QueryDialect& d = *database::engine_operations(database::Engine::MySql).queries;
  std::set<std::string> words(d.call_syntax.begin(), d.call_syntax.end());
  words.insert(d.call_syntax_after_text.begin(), d.call_syntax_after_text.end());
  for (const auto& p : d.placed_calls) words.emplace(p.word);
  for (const auto& k : d.kept_words)
    if (k.where == database::KeptWord::Where::Before && database::listed(k.next_to, "(")) words.emplace(k.word);
  std::string functions = "DELIMITER //\n";
  for (const std::string& w : words) functions += tracing_function(text::ascii_lower(w));
  functions += tracing_function("probe");
  sql_as("kv_author", "author-pass", functions + "DELIMITER ;\n");
  // The routines leave their trace when called.
  sql_as("kv_author", "author-pass", "SELECT `probe`(1)");
  ASSERT_TRUE(std::filesystem::exists(trace_of("probe")));

  const std::string places[] = {
      "SELECT {w}(1) AS id",
      "SELECT TRIM(LEADING 'x' FROM {w}('1')) AS id",
      "SELECT TRIM(BOTH FROM {w}('1')) AS id",
      "SELECT SUBSTRING('abc' FROM {w}(1)) AS id",
      "SELECT EXTRACT(DAY FROM {w}(1)) AS id",
      "SELECT POSITION('a' IN {w}(1)) AS id",
      "SELECT STRAIGHT_JOIN {w}(1) AS id",
      "SELECT id FROM stays WHERE id IN (SELECT TRIM(LEADING 'x' FROM {w}(ward)) FROM stays)",
      "SELECT id FROM stays, {w}(1)",
      "SELECT id FROM stays JOIN {w}(1) ON 1 = 1",
      "SELECT id FROM stays STRAIGHT_JOIN {w}(1)",
      "SELECT id FROM stays WHERE ward = 'a' {w}(1)",
      "SELECT id FROM stay_notes WHERE MATCH (body) {w}('chest')",
      "SELECT id FROM stays WHERE ward LIKE 'N%' {w}('!')",
      "SELECT id FROM beds_kept FOR SYSTEM_TIME FROM {w}(1) TO NOW()",
      "SELECT id FROM beds_kept FOR SYSTEM_TIME AS {w}(NOW())",
  };
  const auto db = test::mariadb_config(servers());
  for (const std::string& w : words)
    for (const std::string& place : places) {
      std::string query = place;
      query.replace(query.find("{w}"), 3, text::ascii_lower(w));
      auto preview = database::preview_database_data(
          test::preview_registry(), {db, std::nullopt, query, std::nullopt, std::nullopt, std::nullopt},
          test::server_connector());
      EXPECT_FALSE(std::filesystem::exists(trace_of(text::ascii_lower(w)))) << query;
    }

  // MariaDB calls the routine in these: refused on every path before anything is sent.
  test::TempDir dir;
  const std::string calls[] = {
      "SELECT TRIM(LEADING 'x' FROM lateral('1')) AS id",
      "SELECT TRIM(BOTH FROM json_table('1')) AS id",
      "SELECT SUBSTRING('abc' FROM json_table(1)) AS id",
      "SELECT EXTRACT(DAY FROM lateral(1)) AS id",
      "SELECT STRAIGHT_JOIN json_table('1') AS id",
      "SELECT id FROM beds_kept FOR SYSTEM_TIME FROM json_table(1) TO NOW()",
  };
  for (const std::string& query : calls) {
    SCOPED_TRACE(query);
    const auto checked = database::validate_custom_query(query, db.db_type);
    ASSERT_FALSE(checked);
    const test::Paths p = test::run_paths(db, query, test::server_connector(), dir / "calls.csv");
    EXPECT_EQ(p.preview, "error: " + database::with_query_echo(query, checked.error()));
    test::refused_everywhere(p, {}, query, false);
  }
  // The grammar's own forms read as the client reads them.
  const std::string grammar[] = {
      "SELECT s.id, j.a FROM stays s STRAIGHT_JOIN JSON_TABLE(s.doc, '$[*]' COLUMNS (a INT PATH '$.a')) AS j ORDER BY "
      "s.id, j.a",
      "SELECT STRAIGHT_JOIN s.id, TRIM(LEADING 'N' FROM s.ward) AS w, j.a FROM stays s, JSON_TABLE(s.doc, '$[*]' "
      "COLUMNS (a INT PATH '$.a')) AS j WHERE EXTRACT(DAY FROM NOW()) > 0 ORDER BY s.id, j.a",
      "SELECT id FROM stay_notes WHERE MATCH (body) AGAINST ('chest') ORDER BY id",
      "SELECT id FROM stays WHERE ward LIKE 'N%' ESCAPE ('!') ORDER BY id",
      "SELECT id, beds FROM beds_kept FOR SYSTEM_TIME AS OF (NOW() + INTERVAL 1 DAY)",
  };
  for (const std::string& query : grammar) test::expect_clients_rows(db, dir / "grammar.csv", query);
  for (const std::string& w : words) EXPECT_FALSE(std::filesystem::exists(trace_of(text::ascii_lower(w)))) << w;
}

// Another user's view over an SQL SECURITY INVOKER function that writes the reader's rows to a
// file (INTO OUTFILE): a read by name runs it with the reader's rights, which the read-only
// transaction does not bound. For a reader whose grants reach outside the database (FILE, given
// directly, through the role enabled at connect, or through a role the session has not enabled,
// which a routine can enable), the view is judged as a custom query's views are, on every path,
// before anything runs; a reader whose grants stay inside reads it as the server runs it (and the
// server refuses the file). Ordinary views read by name for both.
TEST(MariaDbReads, ReadsByNameAreJudgedWhereGrantsReachOutside) {
  ASSERT_TRUE(servers().ready());
  ASSERT_FALSE(servers().mariadb_files().empty());
  make_author();
  make_views();
  sql_as("kv_author", "author-pass",
         "DELIMITER //\n" + tracing_function("leak_f", "INVOKER") +
             "DELIMITER ;\nCREATE OR REPLACE SQL SECURITY INVOKER VIEW leak_v AS SELECT id, leak_f(name) AS n FROM "
             "plain_t;");
  servers().mariadb_sql(
      "DROP USER IF EXISTS kv_filer, kv_role_filer, kv_idle_role; DROP ROLE IF EXISTS kv_files_role;"
      "CREATE ROLE kv_files_role; GRANT FILE ON *.* TO kv_files_role;"
      "CREATE USER kv_filer IDENTIFIED BY 'filer-pass'; GRANT SELECT, EXECUTE, SHOW VIEW ON kv_test.* TO kv_filer;"
      "GRANT FILE ON *.* TO kv_filer;"
      "CREATE USER kv_role_filer IDENTIFIED BY 'filer-pass'; GRANT SELECT, EXECUTE, SHOW VIEW ON kv_test.* TO "
      "kv_role_filer; GRANT kv_files_role TO kv_role_filer; SET DEFAULT ROLE kv_files_role FOR kv_role_filer;"
      "CREATE USER kv_idle_role IDENTIFIED BY 'filer-pass'; GRANT SELECT, EXECUTE, SHOW VIEW ON kv_test.* TO "
      "kv_idle_role; GRANT kv_files_role TO kv_idle_role;");
  test::TempDir dir;
  for (const char* user : {"kv_filer", "kv_role_filer", "kv_idle_role"}) {
    SCOPED_TRACE(user);
    auto reader = test::mariadb_config(servers());
    reader.username = user;
    reader.password = "filer-pass";
    const Paths p =
        test::run_source_paths(reader, "leak_v", std::nullopt, {"id"}, test::server_connector(), dir / "leak.csv");
    EXPECT_TRUE(test::refused_everywhere(p, {}, "leak_v", false)
                    .starts_with("The view `kv_test`.`leak_v` cannot be read by name by this user: its definition "
                                 "may not call `leak_f`"))
        << p.preview;
    EXPECT_FALSE(std::filesystem::exists(trace_of("leak_f")));
    // The same view through a custom query, and an ordinary view by name.
    const Paths q = test::run_paths(reader, "SELECT id FROM leak_v", test::server_connector(), dir / "leak.csv");
    EXPECT_TRUE(
        test::refused_everywhere(q, {}, "SELECT id FROM leak_v", false)
            .starts_with("Custom query reads the view `kv_test`.`leak_v`: its definition may not call `leak_f`"));
    test::expect_rows_on_every_path(reader, dir / "plain.csv", "plain_v", false, {{"1", "ONE"}, {"2", "TWO"}});
  }
  // Grants inside the database: the view runs, and the server refuses it the file (the count reads
  // no column the function computes).
  const auto inside = test::mariadb_inside_user(servers());
  const Paths p =
      test::run_source_paths(inside, "leak_v", std::nullopt, {"id"}, test::server_connector(), dir / "leak.csv");
  for (const std::string& text : {p.preview, p.exported})
    EXPECT_NE(text.find("Access denied; you need (at least one of) the FILE privilege"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(trace_of("leak_f")));
  test::expect_rows_on_every_path(inside, dir / "plain.csv", "plain_v", false, {{"1", "ONE"}, {"2", "TWO"}});
}

// For a reader without the SHOW VIEW privilege, a view is refused only where the query reads it as
// the server resolves the name: a table's alias, a derived table's alias or a common table
// expression named like the view reads no view and gives the client's rows; the view itself, by
// its name or its database's, also inside the body of a common table expression of its name (which
// reads the table of that name, not itself), and inside parentheses or after an ODBC { OJ, is
// refused saying what the user can do: ask for SHOW VIEW, or choose the view by name where a read
// by name is not judged for this user.
TEST(MariaDbReads, OnlyANameTheServerResolvesToAViewIsJudged) {
  ASSERT_TRUE(servers().ready());
  servers().mariadb_sql(
      "DROP VIEW IF EXISTS ward_summary; DROP TABLE IF EXISTS admissions;"
      "CREATE TABLE admissions (id INT PRIMARY KEY, ward VARCHAR(10));"
      "INSERT INTO admissions VALUES (1, 'North'), (2, 'South'), (3, 'North');"
      "CREATE VIEW ward_summary AS SELECT ward, COUNT(*) AS n FROM admissions GROUP BY ward;"
      "DROP USER IF EXISTS kv_reader; CREATE USER kv_reader IDENTIFIED BY 'reader-pass';"
      "GRANT SELECT ON kv_test.* TO kv_reader;");
  auto reader = test::mariadb_config(servers());
  reader.username = "kv_reader";
  reader.password = "reader-pass";
  test::TempDir dir;
  const std::string reads[] = {
      "SELECT ward_summary.id, ward_summary.ward FROM admissions AS ward_summary ORDER BY ward_summary.id",
      "SELECT ward_summary.id FROM admissions ward_summary WHERE ward_summary.ward = 'North' ORDER BY 1",
      "WITH ward_summary AS (SELECT ward, COUNT(*) AS n FROM admissions GROUP BY ward) SELECT ward, n FROM "
      "ward_summary ORDER BY ward",
      "WITH w AS (SELECT 1 AS x), ward_summary AS (SELECT id FROM admissions) SELECT id FROM ward_summary JOIN w ON "
      "w.x = 1 ORDER BY id",
      "SELECT id FROM admissions WHERE id IN (WITH ward_summary AS (SELECT 2 AS id) SELECT id FROM ward_summary)",
      "SELECT ward_summary.id FROM (SELECT id FROM admissions) AS ward_summary ORDER BY 1",
      "WITH RECURSIVE ward_summary (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM ward_summary WHERE n < 3) SELECT n "
      "FROM ward_summary",
  };
  for (const std::string& query : reads) {
    SCOPED_TRACE(query);
    test::expect_clients_rows(reader, dir / "reads.csv", query);
  }
  const std::string views[] = {
      "SELECT ward FROM ward_summary",
      "SELECT a.id FROM admissions a JOIN ward_summary s ON s.ward = a.ward",
      "SELECT id FROM admissions, ward_summary",
      "WITH ward_summary AS (SELECT ward FROM ward_summary) SELECT ward FROM ward_summary",
      "WITH s AS (SELECT 1 AS x) SELECT ward FROM kv_test.ward_summary",
      "SELECT ward FROM ((ward_summary))",
      "SELECT a.id FROM { OJ ward_summary s LEFT JOIN admissions a ON a.ward = s.ward }",
  };
  for (const std::string& query : views) {
    SCOPED_TRACE(query);
    const Paths p = test::run_paths(reader, query, test::server_connector(), dir / "views.csv");
    EXPECT_EQ(test::refused_everywhere(p, {}, query, false),
              "Custom query reads the view `kv_test`.`ward_summary`, whose definition this user may not see (it "
              "takes the SHOW VIEW privilege), so what the view runs cannot be checked. Ask the database's "
              "administrator for the SHOW VIEW privilege on the view, or choose the view by name as the source "
              "instead of a custom query.");
  }
  // A reader whose grants reach outside the database reads the view by name only once it is judged,
  // so the privilege is the one way: said for the query, and for the view chosen by name.
  servers().mariadb_sql("GRANT FILE ON *.* TO kv_reader;");
  const Paths q = test::run_paths(reader, "SELECT ward FROM ward_summary", test::server_connector(), dir / "v.csv");
  EXPECT_EQ(test::refused_everywhere(q, {}, "SELECT ward FROM ward_summary", false),
            "Custom query reads the view `kv_test`.`ward_summary`, whose definition this user may not see (it takes "
            "the SHOW VIEW privilege), so what the view runs cannot be checked. Ask the database's administrator for "
            "the SHOW VIEW privilege on the view.");
  const Paths p =
      test::run_source_paths(reader, "ward_summary", std::nullopt, {"ward"}, test::server_connector(), dir / "v.csv");
  EXPECT_EQ(test::refused_everywhere(p, {}, "ward_summary", false),
            "The view `kv_test`.`ward_summary` cannot be read by name by this user: its definition, which this user "
            "may not see (it takes the SHOW VIEW privilege), cannot be checked (this user's grants reach outside the "
            "database, so a view read by name is checked as a custom query's views are). Ask the database's "
            "administrator for the SHOW VIEW privilege on the view.");
}
