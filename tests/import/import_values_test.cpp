// Cell converters, batch document values, bulk-load values, and the sizing tables of the import.
#include <gtest/gtest.h>

#include <cmath>

#include "import/import_columns.h"
#include "import/import_naming.h"
#include "import/import_pipeline.h"
#include "import/import_values.h"
#include "import/openjson_insert.h"

using namespace kv;
using namespace kv::import;
using kv::test::col;
using J = JsonCell;

TEST(ImportValues, ConvertersChosenByNameAndType) {
  EXPECT_EQ(converter_for("patient_id", "integer", false), Converter::Text);
  EXPECT_EQ(converter_for("Region_Code", "integer", false), Converter::Text);
  EXPECT_EQ(converter_for("valid_from", "date", true), Converter::Text);
  EXPECT_EQ(converter_for("fraction_id", "decimal", false), Converter::Float);
  EXPECT_EQ(converter_for("born", "date", true), Converter::DatedText);
  EXPECT_EQ(converter_for("born", "datetime", false), Converter::Inferred);
  EXPECT_EQ(converter_for("n", "integer", false), Converter::Integer);
  EXPECT_EQ(converter_for("ok", "boolean", false), Converter::Boolean);
  EXPECT_EQ(converter_for("n", "Integer", false), Converter::Text);
}

TEST(ImportValues, ConvertedCells) {
  struct Case {
    Converter c;
    std::string in;
    J out;
  };
  const std::vector<Case> cases = {
      // Empty or unreadable numbers are NULL, never 0.
      {Converter::Integer, "42", J::of(std::int64_t{42})},
      {Converter::Integer, " -7 ", J::of(std::int64_t{-7})},
      {Converter::Integer, "+3", J::of(std::int64_t{3})},
      {Converter::Integer, "3.0", J::null()},
      {Converter::Integer, "", J::null()},
      {Converter::Integer, "abc", J::null()},
      {Converter::Float, "1.5", J::of(1.5)},
      {Converter::Float, "1e3", J::of(1000.0)},
      {Converter::Float, "inf", J::null()},
      {Converter::Float, "", J::null()},
      {Converter::Boolean, "Yes", J::of(true)},
      {Converter::Boolean, " FALSE ", J::of(false)},
      {Converter::Boolean, "1", J::of(true)},
      {Converter::Boolean, "maybe", J::of(std::string("maybe"))},
      {Converter::Boolean, "", J::of(std::string())},
      {Converter::DatedText, "   ", J::null()},
      {Converter::DatedText, "01/02/2024", J::of(std::string("01/02/2024"))},
      {Converter::Inferred, " ", J::null()},
      {Converter::Inferred, "12", J::of(std::int64_t{12})},
      {Converter::Inferred, "true", J::of(true)},
      {Converter::Inferred, "31/12/2024", J::of(std::string("2024-12-31T00:00:00"))},
      {Converter::Inferred, "2024-03-05 10:20:30", J::of(std::string("2024-03-05T10:20:30"))},
      {Converter::Inferred, " ward 7 ", J::of(std::string("ward 7"))}};
  DateFailures date_failures{0};
  for (const auto& c : cases) EXPECT_EQ(convert_cell(c.c, c.in, date_failures), c.out) << c.in;
}

TEST(ImportValues, BatchDocumentValues) {
  const std::string dmy = "%d/%m/%Y", dmyhm = "%d/%m/%Y %H:%M";
  struct Case {
    std::string type;
    J in;
    const std::string* format;
    J out;
  };
  auto s = [](const char* t) { return J::of(std::string(t)); };
  const std::vector<Case> cases = {{"boolean", s(" Yes "), nullptr, J::of(true)},
                                   {"boolean", s("no"), nullptr, J::of(false)},
                                   {"boolean", s("maybe"), nullptr, J::null()},  // unknown is NULL, not false
                                   {"boolean", s("   "), nullptr, J::null()},
                                   {"integer", s("+42"), nullptr, J::of(std::int64_t{42})},
                                   {"integer", s(" 7 "), nullptr, J::of(std::int64_t{7})},
                                   {"integer", s("12.0"), nullptr, J::null()},
                                   {"integer", s("N/A"), nullptr, J::null()},
                                   {"integer", s("9223372036854775808"), nullptr, J::null()},
                                   {"integer", J::null(), nullptr, J::null()},
                                   {"decimal", s("1e3"), nullptr, J::of(1000.0)},
                                   {"number", s("NaN"), nullptr, J::null()},
                                   {"number", s("-"), nullptr, J::null()},
                                   {"date", s("31/12/2024"), &dmy, s("2024-12-31")},
                                   {"date", s("31/12/2024 10:30"), &dmy, J::null()},
                                   {"datetime", s("31/12/2024 10:30"), &dmyhm, s("2024-12-31T10:30:00")},
                                   {"date", s(" x "), nullptr, s(" x ")},
                                   {"date", J::of(std::int64_t{3}), nullptr, J::null()},
                                   {"string", J::of(std::int64_t{12}), nullptr, s("12")},
                                   {"string", J::of(1.5), nullptr, s("1.5")},
                                   {"string", s("  "), nullptr, J::null()},
                                   {"string", J{}, nullptr, J::null()}};
  for (const auto& c : cases)
    EXPECT_EQ(openjson_value(c.type, c.in, c.format, "c"), c.out) << c.type << " " << c.in.text;
}

TEST(ImportValues, BulkLoadValues) {
  using K = database::BulkValue::Kind;
  const std::string iso = "%Y-%m-%d %H:%M:%S", dmy = "%d/%m/%Y";
  struct Case {
    std::string cell, type;
    const std::string* format;
    K kind;
    bool null;
    std::int64_t integer;
    std::int32_t days;
    std::uint32_t ticks;
  };
  const std::vector<Case> cases = {{" 42 ", "integer", nullptr, K::Integer, false, 42, 0, 0},
                                   {"+7", "integer", nullptr, K::Integer, false, 7, 0, 0},
                                   {"4.0", "integer", nullptr, K::Text, false, 0, 0, 0},
                                   {"1,000", "integer", nullptr, K::Text, false, 0, 0, 0},
                                   {"-", "integer", nullptr, K::Text, false, 0, 0, 0},
                                   {"  ", "integer", nullptr, K::Integer, true, 0, 0, 0},
                                   {"YES", "boolean", nullptr, K::Bit, false, 1, 0, 0},
                                   {"0", "boolean", nullptr, K::Bit, false, 0, 0, 0},
                                   {"Y", "boolean", nullptr, K::Text, false, 0, 0, 0},
                                   {"inf", "number", nullptr, K::Text, false, 0, 0, 0},
                                   {"2024-03-05T10:20:30", "datetime", &iso, K::DateTime, false, 0, 45354, 11'169'000},
                                   {"1899-12-31 12:00:00", "datetime", &iso, K::DateTime, false, 0, -1, 12'960'000},
                                   {"31/12/2024", "date", &dmy, K::Date, false, 0, 45655, 0},
                                   {"31/12/2024", "date", nullptr, K::Text, false, 0, 0, 0},
                                   {"", "string", nullptr, K::Text, true, 0, 0, 0}};
  for (const auto& c : cases) {
    auto v = bulk_value(c.cell, c.type, c.format);
    EXPECT_EQ(v.kind, c.kind) << c.cell;
    EXPECT_EQ(v.null, c.null) << c.cell;
    if (c.kind == K::Integer || c.kind == K::Bit) {
      EXPECT_EQ(v.integer, c.integer) << c.cell;
    }
    if (c.kind == K::Date || c.kind == K::DateTime) {
      EXPECT_EQ(std::pair(v.days, v.ticks), std::pair(c.days, c.ticks)) << c.cell;
    }
  }
  // A text column keeps its text as written, as the OPENJSON way does.
  EXPECT_EQ(bulk_value(" O'Brien ", "string", nullptr).text, " O'Brien ");
}

TEST(ImportValues, SizingTables) {
  struct S {
    std::uint64_t n;
    std::size_t c, chunk, workers, inserters;
  };
  for (const S& s : std::vector<S>{{100'000, 10, 30'000, 2, 2},
                                   {100'001, 10, 25'000, 4, 3},
                                   {10'000'000, 30, 18'000, 6, 3},
                                   {10'000'001, 30, 15'000, 6, 3},
                                   {50'000, 21, 20'000, 2, 2},
                                   {50'000, 51, 15'000, 2, 2},
                                   {0, 5, 30'000, 1, 1},
                                   {1'000'000, 5, 25'000, 4, 3}}) {
    auto z = pipeline_sizing(s.n, s.c);
    EXPECT_EQ(std::tuple(z.rows_per_chunk, z.worker_count, z.insert_worker_count),
              std::tuple(s.chunk, s.workers, s.inserters))
        << s.n << "/" << s.c;
  }
  for (auto [t, i] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{10'000, 500},
                                                                          {10'001, 2'000},
                                                                          {100'000, 2'000},
                                                                          {100'001, 25'000},
                                                                          {5'000'000, 100'000},
                                                                          {5'000'001, 250'000}})
    EXPECT_EQ(insert_progress_interval(t), i) << t;
  struct R {
    std::size_t c, l, r, out;
  };
  for (const R& r : std::vector<R>{{15, 100, 1, 100'000},
                                   {16, 100, 1, 75'000},
                                   {30, 100, 1, 75'000},
                                   {31, 100, 1, 50'000},
                                   {50, 100, 1, 50'000},
                                   {51, 100, 1, 25'000},
                                   {15, 1'500, 1, 100'000},
                                   {16, 1'501, 1, 56'250},
                                   {31, 3'000, 1, 37'500},
                                   {51, 3'001, 1, 12'500},
                                   {15, 20'971'520, 100'000, 100'000},
                                   {15, 20'971'521, 100'000, 25'000},
                                   {15, 52'428'800, 100'000, 25'000},
                                   {51, 52'428'801, 10'000, 10'000}})
    EXPECT_EQ(rows_per_statement(r.c, r.l, r.r), r.out) << r.c << "/" << r.l << "/" << r.r;
}

TEST(ImportValues, OpenJsonStatementQuotesEveryName) {
  const std::vector<records::CsvColumn> plain = {col("id", "integer"), col("note", "string")};
  EXPECT_EQ(import_statements().insert_from_json("t", plain, stored_names(plain)),
            "INSERT INTO [t] ([id], [note]) \n         SELECT [id], [note] \n         FROM OPENJSON(@P1) \n"
            "         WITH ([id] BIGINT '$.id', [note] NVARCHAR(500) '$.note')");
  // Names from CSV headers cannot leave their brackets, paths or string literals.
  const std::vector<records::CsvColumn> hostile = {col("a]b", "integer"), col("it's \"x\"", "string"),
                                                   col("first name", "boolean")};
  const ColumnSlots slots(hostile);
  std::vector<ConvertedRow> rows = {
      {J::of(std::int64_t{1}), J::of(std::string("O'Brien")), J::of(std::string("maybe"))}};
  auto doc = rows_to_openjson_text(rows, hostile, slots, {});
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, R"([{"a]b":1,"first name":null,"it's \"x\"":"O'Brien"}])");
  // The document is not part of the statement: it travels as its parameter.
  EXPECT_EQ(import_statements().insert_from_json("t]x", hostile, stored_names(hostile)),
            "INSERT INTO [t]]x] ([a_b], [it_s__x_], [first_name]) \n"
            "         SELECT [a]]b], [it's \"x\"], [first name] \n"
            "         FROM OPENJSON(@P1) \n"
            "         WITH ([a]]b] BIGINT '$.\"a]b\"', [it's \"x\"] NVARCHAR(500) '$.\"it''s \\\"x\\\"\"', [first "
            "name] BIT '$.\"first name\"')");
}

TEST(ImportValues, DocumentKeysSortedAndMissingColumnsNull) {
  const std::vector<records::CsvColumn> cols = {col("b", "string"), col("a", "integer"), col("b", "integer")};
  const ColumnSlots slots(cols);
  ASSERT_EQ(slots.names.size(), 2u);
  std::vector<ConvertedRow> rows = {{J::of(std::int64_t{5})}, {J::of(std::int64_t{7}), J::of(std::int64_t{1})}, {}};
  // The later "b" column's type (integer) decides its value; a row without a value gets null.
  EXPECT_EQ(*rows_to_openjson_text(rows, cols, slots, {}), R"([{"a":null,"b":5},{"a":1,"b":7},{"a":null,"b":null}])");
}
