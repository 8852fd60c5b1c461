#include "sources/workbook/column_window.h"

#include <algorithm>

#include "core/text.h"
#include "sources/column_names.h"
#include "sources/workbook/cell_text.h"

namespace kv::workbook {

std::optional<std::uint64_t> excel_column_index(std::string_view letters) {
  letters = text::trim(letters);
  if (letters.empty() || letters.size() > 13) return std::nullopt;  // 26^13 still fits in 64 bits
  std::uint64_t value = 0;
  for (char c : letters) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    value = value * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
  }
  return value - 1;
}

std::string excel_column_letters(std::uint64_t n) {
  std::string out;
  for (;;) {
    out += static_cast<char>('A' + n % 26);
    if (n < 26) break;
    n = n / 26 - 1;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

namespace {

// The range's columns holding a value in any row, ascending: as its reader's first pass found them,
// or as the cells it keeps show them.
std::vector<std::uint64_t> value_columns(const Range& range) {
  if (range.values_known) return {range.value_columns.begin(), range.value_columns.end()};
  std::vector<bool> holds(range.width, false);
  range.each_stored([&](std::uint64_t, std::uint64_t c, const Cell& cell) {
    if (c < holds.size() && !holds[c] && cell_has_value(cell)) holds[c] = true;
  });
  std::vector<std::uint64_t> out;
  for (std::uint64_t c = 0; c < holds.size(); ++c)
    if (holds[c]) out.push_back(c);
  return out;
}

}  // namespace

ColumnWindow excel_column_window(const Range& range, bool has_headers, std::uint64_t start_row,
                                 const std::optional<std::string>& start_column,
                                 const std::optional<std::string>& end_column, bool origin_a1) {
  ColumnWindow w;
  const bool empty = range.empty();
  const std::uint64_t row_offset = origin_a1 && !empty ? range.first_row : 0;
  const std::uint64_t col_offset = origin_a1 && !empty ? range.first_col : 0;

  const std::uint64_t r = (start_row == 0 ? 1 : start_row) - 1;
  const std::uint64_t header_row = r < row_offset ? 0 : r - row_offset;
  w.data_start = has_headers ? header_row + 1 : header_row;

  std::uint64_t first = 0;
  if (start_column) {
    auto idx = excel_column_index(*start_column);
    if (idx && *idx >= col_offset) first = *idx - col_offset;
  }
  const std::uint64_t greatest = empty ? 0 : range.width - 1;

  std::uint64_t last = greatest;
  std::optional<std::uint64_t> named_last;  // where the trailing columns were dropped
  std::optional<std::uint64_t> end_idx = end_column ? excel_column_index(*end_column) : std::nullopt;
  if (end_idx) {
    if (*end_idx < col_offset) return w;  // the window lies left of the range: no columns
    last = *end_idx - col_offset;
  } else if (has_headers && !empty && header_row < range.height) {
    // Drop trailing columns with neither a header nor a value near the top (the columns named so
    // are `named`), unless they hold a value further down.
    const std::uint64_t probe_rows = std::min<std::uint64_t>(range.height, 10);
    last = range.width - 1;
    for (std::uint64_t c = range.width; c-- > 0;) {
      bool keep = !range.at(header_row, c)->is_empty();
      for (std::uint64_t pr = 0; !keep && pr < probe_rows; ++pr) keep = cell_has_value(*range.at(pr, c));
      if (keep) {
        last = c;
        break;
      }
    }
    named_last = last;
  }
  const std::uint64_t stop = std::min(last, greatest);
  for (std::uint64_t c = first; c <= stop; ++c) {
    w.columns.push_back(c);
    std::string header;
    if (has_headers) {
      if (const Cell* cell = range.at(header_row, c)) header = std::string(text::trim(worksheet_cell_text(*cell)));
    }
    if (header.empty()) header = sources::letters_name(excel_column_letters(c + col_offset));
    w.headers.push_back(std::move(header));
  }
  w.named = w.columns.size();
  // The dropped columns that hold a value further down are kept after the others, each named by
  // its letters (no header names it).
  if (named_last)
    for (const std::uint64_t c : value_columns(range))
      if (c > stop && c >= first) {
        w.columns.push_back(c);
        w.headers.push_back(sources::letters_name(excel_column_letters(c + col_offset)));
      }
  return w;
}

std::vector<std::int64_t> ColumnWindow::slots() const {
  if (columns.empty()) return {};
  std::vector<std::int64_t> out(columns.back() - columns.front() + 1, -1);
  for (std::size_t i = 0; i < columns.size(); ++i) out[columns[i] - columns.front()] = static_cast<std::int64_t>(i);
  return out;
}

std::uint64_t excel_row_end(const Range& range, std::optional<std::uint64_t> end_row, bool origin_a1) {
  if (!end_row) return range.height;
  const std::uint64_t row_offset = origin_a1 && !range.empty() ? range.first_row : 0;
  const std::uint64_t end = *end_row > row_offset ? *end_row - row_offset : 0;
  return std::min(end, range.height);
}

}  // namespace kv::workbook
