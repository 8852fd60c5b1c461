// A sheet read as a stream of rows, the one way every format's reader hands its rows out: a first
// pass settles the used range (and meets every error of the sheet) keeping only the cells of its
// top rows; then the rows are handed out in chunks, in order, each parsed on any thread. Memory
// stays flat in the number of rows: what is held is the workbook's shared strings and styles, the
// top rows, a small map of where the rows lie in the part, and the chunks in flight. A sheet whose
// cells are not in sheet order is collected in memory by the same reader and handed out likewise.
//
// Threads: `open_rows`, `set_window` and `next_chunk` on one thread at a time (the producer);
// `parse` is const and may run on any threads at once, each on its own chunk. While rows are read
// the workbook serves nothing else, and it must outlive its SheetRows.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sources/workbook/cell.h"

namespace kv::workbook {

// A cell as a parse hands it out: the text (of Text, DateTimeIso, DurationIso and Error cells)
// lives until the call it is handed to returns.
struct CellView {
  CellKind kind = CellKind::Empty;
  bool from_1904 = false;
  bool duration = false;
  double number = 0.0;       // Float, DateTime
  std::int64_t integer = 0;  // Bool
  std::string_view text;

  static CellView of(const Cell& c);
  Cell to_cell() const;
};

// The used range: the rectangle from the first to the last cell that holds anything.
struct SheetExtent {
  std::uint32_t first_row = 0;  // zero-based sheet row and column of the top-left cell
  std::uint32_t first_col = 0;
  std::uint64_t height = 0;
  std::uint64_t width = 0;
  bool empty() const { return height == 0; }
};

// How a sheet is opened as a stream. The first pass keeps whole, for the column window, the
// first `kHeadRows` rows of the range and the header row that `start_row` names (one-based, 0 as
// 1; counted from A1 with `origin_a1`, else from the range's top), as `excel_column_window`
// reads them; it parses on `threads` threads (0: every core), in pieces of about `piece_bytes`
// of the part.
struct SheetOpen {
  static constexpr std::uint64_t kHeadRows = 10;
  std::uint64_t start_row = 1;
  bool origin_a1 = false;
  unsigned threads = 0;
  std::size_t piece_bytes = std::size_t{1} << 20;
  // A header row's text longer than this many bytes is kept trimmed of white space at both ends,
  // and when still longer, as its first bytes and one byte more that says it goes on (a
  // continuation byte as it stands, else "x"), so that cut there it shows as the whole would: for
  // a reader that shows no more of a header, one long text named by many header cells costs that
  // much per cell.
  std::size_t header_text_bytes = SIZE_MAX;
};

// Sizes of the chunks `next_chunk` hands out.
struct ChunkLimits {
  std::size_t rows = 2048;                   // rows at most
  std::size_t bytes = 1u << 20;              // part bytes at most (past that, up to the end of a row)
  std::size_t cells = std::size_t{1} << 18;  // rows × window columns at most (one row at least)
};

// One chunk of rows: what the producer hands to a parse. Reused from chunk to chunk.
struct SheetChunk {
  std::uint64_t first_row = 0, end_row = 0;  // range rows [first_row, end_row)
  // The reader's own: the part's bytes that hold these rows (whole rows only), the sheet row
  // before them (for rows without a number), and the sheet rows of their first and last row.
  std::string bytes;
  std::uint32_t carry_row = 0;
  bool have_carry = false;
  std::uint32_t first_number = 0, last_number = 0;
};

// Receives the cells of a chunk in row-major order: range row and column, window columns only.
class CellSink {
 public:
  virtual ~CellSink() = default;
  virtual void cell(std::uint64_t row, std::uint64_t col, const CellView& cell) = 0;
  // True once the sink takes no further rows: a parse may end after the row it is at, without
  // reading the chunk's later rows (nor checking them).
  virtual bool full() const { return false; }
  // The most bytes of a cell's text the sink looks at: a reader may hand a longer text cut to
  // one byte more than this (so that it is still seen to be longer), at any byte.
  virtual std::size_t text_bytes() const { return SIZE_MAX; }
};

class SheetRows {
 public:
  virtual ~SheetRows() = default;
  const SheetExtent& extent() const { return extent_; }
  // The used range's bounds with the cells of the head rows only (see SheetOpen); the whole
  // range when the sheet was collected. For `excel_column_window` and `excel_row_end`.
  const Range& head() const { return head_; }
  // True when the sheet was collected in memory rather than streamed (its cells out of sheet
  // order); the rows are the same either way.
  virtual bool read_whole() const { return false; }
  // The range rows [row_begin, row_end) and columns [col_begin, col_end) to hand out; rows from
  // the start and every column when never called. Call before the first `next_chunk`.
  void set_window(std::uint64_t row_begin, std::uint64_t row_end, std::uint64_t col_begin, std::uint64_t col_end);
  // The next chunk of the window's rows, in order: true, false after the last, or a failure
  // (the part could not be read again as it was first read).
  virtual std::expected<bool, std::string> next_chunk(SheetChunk& chunk, const ChunkLimits& limits) = 0;
  // Hands every cell of the chunk's rows within the window to `sink`. Rows of the chunk that
  // `sink` hears nothing of hold nothing in the window. Any thread.
  virtual std::expected<void, std::string> parse(const SheetChunk& chunk, CellSink& sink) const = 0;

 protected:
  SheetExtent extent_;
  Range head_;
  std::uint64_t row_begin_ = 0, row_end_ = UINT64_MAX, col_begin_ = 0, col_end_ = UINT64_MAX;
};

// Hands every cell of the window's rows to `sink`, chunk by chunk on this thread; the first
// failure of a chunk ends it.
std::expected<void, std::string> read_all_chunks(SheetRows& rows, CellSink& sink, const ChunkLimits& limits = {});

// The rows of a range collected in memory.
std::unique_ptr<SheetRows> rows_of_range(Range range);

// The extent of a range held whole.
SheetExtent extent_of(const Range& range);

}  // namespace kv::workbook
