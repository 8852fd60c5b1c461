// Hostile files through the previews and the count. A stray quote near the top of a CSV file:
// the end of the file inside the quoted field it opens is an error naming the file and the line,
// for validation, preview and count alike. A worksheet whose used range is huge but holds two
// cells previews in the time and memory of two cells.
#include <gtest/gtest.h>

#include "preview/csv_count.h"
#include "preview/csv_preview.h"
#include "preview/excel_preview.h"
#include "sources/csv_validation.h"

using namespace kv::preview;

namespace {

const std::string kCorpus = std::string(KV_SOURCE_DIR) + "/tests/fuzz/corpus/";
const std::string kStray = kCorpus + "csv/stray_quote.csv";
const std::string kUnclosed = "stray_quote.csv: the quoted field that opens on line 2 is not closed before the end of the file";

TEST(StrayQuote, ValidationPreviewAndCountFailNamingTheLine) {
  auto v = kv::sources::validate_csv_file(kStray, std::nullopt);
  EXPECT_FALSE(v.is_valid);
  EXPECT_EQ(v.error, "CSV structure validation failed: Parse error at line 1: " + kUnclosed);

  for (bool count_rows : {false, true}) {
    auto p = preview_csv_data({.file_path = kStray, .count_rows = count_rows});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "Error reading row 1: " + kUnclosed);
  }
  auto c = count_csv_rows({.count_id = "stray", .file_path = kStray});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Error reading row 1: " + kUnclosed);
}

TEST(StrayQuote, FortyThousandEqualHeadersPreviewQuickly) {
  auto p = preview_csv_data({.file_path = kCorpus + "csv/same_headers.csv"});
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->columns.size(), 20000u);
  EXPECT_EQ(p->columns.back().name, "a_19999");
  EXPECT_EQ(p->columns.back().renamed_from, "a");
}

TEST(HostileWorkbooks, AWideRangeOfTwoCellsPreviewsAsTwoCells) {
  ExcelPreviewRequest req;
  req.file_path = kCorpus + "xlsx/a1_and_xfd4096.xlsx";
  auto preview = preview_excel_data(req);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->columns.size(), 1u);  // the empty columns right of A are dropped
  EXPECT_EQ(preview->total_rows, 4095u);
}

}  // namespace
