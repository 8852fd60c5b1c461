/*
 * Pins down which rows a record filter keeps, with rows given as parsed JSON, as text cells beside
 * a column index, and as preview maps. Filters are written as JSON, decoded, and handed with a
 * context to row_matches_filter. The context carries column types, cell formats, the date locale
 * and resolved period bounds, so the same filter and row can give another answer under another
 * context. The condition tree counts only when enabled, while the period applies regardless.
 */
#include "filter/row_filter.h"

#include <gtest/gtest.h>

#include "sources/flexible_datetime.h"

using namespace kv;
using namespace kv::filter;

namespace {

// Decoding from JSON ties the tests to the field names and operator spellings of the written form.
// A decoding error is reported without ending the test, which goes on with a default filter.
records::RowFilter filter_of(const std::string& json) {
  auto v = json::parse(json);
  EXPECT_TRUE(v) << json;
  auto f = rec::from_value<records::RowFilter>(*v);
  EXPECT_TRUE(f) << (f ? "" : f.error());
  return f ? *f : records::RowFilter{};
}

// One condition on column "c" of a row map.
std::string cond(const std::string& op, const std::string& operand = "") {
  // `operand` is a raw JSON member, such as "value":"x" or "values":["x"], spliced in after a
  // comma. Left empty, it gives a condition with no operand at all, which differs from one whose
  // value is an empty string.
  return R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"c","operator":")" + op + "\"" +
         (operand.empty() ? "" : "," + operand) + "}]}}";
}

// The default context has no column types and no resolved bounds, so comparisons go by the texts
// alone and periods by the filter's own bounds.
bool keeps(const std::string& filter, const std::string& row_json, const FilterContext& ctx = {}) {
  auto row = json::parse(row_json);
  EXPECT_TRUE(row) << row_json;
  return row_matches_filter(filter_of(filter), ctx, JsonMapRow(*row));
}

FilterContext typed(const std::string& type, std::optional<std::string> locale = std::nullopt) {
  FilterContext c;
  c.column_types["c"] = type;
  c.date_locale = std::move(locale);
  return c;
}

}  // namespace

TEST(RowFilter, Conditions) {
  struct Case {
    std::string filter;
    const char* row;
    bool kept;
  };
  // No column has a type here, so whether a comparison is numeric depends on the two texts. "9" is
  // below "10" as a number, but "9a" does not parse, and as text it sorts above "10" because "9"
  // follows "1". NaN does parse: as text "5" would sort before "nan", yet both gt and lt fail.
  // Equality still matches "nan" with "NaN", which a floating-point comparison alone would not
  // give.
  const Case cases[] = {
      // Missing cells: null, empty, blank, absent.
      {cond("isNull"), R"({"c":null})", true},
      {cond("isNull"), R"({"c":""})", true},
      {cond("isNull"), R"({"c":"  \t"})", true},
      {cond("isNull"), R"({"d":"x"})", true},
      {cond("isNull"), R"({"c":"x"})", false},
      {cond("isNotNull"), R"({"c":null})", false},
      {cond("isNotNull"), R"({"c":" "})", false},
      {cond("isNotNull"), R"({"d":"x"})", false},
      {cond("isNotNull"), R"({"c":0})", true},
      // A missing cell fails the negated operators too.
      {cond("neq", R"("value":"x")"), R"({"c":null})", false},
      {cond("notContains", R"("value":"x")"), R"({"c":""})", false},
      {cond("notIn", R"("values":["x"])"), R"({})", false},
      // The operand a condition needs is absent: false whatever the cell.
      {cond("neq"), R"({"c":"y"})", false},
      {cond("eq"), R"({"c":"y"})", false},
      {cond("notIn"), R"({"c":"y"})", false},
      {cond("notIn", R"("values":[])"), R"({"c":"y"})", true},
      {cond("in", R"("values":[])"), R"({"c":"y"})", false},
      {cond("in", R"("value":"y")"), R"({"c":"y"})", false},
      // Equality: numeric where both parse, else trimmed text ignoring case.
      {cond("eq", R"("value":"1")"), R"({"c":"1.0"})", true},
      {cond("eq", R"("value":"1")"), R"({"c":" 01 "})", true},
      {cond("eq", R"("value":"1")"), R"({"c":"1e0"})", true},
      {cond("eq", R"("value":"1")"), R"({"c":1})", true},
      {cond("eq", R"("value":"abc")"), R"({"c":"ABC"})", true},
      {cond("eq", R"("value":"abc")"), R"({"c":" Abc "})", true},
      {cond("eq", R"("value":"nan")"), R"({"c":"NaN"})", true},
      {cond("eq", R"("value":"1,000")"), R"({"c":"1000"})", false},
      {cond("neq", R"("value":"abc")"), R"({"c":"ABD"})", true},
      {cond("in", R"("values":["x","2.0"])"), R"({"c":"2"})", true},
      // Order: numbers as numbers, otherwise lower-cased text.
      {cond("gt", R"("value":"10")"), R"({"c":"11"})", true},
      {cond("gt", R"("value":"10")"), R"({"c":"9"})", false},
      {cond("gt", R"("value":"10")"), R"({"c":"9a"})", true},
      {cond("gte", R"("value":"10")"), R"({"c":"10.0"})", true},
      {cond("lt", R"("value":"b")"), R"({"c":"A"})", true},
      {cond("lte", R"("value":"ab")"), R"({"c":"a"})", true},
      {cond("gt", R"("value":"NaN")"), R"({"c":"5"})", false},
      {cond("lt", R"("value":"NaN")"), R"({"c":"5"})", false},
      {cond("gt", R"("value":"-inf")"), R"({"c":"-1e308"})", true},
      // Substrings: lower-cased, untrimmed.
      {cond("contains", R"("value":"")"), R"({"c":"x"})", true},
      {cond("contains", R"("value":"ab")"), R"({"c":"xABy"})", true},
      {cond("contains", R"("value":" ab")"), R"({"c":"xABy"})", false},
      {cond("contains", R"("value":"ÉT")"), R"({"c":"été"})", true},
      {cond("notContains", R"("value":"ab")"), R"({"c":"xy"})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(keeps(c.filter, c.row), c.kept) << c.filter << " " << c.row;
}

TEST(RowFilter, TypedComparisons) {
  // The operand is an ISO date while the cells are written day first. Only a date comparison can
  // keep the row, since as text "31..." sorts after "2024...".
  const std::string lt = cond("lt", R"("value":"2024-02-01")");
  EXPECT_TRUE(keeps(lt, R"({"c":"31/01/2024"})", typed("date", "uk")));
  EXPECT_FALSE(keeps(lt, R"({"c":"31/01/2024"})", typed("string", "uk")));  // text order: "3" > "2"
  EXPECT_FALSE(keeps(lt, R"({"c":"31/01/2024"})", {}));
  // A column format is tried first for cells.
  FilterContext f = typed("datetime");
  // The operand does not fit this format and is still read as a date, so a column format does not
  // bind the filter's own values.
  f.column_formats["c"] = "%d|%m|%Y";
  EXPECT_TRUE(keeps(lt, R"({"c":"31|01|2024"})", f));
  // A numeric column whose texts do not parse falls back to text order.
  EXPECT_TRUE(keeps(cond("gt", R"("value":"10")"), R"({"c":"9a"})", typed("integer")));
  EXPECT_TRUE(keeps(cond("gt", R"("value":"10")"), R"({"c":"11"})", typed("Integer")));
}

TEST(RowFilter, Groups) {
  const char* row = R"({"a":"1","b":"2"})";
  // An empty group keeps the row under "or" as well, although an "or" over no conditions would
  // ordinarily be false.
  for (const char* logic : {"and", "or"})
    EXPECT_TRUE(keeps(std::string(R"({"enabled":true,"root":{"logic":")") + logic + R"("}})", row));
  const std::string eq_a = R"({"column":"a","operator":"eq","value":"1"})";
  const std::string eq_b_wrong = R"({"column":"b","operator":"eq","value":"9"})";
  EXPECT_FALSE(keeps(R"({"enabled":true,"root":{"logic":"and","conditions":[)" + eq_a + "," + eq_b_wrong + "]}}", row));
  EXPECT_TRUE(keeps(R"({"enabled":true,"root":{"logic":"or","conditions":[)" + eq_a + "," + eq_b_wrong + "]}}", row));
  // The root has no conditions of its own, so the result rests on the nested group. Its failure
  // must count, rather than the root passing as empty.
  EXPECT_FALSE(keeps(
      R"({"enabled":true,"root":{"logic":"or","groups":[{"logic":"and","conditions":[)" + eq_b_wrong + "]}]}}", row));
  // Switched off: the tree is ignored.
  EXPECT_TRUE(keeps(R"({"enabled":false,"root":{"logic":"and","conditions":[)" + eq_b_wrong + "]}}", row));
}

TEST(RowFilter, Periods) {
  // Left without its two closing braces, so that a case can add members such as allowNull before
  // closing it.
  const std::string single =
      R"({"period":{"mode":"single","dateColumn":"d","periodStart":"2024-01-01T00:00:00","periodEnd":"2024-12-31T23:59:59")";
  struct Case {
    std::string filter;
    const char* row;
    bool kept;
  };
  // Both bounds are inclusive: a bare 2024-01-01 reads as midnight and equals the start, while
  // 23:59:59.999 the evening before falls just short of it. allowNull lets through a date that
  // cannot be read as well as a blank one. Without a date column the period restricts nothing.
  const Case cases[] = {
      {single + "}}", R"({"d":"2024-12-31 23:59:59"})", true},
      {single + "}}", R"({"d":"2024-01-01"})", true},
      {single + "}}", R"({"d":"2025-01-01"})", false},
      {single + "}}", R"({"d":"2023-12-31T23:59:59.999"})", false},
      {single + "}}", R"({"d":""})", false},
      {single + "}}", R"({"d":"soon"})", false},
      {single + R"(,"allowNull":true}})", R"({"d":" "})", true},
      {single + R"(,"allowNull":true}})", R"({"d":"soon"})", true},
      // The period applies with the tree switched off.
      {R"({"enabled":false,"period":{"mode":"single","dateColumn":"d","periodEnd":"2024-06-30"}})",
       R"({"d":"2024-07-01"})", false},
      // An unparsable bound does not restrict.
      {R"({"period":{"mode":"single","dateColumn":"d","periodStart":"whenever","periodEnd":"2024-06-30"}})",
       R"({"d":"1900-01-01"})", true},
      {R"({"period":{"mode":"single","periodEnd":"2024-06-30"}})", R"({"d":"2099-01-01"})", true},
      {R"({"period":{"mode":"none","dateColumn":"d","periodEnd":"2024-06-30"}})", R"({"d":"2099-01-01"})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(keeps(c.filter, c.row), c.kept) << c.filter << " " << c.row;

  const std::string range =
      R"({"period":{"mode":"range","startColumn":"s","endColumn":"e","periodStart":"2024-01-01","periodEnd":"2024-12-31")";
  // A row is kept when its span overlaps the period: it starts no later than the period's end and
  // ends no earlier than the period's start. includeWip only excuses the missing end, so a start
  // in March 2025 still fails. A filter that names no end column is treated like a row with a
  // blank end.
  const Case ranges[] = {
      {range + "}}", R"({"s":"2023-06-01","e":"2024-02-01"})", true},
      {range + "}}", R"({"s":"2023-06-01","e":"2023-12-31"})", false},
      {range + "}}", R"({"s":"2025-01-02","e":"2025-02-01"})", false},
      {range + "}}", R"({"e":"2024-03-01"})", true},   // no start never excludes
      {range + "}}", R"({"s":"2024-03-01"})", false},  // open end only with includeWip
      {range + R"(,"includeWip":true}})", R"({"s":"2024-03-01","e":""})", true},
      {range + R"(,"includeWip":true}})", R"({"s":"2025-03-01"})", false},
      {R"({"period":{"mode":"range","startColumn":"s","periodEnd":"2024-12-31"}})", R"({"s":"2024-03-01"})", false},
      {R"({"period":{"mode":"range","startColumn":"s","periodEnd":"2024-12-31","includeWip":true}})",
       R"({"s":"2024-03-01"})", true},
  };
  for (const auto& c : ranges) EXPECT_EQ(keeps(c.filter, c.row), c.kept) << c.filter << " " << c.row;

  // Bounds resolved once into the context take precedence over the filter's texts.
  auto f = filter_of(single + "}}");
  FilterContext ctx;
  resolve_period_bounds(ctx, f);
  ASSERT_TRUE(ctx.period_end);
  EXPECT_EQ(format_iso_datetime(*ctx.period_end), "2024-12-31T23:59:59");
  // Moves the resolved end past the one in the filter's text. The row's date in 2029 lies after
  // the text's 2024-12-31, so it is kept only if the context's bound is the one used.
  ctx.period_end = sources::parse_flexible_datetime("2030-01-01", std::nullopt, std::nullopt);
  auto row = json::parse(R"({"d":"2029-05-05"})");
  EXPECT_TRUE(row_matches_filter(f, ctx, JsonMapRow(*row)));
}

TEST(RowFilter, TextRowsAndColumnLookup) {
  // A key with a leading NUL holds the lower-case form. Its length, 1 + 9 = 10, must be given,
  // because a string built from the bare literal would stop at the NUL and be empty. "ID" and "id"
  // have no such key, so "Id" matches neither.
  ColumnIndex idx{{"PatientID", 0}, {std::string("\0patientid", 10), 0}, {"ID", 1}, {"id", 2}};
  EXPECT_EQ(column_index_by_name(idx, "patientid"), 0u);
  EXPECT_EQ(column_index_by_name(idx, "ID"), 1u);
  EXPECT_EQ(column_index_by_name(idx, "id"), 2u);
  EXPECT_EQ(column_index_by_name(idx, "Id"), std::nullopt);

  std::vector<std::string> cells{"P1", "7"};
  auto f = filter_of(
      R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"patientid","operator":"eq","value":"p1"}]}})");
  EXPECT_TRUE(row_matches_filter(f, {}, TextRow(idx, cells)));
  EXPECT_FALSE(row_matches_filter(f, {}, TextRow(idx, cells, /*by_name=*/false)));
  // A position beyond the row is a missing cell.
  auto g = filter_of(R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"id","operator":"isNull"}]}})");
  EXPECT_TRUE(row_matches_filter(g, {}, TextRow(idx, cells)));

  FilterContext ctx;
  // No column name and a position past the row's two cells both count as absent. "P1" is there but
  // is no date, which is reported as a different kind.
  EXPECT_EQ(row_cell_datetime_checked(ctx, TextRow(idx, cells), std::nullopt).kind, CellDate::Absent);
  EXPECT_EQ(row_cell_datetime_checked(ctx, TextRow(idx, cells), "id").kind, CellDate::Absent);
  EXPECT_EQ(row_cell_datetime_checked(ctx, TextRow(idx, cells), "PatientID").kind, CellDate::Unparseable);
}

TEST(RowFilter, PreviewRowMaps) {
  sources::RowMap row{{"n", json::Value(std::uint64_t{12})}, {"s", json::Value("abc")}, {"z", json::Value()}};
  auto f =
      filter_of(R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"n","operator":"gte","value":"12"},)"
                R"({"column":"s","operator":"contains","value":"B"},{"column":"z","operator":"isNull"}]}})");
  EXPECT_TRUE(row_matches_filter(f, {}, RowMapRow(row)));
  // The three conditions are joined by "and", so lowering this one number below 12 is enough to
  // drop the row.
  row["n"] = json::Value(std::uint64_t{11});
  EXPECT_FALSE(row_matches_filter(f, {}, RowMapRow(row)));
}

TEST(RowFilter, ExportContext) {
  std::vector<records::ColumnConfig> cols(3);
  cols[0].name = "a";
  cols[0].column_type = records::ColumnType::Boolean;
  cols[1].name = "b";
  cols[1].column_type = records::ColumnType::Datetime;
  cols[2].name = "b";
  cols[2].column_type = records::ColumnType::Integer;
  auto ctx = build_filter_context(cols, "uk");
  // A boolean column is compared as a string. For the repeated name "b" the later column wins, so
  // its type is integer and not datetime.
  EXPECT_EQ(ctx.column_types.at("a"), "string");
  EXPECT_EQ(ctx.column_types.at("b"), "integer");
  EXPECT_EQ(ctx.date_locale, "uk");
  EXPECT_TRUE(ctx.column_formats.empty());

  std::vector<records::CsvColumn> inferred{{"d", "date", true, "%d|%m|%Y", {}, {}}, {"n", "integer", true, {}, {}, {}}};
  auto preview = build_preview_filter_context(inferred, std::nullopt);
  EXPECT_EQ(preview.column_types.at("d"), "date");
  EXPECT_EQ(preview.column_formats.at("d"), "%d|%m|%Y");
  // A column without a format gets no entry at all, rather than an empty one.
  EXPECT_FALSE(preview.column_formats.contains("n"));
  // Takes the built context through a real comparison: the row is kept only if both the type and
  // the format reach it, as the cell's text alone sorts after the operand.
  EXPECT_TRUE(keeps(cond("lt", R"("value":"2024-02-01")"), R"({"c":"31|01|2024"})",
                    build_preview_filter_context(
                        std::vector<records::CsvColumn>{{"c", "date", true, "%d|%m|%Y", {}, {}}}, std::nullopt)));
}
