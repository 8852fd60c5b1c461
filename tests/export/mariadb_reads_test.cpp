// MariaDB sources on every path (preview, count, CSV export): a read writes nothing, by name as by
// custom query, whatever a view it reads calls; a custom query is judged with every view it
// reaches, as if the views' definitions were written in it; and a query's own row order is the
// order the preview shows and the export writes.
#include <gtest/gtest.h>

#include "core/record.h"
#include "database/source_commands.h"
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

// A view whose stored function writes, read by name, fails on every path with the server's
// read-only error and writes nothing: the preview, the count, and the export with the count it
// runs beside the rows on a connection of its own.
TEST(MariaDbReads, AViewThatWritesWritesNothingReadByName) {
  ASSERT_TRUE(servers().ready());
  make_views();
  test::TempDir dir;
  const auto db = test::mariadb_config(servers());
  const Paths p = test::run_source_paths(db, "writes_v", std::nullopt, {"id"}, test::server_connector(), dir / "w.csv");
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
// row filter and with repeated column names alike.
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

  // Under a row filter: the filter's rows, in the query's order.
  const auto filter = *rec::from_value<records::RowFilter>(*json::parse(
      R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"ward","operator":"eq","value":"S"}]}})"));
  const std::string wards = "SELECT id, cost, ward FROM costs ORDER BY cost DESC, id";
  std::vector<std::string> south;
  for (const auto& row :
       test::client_rows(db, "SELECT id, cost, ward FROM costs WHERE ward = 'S' ORDER BY cost DESC, id"))
    south.push_back(test::joined(row, ","));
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
