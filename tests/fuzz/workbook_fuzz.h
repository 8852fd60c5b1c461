// The body of the four workbook targets: open the input as one format, list its sheets, read
// each sheet's used range and work out its column window and the cells a preview would show;
// then read each sheet again through the same reader with a limit (a window of rows and columns,
// the first pass in small pieces, small chunks), which must give the same extent and the
// window's cells, or the same error.
#pragma once

#include <cstdlib>
#include <map>

#include "fuzz/fuzz_target.h"
#include "preview/excel_preview.h"
#include "sources/workbook/cell_text.h"
#include "sources/workbook/column_window.h"
#include "sources/workbook/workbook.h"
#include "workbook/whole_range.h"

#include <functional>

namespace kv::fuzz {

// Reads the sheet with a limit and stops the process when it differs from the whole read.
inline void same_with_limit(const std::filesystem::path& path, workbook::Format format,
                            const workbook::ReadLimits& limits, const std::string& sheet,
                            const std::expected<workbook::Range, std::string>& range) {
  auto wb = workbook::open_workbook_as(path, kv::env::Env::posix(), format, limits);
  if (!wb) std::abort();
  workbook::SheetOpen open;
  open.piece_bytes = 300;
  open.threads = 1;
  auto rows = (*wb)->open_rows(sheet, open);
  if (range.has_value() != rows.has_value()) std::abort();
  if (!range) {
    if (range.error() != rows.error()) std::abort();
    return;
  }
  const workbook::SheetExtent want = workbook::extent_of(*range), &got = (*rows)->extent();
  if (want.height != got.height || want.width != got.width || want.first_row != got.first_row ||
      want.first_col != got.first_col)
    std::abort();
  using Grid = std::map<std::pair<std::uint64_t, std::uint64_t>, std::string>;
  auto key = [](const workbook::Cell& c) {
    return std::to_string(int(c.kind)) + ":" + workbook::worksheet_cell_text(c);
  };
  // The window: rows 1 to 40 and columns 1 to 30 of the range.
  constexpr std::uint64_t kRow0 = 1, kRow1 = 41, kCol0 = 1, kCol1 = 31;
  Grid whole;
  range->each_stored([&](std::uint64_t r, std::uint64_t c, const workbook::Cell& cell) {
    if (!cell.is_empty() && r >= kRow0 && r < kRow1 && c >= kCol0 && c < kCol1) whole[{r, c}] = key(cell);
  });
  (*rows)->set_window(kRow0, kRow1, kCol0, kCol1);
  struct Sink final : workbook::CellSink {
    Grid grid;
    std::function<std::string(const workbook::Cell&)> key;
    void cell(std::uint64_t r, std::uint64_t c, const workbook::CellView& v) override {
      grid[{r, c}] = key(v.to_cell());
    }
  } sink;
  sink.key = key;
  workbook::SheetChunk chunk;
  for (;;) {
    auto more = (*rows)->next_chunk(chunk, {7, 500, 1 << 16});
    if (!more) std::abort();
    if (!*more) break;
    if (!(*rows)->parse(chunk, sink)) std::abort();
  }
  if (sink.grid != whole) std::abort();
}

inline int read_workbook(std::string_view input, std::string_view extension, workbook::Format format) {
  // Every part capped at a MiB, so that long inflations end in milliseconds.
  const workbook::ReadLimits limits{.part_bytes = std::uint64_t{1} << 20};
  const auto path = scratch_file(input, extension);
  auto wb = workbook::open_workbook_as(path, kv::env::Env::posix(), format, limits);
  if (!wb) return 0;
  const auto names = (*wb)->sheet_names();
  for (std::size_t i = 0; i < names.size() && i < 4; ++i) {
    auto range = kv::test::whole_range(**wb, names[i]);
    same_with_limit(path, format, limits, names[i], range);
    if (!range) continue;
    auto window = workbook::excel_column_window(*range, true, 1, std::nullopt, std::nullopt, false);
    for (std::uint64_t r = window.data_start; r < range->height && r < window.data_start + 20; ++r) {
      for (auto c : window.columns) {
        if (const auto* cell = range->at(r, c)) {
          (void)workbook::worksheet_cell_text(*cell);
          (void)preview::worksheet_cell_value(*cell);
        }
      }
    }
  }
  return 0;
}

}  // namespace kv::fuzz
