// A stored row filter finds the same rows on every path that reads it: the CSV preview, the CSV
// row count, the worksheet preview and the CSV and worksheet exports. Data sets of earlier
// versions stored a filter's column in other forms than the name shown (another letter case, a
// blank header's own empty text); each path finds the column those forms name as the export does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/record.h"
#include "export/export_test_support.h"
#include "export/file_export.h"
#include "preview/csv_count.h"
#include "preview/csv_preview.h"
#include "preview/excel_preview.h"
#include "support/temp_dir.h"
#include "support/test_services.h"
#include "workbook/fixture_book.h"

using namespace kv;
using namespace kv::exporter;

namespace {

records::RowFilter filter_on(const std::string& column, const std::string& value) {
  auto f = rec::from_value<records::RowFilter>(
      *json::parse(R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":)" + json::quote(column) +
                   R"(,"operator":"eq","value":)" + json::quote(value) + "}]}}"));
  EXPECT_TRUE(f) << column;
  return *f;
}

std::size_t lines_of(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

TEST(StoredFilters, EveryPathFindsTheRowsTheExportWrites) {
  test::TestServices services;
  test::TempDir t;
  // Columns "id", "Name" and one under a blank header cell ("Column3" in the CSV file, "Column_C"
  // in the worksheet); the same cells in both.
  const std::vector<std::vector<std::string>> table = {
      {"id", "Name", ""}, {"1", "Ann", "x"}, {"2", "Bob", ""}, {"3", "Ann", "y"}, {"4", "Cy", "x"}};
  {
    std::ofstream out(t / "in.csv", std::ios::binary);
    for (const auto& row : table) out << row[0] << ',' << row[1] << ',' << row[2] << '\n';
  }
  kv::test::FxSheet sheet{"S", false, {}};
  for (std::uint32_t r = 0; r < table.size(); ++r)
    for (std::uint32_t c = 0; c < 3; ++c)
      if (!table[r][c].empty()) sheet.cells.push_back({r, c, kv::test::FxValue::str(table[r][c])});
  kv::test::FxBook book;
  book.sheets.push_back(sheet);
  kv::test::write_xlsx(t / "in.xlsx", book);

  struct Case {
    std::string column, value;
    std::uint64_t rows;             // rows every path finds
    bool csv = true, sheet = true;  // the source names the column so (an own blank name is the CSV file's)
  };
  const Case cases[] = {
      {"Name", "Ann", 2},
      {"name", "Ann", 2},
      {"NAME", "Ann", 2},
      {"Column3", "x", 2, true, false},
      {"column3", "y", 1, true, false},
      {"", "x", 2, true, false},
      {"Column_C", "x", 2, false, true},
      {"column_c", "y", 1, false, true},
  };
  CancelRegistry counts;
  for (const auto& c : cases) {
    SCOPED_TRACE("filter on \"" + c.column + "\"");
    const records::RowFilter filter = filter_on(c.column, c.value);
    if (c.csv) {
      preview::CsvPreviewRequest req;
      req.file_path = (t / "in.csv").string();
      req.delimiter = ",";
      req.has_headers = true;
      req.filter = filter;
      auto shown = preview::preview_csv_data(req, env::Env::posix());
      ASSERT_TRUE(shown) << shown.error();
      EXPECT_EQ(shown->rows.size(), c.rows);
      EXPECT_EQ(shown->total_rows, c.rows);

      preview::CsvCountRequest count;
      count.count_id = "stored-filter";
      count.file_path = req.file_path;
      count.delimiter = ",";
      count.filter = filter;
      auto counted = preview::count_csv_rows(counts, count, env::Env::posix());
      ASSERT_TRUE(counted) << counted.error();
      EXPECT_EQ(counted->count, c.rows);

      records::StreamingExportConfig config;
      config.input_file_path = req.file_path;
      config.output_file_path = (t / "out.csv").string();
      config.delimiter = ",";
      config.has_headers = true;
      config.include_headers = true;
      config.columns = {fakes::col("id"), fakes::col("Name")};
      config.filter = filter;
      auto written = export_csv_file(config, fakes::fixed_keys(std::vector<std::uint8_t>(32, 9)), {}, services.view);
      ASSERT_TRUE(written.success) << written.message;
      EXPECT_EQ(lines_of(t / "out.csv"), c.rows + 1);
    }
    if (c.sheet) {
      preview::ExcelPreviewRequest req;
      req.file_path = t / "in.xlsx";
      req.filter = filter;
      auto shown = preview::preview_excel_data(req, env::Env::posix());
      ASSERT_TRUE(shown) << shown.error();
      EXPECT_EQ(shown->rows.size(), c.rows);

      records::ExcelStreamingExportConfig config;
      config.input_file_path = (t / "in.xlsx").string();
      config.output_file_path = (t / "sheet.csv").string();
      config.has_headers = true;
      config.include_headers = true;
      config.columns = {fakes::col("id"), fakes::col("Name")};
      config.filter = filter;
      auto written = export_excel_sheet(config, fakes::fixed_keys(std::vector<std::uint8_t>(32, 9)), {}, services.view);
      ASSERT_TRUE(written.success) << written.message;
      EXPECT_EQ(lines_of(t / "sheet.csv"), c.rows + 1);
    }
  }
}
