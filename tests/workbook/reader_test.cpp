// The workbook readers over real files: the same book as xlsx, ods, xlsb and
// xls gives the same sheets, ranges and cells; format detection; damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "sources/workbook/cell_text.h"
#include "sources/workbook/workbook.h"
#include "workbook/fixture_book.h"
#include "support/temp_dir.h"

using namespace kv::workbook;
using namespace kv::test;

namespace {

std::string show(const Cell& c) {
  static const char* kinds[] = {"empty", "int", "float", "text", "bool", "datetime", "isodate", "isoduration", "error"};
  std::string s = kinds[static_cast<int>(c.kind)];
  if (c.kind == CellKind::Error) return s + ":" + c.text;
  if (c.kind == CellKind::Empty) return s;
  return s + ":" + worksheet_cell_text(c);
}

std::vector<std::vector<std::string>> grid(const Range& r) {
  std::vector<std::vector<std::string>> g(r.height);
  for (std::uint64_t i = 0; i < r.height; ++i)
    for (std::uint64_t j = 0; j < r.width; ++j) g[i].push_back(show(*r.at(i, j)));
  return g;
}

struct FormatCase {
  const char* ext;
  bool knows_visibility;
};

class SameBookEveryFormat : public ::testing::TestWithParam<FormatCase> {
 protected:
  std::filesystem::path make(const TempDir& dir, bool date1904) {
    std::string ext = GetParam().ext;
    auto path = dir / ("book." + ext);
    auto book = sample_book(date1904);
    if (ext == "xlsx") write_xlsx(path, book);
    else if (ext == "ods") write_ods(path, book);
    else if (ext == "xlsb") write_xlsb(path, book);
    else std::filesystem::copy_file(fixture_dir() / (date1904 ? "dates1904.xls" : "sample.xls"), path);
    return path;
  }
};

TEST_P(SameBookEveryFormat, SheetsRangesAndCells) {
  TempDir dir;
  auto wb = open_workbook(make(dir, false));
  ASSERT_TRUE(wb) << wb.error();
  EXPECT_EQ((*wb)->sheet_names(), (std::vector<std::string>{"Data", "Old", "Offset"}));
  if (GetParam().knows_visibility) {
    EXPECT_EQ((*wb)->sheets()[0].visibility, Visibility::Visible);
    EXPECT_EQ((*wb)->sheets()[1].visibility, Visibility::Hidden);
  }

  auto data = (*wb)->read_range("Data");
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->first_row, 0u);
  EXPECT_EQ(data->first_col, 0u);
  const bool ods = std::string(GetParam().ext) == "ods";
  // OpenDocument stores dates as ISO text; the other formats as styled serials.
  std::string d1 = ods ? "isodate:2024-01-01" : "datetime:2024-01-01 00:00:00";
  std::string d2 = ods ? "isodate:2024-01-01T12:00:00" : "datetime:2024-01-01 12:00:00";
  std::string d3 = ods ? "isodate:1970-01-01" : "datetime:1970-01-01 00:00:00";
  std::vector<std::vector<std::string>> want{
      {"text:Name", "text:Count", "text:Price", "text:Active", "text:When", "text:Note"},
      {"text:alpha", "float:1", "float:2.5", "bool:true", d1, "error:#DIV/0!"},
      {"text:beta", "float:2", "float:-3.75", "bool:false", d2, "text:x y"},
      {"text:alpha", "float:300", "float:0.1", "bool:true", d3, "empty"},
  };
  EXPECT_EQ(grid(*data), want);

  auto offset = (*wb)->read_range("Offset");
  ASSERT_TRUE(offset) << offset.error();
  EXPECT_EQ(offset->first_row, 2u);  // C3
  EXPECT_EQ(offset->first_col, 2u);
  EXPECT_EQ(offset->last_row(), 4u);  // D5
  EXPECT_EQ(offset->last_col(), 3u);
  EXPECT_EQ(grid(*offset), (std::vector<std::vector<std::string>>{
                               {"text:h1", "text:h2"}, {"float:7", "empty"}, {"empty", "text:z"}}));

  auto missing = (*wb)->read_range("Nope");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("Nope"), std::string::npos) << missing.error();
}

TEST_P(SameBookEveryFormat, DatesOfA1904WorkbookLandOnTheSameDays) {
  if (std::string(GetParam().ext) == "ods") GTEST_SKIP() << "OpenDocument has no 1904 date system";
  TempDir dir;
  auto wb = open_workbook(make(dir, true));
  ASSERT_TRUE(wb) << wb.error();
  EXPECT_TRUE((*wb)->uses_1904_dates());
  auto data = (*wb)->read_range("Data");
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(worksheet_cell_text(*data->at(1, 4)), "2024-01-01 00:00:00");
  EXPECT_EQ(worksheet_cell_text(*data->at(2, 4)), "2024-01-01 12:00:00");
  EXPECT_EQ(data->at(1, 4)->number, 45292.0);
  EXPECT_TRUE(data->at(1, 4)->from_1904);
}

INSTANTIATE_TEST_SUITE_P(Formats, SameBookEveryFormat,
                         ::testing::Values(FormatCase{"xlsx", true}, FormatCase{"ods", true},
                                           FormatCase{"xlsb", true}, FormatCase{"xls", true}),
                         [](const auto& info) { return std::string(info.param.ext); });

TEST(WorkbookDetection, ExtensionDecidesElseEachFormatIsTried) {
  TempDir dir;
  auto book = sample_book();
  write_xlsx(dir / "report.XLSX", book);
  write_xlsb(dir / "binary.data", book);
  write_ods(dir / "sheet.ODS", book);
  std::filesystem::copy_file(fixture_dir() / "sample.xls", dir / "legacy.bin");
  for (const char* name : {"report.XLSX", "binary.data", "sheet.ODS", "legacy.bin"}) {
    auto wb = open_workbook(dir / name);
    ASSERT_TRUE(wb) << name << ": " << wb.error();
    EXPECT_EQ((*wb)->sheet_names().size(), 3u) << name;
  }

  write_file(dir / "data.xlsx", "Name,Count\nalpha,1\n");
  write_file(dir / "notes.txt", "just text");
  write_xlsx(dir / "really.ods", book);  // an extension that names the wrong format
  struct Case {
    const char* name;
    const char* error_start;
  } cases[] = {
      {"data.xlsx", "Xlsx error: "},
      {"notes.txt", "Cannot detect file format"},
      {"really.ods", "Ods error: "},
      {"missing.xlsx", "I/O error: "},
      {"missing.unknown", "I/O error: "},
  };
  for (const auto& c : cases) {
    auto wb = open_workbook(dir / c.name);
    ASSERT_FALSE(wb) << c.name;
    EXPECT_TRUE(wb.error().starts_with(c.error_start)) << c.name << ": " << wb.error();
  }

  // What is no workbook is told by its first bytes and refused before any reader takes it in; a
  // pipe, a device or a folder is never read at all.
  ASSERT_EQ(::mkfifo((dir / "pipe.xlsx").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.xls");
  const std::pair<std::filesystem::path, std::string> refused[] = {
      {dir / "data.xlsx", "Xlsx error: This is a text file (such as a CSV file), not a workbook: add it as a CSV source"},
      {dir / "notes.txt", "Cannot detect file format: This is a text file (such as a CSV file), not a workbook: add it as a CSV source"},
      {dir / "pipe.xlsx", "I/O error: This is a named pipe (FIFO), not a regular file"},
      {"/dev/zero", "I/O error: This is a character device, not a regular file"},
      {dir / "folder.xls", "I/O error: Is a directory (os error 21)"},
  };
  for (const auto& [path, error] : refused) EXPECT_EQ(open_workbook(path).error(), error) << path;
}

TEST(XlsxReader, InlineStringsFormulaTextEscapesAndPhoneticRuns) {
  TempDir dir;
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  write_zip(dir / "odd.xlsx",
            {{"xl/workbook.xml", "<workbook " + ns +
                                     " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                                     "<sheets><sheet name=\"S &amp; P\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
             {"xl/_rels/workbook.xml.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
              "Target=\"/xl/worksheets/s.xml\"/>"
              "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
              "Target=\"sharedStrings.xml\"/></Relationships>"},
             {"xl/sharedStrings.xml", "<sst " + ns +
                                          "><si><r><t>Ka</t></r><r><t>nji</t></r><rPh><t>カンジ</t></rPh></si>"
                                          "<si><t>line_x000D_break</t></si></sst>"},
             {"xl/worksheets/s.xml",
              "<worksheet " + ns +
                  "><sheetData><row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>in line</t></is></c>"
                  "<c r=\"C2\" t=\"str\"><f>A1&amp;\"x\"</f><v>formula text</v></c><c r=\"D2\" t=\"s\"><v>0</v></c>"
                  "<c r=\"E2\" t=\"s\"><v>1</v></c><c r=\"F2\" t=\"d\"><v>2024-02-29T10:00:00</v></c>"
                  "<c r=\"G2\" s=\"0\"/><c r=\"H2\"><v>12</v></c><c r=\"I2\" t=\"s\"><v/></c></row></sheetData></worksheet>"}});
  auto wb = open_workbook(dir / "odd.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  ASSERT_EQ((*wb)->sheet_names(), std::vector<std::string>{"S & P"});
  auto r = (*wb)->read_range("S & P");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->first_row, 1u);
  EXPECT_EQ(r->first_col, 1u);
  EXPECT_EQ(grid(*r), (std::vector<std::vector<std::string>>{{"text:in line", "text:formula text", "text:Kanji",
                                                               "text:line\rbreak", "isodate:2024-02-29T10:00:00",
                                                               "empty", "float:12"}}));
}

TEST(XlsxReader, DamagedPartsAreReportedNotGuessed) {
  TempDir dir;
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string wb_xml = "<workbook " + ns +
                             " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                             "<sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/a.xml\"/></Relationships>";
  write_zip(dir / "broken_xml.xlsx", {{"xl/workbook.xml", "<workbook><sheets>"}});
  write_zip(dir / "bad_index.xlsx", {{"xl/workbook.xml", wb_xml},
                                     {"xl/_rels/workbook.xml.rels", rels},
                                     {"xl/worksheets/a.xml", "<worksheet " + ns +
                                                                 "><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c>"
                                                                 "</row></sheetData></worksheet>"}});
  write_zip(dir / "huge.xlsx", {{"xl/workbook.xml", wb_xml},
                                {"xl/_rels/workbook.xml.rels", rels},
                                {"xl/worksheets/a.xml", "<worksheet " + ns +
                                                            "><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                                                            "<row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>"
                                                            "</sheetData></worksheet>"}});
  auto broken = open_workbook(dir / "broken_xml.xlsx");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Xlsx error: xl/workbook.xml: ")) << broken.error();

  auto bad = open_workbook(dir / "bad_index.xlsx");
  ASSERT_TRUE(bad) << bad.error();
  auto r = (*bad)->read_range("A");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("shared string index 5 out of range"), std::string::npos) << r.error();

  // A used range from A1 to the last cell of a sheet is refused instead of exhausting memory.
  auto huge = open_workbook(dir / "huge.xlsx");
  ASSERT_TRUE(huge) << huge.error();
  auto h = (*huge)->read_range("A");
  ASSERT_FALSE(h);
  EXPECT_NE(h.error().find("too large"), std::string::npos) << h.error();
}

// A one-sheet xlsx package of these members beside its workbook part and relationships, the
// sheet at "worksheets/sheet1.xml" and the shared strings at "sharedStrings.xml" as the
// relationships name them.
void xlsx_members(const std::filesystem::path& path, std::vector<std::pair<std::string, std::string>> members) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  members.push_back({"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
                                            rel + "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"});
  members.push_back({"xl/_rels/workbook.xml.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
                         rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
                         "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"});
  write_zip(path, members);
}

// Part names compare without letter case, as the package format says; a name two parts share
// but for their letter case could mean either and is refused.
TEST(XlsxReader, PartNamesWithoutLetterCase) {
  TempDir dir;
  const std::string sheet = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>";
  const std::string strings = "<sst><si><t>Hello</t></si></sst>";
  xlsx_members(dir / "case.xlsx", {{"xl/Worksheets/Sheet1.xml", sheet}, {"xl/SharedStrings.xml", strings}});
  auto wb = open_workbook(dir / "case.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  auto r = (*wb)->read_range("S");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(show(*r->at(0, 0)), "text:Hello");

  xlsx_members(dir / "twice.xlsx", {{"xl/worksheets/sheet1.xml", sheet},
                                    {"xl/sharedStrings.xml", strings},
                                    {"xl/SHAREDSTRINGS.XML", "<sst><si><t>Other</t></si></sst>"}});
  auto twice = open_workbook(dir / "twice.xlsx");
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ((*twice)->read_range("S").error(),
            "Xlsx error: the package holds 2 parts named xl/sharedStrings.xml but for their letter case "
            "(xl/sharedStrings.xml, xl/SHAREDSTRINGS.XML); it is not clear which one to read");
}

// A sheet part may inflate to far more than its stored size (long repeated texts): what is
// bounded is what is held, not the ratio.
TEST(XlsxReader, ASheetOfRepeatedTextFarPastAnyRatio) {
  TempDir dir;
  std::string rows;
  const std::string text(1000, 'x');
  for (int r = 1; r <= 40000; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" + text +
            "</t></is></c></row>";
  xlsx_members(dir / "long.xlsx", {{"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"}});
  ASSERT_GT(rows.size(), std::size_t{40} << 20);
  EXPECT_LT(std::filesystem::file_size(dir / "long.xlsx") * 100, rows.size());
  auto wb = open_workbook(dir / "long.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  auto rows_read = (*wb)->open_rows("S", {});
  ASSERT_TRUE(rows_read) << rows_read.error();
  EXPECT_EQ((*rows_read)->extent().height, 40000u);
  EXPECT_EQ(show(*(*rows_read)->head().at(9, 0)), "text:" + text);
}

// A part whose CRC-32 does not match its bytes is refused, by the first pass of its sheet as by
// any other read.
TEST(XlsbReader, APartFailingItsChecksumIsRefused) {
  TempDir dir;
  const auto path = dir / "book.xlsb";
  write_xlsb(path, sample_book());
  corrupt_stated_crc(path, "xl/worksheets/sheet1.bin");
  auto wb = open_workbook(path);
  ASSERT_TRUE(wb) << wb.error();
  EXPECT_EQ((*wb)->open_rows("Data", {}).error(), "Xlsb error: checksum mismatch in part xl/worksheets/sheet1.bin");
  EXPECT_EQ((*wb)->read_range("Data").error(), "Xlsb error: checksum mismatch in part xl/worksheets/sheet1.bin");
}

// Excel 5.0/95 workbooks: 8-bit texts in the workbook's code page; styled dates; stream names
// compared without letter case, a name two streams share but for their case refused.
TEST(XlsReader, Excel95WorkbooksInTheirCodePage) {
  TempDir dir;
  const std::vector<Biff5Cell> cells = {{0, 0, "Caf\xE9 \x80", {}, false}, {0, 1, {}, 2.5, false}, {1, 0, {}, 45292, true}};
  write_compound(dir / "book95.xls", {{"Book", biff5_stream("Kr\xF6ten", cells)}});
  auto wb = open_workbook(dir / "book95.xls");
  ASSERT_TRUE(wb) << wb.error();
  EXPECT_EQ((*wb)->sheet_names(), std::vector<std::string>{"Kr\u00F6ten"});
  auto r = (*wb)->read_range("Kr\u00F6ten");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(grid(*r), (std::vector<std::vector<std::string>>{{"text:Caf\u00E9 \u20AC", "float:2.5"},
                                                             {"datetime:2024-01-01 00:00:00", "empty"}}));

  write_compound(dir / "cyrillic.xls", {{"BOOK", biff5_stream("\xCB\xE8\xF1\xF2", {{0, 0, "\xCF\xF0\xE8", {}, false}}, 1251)}});
  auto cyr = open_workbook(dir / "cyrillic.xls");
  ASSERT_TRUE(cyr) << cyr.error();
  EXPECT_EQ((*cyr)->sheet_names(), std::vector<std::string>{"\u041B\u0438\u0441\u0442"});
  EXPECT_EQ(show(*(*cyr)->read_range("\u041B\u0438\u0441\u0442")->at(0, 0)), "text:\u041F\u0440\u0438");

  write_compound(dir / "twice.xls", {{"Book", biff5_stream("A", {})}, {"BOOK", biff5_stream("B", {})}});
  EXPECT_EQ(open_workbook(dir / "twice.xls").error(),
            "Xls error: the compound document holds 2 streams named Book but for their letter case (Book, BOOK); it "
            "is not clear which one to read");
}

// Workbooks older than Excel 5.0 say what they are and what to do; workbooks protected with a
// password say so, whatever their format and extension.
TEST(WorkbookDetection, OldAndPasswordProtectedWorkbooks) {
  TempDir dir;
  write_file(dir / "old.xls", std::string("\x09\x04\x06\x00\x00\x00\x10\x00", 8) + std::string(100, '\0'));
  EXPECT_EQ(open_workbook(dir / "old.xls").error(),
            "Xls error: This is an Excel 2.x, 3.0 or 4.0 workbook (.xls), which is too old to be read: open it in "
            "Excel or LibreOffice Calc, save it as .xlsx and choose that file");

  const std::string password = password_protected_text();
  EXPECT_TRUE(password.starts_with("This workbook is protected with a password: ")) << password;
  const std::vector<std::pair<std::string, std::string>> encrypted = {{"EncryptionInfo", std::string(200, '\x04')},
                                                                      {"EncryptedPackage", std::string(300, '\x07')}};
  for (const char* name : {"secret.xlsx", "secret.xlsb", "secret.xls", "secret.bin"}) {
    write_compound(dir / name, encrypted);
    EXPECT_EQ(open_workbook(dir / name).error(), password) << name;
  }
  std::string globals_with_filepass;
  biff_record(globals_with_filepass, 0x0809, std::string("\x00\x05\x05\x00\x00\x00\x00\x00", 8));
  biff_record(globals_with_filepass, 0x002F, std::string(6, '\0'));
  biff_record(globals_with_filepass, 0x000A, "");
  write_compound(dir / "filepass.xls", {{"Book", globals_with_filepass}});
  EXPECT_EQ(open_workbook(dir / "filepass.xls").error(), password);

  write_zip(dir / "secret.ods",
            {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
             {"META-INF/manifest.xml",
              "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"><manifest:file-entry "
              "manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"><manifest:encryption-data "
              "manifest:checksum-type=\"SHA1/1K\"/></manifest:file-entry></manifest:manifest>"},
             {"content.xml", std::string("\x8b\x1f\x02\x55 not XML", 12)}});
  EXPECT_EQ(open_workbook(dir / "secret.ods").error(), password);
}

TEST(OdsReader, RepeatedCellsTextRunsAndAnnotations) {
  TempDir dir;
  write_zip(dir / "rep.ods",
            {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
             {"content.xml",
              "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" xmlns:text=\"x\"><office:body><office:spreadsheet>"
              "<table:table table:name=\"R\"><table:table-row table:number-rows-repeated=\"2\">"
              "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"float\" office:value=\"5\"/>"
              "<table:table-cell office:value-type=\"string\"><office:annotation><text:p>note</text:p></office:annotation>"
              "<text:p>a<text:s text:c=\"2\"/>b</text:p><text:p>c</text:p></table:table-cell>"
              "<table:table-cell office:value-type=\"time\" office:time-value=\"PT01H30M00S\"/>"
              "<table:table-cell table:number-columns-repeated=\"16000\"/></table:table-row>"
              "<table:table-row table:number-rows-repeated=\"1000000\"><table:table-cell/></table:table-row>"
              "</table:table></office:spreadsheet></office:body></office:document-content>"}});
  auto wb = open_workbook(dir / "rep.ods");
  ASSERT_TRUE(wb) << wb.error();
  auto r = (*wb)->read_range("R");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> row{"float:5", "float:5", "text:a  b\nc", "isoduration:PT01H30M00S"};
  EXPECT_EQ(grid(*r), (std::vector<std::vector<std::string>>{row, row}));
}

TEST(Workbook, SheetWithoutCellsIsAnEmptyRange) {
  TempDir dir;
  FxBook book;
  book.sheets.push_back({"Blank", false, {}});
  for (const char* ext : {"xlsx", "ods", "xlsb"}) {
    auto path = dir / (std::string("blank.") + ext);
    if (std::string(ext) == "xlsx") write_xlsx(path, book);
    else if (std::string(ext) == "ods") write_ods(path, book);
    else write_xlsb(path, book);
    auto wb = open_workbook(path);
    ASSERT_TRUE(wb) << ext << ": " << wb.error();
    auto r = (*wb)->read_range("Blank");
    ASSERT_TRUE(r) << ext << ": " << r.error();
    EXPECT_TRUE(r->empty()) << ext;
    EXPECT_EQ(r->height, 0u) << ext;
  }
}

}  // namespace

namespace {

TEST(RangeBuilder, CellsOutOfOrderAndRepeatedPositions) {
  RangeBuilder b;
  b.add(5, 3, Cell::make_text("late"));
  b.add(2, 1, Cell::make_float(1));
  b.add(5, 3, Cell::make_text("later"));  // the later record for a position wins
  b.add(3, 2, Cell::empty());             // holds nothing: does not widen the range
  b.add(2, 4, Cell::make_bool(true));
  auto r = b.finish();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->first_row, 2u);
  EXPECT_EQ(r->first_col, 1u);
  EXPECT_EQ(grid(*r), (std::vector<std::vector<std::string>>{{"float:1", "empty", "empty", "bool:true"},
                                                             {"empty", "empty", "empty", "empty"},
                                                             {"empty", "empty", "empty", "empty"},
                                                             {"empty", "empty", "text:later", "empty"}}));
}

}  // namespace
