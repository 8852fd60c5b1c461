/*
 * Checks that a CSV file's rows are counted as its lines less the header, without going below
 * zero, that an unterminated last line is included, and that a file which won't open gives an
 * error.
 */
#include "sources/csv_line_count.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace kv::sources;
using kv::test::TempDir;

TEST(CsvLineCount, RowCountTable) {
  TempDir d;
  // The blank line counts too: "h\na\nb\n\n" is four lines, so 3 rows.
  const std::pair<std::string, std::uint64_t> with_headers[] = {
      {"", 0}, {"h", 0}, {"h\n", 0}, {"h\na\nb", 2}, {"h\r\na\r\nb\r\n", 2}, {"h\na\nb\n\n", 3},
      {std::string("\xFF\xFE" "h\0\n\0a\0\n\0", 10), 1},
  };
  for (const auto& [text, rows] : with_headers) {
    auto p = d.write("c.csv", text);
    EXPECT_EQ(count_csv_export_rows(p, true), rows) << text;
  }
  EXPECT_EQ(count_csv_export_rows(d.write("c.csv", "h"), false), 1u);
  EXPECT_TRUE(count_csv_export_rows(d.path().string() + "/none.csv", true).error().starts_with("Failed to open file for counting: "));
}

