// Worksheet cells and used ranges as every workbook reader delivers them.
// Plain values: safe to read from any thread once built; not synchronised for writing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace kv::workbook {

enum class CellKind : std::uint8_t {
  Empty,
  Float,  // 64-bit float
  Text,
  Bool,
  DateTime,     // serial day number of a cell formatted as a date, time or duration
  DateTimeIso,  // ISO 8601 date or date-time text (OpenDocument dates, typed date cells)
  DurationIso,  // ISO 8601 duration text (OpenDocument times)
  Error,
};

// One cell. `number` holds Float and DateTime values, `integer` Bool (0 or 1),
// `text` Text, DateTimeIso, DurationIso and the code of an Error ("#DIV/0!").
// A DateTime keeps the number the workbook stores; `from_1904` says that it counts
// from the 1904 date system (cell_text.h says which day each number is).
struct Cell {
  CellKind kind = CellKind::Empty;
  bool from_1904 = false;
  bool duration = false;
  union {
    double number = 0.0;
    std::int64_t integer;
  };
  std::string text;

  // Whether a DateTime counts its days in the 1904 date system: a 1904 workbook's dates do, its
  // durations (days from the 1900 system's day 0) do not.
  bool counts_from_1904() const { return from_1904 && !duration; }

  static Cell empty() { return {}; }
  static Cell make_float(double v) {
    Cell c;
    c.kind = CellKind::Float;
    c.number = v;
    return c;
  }
  static Cell make_text(std::string s) {
    Cell c;
    c.kind = CellKind::Text;
    c.text = std::move(s);
    return c;
  }
  static Cell make_bool(bool b) {
    Cell c;
    c.kind = CellKind::Bool;
    c.integer = b ? 1 : 0;
    return c;
  }
  static Cell make_datetime(double serial, bool from_1904 = false, bool duration = false) {
    Cell c;
    c.kind = CellKind::DateTime;
    c.number = serial;
    c.from_1904 = from_1904;
    c.duration = duration;
    return c;
  }
  static Cell make_iso_datetime(std::string s) {
    Cell c;
    c.kind = CellKind::DateTimeIso;
    c.text = std::move(s);
    return c;
  }
  static Cell make_iso_duration(std::string s) {
    Cell c;
    c.kind = CellKind::DurationIso;
    c.text = std::move(s);
    return c;
  }
  static Cell make_error(std::string code) {
    Cell c;
    c.kind = CellKind::Error;
    c.text = std::move(code);
    return c;
  }

  bool is_empty() const { return kind == CellKind::Empty; }
  bool as_bool() const { return integer != 0; }
};

// The rectangle from the first to the last cell that holds anything. Cells are kept
// row-major in `cells` (the cell at range row r, range column c is cells[r * width + c]),
// or, for a rectangle that its cells fill thinly, in `sparse` sorted by position: a wide
// range of a few cells costs no more than those cells.
struct Range {
  struct Placed {
    std::uint32_t row, col;  // range row and column
    Cell cell;
  };
  std::uint32_t first_row = 0;  // zero-based sheet row of the top-left cell
  std::uint32_t first_col = 0;  // zero-based sheet column of the top-left cell
  std::uint64_t height = 0;
  std::uint64_t width = 0;
  std::vector<Cell> cells;
  std::vector<Placed> sparse;
  // The range's columns (from 0, ascending) that hold a value (`cell_has_value`) in any row, where
  // a reader's first pass met every cell (`values_known`; its head keeps only the top rows);
  // otherwise the cells kept here tell.
  std::vector<std::uint32_t> value_columns;
  bool values_known = false;

  bool empty() const { return cells.empty() && sparse.empty(); }
  // Zero-based sheet row and column of the bottom-right cell (meaningful when not empty).
  std::uint64_t last_row() const { return height ? first_row + height - 1 : first_row; }
  std::uint64_t last_col() const { return width ? first_col + width - 1 : first_col; }
  // The cell at (r, c) of the range, or null when the range holds no such cell.
  const Cell* at(std::uint64_t r, std::uint64_t c) const;
  // Calls f(r, c, cell) for every stored cell in row-major order (the empty cells of a
  // densely kept range included).
  template <class F>
  void each_stored(F&& f) const {
    if (!sparse.empty()) {
      for (const auto& p : sparse) f(std::uint64_t{p.row}, std::uint64_t{p.col}, p.cell);
      return;
    }
    for (std::uint64_t i = 0; i < cells.size() && width > 0; ++i) f(i / width, i % width, cells[i]);
  }
};

// The largest sheet any workbook format holds; a cell beyond it is refused.
inline constexpr std::uint64_t kSheetRows = 1'048'576;
inline constexpr std::uint64_t kSheetColumns = 16'384;

// The words of the bounds above, the same from every reader.
std::string outside_sheet_text(std::uint64_t row, std::uint64_t col);  // zero-based row and column
std::string too_many_cells_text();
std::string range_too_large_text(std::uint64_t height, std::uint64_t width);

// Collects the cells a reader finds, in any order, and packs them into a Range.
// Cells holding nothing are not recorded, so they never widen the range.
class RangeBuilder {
 public:
  // Most cells one sheet may hold, and the largest rectangle a sheet's used range may span.
  static constexpr std::uint64_t kMaxCells = std::uint64_t{1} << 26;

  void add(std::uint32_t row, std::uint32_t col, Cell cell);
  // The first bound exceeded, or the packed range.
  std::expected<Range, std::string> finish();
  // True once a bound was exceeded: adding more is pointless.
  bool failed() const { return !error_.empty(); }
  std::uint64_t count() const { return count_; }

 private:
  struct Entry {
    std::uint32_t row, col;
    Cell cell;
  };
  void refuse(std::string why);
  // Blocks large enough that each is handed back to the system once packed.
  static constexpr std::size_t kBlock = 4096;
  std::vector<std::vector<Entry>> blocks_;
  std::uint64_t count_ = 0;
  std::uint32_t min_row_ = UINT32_MAX, max_row_ = 0, min_col_ = UINT32_MAX, max_col_ = 0;
  std::uint32_t last_row_ = 0, last_col_ = 0;
  bool sorted_ = true;
  std::string error_;
};

}  // namespace kv::workbook
