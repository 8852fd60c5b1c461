// Which columns of a sheet's used range are read, under which header names,
// from which first data row; and column letters ↔ indices. Shared by the
// sheet preview and the sheet export. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sources/workbook/cell.h"

namespace kv::workbook {

struct ColumnWindow {
  // Range column indices, ascending: the first `named` contiguous (a header or a value in the top
  // rows names them: the columns earlier versions listed), then the columns right of them that
  // hold a value further down, which no header names.
  std::vector<std::uint64_t> columns;
  std::vector<std::string> headers;  // one per column, not yet made unique
  std::uint64_t data_start = 0;      // range row of the first data row
  std::size_t named = 0;

  // Where each range column from `columns.front()` to `columns.back()` stands in `columns`, or -1
  // for a column between them that the window leaves out.
  std::vector<std::int64_t> slots() const;
};

// "A" → 0, "Z" → 25, "AA" → 26; blanks around are ignored, case is free;
// empty text or anything but ASCII letters gives nothing.
std::optional<std::uint64_t> excel_column_index(std::string_view letters);
// 0 → "A", 25 → "Z", 26 → "AA", 701 → "ZZ", 702 → "AAA".
std::string excel_column_letters(std::uint64_t index);

// `start_row` is one-based (0 counts as 1). With `origin_a1` the row and the
// letters count from the sheet's cell A1, otherwise from the used range's
// top-left cell. With headers and no end column, trailing columns without a header or a value in
// the range's top rows are dropped, but those holding a value further down
// (`Range::value_columns`) are kept after the others: a column is never dropped with its data.
ColumnWindow excel_column_window(const Range& range, bool has_headers, std::uint64_t start_row,
                                 const std::optional<std::string>& start_column,
                                 const std::optional<std::string>& end_column, bool origin_a1);

// The range row just past the last one to read for a one-based, inclusive `end_row` counted like
// `start_row` (from A1 with `origin_a1`, else from the used range's top); the range's height when
// there is no end row or it lies beyond the range.
std::uint64_t excel_row_end(const Range& range, std::optional<std::uint64_t> end_row, bool origin_a1);

}  // namespace kv::workbook
