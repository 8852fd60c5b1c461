// A sheet's used range held whole, for the tests and benchmarks that look at every cell of it: the
// sheet's rows read as the exports stream them, every cell collected into one Range. Any thread
// that owns the workbook.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "sources/workbook/cell.h"
#include "sources/workbook/sheet_rows.h"
#include "sources/workbook/workbook.h"

namespace kv::test {

inline std::expected<workbook::Range, std::string> whole_range(workbook::Workbook& book, std::string_view sheet_name) {
  auto rows = book.open_rows(sheet_name, {});
  if (!rows) return std::unexpected(rows.error());
  workbook::SheetRows& r = **rows;
  if (r.read_whole()) return r.head();
  struct Collect final : workbook::CellSink {
    workbook::RangeBuilder builder;
    std::uint32_t first_row = 0, first_col = 0;
    void cell(std::uint64_t row, std::uint64_t col, const workbook::CellView& v) override {
      builder.add(static_cast<std::uint32_t>(first_row + row), static_cast<std::uint32_t>(first_col + col),
                  v.to_cell());
    }
  } collect;
  collect.first_row = r.extent().first_row;
  collect.first_col = r.extent().first_col;
  if (auto read = workbook::read_all_chunks(r, collect); !read) return std::unexpected(read.error());
  return collect.builder.finish();
}

}  // namespace kv::test
