// Table and column naming, and the import table's DDL and identifier quoting as the import's engine writes them.
#include <gtest/gtest.h>

#include "import/import_naming.h"

using namespace kv;
using namespace kv::import;

namespace {
// Nullable unless told otherwise, so a case gets NOT NULL in its DDL only by passing false.
records::CsvColumn col(std::string name, std::string type, bool nullable = true) {
  records::CsvColumn c;
  c.name = std::move(name), c.type = std::move(type), c.nullable = nullable;
  return c;
}
}  // namespace

TEST(ImportNaming, TableNamesFromFilePaths) {
  // Each character that a name can't keep becomes its own underscore, without merging: the four in
  // "x]'; DROP" give "x____DROP". Accented letters stay. The two data files both give "data",
  // since the function sees one path at a time and can't keep names distinct.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/d/Sales Report 2023.csv", "Sales_Report_2023"},
      {"/d/2023-data.csv", "table_2023_data"},
      {"/d/order.csv", "tbl_order"},
      {"/d/ORDER.csv", "tbl_ORDER"},
      {"/d/report.csv.csv", "report"},
      {"/d/données.csv", "données"},
      {"/a/data.csv", "data"},
      {"/b/data.CSV", "data"},
      {"/d/.csv", "imported_table"},
      {"/d/x]'; DROP TABLE t;--.csv", "x____DROP_TABLE_t___"}};
  for (const auto& [path, name] : cases) EXPECT_EQ(table_name_for_csv_path(path), name) << path;
  // Pins only the size of the list; a word swapped for another would pass here.
  EXPECT_EQ(reserved_sql_words().size(), 70u);
}

TEST(ImportNaming, ColumnNamesAndTypes) {
  // A leading digit and a reserved word both get "col_" here, where table names get "table_" and
  // "tbl_".
  const std::vector<std::pair<std::string, std::string>> names = {
      {"", "unnamed_column"},       {"ID#", "ID_"}, {"1st", "col_1st"}, {"Select", "col_Select"},
      {"First Name", "First_Name"}, {"a]b", "a_b"}, {"Größe", "Größe"}};
  for (const auto& [in, out] : names) EXPECT_EQ(sanitize_column_name(in), out) << in;
  // Type names match by exact letter case: "Integer" is not "integer" and falls back to the text
  // type.
  const std::vector<std::pair<std::string, std::string>> types = {
      {"date", "DATE"},    {"datetime", "DATETIME"}, {"integer", "BIGINT"},       {"decimal", "FLOAT"},
      {"number", "FLOAT"}, {"boolean", "BIT"},       {"string", "NVARCHAR(255)"}, {"Integer", "NVARCHAR(255)"}};
  for (const auto& [in, out] : types) {
    const std::vector<records::CsvColumn> one = {col("x", in)};
    EXPECT_EQ(import_statements().create_table("t", one, stored_names(one), false),
              "CREATE TABLE [t] (\n    [kw_id] BIGINT IDENTITY(1,1) PRIMARY KEY,\n    [x] " + out + " NULL\n);")
        << in;
  }
}

TEST(ImportNaming, CreateTableText) {
  const std::vector<records::CsvColumn> cols = {col("region", "string"), col("2020 total", "integer", false),
                                                col("order", "date")};
  const database::ImportOperations& sql = import_statements();
  // OBJECT_ID takes the name inside a string literal, DROP and CREATE take it as a bracketed
  // identifier, so each place needs its own escaping.
  EXPECT_EQ(sql.create_table("sales", cols, stored_names(cols), true),
            "IF OBJECT_ID('sales', 'U') IS NOT NULL DROP TABLE [sales];\n"
            "CREATE TABLE [sales] (\n"
            "    [kw_id] BIGINT IDENTITY(1,1) PRIMARY KEY,\n"
            "    [region] NVARCHAR(255) NULL,\n"
            "    [col_2020_total] BIGINT NOT NULL,\n"
            "    [col_order] DATE NULL\n"
            ");");
  EXPECT_EQ(sql.create_table("t", {}, {}, false),
            "CREATE TABLE [t] (\n    [kw_id] BIGINT IDENTITY(1,1) PRIMARY KEY,\n\n);");
  // A table prefix from the user is quoted, never spliced: "]" doubled, "'" doubled in OBJECT_ID.
  EXPECT_EQ(sql.create_table("p]'x_t", {}, {}, true).substr(0, 72),
            "IF OBJECT_ID('[p]]''x_t]', 'U') IS NOT NULL DROP TABLE [p]]'x_t];\nCREATE");
  // Every "]" is doubled, even in a pair that looks escaped already: two become four.
  EXPECT_EQ(sql.quote_name("a]]b"), "[a]]]]b]");
  // The name goes in raw, as drop_table quotes it itself; a name quoted beforehand would be quoted
  // twice.
  EXPECT_EQ(sql.drop_table("p]x"), "DROP TABLE [p]]x]");
}
