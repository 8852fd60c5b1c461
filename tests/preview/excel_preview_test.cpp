// Sheet list, validation and preview of real workbook files.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/record.h"
#include "preview/excel_preview.h"
#include "support/temp_dir.h"
#include "workbook/fixture_book.h"

using namespace kv;
using namespace kv::preview;
using namespace kv::test;

namespace {

// Unlike the list of columns, the keys within a row come out in byte order. Numbers keep their
// decimal point, so the cell 1 reads 1.0, and that tells a number from a text "1" in the expected
// strings.
std::string rows_json(const records::CsvPreviewResult& r) {
  json::Writer w;
  w.begin_array();
  for (const auto& row : r.rows) w.value(row);
  w.end_array();
  return w.take();
}

// Gives name:type, with the format in () and the derived kind in [], separated by commas. The
// former name of a renamed column is not shown, so Name_1 looks like any other column here.
std::string columns_text(const records::CsvPreviewResult& r) {
  std::string s;
  for (const auto& c : r.columns) {
    if (!s.empty()) s += ", ";
    s += c.name + ":" + c.type;
    if (c.format) s += "(" + *c.format + ")";
    if (c.derived) s += "[" + *c.derived + "]";
  }
  return s;
}

// One sheet "S": a header row, then `rows` data rows of (id, value).
FxBook numbered_book(int rows) {
  FxSheet s{"S", false, {}};
  s.cells.push_back({0, 0, FxValue::str("num")});
  s.cells.push_back({0, 1, FxValue::str("value")});
  for (int i = 1; i <= rows; ++i) {
    s.cells.push_back({static_cast<std::uint32_t>(i), 0, FxValue::number(i)});
    s.cells.push_back({static_cast<std::uint32_t>(i), 1, FxValue::str("v" + std::to_string(i))});
  }
  FxBook b;
  b.sheets.push_back(std::move(s));
  return b;
}

ExcelPreviewRequest request(const std::filesystem::path& p) {
  ExcelPreviewRequest r;
  r.file_path = p;
  return r;
}

TEST(ExcelSheets, ListsHiddenSheetsInOrderAndReportsOpenFailures) {
  TempDir dir;
  // The extension is in capitals on purpose; it must be recognised all the same.
  write_xlsx(dir / "report.XLSX", sample_book());
  auto names = get_excel_sheets(dir / "report.XLSX", kv::env::Env::posix());
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, (std::vector<std::string>{"Data", "Old", "Offset"}));

  // Plain text under a workbook's extension: the file opens, but its content is refused, so the
  // message names the Xlsx reader. A file that does not exist is reported as an I/O error instead.
  // The rest of the reader's own wording is left out of the comparison.
  write_file(dir / "data.xlsx", "Name,Count\n");
  auto text = get_excel_sheets(dir / "data.xlsx", kv::env::Env::posix());
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("Failed to open Excel file: Xlsx error: ")) << text.error();
  auto missing = get_excel_sheets(dir / "gone.xlsx", kv::env::Env::posix());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to open Excel file: I/O error: No such file or directory (os error 2)");
}

TEST(ExcelValidation, EveryOutcome) {
  TempDir dir;
  write_xlsx(dir / "rows.xlsx", numbered_book(250));
  FxBook blank;
  blank.sheets.push_back({"Empty", false, {}});
  write_ods(dir / "blank.ods", blank);
  write_file(dir / "data.xlsx", "Name,Count\n");
  // The first sheet's part is not well-formed; the second one is fine.
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
  write_zip(dir / "first_broken.xlsx",
            {{"xl/workbook.xml", "<workbook " + ns +
                                     " xmlns:r=\"r\"><sheets><sheet name=\"A\" r:id=\"rId1\"/>"
                                     "<sheet name=\"B\" r:id=\"rId2\"/></sheets></workbook>"},
             {"xl/_rels/workbook.xml.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"" +
                  rel +
                  "\" Target=\"worksheets/a.xml\"/>"
                  "<Relationship Id=\"rId2\" Type=\"" +
                  rel + "\" Target=\"worksheets/b.xml\"/></Relationships>"},
             {"xl/worksheets/a.xml", "<worksheet " + ns + "><sheetData><row></sheetData></worksheet>"},
             {"xl/worksheets/b.xml", "<worksheet " + ns + "><sheetData/></worksheet>"}});
  write_zip(dir / "no_sheets.xlsx", {{"xl/workbook.xml", "<workbook " + ns + "><sheets/></workbook>"}});

  // The whole JSON is compared, so the fields that must stay null are checked along with the
  // error. estimated_rows includes the header row, hence 251 for 250 data rows. A workbook with
  // one empty sheet is valid with 0 rows, whereas one with no sheets at all is not. A good second
  // sheet does not make up for a broken first one.
  struct Case {
    const char* file;
    const char* json;
  } cases[] = {
      {"rows.xlsx",
       R"({"is_valid":true,"error":null,"detected_delimiter":null,"detected_encoding":"Excel","estimated_rows":251,"has_header":true})"},
      {"blank.ods",
       R"({"is_valid":true,"error":null,"detected_delimiter":null,"detected_encoding":"Excel","estimated_rows":0,"has_header":true})"},
      {"gone.xlsx",
       R"({"is_valid":false,"error":"File does not exist","detected_delimiter":null,"detected_encoding":null,"estimated_rows":null,"has_header":null})"},
      {"no_sheets.xlsx",
       R"({"is_valid":false,"error":"No worksheets found in Excel file","detected_delimiter":null,"detected_encoding":null,"estimated_rows":null,"has_header":null})"},
      {"first_broken.xlsx",
       R"({"is_valid":false,"error":"Failed to read worksheet data","detected_delimiter":null,"detected_encoding":null,"estimated_rows":null,"has_header":null})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rec::to_json(validate_excel_file(dir / c.file, kv::env::Env::posix())), c.json) << c.file;
  auto text = validate_excel_file(dir / "data.xlsx", kv::env::Env::posix());
  EXPECT_FALSE(text.is_valid);
  EXPECT_TRUE(text.error && text.error->starts_with("Failed to open Excel file: Xlsx error: "));
}

TEST(ExcelPreview, PreviewCountSheetChoiceAndFailures) {
  TempDir dir;
  auto book = numbered_book(100);
  book.sheets.push_back({"Two", false, {{0, 0, FxValue::str("only")}}});
  book.sheets.push_back({"Three", false, {}});
  write_xlsx(dir / "book.xlsx", book);
  write_xlsb(dir / "crc.xlsb", book);
  // Changes just the recorded checksum of the first sheet's part, so that the workbook still opens
  // and the mismatch shows when that sheet is read.
  corrupt_stated_crc(dir / "crc.xlsb", "xl/worksheets/sheet1.bin");

  struct Case {
    std::optional<std::uint64_t> preview;
    std::size_t rows;
  } counts[] = {{std::nullopt, 10}, {500, 50}, {0, 0}, {3, 3}};
  for (const auto& c : counts) {
    auto req = request(dir / "book.xlsx");
    req.preview_rows = c.preview;
    auto r = preview_excel_data(req, kv::env::Env::posix());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->rows.size(), c.rows);
    // The total leaves out the header row and does not depend on how many rows are shown.
    EXPECT_EQ(r->total_rows, 100u);
    EXPECT_EQ(columns_text(*r), "num:decimal, value:string");  // inferred from the sample, rows or not
    EXPECT_EQ(r->encoding, "Excel");
    EXPECT_EQ(r->file_size, std::filesystem::file_size(dir / "book.xlsx"));
  }

  auto req = request(dir / "book.xlsx");
  req.preview_rows = 2;
  auto first = preview_excel_data(req, kv::env::Env::posix());
  ASSERT_TRUE(first);
  // With two rows asked for, the values can be checked in full; the tests on the serialised result
  // below then fix the order of its fields as well.
  EXPECT_EQ(rows_json(*first), R"([{"num":1.0,"value":"v1"},{"num":2.0,"value":"v2"}])");
  const std::string full = rec::to_json(*first);
  EXPECT_TRUE(full.starts_with(R"({"columns":[{"name":"num","type":"decimal","nullable":true,"format":null)")) << full;
  EXPECT_NE(full.find(R"(}],"rows":[{"num":1.0,"value":"v1"},{"num":2.0,"value":"v2"}],"total_rows":100,"file_size":)"),
            std::string::npos)
      << full;
  EXPECT_TRUE(full.ends_with(R"(,"encoding":"Excel","total_rows_is_estimate":false,"columns_left_out":null})")) << full;

  // Sheet indexes count from 0, so 1 is the sheet "Two". Its single cell becomes the header, and a
  // column without any data is a string.
  req.sheet_index = 1;
  auto second = preview_excel_data(req, kv::env::Env::posix());
  ASSERT_TRUE(second);
  EXPECT_EQ(columns_text(*second), "only:string");

  // With three sheets the valid indexes are 0 to 2, so 3 is the first one out of range. Where
  // neither name nor index is given the first sheet is read, which is why the checksum error names
  // 'S'.
  struct Failure {
    std::optional<std::string> name;
    std::optional<std::uint64_t> index;
    std::string file;
    std::string error;
  } failures[] = {
      {"Nope", std::nullopt, "book.xlsx", "Failed to read worksheet 'Nope': Xlsx error: Worksheet 'Nope' not found"},
      {std::nullopt, 3, "book.xlsx", "Sheet index out of range"},
      {std::nullopt, std::nullopt, "gone.xlsx", "File does not exist"},
      {std::nullopt, std::nullopt, "crc.xlsb",
       "Failed to read worksheet 'S': Xlsb error: checksum mismatch in part xl/worksheets/sheet1.bin"},
  };
  for (const auto& f : failures) {
    auto q = request(dir / f.file);
    q.sheet_name = f.name;
    q.sheet_index = f.index;
    auto r = preview_excel_data(q, kv::env::Env::posix());
    ASSERT_FALSE(r) << f.error;
    EXPECT_EQ(r.error(), f.error);
  }
  // A name wins over an out-of-range index.
  auto named = request(dir / "book.xlsx");
  named.sheet_name = "Two";
  named.sheet_index = 99;
  EXPECT_TRUE(preview_excel_data(named, kv::env::Env::posix()));
}

TEST(ExcelPreview, HeadersValuesAndColumnTypes) {
  TempDir dir;
  FxSheet s{"T", false, {}};
  auto row = [&](std::uint32_t r, std::vector<FxValue> vals) {
    for (std::uint32_t c = 0; c < vals.size(); ++c)
      if (!(vals[c].kind == FxValue::Text && vals[c].text == "<none>")) s.cells.push_back({r, c, vals[c]});
  };
  const FxValue none = FxValue::str("<none>");
  // The third header cell is absent, so that column is named after its letter, Column_C. The
  // repeated Name becomes Name_1.
  row(0, {FxValue::str("Name"), FxValue::str("Name"), none, FxValue::str("mixed"), FxValue::str("texts"),
          FxValue::str("late"), FxValue::str("empty"), FxValue::str("flag"), FxValue::str("when")});
  // 45000 is the serial number of 2023-03-15, and the fraction .75 is 18:00. In the second column
  // these are plain numbers, not date cells, and the column still comes out as datetime.
  row(1, {FxValue::number(1), FxValue::number(45000), FxValue::number(45000), FxValue::str("abc"), FxValue::str("12"),
          FxValue::number(45000.75), none, FxValue::boolean(true), FxValue::datetime(45000.75)});
  row(2, {FxValue::number(2), FxValue::number(45001), FxValue::number(3.25), FxValue::number(4), FxValue::str(" 7.5 "),
          FxValue::number(1), none, FxValue::boolean(false), FxValue::error("#N/A")});
  // The last row has a value in its first column alone; the other cells must show as null, not be
  // left out of the row.
  row(3, {FxValue::number(3), none, none, none, none, none, none, none, none});
  FxBook b;
  b.sheets.push_back(s);
  write_xlsx(dir / "types.xlsx", b);

  auto r = preview_excel_data(request(dir / "types.xlsx"), kv::env::Env::posix());
  ASSERT_TRUE(r) << r.error();
  // The type belongs to the column as a whole: 45000 beside 3.25 gives decimal, and so does "abc"
  // beside 4. Texts that read as numbers count as numbers, even with blanks around them as in "
  // 7.5 ". A column without values is a string, and the error cell does not keep "when" from being
  // a datetime.
  EXPECT_EQ(columns_text(*r),
            "Name:string, Name_1:datetime(%Y-%m-%d %H:%M:%S), Column_C:decimal, mixed:decimal, texts:decimal, "
            "late:decimal, empty:string, flag:boolean, when:datetime(%Y-%m-%d %H:%M:%S)");
  // Values are shown cell by cell, whatever the column's type. Column_C is decimal, yet its 45000
  // appears as a date; "abc" and " 7.5 " stay the texts they are, and an error cell reads "Error".
  // A whole serial number shows the date alone, one with a fraction also the time.
  EXPECT_EQ(
      rows_json(*r),
      R"([{"Column_C":"2023-03-15","Name":1.0,"Name_1":"2023-03-15","empty":null,"flag":true,"late":"2023-03-15 18:00:00","mixed":"abc","texts":"12","when":"2023-03-15 18:00:00"},)"
      R"({"Column_C":3.25,"Name":2.0,"Name_1":"2023-03-16","empty":null,"flag":false,"late":1.0,"mixed":4.0,"texts":" 7.5 ","when":"Error"},)"
      R"({"Column_C":null,"Name":3.0,"Name_1":null,"empty":null,"flag":null,"late":null,"mixed":null,"texts":null,"when":null}])");
}

// Numbers that are codes stay text, by the import's rule, so that the preview shows what the
// export writes: text cells with a leading zero (the cell-type map would call them decimal),
// NHS numbers held as numbers; plain numbers stay numbers.
TEST(ExcelPreview, CodesWithLeadingZerosAndIdentifiersStayText) {
  TempDir dir;
  FxSheet s{"S", false, {}};
  // The amount column is the contrast: a number and the text "7.5" together still make it decimal,
  // while the texts with leading zeros and the ten-digit identifiers make their columns strings.
  const std::vector<std::vector<FxValue>> rows = {
      {FxValue::str("ref"), FxValue::str("nhs"), FxValue::str("amount")},
      {FxValue::str("000124"), FxValue::number(9434765919), FxValue::number(12)},
      {FxValue::str("000125"), FxValue::number(4000000004), FxValue::str("7.5")},
  };
  for (std::uint32_t r = 0; r < rows.size(); ++r)
    for (std::uint32_t c = 0; c < rows[r].size(); ++c) s.cells.push_back({r, c, rows[r][c]});
  FxBook b;
  b.sheets.push_back(s);
  write_xlsx(dir / "codes.xlsx", b);
  auto r = preview_excel_data(request(dir / "codes.xlsx"), kv::env::Env::posix());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(columns_text(*r), "ref:string, nhs:string, amount:decimal");
  // Being a string column changes the listed type, not the cells: the nhs values are still written
  // as numbers.
  EXPECT_EQ(
      rows_json(*r),
      R"([{"amount":12.0,"nhs":9434765919.0,"ref":"000124"},{"amount":"7.5","nhs":4000000004.0,"ref":"000125"}])");
}

TEST(ExcelPreview, DataRowTotalsAndWindows) {
  TempDir dir;
  auto book = numbered_book(100);  // data in rows 2..101
  // Row index 149 is the sheet's row 150, well below the data, which ends in row 101. The used
  // range now has 150 rows, and without the header 149 are counted, the gap in between included.
  for (std::uint32_t c = 0; c < 2; ++c) book.sheets[0].cells.push_back({149, c, FxValue::str("   ")});
  FxSheet blank{"Blank", false, {}};
  book.sheets.push_back(blank);
  FxSheet offset{"Offset", false, {}};
  // This sheet's range starts at C3: headers in C3 and D3, then the numbers 3 to 7 in column C of
  // the next five rows. Column D has nothing below its header, but those rows still count for it.
  offset.cells.push_back({2, 2, FxValue::str("a")});
  offset.cells.push_back({2, 3, FxValue::str("b")});
  for (std::uint32_t r = 3; r < 8; ++r) offset.cells.push_back({r, 2, FxValue::number(r)});
  book.sheets.push_back(offset);
  write_xlsb(dir / "totals.xlsb", book);

  // start_row counts from the sheet's first row when a1 is set, and from the first row of the used
  // range otherwise. For the range at C3, row 3 with a1 is the header row, whereas row 2 without
  // a1 is sheet row 4, the first data row. The generated names count from the range as well, so
  // column C is Column_A there. A sheet with no cells still reports one column, and a start beyond
  // the range keeps the two columns of the range but no rows.
  struct Case {
    const char* what;
    std::string sheet;
    bool headers;
    std::uint64_t start_row;
    bool a1;
    std::optional<std::string> start_col;
    std::uint64_t total;
    std::string columns;
    std::size_t rows;
  } cases[] = {
      // Rows of blank texts are rows of the range, which the export writes: they count.
      {"trailing blank texts", "S", true, 1, false, {}, 149, "num:decimal, value:string", 10},
      {"blank sheet with headers", "Blank", true, 1, false, {}, 0, "Column_A:string", 0},
      {"blank sheet without headers", "Blank", false, 1, false, {}, 0, "Column_A:string", 0},
      {"header row beyond the range", "S", true, 1000, false, {}, 0, "Column_A:string, Column_B:string", 0},
      {"a1 origin on a range at C3", "Offset", true, 3, true, "D", 5, "b:string", 5},
      {"usedRange origin, no headers", "Offset", false, 2, false, {}, 5, "Column_A:decimal, Column_B:string", 5},
  };
  for (const auto& c : cases) {
    auto req = request(dir / "totals.xlsb");
    req.sheet_name = c.sheet;
    req.has_headers = c.headers;
    req.start_row = c.start_row;
    req.origin_a1 = c.a1;
    req.start_column = c.start_col;
    auto r = preview_excel_data(req, kv::env::Env::posix());
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(r->total_rows, c.total) << c.what;
    EXPECT_EQ(columns_text(*r), c.columns) << c.what;
    EXPECT_EQ(r->rows.size(), c.rows) << c.what;
  }
}

TEST(ExcelPreview, RowFilterInForceCountsEveryMatchAndAddsCoverage) {
  TempDir dir;
  FxSheet s{"F", false, {}};
  for (std::uint32_t c = 0; c < 3; ++c)
    s.cells.push_back({0, c, FxValue::str(std::vector<std::string>{"num", "start", "end"}[c])});
  // start takes 60 different days, from serial 45292, which is 2024-01-01, to 2024-02-29, and end
  // follows three and a half days later. The cycle of 60 lets the number of rows for any one day
  // be worked out by hand.
  for (std::uint32_t i = 1; i <= 5000; ++i) {
    s.cells.push_back({i, 0, FxValue::number(i)});
    s.cells.push_back({i, 1, FxValue::datetime(45292 + (i % 60))});  // January and February 2024
    s.cells.push_back({i, 2, FxValue::datetime(45292 + (i % 60) + 3.5)});
  }
  FxBook b;
  b.sheets.push_back(s);
  write_xlsx(dir / "filter.xlsx", b);

  auto filter = [](const char* text) { return *rec::from_value<records::RowFilter>(*json::parse(text)); };
  auto req = request(dir / "filter.xlsx");
  req.filter =
      filter(R"({"enabled":true,"root":{"logic":"or","conditions":[{"column":"num","operator":"lte","value":"3"}]}})");
  auto r = preview_excel_data(req, kv::env::Env::posix());
  ASSERT_TRUE(r) << r.error();
  // The request names no number of rows; the three matches are fewer than the default of 10, so
  // all of them are shown.
  EXPECT_EQ(r->total_rows, 3u);
  EXPECT_EQ(r->rows.size(), 3u);
  EXPECT_FALSE(r->total_rows_is_estimate);

  // Matches only past the rows the column types are taken from.
  req.filter = filter(
      R"({"enabled":true,"root":{"logic":"or","conditions":[{"column":"num","operator":"gte","value":"4990"}]}})");
  r = preview_excel_data(req, kv::env::Env::posix());
  ASSERT_TRUE(r) << r.error();
  // 4990 to 5000 is 11 rows. The total counts them all, while the preview stops after 10, so its
  // last row is 4999.
  EXPECT_EQ(r->total_rows, 11u);
  ASSERT_EQ(r->rows.size(), 10u);
  EXPECT_NE(json::to_string(r->rows[0]).find(R"("num":4990.0)"), std::string::npos) << json::to_string(r->rows[0]);
  EXPECT_NE(json::to_string(r->rows[9]).find(R"("num":4999.0)"), std::string::npos) << json::to_string(r->rows[9]);

  // Rows starting on 2024-01-05 (i % 60 == 4): 84 of them; the preview keeps 10 and shows their coverage.
  req.filter = filter(
      R"({"enabled":true,"root":{"logic":"and","conditions":[{"column":"start","operator":"eq","value":"2024-01-05 00:00:00"}]},
      "period":{"mode":"range","startColumn":"start","endColumn":"end","emitCoverageColumns":true,
                "periodStart":"2024-01-06","periodEnd":"2024-01-31 23:59:59"}})");
  r = preview_excel_data(req, kv::env::Env::posix());
  ASSERT_TRUE(r) << r.error();
  // The matching rows are 4, 64, 124 and so on up to 4984, which makes 84.
  EXPECT_EQ(r->total_rows, 84u);
  ASSERT_EQ(r->rows.size(), 10u);
  EXPECT_EQ(columns_text(*r),
            "num:decimal, start:datetime(%Y-%m-%d %H:%M:%S), end:datetime(%Y-%m-%d %H:%M:%S), "
            "coverage_start:datetime[coverage], coverage_end:datetime[coverage]");
  // The row runs from 2024-01-05 to 2024-01-08 12:00. The period starts on 2024-01-06, later than
  // the row, so the coverage starts there; the row ends before the period does, so its own end is
  // kept. The coverage values are written with a T, the cells with a space.
  EXPECT_EQ(
      json::to_string(r->rows[0]),
      R"({"coverage_end":"2024-01-08T12:00:00","coverage_start":"2024-01-06T00:00:00","end":"2024-01-08 12:00:00","num":4.0,"start":"2024-01-05 00:00:00"})");

  // Present but not in force: the plain preview.
  req.filter = filter(
      R"({"enabled":false,"root":{"logic":"and","conditions":[{"column":"num","operator":"eq","value":"1"}]},"period":{"mode":"none"}})");
  r = preview_excel_data(req, kv::env::Env::posix());
  ASSERT_TRUE(r);
  // The condition would match one row, so a total of 5000 shows that it was not applied.
  EXPECT_EQ(r->total_rows, 5000u);
  EXPECT_EQ(r->rows.size(), 10u);
}

}  // namespace

namespace {

// Rows that hold only empty texts are rows of the sheet: the preview shows them, counts them and
// the export (which writes every row of the used range) writes them, in every format.
TEST(ExcelPreview, RowsOfEmptyTextsCountAsTheyShow) {
  TempDir dir;
  FxSheet s{"S", false, {}};
  s.cells.push_back({0, 0, FxValue::str("a")});
  s.cells.push_back({0, 1, FxValue::str("b")});
  // Each cell exists and holds an empty text, which is not the same as a sheet without cells: such
  // a sheet has no rows to count.
  for (std::uint32_t r = 1; r <= 3; ++r)
    for (std::uint32_t c = 0; c < 2; ++c) s.cells.push_back({r, c, FxValue::str("")});
  FxSheet all_empty{"E", false, {}};
  for (std::uint32_t r = 0; r < 3; ++r) all_empty.cells.push_back({r, 0, FxValue::str("")});
  FxBook book;
  book.sheets = {s, all_empty};
  for (const std::string ext : {"xlsx", "ods", "xlsb"}) {
    // Adds the format to any failure message, since the same checks run for each of the three.
    SCOPED_TRACE(ext);
    const auto path = dir / ("empty." + ext);
    if (ext == "xlsx")
      write_xlsx(path, book);
    else if (ext == "ods")
      write_ods(path, book);
    else
      write_xlsb(path, book);
    struct Case {
      const char* sheet;
      bool headers;
      std::uint64_t rows;
    } cases[] = {{"S", true, 3}, {"S", false, 4}, {"E", true, 2}, {"E", false, 3}};
    // S has four rows and E has three. Taking the first one as the header leaves 3 and 2, even in
    // E, where that header is itself an empty text. The numbers stay below the default of 10, so
    // the rows shown and the total must be equal.
    for (const auto& c : cases) {
      auto req = request(path);
      req.sheet_name = c.sheet;
      req.has_headers = c.headers;
      auto r = preview_excel_data(req, kv::env::Env::posix());
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->rows.size(), c.rows) << c.sheet << c.headers;
      EXPECT_EQ(r->total_rows, c.rows) << c.sheet << c.headers;
    }
  }
}

}  // namespace
