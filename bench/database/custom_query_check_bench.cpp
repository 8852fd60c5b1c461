// What the check of a custom PostgreSQL query costs: a preview, a count and a CSV export of a query
// with a 10,000-value and a 100,000-value IN list (the shape whose check cost most; the preview
// also of 100,000 quoted texts, which the check judges for domains first), each in a
// process of its own, beside psql running the statement the preview sends (its 100 rows) and
// COPY of the query to CSV. Each line gives the wall time, the CPU time and the peak resident
// memory, the ratio to psql's time (x_psql: goal at most 1.5 at 10,000 values and 2.5 at 100,000;
// peak memory under 100 MB) and the memory above a preview of a
// one-value list as a multiple of the query's text (x_text). The server is started for the run
// (tests/support/db-servers.sh).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/child_run.h"
#include "database/source_commands.h"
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
  Fixture() {
    if (!servers.ready()) return;
    servers.psql(
        "DROP TABLE IF EXISTS listed; CREATE TABLE listed (id int PRIMARY KEY, nhs text); INSERT INTO listed SELECT g, "
        "lpad((4000000000 + g * 7)::text, 10, '0') FROM generate_series(1, 200000) g");
    servers.psql("VACUUM ANALYZE listed");
    char tmpl[] = "/tmp/kv-check-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ready = true;
  }
  records::DatabaseConfig config() const { return kv::test::postgres_config(servers); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The query with `n` listed values: ids, or (`quoted`) NHS numbers as quoted texts, which the check
// also judges for the domains a quoted text could be read into.
std::string listed_query(int n, bool quoted = false) {
  std::string q = quoted ? "SELECT id, nhs FROM listed WHERE nhs IN (" : "SELECT id, nhs FROM listed WHERE id IN (";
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

// psql running the preview's statement (its first 100 rows; "quoted": of the list of quoted texts)
// or \copy of the query to CSV.
void Psql(benchmark::State& state, const std::string& path) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("database server did not start");
  const int n = static_cast<int>(state.range(0));
  const std::string q = listed_query(n, path == "quoted");
  const auto pg = f.servers.postgres();
  const std::string file = (f.dir / "query.sql").string();
  std::ofstream(file) << (path == "copy" ? "COPY (" + q + ") TO STDOUT (FORMAT csv, HEADER)"
                                         : "SELECT * FROM (" + q + ") AS subquery LIMIT 100")
                      << "\n";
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

void Preview(benchmark::State& state, bool quoted) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("database server did not start");
  const int n = static_cast<int>(state.range(0));
  const std::string q = listed_query(n, quoted);
  database::PreviewRequest req{f.config(), std::nullopt, q, 100, std::nullopt};
  for (auto _ : state) {
    const auto o = bench::measure([&] {
      auto r = database::preview_database_data(f.previews, req, f.connector);
      return r.success && r.data->total_rows == std::min(n, 100);
    });
    if (!o.ok) return state.SkipWithError("preview failed");
    if (n == 1) base_peak_kb() = o.peak_kb;
    report(state, o, (quoted ? "quoted" : "preview") + std::to_string(n), n == 1 ? 0 : q.size());
  }
}

void Count(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("database server did not start");
  const int n = static_cast<int>(state.range(0));
  const std::string q = listed_query(n);
  for (auto _ : state) {
    const auto o = bench::measure([&] {
      auto r =
          database::count_database_rows(f.counts, {"bench", f.config(), std::nullopt, q, std::nullopt}, f.connector);
      return r && r->count == static_cast<std::uint64_t>(n);
    });
    if (!o.ok) return state.SkipWithError("count failed");
    report(state, o, "", q.size());
  }
}

void Export(benchmark::State& state) {
  auto& f = fixture();
  if (!f.ready) return state.SkipWithError("database server did not start");
  const int n = static_cast<int>(state.range(0));
  records::DatabaseStreamingExportConfig c;
  c.database_config = f.config();
  c.query = listed_query(n);
  c.output_file_path = (f.dir / "export.csv").string();
  c.delimiter = ",";
  c.columns = {exporter::fakes::col("id"), exporter::fakes::col("nhs")};
  c.include_headers = true;
  c.export_format = "csv";
  for (auto _ : state) {
    const auto o = bench::measure([&] {
      auto r = exporter::export_database(c, exporter::fakes::fixed_keys(), {}, test::TestServices(f.connector).view);
      return r.success;
    });
    if (!o.ok) return state.SkipWithError("export failed");
    report(state, o, "copy" + std::to_string(n), c.query->size());
  }
}

}  // namespace

#define KV_ONCE ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)
BENCHMARK_CAPTURE(Preview, ids, false)->Arg(1) KV_ONCE;
BENCHMARK_CAPTURE(Psql, preview, std::string("preview"))->Arg(10000) KV_ONCE;
BENCHMARK_CAPTURE(Preview, ids, false)->Arg(10000) KV_ONCE;
BENCHMARK_CAPTURE(Psql, preview, std::string("preview"))->Arg(100000) KV_ONCE;
BENCHMARK_CAPTURE(Preview, ids, false)->Arg(100000) KV_ONCE;
BENCHMARK_CAPTURE(Psql, quoted, std::string("quoted"))->Arg(100000) KV_ONCE;
BENCHMARK_CAPTURE(Preview, quoted, true)->Arg(100000) KV_ONCE;
BENCHMARK(Count)->Arg(100000) KV_ONCE;
BENCHMARK_CAPTURE(Psql, copy, std::string("copy"))->Arg(10000) KV_ONCE;
BENCHMARK(Export)->Arg(10000) KV_ONCE;
BENCHMARK_CAPTURE(Psql, copy, std::string("copy"))->Arg(100000) KV_ONCE;
BENCHMARK(Export)->Arg(100000) KV_ONCE;
