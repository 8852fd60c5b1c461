// The one family that makes the names columns are given (sources/column_names.h), and every place
// that names columns with it, on one table of cases: the header index's names of a source's own
// columns (a blank header by position), a CSV file's fields past its header (by position), a
// worksheet's columns under no header (by letters) and the export's output names (by suffix).
#include <gtest/gtest.h>

#include "filter/header_index.h"
#include "protect/output_columns.h"
#include "sources/column_names.h"
#include "sources/csv/csv_shape.h"
#include "sources/workbook/column_window.h"

using namespace kv;

namespace {

// A source's columns: its header (blank texts for no name), `width` fields in all; the names the
// columns are given, the header's first.
struct NamesCase {
  std::vector<std::string> header;
  std::size_t width;
  std::vector<std::string> names;
};

const NamesCase kCases[] = {
    {{"id", "", "note"}, 4, {"id", "Column2", "note", "Column4"}},
    {{"", ""}, 3, {"Column1", "Column2", "Column3"}},
    {{"column2", ""}, 3, {"column2", "Column2_1", "Column3"}},
    {{"Column3", "x"}, 4, {"Column3", "x", "Column3_1", "Column4"}},
    {{"Column3_1", "COLUMN3"}, 3, {"Column3_1", "COLUMN3", "Column3_2"}},
    {{"", "Column1", "Column1_1"}, 3, {"Column1_2", "Column1", "Column1_1"}},
    {{"a", "a", " "}, 4, {"a", "a_1", "Column3", "Column4"}},
};

}  // namespace

TEST(ColumnNames, EveryPlaceNamesColumnsWithTheOneFamily) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.header));
    // The header's columns, as every path names them; then the fields past the header.
    std::vector<std::string> names = filter::unique_header_names(c.header).names;
    const sources::PastHeaderNames past(c.header);
    for (std::size_t p = c.header.size(); p < c.width; ++p) names.push_back(past.name(p));
    EXPECT_EQ(names, c.names);
    for (std::size_t p = 0; p < c.width; ++p) {
      // Each name made by position stands for that position; a field past the header is found by it.
      if (p < c.header.size() && !filter::blank_header(c.header[p])) continue;
      EXPECT_EQ(sources::position_named(names[p]), p) << names[p];
      if (p >= c.header.size()) {
        EXPECT_EQ(past.position(names[p]), p) << names[p];
      }
    }
  }
  // The family itself.
  const auto none = [](std::string_view) { return false; };
  EXPECT_EQ(sources::position_name(0, none), "Column1");
  EXPECT_EQ(sources::position_name(9, [](std::string_view n) { return n == "Column10" || n == "Column10_1"; }),
            "Column10_2");
  EXPECT_EQ(sources::suffixed_name("id", 3), "id_3");
  EXPECT_EQ(sources::letters_name("AB"), "Column_AB");
  for (const std::string other : {"Column", "Column0", "Columnx", "column1", "Column1x", "Col1"})
    EXPECT_FALSE(sources::position_named(other)) << other;
  EXPECT_EQ(sources::position_named("Column12_3"), 11u);

  // A worksheet's columns under no header are named by their letters (from A1: C and D here).
  workbook::Range range;
  range.first_col = 2;
  range.width = 2;
  range.height = 2;
  range.cells = {workbook::Cell::make_text("a"), workbook::Cell::empty(), workbook::Cell::make_float(1),
                 workbook::Cell::make_float(2)};
  EXPECT_EQ(workbook::excel_column_window(range, true, 1, {}, {}, true).headers,
            (std::vector<std::string>{"a", "Column_D"}));

  // An output name another column already writes takes the first free suffix.
  std::vector<records::ColumnConfig> columns(3);
  columns[0].name = "a";
  columns[1].name = "b";
  columns[1].output_name = "a";
  columns[2].name = "a_1";
  protect::plan_output_columns(columns);
  EXPECT_EQ(columns[1].effective_name(), "a_1");
  EXPECT_EQ(columns[2].effective_name(), "a_1_1");
}
