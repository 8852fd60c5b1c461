/*
 * Turns cells into borrowed views and back, and hands out a range already in memory through the
 * same chunk interface as a streamed sheet. A caller sets the window, then alternates next_chunk
 * and parse, as read_all_chunks does on one thread. For an in-memory range a chunk carries only
 * row bounds, and parse looks the cells up in the shared head range, which it does not change.
 */
#include "sources/workbook/sheet_rows.h"

#include <algorithm>

#include "sources/workbook/cell_text.h"

namespace kv::workbook {

CellView CellView::of(const Cell& c) {
  CellView v;
  v.kind = c.kind;
  v.from_1904 = c.from_1904;
  v.duration = c.duration;
  switch (c.kind) {
    case CellKind::Float:
    case CellKind::DateTime:
      v.number = c.number;
      break;
    case CellKind::Bool:
      v.integer = c.integer;
      break;
    case CellKind::Empty:
      break;
    // The view borrows the cell's text without copying, so it must not outlive the cell; to_cell
    // makes the owning copy.
    default:
      v.text = c.text;
      break;
  }
  return v;
}

Cell CellView::to_cell() const {
  Cell c;
  c.kind = kind;
  c.from_1904 = from_1904;
  c.duration = duration;
  switch (kind) {
    case CellKind::Float:
    case CellKind::DateTime:
      c.number = number;
      break;
    case CellKind::Bool:
      c.integer = integer;
      break;
    case CellKind::Empty:
      break;
    default:
      c.text.assign(text);
      break;
  }
  return c;
}

SheetExtent extent_of(const Range& range) {
  SheetExtent e;
  if (range.empty()) return e;
  e.first_row = range.first_row;
  e.first_col = range.first_col;
  e.height = range.height;
  e.width = range.width;
  return e;
}

void SheetRows::set_window(std::uint64_t row_begin, std::uint64_t row_end, std::uint64_t col_begin,
                           std::uint64_t col_end) {
  row_begin_ = row_begin;
  row_end_ = row_end;
  col_begin_ = col_begin;
  col_end_ = col_end;
}

// One chunk object serves every round. Cells already sent to the sink before a failure stay sent.
std::expected<void, std::string> read_all_chunks(SheetRows& rows, CellSink& sink, const ChunkLimits& limits) {
  SheetChunk chunk;
  for (;;) {
    auto more = rows.next_chunk(chunk, limits);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (auto r = rows.parse(chunk, sink); !r) return r;
  }
}

namespace {

// A range read whole, handed out in chunks of rows.
class RangeRows final : public SheetRows {
 public:
  explicit RangeRows(Range range) {
    // The extent must be taken before the range is moved from.
    extent_ = extent_of(range);
    head_ = std::move(range);
    next_ = 0;
  }

  bool read_whole() const override { return true; }

  std::expected<bool, std::string> next_chunk(SheetChunk& chunk, const ChunkLimits& limits) override {
    const std::uint64_t end = std::min(row_end_, extent_.height);
    // The first call jumps to the window's start; later calls stay where the last chunk ended.
    next_ = std::max(next_, row_begin_);
    if (next_ >= end) return false;
    const std::uint64_t cols = columns();
    // With the default limits, 1000 columns give 262144 / 1000 = 262 rows, while 10 columns are
    // held to 2048. A window without columns skips the division, and a very wide one still
    // advances by one row.
    const std::uint64_t rows =
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(limits.rows, cols ? limits.cells / cols : limits.rows));
    chunk.first_row = next_;
    chunk.end_row = std::min(end, next_ + rows);
    chunk.bytes.clear();
    next_ = chunk.end_row;
    return true;
  }

  std::expected<void, std::string> parse(const SheetChunk& chunk, CellSink& sink) const override {
    const std::uint64_t col_end = std::min(col_end_, extent_.width);
    if (!head_.sparse.empty()) {
      // Sparse cells are sorted by row, so a binary search finds the chunk's first cell and the
      // scan stops at its end row.
      auto it = std::lower_bound(head_.sparse.begin(), head_.sparse.end(), chunk.first_row,
                                 [](const Range::Placed& p, std::uint64_t r) { return p.row < r; });
      for (; it != head_.sparse.end() && it->row < chunk.end_row; ++it)
        if (it->col >= col_begin_ && it->col < col_end) sink.cell(it->row, it->col, CellView::of(it->cell));
      return {};
    }
    for (std::uint64_t r = chunk.first_row; r < chunk.end_row; ++r)
      for (std::uint64_t c = col_begin_; c < col_end; ++c)
        if (const Cell* cell = head_.at(r, c); cell && !cell->is_empty()) sink.cell(r, c, CellView::of(*cell));
    return {};
  }

 private:
  std::uint64_t columns() const {
    const std::uint64_t end = std::min(col_end_, extent_.width);
    // A window starting past the last column yields 0 instead of wrapping around.
    return end > col_begin_ ? end - col_begin_ : 0;
  }
  std::uint64_t next_ = 0;
};

}  // namespace

std::unique_ptr<SheetRows> rows_of_range(Range range) { return std::make_unique<RangeRows>(std::move(range)); }

}  // namespace kv::workbook
