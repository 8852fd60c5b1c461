// Preview of 1,000 rows and exact count of a 2,000,000-row table on PostgreSQL, MariaDB and SQLite
// through the program's own commands, next to the databases' own clients counting the same table
// (psql -c "select count(*)", mariadb -e, sqlite3). The database export of the same 2,000,000-row
// and 200,000-row (memory flat) table on every engine, each next to that engine's own command-line
// client writing the same rows: PostgreSQL to CSV beside psql \copy ... CSV and to NDJSON beside
// psql \copy of row_to_json, in page ranges on every connection and on one, a custom query, plain
// and with two pseudonymised NHS-number columns; MariaDB to CSV beside mariadb --batch and to NDJSON
// beside mariadb printing one JSON_OBJECT per row; SQLite to CSV beside sqlite3 -csv and to NDJSON
// beside sqlite3 -json, with its block conversion limited to 1, 2 and all cores; SQL Server through
// the TDS stand-in (its rows made on demand in this process, so the numbers are the client side's)
// to CSV beside freebcp queryout in character mode. Each export and each client runs in a process
// of its own and its output file is synced: wall time, rows/s, CPU seconds, that process's peak
// resident memory (with its children's), the machine's load when it started, the share of the
// processors' time other work took meanwhile (others_%), the server's processor time
// (server_cpu_s: PostgreSQL's and MariaDB's processes), and the ratios to the client of the same
// engine, format and table (x_psql_copy, x_psql_row_to_json, x_mariadb_batch, x_mariadb_json,
// x_sqlite3_csv, x_sqlite3_json, x_freebcp_out: export wall / client wall, below 1 when the export
// is faster; x_server_cpu: the server's processor time for the export over that for the client).
// An export with goals is followed by a line that judges it, or says that other work took too
// much of the processors for the comparison to hold. Run it under `taskset -c 6,7` for the two-core
// figures: the servers it starts run on the same two processors. The servers are started for
// the run (tests/support/db-servers.sh); KV_BENCH_DB_ROWS sets another table size. And the
// latency of a 10-row preview of the table and of a custom query over it, which the query's
// read-only transaction and the server's reading of it add to.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/child_run.h"
#include "database/source_commands.h"
#include "export/database_export.h"
#include "export/export_test_support.h"
#include "support/db_configs.h"
#include "support/server_connector.h"
#include "support/tds_stand_in.h"
#include "support/test_services.h"

namespace {

using namespace kv;
using kv::test::DatabaseServers;
namespace tds = kv::test::tds;

std::uint64_t rows_wanted() {
  const char* n = std::getenv("KV_BENCH_DB_ROWS");
  return n ? std::strtoull(n, nullptr, 10) : 2'000'000;
}
// The small table beside the big one, for memory that stays flat.
std::uint64_t small_rows() { return std::min<std::uint64_t>(rows_wanted(), 200'000); }

struct Fixture {
  DatabaseServers& servers = DatabaseServers::get();
  // What the commands and exports open their sessions through, and the registries they are kept in.
  std::shared_ptr<database::Connector> connector = kv::test::server_connector();
  CancelRegistry previews, counts;
  std::filesystem::path dir;
  std::string sqlite_path;
  bool ready = false;
  Fixture() {
    if (!servers.ready()) return;
    const std::string n = std::to_string(rows_wanted());
    servers.psql(
        "DROP TABLE IF EXISTS big; CREATE TABLE big (id int, name text, amount numeric(12,2), seen date);"
        "INSERT INTO big SELECT g, 'patient ' || g, g * 1.5, DATE '2024-01-01' + (g % 365) FROM generate_series(1, " +
        n + ") g; ANALYZE big;");
    servers.mariadb_sql(
        "DROP TABLE IF EXISTS big; CREATE TABLE big (id INT, name VARCHAR(40), amount DECIMAL(12,2), seen DATE);"
        "INSERT INTO big SELECT seq, CONCAT('patient ', seq), seq * 1.5, DATE '2024-01-01' + INTERVAL (seq % 365) DAY "
        "FROM seq_1_to_" +
        n + "; ANALYZE TABLE big;");
    char tmpl[] = "/tmp/kv-db-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    sqlite_path = (dir / "big.db").string();
    run("sqlite3 " + DatabaseServers::shell_quote(sqlite_path) +
        " \"CREATE TABLE big (id INTEGER, name TEXT, amount REAL, seen TEXT); WITH RECURSIVE g(i) AS (SELECT 1 UNION "
        "ALL SELECT i + 1 FROM g "
        "WHERE i < " +
        n +
        ") INSERT INTO big SELECT i, 'patient ' || i, i * 1.5, date('2024-01-01', '+' || (i % 365) || ' days') FROM "
        "g;\"");
    // The export's table: ten-digit NHS numbers (most fail the check digit, as typos in real extracts do).
    servers.psql(
        "DROP TABLE IF EXISTS patients; CREATE TABLE patients (id int, name text, nhs text, gp_nhs text, seen date, "
        "amount numeric(12,2));"
        "INSERT INTO patients SELECT g, 'patient ' || g, lpad((4000000000 + g * 7)::text, 10, '0'), lpad((9000000000 - "
        "g * 3)::text, 10, '0'), "
        "DATE '2024-01-01' + (g % 365), g * 1.5 FROM generate_series(1, " +
        n +
        ") g;"
        "DROP TABLE IF EXISTS patients_small; CREATE TABLE patients_small AS SELECT * FROM patients WHERE id <= " +
        std::to_string(small_rows()) + ";");
    // Vacuumed now, so that neither the first reader pays for the rows' hint bits nor a vacuum
    // of the new tables runs beside a measured one.
    servers.psql("VACUUM ANALYZE patients");
    servers.psql("VACUUM ANALYZE patients_small");
    servers.mariadb_sql(
        "DROP TABLE IF EXISTS patients; CREATE TABLE patients (id INT, name VARCHAR(40), nhs VARCHAR(10), gp_nhs "
        "VARCHAR(10), seen DATE, "
        "amount DECIMAL(12,2)); INSERT INTO patients SELECT seq, CONCAT('patient ', seq), LPAD(4000000000 + seq * 7, "
        "10, '0'), "
        "LPAD(9000000000 - seq * 3, 10, '0'), DATE '2024-01-01' + INTERVAL (seq % 365) DAY, seq * 1.5 FROM seq_1_to_" +
        n +
        "; ANALYZE TABLE patients; DROP TABLE IF EXISTS patients_small; CREATE TABLE patients_small AS SELECT * FROM "
        "patients WHERE id <= " +
        std::to_string(small_rows()) + "; ANALYZE TABLE patients_small;");
    run("sqlite3 " + DatabaseServers::shell_quote(sqlite_path) +
        " \"CREATE TABLE patients (id INTEGER, name TEXT, nhs TEXT, gp_nhs TEXT, seen TEXT, amount REAL); WITH "
        "RECURSIVE g(i) AS "
        "(SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < " +
        n +
        ") INSERT INTO patients SELECT i, 'patient ' || i, "
        "printf('%010d', 4000000000 + i * 7), printf('%010d', 9000000000 - i * 3), date('2024-01-01', '+' || (i % 365) "
        "|| ' days'), "
        "i * 1.5 FROM g; CREATE TABLE patients_small AS SELECT * FROM patients WHERE id <= " +
        std::to_string(small_rows()) + ";\"");
    serve_sqlserver_tables();
    // The servers' main processes: PostgreSQL's is the parent of a session's, MariaDB's names itself.
    postgres_pid = parent_of(std::strtol(servers.psql("SELECT pg_backend_pid()").c_str(), nullptr, 10));
    const std::string pid_file = servers.mariadb_sql("SELECT @@pid_file");
    std::ifstream(pid_file.substr(0, pid_file.find('\n'))) >> mariadb_pid;
    ready = true;
  }
  long postgres_pid = 0, mariadb_pid = 0;
  // The fields of /proc/PID/stat after the process's name, from the state (field 3) on: none
  // where the process is gone.
  static std::vector<std::string> stat_fields(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(stat.substr(close + 2));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
  }
  static long parent_of(long pid) {
    const auto fields = stat_fields(pid);
    return fields.size() > 1 ? std::strtol(fields[1].c_str(), nullptr, 10) : 0;
  }
  // Processor seconds a process and its children have used, the children it has reaped
  // included (a PostgreSQL session's process once it has ended): 0 where it cannot be read.
  static double tree_cpu_seconds(long pid) {
    if (pid <= 0) return 0;
    auto times = [](long p) {
      const auto fields = stat_fields(p);
      double sum = 0;
      for (int i = 14; i <= 17 && i - 3 < static_cast<int>(fields.size()); ++i)  // utime, stime, cutime, cstime
        sum += std::strtod(fields[i - 3].c_str(), nullptr);
      return sum / static_cast<double>(::sysconf(_SC_CLK_TCK));
    };
    double total = times(pid);
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (long child; children >> child;) total += times(child);
    return total;
  }
  // The server's processor time so far; 0 for engines whose server is not a process of its own here.
  double server_cpu_seconds(const std::string& db_type) const {
    if (db_type == "postgresql") return tree_cpu_seconds(postgres_pid);
    if (db_type == "mysql") return tree_cpu_seconds(mariadb_pid);
    return 0;
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  static std::string run(const std::string& cmd) { return DatabaseServers::run(cmd); }
  // SQL Server is the TDS stand-in: the same two tables, declared in its catalogue and their rows
  // made on demand (nothing held), for the program's export and for freebcp alike.
  std::unique_ptr<tds::Server> sqlserver;
  void serve_sqlserver_tables() {
    tds::ServerOptions o;
    o.keep_rows = false;
    o.log_text_limit = 256;
    sqlserver = std::make_unique<tds::Server>(o);
    for (const auto& [table, rows] :
         {std::pair<std::string, std::uint64_t>{"patients", rows_wanted()}, {"patients_small", small_rows()}}) {
      (void)sqlserver->execute("CREATE TABLE " + table +
                               " (id INT NULL, name NVARCHAR(40) NULL, nhs VARCHAR(10) NULL, gp_nhs VARCHAR(10) NULL, "
                               "seen DATE NULL, amount DECIMAL(12,2) NULL)");
      const std::vector<tds::Column> columns = {{"id", "int"},          {"name", "nvarchar(40)"},
                                                {"nhs", "varchar(10)"}, {"gp_nhs", "varchar(10)"},
                                                {"seen", "date"},       {"amount", "decimal(12,2)"}};
      sqlserver->on(
          tds::Match::regex("(?i)^\\s*SELECT (?!COUNT).*FROM (\\[?dbo\\]?\\.)?\\[?" + table + "\\]?\\s*;?\\s*$"),
          tds::Answer::generated(columns, rows, [](std::uint64_t i, tds::Row& row) {
            const long long g = static_cast<long long>(i) + 1;
            char nhs[24], gp[24];
            std::snprintf(nhs, sizeof nhs, "%010lld", 4000000000LL + g * 7);
            std::snprintf(gp, sizeof gp, "%010lld", 9000000000LL - g * 3);
            row[0] = g;
            row[1] = "patient " + std::to_string(g);
            row[2] = std::string(nhs);
            row[3] = std::string(gp);
            row[4] = tds::Value::date(738885 + static_cast<std::int32_t>(g % 365));  // 2024-01-01 onwards
            row[5] = tds::Value::decimal(static_cast<__int128>(g) * 150, 2);
          }));
      sqlserver->on(
          tds::Match::regex("(?i)COUNT.*FROM \\(SELECT \\* FROM (\\[?dbo\\]?\\.)?\\[?" + table + "\\]?\\s*\\)"),
          tds::Answer::scalar("row_count", "int", static_cast<long long>(rows)));
    }
  }
  records::DatabaseConfig config(const std::string& db_type) const {
    if (db_type == "sqlite") return kv::test::sqlite_config(sqlite_path);
    if (db_type == "sqlserver") return kv::test::sqlserver_config(sqlserver->port());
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
    auto r = database::preview_database_data(f.previews, req, f.connector);
    if (!r.success || r.data->total_rows != 1000)
      return state.SkipWithError(r.error_details.value_or("short preview").c_str());
  }
  state.counters["rows/s"] =
      benchmark::Counter(1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The latency of a small preview (10 rows) of the table and of a custom query reading the same rows:
// the query's preview adds its read-only transaction and the server's reading of it (PostgreSQL's
// catalogue query and plan, SQLite's prepare under the authorizer).
void PreviewLatency(benchmark::State& state, const std::string& db_type, bool custom_query) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("database servers did not start");
  std::optional<std::string> table, query;
  if (custom_query)
    query = "SELECT b.id, b.name, upper(b.name) AS upper_name, b.seen + 1 AS next FROM big b WHERE b.amount > 0";
  else
    table = "big";
  database::PreviewRequest req{f.config(db_type), table, query, 10, std::nullopt};
  for (auto _ : state) {
    auto r = database::preview_database_data(f.previews, req, f.connector);
    if (!r.success || r.data->total_rows != 10)
      return state.SkipWithError(r.error_details.value_or("short preview").c_str());
  }
}

void ExactCount(benchmark::State& state, const std::string& db_type) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("database servers did not start");
  for (auto _ : state) {
    auto r = database::count_database_rows(f.counts, {"bench", f.config(db_type), "big", std::nullopt, std::nullopt},
                                           f.connector);
    if (!r || r->count != rows_wanted()) return state.SkipWithError(r ? "wrong count" : r.error().c_str());
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows_wanted() * state.iterations()), benchmark::Counter::kIsRate);
}

// The database's own client counting the same table (process start and login included).
void ClientCount(benchmark::State& state, const std::string& db_type) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("database servers did not start");
  for (auto _ : state) {
    if (std::strtoull(f.client_count(db_type).c_str(), nullptr, 10) != rows_wanted())
      return state.SkipWithError("client count failed");
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows_wanted() * state.iterations()), benchmark::Counter::kIsRate);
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
  double time_goal = 0;        // at most this many times the client's wall time (0: none)
  double server_cpu_goal = 0;  // the server's processor time at most this many times the client's (0: none)
};

std::uint64_t rows_of(const ExportCase& c) { return c.small ? small_rows() : rows_wanted(); }

records::DatabaseStreamingExportConfig request(const ExportCase& e) {
  auto& f = fixture();
  records::DatabaseStreamingExportConfig c;
  c.database_config = f.config(e.db_type);
  const std::string table = e.small ? "patients_small" : "patients";
  if (e.custom_query)
    c.query = "SELECT * FROM " + table;
  else
    c.table_name = table;
  c.output_file_path = (f.dir / ("out." + e.format)).string();
  c.export_format = e.format;
  c.include_headers = true;
  c.columns = {col("id", records::ColumnType::Integer),
               col("name"),
               col("nhs"),
               col("gp_nhs"),
               col("seen", records::ColumnType::Date),
               col("amount", records::ColumnType::Decimal)};
  if (e.pseudonymised)
    for (auto* nhs : {&c.columns[2], &c.columns[3]}) {
      nhs->should_pseudonymize = true;
      nhs->anon_pattern = records::AnonPattern::NhsNumber;
    }
  return c;
}

// Each engine's own client writing the same rows in the same format: its counter's name, its
// wall time, the server's processor time for it and the share other work took, by engine,
// format and table; the export beside it prints export wall / anchor wall.
struct Anchor {
  std::string counter;
  double wall = 0;
  double server_cpu = 0;
  double others = 0;
};
std::string anchor_key(const std::string& db_type, const std::string& format, bool small) {
  return db_type + "/" + format + (small ? "/small" : "/big");
}
std::map<std::string, Anchor>& anchors() {
  static std::map<std::string, Anchor> walls;
  return walls;
}

// One run measured: the run itself, the server's processor time for it and the share of the
// processors' time other work took meanwhile.
struct Measured {
  bench::Outcome run;
  double server_cpu = 0;
  double others = 0;
  double load = 0;
};

Measured measure_run(const std::string& db_type, const std::function<bool()>& work) {
  auto& f = fixture();
  Measured m;
  m.load = bench::load_average();
  const double server_before = f.server_cpu_seconds(db_type);
  const bench::OtherWork others(bench::allowed_cpus());
  m.run = bench::measure(work);
  // A session's server process may still be ending: its time is counted once it has.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  m.server_cpu = f.server_cpu_seconds(db_type) - server_before;
  m.others = others.share(m.run.cpu_seconds + m.server_cpu);
  return m;
}

void report(benchmark::State& state, const Measured& m, std::uint64_t rows) {
  state.SetIterationTime(m.run.seconds);
  state.counters["rows/s"] = static_cast<double>(rows) / m.run.seconds;
  state.counters["cpu_s"] = m.run.cpu_seconds;
  state.counters["peak_MB"] = static_cast<double>(m.run.peak_kb) / 1024.0;
  state.counters["load"] = m.load;
  state.counters["others_%"] = 100 * m.others;
  if (m.server_cpu > 0) state.counters["server_cpu_s"] = m.server_cpu;
}

// The judgement of an export against its client: its time and its server's processor time as
// ratios to the client's and the goals, or void where other work took too much of the processors
// during either run.
void judge(const std::string& name, const ExportCase& e, const Measured& m, const Anchor& a) {
  if (e.time_goal == 0) return;
  std::string line = "  " + name + ": ";
  char part[200];
  std::snprintf(part, sizeof part, "%.2fx the client's time (goal: at most %.2fx)", m.run.seconds / a.wall,
                e.time_goal);
  line += part;
  const bool time_ok = m.run.seconds <= e.time_goal * a.wall;
  bool cpu_ok = true;
  if (e.server_cpu_goal > 0 && a.server_cpu > 0) {
    std::snprintf(part, sizeof part, ", server CPU %.2f s = %.2fx the client's %.2f s (goal: at most %.2fx)",
                  m.server_cpu, m.server_cpu / a.server_cpu, a.server_cpu, e.server_cpu_goal);
    line += part;
    cpu_ok = m.server_cpu <= e.server_cpu_goal * a.server_cpu;
  }
  const double others = std::max(m.others, a.others);
  if (others > bench::kOthersVoid)
    std::snprintf(part, sizeof part, " void: other work took %.0f%% of the processors' time", 100 * others);
  else
    std::snprintf(part, sizeof part, " %s", time_ok && cpu_ok ? "ok" : "MISSED");
  line += part;
  std::snprintf(part, sizeof part, "; load %.1f, other work %.0f%% / %.0f%%\n", m.load, 100 * m.others, 100 * a.others);
  line += part;
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

void Export(benchmark::State& state, const ExportCase& e) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("database servers did not start");
  const auto req = request(e);
  exporter::ExportTuning options;
  options.threads = e.threads;
  options.database_read.connections = e.connections;
  for (auto _ : state) {
    // No run pays for freeing the file an earlier run left under the same name.
    std::filesystem::remove(req.output_file_path);
    ::sync();
    const auto m = measure_run(e.db_type, [&] {
      auto r = exporter::export_database(req, exporter::fakes::fixed_keys(std::vector<std::uint8_t>(32, 7)), {},
                                         test::TestServices(f.connector).view, options);
      if (!r.success || r.total_rows_processed != rows_of(e))
        std::fprintf(stderr, "export failed: %s\n", r.message.c_str());
      return r.success && r.total_rows_processed == rows_of(e);
    });
    if (!m.run.ok) return state.SkipWithError("export failed");
    report(state, m, rows_of(e));
    if (auto a = anchors().find(anchor_key(e.db_type, e.format, e.small)); a != anchors().end()) {
      state.counters[a->second.counter] = m.run.seconds / a->second.wall;
      if (a->second.server_cpu > 0 && m.server_cpu > 0)
        state.counters["x_server_cpu"] = m.server_cpu / a->second.server_cpu;
      judge(e.db_type + " to " + e.format + ", " + std::to_string(rows_of(e)) + " rows", e, m, a->second);
    }
  }
}

// One client run: the engine, the format its output stands beside, and the table.
struct ClientCase {
  std::string db_type;
  std::string format = "csv";
  bool small = false;
};

// The command writing `out` and the ratio's counter: psql \copy to CSV, or of row_to_json for
// NDJSON; mariadb --batch (tab-separated), or one JSON_OBJECT per line for NDJSON; sqlite3 -csv
// and -json; freebcp out of the SQL Server stand-in in character mode.
std::pair<std::string, std::string> client_command(const ClientCase& c, const std::string& out) {
  auto& f = fixture();
  const std::string table = c.small ? "patients_small" : "patients";
  const std::string q_out = DatabaseServers::shell_quote(out);
  const bool json = c.format == "ndjson";
  if (c.db_type == "postgresql") {
    const auto& pg = f.servers.postgres();
    const std::string copy = json ? "\\copy (select row_to_json(t) from " + table + " t) to " + out
                                  : "\\copy (select * from " + table + ") to " + out + " csv header";
    return {"PGPASSWORD=" + pg.password + " psql -X -q -h " + pg.host + " -p " + std::to_string(pg.port) + " -U " +
                pg.user + " -d " + pg.database + " -c " + DatabaseServers::shell_quote(copy),
            json ? "x_psql_row_to_json" : "x_psql_copy"};
  }
  if (c.db_type == "mysql") {
    const auto& my = f.servers.mariadb();
    const std::string sql = json ? "select json_object('id', id, 'name', name, 'nhs', nhs, 'gp_nhs', gp_nhs, 'seen', "
                                   "seen, 'amount', amount) from " +
                                       table
                                 : "select * from " + table;
    return {"mariadb --no-defaults --batch --quick" + std::string(json ? " --raw -N" : "") + " -h " + my.host + " -P " +
                std::to_string(my.port) + " -u " + my.user + " -p" + my.password + " " + my.database + " -e " +
                DatabaseServers::shell_quote(sql) + " > " + q_out,
            json ? "x_mariadb_json" : "x_mariadb_batch"};
  }
  if (c.db_type == "sqlite")
    return {"sqlite3 " + std::string(json ? "-json " : "-csv -header ") + DatabaseServers::shell_quote(f.sqlite_path) +
                " 'select * from " + table + "' > " + q_out,
            json ? "x_sqlite3_json" : "x_sqlite3_csv"};
  return {"freebcp 'SELECT * FROM " + table + "' queryout " + q_out +
              " -S 127.0.0.1:" + std::to_string(f.sqlserver->port()) + " -U sa -P 'StandIn1!' -c -t , -b 100000 > " +
              DatabaseServers::shell_quote(out + ".log") + " 2>&1",
          "x_freebcp_out"};
}

std::uint64_t rows_of(const ClientCase& c) { return c.small ? small_rows() : rows_wanted(); }

std::uint64_t lines_in(const std::string& path) {
  std::uint64_t n = 0;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[1 << 16];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;)
      n += static_cast<std::uint64_t>(std::count(buf, buf + got, '\n'));
    std::fclose(f);
  }
  return n;
}

// The databases' own clients writing the same rows (process start, login and the file's fsync
// included).
void ClientExport(benchmark::State& state, const ClientCase& c) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("database servers did not start");
  const std::string out = (f.dir / "client.out").string();
  const auto [cmd, counter] = client_command(c, out);
  for (auto _ : state) {
    std::filesystem::remove(out);
    ::sync();
    // The client's file made durable, as the export's commit makes its output.
    const auto m = measure_run(c.db_type, [&] {
      if (std::system(cmd.c_str()) != 0) return false;
      const int fd = ::open(out.c_str(), O_RDONLY);
      const bool synced = fd >= 0 && ::fsync(fd) == 0;
      if (fd >= 0) ::close(fd);
      return synced;
    });
    if (!m.run.ok) return state.SkipWithError(("client failed: " + cmd.substr(0, cmd.find(' '))).c_str());
    // A client that stopped early must not pass for a fast one: a line (at least) per row.
    if (lines_in(out) < rows_of(c))
      return state.SkipWithError(("client wrote too few rows: " + cmd.substr(0, cmd.find(' '))).c_str());
    report(state, m, rows_of(c));
    anchors()[anchor_key(c.db_type, c.format, c.small)] = {counter, m.run.seconds, m.server_cpu, m.others};
  }
}

}  // namespace

BENCHMARK_CAPTURE(Preview1000, postgresql, std::string("postgresql"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Preview1000, mariadb, std::string("mysql"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Preview1000, sqlite, std::string("sqlite"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PreviewLatency, postgresql_table, std::string("postgresql"), false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(PreviewLatency, postgresql_query, std::string("postgresql"), true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(PreviewLatency, sqlite_table, std::string("sqlite"), false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(PreviewLatency, sqlite_query, std::string("sqlite"), true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ExactCount, postgresql, std::string("postgresql"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ClientCount, psql, std::string("postgresql"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ExactCount, mariadb, std::string("mysql"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ClientCount, mariadb_cli, std::string("mysql"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ExactCount, sqlite, std::string("sqlite"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ClientCount, sqlite3_cli, std::string("sqlite"))->Unit(benchmark::kMillisecond)->UseRealTime();
#define KV_ONCE ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)
BENCHMARK_CAPTURE(ClientExport, psql_copy_csv_2M, ClientCase{"postgresql"}) KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_csv_2M,
                  ExportCase{.db_type = "postgresql", .format = "csv", .time_goal = 1.1, .server_cpu_goal = 1.3})
KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_csv_2M_one_connection,
                  ExportCase{.db_type = "postgresql", .format = "csv", .connections = 1})
KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_csv_2M_1_core, ExportCase{.db_type = "postgresql", .format = "csv", .threads = 1})
KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_csv_2M_custom_query,
                  ExportCase{.db_type = "postgresql", .format = "csv", .custom_query = true})
KV_ONCE;
BENCHMARK_CAPTURE(ClientExport, psql_row_to_json_2M, ClientCase{"postgresql", "ndjson"}) KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_ndjson_2M, ExportCase{.db_type = "postgresql"}) KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_ndjson_2M_pseudonymised,
                  ExportCase{.db_type = "postgresql", .pseudonymised = true})
KV_ONCE;
BENCHMARK_CAPTURE(ClientExport, psql_copy_csv_200k, ClientCase{"postgresql", "csv", true}) KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_csv_200k, ExportCase{.db_type = "postgresql", .small = true, .format = "csv"})
KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_csv_200k_1_core,
                  ExportCase{.db_type = "postgresql", .small = true, .format = "csv", .threads = 1})
KV_ONCE;
BENCHMARK_CAPTURE(ClientExport, psql_row_to_json_200k, ClientCase{"postgresql", "ndjson", true}) KV_ONCE;
BENCHMARK_CAPTURE(Export, postgresql_ndjson_200k, ExportCase{.db_type = "postgresql", .small = true}) KV_ONCE;
BENCHMARK_CAPTURE(ClientExport, mariadb_batch_2M, ClientCase{"mysql"}) KV_ONCE;
BENCHMARK_CAPTURE(Export, mariadb_csv_2M, ExportCase{.db_type = "mysql", .format = "csv", .time_goal = 1.1}) KV_ONCE;
BENCHMARK_CAPTURE(ClientExport, mariadb_json_object_2M, ClientCase{"mysql", "ndjson"}) KV_ONCE;
BENCHMARK_CAPTURE(Export, mariadb_ndjson_2M, ExportCase{.db_type = "mysql"}) KV_ONCE;
BENCHMARK_CAPTURE(ClientExport, mariadb_batch_200k, ClientCase{"mysql", "csv", true}) KV_ONCE;
BENCHMARK_CAPTURE(Export, mariadb_csv_200k, ExportCase{.db_type = "mysql", .small = true, .format = "csv"}) KV_ONCE;
BENCHMARK_CAPTURE(ClientExport, mariadb_json_object_200k, ClientCase{"mysql", "ndjson", true}) KV_ONCE;
BENCHMARK_CAPTURE(Export, mariadb_ndjson_200k, ExportCase{.db_type = "mysql", .small = true}) KV_ONCE;
BENCHMARK_CAPTURE(ClientExport, sqlite3_csv_2M, ClientCase{"sqlite"}) KV_ONCE;
BENCHMARK_CAPTURE(Export, sqlite_csv_2M, ExportCase{.db_type = "sqlite", .format = "csv"}) KV_ONCE;
BENCHMARK_CAPTURE(ClientExport, sqlite3_json_2M, ClientCase{"sqlite", "ndjson"}) KV_ONCE;
BENCHMARK_CAPTURE(Export, sqlite_plain, ExportCase{.db_type = "sqlite"}) KV_ONCE;
BENCHMARK_CAPTURE(Export, sqlite_pseudonymised, ExportCase{.db_type = "sqlite", .pseudonymised = true}) KV_ONCE;
// Conversion speed-up: the pseudonymised export with 1 and 2 cores converting blocks (all cores: above).
BENCHMARK_CAPTURE(Export, sqlite_pseudonymised_1_core,
                  ExportCase{.db_type = "sqlite", .pseudonymised = true, .threads = 1})
KV_ONCE;
BENCHMARK_CAPTURE(Export, sqlite_pseudonymised_2_cores,
                  ExportCase{.db_type = "sqlite", .pseudonymised = true, .threads = 2})
KV_ONCE;
BENCHMARK_CAPTURE(ClientExport, sqlite3_csv_200k, ClientCase{"sqlite", "csv", true}) KV_ONCE;
BENCHMARK_CAPTURE(Export, sqlite_csv_200k, ExportCase{.db_type = "sqlite", .small = true, .format = "csv"}) KV_ONCE;
BENCHMARK_CAPTURE(ClientExport, sqlite3_json_200k, ClientCase{"sqlite", "ndjson", true}) KV_ONCE;
BENCHMARK_CAPTURE(Export, sqlite_ndjson_200k, ExportCase{.db_type = "sqlite", .small = true}) KV_ONCE;
// SQL Server through the TDS stand-in (rows made on demand by the stand-in in this process).
BENCHMARK_CAPTURE(ClientExport, freebcp_out_stand_in_2M, ClientCase{"sqlserver"}) KV_ONCE;
BENCHMARK_CAPTURE(Export, sqlserver_csv_stand_in_2M, ExportCase{.db_type = "sqlserver", .format = "csv"}) KV_ONCE;
BENCHMARK_CAPTURE(ClientExport, freebcp_out_stand_in_200k, ClientCase{"sqlserver", "csv", true}) KV_ONCE;
BENCHMARK_CAPTURE(Export, sqlserver_csv_stand_in_200k,
                  ExportCase{.db_type = "sqlserver", .small = true, .format = "csv"})
KV_ONCE;
