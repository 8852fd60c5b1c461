// Hostile workbooks from the fuzz seed corpus: each is refused with an error that names the
// bound it broke, or read in memory and time that follow its real content.
#include <gtest/gtest.h>

#include "sources/workbook/cell_text.h"
#include "sources/workbook/string_pool.h"
#include "sources/workbook/workbook.h"
#include "workbook/whole_range.h"

using namespace kv::workbook;

namespace {

std::filesystem::path corpus(const std::string& name) {
  return std::filesystem::path(KV_SOURCE_DIR) / "tests/fuzz/corpus" / name;
}

// The error of opening the file or of reading its first sheet; empty when both work.
std::string first_sheet_error(const std::filesystem::path& path, const ReadLimits& limits = {}) {
  auto wb = open_workbook(path, kv::env::Env::posix(), limits);
  if (!wb) return wb.error();
  auto names = (*wb)->sheet_names();
  if (names.empty()) return "no sheets";
  auto r = kv::test::whole_range(**wb, names.front());
  return r ? std::string() : r.error();
}

TEST(HostileWorkbooks, EachBrokenBoundIsAClearError) {
  const std::string outside = "lies outside the largest sheet a workbook can hold (1048576 rows, 16384 columns)";
  struct Case {
    const char* file;
    std::string error;
  } cases[] = {
      {"xlsx/beyond_last_column.xlsx", "Xlsx error: the cell at row 1, column 16385 " + outside},
      {"xlsx/entity_expansion.xlsx",
       "Xlsx error: xl/workbook.xml: document type declarations are not allowed in a workbook part"},
      {"ods/corner_to_corner.ods", "Ods error: the cell at row 4294967296, column 4294967296 " + outside},
      {"ods/columns_repeated_67108864.ods",
       "Ods error: content.xml: sheet 'R' repeats cells holding values more than 4194304 times"},
      {"ods/rows_repeated_values.ods",
       "Ods error: content.xml: sheet 'R' repeats cells holding values more than 4194304 times"},
      {"xlsb/column_7340032.xlsb", "Xlsb error: the cell at row 1, column 7340033 " + outside},
      {"xlsb/corner_to_corner.xlsb", "Xlsb error: the cell at row 4294967296, column 4294967296 " + outside},
      {"xls/mini_sector_shift_63.xls", "Xls error: bad mini sector size"},
      {"xls/difat_loop.xls", "Xls error: the DIFAT chain loops"},
      {"xls/shared_string_index.xls", "Xls error: shared string index 9 out of range"},
      {"xls/damaged_formula_0406.xls",
       "Xls error: worksheet 'S' holds a damaged FORMULA record (0x0406) at row 1, column 1"},
      {"xls/biff5_cp1361.xls",
       "Xls error: the workbook's texts are stored in code page 1361, which this program cannot read exactly; open the "
       "workbook in Excel or LibreOffice Calc, save it as .xlsx and choose that file"},
      {"xls/bitmap_named_xls.xls",
       "Xls error: This is an image (a PNG, JPEG, GIF, TIFF, BMP or WebP picture), not a workbook"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_sheet_error(corpus(c.file)), c.error) << c.file;
}

// Files as other programs write them: older cell records, empty CONTINUE records, Mac code
// pages, parts in UTF-16, sheets without a part, rows of empty texts, doubles at the ends of the
// range.
TEST(HostileWorkbooks, OtherProgramsFilesAreRead) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"xls/older_cell_records.xls", {"3.5", "text", "", "", "old", "65535", "7", "true", "", "rich", "", ""}},
      {"xls/shared_strings_empty_continue.xls", {"one", "two-two"}},
      {"xls/biff5_cp10029.xls", {"\u00C4rkusz1 \u011A", "", "", "2.5"}},
      {"xlsx/utf16_parts.xlsx", {"1"}},
      {"xlsx/vba_module_sheet.xlsx", {"1"}},
      {"xlsx/zip64_directory.xlsx", {"1"}},
      {"xlsx/large_doubles.xlsx",
       {"314159265358979" + std::string(286, '0'), "-17976931348623157" + std::string(292, '0'), "36028797018963970",
        "0." + std::string(323, '0') + "5"}},
  };
  for (const auto& [file, texts] : cases) {
    auto wb = open_workbook(corpus(file), kv::env::Env::posix());
    ASSERT_TRUE(wb) << file << ": " << wb.error();
    auto names = (*wb)->sheet_names();
    ASSERT_EQ(names.size(), 1u) << file;
    auto r = kv::test::whole_range(**wb, names.front());
    ASSERT_TRUE(r) << file << ": " << r.error();
    std::vector<std::string> got;
    for (std::uint64_t i = 0; i < r->height; ++i)
      for (std::uint64_t j = 0; j < r->width; ++j) got.push_back(worksheet_cell_text(*r->at(i, j)));
    EXPECT_EQ(got, texts) << file;
  }
}

// Parts that inflate to far more than their stored size are read for what they hold: the
// shared strings are bounded by what they take in memory, not by a ratio.
TEST(HostileWorkbooks, SharedStringsBoundedByTheirSize) {
  auto huge = open_workbook(corpus("xlsx/one_huge_shared_string.xlsx"), kv::env::Env::posix());
  ASSERT_TRUE(huge) << huge.error();
  auto r = kv::test::whole_range(**huge, "S");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->at(0, 0)->text, std::string(std::size_t{40} << 20, 'A'));
  auto empty = open_workbook(corpus("xlsx/empty_shared_strings.xlsx"), kv::env::Env::posix());
  ASSERT_TRUE(empty) << empty.error();
  auto e = kv::test::whole_range(**empty, "S");
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->at(0, 0)->kind, CellKind::Text);
  EXPECT_EQ(e->at(0, 0)->text, "");

  // Past the bound (lowered here so the table need not be large) the workbook says so.
  const ReadLimits lowered{.shared_strings_bytes = std::uint64_t{16} << 20};
  for (const char* file : {"xlsx/one_huge_shared_string.xlsx", "xlsx/empty_shared_strings.xlsx"})
    EXPECT_EQ(first_sheet_error(corpus(file), lowered),
              "Xlsx error: xl/sharedStrings.xml: the shared strings take more than 16 MiB, more than one workbook may "
              "hold in memory; open the workbook in a spreadsheet program, save the sheet as CSV and add the CSV file "
              "instead")
        << file;
}

TEST(HostileWorkbooks, AWideRangeOfTwoCellsCostsTwoCells) {
  auto wb = open_workbook(corpus("xlsx/a1_and_xfd4096.xlsx"), kv::env::Env::posix());
  ASSERT_TRUE(wb) << wb.error();
  auto r = kv::test::whole_range(**wb, "S");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->height, 4096u);
  EXPECT_EQ(r->width, 16384u);
  EXPECT_TRUE(r->cells.empty());
  EXPECT_EQ(r->sparse.size(), 2u);
  EXPECT_EQ(worksheet_cell_text(*r->at(4095, 16383)), "2");
  EXPECT_TRUE(r->at(100, 100)->is_empty());
  EXPECT_EQ(r->at(4096, 0), nullptr);
}

// Shared strings continued across records, with formatting runs and a phonetic block, a text
// that turns from one-byte to two-byte characters in the next part; a formula's text result.
TEST(HostileWorkbooks, XlsSharedStringsAcrossContinueRecords) {
  auto wb = open_workbook(corpus("xls/continued_strings.xls"), kv::env::Env::posix());
  ASSERT_TRUE(wb) << wb.error();
  auto r = kv::test::whole_range(**wb, "S");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->height, 2u);
  ASSERT_EQ(r->width, 2u);
  EXPECT_EQ(worksheet_cell_text(*r->at(0, 0)), "abcd\u00e9\u4e2d");
  EXPECT_EQ(worksheet_cell_text(*r->at(0, 1)), "ok");
  EXPECT_EQ(worksheet_cell_text(*r->at(1, 0)), "7");
  EXPECT_EQ(worksheet_cell_text(*r->at(1, 1)), "fmt");
}

}  // namespace
