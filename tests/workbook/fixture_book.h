// Writes small workbooks for the reader tests and the benchmark: one model of
// sheets and cells saved as xlsx, ods or xlsb (minizip + hand-written parts).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv::test {

struct FxValue {
  enum Kind { Number, Text, InlineText, Bool, Error, Date, DateTime, Duration, IsoDate };
  Kind kind = Number;
  double num = 0;    // Number, Date, DateTime, Duration (serial); Bool (0/1)
  std::string text;  // Text, InlineText, Error ("#DIV/0!"), IsoDate (xlsx typed date text)

  static FxValue number(double v) { return {Number, v, {}}; }
  static FxValue str(std::string s) { return {Text, 0, std::move(s)}; }
  static FxValue inline_str(std::string s) { return {InlineText, 0, std::move(s)}; }
  static FxValue boolean(bool b) { return {Bool, b ? 1.0 : 0.0, {}}; }
  static FxValue error(std::string code) { return {Error, 0, std::move(code)}; }
  static FxValue date(double serial) { return {Date, serial, {}}; }
  static FxValue datetime(double serial) { return {DateTime, serial, {}}; }
  static FxValue duration(double serial) { return {Duration, serial, {}}; }
};

struct FxCell {
  std::uint32_t row, col;  // zero-based
  FxValue value;
};

struct FxSheet {
  std::string name;
  bool hidden = false;
  std::vector<FxCell> cells;  // row-major order
  bool very_hidden = false;   // xlsx and xlsb: shown by no menu (ods keeps it hidden)
};

struct FxBook {
  std::vector<FxSheet> sheets;
  bool date1904 = false;  // serials in the model are then 1904-system serials
};

// Each throws std::runtime_error when the file cannot be written.
void write_xlsx(const std::filesystem::path& path, const FxBook& book);
void write_ods(const std::filesystem::path& path, const FxBook& book);
// `sheet_parts`, when given, replaces the sheet parts' bytes (one per sheet) with records of
// the caller's, written with `xlsb_record`.
void write_xlsb(const std::filesystem::path& path, const FxBook& book,
                const std::vector<std::string>* sheet_parts = nullptr);
// Appends one xlsb record (type and size as seven-bit groups, then the payload).
void xlsb_record(std::string& out, std::uint32_t type, const std::string& payload);

// Writes a compound document (version 3, 512-byte sectors) holding these top-level streams. Each
// stream is stated at its padded size unless `exact_sizes` (then a stream of 4,096 bytes or more
// is stated at its own size, as Office writes it).
void write_compound(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& streams,
                    bool exact_sizes = false);
// Writes a compound document whose top-level stream `name` (under 4,096 bytes) is kept in the
// mini stream, as small files are, and whose `regular` streams (4,096 bytes or more, at most two)
// are kept in sectors of their own: the root entry states `root_size` as the mini stream's size,
// which may end inside the stream's last 64-byte mini sector, or lie past the root's sectors, as
// writers state it.
void write_compound_mini(const std::filesystem::path& path, const std::string& name, const std::string& bytes,
                         std::uint32_t root_size, const std::vector<std::pair<std::string, std::string>>& regular = {});
// Appends one legacy binary record (type, length, payload).
void biff_record(std::string& out, std::uint16_t type, const std::string& payload);
// Cell records of an Excel 97 sheet (cell style 0): a NUMBER; a FORMULA whose cached result is
// the text that follows it in a STRING record (`between`: records written between the two, as a
// shared formula's).
std::string xls_number(std::uint16_t row, std::uint16_t col, double value);
std::string xls_formula_text(std::uint16_t row, std::uint16_t col, const std::string& text,
                             const std::string& between = "");
// The workbook stream of an Excel 5.0/95 workbook (BIFF5) of one sheet: its strings (sheet name
// and text cells, given as bytes of `code_page`) stored as they are.
struct Biff5Cell {
  std::uint16_t row, col;
  std::string text;  // a LABEL of these bytes, when `number` is not set
  std::optional<double> number;
  bool date = false;  // the number under a date style
};
std::string biff5_stream(const std::string& sheet_name, const std::vector<Biff5Cell>& cells,
                         std::uint16_t code_page = 1252);
// The workbook stream of a one-sheet workbook of `version` (0x0500 for Excel 5.0/95, 0x0600 for
// Excel 97 and later): the globals (BOF, CODEPAGE, two cell styles: 0 general, 1 a date), the
// caller's `globals` records, the sheet entry of `sheet_name` (one byte per character), then the
// sheet's BOF, the caller's `sheet_records` and its EOF.
std::string xls_stream(std::uint16_t version, const std::string& sheet_name, const std::string& globals,
                       const std::string& sheet_records, std::uint16_t code_page = 1252);

// Changes the CRC-32 that a zip's directory states for `member`, so that its bytes no longer match.
void corrupt_stated_crc(const std::filesystem::path& zip, const std::string& member);
// Renames `member` of a zip (its local header and directory entry) to a name of the same length
// that ends in "~", so that a package names a part it no longer holds.
void hide_zip_member(const std::filesystem::path& zip, const std::string& member);

// Writes stored members into a zip whose directory keeps every size and offset in a Zip64 extra
// field (as .NET's packaging writes them); the local headers state the sizes as given.
enum class Zip64Local { Sizes, ExtraField, DataDescriptor };
void write_zip64_directory(const std::filesystem::path& path,
                           const std::vector<std::pair<std::string, std::string>>& members, Zip64Local local);

// Writes arbitrary members into a zip (for damaged-package cases), deflated, or stored when `stored`.
void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& members,
               bool stored = false);

// The folder of the committed fixtures (tests/workbook/fixtures).
std::filesystem::path fixture_dir();

// The book every format holds alike: Data (visible), Old (hidden), Offset (cells from C3).
FxBook sample_book(bool date1904 = false);

}  // namespace kv::test
