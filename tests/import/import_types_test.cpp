// The types import columns are stored in: which cells a type stores exactly, and which columns
// keep their inferred type once every value of the file has been seen.
#include <gtest/gtest.h>

#include "import/import_columns.h"
#include "import/import_types.h"
#include "support/temp_dir.h"

using namespace kv;
using namespace kv::import;
using kv::test::col;

TEST(ImportTypes, CellsATypeStoresExactly) {
  struct Case {
    const char* type;
    const char* cell;
    bool exact;
    const char* format = nullptr;
  };
  const Case cases[] = {
      // BIGINT: the decimal text the server gives back, within 64 bits.
      {"integer", "42", true},
      {"integer", " -7 ", true},
      {"integer", "0", true},
      {"integer", "", true},
      {"integer", "   ", true},
      {"integer", "000123", false},
      {"integer", "-01", false},
      {"integer", "+3", false},
      {"integer", "-0", false},
      {"integer", "9223372036854775807", true},
      {"integer", "9223372036854775808", false},
      {"integer", "-9223372036854775808", true},
      {"integer", "3.0", false},
      {"integer", "NULL", false},
      {"integer", "n/a", false},
      {"integer", "1,000", false},
      // FLOAT: a finite double that denotes the same decimal number.
      {"decimal", "1.5", true},
      {"decimal", "12.50", true},
      {"decimal", "0.1", true},
      {"decimal", "0.25", true},
      {"decimal", "-0.5", true},
      {"decimal", "1e3", true},
      {"decimal", "1e400", false},
      {"decimal", "1e-400", false},
      {"decimal", "inf", false},
      {"decimal", "NaN", false},
      {"decimal", "007.5", false},
      {"decimal", "00.5", false},
      {"number", "9007199254740993", false},
      {"number", "9007199254740992", true},
      {"decimal", "0.1000000000000000055511151231257827", false},
      {"decimal", "12345678901234567890.5", false},
      {"decimal", "+1.5", false},
      {"decimal", "1.5.2", false},
      // BIT
      {"boolean", "Yes", true},
      {"boolean", "FALSE", true},
      {"boolean", "0", true},
      {"boolean", "maybe", false},
      {"boolean", "Y", false},
      // DATE and DATETIME: read with the column's format, whole seconds, no offset, within the type's years.
      {"date", "2024-03-05", true, "%Y-%m-%d"},
      {"date", "2024-02-30", false, "%Y-%m-%d"},
      {"date", "05/03/2024", false, "%Y-%m-%d"},
      {"date", "0999-01-01", true, "%Y-%m-%d"},
      {"date", "2024-03-05", false},
      {"datetime", "2024-03-05 10:20:30", true, "%Y-%m-%d %H:%M:%S"},
      {"datetime", "2024-03-05", false, "%Y-%m-%d %H:%M:%S"},
      {"datetime", "2024-03-05T10:20:30.250", false, "%Y-%m-%dT%H:%M:%S%.f"},
      {"datetime", "2024-03-05T10:20:30.000", true, "%Y-%m-%dT%H:%M:%S%.f"},
      {"datetime", "2024-03-05T10:20:30+01:00", false, "%Y-%m-%dT%H:%M:%S%z"},
      {"datetime", "1700-01-01 00:00:00", false, "%Y-%m-%d %H:%M:%S"},
      // Text holds every value.
      {"string", "000123", true},
      {"Integer", "x", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stores_exactly(c.type, c.cell, c.format ? std::optional<std::string>(c.format) : std::nullopt), c.exact)
        << c.type << " '" << c.cell << "'";
}

TEST(ImportTypes, AColumnKeepsItsTypeOnlyWhereEveryValueFits) {
  struct Case {
    records::CsvColumn column;
    std::vector<std::string> values;
    std::string stored;
  };
  const auto many = [](std::size_t n, std::string v) { return std::vector<std::string>(n, v); };
  const std::vector<Case> cases = {
      {col("count", "integer"), {"1", "2", "", "30"}, "integer"},
      {col("count", "integer"), {"1", "2", "007"}, "string"},  // one leading zero anywhere
      {col("count", "integer"), {"1", "NULL", "3"}, "string"},
      {col("big", "integer"), {"1", "18446744073709551616"}, "string"},
      {col("x", "decimal"), {"1.5", "1e400"}, "string"},
      {col("x", "decimal"), {"1.5", "2"}, "decimal"},
      // The scan reads an empty field as text, so whole numbers with a blank arrive as decimals.
      {col("count", "decimal"), {"5", "", "7"}, "integer"},
      {col("count", "number"), {"5", " ", "-7"}, "integer"},
      {col("count", "decimal"), {"5", "", "7.0"}, "decimal"},
      {col("count", "decimal"), {"5", "", "1e3"}, "decimal"},
      // An integer that BIGINT holds and no double does, with a blank or without: BIGINT alike.
      {col("big", "integer"), {"9007199254740993", "1"}, "integer"},
      {col("big", "decimal"), {"9007199254740993", "", "1"}, "integer"},
      {col("big", "decimal"), {"9007199254740993", "", "1.5"}, "string"},
      // Identifiers whose values look like numbers keep their text: by name, by their values.
      {col("MRN", "integer"), {"123", "456"}, "string"},
      {col("x", "integer"), many(10, "1234567881"), "string"},
      {col("dob", "integer"), {"19800101"}, "integer"},
      // A day and month that could be read either way stay text until a day above 12 settles it.
      {col("seen", "date", true, "%m/%d/%Y"), {"01/02/2024", "03/04/2024"}, "string"},
      {col("seen", "date", true, "%m/%d/%Y"), {"01/02/2024", "03/14/2024"}, "date"},
      {col("seen", "date", true, "%d/%m/%Y"), {"01/02/2024", "14/03/2024"}, "date"},
      {col("seen", "date", true, "%Y-%m-%d"), {"2024-01-02"}, "date"},
      {col("seen", "datetime"), {"2024-01-02 10:00:00"}, "string"},  // no format: the server would guess
  };
  for (const auto& c : cases) {
    StorageTypes types(std::vector{c.column});
    for (const auto& v : c.values) types.add(std::vector{v});
    const auto out = types.columns();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, c.stored) << c.column.name << " " << c.column.type << " "
                                     << ::testing::PrintToString(c.values);
    if (c.stored == "string") {
      EXPECT_FALSE(out[0].format);
    }
  }
}

TEST(ImportTypes, TheWholeFileDecides) {
  test::TempDir dir;
  std::string csv = "n,note\n";
  for (int i = 1; i <= 5000; ++i) csv += std::to_string(i) + ",x\n";
  csv += "0042,late\n";  // beyond any preview
  records::CsvFileInfo f;
  f.file_name = "late.csv";
  f.file_path = dir.write("late.csv", csv);
  f.columns = {col("n", "integer"), col("note", "string")};
  EXPECT_EQ(storage_columns(f, ',', env::Env::posix())[0].type, "string");
  f.file_path = (dir.path() / "gone.csv").string();  // unreadable: the import reports it; nothing is narrowed
  EXPECT_EQ(storage_columns(f, ',', env::Env::posix())[0].type, "integer");
}
