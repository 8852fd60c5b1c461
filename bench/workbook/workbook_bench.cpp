// Reading a generated 100,000 × 20 xlsx sheet into its used range, and the
// sheet preview over it: time per read and the peak memory a read adds.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "preview/excel_preview.h"
#include "sources/workbook/workbook.h"
#include "workbook/fixture_book.h"
#include "workbook/whole_range.h"

namespace {

// Measures full reads and previews of one shared workbook, which big_xlsx writes to the temp
// directory on its first call. Both benchmarks fetch the path before their timed loop, so
// generation never counts as reading. The read benchmark also brackets each pass with a peak reset
// and two /proc readings; the preview benchmark reports time only.
constexpr std::uint32_t kRows = 100000, kCols = 20;

const std::filesystem::path& big_xlsx() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "kv-bench-100k-x20.xlsx";
    kv::test::FxBook book;
    kv::test::FxSheet sheet{"Big", false, {}};
    // Row 0 holds the titles, so the sheet has 100,001 × 20 = 2,000,020 cells.
    sheet.cells.reserve(std::size_t{kRows + 1} * kCols);
    for (std::uint32_t c = 0; c < kCols; ++c)
      sheet.cells.push_back({0, c, kv::test::FxValue::str("col" + std::to_string(c))});
    for (std::uint32_t r = 1; r <= kRows; ++r) {
      for (std::uint32_t c = 0; c < kCols; ++c) {
        kv::test::FxValue v;
        // Kinds repeat every four columns: column 5 gives 5 % 4 = 1, a text. Texts repeat too:
        // rows 1 and 978 both hold "text 1".
        switch (c % 4) {
          case 0:
            v = kv::test::FxValue::number(r * 1.5 + c);
            break;
          case 1:
            v = kv::test::FxValue::str("text " + std::to_string(r % 977));
            break;
          case 2:
            v = kv::test::FxValue::datetime(45000 + r % 365 + 0.25);
            break;
          default:
            v = kv::test::FxValue::number(r);
            break;
        }
        sheet.cells.push_back({r, c, std::move(v)});
      }
    }
    book.sheets.push_back(std::move(sheet));
    kv::test::write_xlsx(p, book);
    return p;
  }();
  return path;
}

// Resident and peak resident memory of this process, in kB (Linux /proc).
long proc_status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  // The key needs its colon: stol skips the blanks after it and stops before the unit, but would
  // throw on a leading colon.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}
// Writing 5 sets VmHWM back to the current resident size; without it, the peak of building the
// workbook would hide that of the read. The temporary stream flushes when the statement ends.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ReadUsedRange(benchmark::State& state) {
  const auto& path = big_xlsx();
  long peak_added = 0;
  for (auto _ : state) {
    reset_peak();
    long before = proc_status_kb("VmRSS:");
    auto wb = kv::workbook::open_workbook(path, kv::env::Env::posix());
    auto range = kv::test::whole_range(**wb, "Big");
    benchmark::DoNotOptimize(range->cells.data());
    // Keeps the largest increase over the iterations, not the last one.
    peak_added = std::max(peak_added, proc_status_kb("VmHWM:") - before);
  }
  state.counters["rows_per_s"] = benchmark::Counter(double(kRows) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["peak_added_MB"] = double(peak_added) / 1024.0;
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ReadUsedRange)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PreviewSheet(benchmark::State& state) {
  kv::preview::ExcelPreviewRequest req;
  req.file_path = big_xlsx();
  for (auto _ : state) {
    auto r = kv::preview::preview_excel_data(req, kv::env::Env::posix());
    benchmark::DoNotOptimize(r->total_rows);
  }
}
BENCHMARK(BM_PreviewSheet)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
