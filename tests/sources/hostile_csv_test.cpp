// A stray quote near the top of a CSV file: the end of the file inside the quoted field it
// opens is an error naming the file and the line, for validation, preview and count alike.
#include <gtest/gtest.h>

#include "sources/csv_count.h"
#include "sources/csv_preview.h"
#include "sources/csv_validation.h"

using namespace kv::sources;

namespace {

const std::string kStray = std::string(KV_SOURCE_DIR) + "/tests/fuzz/corpus/csv/stray_quote.csv";
const std::string kUnclosed = "stray_quote.csv: the quoted field that opens on line 2 is not closed before the end of the file";

TEST(StrayQuote, ValidationPreviewAndCountFailNamingTheLine) {
  auto v = validate_csv_file(kStray, std::nullopt);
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
  const std::string path = std::string(KV_SOURCE_DIR) + "/tests/fuzz/corpus/csv/same_headers.csv";
  auto p = preview_csv_data({.file_path = path});
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->columns.size(), 20000u);
  EXPECT_EQ(p->columns.back().name, "a_19999");
  EXPECT_EQ(p->columns.back().renamed_from, "a");
}

}  // namespace
