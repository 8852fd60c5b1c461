// A CSV file of KV_IMPORT_BENCH_ROWS rows (1,000,000 by default) loaded into the TDS stand-in
// through the parallel OPENJSON pipeline, the streamlined bulk loads, and FreeTDS's own freebcp.
// The stand-in counts rows without keeping them, so the numbers are the client side's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "database/connector.h"
#include "env/env.h"
#include "env/temp_folder.h"
#include "import/csv_import.h"
#include "support/tds_stand_in.h"
#include "support/test_services.h"

using namespace kv;
namespace tds = kv::test::tds;

namespace {

// strtoull stops at the first character that is not a digit: "50k" gives 50, and text with no
// leading number gives 0, which leaves a CSV of the header line alone.
std::uint64_t bench_rows() {
  const char* v = std::getenv("KV_IMPORT_BENCH_ROWS");
  return v ? std::strtoull(v, nullptr, 10) : 1'000'000;
}

// Owns the temporary directory: the constructor fills it and the destructor deletes it with
// everything in it, freebcp's output included. The process id in the name keeps concurrent runs
// apart.
struct Fixture {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kv-import-bench-" + std::to_string(::getpid()));
  std::string csv;
  std::uint64_t rows = bench_rows();
  Fixture() {
    std::filesystem::create_directories(dir);
    csv = (dir / "people.csv").string();
    std::ofstream f(csv);
    f << "id,name,score,ok,born\n";
    // Row 1 is "1,Name 1,1.5,true,2024-01-11". The day is 10 + i % 20, so it stays within 10 to
    // 29: two digits, and valid in January.
    for (std::uint64_t i = 1; i <= rows; ++i)
      f << i << ",Name " << i << "," << i * 1.5 << "," << (i % 2 ? "true" : "false") << ",2024-01-" << (10 + i % 20)
        << "\n";
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};
// The static local writes the file on the first call only; later calls share it until the process
// exits.
Fixture& fixture() {
  static Fixture f;
  return f;
}

records::CsvColumn col(std::string n, std::string t, std::optional<std::string> format = std::nullopt) {
  records::CsvColumn c;
  c.name = std::move(n), c.type = std::move(t), c.nullable = true, c.format = std::move(format);
  return c;
}

// Takes the port from a server that is already constructed, and must agree with the fixture: same
// column order, delimiter and date format as the lines written there.
records::CsvImportConfig config(const tds::Server& server) {
  records::CsvImportConfig c;
  c.database_config.db_type = "sqlserver";
  c.database_config.host = "127.0.0.1";
  c.database_config.port = server.port();
  c.database_config.database = "master";
  c.database_config.username = "sa";
  c.database_config.password = "StandIn1!";
  c.database_config.ssl_mode = "disable";  // the stand-in in clear, as freebcp talks to it
  c.create_tables = true;
  c.overwrite_existing = true;
  records::CsvFileInfo f;
  f.file_name = "people.csv";
  f.file_path = fixture().csv;
  f.estimated_rows = fixture().rows;
  f.columns = {col("id", "integer"), col("name", "string"), col("score", "decimal"), col("ok", "boolean"),
               col("born", "date", "%Y-%m-%d")};
  f.table_name = "people";
  f.detected_delimiter = ",";
  c.csv_files = std::vector{f};
  return c;
}

tds::ServerOptions counting() {
  tds::ServerOptions o;
  o.keep_rows = false;
  o.log_text_limit = 256;
  return o;
}

// What the imports run against: the real file system and a connector as the program's services
// make it.
const kv::services::View& services() {
  // Static, because the returned reference points into it and must outlive the call.
  static kv::test::TestServices made;
  return made.view;
}

// kIsRate divides by the run's whole elapsed time, so `rows` must be the total for the run:
// 1,000,000 rows in 2 s show as 500,000. The callers pass one import's count, which fits because
// each runs a single iteration.
void report(benchmark::State& state, std::uint64_t rows) {
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void OpenJsonPipeline(benchmark::State& state) {
  tds::Server server(counting());
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto r = import::import_csv_to_sqlserver(config(server), services());
    // A failed import may carry no message, so the list is checked before its first entry is read.
    if (!r.success) state.SkipWithError(r.errors.empty() ? "failed" : r.errors[0].c_str());
    rows = r.total_rows_imported;
  }
  report(state, rows);
}

void StreamlinedBulk(benchmark::State& state) {
  tds::Server server(counting());
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto r = import::streamlined_csv_import(config(server), services());
    if (!r.success) state.SkipWithError(r.errors.empty() ? "failed" : r.errors[0].c_str());
    rows = r.total_rows_imported;
  }
  report(state, rows);
}

void Freebcp(benchmark::State& state) {
  tds::Server server(counting());
  // Created before the timed loop, since freebcp loads into an existing table. Columns follow the
  // CSV's order, and NVARCHAR(5) just holds "false".
  if (!server.execute("CREATE TABLE [people] ([id] BIGINT NULL, [name] NVARCHAR(255) NULL, [score] FLOAT NULL, [ok] "
                      "NVARCHAR(5) NULL, [born] DATE NULL)")) {
    state.SkipWithError("table");
    return;
  }
  // -c reads plain text, -t sets the comma, -F 2 skips the header and -b 5000 sends batches: 200
  // for 1,000,000 rows.
  const std::string cmd = "freebcp people in " + fixture().csv + " -S 127.0.0.1:" + std::to_string(server.port()) +
                          " -U sa -P StandIn1! -c -t , -F 2 -b 5000 > " + (fixture().dir / "freebcp.out").string() +
                          " 2>&1";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("freebcp failed");
  report(state, server.tables().count("people"));
}

}  // namespace

// Wall time, because the main thread's CPU time would miss work done in other threads or in the
// freebcp child process.
BENCHMARK(OpenJsonPipeline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StreamlinedBulk)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Freebcp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
