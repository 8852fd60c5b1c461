/*
 * Builds small spreadsheet files for tests, down to the single record and byte where the format is
 * binary. An FxBook goes through write_xlsx, write_ods or write_xlsb, which turn its cells into
 * parts and pack them with ZipWriter; the old binary format is made in two steps, a record stream
 * from xls_stream or biff5_stream and then a compound document around it. Binary output grows in a
 * std::string through the little-endian helpers u8, u16 and u32. The three book writers walk each
 * sheet's cells once, so cells must come sorted by row and, for ods, by column within it. Other
 * functions write a Zip64 directory by hand or alter a finished archive in place.
 */
#include "workbook/fixture_book.h"

#include <minizip/zip.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

namespace kv::test {
namespace {

// Works character by character, so an ampersand it has just written is not escaped again.
// Apostrophes pass unchanged, which is why attributes built from the result must stand in double
// quotes.
std::string esc(std::string_view s) {
  std::string o;
  for (char c : s) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      default:
        o += c;
    }
  }
  return o;
}

std::string num(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  return buf;
}

// Counts in base 26 without a zero digit, hence the n - 1 in both places. Column 0 gives A and 25
// gives Z; for 27, n is 28, which yields B, then n becomes 1 and yields A in front: AB.
std::string col_letters(std::uint32_t c) {
  std::string s;
  for (std::uint64_t n = c + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), char('A' + (n - 1) % 26));
  return s;
}

// Owns one open archive. Members are added one after another, and close() has to be called at the
// end because only it reports a failure to finish the file.
class ZipWriter {
 public:
  explicit ZipWriter(const std::filesystem::path& p) : zf_(zipOpen64(p.c_str(), APPEND_STATUS_CREATE)) {
    if (!zf_) throw std::runtime_error("cannot create " + p.string());
  }
  // Reached with a handle still open when an exception skips close(); the result is dropped
  // because a destructor must not throw here.
  ~ZipWriter() {
    if (zf_) zipClose(zf_, nullptr);
  }
  // Writes one member whole: open, write and close are chained with ||, so the first failure skips
  // the rest and throws. `store` sets both method and level to 0, leaving the data uncompressed.
  void add(const std::string& name, std::string_view data, bool store = false) {
    zip_fileinfo zi{};
    if (zipOpenNewFileInZip64(zf_, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, store ? 0 : Z_DEFLATED,
                              store ? 0 : 6, 1) != ZIP_OK ||
        zipWriteInFileInZip(zf_, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK ||
        zipCloseFileInZip(zf_) != ZIP_OK)
      throw std::runtime_error("cannot write zip member " + name);
  }
  // zipClose writes the central directory, without which readers cannot find the members. The
  // handle is cleared after success so that the destructor leaves it alone.
  void close() {
    if (zipClose(zf_, nullptr) != ZIP_OK) throw std::runtime_error("cannot finish zip");
    zf_ = nullptr;
  }

 private:
  zipFile zf_;
};

// Styles shared by the xlsx and xlsb writers: 0 general, 1 date, 2 date-time (custom 164), 3 duration.
int style_of(const FxValue& v) {
  switch (v.kind) {
    case FxValue::Date:
      return 1;
    case FxValue::DateTime:
      return 2;
    case FxValue::Duration:
      return 3;
    // Text, booleans, errors and plain numbers need no number format. IsoDate lands here too,
    // since its cell carries the date as text and not as a styled serial.
    default:
      return 0;
  }
}

const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// A prefix with its closing slash, to which the kind of part is appended; kRelNs is the same
// address without the slash because it serves as an XML namespace.
const char* kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The entry point of the package: a reader follows this relationship to find the workbook part.
// The target is relative to the package root, so it has no leading slash.
std::string root_rels(const std::string& target) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
             "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" Type=\"") +
         kRelType + "officeDocument\" Target=\"" + target + "\"/></Relationships>";
}

// The ids rId1, rId2 and so on must match those the workbook part gives its sheets in write_xlsx
// and write_xlsb. Shared strings and styles use letter suffixes, so they cannot collide with a
// sheet number.
std::string workbook_rels(const FxBook& book, const std::string& ext) {
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < book.sheets.size(); ++i)
    x += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + kRelType +
         "worksheet\" Target=\"worksheets/sheet" + std::to_string(i + 1) + "." + ext + "\"/>";
  x += std::string("<Relationship Id=\"rIdS\" Type=\"") + kRelType + "sharedStrings\" Target=\"sharedStrings." + ext +
       "\"/>";
  x += std::string("<Relationship Id=\"rIdT\" Type=\"") + kRelType + "styles\" Target=\"styles." + ext + "\"/>";
  return x + "</Relationships>";
}

// Turns a serial into an ISO date, with the time if asked. For 45292 in the 1900 system z is
// 739191, era 5, doe 8706, yoe 23 and doy 306; mp is then 10, which gives day 1 of month 1, and
// the year moves from 2023 to 2024.
std::string iso_of_serial(double serial, bool date1904, bool with_time) {
  // Floor, not truncation, so a negative serial keeps a positive time part: -0.25 is day -1 plus
  // 0.75. The 1904 system starts 1462 days later, and adding them brings both systems to one
  // scale.
  long long days = static_cast<long long>(std::floor(serial)) + (date1904 ? 1462 : 0);
  // 1899-12-30 is day 0; convert through the civil-from-days algorithm.
  long long z = days - 25569 + 719468;  // days since 0000-03-01 of 1970-01-01 based count
  // Division truncates towards zero, so negative values are shifted first to round down to the
  // right 400-year era of 146097 days.
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long y = yoe + era * 400;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, which puts the leap day at the end of the year. January and
  // February are therefore 10 and 11, and the year is raised for them below.
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1;
  long long m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[128];  // room for any six numbers, as the compiler reckons it
  // The fraction of the day in whole seconds: 45292.5 leaves 0.5, or 43200, written as T12:00:00.
  long long secs = std::llround((serial - std::floor(serial)) * 86400.0);
  const int width = y < 0 ? 5 : 4;  // a year before 0 in four digits after its sign, as XML Schema writes it
  if (with_time)
    std::snprintf(buf, sizeof buf, "%0*lld-%02lld-%02lldT%02lld:%02lld:%02lld", width, y, m, d, secs / 3600,
                  secs % 3600 / 60, secs % 60);
  else
    std::snprintf(buf, sizeof buf, "%0*lld-%02lld-%02lld", width, y, m, d);
  return buf;
}

// ---- xlsb record writing ----
void rec(std::string& out, std::uint32_t type, const std::string& payload) {
  // Writes seven bits per byte, lowest first, and sets the high bit while more follow. Type 617 is
  // 0x269, so it becomes E9 04; a value below 128 takes a single byte.
  auto var = [&](std::uint32_t v, int max) {
    for (int i = 0; i < max; ++i) {
      unsigned char b = v & 0x7F;
      v >>= 7;
      if (v && i + 1 < max) b |= 0x80;
      out += static_cast<char>(b);
      if (!(b & 0x80)) break;
    }
  };
  // At most two bytes for the type and four for the length, so a payload size has to fit in 28
  // bits.
  var(type, 2);
  var(static_cast<std::uint32_t>(payload.size()), 4);
  out += payload;
}
// The base of the little-endian writers: only the low eight bits are kept, so u16 and u32 can pass
// shifted values without masking the upper part. The order does not depend on the host.
void u8(std::string& p, std::uint32_t v) { p += static_cast<char>(v & 0xFF); }
void u16(std::string& p, std::uint32_t v) {
  u8(p, v);
  u8(p, v >> 8);
}
void u32(std::string& p, std::uint32_t v) {
  u16(p, v & 0xFFFF);
  u16(p, v >> 16);
}
// Copies the double as the host holds it in memory, which matches the order of u32 on a
// little-endian machine.
void f64(std::string& p, double d) {
  char b[8];
  std::memcpy(b, &d, 8);
  p.append(b, 8);
}
// Writes a UTF-8 string as a 32-bit count and UTF-16 units. The input has to be well-formed, since
// the lead byte alone decides how many bytes are read after it.
void wide(std::string& p, std::string_view utf8) {
  std::u16string u;
  for (std::size_t i = 0; i < utf8.size();) {
    auto c = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp;
    int n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F;
      n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    // Characters beyond the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600 after the
    // subtraction and is written as D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      u += static_cast<char16_t>(0xD800 + (cp >> 10));
      u += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      u += static_cast<char16_t>(cp);
    }
  }
  // The count is in UTF-16 units, not characters, so a surrogate pair counts as two. An empty
  // string is four zero bytes.
  u32(p, static_cast<std::uint32_t>(u.size()));
  for (char16_t ch : u) u16(p, ch);
}
// Maps an error's text to the code that xlsb stores in its cell; a text outside the table is
// written as #N/A, 0x2A.
std::uint8_t error_code(const std::string& t) {
  static const std::map<std::string, std::uint8_t> codes{{"#NULL!", 0x00}, {"#DIV/0!", 0x07}, {"#VALUE!", 0x0F},
                                                         {"#REF!", 0x17},  {"#NAME?", 0x1D},  {"#NUM!", 0x24},
                                                         {"#N/A", 0x2A}};
  auto it = codes.find(t);
  return it == codes.end() ? 0x2A : it->second;
}

}  // namespace

// Packs the given members in order and checks neither names nor contents, so a test can also build
// packages that lack parts or hold broken ones.
void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& members,
               bool stored) {
  std::filesystem::remove(path);
  ZipWriter z(path);
  for (const auto& [n, d] : members) z.add(n, d, stored);
  z.close();
}

// Writes an archive by hand in which the directory states each member's sizes and offset only in a
// Zip64 extra field. `local` chooses how the local header states the sizes: in its own Zip64
// field, in a descriptor after the data, or plainly. The values themselves stay in 32 bits, so
// every upper half is zero.
void write_zip64_directory(const std::filesystem::path& path,
                           const std::vector<std::pair<std::string, std::string>>& members, Zip64Local local) {
  std::string file, directory;
  for (const auto& [name, data] : members) {
    // Computed over the plain data, which is also what the file holds, because members are stored
    // uncompressed.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Taken before the header is appended, so it points at the header's signature.
    const std::uint64_t offset = file.size();
    const bool described = local == Zip64Local::DataDescriptor;
    std::string extra;
    // Field id 1 is Zip64, and 16 is the length of what follows: two 64-bit sizes, original and
    // compressed, equal for a stored member.
    u16(extra, 1);
    u16(extra, 16);
    u32(extra, static_cast<std::uint32_t>(data.size()));
    u32(extra, 0);
    u32(extra, static_cast<std::uint32_t>(data.size()));
    u32(extra, 0);
    u32(file, 0x04034b50);
    // Version 4.5 is the one a reader needs for Zip64.
    u16(file, 45);
    // Bit 3 announces that checksum and sizes follow the data. The header then holds zeros for
    // them, and the directory entry below has to carry the same flag.
    u16(file, described ? 8 : 0);
    u16(file, 0);           // stored
    u32(file, 0x00210000);  // 1980-01-01 00:00
    u32(file, described ? 0 : crc);
    // All ones send the reader to the extra field, zero goes with the descriptor, and otherwise
    // the real size stands here.
    const std::uint32_t stated = local == Zip64Local::ExtraField ? 0xFFFFFFFFu
                                 : described                     ? 0u
                                                                 : static_cast<std::uint32_t>(data.size());
    u32(file, stated);
    u32(file, stated);
    u16(file, static_cast<std::uint32_t>(name.size()));
    u16(file, local == Zip64Local::ExtraField ? static_cast<std::uint32_t>(extra.size()) : 0);
    file += name;
    if (local == Zip64Local::ExtraField) file += extra;
    file += data;
    // The descriptor is 24 bytes here: signature, checksum and two sizes of 64 bits each. Readers
    // must allow for the wide sizes to find the next header.
    if (described) {
      u32(file, 0x08074b50);
      u32(file, crc);
      u32(file, static_cast<std::uint32_t>(data.size()));
      u32(file, 0);
      u32(file, static_cast<std::uint32_t>(data.size()));
      u32(file, 0);
    }
    // The directory keeps both sizes and the header's offset in the Zip64 extra field.
    std::string big;
    u16(big, 1);
    // Three 64-bit values of 8 bytes each, in the order the format fixes: original size,
    // compressed size, header offset.
    u16(big, 24);
    u32(big, static_cast<std::uint32_t>(data.size()));
    u32(big, 0);
    u32(big, static_cast<std::uint32_t>(data.size()));
    u32(big, 0);
    u32(big, static_cast<std::uint32_t>(offset));
    u32(big, 0);
    u32(directory, 0x02014b50);
    u16(directory, 45);
    u16(directory, 45);
    u16(directory, described ? 8 : 0);
    u16(directory, 0);
    u32(directory, 0x00210000);
    // The directory gives the real checksum even when the local header has zero and leaves it to
    // the descriptor.
    u32(directory, crc);
    // The two sizes here and the offset below are all ones, which tells the reader to take each
    // from the Zip64 field.
    u32(directory, 0xFFFFFFFFu);
    u32(directory, 0xFFFFFFFFu);
    u16(directory, static_cast<std::uint32_t>(name.size()));
    u16(directory, static_cast<std::uint32_t>(big.size()));
    // Comment length, disk number and both attribute fields, none of which are used.
    u16(directory, 0);
    u16(directory, 0);
    u16(directory, 0);
    u32(directory, 0);
    u32(directory, 0xFFFFFFFFu);
    directory += name;
    directory += big;
  }
  // The directory's own offset, read before the directory is appended, since the end record has to
  // state it.
  const std::uint32_t at = static_cast<std::uint32_t>(file.size());
  file += directory;
  // The ordinary end record is enough, because count, directory size and offset fit its fields;
  // Zip64 is used per member only.
  u32(file, 0x06054b50);
  u16(file, 0);
  u16(file, 0);
  u16(file, static_cast<std::uint32_t>(members.size()));
  u16(file, static_cast<std::uint32_t>(members.size()));
  u32(file, static_cast<std::uint32_t>(directory.size()));
  u32(file, at);
  u16(file, 0);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << file;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Writes the package part by part. Shared strings come last because their table is filled while
// the sheets are written. A sheet's cells must be grouped by row, as a row element is opened at
// each change of row number.
void write_xlsx(const std::filesystem::path& path, const FxBook& book) {
  std::filesystem::remove(path);
  ZipWriter z(path);
  std::string ct =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  for (std::size_t i = 0; i < book.sheets.size(); ++i)
    ct += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i + 1) +
          ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  ct += "</Types>";
  z.add("[Content_Types].xml", ct);
  z.add("_rels/.rels", root_rels("xl/workbook.xml"));
  std::string wb =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<workbook "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
      std::string(kRelNs) + "\">";
  // Tells the reader to count serials from 1904; without the element the 1900 system applies. The
  // serials in the cells are written unchanged in either case.
  if (book.date1904) wb += "<workbookPr date1904=\"1\"/>";
  wb += "<sheets>";
  // very_hidden wins when both flags are set, and a visible sheet has no state attribute. The r:id
  // is what ties the name to the sheet's file through workbook_rels.
  for (std::size_t i = 0; i < book.sheets.size(); ++i)
    wb += "<sheet name=\"" + esc(book.sheets[i].name) + "\" sheetId=\"" + std::to_string(i + 1) + "\"" +
          (book.sheets[i].very_hidden ? " state=\"veryHidden\""
           : book.sheets[i].hidden    ? " state=\"hidden\""
                                      : "") +
          " r:id=\"rId" + std::to_string(i + 1) + "\"/>";
  wb += "</sheets></workbook>";
  z.add("xl/workbook.xml", wb);
  z.add("xl/_rels/workbook.xml.rels", workbook_rels(book, "xml"));
  // The order of the four cellXfs entries is the numbering of style_of, so a change in one needs
  // the same in the other. Formats 14 and 46 are built in; only 164 has to be declared.
  z.add("xl/styles.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<styleSheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\\ hh:mm:ss\"/></numFmts>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\"/></cellStyleXfs>"
        "<cellXfs count=\"4\"><xf numFmtId=\"0\" xfId=\"0\"/><xf numFmtId=\"14\" xfId=\"0\" applyNumberFormat=\"1\"/>"
        "<xf numFmtId=\"164\" xfId=\"0\" applyNumberFormat=\"1\"/><xf numFmtId=\"46\" xfId=\"0\" "
        "applyNumberFormat=\"1\"/></cellXfs>"
        "</styleSheet>");
  // One table for the whole book, so it is declared outside the sheet loop and indexes run on from
  // sheet to sheet.
  std::vector<std::string> shared;
  std::map<std::string, std::size_t> shared_index;
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    // Signed and wider than the cells' row type, so -1 differs from every real row and also shows
    // that no row is open yet.
    long long row = -1;
    for (const auto& c : book.sheets[i].cells) {
      if (c.row != row) {
        if (row >= 0) x += "</row>";
        row = c.row;
        x += "<row r=\"" + std::to_string(row + 1) + "\">";
      }
      // Cells count from 0 and references from 1: row 2, column 2 becomes C3.
      std::string ref = col_letters(c.col) + std::to_string(c.row + 1);
      const auto& v = c.value;
      int s = style_of(v);
      std::string sa = s ? " s=\"" + std::to_string(s) + "\"" : "";
      switch (v.kind) {
        case FxValue::Number:
        case FxValue::Date:
        case FxValue::DateTime:
        case FxValue::Duration:
          x += "<c r=\"" + ref + "\"" + sa + "><v>" + num(v.num) + "</v></c>";
          break;
        case FxValue::Text: {
          // emplace keeps an existing entry, so a repeated text gets its first index back and
          // `fresh` is false. "alpha" occurs twice in the sample book but is stored once.
          auto [it, fresh] = shared_index.emplace(v.text, shared.size());
          if (fresh) shared.push_back(v.text);
          x += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(it->second) + "</v></c>";
          break;
        }
        case FxValue::InlineText:
          x += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + esc(v.text) + "</t></is></c>";
          break;
        case FxValue::Bool:
          x += "<c r=\"" + ref + "\" t=\"b\"><v>" + (v.num != 0 ? "1" : "0") + "</v></c>";
          break;
        // The formula is fixed, whatever the error; what the cell shows is the cached value taken
        // from the text.
        case FxValue::Error:
          x += "<c r=\"" + ref + "\" t=\"e\"><f>1/0</f><v>" + esc(v.text) + "</v></c>";
          break;
        case FxValue::IsoDate:
          x += "<c r=\"" + ref + "\" t=\"d\"><v>" + esc(v.text) + "</v></c>";
          break;
      }
    }
    // Closes the last row. A sheet without cells never opened one and gets an empty sheetData.
    if (row >= 0) x += "</row>";
    x += "</sheetData></worksheet>";
    z.add("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", x);
  }
  std::string ss =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" uniqueCount=\"" +
      std::to_string(shared.size()) + "\">";
  // Without xml:space a reader may drop blanks at the ends of a text.
  for (const auto& s : shared) ss += "<si><t xml:space=\"preserve\">" + esc(s) + "</t></si>";
  z.add("xl/sharedStrings.xml", ss + "</sst>");
  z.close();
}

// Writes all sheets into a single content.xml. Cells have no addresses in this format: position
// follows from what came before, so gaps are filled with repeated empty rows and cells, and the
// cells must be sorted by row and column.
void write_ods(const std::filesystem::path& path, const FxBook& book) {
  std::filesystem::remove(path);
  ZipWriter z(path);
  // OpenDocument wants this member first and uncompressed, so that the file type can be read at a
  // fixed place.
  z.add("mimetype", "application/vnd.oasis.opendocument.spreadsheet", true);
  z.add(
      "META-INF/manifest.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest "
      "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\">"
      "<manifest:file-entry manifest:full-path=\"/\" "
      "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
      "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/></manifest:manifest>");
  std::string x =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" "
      "office:version=\"1.2\"><office:automatic-styles>"
      "<style:style style:name=\"ta1\" style:family=\"table\"><style:table-properties "
      "table:display=\"true\"/></style:style>"
      "<style:style style:name=\"ta2\" style:family=\"table\"><style:table-properties "
      "table:display=\"false\"/></style:style>"
      "</office:automatic-styles><office:body><office:spreadsheet>";
  for (const auto& sheet : book.sheets) {
    // Visibility is a matter of the table style: ta2 hides. There is no second degree of hiding
    // here, so hidden and very_hidden come out alike.
    x += "<table:table table:name=\"" + esc(sheet.name) + "\" table:style-name=\"" +
         (sheet.hidden || sheet.very_hidden ? "ta2" : "ta1") + "\">";
    x += "<table:table-column table:number-columns-repeated=\"1024\"/>";
    std::uint32_t row = 0;
    std::size_t i = 0;
    const auto& cells = sheet.cells;
    while (i < cells.size()) {
      std::uint32_t r = cells[i].row;
      // `row` is the next row to be written. A first cell in row 2, as in the sample's "Offset"
      // sheet, puts one empty row repeated twice before it.
      if (r > row)
        x += "<table:table-row table:number-rows-repeated=\"" + std::to_string(r - row) +
             "\"><table:table-cell table:number-columns-repeated=\"1024\"/></table:table-row>";
      x += "<table:table-row>";
      std::uint32_t col = 0;
      for (; i < cells.size() && cells[i].row == r; ++i) {
        const auto& c = cells[i];
        // The same for columns: `col` is the next free one, and a cell further right is preceded
        // by one repeated empty cell.
        if (c.col > col)
          x += "<table:table-cell table:number-columns-repeated=\"" + std::to_string(c.col - col) + "\"/>";
        const auto& v = c.value;
        switch (v.kind) {
          case FxValue::Number:
            x += "<table:table-cell office:value-type=\"float\" office:value=\"" + num(v.num) + "\"><text:p>" +
                 num(v.num) + "</text:p></table:table-cell>";
            break;
          // An IsoDate is written as plain text here, unlike in xlsx, where it has a cell type of
          // its own.
          case FxValue::Text:
          case FxValue::InlineText:
          case FxValue::IsoDate:
            x += "<table:table-cell office:value-type=\"string\"><text:p>" + esc(v.text) +
                 "</text:p></table:table-cell>";
            break;
          case FxValue::Bool:
            x += std::string("<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"") +
                 (v.num != 0 ? "true" : "false") + "\"><text:p>" + (v.num != 0 ? "TRUE" : "FALSE") +
                 "</text:p></table:table-cell>";
            break;
          // The value is a float of 0; only the calcext type and the paragraph's text show that
          // the cell holds an error.
          case FxValue::Error:
            x += "<table:table-cell table:formula=\"of:=1/0\" office:value-type=\"float\" office:value=\"0\" "
                 "calcext:value-type=\"error\"><text:p>" +
                 esc(v.text) + "</text:p></table:table-cell>";
            break;
          case FxValue::Date:
          case FxValue::DateTime:
            x += "<table:table-cell office:value-type=\"date\" office:date-value=\"" +
                 iso_of_serial(v.num, book.date1904, v.kind == FxValue::DateTime) +
                 "\"><text:p>d</text:p></table:table-cell>";
            break;
          case FxValue::Duration: {
            // Hours are not wrapped at a day: 1.5 is 129600 seconds and becomes PT36H00M00S.
            long long s = std::llround(v.num * 86400.0);
            char buf[64];
            std::snprintf(buf, sizeof buf, "PT%02lldH%02lldM%02lldS", s / 3600, s % 3600 / 60, s % 60);
            x += std::string("<table:table-cell office:value-type=\"time\" office:time-value=\"") + buf +
                 "\"><text:p>t</text:p></table:table-cell>";
            break;
          }
        }
        col = c.col + 1;
      }
      // Fills the row up to 1024 columns, so cells have to stay below that. After a last cell in
      // column 3, `col` is 4 and 1020 empty cells follow.
      x += "<table:table-cell table:number-columns-repeated=\"" + std::to_string(1024 - col) + "\"/></table:table-row>";
      row = r + 1;
    }
    // A tail of empty rows as one repeated element. Expanded, it would be over a billion cells, so
    // a reader has to skip it and not count it as data.
    x += "<table:table-row table:number-rows-repeated=\"1048000\"><table:table-cell "
         "table:number-columns-repeated=\"1024\"/></table:table-row>";
    x += "</table:table>";
  }
  x += "</office:spreadsheet></office:body></office:document-content>";
  z.add("content.xml", x);
  z.close();
}

// Gives callers outside this file access to rec, for building the sheet parts that write_xlsb
// accepts.
void xlsb_record(std::string& out, std::uint32_t type, const std::string& payload) { rec(out, type, payload); }

// Writes the same book as binary records. `sheet_parts` may be null; otherwise its entry i
// replaces the generated bytes of sheet i, and sheets beyond its end keep their own.
void write_xlsb(const std::filesystem::path& path, const FxBook& book, const std::vector<std::string>* sheet_parts) {
  std::filesystem::remove(path);
  ZipWriter z(path);
  std::string ct =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-excel.sheet.binary.macroEnabled.main\"/></Types>";
  z.add("[Content_Types].xml", ct);
  z.add("_rels/.rels", root_rels("xl/workbook.bin"));
  z.add("xl/_rels/workbook.bin.rels", workbook_rels(book, "bin"));

  std::string wb;
  rec(wb, 131, "");  // begin book
  std::string prop;
  // The lowest flag bit selects the 1904 date system, as the workbookPr attribute does in xlsx.
  u32(prop, book.date1904 ? 1 : 0);
  u32(prop, 0);
  wide(prop, "");
  rec(wb, 153, prop);
  rec(wb, 143, "");  // begin bundle sheets
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    std::string p;
    // Visibility state: 0 visible, 1 hidden, 2 very hidden, with very_hidden winning if both are
    // set.
    u32(p, book.sheets[i].very_hidden ? 2 : book.sheets[i].hidden ? 1 : 0);
    u32(p, static_cast<std::uint32_t>(i + 1));
    wide(p, "rId" + std::to_string(i + 1));
    wide(p, book.sheets[i].name);
    rec(wb, 156, p);
  }
  rec(wb, 144, "");  // end bundle sheets
  rec(wb, 132, "");  // end book
  z.add("xl/workbook.bin", wb);

  std::string st;
  rec(st, 278, "");  // begin style sheet
  std::string fmt;
  u16(fmt, 164);
  wide(fmt, "yyyy\\-mm\\-dd\\ hh:mm:ss");
  rec(st, 44, fmt);
  std::string xfs_count;
  u32(xfs_count, 4);
  rec(st, 617, xfs_count);
  // The order again has to match style_of: general, date, date-time, duration.
  for (std::uint32_t f : {0u, 14u, 164u, 46u}) {
    std::string xf;
    u16(xf, 0);
    u16(xf, f);
    // Brings the record to its 16 bytes: two 16-bit fields and twelve zeros.
    xf.append(12, '\0');
    rec(st, 47, xf);
  }
  rec(st, 618, "");
  rec(st, 279, "");  // end style sheet
  z.add("xl/styles.bin", st);

  std::vector<std::string> shared;
  std::map<std::string, std::uint32_t> shared_index;
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    std::string s;
    rec(s, 129, "");  // begin sheet
    rec(s, 145, "");  // begin sheet data
    long long row = -1;
    for (const auto& c : book.sheets[i].cells) {
      // Cell records hold only their column, so the row record has to come first and applies to
      // the cells up to the next one.
      if (c.row != row) {
        row = c.row;
        std::string p;
        u32(p, c.row);
        p.append(13, '\0');
        rec(s, 0, p);
      }
      std::string p;
      // Every kind of cell starts with the same eight bytes, column and style; the switch adds the
      // value and picks the record type.
      u32(p, c.col);
      u32(p, static_cast<std::uint32_t>(style_of(c.value)));
      const auto& v = c.value;
      switch (v.kind) {
        case FxValue::Number:
        case FxValue::Date:
        case FxValue::DateTime:
        case FxValue::Duration: {
          double d = v.num;
          // A whole number that fits 30 signed bits is packed into four bytes, with bit 1 marking
          // an integer: 7 becomes 30. The cast to unsigned comes before the shift so that negative
          // numbers shift cleanly.
          if (d == std::trunc(d) && std::fabs(d) < (1 << 29)) {
            u32(p, (static_cast<std::uint32_t>(static_cast<std::int32_t>(d)) << 2) | 2);
            rec(s, 2, p);
          } else if (double h = d * 100; h == std::trunc(h) && std::fabs(h) < (1 << 29)) {
            u32(p, (static_cast<std::uint32_t>(static_cast<std::int32_t>(h)) << 2) | 3);
            rec(s, 2, p);
          } else {
            // Numbers that fit neither packed form, infinities and NaN among them, are written as
            // a full eight-byte double.
            f64(p, d);
            rec(s, 5, p);
          }
          break;
        }
        case FxValue::Text: {
          // Works as in write_xlsx: a text already in the table keeps its first index.
          auto [it, fresh] = shared_index.emplace(v.text, static_cast<std::uint32_t>(shared.size()));
          if (fresh) shared.push_back(v.text);
          u32(p, it->second);
          rec(s, 7, p);
          break;
        }
        case FxValue::InlineText:
        case FxValue::IsoDate:
          wide(p, v.text);
          rec(s, 6, p);
          break;
        case FxValue::Bool:
          u8(p, v.num != 0);
          rec(s, 4, p);
          break;
        case FxValue::Error:
          u8(p, error_code(v.text));
          rec(s, 3, p);
          break;
      }
    }
    rec(s, 146, "");  // end sheet data
    rec(s, 130, "");  // end sheet
    // Replaced only after the sheet was generated, so its texts are in the shared table all the
    // same and a supplied part can refer to them by index.
    if (sheet_parts && i < sheet_parts->size()) s = (*sheet_parts)[i];
    z.add("xl/worksheets/sheet" + std::to_string(i + 1) + ".bin", s);
  }
  std::string sst;
  std::string head;
  // The total and the distinct count; both are given as the number of distinct texts.
  u32(head, static_cast<std::uint32_t>(shared.size()));
  u32(head, static_cast<std::uint32_t>(shared.size()));
  rec(sst, 159, head);
  for (const auto& t : shared) {
    std::string p;
    u8(p, 0);
    wide(p, t);
    rec(sst, 19, p);
  }
  rec(sst, 160, "");
  z.add("xl/sharedStrings.bin", sst);
  z.close();
}

namespace {

// One 128-byte directory entry of a compound document.
std::string directory_entry(const std::string& name, std::uint8_t type, std::uint32_t right, std::uint32_t child,
                            std::uint32_t start, std::uint32_t size) {
  // Starts from zeros, so the fields not set below, such as the upper half of the size, are zero.
  // Names are widened by a zero byte per character and must therefore be ASCII, at most 31
  // characters long.
  std::string e(128, '\0');
  std::size_t at = 0;
  for (char c : name) {
    e[at++] = c;
    e[at++] = '\0';
  }
  // The length is in bytes and includes the closing zero: "Root Entry" gives 22.
  const std::uint16_t len = static_cast<std::uint16_t>(2 * name.size() + 2);
  std::memcpy(&e[0x40], &len, 2);
  e[0x42] = static_cast<char>(type);
  e[0x43] = 1;
  // No entry has a left sibling, so the entries of a directory form a plain chain to the right.
  const std::uint32_t none = 0xFFFFFFFFu;
  std::memcpy(&e[0x44], &none, 4);
  std::memcpy(&e[0x48], &right, 4);
  std::memcpy(&e[0x4C], &child, 4);
  std::memcpy(&e[0x74], &start, 4);
  std::memcpy(&e[0x78], &size, 4);
  return e;
}

// The header of a version 3 document of one FAT sector (sector 0) and a directory at sector 1;
// `mini_fat` the mini FAT's first sector, when there is one.
std::string compound_header(std::uint32_t mini_fat = 0xFFFFFFFEu) {
  std::string header(512, '\0');
  std::memcpy(&header[0], "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // Minor version, major version 3, the byte order mark, and the sector sizes as powers of two:
  // 2^9 is 512 bytes and 2^6 is 64 for mini sectors.
  const std::uint16_t h16[] = {0x3E, 3, 0xFFFE, 9, 6};
  std::memcpy(&header[0x18], h16, sizeof h16);
  // Among these are one FAT sector, the directory at sector 1, and 4096 as the size below which a
  // stream lives in the mini stream. Without a mini FAT its start is the end mark and its count 0.
  const std::uint32_t h32[] = {0, 1, 1, 0, 4096, mini_fat, mini_fat == 0xFFFFFFFEu ? 0u : 1u, 0xFFFFFFFEu, 0};
  std::memcpy(&header[0x28], h32, sizeof h32);
  const std::uint32_t fat_sector = 0;
  std::memcpy(&header[0x4C], &fat_sector, 4);
  // The header has room for 109 FAT sector numbers; the first is sector 0 and the rest are marked
  // unused.
  for (int i = 1; i < 109; ++i) std::memset(&header[0x4C + 4 * i], 0xFF, 4);
  return header;
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

// Puts one short stream into the mini stream and up to two long ones into regular sectors.
// `root_size` is written as given and not checked against the real mini stream, so a test can
// state a different length.
void write_compound_mini(const std::filesystem::path& path, const std::string& name, const std::string& bytes,
                         std::uint32_t root_size, const std::vector<std::pair<std::string, std::string>>& regular) {
  // Sector 0: FAT, 1: directory, 2: mini FAT, 3 on: the mini stream (the root's sectors), then
  // the regular streams. The directory lists the root, the mini stream's one stream, then the
  // regular ones, chained through their right siblings.
  if (bytes.size() >= 4096) throw std::runtime_error("a mini stream holds streams under 4,096 bytes");
  // The directory is one sector of four 128-byte entries: root, mini stream's entry and two more.
  if (regular.size() > 2) throw std::runtime_error("compound fixture too large");
  // Rounds up twice, to mini sectors and then to sectors: 100 bytes take two mini sectors, 128
  // bytes, and the mini stream is padded to 512, one sector.
  const std::uint32_t minis = static_cast<std::uint32_t>((bytes.size() + 63) / 64);
  std::string mini = bytes;
  mini.resize((minis * 64 + 511) / 512 * 512, '\0');
  const std::uint32_t root_sectors = static_cast<std::uint32_t>(mini.size() / 512);
  std::vector<std::uint32_t> fat(128, 0xFFFFFFFFu), mini_fat(128, 0xFFFFFFFFu);
  // FFFFFFFD marks the sector of the FAT itself, FFFFFFFE the end of a chain, and FFFFFFFF, the
  // initial value, a free sector.
  fat[0] = 0xFFFFFFFDu;
  fat[1] = fat[2] = 0xFFFFFFFEu;
  // Each entry names the sector after it, so sector 3 + k points to 4 + k until the last one ends
  // the chain.
  for (std::uint32_t k = 0; k < root_sectors; ++k) fat[3 + k] = k + 1 < root_sectors ? 4 + k : 0xFFFFFFFEu;
  for (std::uint32_t k = 0; k < minis; ++k) mini_fat[k] = k + 1 < minis ? k + 1 : 0xFFFFFFFEu;
  const std::uint32_t last = static_cast<std::uint32_t>(regular.size()) + 1;  // the last entry's number
  std::string dir = directory_entry("Root Entry", 5, 0xFFFFFFFFu, 1, 3, root_size);
  dir += directory_entry(name, 2, last > 1 ? 2 : 0xFFFFFFFFu, 0xFFFFFFFFu, 0, static_cast<std::uint32_t>(bytes.size()));
  std::string data;
  std::uint32_t next = 3 + root_sectors;
  for (std::size_t i = 0; i < regular.size(); ++i) {
    std::string d = regular[i].second;
    if (d.size() < 4096) throw std::runtime_error("a regular stream holds 4,096 bytes or more");
    d.resize((d.size() + 511) / 512 * 512, '\0');
    const std::uint32_t n = static_cast<std::uint32_t>(d.size() / 512);
    // One FAT sector describes 128 sectors, which is the limit for the whole file.
    if (next + n > 128) throw std::runtime_error("compound fixture too large");
    for (std::uint32_t k = 0; k < n; ++k) fat[next + k] = k + 1 < n ? next + k + 1 : 0xFFFFFFFEu;
    const std::uint32_t entry = static_cast<std::uint32_t>(i) + 2;
    dir += directory_entry(regular[i].first, 2, entry < last ? entry + 1 : 0xFFFFFFFFu, 0xFFFFFFFFu, next,
                           static_cast<std::uint32_t>(regular[i].second.size()));
    next += n;
    data += d;
  }
  dir.resize(512, '\0');
  // The pieces must be appended in the order of the sector numbers used above: FAT, directory,
  // mini FAT, mini stream, regular data.
  std::string file = compound_header(2);
  file.append(reinterpret_cast<const char*>(fat.data()), 512);
  file += dir;
  file.append(reinterpret_cast<const char*>(mini_fat.data()), 512);
  file += mini;
  file += data;
  write_bytes(path, file);
}

// Without `exact_sizes` each entry states the padded length. With it, streams of 4,096 bytes or
// more state their real length; shorter ones still state the padded one, since a smaller size
// would send the reader to the mini stream.
void write_compound(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& streams,
                    bool exact_sizes) {
  // Every stream in regular sectors (at least 4,096 bytes, padded), after one FAT sector and one
  // directory sector; the root's children chained through their right siblings.
  std::vector<std::string> data;
  std::vector<std::uint32_t> starts;
  std::uint32_t next = 2;  // sector 0: FAT, sector 1: directory
  for (const auto& [name, bytes] : streams) {
    std::string d = bytes;
    // 100 bytes are padded to 4096, or 8 sectors, and 5000 bytes to 5120, or 10 sectors.
    d.resize(std::max<std::size_t>(4096, (d.size() + 511) / 512 * 512), '\0');
    starts.push_back(next);
    next += static_cast<std::uint32_t>(d.size() / 512);
    data.push_back(std::move(d));
  }
  if (next > 128 || streams.size() > 3) throw std::runtime_error("compound fixture too large");
  std::vector<std::uint32_t> fat(128, 0xFFFFFFFFu);
  fat[0] = 0xFFFFFFFDu;  // the FAT's own sector
  fat[1] = 0xFFFFFFFEu;  // the directory
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint32_t n = static_cast<std::uint32_t>(data[i].size() / 512);
    for (std::uint32_t k = 0; k < n; ++k) fat[starts[i] + k] = k + 1 < n ? starts[i] + k + 1 : 0xFFFFFFFEu;
  }
  // The root has no mini stream, hence the end mark and size 0; its child is entry 1, the first
  // stream.
  std::string dir = directory_entry("Root Entry", 5, 0xFFFFFFFFu, 1, 0xFFFFFFFEu, 0);
  for (std::size_t i = 0; i < streams.size(); ++i)
    dir += directory_entry(
        streams[i].first, 2, i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : 0xFFFFFFFFu, 0xFFFFFFFFu,
        starts[i],
        static_cast<std::uint32_t>(exact_sizes && streams[i].second.size() >= 4096 ? streams[i].second.size()
                                                                                   : data[i].size()));
  dir.resize(512, '\0');
  std::string file = compound_header();
  file.append(reinterpret_cast<const char*>(fat.data()), 512);
  file += dir;
  for (const auto& d : data) file += d;
  write_bytes(path, file);
}

namespace {

// Changes the byte at `offset` of `member`'s local header ("PK\3\4", name at 30) and, at
// `directory_offset`, of its directory entry ("PK\1\2", name at 46), by `change`.
template <class Change>
void change_zip_member(const std::filesystem::path& zip, const std::string& member, std::size_t offset,
                       std::size_t directory_offset, Change&& change) {
  std::string bytes;
  {
    // The inner block closes the file before the same path is written again.
    std::ifstream in(zip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  int changed = 0;
  auto in = [&](const char* magic, std::size_t at_byte, std::size_t name_at) {
    // The length 4 is passed so that exactly the signature's bytes are searched for.
    for (std::size_t at = bytes.find(magic, 0, 4); at != std::string::npos; at = bytes.find(magic, at + 4, 4)) {
      if (bytes.compare(at + name_at, member.size(), member) != 0) continue;
      change(bytes[at + at_byte]);
      ++changed;
    }
  };
  in("PK\x03\x04", offset, 30);
  in("PK\x01\x02", directory_offset, 46);
  // Exactly one local header and one directory entry must have matched; anything else throws
  // before the file is rewritten.
  if (changed != 2) throw std::runtime_error("no member " + member + " in " + zip.string());
  write_bytes(zip, bytes);
}

}  // namespace

// Flips bits in the lowest checksum byte only. Both copies change alike, so they still agree with
// each other but no longer with the data, which is left as it was.
void corrupt_stated_crc(const std::filesystem::path& zip, const std::string& member) {
  // The same CRC in the member's local header (at 14) and in its directory entry (at 16).
  change_zip_member(zip, member, 14, 16, [](char& b) { b = static_cast<char>(b ^ 0x5A); });
}

// Replaces the last character of the name with a tilde, so that a.xml becomes a.xm~. The length
// stays the same, so all offsets in the archive still hold, but a lookup by the old name finds
// nothing.
void hide_zip_member(const std::filesystem::path& zip, const std::string& member) {
  change_zip_member(zip, member, 30 + member.size() - 1, 46 + member.size() - 1, [](char& b) { b = '~'; });
}

// Unlike the xlsb records, type and length are fixed 16-bit fields, so a payload must stay below
// 65,536 bytes.
void biff_record(std::string& out, std::uint16_t type, const std::string& payload) {
  u16(out, type);
  u16(out, static_cast<std::uint32_t>(payload.size()));
  out += payload;
}

// Builds a complete number record, using format entry 0, which xls_stream defines as general.
std::string xls_number(std::uint16_t row, std::uint16_t col, double value) {
  std::string p, out;
  u16(p, row);
  u16(p, col);
  u16(p, 0);
  f64(p, value);
  biff_record(out, 0x0203, p);
  return out;
}

// Builds a formula record whose result is text, and then the record with that text. `between` is
// placed untouched between the two, so a test can check that a reader still joins them.
std::string xls_formula_text(std::uint16_t row, std::uint16_t col, const std::string& text,
                             const std::string& between) {
  std::string p, out;
  u16(p, row);
  u16(p, col);
  u16(p, 0);
  p += std::string("\0\0\0\0\0\0\xFF\xFF", 8);  // a text result, in the STRING record after
  u16(p, 0);                                    // flags
  u32(p, 0);
  u16(p, 3);  // the formula: a string constant of no characters
  p += std::string("\x17\x00\x00", 3);
  biff_record(out, 0x0006, p);
  out += between;
  std::string str;
  u16(str, static_cast<std::uint32_t>(text.size()));
  u8(str, 0);  // one byte per character
  str += text;
  biff_record(out, 0x0207, str);
  return out;
}

// Builds the workbook stream: the globals part with code page, formats and one sheet entry, then
// the sheet itself. `globals` and `sheet_records` are ready records inserted as they are.
std::string xls_stream(std::uint16_t version, const std::string& sheet_name, const std::string& globals,
                       const std::string& sheet_records, std::uint16_t code_page) {
  auto bof = [&](std::uint16_t kind) {
    std::string p;
    u16(p, version);
    u16(p, kind);
    u16(p, 0);
    u16(p, 0);
    // Version 0x0600 has a longer opening record, 16 bytes instead of 8.
    if (version == 0x0600) p.append(8, '\0');
    return p;
  };
  std::string book;
  biff_record(book, 0x0809, bof(0x0005));
  std::string cp;
  u16(cp, code_page);
  biff_record(book, 0x0042, cp);
  for (std::uint32_t format : {0u, 14u}) {  // XF 0: general, XF 1: a date
    std::string xf;
    u16(xf, 0);
    u16(xf, format);
    // The format entry is 20 bytes in version 0x0600 and 16 in the older one, including the two
    // fields above.
    xf.append(version == 0x0600 ? 16 : 12, '\0');
    biff_record(book, 0x00E0, xf);
  }
  book += globals;
  std::string sheet_entry;
  u32(sheet_entry, 0);  // the sheet's offset, set below
  u8(sheet_entry, 0);
  u8(sheet_entry, 0);
  u8(sheet_entry, static_cast<std::uint32_t>(sheet_name.size()));
  if (version == 0x0600) u8(sheet_entry, 0);  // one byte per character
  sheet_entry += sheet_name;
  // The 4 skips the record's type and length, so this is where the offset field will stand once
  // the record is appended.
  const std::size_t entry_at = book.size() + 4;
  biff_record(book, 0x0085, sheet_entry);
  biff_record(book, 0x000A, "");
  // The position of the sheet's opening record, known only now that the globals part is complete,
  // and written back into the entry.
  const std::uint32_t offset = static_cast<std::uint32_t>(book.size());
  std::memcpy(&book[entry_at], &offset, 4);
  biff_record(book, 0x0809, bof(0x0010));
  book += sheet_records;
  biff_record(book, 0x000A, "");
  return book;
}

// Builds an older stream from a list of cells: a cell with a number becomes a number record,
// otherwise its text is written. The text bytes are not converted, so they must already be in
// `code_page`.
std::string biff5_stream(const std::string& sheet_name, const std::vector<Biff5Cell>& cells, std::uint16_t code_page) {
  std::string sheet;
  for (const auto& c : cells) {
    std::string p;
    u16(p, c.row);
    u16(p, c.col);
    // Picks one of the two format entries that xls_stream writes: 1 for a date, 0 for general.
    u16(p, c.date ? 1 : 0);
    if (c.number) {
      f64(p, *c.number);
      biff_record(sheet, 0x0203, p);
    } else {
      u16(p, static_cast<std::uint32_t>(c.text.size()));
      p += c.text;
      biff_record(sheet, 0x0204, p);
    }
  }
  return xls_stream(0x0500, sheet_name, "", sheet, code_page);
}

// Falls back to the current directory when KV_SOURCE_DIR is not set, so tests then have to run
// from the source root.
std::filesystem::path fixture_dir() {
  const char* src = std::getenv("KV_SOURCE_DIR");
  return std::filesystem::path(src ? src : ".") / "tests" / "workbook" / "fixtures";
}

FxBook sample_book(bool date1904) {
  // Serials of 2024-01-01, 2024-01-01 12:00 and 1970-01-01 in the book's own date system.
  const double off = date1904 ? 1462 : 0;
  FxBook b;
  b.date1904 = date1904;
  FxSheet data{"Data", false, {}};
  // Appends a row's cells in the order given, so the calls must go from the lowest row to the
  // highest to keep the order the writers rely on.
  auto put = [&](std::uint32_t r, std::vector<std::pair<std::uint32_t, FxValue>> cells) {
    for (auto& [c, v] : cells) data.cells.push_back({r, c, std::move(v)});
  };
  put(0, {{0, FxValue::str("Name")},
          {1, FxValue::str("Count")},
          {2, FxValue::str("Price")},
          {3, FxValue::str("Active")},
          {4, FxValue::str("When")},
          {5, FxValue::str("Note")}});
  put(1, {{0, FxValue::str("alpha")},
          {1, FxValue::number(1)},
          {2, FxValue::number(2.5)},
          {3, FxValue::boolean(true)},
          {4, FxValue::date(45292 - off)},
          {5, FxValue::error("#DIV/0!")}});
  put(2, {{0, FxValue::str("beta")},
          {1, FxValue::number(2)},
          {2, FxValue::number(-3.75)},
          {3, FxValue::boolean(false)},
          {4, FxValue::datetime(45292.5 - off)},
          {5, FxValue::str("x y")}});
  // The Note column has no cell in this row, which gives readers a row shorter than the header.
  put(3, {{0, FxValue::str("alpha")},
          {1, FxValue::number(300)},
          {2, FxValue::number(0.1)},
          {3, FxValue::boolean(true)},
          {4, FxValue::date(25569 - off)}});
  b.sheets.push_back(std::move(data));
  b.sheets.push_back({"Old", true, {{0, 0, FxValue::str("stale")}}});
  // The table starts at C3 instead of A1, and each data row lacks one of its two cells, so it
  // covers leading blanks as well as gaps.
  b.sheets.push_back({"Offset",
                      false,
                      {{2, 2, FxValue::str("h1")},
                       {2, 3, FxValue::str("h2")},
                       {3, 2, FxValue::number(7)},
                       {4, 3, FxValue::str("z")}}});
  return b;
}

}  // namespace kv::test
