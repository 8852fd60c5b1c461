// Column letters, cell texts, serial date-times and column windows, from tables.
#include <gtest/gtest.h>

#include <cmath>

#include "sources/workbook/cell_text.h"
#include "sources/workbook/column_window.h"

using namespace kv::workbook;

namespace {

TEST(ColumnLetters, IndexAndLettersBothWays) {
  struct {
    std::uint64_t index;
    const char* letters;
  } cases[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {51, "AZ"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (const auto& c : cases) {
    EXPECT_EQ(excel_column_letters(c.index), c.letters);
    EXPECT_EQ(excel_column_index(c.letters), c.index);
  }
  EXPECT_EQ(excel_column_index("az"), 51u);
  EXPECT_EQ(excel_column_index("  c "), 2u);
  for (const char* bad : {"", "   ", "1A", "A1", "Ä", "A-B"}) EXPECT_FALSE(excel_column_index(bad)) << bad;
}

TEST(CellText, EveryKind) {
  struct {
    Cell cell;
    std::string text;
  } cases[] = {
      {Cell::make_float(-42.0), "-42"},
      {Cell::make_float(12.0), "12"},
      {Cell::make_float(0.25), "0.25"},
      {Cell::make_float(1e21), "1000000000000000000000"},
      {Cell::make_float(1.5e-7), "0.00000015"},
      // The shortest digits that read back as the same double, whatever the size: zeros past
      // them, never the binary value's expansion.
      {Cell::make_float(3.14159265358979e300), "314159265358979" + std::string(286, '0')},
      {Cell::make_float(9007199254740993.0 * 4), "36028797018963970"},
      {Cell::make_float(-1.7976931348623157e308), "-17976931348623157" + std::string(292, '0')},
      {Cell::make_float(123.456), "123.456"},
      {Cell::make_float(-0.0), "0"},
      {Cell::make_float(5e-324), "0." + std::string(323, '0') + "5"},
      {Cell::make_text(" keep "), " keep "},
      {Cell::make_iso_datetime("2024-01-01"), "2024-01-01"},
      {Cell::make_iso_duration("PT1H"), "PT1H"},
      {Cell::make_bool(true), "true"},
      {Cell::make_bool(false), "false"},
      {Cell::make_datetime(45292.5), "2024-01-01 12:00:00"},
      {Cell::make_error("#N/A"), "Error"},
      {Cell::empty(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(worksheet_cell_text(c.cell), c.text);
}

TEST(SerialDateTimeText, DaysTimesAndTheMidnightCarry) {
  struct {
    double serial;
    const char* text;
  } cases[] = {
      {45292, "2024-01-01 00:00:00"},
      {45292.5, "2024-01-01 12:00:00"},
      {25569, "1970-01-01 00:00:00"},
      {45292.75, "2024-01-01 18:00:00"},
      {45292 + 59.4 / 86400, "2024-01-01 00:00:59"},
      // A time of day that rounds to 86,400 seconds is the next day's midnight.
      {45292.999999999, "2024-01-02 00:00:00"},
      {45292 + 86399.6 / 86400, "2024-01-02 00:00:00"},
      {45292 + 86399.4 / 86400, "2024-01-01 23:59:59"},
      // Day 1 is 1900-01-01 and day 61 1900-03-01, as the 1900 system's writers count; day 60, the
      // 29 February 1900 they count, no calendar has: it is the number.
      {1, "1900-01-01 00:00:00"},
      {59.25, "1900-02-28 06:00:00"},
      {60, "60"},
      {61, "1900-03-01 00:00:00"},
      {0.5, "1899-12-30 12:00:00"},
      // Before day 0 the day is the whole day at or before the serial, and the fraction its time.
      {-5.5, "1899-12-24 12:00:00"},
      {-0.25, "1899-12-29 18:00:00"},
      {-1, "1899-12-29 00:00:00"},
      {-1e-9, "1899-12-30 00:00:00"},
      {1e12, "1000000000000"},  // beyond the calendar: the number itself
      {-1e12, "-1000000000000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(excel_serial_datetime_text(Cell::make_datetime(c.serial), DateForm::Preview), c.text) << c.serial;
  // The 1904 system: day 0 is 1904-01-01, and the days before it count back the same way.
  const struct {
    double serial;
    const char* text;
  } cases_1904[] = {
      {0, "1904-01-01T00:00:00Z"},     {1.5, "1904-01-02T12:00:00Z"},      {-1.5, "1903-12-30T12:00:00Z"},
      {-0.25, "1903-12-31T18:00:00Z"}, {-1, "1903-12-31T00:00:00Z"},       {-1e-9, "1904-01-01T00:00:00Z"},
      {-1460, "1900-01-01T00:00:00Z"}, {-1459.75, "1900-01-01T06:00:00Z"},
  };
  for (const auto& c : cases_1904)
    EXPECT_EQ(excel_serial_datetime_text(Cell::make_datetime(c.serial, true), DateForm::Export), c.text) << c.serial;
  EXPECT_EQ(excel_serial_datetime_text(Cell::make_datetime(std::nan("")), DateForm::Preview), "NaN");
}

// Builds a range from rows of texts: "" is an empty cell, "#" an error, "n:5" a number.
Range make_range(std::uint32_t first_row, std::uint32_t first_col, std::vector<std::vector<std::string>> rows) {
  Range r;
  r.first_row = first_row;
  r.first_col = first_col;
  r.height = rows.size();
  r.width = rows.empty() ? 0 : rows[0].size();
  for (auto& row : rows)
    for (auto& t : row) {
      if (t.empty())
        r.cells.push_back(Cell::empty());
      else if (t == "#")
        r.cells.push_back(Cell::make_error("#N/A"));
      else if (t.starts_with("n:"))
        r.cells.push_back(Cell::make_float(std::stod(t.substr(2))));
      else
        r.cells.push_back(Cell::make_text(t));
    }
  return r;
}

struct WindowCase {
  const char* what;
  bool headers;
  std::uint64_t start_row;
  std::optional<std::string> start_col, end_col;
  bool a1;
  std::vector<std::uint64_t> columns;
  std::vector<std::string> names;
  std::uint64_t data_start;
};

TEST(ColumnWindow, RangeFromC3) {
  // Used range C3:F20: header row at sheet row 3, then values.
  std::vector<std::vector<std::string>> rows{{"c", "d", "e", "f"}};
  for (int i = 0; i < 17; ++i) rows.push_back({"n:1", "n:2", "n:3", "n:4"});
  rows[4] = {"r7c", "r7d", "r7e", "r7f"};
  Range range = make_range(2, 2, rows);
  const std::vector<WindowCase> cases{
      {"a1, start row 1", true, 1, {}, {}, true, {0, 1, 2, 3}, {"c", "d", "e", "f"}, 1},
      {"a1, row 5, D..E", true, 5, "D", "E", true, {1, 2}, {"n:2", "n:3"}, 3},
      {"usedRange, row 5, D..E", true, 5, "D", "E", false, {3}, {"r7f"}, 5},
      {"a1, end column left of the range", true, 1, {}, "B", true, {}, {}, 1},
      {"unreadable start column", true, 1, "1A", {}, false, {0, 1, 2, 3}, {"c", "d", "e", "f"}, 1},
      {"empty start column", true, 1, "", {}, false, {0, 1, 2, 3}, {"c", "d", "e", "f"}, 1},
      {"no headers, a1", false, 1, {}, {}, true, {0, 1, 2, 3}, {"Column_C", "Column_D", "Column_E", "Column_F"}, 0},
      {"no headers, usedRange",
       false,
       1,
       {},
       {},
       false,
       {0, 1, 2, 3},
       {"Column_A", "Column_B", "Column_C", "Column_D"},
       0},
      {"start row 0 counts as 1", true, 0, {}, {}, false, {0, 1, 2, 3}, {"c", "d", "e", "f"}, 1},
      {"header row outside the range",
       true,
       1000,
       {},
       {},
       false,
       {0, 1, 2, 3},
       {"Column_A", "Column_B", "Column_C", "Column_D"},
       1000},
  };
  for (const auto& c : cases) {
    auto w = excel_column_window(range, c.headers, c.start_row, c.start_col, c.end_col, c.a1);
    EXPECT_EQ(w.columns, c.columns) << c.what;
    std::vector<std::string> want_names = c.names;
    // Headers of number cells are their text.
    for (auto& n : want_names)
      if (n.starts_with("n:")) n = n.substr(2);
    EXPECT_EQ(w.headers, want_names) << c.what;
    EXPECT_EQ(w.data_start, c.data_start) << c.what;
  }
}

TEST(ColumnWindow, TrailingColumnsAreDroppedWithHeadersOnlyWhereTheyHoldNoValue) {
  // Width 6: E and F have no header and nothing in the first ten rows, but values further down:
  // they are kept (named by their letters), after the columns a header or a top row names.
  std::vector<std::vector<std::string>> rows{{"a", "b", "c", "d", "", ""}};
  for (int i = 0; i < 11; ++i) rows.push_back({"n:1", "", "", "", "", ""});
  rows.push_back({"", "", "", "", "late", "late"});
  auto w = excel_column_window(make_range(0, 0, rows), true, 1, {}, {}, true);
  EXPECT_EQ(w.columns, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(w.headers, (std::vector<std::string>{"a", "b", "c", "d", "Column_E", "Column_F"}));
  EXPECT_EQ(w.named, 4u);
  // A range that keeps only its top rows (a streamed sheet's head) keeps the columns its reader
  // found values in, in any row; the columns between them that hold none are left out.
  Range head = make_range(0, 0, {rows[0], rows[1]});
  EXPECT_EQ(excel_column_window(head, true, 1, {}, {}, true).columns.size(), 4u);
  head.value_columns = {0, 1, 2, 3, 5};
  head.values_known = true;
  w = excel_column_window(head, true, 1, {}, {}, true);
  EXPECT_EQ(w.columns, (std::vector<std::uint64_t>{0, 1, 2, 3, 5}));
  EXPECT_EQ(w.headers.back(), "Column_F");
  EXPECT_EQ(w.named, 4u);
  EXPECT_EQ(w.slots(), (std::vector<std::int64_t>{0, 1, 2, 3, -1, 4}));

  // A blank text further down holds no value: its column is dropped; an error cell holds its
  // error, which the sheet shows: its column is kept.
  rows.back() = {"", "", "", "", "  ", "#"};
  w = excel_column_window(make_range(0, 0, rows), true, 1, {}, {}, true);
  EXPECT_EQ(w.columns, (std::vector<std::uint64_t>{0, 1, 2, 3, 5}));
  EXPECT_EQ(w.headers.back(), "Column_F");
  EXPECT_EQ(w.named, 4u);
  rows.back() = {"", "", "", "", "  ", ""};
  w = excel_column_window(make_range(0, 0, rows), true, 1, {}, {}, true);
  EXPECT_EQ(w.columns, (std::vector<std::uint64_t>{0, 1, 2, 3}));

  // A header holding only spaces keeps its column and is named from its letters; a blank text in
  // the first rows does not keep a column, an error there does (and the columns before it).
  rows[0][4] = "   ";
  rows[2][5] = "  ";
  w = excel_column_window(make_range(0, 0, rows), true, 1, {}, {}, true);
  EXPECT_EQ(w.headers, (std::vector<std::string>{"a", "b", "c", "d", "Column_E"}));
  rows[1][5] = "#";
  w = excel_column_window(make_range(0, 0, rows), true, 1, {}, {}, true);
  EXPECT_EQ(w.headers, (std::vector<std::string>{"a", "b", "c", "d", "Column_E", "Column_F"}));
  EXPECT_EQ(w.named, 6u);

  // Without headers nothing is trimmed.
  w = excel_column_window(make_range(0, 0, rows), false, 1, {}, {}, true);
  EXPECT_EQ(w.columns.size(), 6u);
  EXPECT_EQ(w.named, 6u);

  // No column passes: all are kept.
  w = excel_column_window(make_range(0, 0, {{"", ""}, {" ", ""}}), true, 1, {}, {}, true);
  EXPECT_EQ(w.columns, (std::vector<std::uint64_t>{0, 1}));
  // Errors alone in the first rows under a blank header keep their column.
  w = excel_column_window(make_range(0, 0, {{"a", "", ""}, {"n:1", "#", ""}}), true, 1, {}, {}, true);
  EXPECT_EQ(w.headers, (std::vector<std::string>{"a", "Column_B"}));
}

TEST(ColumnWindow, EmptySheet) {
  Range empty;
  auto w = excel_column_window(empty, true, 1, {}, {}, false);
  EXPECT_EQ(w.columns, std::vector<std::uint64_t>{0});
  EXPECT_EQ(w.headers, std::vector<std::string>{"Column_A"});
  EXPECT_EQ(w.data_start, 1u);
  w = excel_column_window(empty, false, 1, {}, {}, true);
  EXPECT_EQ(w.data_start, 0u);
}

}  // namespace
