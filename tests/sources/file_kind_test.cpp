// Files told apart by their first bytes: what each kind is called when it is chosen as a CSV
// source or as a workbook, and the files that are refused before anything reads them.
#include "sources/file_kind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "env/env.h"
#include "support/file_fixtures.h"
#include "support/temp_dir.h"

using namespace kv;
using namespace kv::sources;

namespace {

// The refusal's text, or none when the file is accepted.
std::optional<std::string> refusal(const std::expected<void, std::string>& checked) {
  if (checked) return std::nullopt;
  return checked.error();
}

// A zip entry's local header and its data, stored, or deflated (method 8) when `deflate`.
std::string zip_entry(const std::string& name, const std::string& data, bool deflate = false) {
  const std::string body = deflate ? test::deflated(data) : data;
  std::string h("PK\x03\x04", 4);
  h += std::string(4, '\0');
  h += static_cast<char>(deflate ? 8 : 0);
  h += std::string(9, '\0');
  for (int k = 0; k < 4; ++k) h += static_cast<char>(body.size() >> (8 * k));
  h += std::string(4, '\0');
  h += static_cast<char>(name.size());
  h += '\0';
  h += std::string(2, '\0');
  return h + name + body;
}

// An Office package's content types whose main document part is of `main_type`.
std::string content_types(const std::string& main_type) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
         "ContentType=\"application/xml\"/><Override PartName=\"/docProps/app.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/><Override "
         "PartName=\"/main.xml\" ContentType=\"" +
         main_type + "\"/></Types>";
}
const std::string kWordMain = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
const std::string kSlidesMain = "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
const std::string kBookMain = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
const std::string kRels = "<?xml version=\"1.0\"?><Relationships/>";

// A Windows program's first bytes: "MZ", the offset of its header at 60, and "PE" there.
std::string windows_program() {
  std::string h = "MZ" + std::string(62, '\0') + "PE" + std::string(2, '\0') + "\x4C\x01";
  h[60] = 64;
  return h;
}

// Bytes of no pattern, the same every run.
std::string noise(std::size_t n) {
  std::string out;
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  return out;
}

// "id,name\n1,Ann\n" as `bzip2 -9` and `zstd` write it, and an empty file as `bzip2` writes it.
const std::string kBzip2Csv(
    "BZh91AY&SYC\x10\x1F\x9E\x00\x00\x04\xDD\x00\x00\x10\x00\x04\x20\x00\x20\x00\x26\x23\x20\x00\x22\x03\xD4\x1A"
    "\x10\x03\x0C\x46\x96\x72\x11\x6B\xC5\xDC\x91\x4E\x14\x24\x10\xC4\x07\xE7\x80",
    54);
const std::string kBzip2Empty("BZh9\x17\x72\x45\x38\x50\x90\x00\x00\x00\x00", 14);
const std::string kXzCsv(
    "\xFD\x37\x7A\x58\x5A\x00\x00\x04\xE6\xD6\xB4\x46\x02\x00\x21\x01\x1C\x00\x00\x00\x10\xCF\x58\xCC\x01\x00"
    "\x0D\x69\x64\x2C\x6E\x61\x6D\x65\x0A\x31\x2C\x41\x6E\x6E\x0A\x00\x00\x00\x6C\x57\xE9\x77\x61\xAC\x5B\xA7"
    "\x00\x01\x26\x0E\x08\x1B\xE0\x04\x1F\xB6\xF3\x7D\x01\x00\x00\x00\x00\x04\x59\x5A",
    72);
const std::string kZstdCsv("\x28\xB5\x2F\xFD\x04\x58\x71\x00\x00id,name\n1,Ann\n\x05\xF5\x0A\x4E", 27);

// A gzip-compressed tar of these entries, as the tar of `test::tar_entry` lays them out.
std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string tar;
  for (const auto& [name, content] : entries) tar += test::tar_entry(name, content);
  return test::gzip(tar + std::string(1024, '\0'));
}

// CSV text of `size` bytes holding `count` copies of `byte` spread over its rows.
std::string csv_with(std::size_t size, char byte, std::size_t count) {
  std::string out = "id,note\n";
  for (int i = 0; out.size() < size; ++i) out += std::to_string(i) + ",some words\n";
  out.resize(size);
  for (std::size_t i = 0; i < count; ++i) out[8 + i * (size - 8) / count] = byte;
  return out;
}

// Text as UTF-32 code units of one byte order, without a byte-order mark.
std::string utf32(std::u32string_view text, bool little_endian) {
  std::string out;
  for (char32_t c : text)
    for (int k = 0; k < 4; ++k) out += static_cast<char>(c >> (8 * (little_endian ? k : 3 - k)));
  return out;
}

TEST(FileKinds, FirstBytesTellWhatAFileIs) {
  const struct {
    std::string head;
    FileKind kind;
  } cases[] = {
      {"id,name\n1,Ann\n", FileKind::Text},
      {"", FileKind::Text},
      {"\xEF\xBB\xBFid;name\n", FileKind::Text},
      {std::string("\xFF\xFEi\0d\0,\0n\0", 10), FileKind::Text},  // UTF-16 holds NUL bytes
      {test::export_archive(), FileKind::ExportArchive},
      // A tar.gz is the program's archive only when it begins with the data set's schema.
      {tar_gz({{"x/admissions.csv", "id,name\n1,Ann\n"}}), FileKind::GzipTar},
      {tar_gz({{"x/admissions.csv", "id\n"}, {"x/schema.json", "{\n  \"dataset\": \"x\"\n}"}}), FileKind::GzipTar},
      {tar_gz({{"x/schema.json", "{\"$schema\": \"draft-07\", \"type\": \"object\"}"}}), FileKind::GzipTar},
      {tar_gz({{"schema.json", "{\n  \"dataset\": \"x\"\n}"}}), FileKind::GzipTar},
      {tar_gz({{"a/b/schema.json", "{\n  \"dataset\": \"x\"\n}"}}), FileKind::GzipTar},
      {test::gzip("id,name\n1,Ann\n"), FileKind::Gzip},
      {kBzip2Csv, FileKind::Bzip2},
      {kBzip2Empty, FileKind::Bzip2},
      {kZstdCsv, FileKind::Zstd},
      {kXzCsv, FileKind::Xz},
      {test::tar_entry("a.csv", "id\n"), FileKind::Tar},
      {zip_entry("[Content_Types].xml", "<?xml"), FileKind::OfficeWorkbook},
      {zip_entry("xl/workbook.xml", "<?xml"), FileKind::OfficeWorkbook},
      {zip_entry("mimetype", "application/vnd.oasis.opendocument.spreadsheet"), FileKind::OpenDocument},
      {zip_entry("mimetype", "application/vnd.oasis.opendocument.text"), FileKind::OpenDocumentText},
      {zip_entry("mimetype", "application/vnd.oasis.opendocument.text-template"), FileKind::OpenDocumentText},
      // An Office package is what its content types give its main part, read as far as the head
      // holds them (deflated or stored, first or after other entries); a workbook part says a workbook.
      {zip_entry("[Content_Types].xml", content_types(kWordMain), true), FileKind::WordDocument},
      {zip_entry("[Content_Types].xml", content_types(kSlidesMain), true), FileKind::PowerPoint},
      {zip_entry("[Content_Types].xml", content_types("application/vnd.ms-word.document.macroEnabled.main+xml")),
       FileKind::WordDocument},
      {zip_entry("_rels/.rels", kRels) + zip_entry("[content_types].XML", content_types(kSlidesMain), true),
       FileKind::PowerPoint},
      {zip_entry("[Content_Types].xml", content_types(kBookMain), true), FileKind::OfficeWorkbook},
      {zip_entry("xl/workbook.xml", "<workbook/>") + zip_entry("[Content_Types].xml", content_types(kWordMain)),
       FileKind::OfficeWorkbook},
      {zip_entry("[Content_Types].xml", content_types(kWordMain), true).substr(0, 60), FileKind::OfficeWorkbook},
      {zip_entry("a.csv", "id,name"), FileKind::Zip},
      {std::string("PK\x05\x06", 4) + std::string(18, '\0'), FileKind::Zip},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'), FileKind::CompoundDocument},
      {std::string("\x09\x00\x04\x00\x02\x00\x10\x00", 8) + std::string(40, '\0'), FileKind::OldExcel},  // Excel 2.x
      {std::string("\x09\x02\x06\x00\x00\x00\x10\x00", 8) + std::string(40, '\0'), FileKind::OldExcel},  // Excel 3.0
      {std::string("\x09\x04\x06\x00\x00\x00\x00\x01", 8) + std::string(40, '\0'),
       FileKind::OldExcel},  // Excel 4.0 book
      {test::pdf_start(), FileKind::Pdf},
      {std::string("SQLite format 3\0", 16), FileKind::Sqlite},
      {"\x89PNG\r\n\x1A\n....", FileKind::Image},
      {std::string("BM\x36\x00\x0C\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00", 18) + std::string(64, '\x7F'),
       FileKind::Image},  // BMP, Windows info header
      {std::string("BM\x1A\x00\x00\x00\x00\x00\x00\x00\x1A\x00\x00\x00\x0C\x00\x00\x00", 18), FileKind::Image},  // OS/2
      {"BM,name\n1,Ann\n2,Bob\n", FileKind::Text},  // "BM" alone is text
      {std::string("RIFF\x24\x00\x00\x00WEBPVP8 ", 16), FileKind::Image},
      {std::string("\xFF\xFE\0\0i\0\0\0d\0\0\0", 12), FileKind::Utf32},  // UTF-32 with its mark
      {std::string("\0\0\xFE\xFF\0\0\0i\0\0\0d", 12), FileKind::Utf32},
      {std::string("i\0\0\0d\0\0\0,\0\0\0n\0\0\0\n\0\0\0", 20), FileKind::Utf32},  // and without
      {std::string("\0\0\0i\0\0\0d\0\0\0,\0\0\0n\0\0\0\n", 20), FileKind::Utf32},
      // Without its mark in a script of more than one byte a character: no byte of a unit is NUL
      // but the highest.
      {utf32(U"имя,город\nАнна,Київ\nБорис,Львів\n", true), FileKind::Utf32},
      {utf32(U"名前,都市\n山田,東京\n", true), FileKind::Utf32},
      {utf32(U"имя,город\nАнна,Київ\n", false), FileKind::Utf32},
      {utf32(U"emoji,\U0001F600\n", true), FileKind::Utf32},
      // Units of which some are no character (past U+10FFFF, a surrogate, NUL): binary data.
      {utf32(U"имя,город\n", true) + std::string("\x00\xD8\x00\x00", 4) + std::string(40, '\x01'), FileKind::Binary},
      {"\x7F"
       "ELF\x02\x01",
       FileKind::Binary},
      {std::string("II*\0\x08\0\0\0", 8), FileKind::Image},    // TIFF
      {"\xCF\xFA\xED\xFE\x07\x00\x00\x01", FileKind::Binary},  // Mach-O
      {windows_program(), FileKind::Binary},
      {"MZ,name\n1,Ann\n" + std::string(80, 'x') + "\nPE\n", FileKind::Text},  // "MZ" alone is text
      {std::string(40, '\0') + "\x01\x02 struct", FileKind::Binary},           // mostly control bytes
      {noise(4096), FileKind::Binary},
      // A NUL byte or a few in text leave it text.
      {std::string("a,b,c\n\0,2,3\n", 12), FileKind::Text},
      {std::string("id,name\n1,\0\0\0", 13), FileKind::Text},
      {csv_with(4096, '\0', 300), FileKind::Text},
      {csv_with(4096, '\x1B', 420), FileKind::Binary},
      {std::string("i\0d\0,\0n\0\n\0", 10), FileKind::Utf16WithoutMark},
      {std::string("\0i\0d\0,\0n\0\n", 10), FileKind::Utf16WithoutMark},
      {"BZ and friends,x\n", FileKind::Text},
      // Markup a web application saves under an .xls name: a web page, a bare HTML table (after any
      // declaration, comment, byte-order mark or white space, in UTF-16 too), an Excel 2003 XML
      // spreadsheet. Other markup, and text that merely begins with "<", is text.
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html><body><table>", FileKind::WebPage},
      {"\xEF\xBB\xBF<html xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><head>", FileKind::WebPage},
      {" \r\n<table border=\"1\"><tr><td>id</td></tr></table>", FileKind::WebPage},
      {"<!-- saved from url=(0014)about:internet -->\n<HTML>\n<HEAD>", FileKind::WebPage},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">", FileKind::WebPage},
      {std::string("\xFF\xFE<\0t\0a\0b\0l\0e\0>\0", 16), FileKind::WebPage},
      {"<?xml version=\"1.0\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n<Workbook "
       "xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\">",
       FileKind::SpreadsheetXml},
      {"<?xml version=\"1.0\"?><ss:Workbook xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">",
       FileKind::SpreadsheetXml},
      {"<b>bold</b>,x\n", FileKind::Text},
      {"<html-ish,column\n1,2\n", FileKind::Text},
      {"<tablet,x\n", FileKind::Text},
      {"<?xml version=\"1.0\"?><rows><row>1</row></rows>", FileKind::Text},
      {"<Workbook>\n<Sheet/>\n", FileKind::Text},  // no spreadsheet namespace
      {"<!DOCTYPE note>\n<note/>", FileKind::Text},
      {"<!-- a comment never closed", FileKind::Text},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sniff_file_kind(c.head), c.kind) << testing::PrintToString(c.head.substr(0, 24));
}

TEST(FileKinds, WhatTheUserIsTold) {
  const std::pair<FileKind, std::string> csv[] = {
      {FileKind::ExportArchive, "This is an export archive (.tgz): unpack it and choose the CSV files inside"},
      {FileKind::GzipTar, "This is a gzip-compressed tar archive: unpack it and choose the CSV files inside"},
      {FileKind::Gzip, "This is a gzip-compressed file: unpack it and choose the CSV file inside"},
      {FileKind::Bzip2, "This is a bzip2-compressed file: unpack it and choose the CSV file inside"},
      {FileKind::Zstd, "This is a zstd-compressed file: unpack it and choose the CSV file inside"},
      {FileKind::Xz, "This is an xz-compressed file: unpack it and choose the CSV file inside"},
      {FileKind::WordDocument, "This is a Word document, not a CSV file: choose a CSV file"},
      {FileKind::PowerPoint, "This is a PowerPoint presentation, not a CSV file: choose a CSV file"},
      {FileKind::OpenDocumentText, "This is an OpenDocument text document (.odt), not a CSV file: choose a CSV file"},
      {FileKind::Zip, "This is a zip archive: unpack it and choose the CSV files inside"},
      {FileKind::OfficeWorkbook, "This is an Excel workbook (.xlsx), not a CSV file: add it as an Excel source"},
      {FileKind::Pdf, "This is a PDF document, not a CSV file: choose a CSV file"},
      {FileKind::Sqlite, "This is a SQLite database, not a CSV file: add it as a SQLite database source"},
      {FileKind::Binary,
       "This is a file of binary data (such as a picture or a program), not CSV text: choose a CSV file"},
      {FileKind::Image,
       "This is an image (a PNG, JPEG, GIF, TIFF, BMP or WebP picture), not CSV text: choose a CSV file"},
      {FileKind::Utf32, "This is UTF-32 text, which cannot be read: save it as UTF-8 and choose it again"},
      {FileKind::OldExcel,
       "This is an Excel 2.x, 3.0 or 4.0 workbook (.xls), not a CSV file: open it in Excel or LibreOffice "
       "Calc, save it as .xlsx and add that as an Excel source"},
      {FileKind::WebPage,
       "This is a web page (HTML), not a CSV file: open it in Excel or LibreOffice Calc, save it as .xlsx and add "
       "that as an Excel source"},
      {FileKind::SpreadsheetXml,
       "This is an Excel 2003 XML spreadsheet, not a CSV file: open it in Excel or LibreOffice Calc, save it as "
       ".xlsx and add that as an Excel source"},
  };
  for (const auto& [kind, text] : csv) EXPECT_EQ(refusal(check_csv_kind(kind)), text);
  EXPECT_EQ(refusal(check_csv_kind(FileKind::Text)), std::nullopt);
  EXPECT_EQ(refusal(check_csv_kind(FileKind::OfficeOwnerFile)),
            "This is the lock file of an open Office document, not CSV text: choose the file itself");
  EXPECT_EQ(not_a_workbook_message(FileKind::OfficeOwnerFile),
            "This is the lock file of an open Office document, not a workbook: choose the workbook itself");
  EXPECT_EQ(not_a_workbook_message(FileKind::Text),
            "This is a text file (such as a CSV file), not a workbook: add it as a CSV source");
  EXPECT_EQ(not_a_workbook_message(FileKind::Pdf), "This is a PDF document, not a workbook");
  EXPECT_EQ(not_a_workbook_message(FileKind::Zstd), "This is a zstd-compressed file, not a workbook");
  EXPECT_EQ(not_a_workbook_message(FileKind::Image),
            "This is an image (a PNG, JPEG, GIF, TIFF, BMP or WebP picture), not a workbook");
  EXPECT_EQ(not_a_workbook_message(FileKind::WebPage),
            "This is a web page (HTML), not a workbook: open it in Excel or LibreOffice Calc, save it as .xlsx and "
            "choose that file");
  EXPECT_EQ(not_a_workbook_message(FileKind::SpreadsheetXml),
            "This is an Excel 2003 XML spreadsheet, which is not read here: open it in Excel or LibreOffice Calc, "
            "save it as .xlsx and choose that file");
}

// Compressed files and archives chosen as CSV files are named for what they are: the compression,
// and the program's own export archive only when it holds the program's schema.
TEST(FileKinds, CompressedFilesUnderACsvName) {
  test::TempDir t;
  const struct {
    std::string bytes;
    std::string refusal;
  } cases[] = {
      {kBzip2Csv, "This is a bzip2-compressed file: unpack it and choose the CSV file inside"},
      {kZstdCsv, "This is a zstd-compressed file: unpack it and choose the CSV file inside"},
      {kXzCsv, "This is an xz-compressed file: unpack it and choose the CSV file inside"},
      {tar_gz({{"backup/admissions.csv", "id,name\n1,Ann\n"}}),
       "This is a gzip-compressed tar archive: unpack it and choose the CSV files inside"},
      {test::export_archive(), "This is an export archive (.tgz): unpack it and choose the CSV files inside"},
  };
  for (const auto& c : cases) {
    const std::string csv = t.write("admissions.csv", c.bytes);
    EXPECT_EQ(refusal(check_csv_source(csv, env::Env::posix())), c.refusal);
  }
}

// Excel's lock file, as Excel leaves it beside an open workbook: the user name's length, the name
// padded with blanks, then the name again in UTF-16 padded to the file's size.
std::string excel_lock_file(const std::string& user, std::size_t size = 165) {
  std::string b(1, static_cast<char>(user.size()));
  b += user;
  b.resize(54, ' ');
  b += static_cast<char>(user.size());
  b += '\0';
  for (char c : user) b += std::string{c, '\0'};
  while (b.size() < size) b += b.size() % 2 == 0 ? ' ' : '\0';
  return b;
}

// Excel's lock file beside a workbook or a CSV file open in Excel, chosen by mistake: named for
// the file it locks, which is the one to choose. Word's and PowerPoint's (which shorten a longer
// name) are named for the program that keeps them, another one as an Office document's. Only a
// binary file of a lock file's shape under a "~$" name is one.
TEST(FileKinds, OfficeLockFilesAreNamedForWhatTheyAre) {
  test::TempDir t;
  const std::string binary = "This is a file of binary data (such as a picture or a program)";
  const struct {
    const char* what;
    std::string name;
    std::string bytes;
    std::string as_workbook;  // not_a_workbook_message for the sniffed file
    std::optional<std::string> as_csv;
  } cases[] = {
      {"a workbook's lock file", "~$Ward returns.xlsx", excel_lock_file("Ann Smith"),
       "This is Excel's lock file for Ward returns.xlsx (Excel keeps it beside Ward returns.xlsx while that file is "
       "open in Excel), not a workbook: choose Ward returns.xlsx",
       "This is Excel's lock file for Ward returns.xlsx (Excel keeps it beside Ward returns.xlsx while that file is "
       "open in Excel), not CSV text: choose Ward returns.xlsx"},
      {"171 bytes, a long user name", "~$book.xlsx", excel_lock_file(std::string(53, 'u'), 171),
       "This is Excel's lock file for book.xlsx (Excel keeps it beside book.xlsx while that file is open in Excel), "
       "not a workbook: choose book.xlsx",
       "This is Excel's lock file for book.xlsx (Excel keeps it beside book.xlsx while that file is open in Excel), "
       "not CSV text: choose book.xlsx"},
      {"a CSV file's lock file", "~$admissions.csv", excel_lock_file("ann"),
       "This is Excel's lock file for admissions.csv (Excel keeps it beside admissions.csv while that file is open "
       "in Excel), not a workbook: choose admissions.csv",
       "This is Excel's lock file for admissions.csv (Excel keeps it beside admissions.csv while that file is open "
       "in Excel), not CSV text: choose admissions.csv"},
      {"Word's lock file", "~$notes.docx", excel_lock_file("Ann Smith", 162),
       "This is Word's lock file for a document open in Word (Word keeps it beside a document while it is open), not "
       "a workbook: choose a workbook",
       "This is Word's lock file for a document open in Word (Word keeps it beside a document while it is open), not "
       "CSV text: choose a CSV file"},
      {"PowerPoint's lock file, its extension in capitals", "~$ard plan.PPTX", excel_lock_file("ann", 162),
       "This is PowerPoint's lock file for a presentation open in PowerPoint (PowerPoint keeps it beside a "
       "presentation while it is open), not a workbook: choose a workbook",
       "This is PowerPoint's lock file for a presentation open in PowerPoint (PowerPoint keeps it beside a "
       "presentation while it is open), not CSV text: choose a CSV file"},
      {"a lock file of a document of no program told", "~$minutes.txt", excel_lock_file("ann"),
       "This is the lock file of an open Office document (an Office program keeps it beside a document while it is "
       "open), not a workbook: choose a workbook",
       "This is the lock file of an open Office document (an Office program keeps it beside a document while it is "
       "open), not CSV text: choose a CSV file"},
      {"the same bytes under another name", "lock.xlsx", excel_lock_file("Ann Smith"), binary + ", not a workbook",
       binary + ", not CSV text: choose a CSV file"},
      {"text under a lock file's name", "~$notes.csv", "id,name\n1,Ann\n",
       "This is a text file (such as a CSV file), not a workbook: add it as a CSV source", std::nullopt},
      {"no user name", "~$book.xlsx", std::string(1, '\0') + excel_lock_file("x").substr(1),
       binary + ", not a workbook", binary + ", not CSV text: choose a CSV file"},
      {"larger than a lock file", "~$book.xlsx", excel_lock_file("Ann") + std::string(1000, '\x01'),
       binary + ", not a workbook", binary + ", not CSV text: choose a CSV file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = t.write(c.name, c.bytes);
    auto kind = sniff_file(path, env::Env::posix());
    ASSERT_TRUE(kind) << kind.error();
    EXPECT_EQ(not_a_workbook_message(*kind, path), c.as_workbook);
    EXPECT_EQ(refusal(check_csv_source(path, env::Env::posix())), c.as_csv);
  }
}

// A pipe, a device or a folder is refused at once: none of them is read (a pipe would block the
// reader for ever, a device would feed it without end).
TEST(FileKinds, OnlyRegularFilesAreOpened) {
  test::TempDir t;
  const auto fifo = t / "pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string csv = t.write("a.csv", "id\n1\n");
  const std::string tgz = t.write("export.tgz", test::export_archive());
  const struct {
    std::string path;
    int code;
    std::string text;
  } refused[] = {
      {fifo.string(), 0, "This is a named pipe (FIFO), not a regular file"},
      {"/dev/zero", 0, "This is a character device, not a regular file"},
      {t.path().string(), EISDIR, "Is a directory (os error 21)"},
      {(t / "missing.csv").string(), ENOENT, "No such file or directory (os error 2)"},
  };
  for (const auto& c : refused) {
    auto f = env::open_input(env::Env::posix(), c.path);
    ASSERT_FALSE(f) << c.path;
    EXPECT_EQ(f.error().code, c.code) << c.path;
    EXPECT_EQ(f.error().text, c.text) << c.path;
    EXPECT_EQ(sniff_file(c.path, kv::env::Env::posix()).error(), c.text);
  }
  EXPECT_EQ(refusal(check_csv_source(fifo, env::Env::posix())), "This is a named pipe (FIFO), not a regular file");
  EXPECT_EQ(refusal(check_csv_source(t.path(), env::Env::posix())),
            "This is a folder, not a file: choose a CSV file inside it");
  EXPECT_EQ(refusal(check_csv_source(t / "missing.csv", env::Env::posix())),
            std::nullopt);  // the reader says so itself
  EXPECT_EQ(refusal(check_csv_source(csv, env::Env::posix())), std::nullopt);
  EXPECT_EQ(refusal(check_csv_source(tgz, env::Env::posix())),
            "This is an export archive (.tgz): unpack it and choose the CSV files inside");

  auto f = env::open_input(env::Env::posix(), csv);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)->stat()->size, 5u);
  std::string head(100, '\0');
  head.resize(*(*f)->read_at(0, head.data(), 3));
  EXPECT_EQ(head, "id\n");
  head.resize(100);
  head.resize(*(*f)->read_at(0, head.data(), 100));
  EXPECT_EQ(head, "id\n1\n");
}

}  // namespace
