// Throughput of the CSV row count and of decoding plus parsing on a generated file (1 GB by
// default; KV_BENCH_CSV_MB sets another size), next to `wc -l` on the same file. Peak resident
// memory is reported beside each run: it stays flat whatever the file size. The whole-file checks
// (`validate_csv_file`, and `get_excel_sheets` on the same file, which is no workbook) report the
// peak memory each run adds.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "parallel/cpu_budget.h"
#include "preview/csv_count.h"
#include "preview/excel_preview.h"
#include "sources/csv/csv_block_reader.h"
#include "sources/csv/csv_reader.h"
#include "sources/csv/csv_validation.h"
#include "sources/text_decoding.h"

namespace {

using namespace kv::sources;

struct Fixture {
  std::filesystem::path dir, utf8, latin;
  std::uint64_t utf8_rows = 0, latin_rows = 0;
  Fixture() {
    const char* mb = std::getenv("KV_BENCH_CSV_MB");
    const std::uint64_t size = (mb ? std::strtoull(mb, nullptr, 10) : 1024) * 1024 * 1024;
    dir = std::filesystem::temp_directory_path() / ("kv-csv-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    utf8 = dir / "utf8.csv";
    latin = dir / "latin.csv";
    utf8_rows = generate(utf8, size, "Zo\xC3\xAB");
    latin_rows = generate(latin, size / 4, "Zo\xEB");
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Rows of a patient-like extract with one quoted field holding a delimiter.
  static std::uint64_t generate(const std::filesystem::path& p, std::uint64_t size, const std::string& name) {
    std::ofstream out(p, std::ios::binary);
    std::string chunk = "id,nhs_number,name,admitted,ward,notes\n";
    std::uint64_t written = 0, rows = 0;
    char line[160];
    while (written < size) {
      int n = std::snprintf(
          line, sizeof line, "%llu,%010llu,%s %llu,2024-%02llu-%02llu 10:%02llu:00,W%llu,\"fall, left hip\"\n",
          static_cast<unsigned long long>(rows), static_cast<unsigned long long>(9000000000ULL + rows), name.c_str(),
          static_cast<unsigned long long>(rows % 977), static_cast<unsigned long long>(rows % 12 + 1),
          static_cast<unsigned long long>(rows % 28 + 1), static_cast<unsigned long long>(rows % 60),
          static_cast<unsigned long long>(rows % 40));
      chunk.append(line, static_cast<std::size_t>(n));
      ++rows;
      if (chunk.size() > (1 << 20)) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        written += chunk.size();
        chunk.clear();
      }
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    return rows;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void report(benchmark::State& state, const std::filesystem::path& p, std::uint64_t rows) {
  auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(p));
  state.SetBytesProcessed(bytes * static_cast<std::int64_t>(state.iterations()));
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_WcL(benchmark::State& state) {
  auto& f = fixture();
  std::string cmd = "wc -l < " + f.utf8.string() + " > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("wc failed");
  report(state, f.utf8, f.utf8_rows);
}

void BM_CountRows(benchmark::State& state) {
  auto& f = fixture();
  kv::CancelToken token;
  for (auto _ : state) {
    auto r = kv::preview::count_csv_rows_worker(f.utf8.string(), ',', true, std::nullopt, std::nullopt, token,
                                                kv::env::Env::posix());
    if (!r || std::get<std::uint64_t>(*r) != f.utf8_rows) state.SkipWithError("wrong count");
  }
  report(state, f.utf8, f.utf8_rows);
}

void decode_and_parse(benchmark::State& state, const std::filesystem::path& p, std::uint64_t rows) {
  for (auto _ : state) {
    auto src = open_transcoding_reader(p, kv::env::Env::posix());
    if (!src) {
      state.SkipWithError("open failed");
      break;
    }
    CsvReader r(std::move(*src), CsvOptions{.buffer_size = 65536});
    CsvRecord rec;
    std::uint64_t n = 0, fields = 0;
    while (*r.read_record(rec)) ++n, fields += rec.size();
    benchmark::DoNotOptimize(fields);
    if (n != rows) state.SkipWithError("wrong row count");
  }
  report(state, p, rows);
}

// The producer's share of a parallel CSV export, the part that stays on one thread: cutting the
// text into blocks after line breaks (the blocks are then parsed on the pool).
void BM_CutIntoBlocks(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto src = open_transcoding_reader(f.utf8, kv::env::Env::posix());
    if (!src) {
      state.SkipWithError("open failed");
      break;
    }
    CsvBlockReader reader(std::move(*src), CsvOptions{.buffer_size = 1 << 20}, CsvBlockReader::Mode::Split, 192 << 10);
    if (!reader.headers()) state.SkipWithError("no header");
    CsvRecordBlock block;
    std::uint64_t bytes = 0;
    while (*reader.read(block, 0)) bytes += block.text.text.size();
    benchmark::DoNotOptimize(bytes);
  }
  report(state, f.utf8, f.utf8_rows);
}

// The encoding check and line-feed count that precede an export, on one thread and on every core.
void BM_EncodingPass(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::optional<RawLineFeeds> feeds;
    auto src = open_transcoding_reader(f.utf8, kv::env::Env::posix(), &feeds, static_cast<unsigned>(state.range(0)));
    if (!src || !feeds || feeds->count != f.utf8_rows + 1) state.SkipWithError("wrong count");
  }
  report(state, f.utf8, f.utf8_rows);
}

void BM_DecodeParseUtf8(benchmark::State& state) { decode_and_parse(state, fixture().utf8, fixture().utf8_rows); }
void BM_DecodeParseWindows1252(benchmark::State& state) {
  decode_and_parse(state, fixture().latin, fixture().latin_rows);
}

// Resident and peak resident memory of this process, in kB (Linux /proc); the peak can be reset.
long proc_status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

// Runs `check` once per iteration and reports the most resident memory a run added.
template <class Check>
void whole_file_check(benchmark::State& state, const std::filesystem::path& p, Check check) {
  long added = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = proc_status_kb("VmRSS:");
    if (!check()) state.SkipWithError("unexpected answer");
    added = std::max(added, proc_status_kb("VmHWM:") - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(p)) *
                          static_cast<std::int64_t>(state.iterations()));
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(p)) / (1024.0 * 1024.0);
  state.counters["peak_added_MB"] = static_cast<double>(added) / 1024.0;
}

void BM_ValidateCsvFile(benchmark::State& state) {
  auto& f = fixture();
  whole_file_check(state, f.utf8, [&] {
    auto r = kv::sources::validate_csv_file(f.utf8, std::nullopt, kv::env::Env::posix());
    return r.is_valid && r.estimated_rows == f.utf8_rows + 1;
  });
}

void BM_ExcelSheetsOfACsvFile(benchmark::State& state) {
  auto& f = fixture();
  const auto named = f.dir / "not-a-book.xlsx";
  std::filesystem::create_symlink(f.utf8, named);
  whole_file_check(state, f.utf8, [&] { return !kv::preview::get_excel_sheets(named, kv::env::Env::posix()); });
  std::filesystem::remove(named);
}

BENCHMARK(BM_WcL)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateCsvFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExcelSheetsOfACsvFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountRows)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodingPass)
    ->Arg(1)
    ->Arg(static_cast<int>(kv::parallel::cpu_threads()))
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutIntoBlocks)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeParseUtf8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeParseWindows1252)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
