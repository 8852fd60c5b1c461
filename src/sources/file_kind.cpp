#include "sources/file_kind.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include <zlib.h>

#include "core/text.h"
#include "env/env.h"
#include "sources/tar_gz_start.h"

namespace kv::sources {
namespace {

using namespace std::literals;

std::uint16_t le16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

std::uint32_t le32(std::string_view s, std::size_t at) { return le16(s, at) | std::uint32_t{le16(s, at + 2)} << 16; }

// The program's data set archive, by the start of its tar: the first entry is a regular file named
// "<data set>/schema.json" (after GNU's long-name entry when the name is longer than a header
// holds) whose text begins as the program writes the schema. Any other tar is not one.
bool export_archive_tar(TarGzStart& tar) {
  auto entry = tar.first_entry();
  if (!entry || !schema_entry_dataset(*entry)) return false;
  constexpr std::string_view kSchemaStart = "{\n  \"dataset\": ";
  auto text = tar.first(entry->contents_at + kSchemaStart.size());
  return text && text->substr(entry->contents_at).starts_with(kSchemaStart);
}

// The kind of a gzip stream that begins with `head`: the program's export archive, another tar, or
// any other compressed file.
FileKind gzip_kind(std::string_view head) {
  TarGzStart tar([head](std::uint64_t at, char* out, std::size_t max) -> std::expected<std::size_t, std::string> {
    if (at >= head.size()) return 0;
    const std::size_t n = std::min(max, head.size() - static_cast<std::size_t>(at));
    head.copy(out, n, static_cast<std::size_t>(at));
    return n;
  });
  auto block = tar.first(kTarBlock);
  if (!block || !tar_header(*block)) return FileKind::Gzip;
  return export_archive_tar(tar) ? FileKind::ExportArchive : FileKind::GzipTar;
}

// The first record of an Excel 2.x-4.0 workbook: a BOF of BIFF2, BIFF3 or BIFF4 (type 0x0009, 0x0209
// or 0x0409) whose document type is a worksheet, chart, macro sheet or workbook.
bool old_excel(std::string_view head) {
  if (head.size() < 8 || head[0] != '\x09' || (head[1] != '\x00' && head[1] != '\x02' && head[1] != '\x04'))
    return false;
  const std::uint16_t length = le16(head, 2), type = le16(head, 6);
  return length >= 4 && length <= 16 && (type == 0x0010 || type == 0x0020 || type == 0x0040 || type == 0x0100);
}

// The bytes of a zip entry whose data begins with `data` (as far as the head holds them): stored,
// or inflated (at most 64 KiB of them); empty for any other method or data that does not inflate.
std::string entry_bytes(std::uint16_t method, std::string_view data) {
  if (method == 0) return std::string(data);
  if (method != 8) return {};
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return {};
  std::string out(64 * 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_SYNC_FLUSH);
  out.resize(status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR ? z.total_out : 0);
  inflateEnd(&z);
  return out;
}

// The Word or PowerPoint kind that an Office package's content types give its main document
// part (an Override element's ContentType); none when the text shows none.
std::optional<FileKind> kind_of_content_types(std::string_view xml) {
  for (std::size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
    const std::size_t end = xml.find('>', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view tag = xml.substr(at + 1, end - at - 1);
    const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
    if (name.substr(name.find(':') + 1) != "Override") continue;
    const std::size_t attr = tag.find("ContentType=");
    if (attr == std::string_view::npos || attr + 13 > tag.size()) continue;
    const char quote = tag[attr + 12];
    const std::size_t close = tag.find(quote, attr + 13);
    if ((quote != '"' && quote != '\'') || close == std::string_view::npos) continue;
    if (auto kind = office_document_kind(tag.substr(attr + 13, close - attr - 13))) return kind;
  }
  return std::nullopt;
}

// An Office package by the entries its head holds: a workbook part says a workbook; else content
// types that give the main part as a Word document or a PowerPoint presentation say so.
FileKind office_package_kind(std::string_view head) {
  for (std::size_t at = 0; at + 30 <= head.size() && head.substr(at, 4) == "PK\x03\x04"sv;) {
    const std::uint16_t flags = le16(head, at + 6), method = le16(head, at + 8);
    std::uint64_t size = le32(head, at + 18);
    const std::size_t name_length = le16(head, at + 26), extra_length = le16(head, at + 28);
    const std::size_t data = at + 30 + name_length + extra_length;
    if (data > head.size()) break;
    const std::string name = text::ascii_lower(head.substr(at + 30, name_length));
    if (name.starts_with("xl/")) return FileKind::OfficeWorkbook;
    if (name == "[content_types].xml")
      return kind_of_content_types(entry_bytes(method, head.substr(data))).value_or(FileKind::OfficeWorkbook);
    // The size of a Zip64 entry stands in its extra field (after the size it was written at).
    const std::string_view extra = head.substr(at + 30 + name_length, extra_length);
    for (std::size_t e = 0; size == 0xFFFFFFFF && e + 4 <= extra.size(); e += 4 + le16(extra, e + 2))
      if (le16(extra, e) == 1 && e + 20 <= extra.size())
        size = le32(extra, e + 12) | std::uint64_t{le32(extra, e + 16)} << 32;
    if ((flags & 8) != 0 || size > head.size()) break;  // its size known only after its data
    at = data + static_cast<std::size_t>(size);
  }
  return FileKind::OfficeWorkbook;
}

// A zip archive's first entry tells an Office or OpenDocument file from other archives.
FileKind zip_kind(std::string_view head) {
  if (head.size() < 30 || !head.starts_with("PK\x03\x04"sv)) return FileKind::Zip;
  const std::size_t name_length = le16(head, 26), extra = le16(head, 28);
  if (head.size() < 30 + name_length) return FileKind::Zip;
  const std::string_view name = head.substr(30, name_length);
  if (name == "[Content_Types].xml" || name.starts_with("_rels/") || name.starts_with("docProps/") ||
      name.starts_with("xl/"))
    return office_package_kind(head);
  const std::string_view type = head.size() > 30 + name_length + extra ? head.substr(30 + name_length + extra) : ""sv;
  if (name == "mimetype" && type.starts_with("application/vnd.oasis.opendocument"))
    return type.starts_with("application/vnd.oasis.opendocument.text") ? FileKind::OpenDocumentText
                                                                       : FileKind::OpenDocument;
  return FileKind::Zip;
}

// Pictures: PNG, JPEG, GIF, TIFF (both byte orders); BMP and WebP are told apart below.
constexpr std::array<std::string_view, 6> kImageMagic = {
    "\x89PNG\r\n\x1A\n"sv, "\xFF\xD8\xFF"sv, "GIF87a"sv, "GIF89a"sv, "II*\0"sv, "MM\0*"sv,
};

// A BMP picture: "BM", the file size, two reserved words of zero, where the pixels start, and the
// size of one of the info headers the format has had (12, 40, 52, 56, 64, 108 or 124 bytes).
bool bmp_image(std::string_view head) {
  if (head.size() < 18 || !head.starts_with("BM"sv) || le16(head, 6) != 0 || le16(head, 8) != 0 || le16(head, 16) != 0)
    return false;
  const std::size_t info = le16(head, 14);
  for (std::size_t known : {12, 40, 52, 56, 64, 108, 124})
    if (info == known) return true;
  return false;
}

bool webp_image(std::string_view head) {
  return head.size() >= 12 && head.starts_with("RIFF"sv) && head.substr(8, 4) == "WEBP"sv;
}

// UTF-32 text of one byte order without its mark, in whatever script: every whole unit of the
// head a character (no NUL, no surrogate, none past U+10FFFF), nine in ten of them no control
// character but tab, line feed and carriage return.
bool utf32_units(std::string_view head, bool little_endian) {
  const std::size_t units = head.size() / 4;
  std::size_t control = 0;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = 0;
    for (int k = 0; k < 4; ++k) {
      const auto b = static_cast<unsigned char>(head[4 * i + (little_endian ? 3 - k : k)]);
      c = (c << 8) | b;
    }
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    control += (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c < 0xA0);
  }
  return control * 10 <= units;
}

// UTF-32 text: its byte-order mark; or every unit a character of one byte order; or for the
// ASCII it holds three NUL bytes of every four, in the places of one byte order.
bool utf32_text(std::string_view head) {
  if (head.starts_with("\xFF\xFE\0\0"sv) || head.starts_with("\0\0\xFE\xFF"sv)) return true;
  if (head.size() < 8) return false;
  if (utf32_units(head, true) || utf32_units(head, false)) return true;
  std::size_t nul[4] = {0, 0, 0, 0}, all[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i + 3 < head.size(); i += 4)
    for (int k = 0; k < 4; ++k) {
      ++all[k];
      nul[k] += head[i + k] == '\0';
    }
  auto mostly_nul = [&](int k) { return nul[k] * 10 >= all[k] * 9; };
  auto mostly_not = [&](int k) { return (all[k] - nul[k]) * 10 >= all[k] * 9; };
  return (mostly_not(0) && mostly_nul(1) && mostly_nul(2) && mostly_nul(3)) ||
         (mostly_nul(0) && mostly_nul(1) && mostly_nul(2) && mostly_not(3));
}

// Programs and compressed formats a CSV file never begins with.
constexpr std::array<std::string_view, 8> kBinaryMagic = {
    // programs: ELF, Mach-O (32 and 64 bits, both byte orders), WebAssembly
    "\x7F"
    "ELF"sv,
    "\xFE\xED\xFA\xCE"sv,
    "\xFE\xED\xFA\xCF"sv,
    "\xCE\xFA\xED\xFE"sv,
    "\xCF\xFA\xED\xFE"sv,
    "\0asm"sv,
    // archives: 7-Zip, RAR
    "7z\xBC\xAF\x27\x1C"sv,
    "Rar!\x1A\x07"sv,
};

// A bzip2 stream: "BZh", its block size digit, then the magic of its first block (or of its end,
// when it holds nothing).
bool bzip2_stream(std::string_view head) {
  return head.size() >= 10 && head.starts_with("BZh"sv) && head[3] >= '1' && head[3] <= '9' &&
         (head.substr(4, 6) == "1AY&SY"sv || head.substr(4, 6) == "\x17\x72\x45\x38\x50\x90"sv);
}

// A Windows program: "MZ", and at the offset its header gives, the "PE" signature.
bool windows_program(std::string_view head) {
  if (head.size() < 64 || !head.starts_with("MZ"sv)) return false;
  const std::size_t at = le16(head, 60) | std::size_t{le16(head, 62)} << 16;
  return at + 4 <= head.size() && head.substr(at, 4) == "PE\0\0"sv;
}

// Control bytes: what text never holds more than a few of (tab, line feed, vertical tab, form
// feed and carriage return are text). A file is binary data, not text, when they make up at least
// one in ten of its first bytes, and at least eight of them: a CSV file may hold a NUL byte or two.
bool control_byte(unsigned char b) { return (b < 0x20 && (b < 0x09 || b > 0x0D)) || b == 0x7F; }
constexpr std::size_t kBinaryControlShare = 10;  // one in ten
constexpr std::size_t kBinaryControlLeast = 8;

bool many_control_bytes(std::string_view head) {
  std::size_t n = 0;
  for (char c : head) n += control_byte(static_cast<unsigned char>(c));
  return n >= kBinaryControlLeast && n * kBinaryControlShare >= head.size();
}

// Markup a CSV file never begins with: an HTML page or table, or an Excel 2003 XML spreadsheet,
// told by the first thing its text holds after any XML declaration, processing instructions,
// comments and white space (the ASCII of UTF-16 text too): an HTML document type or one of the
// elements a web page or a saved HTML table opens with, or a Workbook element in the spreadsheet
// namespace of Office 2003 (or the processing instruction that names Excel as its program). Any
// other XML is text.
constexpr std::array<std::string_view, 8> kPageElements = {"html", "head",  "body",  "table",
                                                           "meta", "title", "style", "div"};
constexpr std::string_view kSpreadsheetNamespace = "urn:schemas-microsoft-com:office:spreadsheet";

// The ASCII a head of UTF-16 text with its byte-order mark begins with; the head as it is otherwise.
std::string ascii_of(std::string_view head) {
  const bool le = head.starts_with("\xFF\xFE"sv), be = head.starts_with("\xFE\xFF"sv);
  if (!le && !be) return std::string(head.starts_with("\xEF\xBB\xBF"sv) ? head.substr(3) : head);
  std::string out;
  for (std::size_t i = 2; i + 1 < head.size(); i += 2) {
    const char lo = head[i + (le ? 0 : 1)], hi = head[i + (le ? 1 : 0)];
    if (hi != '\0' || static_cast<unsigned char>(lo) >= 0x80) break;
    out += lo;
  }
  return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view skip_blanks(std::string_view t) {
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  return t;
}

// The name that `t` begins with: up to a blank, "/" or ">".
std::string_view leading_name(std::string_view t) {
  std::size_t n = 0;
  while (n < t.size() && !blank(t[n]) && t[n] != '/' && t[n] != '>') ++n;
  return t.substr(0, n);
}

std::optional<FileKind> markup_kind(std::string_view head) {
  const std::string lower = text::ascii_lower(ascii_of(head));
  std::string_view t = lower;
  // The prolog: declarations, processing instructions, comments, a document type.
  for (;;) {
    t = skip_blanks(t);
    if (!t.starts_with('<')) return std::nullopt;
    std::string_view close;
    if (t.starts_with("<?mso-application"sv) && t.find("excel.sheet") < t.find("?>")) return FileKind::SpreadsheetXml;
    if (t.starts_with("<!doctype"sv) && leading_name(t) == "<!doctype"sv) {
      if (leading_name(skip_blanks(t.substr(9))) == "html") return FileKind::WebPage;
      close = ">";
    } else if (t.starts_with("<?"sv)) {
      close = "?>";
    } else if (t.starts_with("<!--"sv)) {
      close = "-->";
    } else {
      break;
    }
    const std::size_t end = t.find(close);
    if (end == std::string_view::npos) return std::nullopt;
    t.remove_prefix(end + close.size());
  }
  // The first element.
  const std::string_view name = leading_name(t.substr(1));
  for (auto element : kPageElements)
    if (name == element) return FileKind::WebPage;
  if (name.substr(name.find(':') + 1) == "workbook" && lower.find(kSpreadsheetNamespace) != std::string::npos)
    return FileKind::SpreadsheetXml;
  return std::nullopt;
}

struct KindText {
  FileKind kind;
  std::string_view what;     // "an export archive (.tgz)"
  std::string_view as_csv;   // the advice when it was chosen as a CSV file
  std::string_view as_book;  // the advice when it was chosen as a workbook
};

constexpr std::array<KindText, 25> kTexts = {{
    {FileKind::Text, "a text file (such as a CSV file)", "", ": add it as a CSV source"},
    {FileKind::ExportArchive, "an export archive (.tgz)", ": unpack it and choose the CSV files inside",
     ": unpack it and choose the files inside"},
    {FileKind::GzipTar, "a gzip-compressed tar archive", ": unpack it and choose the CSV files inside", ""},
    {FileKind::Gzip, "a gzip-compressed file", ": unpack it and choose the CSV file inside", ""},
    {FileKind::Bzip2, "a bzip2-compressed file", ": unpack it and choose the CSV file inside", ""},
    {FileKind::Zstd, "a zstd-compressed file", ": unpack it and choose the CSV file inside", ""},
    {FileKind::Xz, "an xz-compressed file", ": unpack it and choose the CSV file inside", ""},
    {FileKind::Tar, "a tar archive", ": unpack it and choose the CSV files inside", ""},
    {FileKind::OfficeWorkbook, "an Excel workbook (.xlsx)", ", not a CSV file: add it as an Excel source", ""},
    {FileKind::OpenDocument, "an OpenDocument spreadsheet (.ods)", ", not a CSV file: add it as an Excel source", ""},
    {FileKind::WordDocument, "a Word document", ", not a CSV file: choose a CSV file", ""},
    {FileKind::PowerPoint, "a PowerPoint presentation", ", not a CSV file: choose a CSV file", ""},
    {FileKind::OpenDocumentText, "an OpenDocument text document (.odt)", ", not a CSV file: choose a CSV file", ""},
    {FileKind::Zip, "a zip archive", ": unpack it and choose the CSV files inside", ""},
    {FileKind::CompoundDocument, "an Excel 97-2003 workbook (.xls) or another Office document",
     ", not a CSV file: add a workbook as an Excel source", ""},
    {FileKind::OldExcel, "an Excel 2.x, 3.0 or 4.0 workbook (.xls)",
     ", not a CSV file: open it in Excel or LibreOffice Calc, save it as .xlsx and add that as an Excel source",
     ", which is too old to be read: open it in Excel or LibreOffice Calc, save it as .xlsx and choose that file"},
    {FileKind::Pdf, "a PDF document", ", not a CSV file: choose a CSV file", ""},
    {FileKind::Sqlite, "a SQLite database", ", not a CSV file: add it as a SQLite database source",
     ": add it as a SQLite database source"},
    {FileKind::Binary, "a file of binary data (such as a picture or a program)", ", not CSV text: choose a CSV file",
     ""},
    {FileKind::Utf16WithoutMark, "UTF-16 text without a byte-order mark",
     ", which cannot be read: save it as UTF-8 (or as UTF-16 with a byte-order mark) and choose it again", ""},
    {FileKind::Image, "an image (a PNG, JPEG, GIF, TIFF, BMP or WebP picture)", ", not CSV text: choose a CSV file",
     ""},
    {FileKind::Utf32, "UTF-32 text", ", which cannot be read: save it as UTF-8 and choose it again", ""},
    {FileKind::WebPage, "a web page (HTML)",
     ", not a CSV file: open it in Excel or LibreOffice Calc, save it as .xlsx and add that as an Excel source",
     ": open it in Excel or LibreOffice Calc, save it as .xlsx and choose that file"},
    {FileKind::SpreadsheetXml, "an Excel 2003 XML spreadsheet",
     ", not a CSV file: open it in Excel or LibreOffice Calc, save it as .xlsx and add that as an Excel source",
     ", which is not read here: open it in Excel or LibreOffice Calc, save it as .xlsx and choose that file"},
    {FileKind::OfficeOwnerFile, "the lock file of an open Office document", ", not CSV text: choose the file itself",
     ", not a workbook: choose the workbook itself"},
}};

const KindText& text_of(FileKind kind) {
  for (const auto& t : kTexts)
    if (t.kind == kind) return t;
  return kTexts.back();
}

// The Office programs that keep a lock file beside a document open in them, by the extensions of
// the documents they open. Excel names its lock file after the whole name of the file it locks, so
// that file is named; the others shorten a longer name, so theirs is not.
struct OwnerProgram {
  std::string_view program, document;
  std::string_view extensions;  // each between blanks
};
constexpr std::array<OwnerProgram, 3> kOwnerPrograms{{
    {"Excel", "a file", " xlsx xlsm xlsb xls xltx xltm xlt xla xlam csv "},
    {"Word", "a document", " docx docm doc dotx dotm dot rtf "},
    {"PowerPoint", "a presentation", " pptx pptm ppt potx potm pot ppsx ppsm pps "},
}};

const OwnerProgram* owner_program(const std::filesystem::path& path) {
  const std::string ext = text::ascii_lower(path.extension().string());
  if (ext.size() < 2) return nullptr;
  const std::string_view word = std::string_view(ext).substr(1);
  for (const auto& p : kOwnerPrograms)
    for (std::size_t at = p.extensions.find(word); at != std::string_view::npos; at = p.extensions.find(word, at + 1))
      if (at > 0 && at + word.size() < p.extensions.size() && p.extensions[at - 1] == ' ' &&
          p.extensions[at + word.size()] == ' ')
        return &p;
  return nullptr;
}

// What a refusal says of the Office lock file at `path`: Excel's names the file it locks, which is
// the one to choose; another program's (or one of a document no program is told by) says what it is.
std::string owner_file_refusal(const std::filesystem::path& path, bool as_book) {
  const std::string not_this = std::string(as_book ? "a workbook" : "CSV text");
  const OwnerProgram* p = owner_program(path);
  if (p && p->program == "Excel") {
    const std::string locked = path.filename().string().substr(2);
    return "This is Excel's lock file for " + locked + " (Excel keeps it beside " + locked +
           " while that file is open in Excel), not " + not_this + ": choose " + locked;
  }
  const std::string choose = as_book ? ": choose a workbook" : ": choose a CSV file";
  if (p)
    return "This is " + std::string(p->program) + "'s lock file for " + std::string(p->document) + " open in " +
           std::string(p->program) + " (" + std::string(p->program) + " keeps it beside " + std::string(p->document) +
           " while it is open), not " + not_this + choose;
  return "This is the lock file of an open Office document (an Office program keeps it beside a document while it "
         "is open), not " +
         not_this + choose;
}

// What a refusal calls the file at `path` and what it advises: the kind's words, or for an Office
// program's lock file what `owner_file_refusal` says.
std::string refusal(FileKind kind, const std::filesystem::path& path, bool as_book) {
  const auto& t = text_of(kind);
  if (kind == FileKind::OfficeOwnerFile && !path.empty()) return owner_file_refusal(path, as_book);
  if (!as_book) return "This is " + std::string(t.what) + std::string(t.as_csv);
  // A workbook of a form not read here says so itself; others say they are no workbook.
  if (t.as_book.starts_with(',')) return "This is " + std::string(t.what) + std::string(t.as_book);
  return "This is " + std::string(t.what) + ", not a workbook" + std::string(t.as_book);
}

}  // namespace

// The Office documents that are no workbooks, by the content type of their main document part
// (macro-enabled forms and templates included).
constexpr std::pair<std::string_view, FileKind> kOfficeDocuments[] = {
    {".wordprocessingml.", FileKind::WordDocument},
    {"application/vnd.ms-word.", FileKind::WordDocument},
    {".presentationml.", FileKind::PowerPoint},
    {"application/vnd.ms-powerpoint.", FileKind::PowerPoint},
};

std::optional<FileKind> office_document_kind(std::string_view content_type) {
  const std::string lower = text::ascii_lower(content_type);
  if (!lower.ends_with(".main+xml")) return std::nullopt;
  for (const auto& [family, kind] : kOfficeDocuments)
    if (lower.find(family) != std::string::npos) return kind;
  return std::nullopt;
}

FileKind sniff_file_kind(std::string_view head) {
  if (head.starts_with("\x1F\x8B"sv)) return gzip_kind(head);
  if (bzip2_stream(head)) return FileKind::Bzip2;
  if (head.starts_with("\x28\xB5\x2F\xFD"sv)) return FileKind::Zstd;
  if (head.starts_with("\xFD"
                       "7zXZ\x00"sv))
    return FileKind::Xz;
  if (tar_header(head)) return FileKind::Tar;
  if (head.starts_with("PK\x03\x04"sv) || head.starts_with("PK\x05\x06"sv) || head.starts_with("PK\x07\x08"sv))
    return zip_kind(head);
  if (head.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return FileKind::CompoundDocument;
  if (old_excel(head)) return FileKind::OldExcel;
  if (head.starts_with("%PDF-"sv)) return FileKind::Pdf;
  if (head.starts_with("SQLite format 3\0"sv)) return FileKind::Sqlite;
  for (auto magic : kImageMagic)
    if (head.starts_with(magic)) return FileKind::Image;
  if (bmp_image(head) || webp_image(head)) return FileKind::Image;
  for (auto magic : kBinaryMagic)
    if (head.starts_with(magic)) return FileKind::Binary;
  if (windows_program(head)) return FileKind::Binary;
  // UTF-16 text starts with its byte-order mark, or else has NUL bytes in every other place for
  // the ASCII it holds.
  if (utf32_text(head)) return FileKind::Utf32;
  if (auto markup = markup_kind(head)) return *markup;
  if (head.starts_with("\xFF\xFE"sv) || head.starts_with("\xFE\xFF"sv)) return FileKind::Text;
  if (head.find('\0') != std::string_view::npos) {
    std::size_t nul[2] = {0, 0}, other[2] = {0, 0};
    for (std::size_t i = 0; i + 1 < head.size(); i += 2)
      for (int k = 0; k < 2; ++k) (head[i + k] == '\0' ? nul : other)[k]++;
    for (int k = 0; k < 2; ++k)
      if (nul[k] * 10 >= (nul[k] + other[k]) * 9 && other[1 - k] * 10 >= (nul[1 - k] + other[1 - k]) * 9)
        return FileKind::Utf16WithoutMark;
  }
  return many_control_bytes(head) ? FileKind::Binary : FileKind::Text;
}

// The longest user name an Office program keeps in its lock file, and the most bytes such a file holds.
constexpr std::size_t kOwnerNameBytes = 53;
constexpr std::size_t kOwnerFileBytes = 512;

std::optional<std::string> office_owner_file_locks(std::string_view file_name, std::string_view head) {
  if (!file_name.starts_with("~$"sv) || file_name.size() <= 2 || head.size() > kOwnerFileBytes) return std::nullopt;
  if (head.empty()) return std::nullopt;
  const std::size_t name = static_cast<unsigned char>(head[0]);
  if (name == 0 || name > kOwnerNameBytes || name >= head.size()) return std::nullopt;
  for (std::size_t i = 1; i <= name; ++i)
    if (control_byte(static_cast<unsigned char>(head[i]))) return std::nullopt;
  return std::string(file_name.substr(2));
}

FileKind sniff_named_file_kind(const std::filesystem::path& path, std::string_view head) {
  const FileKind kind = sniff_file_kind(head);
  if (kind == FileKind::Binary && office_owner_file_locks(path.filename().string(), head))
    return FileKind::OfficeOwnerFile;
  return kind;
}

bool is_workbook_container(FileKind kind) {
  return kind == FileKind::CompoundDocument || kind == FileKind::OfficeWorkbook || kind == FileKind::OpenDocument ||
         kind == FileKind::WordDocument || kind == FileKind::PowerPoint || kind == FileKind::OpenDocumentText ||
         kind == FileKind::Zip;
}

namespace {

// Up to `n` bytes from the start of the file. The error is the system's text.
std::expected<std::string, std::string> head_of(env::ReadableFile& file, std::size_t n) {
  std::string out(n, '\0');
  auto got = file.read_at(0, out.data(), n);
  if (!got) return std::unexpected(got.error().text());
  out.resize(*got);
  return out;
}

}  // namespace

std::expected<FileKind, std::string> sniff_file(const std::filesystem::path& path, env::Env& env) {
  auto file = env::open_input(env, path);
  if (!file) return std::unexpected(file.error().text);
  auto head = head_of(**file, kSniffBytes);
  if (!head) return std::unexpected(head.error());
  return sniff_named_file_kind(path, *head);
}

std::expected<void, std::string> check_csv_kind(FileKind kind, const std::filesystem::path& path) {
  if (kind == FileKind::Text) return {};
  return std::unexpected(refusal(kind, path, false));
}

std::expected<void, std::string> check_csv_source(const std::filesystem::path& path, env::Env& env) {
  auto file = env::open_input(env, path);
  if (!file) {
    if (file.error().code == 0) return std::unexpected(file.error().text);  // opened, but not a regular file
    if (file.error().code == EISDIR) return std::unexpected(std::string(kFolderRefusal));
    return {};
  }
  auto head = head_of(**file, kSniffBytes);
  if (!head) return {};
  return check_csv_kind(sniff_named_file_kind(path, *head), path);
}

std::string not_a_workbook_message(FileKind kind, const std::filesystem::path& path) {
  return refusal(kind, path, true);
}

}  // namespace kv::sources
