// An analyst's ordinary custom queries on MariaDB, SQLite and SQL Server, and SQLite's tables and
// views read by name, run on every path (preview, count, CSV export) and give the engine's own
// client's rows (mariadb, sqlite3; the stand-in's for SQL Server): dates, texts, common table
// expressions (materialised and recursive ones too), window functions, JSON, grouping, joins, a
// ';' inside texts and comments, a comment at the end, and columns named with words the server does
// not reserve. Among them every shape the checks or the program's own statements refused before.
#include <gtest/gtest.h>

#include <regex>

#include "core/record.h"
#include "database/query_lexer.h"
#include "database/source_commands.h"
#include "database/sql_text.h"
#include "export/query_paths.h"
#include "support/db_configs.h"
#include "support/server_connector.h"
#include "support/tds/sql.h"
#include "support/tds_stand_in.h"
#include "support/temp_dir.h"

using namespace kv;
using test::DatabaseServers;
namespace tds = kv::test::tds;

namespace {

DatabaseServers& servers() { return DatabaseServers::get(); }

// MariaDB's tables: wards, stays (JSON notes, a ';' in tags) and medications whose columns are
// named with words MariaDB does not reserve (start, stop, begin, checksum, commit, cache, do).
void make_mariadb_tables() {
  servers().mariadb_sql(
      "DROP TABLE IF EXISTS ward_beds, ward_stays, medications;"
      "CREATE TABLE ward_beds (ward VARCHAR(10) PRIMARY KEY, beds INT);"
      "CREATE TABLE ward_stays (id INT PRIMARY KEY, patient VARCHAR(40), ward VARCHAR(10), admitted DATE, "
      "discharged DATETIME NULL, cost DECIMAL(8,2), notes JSON, tags VARCHAR(60));"
      "CREATE TABLE medications (id INT PRIMARY KEY, stay_id INT, drug VARCHAR(30), start DATE, stop DATE, begin TIME, "
      "checksum INT, commit VARCHAR(5), cache INT, do INT, dose DECIMAL(7,2));"
      "INSERT INTO ward_beds VALUES ('North', 12), ('South', 8), ('East', 5);"
      "INSERT INTO ward_stays VALUES "
      "(1, 'Ann Lee', 'North', '2024-01-15', '2024-01-20 10:30:00', 1250.50, "
      "'{\"team\": \"a\", \"urgent\": true, \"items\": [{\"code\": \"X1\", \"qty\": 2}, {\"code\": \"Y2\", \"qty\": "
      "1}]}', "
      "'cardio; renal'),"
      "(2, 'Bo Tan', 'South', '2024-02-03', NULL, 300.00, '{\"team\": \"b\", \"items\": []}', 'ortho'),"
      "(3, 'Al Roy', 'North', '2024-02-20', '2024-03-01 08:00:00', 980.25, "
      "'{\"team\": \"a\", \"items\": [{\"code\": \"X1\", \"qty\": 5}]}', 'cardio'),"
      "(4, 'Cy Ng', 'East', '2024-03-01', '2024-03-02 12:00:00', 75.00, '{}', NULL),"
      "(5, 'Di O''Hara', 'South', '2024-03-10', '2024-03-15 09:15:00', 2200.00, "
      "'{\"team\": \"c\", \"items\": [{\"code\": \"Z9\", \"qty\": 1}]}', 'renal');"
      "INSERT INTO medications VALUES (1, 1, 'aspirin', '2024-01-15', '2024-01-18', '08:00:00', 101, 'yes', 1, 0, "
      "75.00), (2, 1, 'heparin', '2024-01-16', NULL, '20:00:00', 102, 'no', 0, 1, 5000.00), (3, 3, 'aspirin', "
      "'2024-02-21', '2024-02-28', '09:00:00', 103, 'yes', 1, 0, 75.00), (4, 5, 'morphine', '2024-03-10', "
      "'2024-03-11', '22:30:00', 104, 'no', 0, 1, 2.50);");
}

}  // namespace

// An analyst's MariaDB queries give the mariadb client's rows on every path; among them what the
// word check refused: TRUNCATE(x, 0), PERCENTILE_CONT … WITHIN GROUP … OVER, JSON_TABLE, BIT_COUNT,
// UUID(), columns named start, stop, begin, checksum, commit, cache and do, a ';' in a text or a
// comment, a query ending in a comment, and one opening with '(' (branches with their own ORDER BY
// and LIMIT).
TEST(OrdinaryQueries, MariaDbQueriesGiveTheClientsRows) {
  ASSERT_TRUE(servers().ready());
  make_mariadb_tables();
  test::TempDir dir;
  const records::DatabaseConfig db = test::mariadb_config(servers());
  const std::string queries[] = {
      "SELECT id, patient, ward FROM ward_stays WHERE ward = 'North' ORDER BY id",
      "SELECT ward, COUNT(*) AS stays, SUM(cost) AS total FROM ward_stays GROUP BY ward ORDER BY ward",
      "SELECT id, DATE_FORMAT(admitted, '%d/%m/%Y') AS day, DATEDIFF(discharged, admitted) AS los FROM ward_stays "
      "ORDER BY id",
      "SELECT id, TIMESTAMPDIFF(HOUR, admitted, discharged) AS hours, YEAR(admitted) AS y, MONTHNAME(admitted) AS m "
      "FROM ward_stays ORDER BY id",
      "SELECT id, TRUNCATE(cost, 0) AS whole, ROUND(cost, 1) AS r, FLOOR(cost / 100) AS hundreds FROM ward_stays "
      "ORDER BY id",
      "SELECT id, ward, PERCENTILE_CONT(0.5) WITHIN GROUP (ORDER BY cost) OVER (PARTITION BY ward) AS median_cost "
      "FROM ward_stays ORDER BY id",
      "SELECT s.id, j.code, j.qty FROM ward_stays s, JSON_TABLE(s.notes, '$.items[*]' COLUMNS (n FOR ORDINALITY, code "
      "VARCHAR(10) PATH '$.code', qty INT PATH '$.qty', price DECIMAL(6, 2) PATH '$.price' DEFAULT '0' ON EMPTY)) AS "
      "j ORDER BY s.id, j.n",
      "SELECT id, BIT_COUNT(id) AS bits, UUID() IS NOT NULL AS has_uuid, LENGTH(UUID()) AS uuid_length FROM "
      "ward_stays ORDER BY id",
      "SELECT drug, start, stop, DATEDIFF(stop, start) AS days FROM medications ORDER BY id",
      "SELECT id, begin, checksum, commit, cache, do FROM medications WHERE do = 0 OR cache = 0 ORDER BY id",
      "SELECT m.drug, s.patient FROM medications m JOIN ward_stays s ON s.id = m.stay_id WHERE m.stop IS NULL OR "
      "m.stop > m.start ORDER BY m.id",
      "WITH per_ward AS (SELECT ward, COUNT(*) AS n FROM ward_stays GROUP BY ward) SELECT p.ward, p.n, b.beds FROM "
      "per_ward p JOIN ward_beds b ON b.ward = p.ward ORDER BY p.ward",
      "WITH RECURSIVE days (d) AS (SELECT DATE '2024-01-01' UNION ALL SELECT d + INTERVAL 1 DAY FROM days WHERE d < "
      "'2024-01-05') SELECT d FROM days ORDER BY d",
      "SELECT id, ROW_NUMBER() OVER (PARTITION BY ward ORDER BY admitted) AS nth, LAG(cost) OVER (ORDER BY id) AS "
      "previous FROM ward_stays ORDER BY id",
      "SELECT id, SUM(cost) OVER (ORDER BY admitted ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) AS moving FROM "
      "ward_stays ORDER BY id",
      "SELECT ward, GROUP_CONCAT(patient ORDER BY patient SEPARATOR '; ') AS patients FROM ward_stays GROUP BY ward "
      "ORDER BY ward",
      "SELECT id, tags FROM ward_stays WHERE tags LIKE '%; %' ORDER BY id -- stays with several tags; see ticket 12",
      "SELECT id /* the stay; not the patient */, patient FROM ward_stays ORDER BY id; -- done",
      "SELECT id, JSON_VALUE(notes, '$.team') AS team, JSON_EXTRACT(notes, '$.urgent') AS urgent, JSON_LENGTH(notes, "
      "'$.items') AS n FROM ward_stays ORDER BY id",
      "SELECT id, JSON_UNQUOTE(JSON_EXTRACT(notes, '$.items[0].code')) AS first_code FROM ward_stays WHERE "
      "JSON_CONTAINS_PATH(notes, 'one', '$.items[0]') ORDER BY id",
      "SELECT id, CASE WHEN cost >= 1000 THEN 'high' WHEN cost >= 100 THEN 'mid' ELSE 'low' END AS band FROM "
      "ward_stays ORDER BY id",
      "SELECT id, IF(discharged IS NULL, 'in', 'out') AS status, IFNULL(tags, '-') AS t, COALESCE(discharged, "
      "admitted) AS last_seen FROM ward_stays ORDER BY id",
      "SELECT id, CONCAT_WS(' / ', ward, patient) AS label, UPPER(LEFT(patient, 3)) AS code, LENGTH(patient) AS len "
      "FROM ward_stays ORDER BY id",
      "SELECT id, SUBSTRING_INDEX(patient, ' ', 1) AS first_name, REPLACE(patient, '''', '') AS plain, LPAD(id, 4, "
      "'0') AS padded FROM ward_stays ORDER BY id",
      "SELECT DISTINCT ward FROM ward_stays WHERE admitted BETWEEN '2024-02-01' AND '2024-03-31' ORDER BY ward",
      "SELECT ward, COUNT(*) AS n FROM ward_stays GROUP BY ward HAVING COUNT(*) > 1 ORDER BY n DESC, ward",
      "SELECT id FROM ward_stays WHERE ward IN (SELECT ward FROM ward_beds WHERE beds > 6) ORDER BY id",
      "SELECT id FROM ward_stays s WHERE EXISTS (SELECT 1 FROM medications m WHERE m.stay_id = s.id AND m.drug = "
      "'aspirin') ORDER BY id",
      "SELECT b.ward, COUNT(s.id) AS stays FROM ward_beds b LEFT JOIN ward_stays s ON s.ward = b.ward GROUP BY b.ward "
      "ORDER BY b.ward",
      "SELECT id, DATE_ADD(admitted, INTERVAL 30 DAY) AS review, LAST_DAY(admitted) AS month_end, "
      "DAYOFWEEK(admitted) AS dow FROM ward_stays ORDER BY id",
      "SELECT id, STR_TO_DATE('15/01/2024', '%d/%m/%Y') = admitted AS same_day FROM ward_stays ORDER BY id",
      "SELECT ward, MIN(admitted) AS first, MAX(admitted) AS last, AVG(cost) AS mean FROM ward_stays GROUP BY ward "
      "ORDER BY ward",
      "SELECT ward, SUM(CASE WHEN discharged IS NULL THEN 1 ELSE 0 END) AS open_stays FROM ward_stays GROUP BY ward "
      "ORDER BY ward",
      "SELECT id, NTILE(2) OVER (ORDER BY cost) AS half, RANK() OVER (ORDER BY cost DESC) AS r, DENSE_RANK() OVER "
      "(PARTITION BY ward ORDER BY cost) AS dr FROM ward_stays ORDER BY id",
      "SELECT ward, id, FIRST_VALUE(patient) OVER w AS first_patient FROM ward_stays WINDOW w AS (PARTITION BY ward "
      "ORDER BY admitted) ORDER BY id",
      "SELECT id, MD5(patient) AS hashed, SHA2(patient, 256) AS sha FROM ward_stays ORDER BY id",
      "SELECT id, CAST(cost AS CHAR) AS text_cost, CAST(admitted AS DATETIME) AS at, CONVERT(id, CHAR) AS ch FROM "
      "ward_stays ORDER BY id",
      "SELECT id, patient FROM ward_stays ORDER BY cost DESC LIMIT 3",
      "SELECT id, patient FROM ward_stays WHERE patient REGEXP '^[A-C]' ORDER BY id",
      "SELECT id FROM ward_stays WHERE patient LIKE '%O''Hara%' OR tags = 'ortho' ORDER BY id",
      "SELECT x.ward, x.n FROM (SELECT ward, COUNT(*) AS n FROM ward_stays GROUP BY ward) AS x WHERE x.n >= 1 ORDER BY "
      "x.ward",
      "SELECT ward, JSON_ARRAYAGG(id ORDER BY id) AS ids FROM ward_stays GROUP BY ward ORDER BY ward",
      "SELECT m.id, m.start, m.stop, s.admitted FROM medications m JOIN ward_stays s ON s.id = m.stay_id WHERE "
      "m.start >= s.admitted AND (m.stop IS NULL OR m.stop <= DATE(s.discharged)) ORDER BY m.id",
      "SELECT id, CURDATE() >= admitted AS past, NOW() IS NOT NULL AS now_known FROM ward_stays ORDER BY id",
      "SELECT ward, ROUND(SUM(cost) / (SELECT SUM(cost) FROM ward_stays) * 100, 1) AS share FROM ward_stays GROUP BY "
      "ward ORDER BY ward",
      "SELECT id, start, stop FROM medications WHERE start <= '2024-02-21' AND (stop IS NULL OR stop >= '2024-01-17') "
      "ORDER BY id",
      "SELECT id, \"a; b\" AS quoted, `drug` AS `the drug; named` FROM medications WHERE id = 1",
      "SELECT ward, COUNT(*) AS n FROM ward_stays GROUP BY ward WITH ROLLUP",
      "(SELECT id, patient FROM ward_stays ORDER BY cost DESC LIMIT 2) UNION ALL (SELECT id, patient FROM ward_stays "
      "ORDER BY cost LIMIT 1)",
      "((SELECT ward FROM ward_beds WHERE beds > 6) UNION (SELECT ward FROM ward_stays WHERE cost < 100)) ORDER BY "
      "ward",
  };
  for (const auto& query : queries) {
    ASSERT_TRUE(database::validate_custom_query(query, db.db_type)) << query;
    test::expect_clients_rows(db, dir.path() / "mariadb.csv", query);
  }
}

// MariaDB reads JSON_TABLE, LATERAL, AGAINST, ESCAPE and OF before '(' as its grammar only where
// the grammar puts them, and elsewhere calls the current database's stored function of that name
// with its definer's rights. With such a function of each name in the database (each fails the
// statement that calls it, naming itself), the grammar's forms give the client's rows on every
// path, and every call is refused on every path before anything is sent.
TEST(OrdinaryQueries, MariaDbGrammarWordsNeverCallTheDatabasesFunctions) {
  ASSERT_TRUE(servers().ready());
  make_mariadb_tables();
  std::string functions =
      "DROP TABLE IF EXISTS ward_notes, bed_history;"
      "CREATE TABLE ward_notes (id INT PRIMARY KEY, body TEXT, FULLTEXT (body)) ENGINE=InnoDB;"
      "INSERT INTO ward_notes VALUES (1, 'chest pain on exertion'), (2, 'fractured wrist'), "
      "(3, 'chest infection');"
      "CREATE TABLE bed_history (ward VARCHAR(10), beds INT) WITH SYSTEM VERSIONING;"
      "INSERT INTO bed_history VALUES ('North', 12), ('South', 8);\nDELIMITER //\n";
  const std::string words[] = {"json_table", "lateral", "against", "escape", "of"};
  for (const std::string& w : words)
    functions +=
        "DROP FUNCTION IF EXISTS `" + w + "`//\nCREATE FUNCTION `" + w +
        "`(x INT) RETURNS INT DETERMINISTIC BEGIN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'the database''s " + w +
        " ran'; RETURN x; END//\n";
  servers().mariadb_sql(functions + "DELIMITER ;\n");
  test::TempDir dir;
  const records::DatabaseConfig db = test::mariadb_config(servers());
  const std::string placed[] = {
      "SELECT s.id, j.code FROM ward_stays s, JSON_TABLE(s.notes, '$.items[*]' COLUMNS (code VARCHAR(10) PATH "
      "'$.code')) AS j ORDER BY s.id, j.code",
      "SELECT s.id, j.code FROM ward_stays s JOIN ward_beds b ON b.ward = s.ward, JSON_TABLE(s.notes, '$.items[*]' "
      "COLUMNS (code VARCHAR(10) PATH '$.code')) AS j ORDER BY s.id, j.code",
      "SELECT id, MATCH (body) AGAINST ('+chest' IN BOOLEAN MODE) > 0 AS hit FROM ward_notes WHERE MATCH (body) "
      "AGAINST ('+chest' IN BOOLEAN MODE) ORDER BY id",
      "SELECT id FROM ward_stays WHERE tags LIKE '%!;%' ESCAPE ('!') ORDER BY id",
      "SELECT ward, beds FROM bed_history FOR SYSTEM_TIME AS OF (NOW() + INTERVAL 1 DAY) ORDER BY ward",
  };
  for (const auto& query : placed) {
    ASSERT_TRUE(database::validate_custom_query(query, db.db_type)) << query;
    test::expect_clients_rows(db, dir.path() / "placed.csv", query);
  }
  const std::string calls[] = {
      "SELECT json_table(1) AS id",
      "SELECT lateral (1) AS id",
      "SELECT against(1) AS id",
      "SELECT escape(1) AS id",
      "SELECT of(1) AS id",
      "SELECT id FROM ward_stays WHERE id IN (1, json_table(2))",
      "SELECT id FROM ward_stays WHERE escape (id) = 1 AND patient LIKE 'A%' ESCAPE '!'",
      "SELECT id, against (id) AS a FROM ward_notes WHERE MATCH (body) AGAINST ('+chest' IN BOOLEAN MODE)",
      "SELECT ward AS id FROM bed_history FOR SYSTEM_TIME ALL WHERE of (beds) = 1",
  };
  for (const auto& query : calls) {
    const auto checked = database::validate_custom_query(query, db.db_type);
    ASSERT_FALSE(checked) << query;
    EXPECT_TRUE(checked.error().starts_with("Custom query may not call ")) << checked.error();
    const std::string refusal = database::with_query_echo(query, checked.error());
    const test::Paths p =
        test::run_source_paths(db, std::nullopt, query, {"id"}, test::server_connector(), dir / "refused.csv");
    EXPECT_EQ(p.preview, "error: " + refusal) << query;
    EXPECT_EQ(p.count, "error: " + refusal) << query;
    EXPECT_EQ(p.exported, "Database streaming failed: " + refusal) << query;
    EXPECT_EQ(p.output, "") << query;
  }
  std::string dropped = "DROP TABLE ward_notes, bed_history;";
  for (const std::string& w : words) dropped += "DROP FUNCTION `" + w + "`;";
  servers().mariadb_sql(dropped);
}

namespace {

// A SQLite file of the same shape, made by the sqlite3 client: stays whose notes the file reads
// with JSON functions (VIRTUAL and STORED generated columns, an index and a view), medications
// with CHECK constraints that call REGEXP and randomblob, an index on an application's function
// (the client's sha3) and partial indexes, a table with a STORED column computed with zeroblob, a
// full-text table, an R*Tree index; and what a read may not do: a VIRTUAL column computed with
// zeroblob, a view that calls randomblob, a table of the dbstat module and views that read it and
// a pragma.
std::string make_sqlite_file(const test::TempDir& dir) {
  const std::string file = (dir / "ward.db").string();
  const std::string setup = dir.write("setup.sql", R"(
CREATE TABLE ward_beds (ward TEXT PRIMARY KEY, beds INT);
CREATE TABLE ward_stays (id INTEGER PRIMARY KEY, patient TEXT, ward TEXT, admitted TEXT, discharged TEXT, cost REAL,
  notes TEXT, tags TEXT,
  team TEXT AS (json_extract(notes, '$.team')),
  items INT GENERATED ALWAYS AS (json_array_length(notes, '$.items')) STORED,
  urgent AS (notes ->> '$.urgent') VIRTUAL);
CREATE INDEX stays_team ON ward_stays (json_extract(notes, '$.team'));
CREATE INDEX stays_open ON ward_stays (ward) WHERE discharged IS NULL;
CREATE VIEW stays_by_team AS SELECT json_extract(notes, '$.team') AS team, count(*) AS n FROM ward_stays GROUP BY 1;
CREATE TABLE medications (id INTEGER PRIMARY KEY, stay_id INT, drug TEXT CHECK (drug REGEXP '^[a-z]+$'), start TEXT,
  stop TEXT, dose REAL CHECK (dose > 0 AND randomblob(1) IS NOT NULL), code TEXT,
  CHECK (stop IS NULL OR stop >= start));
CREATE INDEX meds_code ON medications (sha3(code));
CREATE INDEX meds_current ON medications (drug) WHERE stop IS NULL AND length(zeroblob(1)) > 0;
CREATE TABLE audit (id INTEGER PRIMARY KEY, at TEXT, width INT AS (length(zeroblob(id))) STORED);
CREATE VIRTUAL TABLE notes_fts USING fts5(body, ward);
CREATE VIRTUAL TABLE ward_map USING rtree(id, min_x, max_x, min_y, max_y);
CREATE TABLE risky (id INT, z AS (length(zeroblob(id))));
CREATE VIEW lucky AS SELECT ward, hex(randomblob(4)) AS draw FROM ward_beds;
CREATE VIRTUAL TABLE pages USING dbstat;
CREATE VIEW page_count AS SELECT count(*) AS n FROM pages;
CREATE VIEW bed_columns AS SELECT name FROM pragma_table_info('ward_beds');
INSERT INTO ward_beds VALUES ('North', 12), ('South', 8), ('East', 5);
INSERT INTO ward_stays (id, patient, ward, admitted, discharged, cost, notes, tags) VALUES
  (1, 'Ann Lee', 'North', '2024-01-15', '2024-01-20 10:30:00', 1250.5,
   '{"team": "a", "urgent": true, "items": [{"code": "X1", "qty": 2}, {"code": "Y2", "qty": 1}]}', 'cardio; renal'),
  (2, 'Bo Tan', 'South', '2024-02-03', NULL, 300.25, '{"team": "b", "items": []}', 'ortho'),
  (3, 'Al Roy', 'North', '2024-02-20', '2024-03-01 08:00:00', 980.25, '{"team": "a", "items": [{"code": "X1", "qty": 5}]}', 'cardio'),
  (4, 'Cy Ng', 'East', '2024-03-01', '2024-03-02 12:00:00', 75.5, '{}', NULL),
  (5, 'Di O''Hara', 'South', '2024-03-10', '2024-03-15 09:15:00', 2200.5, '{"team": "c", "items": [{"code": "Z9", "qty": 1}]}', 'renal');
INSERT INTO medications VALUES (1, 1, 'aspirin', '2024-01-15', '2024-01-18', 75.5, 'A1'),
  (2, 1, 'heparin', '2024-01-16', NULL, 5000.5, 'H2'), (3, 3, 'aspirin', '2024-02-21', '2024-02-28', 75.5, 'A1'),
  (4, 5, 'morphine', '2024-03-10', '2024-03-11', 2.5, 'M4');
INSERT INTO audit (id, at) VALUES (1, '2024-01-15 10:00:00'), (2, '2024-01-16 11:00:00');
INSERT INTO notes_fts VALUES ('chest pain on exertion; see cardio', 'North'), ('fractured wrist', 'South'),
  ('chest infection', 'East');
INSERT INTO ward_map VALUES (1, 0, 10, 0, 5), (2, 5, 15, 2, 8);
INSERT INTO risky (id) VALUES (300000000);
)");
  EXPECT_EQ(DatabaseServers::run("sqlite3 " + file + " < " + setup + " && echo ok"), "ok\n");
  return file;
}

}  // namespace

// An analyst's SQLite queries give the sqlite3 client's rows on every path; among them what was
// refused before: a file whose schema reads its notes with JSON functions, tables with CHECK
// constraints, indexes on an application's function and partial indexes, materialised and
// recursive common table expressions counted and exported, a full-text MATCH, a ';' in a text or a
// comment, and a query ending in a comment.
TEST(OrdinaryQueries, SqliteQueriesGiveTheClientsRows) {
  test::TempDir dir;
  const records::DatabaseConfig db = test::sqlite_config(make_sqlite_file(dir));
  const std::string bytes = test::read_file(db.database);
  const std::string queries[] = {
      "SELECT id, patient, ward FROM ward_stays WHERE ward = 'North' ORDER BY id",
      "SELECT id, team, items, urgent FROM ward_stays ORDER BY id",
      "SELECT team, n FROM stays_by_team ORDER BY team",
      "SELECT id, json_extract(notes, '$.team') AS team, notes ->> '$.urgent' AS urgent, json_array_length(notes, "
      "'$.items') AS n FROM ward_stays WHERE json_extract(notes, '$.team') IS NOT NULL ORDER BY id",
      "SELECT s.id, j.value ->> '$.code' AS code, j.value ->> '$.qty' AS qty FROM ward_stays s, json_each(s.notes, "
      "'$.items') AS j ORDER BY s.id, code",
      "WITH per_ward AS (SELECT ward, count(*) AS n FROM ward_stays GROUP BY ward) SELECT * FROM per_ward ORDER BY "
      "ward",
      "WITH per_ward AS MATERIALIZED (SELECT ward, count(*) AS n, sum(cost) AS total FROM ward_stays GROUP BY ward) "
      "SELECT p.ward, p.n, p.total, b.beds FROM per_ward p LEFT JOIN ward_beds b USING (ward) ORDER BY p.ward",
      "WITH per_ward AS (SELECT ward, count(*) AS n FROM ward_stays GROUP BY ward) SELECT * FROM per_ward",
      "WITH RECURSIVE days(d) AS (SELECT '2024-01-01' UNION ALL SELECT date(d, '+1 day') FROM days WHERE d < "
      "'2024-01-05') SELECT d FROM days",
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) SELECT * FROM n",
      "SELECT rowid, body FROM notes_fts WHERE notes_fts MATCH 'chest' ORDER BY rowid",
      "SELECT highlight(notes_fts, 0, '[', ']') AS hit, ward FROM notes_fts WHERE notes_fts MATCH 'chest' ORDER BY "
      "rowid",
      "SELECT snippet(notes_fts, 0, '<', '>', '...', 4) AS s, round(bm25(notes_fts), 3) < 0 AS scored FROM "
      "notes_fts WHERE notes_fts MATCH 'wrist'",
      "SELECT count(*) AS n FROM notes_fts WHERE notes_fts MATCH 'chest OR wrist'",
      "SELECT id FROM ward_map WHERE min_x <= 6 AND max_x >= 6 ORDER BY id",
      "SELECT drug, start, stop, julianday(stop) - julianday(start) AS days FROM medications ORDER BY id",
      "SELECT id, drug, dose FROM medications WHERE stop IS NULL",
      "SELECT id, at FROM audit ORDER BY id",
      "SELECT id, date(admitted, '+30 days') AS review, strftime('%Y-%m', admitted) AS month, strftime('%w', "
      "admitted) AS dow FROM ward_stays ORDER BY id",
      "SELECT id, CAST(round(julianday(discharged) - julianday(admitted)) AS INT) AS los FROM ward_stays WHERE "
      "discharged IS NOT NULL ORDER BY id",
      "SELECT ward, count(*) AS n, round(sum(cost), 2) AS total FROM ward_stays GROUP BY ward HAVING count(*) >= 1 "
      "ORDER BY total DESC",
      "SELECT id, row_number() OVER (PARTITION BY ward ORDER BY admitted) AS nth, lag(cost) OVER (ORDER BY id) AS "
      "previous FROM ward_stays ORDER BY id",
      "SELECT id, sum(cost) OVER (ORDER BY admitted ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) AS moving FROM "
      "ward_stays ORDER BY id",
      "SELECT ward, group_concat(patient, '; ') AS patients FROM (SELECT ward, patient FROM ward_stays ORDER BY "
      "patient) GROUP BY ward ORDER BY ward",
      "SELECT id, tags FROM ward_stays WHERE tags LIKE '%;%' -- several tags; see ticket 12",
      "SELECT id /* the stay; not the patient */ FROM ward_stays ORDER BY id; -- done",
      "SELECT id, CASE WHEN cost >= 1000 THEN 'high' WHEN cost >= 100 THEN 'mid' ELSE 'low' END AS band FROM "
      "ward_stays ORDER BY id",
      "SELECT id, iif(discharged IS NULL, 'in', 'out') AS status, ifnull(tags, '-') AS t, coalesce(discharged, "
      "admitted) AS last_seen FROM ward_stays ORDER BY id",
      "SELECT id, upper(substr(patient, 1, 3)) AS code, length(patient) AS len, instr(patient, ' ') AS space, "
      "replace(patient, '''', '') AS plain FROM ward_stays ORDER BY id",
      "SELECT id, printf('%04d', id) AS padded, trim('  x  ') AS t, ltrim(ward, 'N') AS l FROM ward_stays ORDER BY id",
      "SELECT DISTINCT ward FROM ward_stays WHERE admitted BETWEEN '2024-02-01' AND '2024-03-31' ORDER BY ward",
      "SELECT id FROM ward_stays WHERE ward IN (SELECT ward FROM ward_beds WHERE beds > 6) ORDER BY id",
      "SELECT id FROM ward_stays s WHERE EXISTS (SELECT 1 FROM medications m WHERE m.stay_id = s.id AND m.drug = "
      "'aspirin') ORDER BY id",
      "SELECT b.ward, count(s.id) AS stays FROM ward_beds b LEFT JOIN ward_stays s ON s.ward = b.ward GROUP BY b.ward "
      "ORDER BY b.ward",
      "SELECT m.drug, s.patient FROM medications m JOIN ward_stays s ON s.id = m.stay_id ORDER BY m.id",
      "SELECT ward, min(admitted) AS first, max(admitted) AS last, round(avg(cost), 2) AS mean FROM ward_stays GROUP "
      "BY ward ORDER BY ward",
      "SELECT ward, sum(CASE WHEN discharged IS NULL THEN 1 ELSE 0 END) AS open_stays FROM ward_stays GROUP BY ward "
      "ORDER BY ward",
      "SELECT id, ntile(2) OVER (ORDER BY cost) AS half, rank() OVER (ORDER BY cost DESC) AS r FROM ward_stays ORDER "
      "BY id",
      "SELECT ward, id, first_value(patient) OVER w AS first_patient FROM ward_stays WINDOW w AS (PARTITION BY ward "
      "ORDER BY admitted) ORDER BY id",
      "SELECT id, typeof(cost) AS t, CAST(cost AS TEXT) AS c, hex(id) AS h FROM ward_stays ORDER BY id",
      "SELECT id, patient FROM ward_stays ORDER BY cost DESC LIMIT 3",
      "SELECT id FROM ward_stays WHERE patient GLOB '[A-C]*' ORDER BY id",
      "SELECT x.ward, x.n FROM (SELECT ward, count(*) AS n FROM ward_stays GROUP BY ward) AS x WHERE x.n >= 1 ORDER BY "
      "x.ward",
      "SELECT ward, json_group_array(id) AS ids FROM (SELECT ward, id FROM ward_stays ORDER BY id) GROUP BY ward ORDER "
      "BY ward",
      "SELECT id, json_object('ward', ward, 'cost', cost) AS doc FROM ward_stays ORDER BY id",
      "SELECT m.id, m.start, m.stop FROM medications m WHERE m.start <= '2024-02-21' AND (m.stop IS NULL OR m.stop >= "
      "'2024-01-17') ORDER BY m.id",
      "SELECT ward AS \"w;x\", 'a; b' AS t FROM ward_beds ORDER BY ward",
  };
  for (const auto& query : queries) {
    ASSERT_TRUE(database::validate_custom_query(query, db.db_type)) << query;
    test::expect_clients_rows(db, dir / "sqlite.csv", query);
  }
  // SQLite's grammar has no query that opens with '(' (the sqlite3 client refuses one too): the
  // check leaves it to SQLite, whose syntax error every path reports.
  const std::string opened =
      "(SELECT id FROM ward_stays ORDER BY cost DESC LIMIT 2) UNION ALL (SELECT id FROM ward_stays ORDER BY cost "
      "LIMIT 1)";
  ASSERT_TRUE(database::validate_custom_query(opened, db.db_type));
  const test::Paths p =
      test::run_source_paths(db, std::nullopt, opened, {"id"}, test::server_connector(), dir / "opened.csv");
  for (const std::string& answer : {p.preview, p.count, p.exported})
    EXPECT_NE(answer.find("syntax error"), std::string::npos) << answer;
  EXPECT_EQ(test::read_file(db.database), bytes);
}

// SQLite's tables and views read by name are judged only for what reading them evaluates: a file
// whose schema uses JSON functions, CHECK constraints, indexes on an application's function,
// partial indexes and STORED generated columns computed with any function read whole, as do its
// full-text and R*Tree tables; each gives the sqlite3 client's rows on every path. A VIRTUAL
// column computed with a function a read may not call, a view that calls one, a table of a module
// that reads more than the file and a view that reads a pragma are refused in a table's words, on
// every path.
TEST(OrdinaryQueries, SqliteTablesReadByNameAreJudgedForWhatReadingEvaluates) {
  test::TempDir dir;
  const records::DatabaseConfig db = test::sqlite_config(make_sqlite_file(dir));
  const std::string bytes = test::read_file(db.database);
  for (const std::string table : {"ward_beds", "ward_stays", "stays_by_team", "medications", "audit", "notes_fts",
                                  "notes_fts_content", "notes_fts_config", "ward_map", "ward_map_rowid"}) {
    const auto rows = test::client_rows(db, "SELECT * FROM \"" + table + "\"");
    ASSERT_FALSE(rows.empty()) << table;
    test::expect_rows_on_every_path(db, dir / "table.csv", table, false, rows);
  }
  const struct {
    std::string table, refusal;
  } refused[] = {
      {"risky",
       "The table risky cannot be read whole: the file computes its column z (a generated column) with zeroblob, and "
       "a custom query may call only built-in aggregate, window, mathematical, string, date and time, conditional, "
       "conversion and JSON functions, by their plain names; read the columns you need with a custom query that "
       "leaves that column out."},
      {"lucky",
       "The view lucky cannot be read: its definition calls randomblob, and a custom query may call only built-in "
       "aggregate, window, mathematical, string, date and time, conditional, conversion and JSON functions, by their "
       "plain names; read the tables it reads with a custom query of allowed functions."},
      {"pages",
       "The table pages cannot be read: SQLite reads it through the module dbstat (a virtual table), which may read "
       "more than the file's own tables; of the modules' tables, those of full-text search (FTS3, FTS4, FTS5) and "
       "R*Tree indexes are read."},
      {"bed_columns",
       "The view bed_columns cannot be read: its definition reads pragma_table_info, a virtual table (a pragma, a "
       "table-valued function or a module's table) that may read more than the file's own tables; of the modules' "
       "tables, those of full-text search (FTS3, FTS4, FTS5) and R*Tree indexes are read."},
  };
  for (const auto& r : refused) {
    const test::Paths p =
        test::run_source_paths(db, r.table, std::nullopt, {"id"}, test::server_connector(), dir / "refused.csv");
    EXPECT_EQ(p.preview, "error: " + r.refusal) << r.table;
    EXPECT_EQ(p.count, "error: " + r.refusal) << r.table;
    EXPECT_EQ(p.exported, "Database streaming failed: " + r.refusal) << r.table;
    EXPECT_EQ(p.output, "") << r.table;
  }
  // A view of a module's table that SQLite itself reads only in a statement of its own: refused by
  // SQLite on every path, before anything is read.
  const test::Paths direct =
      test::run_source_paths(db, "page_count", std::nullopt, {"n"}, test::server_connector(), dir / "refused.csv");
  EXPECT_NE(direct.preview.find("unsafe use of virtual table \"pages\""), std::string::npos) << direct.preview;
  EXPECT_TRUE(direct.count.starts_with("error: ")) << direct.count;
  EXPECT_TRUE(direct.exported.starts_with("Database streaming failed: ")) << direct.exported;
  EXPECT_EQ(direct.output, "");
  // The same as custom queries, in a query's words.
  const std::pair<std::string, std::string> queries[] = {
      {"SELECT z FROM risky",
       "Custom query may not read risky.z: the file computes it (a generated column) with "
       "zeroblob"},
      {"SELECT draw FROM lucky", "Custom query may not call randomblob (in lucky): a custom query may call only"},
      {"SELECT count(*) FROM pages", "Custom query may not read pages: SQLite reads it as a virtual table"},
  };
  for (const auto& [query, refusal] : queries) {
    const test::Paths p =
        test::run_source_paths(db, std::nullopt, query, {"id"}, test::server_connector(), dir / "refused.csv");
    EXPECT_TRUE(p.preview.starts_with("error: " + refusal)) << query << "\n" << p.preview;
    EXPECT_EQ(p.count, p.preview) << query;
  }
  EXPECT_EQ(test::read_file(db.database), bytes);
}

namespace {

// SQL Server's refusal of a statement before it runs any of it, as the stand-in gives it.
std::string sql_refusal(const std::string& statement) {
  const auto refused = tds::sql::refused_by_server(statement);
  return refused ? refused->text : std::string();
}

// The stand-in does not run an analyst's T-SQL: it refuses what SQL Server refuses in a statement
// (a WITH, an ORDER BY without TOP or OFFSET, an OPTION inside a derived table), and this script
// answers the statements the paths send around the query with the query's rows: all of them, the
// first n under TOP n, and their number under a count.
void answer_queries_with(tds::Server& server, const std::vector<tds::Column>& columns,
                         const std::vector<tds::Row>& rows) {
  server.on(tds::Match::regex(R"(^(?:WITH\b.*?\n)?SELECT (?:TOP \d+ \* FROM \(|COUNT_BIG\(\*\) FROM \(|)"
                              R"(COUNT\(\*\) as row_count FROM \(|\* FROM \())"),
            [columns, rows](const tds::Request& r) {
              static const std::regex top(R"(SELECT TOP (\d+) \* FROM \()");
              if (r.text.find("COUNT_BIG(*) FROM (") != std::string::npos ||
                  r.text.find("COUNT(*) as row_count FROM (") != std::string::npos)
                return tds::Answer::scalar("", "bigint", static_cast<long long>(rows.size()));
              std::smatch n;
              if (!std::regex_search(r.text, n, top)) return tds::Answer::rows(columns, rows);
              const std::size_t first = std::min<std::size_t>(std::stoul(n[1]), rows.size());
              return tds::Answer::rows(columns, std::vector<tds::Row>(rows.begin(), rows.begin() + first));
            });
}

}  // namespace

// An analyst's T-SQL queries pass the check and run on every path against the SQL Server stand-in,
// each statement one SQL Server reads, and give the stand-in's rows: common table expressions
// (the WITH goes in front of the statements that wrap the query, its OPTION after them), ORDER BY
// with and without TOP or OFFSET (kept where the rows' order matters, left out of counts),
// OPENJSON, STRING_SPLIT, HASHBYTES, NEWID() sampling, columns named move, copy, explain and rename,
// a query opening with '(', a ';' in a text or a comment, and a query ending in a comment.
TEST(OrdinaryQueries, SqlServerQueriesGiveTheStandInsRows) {
  tds::Server stand_in;
  const records::DatabaseConfig db = test::sqlserver_config(stand_in.port());
  answer_queries_with(stand_in, {{"label", "nvarchar(40)"}, {"n", "int"}}, {{"x; y", 1}, {"O'Hara", 2}, {nullptr, 3}});
  const std::vector<std::vector<std::string>> rows = {{"x; y", "1"}, {"O'Hara", "2"}, {"", "3"}};
  test::TempDir dir;
  const std::string queries[] = {
      "SELECT TOP (10) ward, COUNT(*) AS n FROM dbo.ward_stays GROUP BY ward ORDER BY n DESC",
      "WITH per_ward AS (SELECT ward, COUNT(*) AS n FROM dbo.ward_stays GROUP BY ward) SELECT p.ward, p.n, b.beds "
      "FROM per_ward p JOIN dbo.ward_beds b ON b.ward = p.ward",
      "WITH per_ward AS (SELECT ward, COUNT(*) AS n FROM dbo.ward_stays GROUP BY ward)\n-- the largest first\nSELECT "
      "ward, n FROM per_ward ORDER BY n DESC",
      "WITH days (d) AS (SELECT CAST('2024-01-01' AS date) UNION ALL SELECT DATEADD(day, 1, d) FROM days WHERE d < "
      "'2024-03-31') SELECT d FROM days OPTION (MAXRECURSION 200)",
      "WITH a AS (SELECT 1 AS x), b AS (SELECT x + 1 AS y FROM a) SELECT y FROM b ORDER BY y OPTION (MAXDOP 1)",
      "WITH ranked AS (SELECT id, ward, ROW_NUMBER() OVER (PARTITION BY ward ORDER BY cost DESC) AS rn FROM "
      "dbo.ward_stays) SELECT id, ward FROM ranked WHERE rn = 1 ORDER BY ward",
      "SELECT id, patient FROM dbo.ward_stays ORDER BY admitted DESC",
      "SELECT id, patient FROM dbo.ward_stays ORDER BY id OFFSET 5 ROWS FETCH NEXT 10 ROWS ONLY",
      "SELECT id FROM dbo.ward_stays ORDER BY NEWID()",
      "SELECT TOP (5) id FROM dbo.ward_stays ORDER BY NEWID()",
      "SELECT id, ABS(CHECKSUM(NEWID())) % 100 AS bucket FROM dbo.ward_stays",
      "SELECT id, HASHBYTES('SHA2_256', patient) AS hashed FROM dbo.ward_stays",
      "SELECT s.id, j.code, j.qty FROM dbo.ward_stays s CROSS APPLY OPENJSON(s.notes, '$.items') WITH (code "
      "nvarchar(10) '$.code', qty int '$.qty', extra nvarchar(max) '$.extra' AS JSON) AS j",
      "SELECT [key], [value] FROM OPENJSON(N'{\"team\": \"a\"}')",
      "SELECT s.id, t.value AS tag FROM dbo.ward_stays s CROSS APPLY STRING_SPLIT(s.tags, ';') AS t",
      "SELECT id, move, status FROM dbo.transfers WHERE move > 0",
      "SELECT copy, explain, rename FROM dbo.versions WHERE copy > 0 ORDER BY explain, rename",
      "(SELECT TOP (2) id, patient FROM dbo.ward_stays ORDER BY cost DESC) UNION ALL (SELECT TOP (1) id, patient FROM "
      "dbo.ward_stays ORDER BY cost)",
      "SELECT t.move FROM dbo.transfers AS t ORDER BY t.move",
      "SELECT ward, STRING_AGG(patient, '; ') WITHIN GROUP (ORDER BY patient) AS patients FROM dbo.ward_stays GROUP "
      "BY ward",
      "SELECT id -- the stay; not the patient\n, patient FROM dbo.ward_stays; -- done",
      "SELECT id, patient FROM dbo.ward_stays /* every stay; see ticket 12 */ ORDER BY id -- sorted",
      "SELECT id, FORMAT(admitted, 'yyyy-MM') AS month, DATEDIFF(day, admitted, discharged) AS los, "
      "EOMONTH(admitted) AS month_end FROM dbo.ward_stays",
      "SELECT id, CONVERT(varchar(10), admitted, 103) AS day, DATEPART(weekday, admitted) AS dow, DATENAME(month, "
      "admitted) AS m FROM dbo.ward_stays",
      "SELECT id, ROW_NUMBER() OVER (PARTITION BY ward ORDER BY admitted) AS nth, LAG(cost) OVER (ORDER BY id) AS "
      "previous FROM dbo.ward_stays",
      "SELECT id, SUM(cost) OVER (ORDER BY admitted ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) AS moving FROM "
      "dbo.ward_stays ORDER BY admitted",
      "SELECT ward, PERCENTILE_CONT(0.5) WITHIN GROUP (ORDER BY cost) OVER (PARTITION BY ward) AS median_cost FROM "
      "dbo.ward_stays",
      "SELECT id, JSON_VALUE(notes, '$.team') AS team, JSON_QUERY(notes, '$.items') AS items FROM dbo.ward_stays "
      "WHERE ISJSON(notes) = 1",
      "SELECT id, CASE WHEN cost >= 1000 THEN 'high' WHEN cost >= 100 THEN 'mid' ELSE 'low' END AS band FROM "
      "dbo.ward_stays",
      "SELECT id, IIF(discharged IS NULL, 'in', 'out') AS status, ISNULL(tags, '-') AS t, COALESCE(discharged, "
      "admitted) AS last_seen FROM dbo.ward_stays",
      "SELECT id, CONCAT_WS(' / ', ward, patient) AS label, UPPER(LEFT(patient, 3)) AS code, LEN(patient) AS len, "
      "CHARINDEX(' ', patient) AS space FROM dbo.ward_stays",
      "SELECT id, REPLACE(patient, '''', '') AS plain, RIGHT('0000' + CAST(id AS varchar(10)), 4) AS padded, "
      "TRIM(ward) AS w FROM dbo.ward_stays",
      "SELECT DISTINCT ward FROM dbo.ward_stays WHERE admitted BETWEEN '2024-02-01' AND '2024-03-31'",
      "SELECT ward, COUNT(*) AS n FROM dbo.ward_stays GROUP BY ward HAVING COUNT(*) > 1 ORDER BY n DESC, ward",
      "SELECT id FROM dbo.ward_stays WHERE ward IN (SELECT ward FROM dbo.ward_beds WHERE beds > 6)",
      "SELECT id FROM dbo.ward_stays s WHERE EXISTS (SELECT 1 FROM dbo.medications m WHERE m.stay_id = s.id AND "
      "m.drug = N'aspirin')",
      "SELECT b.ward, COUNT(s.id) AS stays FROM dbo.ward_beds b LEFT JOIN dbo.ward_stays s ON s.ward = b.ward GROUP BY "
      "b.ward",
      "SELECT ward, SUM(CASE WHEN discharged IS NULL THEN 1 ELSE 0 END) AS open_stays FROM dbo.ward_stays GROUP BY "
      "ward ORDER BY ward",
      "SELECT id, NTILE(4) OVER (ORDER BY cost) AS quartile, RANK() OVER (ORDER BY cost DESC) AS r FROM "
      "dbo.ward_stays",
      "SELECT id, TRY_CAST(cost AS decimal(10, 2)) AS c, CAST(admitted AS datetime2(0)) AS at, TRY_CONVERT(int, tags) "
      "AS n FROM dbo.ward_stays",
      "SELECT id, DATEADD(month, 1, admitted) AS review, DATEFROMPARTS(YEAR(admitted), 1, 1) AS year_start FROM "
      "dbo.ward_stays",
      "SELECT id, SYSDATETIME() AS now_at, GETUTCDATE() AS utc, CURRENT_TIMESTAMP AS ts FROM dbo.ward_stays",
      "SELECT x.ward, x.n FROM (SELECT ward, COUNT(*) AS n FROM dbo.ward_stays GROUP BY ward) AS x WHERE x.n >= 1 "
      "ORDER BY x.ward",
      "SELECT ward, n FROM (SELECT TOP (3) ward, COUNT(*) AS n FROM dbo.ward_stays GROUP BY ward ORDER BY COUNT(*) "
      "DESC) AS top_wards",
      "SELECT id, patient FROM dbo.ward_stays WHERE patient LIKE N'%O''Hara%' OR tags LIKE '%;%'",
      "SELECT ward, AVG(CAST(cost AS float)) AS mean, STDEV(cost) AS sd, MIN(admitted) AS first FROM dbo.ward_stays "
      "GROUP BY ward",
      "SELECT p.ward, p.[2024-01], p.[2024-02] FROM (SELECT ward, FORMAT(admitted, 'yyyy-MM') AS m, id FROM "
      "dbo.ward_stays) AS s PIVOT (COUNT(id) FOR m IN ([2024-01], [2024-02])) AS p",
      "SELECT id FROM dbo.ward_stays UNION ALL SELECT stay_id FROM dbo.medications ORDER BY 1",
      "SELECT m.drug, s.patient FROM dbo.medications AS m INNER JOIN dbo.ward_stays AS s ON s.id = m.stay_id WHERE "
      "m.stop IS NULL OR m.stop > m.start",
      "SELECT id, LEAD(admitted) OVER (PARTITION BY patient ORDER BY admitted) AS next_admission FROM dbo.ward_stays",
      "SELECT ward, COUNT(*) AS n FROM dbo.ward_stays GROUP BY ROLLUP (ward)",
      "SELECT id, patient FROM dbo.ward_stays WITH (NOLOCK) WHERE admitted >= DATEADD(year, -1, GETDATE())",
  };
  for (const auto& query : queries) {
    ASSERT_TRUE(database::validate_custom_query(query, db.db_type)) << query;
    stand_in.clear_log();
    test::expect_rows_on_every_path(db, dir / "sqlserver.csv", query, true, rows);
    // Each statement was one SQL Server reads: none was refused.
    for (const auto& sent : stand_in.statements()) EXPECT_EQ(sql_refusal(sent), "") << query << "\nsent: " << sent;
  }
}
