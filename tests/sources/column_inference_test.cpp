/*
 * Checks which type, and which date format if there is one, a column gets from its name, its
 * values and, for a workbook, a map of cell types by column name. Columns are built in memory, one
 * single-field row for each value, and the answer is folded into one string such as "integer" or
 * "date %Y-%m-%d", which the tables of cases compare. The tests take the name rule first, then
 * values alone, then the cell-type map, and last the numbers that must stay text.
 */
#include "sources/column_inference.h"

#include <gtest/gtest.h>

#include <limits>

#include "sources/row_map.h"

using namespace kv;
using namespace kv::sources;

namespace {

std::vector<RowMap> rows_of(const std::vector<json::Value>& values, const std::string& name = "v") {
  std::vector<RowMap> rows;
  for (const auto& v : values) rows.push_back(RowMap{{name, v}});
  return rows;
}

// The name does two jobs: it is the key of every row and it can decide the type by itself. An
// empty value list gives no rows at all. Since the format is appended, a case wanting plain
// "decimal" also fails if a format comes back with it.
std::string type_of(const std::string& name, const std::vector<json::Value>& values,
                    const ExcelCellTypes* excel = nullptr) {
  auto rows = rows_of(values, name);
  auto t = infer_column_type(name, rows, excel, std::nullopt);
  return t.format ? t.type + " " + *t.format : t.type;
}

}  // namespace

TEST(ColumnInference, NameRule) {
  for (auto n : {"Patient ID", "nhs_id", "id_number", "Postcode_Code", "code_system", "Labelled", "Code", "ID",
                 "Case Label", "id"})
    EXPECT_TRUE(name_forces_string(n)) << n;
  // "valid" and "paid" merely contain the letters "id", and "codes" is not "code". A name with
  // "fraction" in it is not forced to text, even beside "id" or "label".
  for (auto n : {"valid", "codes", "identifier", "fraction_id", "label_fraction", "paid"})
    EXPECT_FALSE(name_forces_string(n)) << n;
  EXPECT_EQ(type_of("patient_id", {"1", "2"}), "string");
  EXPECT_EQ(type_of("fraction_id", {"1", "2"}), "integer");
}

TEST(ColumnInference, ValueDecisions) {
  using V = json::Value;
  struct Case {
    std::vector<V> values;
    std::string want;
  };
  // Nine dates with one "abc" make a share of 0.9, seven with three make 0.7: one column on each
  // side of the point where dates win.
  std::vector<V> nine_dates(9, V("2024-01-15")), seven_dates(7, V("2024-01-15"));
  nine_dates.push_back(V("abc"));
  for (int i = 0; i < 3; ++i) seven_dates.push_back(V("abc"));
  // A numeric answer does not mean that every value fits it: "12" with "abc" is decimal, though
  // "abc" alone is string. Nulls do not count against the type, 2.0 counts as an integer, and the
  // largest unsigned 64-bit number, too big for a signed one, becomes decimal.
  const Case cases[] = {
      {{V(1), V(2), V(3)}, "integer"},
      {{V(1), V(2.5)}, "decimal"},
      {{V(2.0)}, "integer"},
      {{V("12"), V("-7"), V("+3")}, "integer"},
      {{V("12"), V("3.5")}, "decimal"},
      {{V("12"), V("abc")}, "decimal"},
      {{V("12"), V(true)}, "string"},
      {{V("abc")}, "string"},
      {{V(true), V(false)}, "boolean"},
      {{V(true), V(1)}, "string"},
      {{V(std::numeric_limits<std::uint64_t>::max())}, "decimal"},
      {{V("1e5"), V("NaN")}, "integer"},
      {{V("1."), V(".5")}, "decimal"},
      {{V(" 12")}, "string"},
      {{V("")}, "string"},
      {{V(nullptr), V("7")}, "integer"},
      {{}, "string"},
      {{V(json::Array{})}, "string"},
      {nine_dates, "date %Y-%m-%d"},  // a 0.9 share of date-like texts lets the format decide
      {seven_dates, "string"},
      {{V("2024-01-15"), V("2024-02-01"), V(nullptr)}, "date %Y-%m-%d"},
  };
  for (const auto& c : cases) EXPECT_EQ(type_of("v", c.values), c.want) << json::to_string(json::Value(c.values));
}

TEST(ColumnInference, SpreadsheetCellTypes) {
  using V = json::Value;
  ExcelCellTypes excel{
      {"d", "decimal"}, {"b", "boolean"}, {"t", "datetime"}, {"p", "potential_datetime"}, {"s", "string"}};
  EXPECT_EQ(type_of("d", {}, &excel), "decimal");
  EXPECT_EQ(type_of("b", {}, &excel), "boolean");
  // The text does not match the format returned: the map's "datetime" brings that format with it.
  EXPECT_EQ(type_of("t", {V("5 March")}, &excel), "datetime %Y-%m-%d %H:%M:%S");
  EXPECT_EQ(type_of("p", {}, &excel), "decimal");
  // A "string" entry does not settle the type, as numeric texts still give decimal. With a map
  // given, whole numbers come out as decimal, even in a column the map lacks.
  EXPECT_EQ(type_of("s", {V("1"), V("2")}, &excel), "decimal");
  EXPECT_EQ(type_of("other", {V(1), V(2)}, &excel), "decimal");
  EXPECT_EQ(type_of("other", {V(true)}, &excel), "boolean");
  EXPECT_EQ(type_of("other", {V(true), V("x")}, &excel), "string");
  EXPECT_EQ(type_of("Code", {V(1)}, &excel), "string");
}

// Numbers that are codes keep their text, by the import's rule: a value with a leading zero, or a
// column the identifier detection recognises (by its values or its name; a date of birth is no
// code). A preview then shows them as the export writes them.
TEST(ColumnInference, NumbersThatAreCodesKeepTheirText) {
  using V = json::Value;
  ExcelCellTypes excel{{"ref", "decimal"}, {"count", "decimal"}};
  // "-01.5" has its leading zero after the sign, while "0" and "0.5" are ordinary numbers. Both
  // ten-digit values pass the NHS check: for 4000000004, 4 x 10 = 40 leaves 7 on division by 11,
  // and 11 - 7 = 4, the last digit.
  const struct {
    std::string name;
    std::vector<V> values;
    const ExcelCellTypes* excel;
    std::string want;
  } cases[] = {
      {"ref", {V("000123"), V("000124")}, nullptr, "string"},
      {"ref", {V("124"), V("-01.5")}, nullptr, "string"},
      {"ref", {V("000124")}, &excel, "string"},  // a workbook's text cell the cell-type map calls decimal
      {"ref", {V("0"), V("0.5"), V("10")}, nullptr, "decimal"},
      {"ref", {V(0), V(7)}, nullptr, "integer"},
      {"count", {V(124.0)}, &excel, "decimal"},
      {"v",
       {V(std::int64_t{9434765919}), V(std::int64_t{4000000004})},
       nullptr,
       "string"},  // NHS numbers held as numbers
      {"v", {V("9434765919"), V("4000000004")}, nullptr, "string"},
      {"MRN", {V(1), V(2)}, nullptr, "string"},
      {"Surname", {V(1.5)}, nullptr, "string"},
      {"DOB", {V(19610203)}, nullptr, "integer"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(type_of(c.name, c.values, c.excel), c.want) << c.name << " " << json::to_string(json::Value(c.values));
}
