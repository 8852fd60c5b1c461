// What the check of a custom PostgreSQL query costs: a preview, a count and a CSV export of a query
// with a 10,000-value and a 100,000-value IN list (the shape whose check cost most; the preview
// also of 100,000 quoted texts, which the server types as parameters first), each in a
// process of its own, beside psql running the statement the preview sends (its 100 rows), the
// count, and COPY of the query to CSV. Each line gives the wall time, the CPU time and the peak
// resident memory, the ratio to psql's time (x_psql: goal at most 1.5 at 10,000 values; at
// 100,000, 2.5 for counts and exports and 3 for previews; peak memory under 100 MB) and the
// memory above a preview of a
// one-value list as a multiple of the query's text (x_text). The server is started for the run
// (tests/support/db-servers.sh). The key of `listed` is an int, whose IN list the server keeps as
// plain constants; `wide` is keyed by a bigint, where each listed value sits under a cast.
// Counts are anchored by psql running the count over the query.
//
// `custom_query_check_bench one PATH N` runs one case in this process and nothing else, against the
// servers of KV_PG_* and KV_MY_* (db-servers.sh start's lines) where the tables are made already
// (`custom_query_check_bench setup`): PATH is preview, quoted, wide, count or export. With
// `psql` before PATH (`one psql preview N`) it prints the statement psql runs for that case
// instead, so that an outside timer can run the two side by side.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <iostream>

#include "common/child_run.h"
#include "database/source_commands.h"
#include "env/env.h"
#include "export/database_export.h"
#include "export/export_test_support.h"
#include "support/db_configs.h"
#include "support/server_connector.h"
#include "support/test_services.h"

namespace {

using namespace kv;
using kv::test::DatabaseServers;

struct Fixture {
  DatabaseServers& servers = DatabaseServers::get();
  std::shared_ptr<database::Connector> connector = kv::test::server_connector();
  CancelRegistry previews, counts;
  std::filesystem::path dir;
  bool ready = false;
  explicit Fixture(bool make = true) {
    if (!servers.ready()) return;
    if (make) setup();
    char tmpl[] = "/tmp/kv-check-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ready = true;
  }
  void setup() {
    servers.psql(
        "DROP TABLE IF EXISTS listed; CREATE TABLE listed (id int PRIMARY KEY, nhs text); INSERT INTO listed SELECT g, "
        "lpad((4000000000 + g * 7)::text, 10, '0') FROM generate_series(1, 200000) g");
    servers.psql(
        "DROP TABLE IF EXISTS wide; CREATE TABLE wide (id bigint PRIMARY KEY, nhs text); INSERT INTO wide SELECT g, "
        "lpad((4000000000 + g * 7)::text, 10, '0') FROM generate_series(1, 200000) g");
    servers.psql("VACUUM ANALYZE listed");
    servers.psql("VACUUM ANALYZE wide");
  }
  records::DatabaseConfig config() const { return kv::test::postgres_config(servers); }
};

bool& made_tables() {
  static bool make = true;
  return make;
}
Fixture& fixture() {
  static Fixture f(made_tables());
  return f;
}

// The query with `n` listed values: ids, or (`quoted`) NHS numbers as quoted texts, which the
// server types as parameters first; (`wide`) ids of the bigint key, each under a cast.
std::string listed_query(int n, bool quoted = false, bool wide = false) {
  std::string q = quoted ? "SELECT id, nhs FROM listed WHERE nhs IN ("
                  : wide ? "SELECT id, nhs FROM wide WHERE id IN ("
                         : "SELECT id, nhs FROM listed WHERE id IN (";
  for (int i = 1; i <= n; ++i) {
    const std::string id = std::to_string(i * 2);
    if (quoted) {
      const std::string nhs = std::to_string(4000000000LL + i * 2 * 7);
      q += (i == 1 ? "'" : ", '") + std::string(10 - std::min<std::size_t>(10, nhs.size()), '0') + nhs + "'";
    } else {
      q += (i == 1 ? "" : ", ") + id;
    }
  }
  return q + ")";
}

// psql's wall per list size and path, the anchors of the ratios.
std::map<std::string, double>& psql_walls() {
  static std::map<std::string, double> walls;
  return walls;
}
// The peak memory of a preview of a one-value list: what the program takes whatever the query.
long& base_peak_kb() {
  static long kb = 0;
  return kb;
}

void report(benchmark::State& state, const bench::Outcome& o, const std::string& anchor, std::size_t text) {
  state.SetIterationTime(o.seconds);
  state.counters["cpu_s"] = o.cpu_seconds;
  state.counters["sys_s"] = o.system_seconds;
  state.counters["peak_MB"] = static_cast<double>(o.peak_kb) / 1024.0;
  state.counters["load"] = bench::load_average();
  if (auto a = psql_walls().find(anchor); a != psql_walls().end() && a->second > 0)
    state.counters["x_psql"] = o.seconds / a->second;
  if (text > 0 && base_peak_kb() > 0)
    state.counters["x_text"] =
        static_cast<double>(std::max(0L, o.peak_kb - base_peak_kb())) * 1024.0 / static_cast<double>(text);
}

// The statement psql runs for a case: the preview's (its first 100 rows), the count's, or COPY of
// the query to CSV.
std::string psql_statement(const std::string& path, int n) {
  const std::string q = listed_query(n, path == "quoted", path == "wide");
  if (path == "copy" || path == "export") return "COPY (" + q + ") TO STDOUT (FORMAT csv, HEADER)";
  if (path == "count") return "SELECT pg_catalog.count(*) FROM (" + q + ") AS subquery";
  return "SELECT * FROM (" + q + ") AS subquery LIMIT 100";
}

// psql running the preview's statement (its first 100 rows; "quoted": of the list of quoted texts)
// or \copy of the query to CSV.
void Psql(benchmark::State& state, const std::string& path) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("database server did not start");
  const int n = static_cast<int>(state.range(0));
  const auto pg = f.servers.postgres();
  const std::string file = (f.dir / "query.sql").string();
  std::ofstream(file) << psql_statement(path, n) << "\n";
  for (auto _ : state) {
    const auto o = bench::measure({},
                                  {"env", "PGPASSWORD=" + pg.password, "psql", "-X", "-q", "-h", pg.host, "-p",
                                   std::to_string(pg.port), "-U", pg.user, "-d", pg.database, "-f", file},
                                  {}, (f.dir / "psql.out").string());
    if (!o.ok) return state.SkipWithError("psql failed");
    psql_walls()[path + std::to_string(n)] = o.seconds;
    report(state, o, "", 0);
  }
}

// One case's work: a preview ("preview", "quoted", "wide"), a count or an export of `n` values.
bool run_case(Fixture& f, const std::string& path, int n) {
  if (path == "count") {
    auto r = database::count_database_rows(f.counts, {"bench", f.config(), std::nullopt, listed_query(n), std::nullopt},
                                           f.connector);
    return r && r->count == static_cast<std::uint64_t>(n);
  }
  if (path == "export") {
    records::DatabaseStreamingExportConfig c;
    c.database_config = f.config();
    c.query = listed_query(n);
    c.output_file_path = (f.dir / "export.csv").string();
    c.delimiter = ",";
    c.columns = {exporter::fakes::col("id"), exporter::fakes::col("nhs")};
    c.include_headers = true;
    c.export_format = "csv";
    return exporter::export_database(c, exporter::fakes::fixed_keys(), {}, test::TestServices(f.connector).view)
        .success;
  }
  database::PreviewRequest req{f.config(), std::nullopt, listed_query(n, path == "quoted", path == "wide"), 100,
                               std::nullopt};
  auto r = database::preview_database_data(f.previews, req, f.connector);
  return r.success && r.data->total_rows == static_cast<std::uint64_t>(std::min(n, 100));
}

void Case(benchmark::State& state, const std::string& path) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("database server did not start");
  const int n = static_cast<int>(state.range(0));
  const std::size_t text = listed_query(n, path == "quoted", path == "wide").size();
  for (auto _ : state) {
    const auto o = bench::measure([&] { return run_case(f, path, n); });
    if (!o.ok) return state.SkipWithError((path + " failed").c_str());
    if (path == "preview" && n == 1) base_peak_kb() = o.peak_kb;
    report(state, o, (path == "export" ? "copy" : path) + std::to_string(n), n == 1 ? 0 : text);
  }
}

}  // namespace

#define KV_ONCE ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)
BENCHMARK_CAPTURE(Case, preview, std::string("preview"))->Arg(1) KV_ONCE;
BENCHMARK_CAPTURE(Psql, preview, std::string("preview"))->Arg(10000) KV_ONCE;
BENCHMARK_CAPTURE(Case, preview, std::string("preview"))->Arg(10000) KV_ONCE;
BENCHMARK_CAPTURE(Psql, preview, std::string("preview"))->Arg(100000) KV_ONCE;
BENCHMARK_CAPTURE(Case, preview, std::string("preview"))->Arg(100000) KV_ONCE;
BENCHMARK_CAPTURE(Psql, quoted, std::string("quoted"))->Arg(100000) KV_ONCE;
BENCHMARK_CAPTURE(Case, quoted, std::string("quoted"))->Arg(100000) KV_ONCE;
BENCHMARK_CAPTURE(Psql, wide, std::string("wide"))->Arg(100000) KV_ONCE;
BENCHMARK_CAPTURE(Case, wide, std::string("wide"))->Arg(100000) KV_ONCE;
BENCHMARK_CAPTURE(Psql, count, std::string("count"))->Arg(10000) KV_ONCE;
BENCHMARK_CAPTURE(Case, count, std::string("count"))->Arg(10000) KV_ONCE;
BENCHMARK_CAPTURE(Psql, count, std::string("count"))->Arg(100000) KV_ONCE;
BENCHMARK_CAPTURE(Case, count, std::string("count"))->Arg(100000) KV_ONCE;
BENCHMARK_CAPTURE(Psql, copy, std::string("copy"))->Arg(10000) KV_ONCE;
BENCHMARK_CAPTURE(Case, export, std::string("export"))->Arg(10000) KV_ONCE;
BENCHMARK_CAPTURE(Psql, copy, std::string("copy"))->Arg(100000) KV_ONCE;
BENCHMARK_CAPTURE(Case, export, std::string("export"))->Arg(100000) KV_ONCE;

int main(int argc, char** argv) {
  kv::env::read_system_files_on(kv::env::Env::posix());
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (mode == "setup") {
    auto& f = fixture();
    std::error_code ec;
    if (f.ready) std::filesystem::remove_all(f.dir, ec);
    return f.ready ? 0 : 1;
  }
  if (mode == "one" && argc == 5 && std::string(argv[2]) == "psql") {
    std::cout << psql_statement(argv[3], std::atoi(argv[4])) << "\n";
    return 0;
  }
  if (mode == "one" && argc == 4) {
    made_tables() = false;
    auto& f = fixture();
    if (!f.ready) return 2;
    const bool ok = run_case(f, argv[2], std::atoi(argv[3]));
    std::error_code ec;
    std::filesystem::remove_all(f.dir, ec);
    return ok ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
