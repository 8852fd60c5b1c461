// The one export engine gives the same bytes for the same rows whatever the source: a CSV file,
// a SQLite table and tables on the PostgreSQL and MariaDB test servers (started once for this
// binary), to CSV and NDJSON, plain, with a pseudonymised and sealed column (compared once the
// sealed cells are opened), and under a row filter with derived period columns (the file filtered
// in memory, the databases by their WHERE part).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <regex>

#include "core/cancel_registry.h"
#include "crypto/cell_cipher.h"
#include "database/source_commands.h"
#include "export/export_engine.h"
#include "export/export_test_support.h"
#include "support/db_configs.h"
#include "support/server_connector.h"
#include "support/temp_dir.h"
#include "support/test_services.h"

using namespace kv;
using namespace kv::exporter;

namespace {

const std::vector<std::uint8_t> kKey(32, 5);

struct Row {
  std::optional<std::string> id, ward, nhs, admitted, discharged,
      note;  // none: empty in the file, NULL in the databases
};
const std::vector<std::string> kHeader{"id", "ward", "nhs", "admitted", "discharged", "note"};
const std::vector<Row> kRows = {
    {"1", "A", "9434765919", "2024-01-05", "2024-01-07", "a, \"quoted\" note"},
    {"2", "B", "9434765919", "2024-01-05", "2024-01-06", "other ward"},
    {"3", "A", std::nullopt, "2024-02-10", "2024-02-11", std::nullopt},
    {"4", "A", "4000000004", "2023-12-30", "2024-01-02", "two\nlines"},
    {"5", "A", "0000000000", "2024-01-31", "2024-01-31", "Zoë"},
    {"6", std::nullopt, "123", "2024-01-10", "2024-01-12", ""},
};

std::vector<std::optional<std::string>> cells(const Row& r) {
  return {r.id, r.ward, r.nhs, r.admitted, r.discharged, r.note};
}

std::string csv_field(const std::optional<std::string>& v) {
  if (!v) return "";
  std::string out = "\"";
  for (char c : *v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string sql_value(const std::optional<std::string>& v) {
  if (!v) return "NULL";
  std::string out = "'";
  for (char c : *v) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

records::RowFilter ward_a_in_january() {
  records::RowFilter f;
  f.enabled = true;
  f.root = records::FilterGroup{};
  f.root->conditions.push_back({"ward", records::FilterOperator::Eq, "A", std::nullopt});
  records::PeriodFilter p;
  p.mode = records::PeriodMode::Range;
  p.start_column = "admitted";
  p.end_column = "discharged";
  p.period_start = "2024-01-01";
  p.period_end = "2024-01-31";
  p.expand_daily = true;
  f.period = p;
  return f;
}

std::vector<records::ColumnConfig> columns(bool protect) {
  auto nhs = fakes::col("nhs");
  nhs.should_pseudonymize = protect;
  nhs.anon_pattern = records::AnonPattern::NhsNumber;
  auto ward = fakes::col("ward");
  ward.should_anonymize = protect;
  ward.anon_pattern = records::AnonPattern::Token;
  return {fakes::col("id", records::ColumnType::Integer),
          ward,
          nhs,
          fakes::col("admitted", records::ColumnType::Date),
          fakes::col("discharged", records::ColumnType::Date),
          fakes::col("note")};
}

// The output with every sealed cell replaced by what it opens to (sealing draws a fresh nonce).
std::string opened(const std::string& bytes) {
  static const auto cipher = *crypto::new_aes256_cipher(kKey);
  static const std::regex token(R"([A-Za-z0-9+/]{24,}={0,2})");
  std::string out;
  std::size_t at = 0;
  for (std::sregex_iterator it(bytes.begin(), bytes.end(), token), end; it != end; ++it) {
    out.append(bytes, at, static_cast<std::size_t>(it->position()) - at);
    auto plain = crypto::decrypt_text(cipher, it->str());
    out += plain ? "<sealed " + *plain + ">" : it->str();
    at = static_cast<std::size_t>(it->position() + it->length());
  }
  return out + bytes.substr(at);
}

}  // namespace

TEST(EngineEquivalence, SameRowsGiveTheSameBytesFromEverySource) {
  test::TempDir dir;
  const auto connector = test::server_connector();
  // The rows as a CSV file...
  std::string csv, values;
  for (std::size_t i = 0; i < kHeader.size(); ++i) {
    if (i) csv += ',';
    csv += kHeader[i];
  }
  csv += "\n";
  for (const auto& r : kRows) {
    auto c = cells(r);
    values += values.empty() ? "(" : ", (";
    for (std::size_t i = 0; i < c.size(); ++i) {
      if (i) csv += ',', values += ", ";
      csv += csv_field(c[i]);
      values += sql_value(c[i]);
    }
    csv += "\r\n";
    values += ")";
  }
  std::ofstream(dir / "visits.csv", std::ios::binary) << csv;
  // ...as a SQLite table...
  const auto lite = dir / "visits.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(lite.c_str(), &db), SQLITE_OK);
  const std::string sql =
      "CREATE TABLE visits (id integer, ward text, nhs text, admitted text, discharged text, note text); "
      "INSERT INTO visits VALUES " +
      values + ";";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // ...and as tables on the servers (dates as texts: a server's date type has its own text form).
  auto& servers = test::DatabaseServers::get();
  ASSERT_TRUE(servers.ready());
  servers.psql(
      "DROP TABLE IF EXISTS visits; CREATE TABLE visits (id integer, ward text, nhs text, admitted text, discharged "
      "text, "
      "note text); INSERT INTO visits VALUES " +
      values + ";");
  servers.mariadb_sql(
      "DROP TABLE IF EXISTS visits; CREATE TABLE visits (id int, ward varchar(8), nhs varchar(12), admitted "
      "varchar(10), "
      "discharged varchar(10), note varchar(40)) CHARACTER SET utf8mb4; INSERT INTO visits VALUES " +
      values + ";");

  struct Case {
    std::string what;
    bool protect, filtered;
  } cases[] = {{"plain", false, false}, {"protected", true, false}, {"filtered with period columns", false, true}};
  for (const auto& c : cases)
    for (auto format : {OutputFormat::Csv, OutputFormat::Ndjson}) {
      const std::string name = c.what + (format == OutputFormat::Csv ? ", CSV" : ", NDJSON");
      SCOPED_TRACE(name);
      ExportRequest base;
      base.output =
          ExportOutput{(dir / "out").string(), format, format == OutputFormat::Csv ? "csv" : "ndjson", true, false};
      base.protection.columns = columns(c.protect);
      if (c.filtered) base.filter = ward_a_in_january();
      records::DatabaseConfig lite_db;
      lite_db.db_type = "sqlite";
      lite_db.database = lite.string();
      const std::pair<std::string, decltype(ExportRequest::source)> sources[] = {
          {"file", CsvFileSource{(dir / "visits.csv").string(), ",", true}},
          {"sqlite", DatabaseSource{lite_db, "visits", std::nullopt}},
          {"postgresql", DatabaseSource{test::postgres_config(servers), "visits", std::nullopt}},
          {"mariadb", DatabaseSource{test::mariadb_config(servers), "visits", std::nullopt}},
      };
      std::optional<std::string> first;
      for (const auto& [source_name, source] : sources) {
        ExportRequest req = base;
        req.source = source;
        ExportTuning tuning;
        tuning.block_rows = 2;  // several blocks, on several threads
        tuning.threads = 3;
        auto r = run_export(req, fakes::fixed_keys(kKey), {}, test::TestServices(connector).view, tuning);
        ASSERT_TRUE(r.success) << source_name << ": " << r.message;
        const std::string bytes = opened(test::read_file(dir / "out"));
        // A file has no NULL: its empty field is no value, where a database's '' is one, which an
        // NDJSON line writes (row 6's note). Past that, every source writes the same bytes.
        const bool empty_note_written = format == OutputFormat::Ndjson && !c.filtered && source_name != "file";
        EXPECT_EQ(bytes.find(R"(,"note":""})") != std::string::npos, empty_note_written)
            << source_name << ": " << bytes;
        if (!first) {
          first = bytes;
          // The output holds what the case asks for.
          EXPECT_EQ(bytes.find("<sealed 9434765919>") != std::string::npos, c.protect) << bytes;
          EXPECT_EQ(bytes.find("day_index") != std::string::npos, c.filtered) << bytes;
          EXPECT_EQ(bytes.find("other ward") == std::string::npos, c.filtered) << bytes;
        } else {
          std::string same = bytes;
          if (empty_note_written) same.replace(same.find(R"(,"note":"")"), 10, "");
          EXPECT_EQ(same, *first) << source_name;
        }
      }
    }
}

// A join whose result repeats names (both tables have `id` and `created`) keeps every column on
// every engine and every path: the preview names the columns by position as a file's repeated
// header names are named (id, created, ward_id, id_1, created_1, ward), its rows hold every value,
// a filter on a repeated name counts and exports the right rows, and the CSV and NDJSON exports of
// the columns the preview listed give the bytes of the same rows read from a CSV file with that
// header.
TEST(EngineEquivalence, AJoinThatRepeatsNamesKeepsEveryColumnOnEveryPath) {
  test::TempDir dir;
  const auto connector = test::server_connector();
  const std::string tables =
      "CREATE TABLE rn_stays (id integer, created varchar(10), ward_id integer); "
      "CREATE TABLE rn_wards (id integer, created varchar(10), ward varchar(8)); "
      "INSERT INTO rn_stays VALUES (1, '2024-01-01', 10), (2, '2024-01-02', 20), (3, '2024-01-03', 10); "
      "INSERT INTO rn_wards VALUES (10, '2020-05-05', 'North'), (20, '2021-06-06', 'South');";
  const std::string drop = "DROP TABLE IF EXISTS rn_stays; DROP TABLE IF EXISTS rn_wards; ";
  auto& servers = test::DatabaseServers::get();
  ASSERT_TRUE(servers.ready());
  servers.psql(drop + tables);
  servers.mariadb_sql(drop + tables);
  const auto lite = dir / "stays.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(lite.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, tables.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::ofstream(dir / "stays.csv", std::ios::binary)
      << "id,created,ward_id,id,created,ward\n1,2024-01-01,10,10,2020-05-05,North\n2,2024-01-02,20,20,2021-06-06,"
         "South\n3,2024-01-03,10,10,2020-05-05,North\n";

  const std::string query = "SELECT * FROM rn_stays s JOIN rn_wards w ON s.ward_id = w.id ORDER BY s.id";
  const std::vector<std::string> names{"id", "created", "ward_id", "id_1", "created_1", "ward"};
  records::RowFilter south;
  south.enabled = true;
  south.root = records::FilterGroup{};
  south.root->conditions.push_back({"id_1", records::FilterOperator::Eq, "20", std::nullopt});
  const std::pair<std::string, records::DatabaseConfig> engines[] = {
      {"sqlite", test::sqlite_config(lite.string())},
      {"postgresql", test::postgres_config(servers)},
      {"mariadb", test::mariadb_config(servers)},
  };
  std::vector<records::ColumnConfig> columns;
  for (const auto& n : names) columns.push_back(fakes::col(n));

  for (auto format : {OutputFormat::Csv, OutputFormat::Ndjson})
    for (const bool filtered : {false, true}) {
      SCOPED_TRACE(std::string(format == OutputFormat::Csv ? "CSV" : "NDJSON") + (filtered ? ", filtered" : ""));
      ExportRequest base;
      base.output =
          ExportOutput{(dir / "out").string(), format, format == OutputFormat::Csv ? "csv" : "ndjson", true, false};
      base.protection.columns = columns;
      if (filtered) base.filter = south;
      ExportRequest from_file = base;
      from_file.source = CsvFileSource{(dir / "stays.csv").string(), ",", true};
      auto r = run_export(from_file, fakes::fixed_keys(kKey), {}, test::TestServices(connector).view, {});
      ASSERT_TRUE(r.success) << r.message;
      const std::string expected = test::read_file(dir / "out");
      EXPECT_NE(expected.find(filtered ? "South" : "North"), std::string::npos) << expected;
      for (const auto& [engine, config] : engines) {
        SCOPED_TRACE(engine);
        ExportRequest req = base;
        req.source = DatabaseSource{config, std::nullopt, query};
        auto e = run_export(req, fakes::fixed_keys(kKey), {}, test::TestServices(connector).view, {});
        ASSERT_TRUE(e.success) << e.message;
        EXPECT_EQ(test::read_file(dir / "out"), expected);
      }
    }

  for (const auto& [engine, config] : engines) {
    SCOPED_TRACE(engine);
    CancelRegistry registry;
    auto p = database::preview_database_data(registry, {config, std::nullopt, query, std::nullopt, std::nullopt, {}},
                                             connector);
    ASSERT_TRUE(p.success) << p.error_details.value_or("");
    std::vector<std::string> shown;
    for (const auto& c : p.data->columns) shown.push_back(c.name);
    EXPECT_EQ(shown, names);
    ASSERT_EQ(p.data->rows.size(), 3u);
    const json::Value& second = p.data->rows[1];
    const std::pair<const char*, const char*> cells[] = {
        {"id", "2"},    {"created", "2024-01-02"},   {"ward_id", "20"},
        {"id_1", "20"}, {"created_1", "2021-06-06"}, {"ward", "South"}};
    for (const auto& [name, value] : cells) {
      const json::Value* v = second.find(name);
      ASSERT_NE(v, nullptr) << name;
      EXPECT_EQ(v->is_string() ? v->as_string() : json::to_string(*v), value) << name;
    }
    auto filtered =
        database::preview_database_data(registry, {config, std::nullopt, query, std::nullopt, south, {}}, connector);
    ASSERT_TRUE(filtered.success) << filtered.error_details.value_or("");
    EXPECT_EQ(filtered.data->rows.size(), 1u);
    auto counted = database::count_database_rows(registry, {"c", config, std::nullopt, query, south}, connector);
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ(counted->count, 1u);
  }
}

// A query column the database gives no name (an empty alias) is "Column{n}" by its position on
// every path: the preview's columns and rows, a filter on it in the preview and the count, and the
// CSV export of the columns the preview listed, header and all.
TEST(EngineEquivalence, AQueryColumnWithoutANameIsNamedByItsPositionOnEveryPath) {
  test::TempDir dir;
  const auto connector = test::server_connector();
  const auto lite = dir / "wards.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(lite.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE w (id integer, ward text); "
                         "INSERT INTO w VALUES (1, 'North'), (2, 'South'), (3, 'East');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const auto config = test::sqlite_config(lite.string());
  const std::string query = "SELECT id, ward AS \"\", id * 10 AS \" \" FROM w ORDER BY id";
  const std::vector<std::string> names{"id", "Column2", "Column3"};
  records::RowFilter south;
  south.enabled = true;
  south.root = records::FilterGroup{};
  south.root->conditions.push_back({"Column2", records::FilterOperator::Eq, "South", std::nullopt});

  CancelRegistry registry;
  auto p = database::preview_database_data(registry, {config, std::nullopt, query, std::nullopt, std::nullopt, {}},
                                           connector);
  ASSERT_TRUE(p.success) << p.error_details.value_or("");
  std::vector<std::string> shown;
  for (const auto& c : p.data->columns) shown.push_back(c.name);
  EXPECT_EQ(shown, names);
  ASSERT_EQ(p.data->rows.size(), 3u);
  const json::Value* ward = p.data->rows[1].find("Column2");
  ASSERT_NE(ward, nullptr);
  EXPECT_EQ(ward->as_string(), "South");
  auto filtered =
      database::preview_database_data(registry, {config, std::nullopt, query, std::nullopt, south, {}}, connector);
  ASSERT_TRUE(filtered.success) << filtered.error_details.value_or("");
  EXPECT_EQ(filtered.data->rows.size(), 1u);
  auto counted = database::count_database_rows(registry, {"c", config, std::nullopt, query, south}, connector);
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(counted->count, 1u);

  for (const bool with_filter : {false, true}) {
    SCOPED_TRACE(with_filter ? "filtered" : "every row");
    ExportRequest req;
    req.output = ExportOutput{(dir / "out.csv").string(), OutputFormat::Csv, "csv", true, false};
    for (const auto& n : names) req.protection.columns.push_back(fakes::col(n));
    if (with_filter) req.filter = south;
    req.source = DatabaseSource{config, std::nullopt, query};
    auto e = run_export(req, fakes::fixed_keys(kKey), {}, test::TestServices(connector).view, {});
    ASSERT_TRUE(e.success) << e.message;
    EXPECT_EQ(test::read_file(dir / "out.csv"), with_filter
                                                    ? "id,Column2,Column3\n2,South,20\n"
                                                    : "id,Column2,Column3\n1,North,10\n2,South,20\n3,East,30\n");
  }
}
