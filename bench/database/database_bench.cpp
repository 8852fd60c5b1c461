// Preview of 1,000 rows and exact count of a 2,000,000-row table on PostgreSQL, MariaDB and SQLite
// through the program's own commands, next to the databases' own clients counting the same table
// (psql -c "select count(*)", mariadb -e, sqlite3). The database export of a PostgreSQL table and
// the same SQLite table, next to the databases' own fastest ways out of the same rows (psql \copy
// to CSV, sqlite3 -json): PostgreSQL to CSV and NDJSON, in page ranges on every connection and on
// one, a custom query, 2,000,000 and 200,000 rows (memory flat), plain and with two pseudonymised
// NHS-number columns; SQLite with its block conversion limited to 1, 2 and all cores. Each export
// and each client runs in a process of its own: wall time, rows/s, CPU seconds, that process's
// peak resident memory, the machine's load when it started, and (PostgreSQL) the ratio to psql
// \copy of the same rows. The servers are started for the run (tests/support/db-servers.sh);
// KV_BENCH_DB_ROWS sets another table size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "database/operations.h"
#include "export/database_export.h"
#include "export/export_test_support.h"
#include "support/db_configs.h"

namespace {

using namespace kv;
using kv::test::DatabaseServers;

std::uint64_t rows_wanted() {
  const char* n = std::getenv("KV_BENCH_DB_ROWS");
  return n ? std::strtoull(n, nullptr, 10) : 2'000'000;
}
// The small table beside the big one, for memory that stays flat.
std::uint64_t small_rows() { return std::min<std::uint64_t>(rows_wanted(), 200'000); }

struct Fixture {
  DatabaseServers servers;
  std::filesystem::path dir;
  std::string sqlite_path;
  bool ready = false;
  Fixture() {
    servers.start();
    if (!servers.ready()) return;
    const std::string n = std::to_string(rows_wanted());
    servers.psql("DROP TABLE IF EXISTS big; CREATE TABLE big (id int, name text, amount numeric(12,2), seen date);"
                 "INSERT INTO big SELECT g, 'patient ' || g, g * 1.5, DATE '2024-01-01' + (g % 365) FROM generate_series(1, " + n + ") g; ANALYZE big;");
    servers.mariadb_sql("DROP TABLE IF EXISTS big; CREATE TABLE big (id INT, name VARCHAR(40), amount DECIMAL(12,2), seen DATE);"
                        "INSERT INTO big SELECT seq, CONCAT('patient ', seq), seq * 1.5, DATE '2024-01-01' + INTERVAL (seq % 365) DAY "
                        "FROM seq_1_to_" + n + "; ANALYZE TABLE big;");
    char tmpl[] = "/tmp/kv-db-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    sqlite_path = (dir / "big.db").string();
    run("sqlite3 " + DatabaseServers::shell_quote(sqlite_path) +
        " \"CREATE TABLE big (id INTEGER, name TEXT, amount REAL, seen TEXT); WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g "
        "WHERE i < " + n + ") INSERT INTO big SELECT i, 'patient ' || i, i * 1.5, date('2024-01-01', '+' || (i % 365) || ' days') FROM g;\"");
    // The export's table: ten-digit NHS numbers (most fail the check digit, as typos in real extracts do).
    servers.psql("DROP TABLE IF EXISTS patients; CREATE TABLE patients (id int, name text, nhs text, gp_nhs text, seen date, amount numeric(12,2));"
                 "INSERT INTO patients SELECT g, 'patient ' || g, lpad((4000000000 + g * 7)::text, 10, '0'), lpad((9000000000 - g * 3)::text, 10, '0'), "
                 "DATE '2024-01-01' + (g % 365), g * 1.5 FROM generate_series(1, " + n + ") g; ANALYZE patients;"
                 "DROP TABLE IF EXISTS patients_small; CREATE TABLE patients_small AS SELECT * FROM patients WHERE id <= " +
                 std::to_string(small_rows()) + "; ANALYZE patients_small;");
    run("sqlite3 " + DatabaseServers::shell_quote(sqlite_path) +
        " \"CREATE TABLE patients (id INTEGER, name TEXT, nhs TEXT, gp_nhs TEXT, seen TEXT, amount REAL); WITH RECURSIVE g(i) AS "
        "(SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < " + n + ") INSERT INTO patients SELECT i, 'patient ' || i, "
        "printf('%010d', 4000000000 + i * 7), printf('%010d', 9000000000 - i * 3), date('2024-01-01', '+' || (i % 365) || ' days'), "
        "i * 1.5 FROM g;\"");
    ready = true;
  }
  ~Fixture() {
    servers.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static std::string run(const std::string& cmd) { return DatabaseServers::run(cmd); }
  records::DatabaseConfig config(const std::string& db_type) const {
    if (db_type == "sqlite") return kv::test::sqlite_config(sqlite_path);
    return kv::test::server_config(db_type, db_type == "postgresql" ? servers.postgres() : servers.mariadb());
  }
  std::string client_count(const std::string& db_type) const {
    const std::string sql = "select count(*) from big";
    if (db_type == "postgresql") return servers.psql(sql);
    if (db_type == "mysql") return servers.mariadb_sql(sql);
    return run("sqlite3 " + DatabaseServers::shell_quote(sqlite_path) + " " + DatabaseServers::shell_quote(sql));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void Preview1000(benchmark::State& state, const std::string& db_type) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("database servers did not start");
  database::PreviewRequest req{f.config(db_type), "big", std::nullopt, 1000, std::nullopt};
  for (auto _ : state) {
    auto r = database::preview_database_data(req);
    if (!r.success || r.data->total_rows != 1000) return state.SkipWithError(r.error_details.value_or("short preview").c_str());
  }
  state.counters["rows/s"] = benchmark::Counter(1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void ExactCount(benchmark::State& state, const std::string& db_type) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("database servers did not start");
  for (auto _ : state) {
    auto r = database::count_database_rows({"bench", f.config(db_type), "big", std::nullopt, std::nullopt});
    if (!r || r->count != rows_wanted()) return state.SkipWithError(r ? "wrong count" : r.error().c_str());
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows_wanted() * state.iterations()), benchmark::Counter::kIsRate);
}

// The database's own client counting the same table (process start and login included).
void ClientCount(benchmark::State& state, const std::string& db_type) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("database servers did not start");
  for (auto _ : state) {
    if (std::strtoull(f.client_count(db_type).c_str(), nullptr, 10) != rows_wanted()) return state.SkipWithError("client count failed");
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows_wanted() * state.iterations()), benchmark::Counter::kIsRate);
}

using exporter::fakes::col;

// One export of the bench.
struct ExportCase {
  std::string db_type;
  bool small = false;  // the 200,000-row table
  std::string format = "ndjson";
  bool pseudonymised = false;
  unsigned threads = 0;      // converting blocks; 0: every core
  unsigned connections = 0;  // reading a PostgreSQL table; 0: the program's choice
  bool custom_query = false;
};

std::uint64_t rows_of(const ExportCase& c) { return c.small ? small_rows() : rows_wanted(); }

records::DatabaseStreamingExportConfig request(const ExportCase& e) {
  auto& f = fixture();
  records::DatabaseStreamingExportConfig c;
  c.database_config = f.config(e.db_type);
  const std::string table = e.small ? "patients_small" : "patients";
  if (e.custom_query) c.query = "SELECT * FROM " + table;
  else c.table_name = table;
  c.output_file_path = (f.dir / ("out." + e.format)).string();
  c.export_format = e.format;
  c.include_headers = true;
  c.columns = {col("id", records::ColumnType::Integer), col("name"), col("nhs"), col("gp_nhs"), col("seen", records::ColumnType::Date),
               col("amount", records::ColumnType::Decimal)};
  if (e.pseudonymised)
    for (auto* nhs : {&c.columns[2], &c.columns[3]}) {
      nhs->should_pseudonymize = true;
      nhs->anon_pattern = records::AnonPattern::NhsNumber;
    }
  return c;
}

// What one run in a process of its own took: wall and CPU seconds, that process's peak resident
// memory (with its children's), and whether it succeeded.
struct Measured {
  double wall = 0, cpu = 0, peak_mb = 0;
  bool ok = false;
};

Measured in_child(const std::function<bool()>& job) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(job() ? 0 : 1);
  int status = 0;
  rusage u{};
  ::wait4(pid, &status, 0, &u);
  Measured m;
  m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  m.peak_mb = static_cast<double>(u.ru_maxrss) / 1024.0;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

double load_average() {
  double l[1] = {0};
  return ::getloadavg(l, 1) == 1 ? l[0] : -1;
}

// psql \copy of each table, for the ratios.
std::map<bool, double>& psql_wall() {
  static std::map<bool, double> walls;
  return walls;
}

void report(benchmark::State& state, const Measured& m, std::uint64_t rows, double load) {
  state.SetIterationTime(m.wall);
  state.counters["rows/s"] = static_cast<double>(rows) / m.wall;
  state.counters["cpu_s"] = m.cpu;
  state.counters["peak_MB"] = m.peak_mb;
  state.counters["load"] = load;
}

void Export(benchmark::State& state, const ExportCase& e) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("database servers did not start");
  const auto req = request(e);
  exporter::ExportTuning options;
  options.threads = e.threads;
  options.database_read.connections = e.connections;
  for (auto _ : state) {
    const double load = load_average();
    const auto m = in_child([&] {
      auto r = exporter::export_database(req, exporter::fakes::fixed_keys(std::vector<std::uint8_t>(32, 7)), {}, options);
      if (!r.success || r.total_rows_processed != rows_of(e)) std::fprintf(stderr, "export failed: %s\n", r.message.c_str());
      return r.success && r.total_rows_processed == rows_of(e);
    });
    if (!m.ok) return state.SkipWithError("export failed");
    report(state, m, rows_of(e), load);
    if (e.db_type == "postgresql" && psql_wall().contains(e.small)) state.counters["x_psql_copy"] = psql_wall()[e.small] / m.wall;
  }
}

// The databases' own clients writing the same rows (process start, login and the file's fsync
// included).
void ClientExport(benchmark::State& state, const std::string& db_type, bool small) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("database servers did not start");
  const auto& pg = f.servers.postgres();
  const std::string table = small ? "patients_small" : "patients";
  const std::string out = DatabaseServers::shell_quote((f.dir / "client.out").string());
  const std::string cmd =
      db_type == "postgresql"
          ? "PGPASSWORD=" + pg.password + " psql -X -q -h " + pg.host + " -p " + std::to_string(pg.port) + " -U " + pg.user + " -d " + pg.database +
                " -c " + DatabaseServers::shell_quote("\\copy (select * from " + table + ") to " + (f.dir / "client.out").string() + " csv header")
          : "sqlite3 -json " + DatabaseServers::shell_quote(f.sqlite_path) + " 'select * from " + table + "' > " + out;
  for (auto _ : state) {
    const double load = load_average();
    // The client's file made durable, as the export's commit makes its output.
    const auto m = in_child([&] {
      if (std::system(cmd.c_str()) != 0) return false;
      const int fd = ::open((f.dir / "client.out").c_str(), O_RDONLY);
      const bool synced = fd >= 0 && ::fsync(fd) == 0;
      if (fd >= 0) ::close(fd);
      return synced;
    });
    if (!m.ok) return state.SkipWithError("client failed");
    report(state, m, small ? small_rows() : rows_wanted(), load);
    if (db_type == "postgresql") psql_wall()[small] = m.wall;
  }
}

}  // namespace

BENCHMARK_CAPTURE(Preview1000, postgresql, std::string("postgresql"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Preview1000, mariadb, std::string("mysql"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Preview1000, sqlite, std::string("sqlite"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ExactCount, postgresql, std::string("postgresql"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ClientCount, psql, std::string("postgresql"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ExactCount, mariadb, std::string("mysql"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ClientCount, mariadb_cli, std::string("mysql"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ExactCount, sqlite, std::string("sqlite"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ClientCount, sqlite3_cli, std::string("sqlite"))->Unit(benchmark::kMillisecond)->UseRealTime();
#define KV_ONCE ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)
BENCHMARK_CAPTURE(ClientExport, psql_copy_csv_2M, std::string("postgresql"), false) KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_csv_2M, ExportCase{.db_type = "postgresql", .format = "csv"}) KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_csv_2M_one_connection, ExportCase{.db_type = "postgresql", .format = "csv", .connections = 1}) KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_csv_2M_1_core, ExportCase{.db_type = "postgresql", .format = "csv", .threads = 1}) KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_csv_2M_custom_query, ExportCase{.db_type = "postgresql", .format = "csv", .custom_query = true}) KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_ndjson_2M, ExportCase{.db_type = "postgresql"}) KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_ndjson_2M_pseudonymised, ExportCase{.db_type = "postgresql", .pseudonymised = true}) KV_ONCE;
BENCHMARK_CAPTURE(ClientExport, psql_copy_csv_200k, std::string("postgresql"), true) KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_csv_200k, ExportCase{.db_type = "postgresql", .small = true, .format = "csv"}) KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_csv_200k_1_core, ExportCase{.db_type = "postgresql", .small = true, .format = "csv", .threads = 1}) KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_ndjson_200k, ExportCase{.db_type = "postgresql", .small = true}) KV_ONCE;
BENCHMARK_CAPTURE(Export, sqlite_plain, ExportCase{.db_type = "sqlite"}) KV_ONCE;
BENCHMARK_CAPTURE(Export, sqlite_pseudonymised, ExportCase{.db_type = "sqlite", .pseudonymised = true}) KV_ONCE;
BENCHMARK_CAPTURE(ClientExport, sqlite3_json, std::string("sqlite"), false) KV_ONCE;
// Conversion speed-up: the pseudonymised export with 1 and 2 cores converting blocks (all cores: above).
BENCHMARK_CAPTURE(Export, sqlite_pseudonymised_1_core, ExportCase{.db_type = "sqlite", .pseudonymised = true, .threads = 1}) KV_ONCE;
BENCHMARK_CAPTURE(Export, sqlite_pseudonymised_2_cores, ExportCase{.db_type = "sqlite", .pseudonymised = true, .threads = 2}) KV_ONCE;
