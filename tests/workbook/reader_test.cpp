// The workbook readers over real files: the same book as xlsx, ods, xlsb and
// xls gives the same sheets, ranges and cells; format detection; damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "sources/file_kind.h"
#include "sources/workbook/cell_text.h"
#include "sources/workbook/compound_file.h"
#include "sources/workbook/workbook.h"
#include "support/temp_dir.h"
#include "workbook/encrypt_fixture.h"
#include "workbook/fixture_book.h"
#include "workbook/whole_range.h"

using namespace kv::workbook;
using namespace kv::test;

namespace {

std::string show(const Cell& c) {
  static const char* kinds[] = {"empty", "float", "text", "bool", "datetime", "isodate", "isoduration", "error"};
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
    if (ext == "xlsx")
      write_xlsx(path, book);
    else if (ext == "ods")
      write_ods(path, book);
    else if (ext == "xlsb")
      write_xlsb(path, book);
    else
      std::filesystem::copy_file(fixture_dir() / (date1904 ? "dates1904.xls" : "sample.xls"), path);
    return path;
  }
};

TEST_P(SameBookEveryFormat, SheetsRangesAndCells) {
  TempDir dir;
  auto wb = open_workbook(make(dir, false), kv::env::Env::posix());
  ASSERT_TRUE(wb) << wb.error();
  EXPECT_EQ((*wb)->sheet_names(), (std::vector<std::string>{"Data", "Old", "Offset"}));
  if (GetParam().knows_visibility) {
    EXPECT_EQ((*wb)->sheets()[0].visibility, Visibility::Visible);
    EXPECT_EQ((*wb)->sheets()[1].visibility, Visibility::Hidden);
  }

  auto data = kv::test::whole_range(**wb, "Data");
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

  auto offset = kv::test::whole_range(**wb, "Offset");
  ASSERT_TRUE(offset) << offset.error();
  EXPECT_EQ(offset->first_row, 2u);  // C3
  EXPECT_EQ(offset->first_col, 2u);
  EXPECT_EQ(offset->last_row(), 4u);  // D5
  EXPECT_EQ(offset->last_col(), 3u);
  EXPECT_EQ(grid(*offset),
            (std::vector<std::vector<std::string>>{{"text:h1", "text:h2"}, {"float:7", "empty"}, {"empty", "text:z"}}));

  auto missing = kv::test::whole_range(**wb, "Nope");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("Nope"), std::string::npos) << missing.error();
}

TEST_P(SameBookEveryFormat, DatesOfA1904WorkbookLandOnTheSameDays) {
  if (std::string(GetParam().ext) == "ods") GTEST_SKIP() << "OpenDocument has no 1904 date system";
  TempDir dir;
  auto wb = open_workbook(make(dir, true), kv::env::Env::posix());
  ASSERT_TRUE(wb) << wb.error();
  EXPECT_TRUE((*wb)->uses_1904_dates());
  auto data = kv::test::whole_range(**wb, "Data");
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(worksheet_cell_text(*data->at(1, 4)), "2024-01-01 00:00:00");
  EXPECT_EQ(worksheet_cell_text(*data->at(2, 4)), "2024-01-01 12:00:00");
  EXPECT_EQ(data->at(1, 4)->number, 45292.0 - 1462);  // as stored
  EXPECT_TRUE(data->at(1, 4)->counts_from_1904());
}

INSTANTIATE_TEST_SUITE_P(Formats, SameBookEveryFormat,
                         ::testing::Values(FormatCase{"xlsx", true}, FormatCase{"ods", true}, FormatCase{"xlsb", true},
                                           FormatCase{"xls", true}),
                         [](const auto& info) { return std::string(info.param.ext); });

TEST(WorkbookDetection, ExtensionDecidesElseEachFormatIsTried) {
  TempDir dir;
  auto book = sample_book();
  write_xlsx(dir / "report.XLSX", book);
  write_xlsb(dir / "binary.data", book);
  write_ods(dir / "sheet.ODS", book);
  std::filesystem::copy_file(fixture_dir() / "sample.xls", dir / "legacy.bin");
  for (const char* name : {"report.XLSX", "binary.data", "sheet.ODS", "legacy.bin"}) {
    auto wb = open_workbook(dir / name, kv::env::Env::posix());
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
      {"data.xlsx", "Xlsx error: "},   {"notes.txt", "Cannot detect file format"}, {"really.ods", "Ods error: "},
      {"missing.xlsx", "I/O error: "}, {"missing.unknown", "I/O error: "},
  };
  for (const auto& c : cases) {
    auto wb = open_workbook(dir / c.name, kv::env::Env::posix());
    ASSERT_FALSE(wb) << c.name;
    EXPECT_TRUE(wb.error().starts_with(c.error_start)) << c.name << ": " << wb.error();
  }

  // What is no workbook is told by its first bytes and refused before any reader takes it in; a
  // pipe, a device or a folder is never read at all.
  ASSERT_EQ(::mkfifo((dir / "pipe.xlsx").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.xls");
  const std::pair<std::filesystem::path, std::string> refused[] = {
      {dir / "data.xlsx",
       "Xlsx error: This is a text file (such as a CSV file), not a workbook: add it as a CSV source"},
      {dir / "notes.txt",
       "Cannot detect file format: This is a text file (such as a CSV file), not a workbook: add it as a CSV source"},
      {dir / "pipe.xlsx", "I/O error: This is a named pipe (FIFO), not a regular file"},
      {"/dev/zero", "I/O error: This is a character device, not a regular file"},
      {dir / "folder.xls", "I/O error: Is a directory (os error 21)"},
  };
  for (const auto& [path, error] : refused)
    EXPECT_EQ(open_workbook(path, kv::env::Env::posix()).error(), error) << path;
}

TEST(XlsxReader, InlineStringsFormulaTextEscapesAndPhoneticRuns) {
  TempDir dir;
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  write_zip(
      dir / "odd.xlsx",
      {{"xl/workbook.xml", "<workbook " + ns +
                               " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                               "<sheets><sheet name=\"S &amp; P\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"/xl/worksheets/s.xml\"/>"
        "<Relationship Id=\"rId2\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
        "Target=\"sharedStrings.xml\"/></Relationships>"},
       {"xl/sharedStrings.xml", "<sst " + ns +
                                    "><si><r><t>Ka</t></r><r><t>nji</t></r><rPh><t>カンジ</t></rPh></si>"
                                    "<si><t>line_x000D_break</t></si></sst>"},
       {"xl/worksheets/s.xml",
        "<worksheet " + ns +
            "><sheetData><row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>in line</t></is></c>"
            "<c r=\"C2\" t=\"str\"><f>A1&amp;\"x\"</f><v>formula text</v></c><c r=\"D2\" t=\"s\"><v>0</v></c>"
            "<c r=\"E2\" t=\"s\"><v>1</v></c><c r=\"F2\" t=\"d\"><v>2024-02-29T10:00:00</v></c>"
            "<c r=\"G2\" s=\"0\"/><c r=\"H2\"><v>12</v></c><c r=\"I2\" "
            "t=\"s\"><v/></c></row></sheetData></worksheet>"}});
  auto wb = open_workbook(dir / "odd.xlsx", kv::env::Env::posix());
  ASSERT_TRUE(wb) << wb.error();
  ASSERT_EQ((*wb)->sheet_names(), std::vector<std::string>{"S & P"});
  auto r = kv::test::whole_range(**wb, "S & P");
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
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/a.xml\"/></Relationships>";
  write_zip(dir / "broken_xml.xlsx", {{"xl/workbook.xml", "<workbook><sheets>"}});
  write_zip(dir / "bad_index.xlsx",
            {{"xl/workbook.xml", wb_xml},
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
  auto broken = open_workbook(dir / "broken_xml.xlsx", kv::env::Env::posix());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Xlsx error: xl/workbook.xml: ")) << broken.error();

  auto bad = open_workbook(dir / "bad_index.xlsx", kv::env::Env::posix());
  ASSERT_TRUE(bad) << bad.error();
  auto r = kv::test::whole_range(**bad, "A");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("shared string index 5 out of range"), std::string::npos) << r.error();

  // A used range from A1 to the last cell of a sheet is refused instead of exhausting memory.
  auto huge = open_workbook(dir / "huge.xlsx", kv::env::Env::posix());
  ASSERT_TRUE(huge) << huge.error();
  auto h = kv::test::whole_range(**huge, "A");
  ASSERT_FALSE(h);
  EXPECT_NE(h.error().find("too large"), std::string::npos) << h.error();
}

// A one-sheet xlsx package of these members beside its workbook part and relationships, the
// sheet at "worksheets/sheet1.xml" and the shared strings at "sharedStrings.xml" as the
// relationships name them.
void xlsx_members(const std::filesystem::path& path, std::vector<std::pair<std::string, std::string>> members) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  members.push_back(
      {"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
                              rel + "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"});
  members.push_back(
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
       "Id=\"rId1\" Type=\"" +
           rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
           "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"});
  write_zip(path, members);
}

// Part names compare without letter case, as the package format says; a name two parts share
// but for their letter case could mean either and is refused.
TEST(XlsxReader, PartNamesWithoutLetterCase) {
  TempDir dir;
  const std::string sheet =
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>";
  const std::string strings = "<sst><si><t>Hello</t></si></sst>";
  xlsx_members(dir / "case.xlsx", {{"xl/Worksheets/Sheet1.xml", sheet}, {"xl/SharedStrings.xml", strings}});
  auto wb = open_workbook(dir / "case.xlsx", kv::env::Env::posix());
  ASSERT_TRUE(wb) << wb.error();
  auto r = kv::test::whole_range(**wb, "S");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(show(*r->at(0, 0)), "text:Hello");

  xlsx_members(dir / "twice.xlsx", {{"xl/worksheets/sheet1.xml", sheet},
                                    {"xl/sharedStrings.xml", strings},
                                    {"xl/SHAREDSTRINGS.XML", "<sst><si><t>Other</t></si></sst>"}});
  auto twice = open_workbook(dir / "twice.xlsx", kv::env::Env::posix());
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(kv::test::whole_range(**twice, "S").error(),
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
  xlsx_members(dir / "long.xlsx",
               {{"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"}});
  ASSERT_GT(rows.size(), std::size_t{40} << 20);
  EXPECT_LT(std::filesystem::file_size(dir / "long.xlsx") * 100, rows.size());
  auto wb = open_workbook(dir / "long.xlsx", kv::env::Env::posix());
  ASSERT_TRUE(wb) << wb.error();
  auto rows_read = (*wb)->open_rows("S", {});
  ASSERT_TRUE(rows_read) << rows_read.error();
  EXPECT_EQ((*rows_read)->extent().height, 40000u);
  // The header row kept whole, the other top rows as the column window reads them.
  EXPECT_EQ(show(*(*rows_read)->head().at(0, 0)), "text:" + text);
  EXPECT_EQ(show(*(*rows_read)->head().at(9, 0)), "text:x");
}

// A part whose CRC-32 does not match its bytes is refused, by the first pass of its sheet as by
// any other read.
TEST(XlsbReader, APartFailingItsChecksumIsRefused) {
  TempDir dir;
  const auto path = dir / "book.xlsb";
  write_xlsb(path, sample_book());
  corrupt_stated_crc(path, "xl/worksheets/sheet1.bin");
  auto wb = open_workbook(path, kv::env::Env::posix());
  ASSERT_TRUE(wb) << wb.error();
  EXPECT_EQ((*wb)->open_rows("Data", {}).error(), "Xlsb error: checksum mismatch in part xl/worksheets/sheet1.bin");
  EXPECT_EQ(kv::test::whole_range(**wb, "Data").error(),
            "Xlsb error: checksum mismatch in part xl/worksheets/sheet1.bin");
}

// Excel 5.0/95 workbooks: 8-bit texts in the workbook's code page; styled dates; stream names
// compared without letter case, a name two streams share but for their case refused.
TEST(XlsReader, Excel95WorkbooksInTheirCodePage) {
  TempDir dir;
  const std::vector<Biff5Cell> cells = {
      {0, 0, "Caf\xE9 \x80", {}, false}, {0, 1, {}, 2.5, false}, {1, 0, {}, 45292, true}};
  write_compound(dir / "book95.xls", {{"Book", biff5_stream("Kr\xF6ten", cells)}});
  auto wb = open_workbook(dir / "book95.xls", kv::env::Env::posix());
  ASSERT_TRUE(wb) << wb.error();
  EXPECT_EQ((*wb)->sheet_names(), std::vector<std::string>{"Kr\u00F6ten"});
  auto r = kv::test::whole_range(**wb, "Kr\u00F6ten");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(grid(*r), (std::vector<std::vector<std::string>>{{"text:Caf\u00E9 \u20AC", "float:2.5"},
                                                             {"datetime:2024-01-01 00:00:00", "empty"}}));

  write_compound(dir / "cyrillic.xls",
                 {{"BOOK", biff5_stream("\xCB\xE8\xF1\xF2", {{0, 0, "\xCF\xF0\xE8", {}, false}}, 1251)}});
  auto cyr = open_workbook(dir / "cyrillic.xls", kv::env::Env::posix());
  ASSERT_TRUE(cyr) << cyr.error();
  EXPECT_EQ((*cyr)->sheet_names(), std::vector<std::string>{"\u041B\u0438\u0441\u0442"});
  EXPECT_EQ(show(*kv::test::whole_range(**cyr, "\u041B\u0438\u0441\u0442")->at(0, 0)), "text:\u041F\u0440\u0438");

  write_compound(dir / "twice.xls", {{"Book", biff5_stream("A", {})}, {"BOOK", biff5_stream("B", {})}});
  EXPECT_EQ(open_workbook(dir / "twice.xls", kv::env::Env::posix()).error(),
            "Xls error: the compound document holds 2 streams named Book but for their letter case (Book, BOOK); it "
            "is not clear which one to read");
}

// Workbooks older than Excel 5.0 say what they are and what to do; workbooks protected with a
// password say so, whatever their format and extension.
TEST(WorkbookDetection, OldAndPasswordProtectedWorkbooks) {
  TempDir dir;
  write_file(dir / "old.xls", std::string("\x09\x04\x06\x00\x00\x00\x10\x00", 8) + std::string(100, '\0'));
  EXPECT_EQ(open_workbook(dir / "old.xls", kv::env::Env::posix()).error(),
            "Xls error: This is an Excel 2.x, 3.0 or 4.0 workbook (.xls), which is too old to be read: open it in "
            "Excel or LibreOffice Calc, save it as .xlsx and choose that file");

  const std::string password = password_protected_text();
  EXPECT_TRUE(password.starts_with("This workbook is protected with a password: ")) << password;
  write_xlsx(dir / "plain.xlsx", sample_book());
  std::ifstream plain(dir / "plain.xlsx", std::ios::binary);
  const auto encrypted = encrypt_package(std::string(std::istreambuf_iterator<char>(plain), {}), "secret",
                                         PackageEncryption{true, 128, "SHA256", 1000});
  for (const char* name : {"secret.xlsx", "secret.xlsb", "secret.xls", "secret.bin"}) {
    write_compound(dir / name, encrypted);
    EXPECT_EQ(open_workbook(dir / name, kv::env::Env::posix()).error(), password) << name;
  }
  std::string globals_with_filepass;
  biff_record(globals_with_filepass, 0x0809, std::string("\x00\x05\x05\x00\x00\x00\x00\x00", 8));
  biff_record(globals_with_filepass, 0x002F, std::string(6, '\0'));
  biff_record(globals_with_filepass, 0x000A, "");
  write_compound(dir / "filepass.xls", {{"Book", globals_with_filepass}});
  EXPECT_EQ(open_workbook(dir / "filepass.xls", kv::env::Env::posix()).error(), password);

  write_zip(
      dir / "secret.ods",
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
       {"META-INF/manifest.xml",
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"><manifest:file-entry "
        "manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"><manifest:encryption-data "
        "manifest:checksum-type=\"SHA1/1K\"/></manifest:file-entry></manifest:manifest>"},
       {"content.xml", std::string("\x8b\x1f\x02\x55 not XML", 12)}});
  EXPECT_EQ(open_workbook(dir / "secret.ods", kv::env::Env::posix()).error(), password);
}

TEST(OdsReader, RepeatedCellsTextRunsAndAnnotations) {
  TempDir dir;
  write_zip(
      dir / "rep.ods",
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
       {"content.xml",
        "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" "
        "xmlns:text=\"x\"><office:body><office:spreadsheet>"
        "<table:table table:name=\"R\"><table:table-row table:number-rows-repeated=\"2\">"
        "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"float\" office:value=\"5\"/>"
        "<table:table-cell office:value-type=\"string\"><office:annotation><text:p>note</text:p></office:annotation>"
        "<text:p>a<text:s text:c=\"2\"/>b</text:p><text:p>c</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"time\" office:time-value=\"PT01H30M00S\"/>"
        "<table:table-cell table:number-columns-repeated=\"16000\"/></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"1000000\"><table:table-cell/></table:table-row>"
        "</table:table></office:spreadsheet></office:body></office:document-content>"}});
  auto wb = open_workbook(dir / "rep.ods", kv::env::Env::posix());
  ASSERT_TRUE(wb) << wb.error();
  auto r = kv::test::whole_range(**wb, "R");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> row{"float:5", "float:5", "text:a  b\nc", "isoduration:PT01H30M00S"};
  EXPECT_EQ(grid(*r), (std::vector<std::vector<std::string>>{row, row}));
}

// A cell's text is its own paragraphs: shapes and frames anchored in the cell or in its text, with
// their own paragraphs, and annotations are no part of it, whatever the cell's value type; the
// paragraphs of a list in the cell are.
TEST(OdsReader, ACellsTextIsItsOwnParagraphsOnly) {
  TempDir dir;
  const std::string shape =
      "<draw:custom-shape table:end-cell-address=\"S.C3\" draw:style-name=\"gr1\" "
      "svg:width=\"2cm\" svg:height=\"1cm\" svg:x=\"0cm\" svg:y=\"0cm\">";
  const std::string geometry = "<draw:enhanced-geometry draw:type=\"rectangle\"/></draw:custom-shape>";
  const std::string row =
      "<table:table-row>"
      // Two empty shapes in a cell of no value: an empty cell, not a line break.
      "<table:table-cell>" +
      shape + "<text:p/>" + geometry + shape + "<text:p/>" + geometry +
      "</table:table-cell>"
      // A shape's words are not the cell's.
      "<table:table-cell>" +
      shape + "<text:p>Shape text</text:p>" + geometry +
      "</table:table-cell>"
      // An annotation is not the cell's text.
      "<table:table-cell office:value-type=\"string\" calcext:value-type=\"string\"><office:annotation>"
      "<dc:creator>Reviewer</dc:creator><dc:date>2024-03-01T10:00:00</dc:date><text:p>check this</text:p>"
      "</office:annotation><text:p>Ann</text:p></table:table-cell>"
      // Text of no value type, with a span and a link.
      "<table:table-cell><text:p>plain <text:span text:style-name=\"T1\">words</text:span> "
      "<text:a xlink:href=\"#S.A1\">here</text:a></text:p></table:table-cell>"
      // A frame anchored in the text, and one beside it: the paragraph's own words only.
      "<table:table-cell office:value-type=\"string\"><text:p>Lee<draw:frame draw:name=\"f\"><draw:text-box>"
      "<text:p>boxed</text:p></draw:text-box></draw:frame></text:p><draw:frame><draw:image "
      "xlink:href=\"Pictures/1.png\"><text:p>caption</text:p></draw:image></draw:frame></table:table-cell>"
      "<table:table-cell office:value-type=\"float\" office:value=\"3\">" +
      shape + "<text:p>Shape text</text:p>" + geometry +
      "<text:p>3</text:p></table:table-cell>"
      // A list's paragraphs, each on a line of its own.
      "<table:table-cell><text:list><text:list-item><text:p>one</text:p></text:list-item><text:list-item>"
      "<text:p>two</text:p></text:list-item></text:list></table:table-cell>"
      // An annotation in a cell of no value: empty.
      "<table:table-cell><office:annotation><text:p>only a note</text:p></office:annotation></table:table-cell>"
      "</table:table-row>";
  write_zip(dir / "shapes.ods",
            {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
             {"content.xml",
              "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
              "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
              "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
              "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
              "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
              "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
              "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\">"
              "<office:body><office:spreadsheet><table:table table:name=\"S\">" +
                  row + row +
                  "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>end</text:p>"
                  "</table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>"
                  "</office:document-content>"}});
  auto wb = open_workbook(dir / "shapes.ods", kv::env::Env::posix());
  ASSERT_TRUE(wb) << wb.error();
  auto r = kv::test::whole_range(**wb, "S");
  ASSERT_TRUE(r) << r.error();
  // The last cell, an annotation alone, is no part of the used range.
  const std::vector<std::string> cells{"empty",    "empty",   "text:Ann",     "text:plain words here",
                                       "text:Lee", "float:3", "text:one\ntwo"};
  std::vector<std::string> last(cells.size(), "empty");
  last[0] = "text:end";
  EXPECT_EQ(grid(*r), (std::vector<std::vector<std::string>>{cells, cells, last}));
}

// Cells as OpenDocument writers leave them: texts without a value type are read as the texts they
// are (a whole sheet of them too); a number, date, time or boolean without its value is the text
// it shows, and empty when it shows none; the cached tables of DDE links are no sheets.
TEST(OdsReader, CellsWithoutValueTypesOrValuesAndDdeLinks) {
  TempDir dir;
  const std::string untyped_sheet =
      "<table:table table:name=\"Plain\"><table:table-row><table:table-cell><text:p>id</text:p></table:table-cell>"
      "<table:table-cell><text:p>name</text:p></table:table-cell></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell><text:p>7</text:p></table:table-cell>"
      "<table:table-cell><text:p>Ann <text:s/>Lee</text:p></table:table-cell></table:table-row>"
      "<table:table-row><table:table-cell/><table:table-cell><text:p/></table:table-cell></table:table-row></"
      "table:table>";
  const std::string valueless_sheet =
      "<table:table table:name=\"Valueless\"><table:table-row>"
      "<table:table-cell office:value-type=\"float\" office:value=\"1\"/>"
      "<table:table-cell office:value-type=\"float\"/>"
      "<table:table-cell office:value-type=\"float\"><text:p>12.5</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"currency\" office:value=\"3\"><text:p>$3.00</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"date\"><text:p>soon</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"boolean\"/>"
      "<table:table-cell office:value-type=\"percentage\" office:value=\"x\"/></table:table-row></table:table>";
  const std::string dde =
      "<table:dde-links><table:dde-link><office:dde-source office:dde-application=\"soffice\" "
      "office:dde-topic=\"x.ods\" "
      "office:dde-item=\"A1\"/><table:table><table:table-row><table:table-cell office:value-type=\"float\" "
      "office:value=\"9\"/>"
      "</table:table-row></table:table></table:dde-link><table:dde-link><table:table/></table:dde-link></"
      "table:dde-links>";
  write_zip(dir / "plain.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                {"content.xml",
                                 "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" "
                                 "xmlns:text=\"x\"><office:body><office:spreadsheet>" +
                                     untyped_sheet + dde + valueless_sheet +
                                     "</office:spreadsheet></office:body></office:document-content>"}});
  auto wb = open_workbook(dir / "plain.ods", kv::env::Env::posix());
  ASSERT_TRUE(wb) << wb.error();
  EXPECT_EQ((*wb)->sheet_names(), (std::vector<std::string>{"Plain", "Valueless"}));
  auto plain = kv::test::whole_range(**wb, "Plain");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(grid(*plain), (std::vector<std::vector<std::string>>{
                              {"text:id", "text:name"}, {"text:7", "text:Ann  Lee"}, {"text:7", "text:Ann  Lee"}}));
  auto valueless = kv::test::whole_range(**wb, "Valueless");
  ASSERT_TRUE(valueless) << valueless.error();
  EXPECT_EQ(grid(*valueless), (std::vector<std::vector<std::string>>{
                                  {"float:1", "empty", "text:12.5", "float:3", "text:soon", "empty", "float:0"}}));
}

TEST(Workbook, SheetWithoutCellsIsAnEmptyRange) {
  TempDir dir;
  FxBook book;
  book.sheets.push_back({"Blank", false, {}});
  for (const char* ext : {"xlsx", "ods", "xlsb"}) {
    auto path = dir / (std::string("blank.") + ext);
    if (std::string(ext) == "xlsx")
      write_xlsx(path, book);
    else if (std::string(ext) == "ods")
      write_ods(path, book);
    else
      write_xlsb(path, book);
    auto wb = open_workbook(path, kv::env::Env::posix());
    ASSERT_TRUE(wb) << ext << ": " << wb.error();
    auto r = kv::test::whole_range(**wb, "Blank");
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

namespace {

std::string le(std::uint64_t v, int bytes) {
  std::string p;
  for (int i = 0; i < bytes; ++i) p += static_cast<char>((v >> (8 * i)) & 0xFF);
  return p;
}
std::string le_double(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return le(bits, 8);
}
std::string biff(std::uint16_t type, const std::string& payload) {
  std::string out;
  biff_record(out, type, payload);
  return out;
}
// Row and column, then the 16-bit cell style (0: general) or Excel 2.1's three attribute bytes.
std::string at(std::uint32_t row, std::uint32_t col) { return le(row, 2) + le(col, 2) + le(0, 2); }
std::string at2(std::uint32_t row, std::uint32_t col) { return le(row, 2) + le(col, 2) + std::string(3, '\0'); }
// A cached formula result: a double, or a tagged value (0 text in a STRING record, 1 boolean).
std::string formula(std::uint32_t row, std::uint32_t col, const std::string& result) {
  return at(row, col) + result + le(0, 2) + le(0, 4) + le(3, 2) + std::string("\x1E\x07\x00", 3);
}
std::string tagged(int kind, int value) {
  return std::string{static_cast<char>(kind), 0, static_cast<char>(value), 0, 0, 0} + "\xFF\xFF";
}
std::string unicode8(const std::string& ascii) { return le(ascii.size(), 2) + std::string(1, '\0') + ascii; }

std::string first_sheet_error(const std::filesystem::path& path) {
  auto wb = open_workbook(path, kv::env::Env::posix());
  if (!wb) return wb.error();
  auto r = kv::test::whole_range(**wb, (*wb)->sheet_names().front());
  return r ? std::string() : r.error();
}

// Every cell record an Excel 97 sheet may hold, the older forms other programs still write
// among them, each read as the cell it holds; blank records hold nothing.
TEST(XlsReader, EveryCellRecordIsRead) {
  TempDir dir;
  const std::string sst = biff(0x00FC, le(1, 4) + le(1, 4) + unicode8("shared"));
  struct Case {
    const char* record;
    std::string records;
    std::string cell;
  } cases[] = {
      {"FORMULA 0x0006", biff(0x0006, formula(0, 1, le_double(1.5))), "float:1.5"},
      {"FORMULA 0x0206", biff(0x0206, formula(0, 1, le_double(2.5))), "float:2.5"},
      {"FORMULA 0x0406", biff(0x0406, formula(0, 1, le_double(3.5))), "float:3.5"},
      {"FORMULA 0x0406 with text", biff(0x0406, formula(0, 1, tagged(0, 0))) + biff(0x0207, unicode8("text")),
       "text:text"},
      {"FORMULA 0x0206 boolean", biff(0x0206, formula(0, 1, tagged(1, 1))), "bool:true"},
      {"NUMBER 0x0203", biff(0x0203, at(0, 1) + le_double(-4.25)), "float:-4.25"},
      {"NUMBER 0x0003", biff(0x0003, at2(0, 1) + le_double(7)), "float:7"},
      {"INTEGER 0x0002", biff(0x0002, at2(0, 1) + le(65535, 2)), "float:65535"},
      {"RK 0x027E", biff(0x027E, at(0, 1) + le((12u << 2) | 2, 4)), "float:12"},
      {"LABEL 0x0204", biff(0x0204, at(0, 1) + unicode8("label")), "text:label"},
      {"LABEL 0x0004", biff(0x0004, at2(0, 1) + le(3, 1) + "old"), "text:old"},
      {"RSTRING 0x00D6", biff(0x00D6, at(0, 1) + unicode8("rich") + le(0, 2)), "text:rich"},
      {"LABELSST 0x00FD", biff(0x00FD, at(0, 1) + le(0, 4)), "text:shared"},
      {"BOOLERR 0x0205", biff(0x0205, at(0, 1) + std::string("\x07\x01", 2)), "error:#DIV/0!"},
      {"BOOLERR 0x0005", biff(0x0005, at2(0, 1) + std::string("\x01\x00", 2)), "bool:true"},
      {"BLANK 0x0201", biff(0x0201, at(0, 1)), "empty"},
      {"BLANK 0x0001", biff(0x0001, at2(0, 1)), "empty"},
      {"MULBLANK 0x00BE", biff(0x00BE, at(0, 1) + le(0, 2) + le(2, 2)), "empty"},
      // An empty text written without its flags byte holds nothing.
      {"LABEL 0x0204, empty without flags", biff(0x0204, at(0, 1) + le(0, 2)), "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // A number in A1 and C1 holds the row and the width, whatever the record holds.
    const std::string sheet =
        biff(0x0203, at(0, 0) + le_double(1)) + c.records + biff(0x00BD, at(0, 2) + le((9u << 2) | 2, 4) + le(2, 2));
    write_compound(dir / "cells.xls", {{"Workbook", xls_stream(0x0600, "S", sst, sheet)}});
    auto wb = open_workbook(dir / "cells.xls", kv::env::Env::posix());
    ASSERT_TRUE(wb) << wb.error();
    auto r = kv::test::whole_range(**wb, "S");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(grid(*r), (std::vector<std::vector<std::string>>{{"float:1", c.cell, "float:9"}}));
  }
}

// A cell record that cannot be read fails the sheet and names the record, rather than leaving
// its cell out.
TEST(XlsReader, ACellRecordThatCannotBeReadFailsTheSheet) {
  TempDir dir;
  struct Case {
    std::string records;
    std::string error;
  } cases[] = {
      {biff(0x0406, at(2, 1) + "\x01\x02"), "FORMULA record (0x0406) at row 3, column 2"},
      {biff(0x0203, at(2, 1) + "\x01"), "NUMBER record (0x0203) at row 3, column 2"},
      {biff(0x0204, at(2, 1) + le(5, 2) + std::string(1, '\0') + "ab"), "LABEL record (0x0204) at row 3, column 2"},
      {biff(0x0004, at2(2, 1) + le(9, 1) + "ab"), "LABEL record (0x0004) at row 3, column 2"},
      {biff(0x00BD, at(2, 1)), "MULRK record (0x00BD) at row 3, column 2"},
      {biff(0x0002, at2(2, 1)), "INTEGER record (0x0002) at row 3, column 2"},
      {biff(0x00FD, "\x02"), "LABELSST record (0x00FD)"},
      {biff(0x0006, formula(2, 1, tagged(0, 0))) + biff(0x0207, le(4, 2)), "STRING record (0x0207) at row 3, column 2"},
  };
  for (const auto& c : cases) {
    write_compound(dir / "bad.xls",
                   {{"Workbook", xls_stream(0x0600, "S", "", biff(0x0203, at(0, 0) + le_double(1)) + c.records)}});
    EXPECT_EQ(first_sheet_error(dir / "bad.xls"), "Xls error: worksheet 'S' holds a damaged " + c.error);
  }
}

// The shared string table read across CONTINUE records, empty ones among them: after the table,
// and between the two parts of a text.
TEST(XlsReader, SharedStringsAcrossEmptyContinueRecords) {
  TempDir dir;
  const std::string head = le(2, 4) + le(2, 4);
  const std::string cells = biff(0x00FD, at(0, 0) + le(0, 4)) + biff(0x00FD, at(0, 1) + le(1, 4));
  const std::string after_table = biff(0x00FC, head + unicode8("one") + unicode8("two")) + biff(0x003C, "");
  const std::string split_text = biff(0x00FC, head + unicode8("one") + le(7, 2) + std::string(1, '\0') + "tw") +
                                 biff(0x003C, "") + biff(0x003C, std::string(1, '\0') + "o-two");
  for (const auto& [globals, second] : {std::pair{after_table, "text:two"}, std::pair{split_text, "text:two-two"}}) {
    write_compound(dir / "sst.xls", {{"Workbook", xls_stream(0x0600, "S", globals, cells)}});
    auto wb = open_workbook(dir / "sst.xls", kv::env::Env::posix());
    ASSERT_TRUE(wb) << wb.error();
    auto r = kv::test::whole_range(**wb, "S");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->width, 2u);
    EXPECT_EQ(show(*r->at(0, 0)), "text:one");
    EXPECT_EQ(show(*r->at(0, 1)), second);
  }
}

// Each code page Excel writes is read through its own converter; one without a converter is
// refused by its number, never read as windows-1252.
TEST(XlsReader, CodePagesByTheirTable) {
  TempDir dir;
  struct Case {
    std::uint16_t code_page;
    std::string name;  // the sheet name's bytes in that code page
    std::string text;  // as UTF-8
  } cases[] = {
      {1252, "\xC4rkusz1", "\u00C4rkusz1"},
      {32769, "\xC4rkusz1", "\u00C4rkusz1"},
      {10000, "\x80rkusz1", "\u00C4rkusz1"},
      {10029, "\x80rkusz1 \x9D", "\u00C4rkusz1 \u011A"},
      {10007, "\x8B\xE8\xF1\xF2", "\u041B\u0438\u0441\u0442"},
      {10006, "\xE4\xE1", "\u03B4\u03B1"},
      {10081, "\xDA\xDB", "\u011E\u011F"},
      {1250,
       "\xA3\xF3"
       "d\xBF",
       "\u0141\u00F3d\u017C"},
      {1251, "\xCB\xE8\xF1\xF2", "\u041B\u0438\u0441\u0442"},
      {874, "\xA1", "\u0E01"},
      {437, "\x8E", "\u00C4"},
      {932, "\x83\x56\x81\x5B\x83\x67", "\u30B7\u30FC\u30C8"},
      {949, "\xBD\xC3\xC6\xAE", "\uC2DC\uD2B8"},
      {65001, "\xC3\x84rkusz1", "\u00C4rkusz1"},
      {20127, "Sheet", "Sheet"},
      {367, "Sheet", "Sheet"},
      {50220, "\x1B$B%7!<%H\x1B(B", "\u30B7\u30FC\u30C8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code_page);
    write_compound(dir / "cp.xls", {{"Book", biff5_stream(c.name, {{0, 0, c.name, {}, false}}, c.code_page)}});
    auto wb = open_workbook(dir / "cp.xls", kv::env::Env::posix());
    ASSERT_TRUE(wb) << wb.error();
    EXPECT_EQ((*wb)->sheet_names(), std::vector<std::string>{c.text});
    auto r = kv::test::whole_range(**wb, c.text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(show(*r->at(0, 0)), "text:" + c.text);
  }
  for (std::uint16_t unknown : {1361, 10001, 10008, 12345, 0}) {
    write_compound(dir / "cp.xls", {{"Book", biff5_stream("\xC4rkusz1", {}, unknown)}});
    EXPECT_EQ(open_workbook(dir / "cp.xls", kv::env::Env::posix()).error(),
              "Xls error: the workbook's texts are stored in code page " + std::to_string(unknown) +
                  ", which this program cannot read exactly; open the workbook in Excel or LibreOffice Calc, save it "
                  "as .xlsx and choose that file");
  }
  // An Excel 97 workbook keeps its texts in UTF-16: its code page decides only the one-byte
  // LABEL form, which an unknown one fails by number.
  write_compound(dir / "cp97.xls",
                 {{"Workbook", xls_stream(0x0600, "S", "", biff(0x0203, at(0, 0) + le_double(1)), 1361)}});
  EXPECT_EQ(first_sheet_error(dir / "cp97.xls"), "");
  write_compound(dir / "cp97.xls",
                 {{"Workbook", xls_stream(0x0600, "S", "", biff(0x0004, at2(0, 0) + le(1, 1) + "\xC4"), 1361)}});
  EXPECT_EQ(
      first_sheet_error(dir / "cp97.xls"),
      "Xls error: the workbook's texts are stored in code page 1361, which this program cannot read exactly; open "
      "the workbook in Excel or LibreOffice Calc, save it as .xlsx and choose that file");
  write_compound(dir / "cp97.xls",
                 {{"Workbook", xls_stream(0x0600, "S", "", biff(0x0004, at2(0, 0) + le(1, 1) + "\xC4"), 1200)}});
  auto latin = open_workbook(dir / "cp97.xls", kv::env::Env::posix());
  ASSERT_TRUE(latin) << latin.error();
  EXPECT_EQ(show(*kv::test::whole_range(**latin, "S")->at(0, 0)), "text:\u00C4");

  // A byte or sequence its code page does not map is refused where it stands, never read with a
  // substitute: in a cell (the one-byte tables, a multi-byte converter, a sequence cut short) and
  // in a sheet name.
  struct Unmapped {
    std::uint16_t code_page;
    std::string bytes;
  } unmapped[] = {{20127, "Caf\xE9"},  {1255, "\xD9"},  {28598, "a\xBF"},
                  {65001, "\xC3\x28"}, {932, "ab\x81"}, {50220, "\x1B$B%"}};
  for (const auto& c : unmapped) {
    SCOPED_TRACE(c.code_page);
    const std::string why =
        " that is not valid in code page " + std::to_string(c.code_page) +
        " (the workbook's), so it cannot be read exactly; open the workbook in Excel or LibreOffice Calc, save it "
        "as .xlsx and choose that file";
    write_compound(
        dir / "cp.xls",
        {{"Book", biff5_stream("Sheet", {{0, 0, "ok", {}, false}, {2, 1, c.bytes, {}, false}}, c.code_page)}});
    EXPECT_EQ(first_sheet_error(dir / "cp.xls"), "Xls error: worksheet 'Sheet' holds a text at row 3, column 2" + why);
    write_compound(dir / "cp.xls", {{"Book", biff5_stream(c.bytes, {}, c.code_page)}});
    EXPECT_EQ(open_workbook(dir / "cp.xls", kv::env::Env::posix()).error(),
              "Xls error: the workbook holds a sheet name" + why);
  }
}

}  // namespace

namespace {

const char* kWorkbookNs =
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string utf16(const std::u16string& s, bool little, bool mark) {
  std::string out;
  auto put = [&](char16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += little ? lo : hi;
    out += little ? hi : lo;
  };
  if (mark) put(0xFEFF);
  for (char16_t u : s) put(u);
  return out;
}

std::string rels_of(const std::string& body) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + body +
         "</Relationships>";
}
std::string rel(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kRel + type + "\" Target=\"" + target + "\"/>";
}
const std::string kSheetXml = std::string("<worksheet ") + kWorkbookNs +
                              "><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>";

// Parts written in UTF-16, either byte order, with a byte-order mark or known by their first
// characters, are read as XML allows; UTF-16 that holds no character is not well-formed.
TEST(XlsxReader, PartsInUtf16) {
  TempDir dir;
  const std::u16string workbook =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><workbook "
      u"xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      u"xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
      u"<sheet name=\"\u00C4rkusz1 \U0001F600\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string rels =
      rels_of(rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "sharedStrings", "sharedStrings.xml"));
  const std::u16string rels16(rels.begin(), rels.end());
  std::u16string sheet16 = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
  for (char ch : kSheetXml) sheet16 += static_cast<char16_t>(ch);
  const std::u16string shared =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><sst "
      u"xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>caf\u00E9</t></si></sst>";
  struct Case {
    const char* what;
    bool little, mark;
  } cases[] = {{"little-endian with a mark", true, true},
               {"big-endian with a mark", false, true},
               {"little-endian by its declaration", true, false},
               {"big-endian by its declaration", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_zip(dir / "u16.xlsx", {{"xl/workbook.xml", utf16(workbook, c.little, c.mark)},
                                 {"xl/_rels/workbook.xml.rels",
                                  utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + rels16, c.little, c.mark)},
                                 {"xl/sharedStrings.xml", utf16(shared, c.little, c.mark)},
                                 {"xl/worksheets/sheet1.xml", utf16(sheet16, c.little, c.mark)}});
    auto wb = open_workbook(dir / "u16.xlsx", kv::env::Env::posix());
    ASSERT_TRUE(wb) << wb.error();
    EXPECT_EQ((*wb)->sheet_names(), std::vector<std::string>{"\u00C4rkusz1 \U0001F600"});
    auto r = kv::test::whole_range(**wb, "\u00C4rkusz1 \U0001F600");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(show(*r->at(0, 0)), "text:caf\u00E9");
    // Streamed in small pieces on several threads, as large sheets are.
    SheetOpen small;
    small.piece_bytes = 40;
    small.threads = 3;
    auto rows = (*wb)->open_rows("\u00C4rkusz1 \U0001F600", small);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ((*rows)->extent().height, 1u);
  }
  // The content of an OpenDocument spreadsheet in UTF-16.
  const std::string content =
      "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" xmlns:text=\"x\"><office:body>"
      "<office:spreadsheet><table:table table:name=\"R\"><table:table-row><table:table-cell "
      "office:value-type=\"float\" office:value=\"5\"/></table:table-row></table:table>"
      "</office:spreadsheet></office:body></office:document-content>";
  write_zip(dir / "u16.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                              {"content.xml", utf16(std::u16string(content.begin(), content.end()), true, true)}});
  auto ods = open_workbook(dir / "u16.ods", kv::env::Env::posix());
  ASSERT_TRUE(ods) << ods.error();
  auto range = kv::test::whole_range(**ods, "R");
  ASSERT_TRUE(range) << range.error();
  EXPECT_EQ(show(*range->at(0, 0)), "float:5");
  std::u16string lone = shared;
  lone.replace(lone.find(u'\u00E9'), 1, 1, static_cast<char16_t>(0xD800));
  write_zip(dir / "lone.xlsx", {{"xl/workbook.xml", utf16(workbook, true, true)},
                                {"xl/_rels/workbook.xml.rels", rels},
                                {"xl/sharedStrings.xml", utf16(lone, true, true)},
                                {"xl/worksheets/sheet1.xml", kSheetXml}});
  auto wb = open_workbook(dir / "lone.xlsx", kv::env::Env::posix());
  ASSERT_TRUE(wb) << wb.error();
  EXPECT_EQ(kv::test::whole_range(**wb, (*wb)->sheet_names().front()).error(),
            "Xlsx error: xl/sharedStrings.xml: not well-formed (invalid token) at line 1");
}

// Sheets without a part of their own (a VBA module sheet with an empty relationship id, a
// relationship id the package does not hold, a package without the workbook's relationships)
// are not listed.
TEST(XlsxReader, SheetsWithoutADataPartAreNotListed) {
  TempDir dir;
  const std::string workbook = std::string("<workbook ") + kWorkbookNs + "><sheets>" +
                               "<sheet name=\"Module1\" sheetId=\"1\" r:id=\"\"/>"
                               "<sheet name=\"Data\" sheetId=\"2\" r:id=\"rId1\"/>"
                               "<sheet name=\"Gone\" sheetId=\"3\" r:id=\"rId9\"/></sheets></workbook>";
  write_zip(dir / "vba.xlsx",
            {{"xl/workbook.xml", workbook},
             {"xl/_rels/workbook.xml.rels", rels_of(rel("rId1", "worksheet", "worksheets/sheet1.xml"))},
             {"xl/worksheets/sheet1.xml",
              std::string("<worksheet ") + kWorkbookNs +
                  "><sheetData><row r=\"1\"><c r=\"A1\"><v>4</v></c></row></sheetData></worksheet>"}});
  auto wb = open_workbook(dir / "vba.xlsx", kv::env::Env::posix());
  ASSERT_TRUE(wb) << wb.error();
  EXPECT_EQ((*wb)->sheet_names(), std::vector<std::string>{"Data"});
  EXPECT_EQ(show(*kv::test::whole_range(**wb, "Data")->at(0, 0)), "float:4");

  write_zip(dir / "norels.xlsx", {{"xl/workbook.xml", workbook}});
  auto bare = open_workbook(dir / "norels.xlsx", kv::env::Env::posix());
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_TRUE((*bare)->sheet_names().empty());

  // A relationship to a part the package does not hold: the sheet is left out of the list, and
  // the others read (xlsx and xlsb alike).
  write_xlsx(dir / "lost.xlsx", sample_book());
  hide_zip_member(dir / "lost.xlsx", "xl/worksheets/sheet2.xml");
  write_xlsb(dir / "lost.xlsb", sample_book());
  hide_zip_member(dir / "lost.xlsb", "xl/worksheets/sheet2.bin");
  for (const char* name : {"lost.xlsx", "lost.xlsb"}) {
    auto lost = open_workbook(dir / name, kv::env::Env::posix());
    ASSERT_TRUE(lost) << name << ": " << lost.error();
    EXPECT_EQ((*lost)->sheet_names(), (std::vector<std::string>{"Data", "Offset"})) << name;
    auto offset = kv::test::whole_range(**lost, "Offset");
    ASSERT_TRUE(offset) << name << ": " << offset.error();
    EXPECT_EQ(show(*offset->at(0, 0)), "text:h1") << name;
  }
}

// An Office package laid out as Word and PowerPoint save one: its content types, the package's
// relationship to its main document `part` of `content_type`, and that part.
void write_office_package(const std::filesystem::path& path, const std::string& part, const std::string& content_type,
                          const std::string& body) {
  write_zip(path,
            {{"[Content_Types].xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Types "
              "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
              "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default "
              "Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/" +
                  part + "\" ContentType=\"" + content_type + "\"/></Types>"},
             {"_rels/.rels", rels_of(rel("rId1", "officeDocument", part))},
             {part, body}});
}

// A workbook of one format under the name of another is refused naming what it is, rather than
// with the reader's account of what it is not ("not a zip archive"); so is a Word document or a
// presentation under a workbook's name, rather than read as a workbook of no sheets.
TEST(WorkbookDetection, AWorkbookUnderTheNameOfAnotherFormat) {
  TempDir dir;
  const auto book = sample_book();
  write_xlsx(dir / "book.xlsx", book);
  write_xlsb(dir / "book.xlsb", book);
  write_ods(dir / "book.ods", book);
  write_zip(dir / "other.zip", {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<document/>"}});
  const std::string word_body =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r>"
      "<w:t>Minutes</w:t></w:r></w:p></w:body></w:document>";
  const std::string slides_body =
      "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:sldSz cx=\"9144000\" "
      "cy=\"6858000\"/></p:presentation>";
  write_office_package(dir / "minutes.docx", "word/document.xml",
                       "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml", word_body);
  write_office_package(dir / "macros.docm", "word/document.xml",
                       "application/vnd.ms-word.document.macroEnabled.main+xml", word_body);
  write_office_package(dir / "slides.pptx", "ppt/presentation.xml",
                       "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml",
                       slides_body);
  write_office_package(dir / "show.ppsm", "ppt/presentation.xml",
                       "application/vnd.ms-powerpoint.slideshow.macroEnabled.main+xml", slides_body);
  write_compound(dir / "document.doc", {{"WordDocument", std::string(600, 'w')}});
  // What web applications save under an .xls name: a web page holding an HTML table, and an Excel
  // 2003 XML spreadsheet.
  write_file(dir / "report.html",
             "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html><head><meta "
             "http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head><body>\n<table "
             "border=\"1\"><tr><th>id</th><th>name</th></tr><tr><td>1</td><td>Ann</td></tr></table></body></html>\n");
  write_file(dir / "report.xml",
             "<?xml version=\"1.0\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n<Workbook "
             "xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" xmlns:ss=\"urn:schemas-microsoft-com:office:"
             "spreadsheet\">\n <Worksheet ss:Name=\"Sheet1\"><Table><Row><Cell><Data "
             "ss:Type=\"String\">id</Data></Cell></Row><Row><Cell><Data ss:Type=\"Number\">1</Data></Cell></Row>"
             "</Table></Worksheet>\n</Workbook>\n");
  const std::string page =
      "This is a web page (HTML), not a workbook: open it in Excel or LibreOffice Calc, save "
      "it as .xlsx and choose that file";
  const std::string sheet_xml =
      "This is an Excel 2003 XML spreadsheet, which is not read here: open it in Excel or "
      "LibreOffice Calc, save it as .xlsx and choose that file";
  write_zip(
      dir / "letter.odt",
      {{"mimetype", "application/vnd.oasis.opendocument.text"},
       {"content.xml", "<office:document-content><office:body><office:text/></office:body></office:document-content>"}},
      true);
  struct Case {
    std::filesystem::path file;
    const char* named;
    std::string error;
  } cases[] = {
      {fixture_dir() / "sample.xls", "as.xlsx",
       "Xlsx error: This is an Excel 97-2003 workbook (.xls), not an Excel workbook (.xlsx) as its name says: rename "
       "it to .xls and choose it again"},
      {fixture_dir() / "sample.xls", "as.ods",
       "Ods error: This is an Excel 97-2003 workbook (.xls), not an OpenDocument spreadsheet (.ods) as its name says: "
       "rename it to .xls and choose it again"},
      {dir / "book.xlsx", "as.xls",
       "Xls error: This is an Excel workbook (.xlsx), not an Excel 97-2003 workbook (.xls) as its name says: rename it "
       "to .xlsx and choose it again"},
      {dir / "book.xlsx", "as.xlsb",
       "Xlsb error: This is an Excel workbook (.xlsx), not an Excel binary workbook (.xlsb) as its name says: rename "
       "it to .xlsx and choose it again"},
      {dir / "book.xlsb", "as.xlsx",
       "Xlsx error: This is an Excel binary workbook (.xlsb), not an Excel workbook (.xlsx) as its name says: rename "
       "it to .xlsb and choose it again"},
      {dir / "book.ods", "as.xlsx",
       "Xlsx error: This is an OpenDocument spreadsheet (.ods), not an Excel workbook (.xlsx) as its name says: rename "
       "it to .ods and choose it again"},
      {dir / "book.ods", "as.xls",
       "Xls error: This is an OpenDocument spreadsheet (.ods), not an Excel 97-2003 workbook (.xls) as its name says: "
       "rename it to .ods and choose it again"},
      {dir / "document.doc", "as.xlsx",
       "Xlsx error: This is an Office document that holds no workbook (a compound document), not an Excel workbook "
       "(.xlsx)"},
      {dir / "minutes.docx", "as.xlsx", "Xlsx error: This is a Word document, not a workbook"},
      {dir / "macros.docm", "as.xlsm", "Xlsx error: This is a Word document, not a workbook"},
      {dir / "slides.pptx", "as.xlsx", "Xlsx error: This is a PowerPoint presentation, not a workbook"},
      {dir / "show.ppsm", "as.xlsb", "Xlsb error: This is a PowerPoint presentation, not a workbook"},
      {dir / "minutes.docx", "as.ods", "Ods error: This is a Word document, not a workbook"},
      {dir / "slides.pptx", "as.data", "Cannot detect file format: This is a PowerPoint presentation, not a workbook"},
      {dir / "letter.odt", "as.ods", "Ods error: This is an OpenDocument text document (.odt), not a workbook"},
      {dir / "letter.odt", "as.xlsx", "Xlsx error: This is an OpenDocument text document (.odt), not a workbook"},
      // A package of no workbook format is left to the reader named.
      {dir / "other.zip", "as.xlsx", "Xlsx error: no workbook part in the package"},
      {dir / "report.html", "as.xls", "Xls error: " + page},
      {dir / "report.html", "as.xlsx", "Xlsx error: " + page},
      {dir / "report.html", "as.data", "Cannot detect file format: " + page},
      {dir / "report.xml", "as.xls", "Xls error: " + sheet_xml},
      {dir / "report.xml", "as.data", "Cannot detect file format: " + sheet_xml},
  };
  for (const auto& c : cases) {
    std::filesystem::copy_file(c.file, dir / c.named, std::filesystem::copy_options::overwrite_existing);
    auto wb = open_workbook(dir / c.named, kv::env::Env::posix());
    EXPECT_EQ(wb ? "opened as a workbook of " + std::to_string((*wb)->sheets().size()) + " sheets" : wb.error(),
              c.error)
        << c.file.filename() << " " << c.named;
  }
  // Under a CSV file's name, a document is named as the workbook readers name it.
  const std::pair<const char*, const char*> as_csv[] = {
      {"minutes.docx", "a Word document"},
      {"macros.docm", "a Word document"},
      {"slides.pptx", "a PowerPoint presentation"},
      {"show.ppsm", "a PowerPoint presentation"},
      {"letter.odt", "an OpenDocument text document (.odt)"},
  };
  for (const auto& [file, what] : as_csv) {
    std::filesystem::copy_file(dir / file, dir / "as.csv", std::filesystem::copy_options::overwrite_existing);
    auto checked = kv::sources::check_csv_source(dir / "as.csv", kv::env::Env::posix());
    EXPECT_EQ(checked ? "accepted" : checked.error(),
              "This is " + std::string(what) + ", not a CSV file: choose a CSV file")
        << file;
  }
  // Markup is no CSV file either, under whichever name.
  for (const auto& [file, what] :
       {std::pair{"report.html", "a web page (HTML)"}, std::pair{"report.xml", "an Excel 2003 XML spreadsheet"}}) {
    std::filesystem::copy_file(dir / file, dir / "as.csv", std::filesystem::copy_options::overwrite_existing);
    auto checked = kv::sources::check_csv_source(dir / "as.csv", kv::env::Env::posix());
    EXPECT_EQ(checked ? "accepted" : checked.error(),
              "This is " + std::string(what) +
                  ", not a CSV file: open it in Excel or LibreOffice Calc, save it as .xlsx and add that as an Excel "
                  "source")
        << file;
  }
  // Under its own name, or a name of no format, each still opens.
  for (const char* name : {"book.xlsx", "book.xlsb", "book.ods"})
    EXPECT_TRUE(open_workbook(dir / name, kv::env::Env::posix())) << name;
  std::filesystem::copy_file(dir / "book.ods", dir / "book.data");
  EXPECT_TRUE(open_workbook(dir / "book.data", kv::env::Env::posix()));
}

// A small workbook stream kept in the mini stream, whose last 64-byte mini sector runs past the
// size the root entry states for the mini stream but stays inside the root's sectors, reads whole
// (a writer states the root's size so). A mini sector chain that leaves the root's sectors is
// still refused.
TEST(XlsReader, TheMiniStreamsLastSectorPastTheRootsStatedSize) {
  TempDir dir;
  std::string cells;
  for (std::uint16_t r = 0; r < 20; ++r)
    cells += xls_number(r, 0, r + 0.25) + xls_formula_text(r, 1, "row " + std::to_string(r));
  const std::string stream = xls_stream(0x0600, "S", "", cells);
  ASSERT_LT(stream.size(), 4096u);
  ASSERT_NE(stream.size() % 64, 0u);
  for (std::uint32_t root_size :
       {static_cast<std::uint32_t>(stream.size()), static_cast<std::uint32_t>((stream.size() + 63) / 64 * 64)}) {
    write_compound_mini(dir / "mini.xls", "Workbook", stream, root_size);
    auto wb = open_workbook(dir / "mini.xls", kv::env::Env::posix());
    ASSERT_TRUE(wb) << root_size << ": " << wb.error();
    auto r = kv::test::whole_range(**wb, "S");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->height, 20u);
    EXPECT_EQ(show(*r->at(19, 0)), "float:19.25");
    EXPECT_EQ(show(*r->at(19, 1)), "text:row 19");
  }
  // The stream's last mini sector linked to one past the root's sectors, its size stated to need it.
  std::string bytes = read_file(dir / "mini.xls");
  const std::uint32_t last = static_cast<std::uint32_t>((stream.size() + 63) / 64 - 1), beyond = 200;
  std::memcpy(&bytes[3 * 512 + 4 * last], &beyond, 4);  // the mini FAT: sector 2
  const std::uint32_t size = (last + 2) * 64;
  std::memcpy(&bytes[2 * 512 + 128 + 0x78], &size, 4);  // the stream's entry: the directory's second
  write_file(dir / "mini.xls", bytes);
  EXPECT_EQ(open_workbook(dir / "mini.xls", kv::env::Env::posix()).error(),
            "Xls error: the stream Workbook cannot be read: sector chain leaves the mini stream");
}

// The root entry may state a mini stream larger than its sectors hold, past the file's end or past
// its own sector chain, as some writers leave it: a workbook stream in sectors of its own reads,
// and so does a small stream the mini stream's sectors do hold. Only a stream that cannot be read
// is refused, by its name; a damaged mini stream does not keep the workbook stream from reading.
TEST(XlsReader, TheRootStatesMoreMiniStreamThanItsSectorsHold) {
  TempDir dir;
  std::string cells;
  for (std::uint16_t r = 0; r < 120; ++r)
    cells += xls_number(r, 0, r + 0.5) + xls_formula_text(r, 1, "row " + std::to_string(r));
  const std::string stream = xls_stream(0x0600, "S", "", cells);
  ASSERT_GE(stream.size(), 4096u);
  const std::string summary = "\x05SummaryInformation", summary_bytes(114, '\x2A');
  constexpr std::size_t kRootFat = 512 + 4 * 3;  // the FAT's entry for the root's first sector
  const std::uint32_t end_of_chain = 0xFFFFFFFEu, loop = 3;
  const struct {
    std::uint32_t root_size;
    std::optional<std::uint32_t> root_next;  // the FAT's entry for the root's one sector, changed
    std::string summary_read;                // the small stream as read, or the error naming it
  } cases[] = {
      {1'976'448, std::nullopt, summary_bytes},  // past the file's end
      {4096, std::nullopt, summary_bytes},       // inside the file, past the root's one sector
      {114, std::nullopt, summary_bytes},
      {1'976'448, loop,
       "the stream " + summary +
           " cannot be read: it is kept in the mini stream (the root entry's sectors): sector chain loops"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root_size);
    write_compound_mini(dir / "book.xls", summary, summary_bytes, c.root_size, {{"Workbook", stream}});
    if (c.root_next) {
      std::string bytes = read_file(dir / "book.xls");
      std::memcpy(&bytes[kRootFat], &*c.root_next, 4);
      write_file(dir / "book.xls", bytes);
    }
    auto wb = open_workbook(dir / "book.xls", kv::env::Env::posix());
    ASSERT_TRUE(wb) << wb.error();
    auto r = kv::test::whole_range(**wb, "S");
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->height, 120u);
    EXPECT_EQ(show(*r->at(119, 0)), "float:119.5");
    EXPECT_EQ(show(*r->at(119, 1)), "text:row 119");
    auto file = CompoundFile::read(dir / "book.xls", kv::env::Env::posix());
    ASSERT_TRUE(file) << file.error();
    auto small = file->stream({summary});
    EXPECT_EQ(small ? *small : small.error(), c.summary_read);
  }

  // A workbook stream kept in the mini stream, past the end of the root's sectors (its chain cut
  // after the first): refused, by its name.
  const std::string small_book = xls_stream(
      0x0600, "S", "", xls_number(0, 0, 1.5) + xls_number(40, 0, 2.5) + xls_formula_text(40, 1, std::string(600, 'x')));
  ASSERT_GT(small_book.size(), 512u);
  ASSERT_LT(small_book.size(), 4096u);
  write_compound_mini(dir / "small.xls", "Workbook", small_book, 1'976'448);
  std::string bytes = read_file(dir / "small.xls");
  std::memcpy(&bytes[kRootFat], &end_of_chain, 4);
  write_file(dir / "small.xls", bytes);
  EXPECT_EQ(open_workbook(dir / "small.xls", kv::env::Env::posix()).error(),
            "Xls error: the stream Workbook cannot be read: it is larger than the mini stream (" +
                std::to_string(small_book.size()) + " bytes stated, 512 held)");
}

// The header counts the FAT's sectors; the header's slots past that count mean nothing, left at
// FREESECT by most writers and at 0 by some (a Java writer's small files): a file of either is read
// by the count. A count the file cannot hold, or a DIFAT chain the count reaches that loops or
// leaves the file, is still refused.
TEST(XlsReader, UnusedFatSlotsLeftAtZeroAreReadByTheHeadersCount) {
  TempDir dir;
  std::string cells;
  for (std::uint16_t r = 0; r < 3; ++r) cells += xls_number(r, 0, r + 1);
  write_compound(dir / "book.xls", {{"Workbook", xls_stream(0x0600, "S", "", cells)}});
  const std::string written = read_file(dir / "book.xls");
  const std::uint32_t sectors = static_cast<std::uint32_t>(written.size() / 512 - 1);
  auto put32 = [](std::string& bytes, std::size_t at, std::uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
  const struct {
    const char* what;
    std::function<void(std::string&)> change;
    std::string error;  // empty: the three rows read
  } cases[] = {
      {"as written", [](std::string&) {}, ""},
      {"slots past the count at 0", [](std::string& b) { std::memset(&b[0x4C + 4], 0, 108 * 4); }, ""},
      {"and the DIFAT chain's start at 0 too",
       [&](std::string& b) {
         std::memset(&b[0x4C + 4], 0, 108 * 4);
         put32(b, 0x44, 0);
       },
       ""},
      {"a count past the file's sectors",
       [&](std::string& b) {
         std::memset(&b[0x4C + 4], 0, 108 * 4);
         put32(b, 0x2C, sectors + 1);
       },
       "Xls error: more FAT sectors than the file holds"},
      {"a counted slot past the file's end",
       [&](std::string& b) {
         put32(b, 0x2C, 2);
         put32(b, 0x4C + 4, sectors);
       },
       "Xls error: FAT beyond the end of the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = written;
    c.change(bytes);
    write_file(dir / "changed.xls", bytes);
    auto wb = open_workbook(dir / "changed.xls", kv::env::Env::posix());
    if (!c.error.empty()) {
      EXPECT_EQ(wb ? std::string("opened") : wb.error(), c.error);
      continue;
    }
    ASSERT_TRUE(wb) << wb.error();
    auto r = kv::test::whole_range(**wb, "S");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(grid(*r), (std::vector<std::vector<std::string>>{{"float:1"}, {"float:2"}, {"float:3"}}));
  }
}

}  // namespace

namespace {

// A package whose directory keeps its sizes in Zip64 extra fields is read, whatever its local
// headers state.
TEST(XlsxReader, Zip64SizesInTheDirectory) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> members = {
      {"xl/workbook.xml", std::string("<workbook ") + kWorkbookNs +
                              "><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       rels_of(rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "sharedStrings", "sharedStrings.xml"))},
      {"xl/sharedStrings.xml",
       "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>zip64</t></si></sst>"},
      {"xl/worksheets/sheet1.xml", kSheetXml}};
  for (Zip64Local local : {Zip64Local::Sizes, Zip64Local::ExtraField, Zip64Local::DataDescriptor}) {
    SCOPED_TRACE(static_cast<int>(local));
    write_zip64_directory(dir / "z64.xlsx", members, local);
    auto wb = open_workbook(dir / "z64.xlsx", kv::env::Env::posix());
    ASSERT_TRUE(wb) << wb.error();
    auto r = kv::test::whole_range(**wb, "S");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(show(*r->at(0, 0)), "text:zip64");
  }
}

}  // namespace
