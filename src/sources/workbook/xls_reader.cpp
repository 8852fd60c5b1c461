// Legacy binary workbooks (xls, xla): Excel 97 and later (BIFF8) and Excel 5.0/95 (BIFF5). The
// compound document's workbook stream, its global records (sheets, shared strings, number
// formats, cell styles, date system, code page) and each worksheet's cell records. Numbers take
// the date judgement of their cell style as in the other readers; BIFF5's 8-bit strings are read
// in the workbook's code page. A workbook encrypted or obfuscated with Excel's default password
// is decrypted in memory as it is loaded (biff_decrypt.h).
#include <cstring>
#include <optional>

#include "sources/workbook/biff_decrypt.h"
#include "sources/workbook/biff_records.h"
#include "sources/workbook/cell_text.h"
#include "sources/workbook/code_page.h"
#include "sources/workbook/compound_file.h"
#include "sources/workbook/number_formats.h"
#include "sources/workbook/segmented_rows.h"
#include "sources/workbook/string_pool.h"
#include "sources/workbook/workbook.h"

namespace kv::workbook {
namespace {

constexpr const char* kPrefix = "Xls error: ";
std::unexpected<std::string> fail(std::string msg) { return std::unexpected(kPrefix + std::move(msg)); }

enum : std::uint16_t {
  kEof = 0x000A,
  kDateMode = 0x0022,
  kFilePass = 0x002F,
  kCodePage = 0x0042,
  kBoundSheet = 0x0085,
  kXf = 0x00E0,
  kSst = 0x00FC,
  kString = 0x0207,
  kFormat = 0x041E,
  kBof = 0x0809,
};
constexpr std::uint32_t kBiff8 = 0x0600;
constexpr std::uint32_t kBiff5 = 0x0500;
constexpr std::uint32_t kGlobals = 0x0005;

// How a cell record lays out its cell. The "2" forms are Excel 2.1's, with three bytes of cell
// attributes (the low six bits of the first: the cell style) where later forms keep a 16-bit
// cell style; programs still write some of them into Excel 5.0/95 and 97 workbooks.
enum class CellLayout {
  Blank2,
  Integer2,
  Number2,
  Label2,
  BoolErr2,
  Blank,
  MulBlank,
  Number,
  Rk,
  MulRk,
  Label,
  RString,
  LabelSst,
  BoolErr,
  Formula
};

// Every cell record an Excel 5.0/95 or 97 sheet may hold, the older forms included. A sheet
// record of another type holds no cell; one of these that cannot be read fails the sheet.
struct CellRecordKind {
  std::uint16_t type;
  const char* name;
  CellLayout layout;
};
constexpr CellRecordKind kCellRecords[] = {
    {0x0001, "BLANK", CellLayout::Blank2},     {0x0002, "INTEGER", CellLayout::Integer2},
    {0x0003, "NUMBER", CellLayout::Number2},   {0x0004, "LABEL", CellLayout::Label2},
    {0x0005, "BOOLERR", CellLayout::BoolErr2}, {0x0006, "FORMULA", CellLayout::Formula},
    {0x00BD, "MULRK", CellLayout::MulRk},      {0x00BE, "MULBLANK", CellLayout::MulBlank},
    {0x00D6, "RSTRING", CellLayout::RString},  {0x00FD, "LABELSST", CellLayout::LabelSst},
    {0x0201, "BLANK", CellLayout::Blank},      {0x0203, "NUMBER", CellLayout::Number},
    {0x0204, "LABEL", CellLayout::Label},      {0x0205, "BOOLERR", CellLayout::BoolErr},
    {0x0206, "FORMULA", CellLayout::Formula},  {0x027E, "RK", CellLayout::Rk},
    {0x0406, "FORMULA", CellLayout::Formula},
};

const CellRecordKind* cell_record(std::uint16_t type) {
  for (const auto& k : kCellRecords)
    if (k.type == type) return &k;
  return nullptr;
}

std::string record_name(const CellRecordKind& k) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string code = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) code += hex[(k.type >> shift) & 0xF];
  return std::string(k.name) + " record (" + code + ")";
}

struct SheetEntry {
  SheetInfo info;
  std::uint32_t offset = 0;  // where the sheet's records begin in the stream
};

// Why a workbook could not be loaded: a fault in the reader's words, or a password.
struct LoadError {
  std::string text;
  bool password = false;
};

class XlsWorkbook final : public Workbook {
 public:
  explicit XlsWorkbook(const ReadLimits& limits) : shared_(limits.shared_strings_bytes) {}

  std::expected<void, LoadError> load(const CompoundFile& cf) {
    auto stream = cf.stream({"Workbook", "Book"});
    if (!stream) return std::unexpected(LoadError{stream.error()});
    stream_ = std::move(*stream);

    BiffRecords records(stream_);
    BiffRecord rec;
    if (!records.next(rec) || rec.type != kBof) return std::unexpected(LoadError{"invalid BOF record"});
    {
      BiffReader r(rec);
      std::uint32_t version = r.u16(), kind = r.u16();
      if (version != kBiff8 && version != kBiff5)
        return std::unexpected(LoadError{
            "only Excel 5.0/95 and later workbooks (BIFF5, BIFF8) can be read; this one is an older version"});
      biff5_ = version == kBiff5;
      if (kind != kGlobals) return std::unexpected(LoadError{"invalid BOF record"});
    }
    std::uint32_t code_page = 1252;
    std::vector<std::pair<std::uint32_t, std::string>> formats;  // BIFF5: decoded once the code page is known
    bool encrypted = false;
    bool read_encrypted = false;  // a record whose body would be encrypted was read before FILEPASS
    while (records.next(rec) && rec.type != kEof) {
      BiffReader r(rec);
      if (rec.type != kFilePass && !biff_record_in_the_clear(rec.type) && r.left() > 0) read_encrypted = true;
      switch (rec.type) {
        case kFilePass: {
          if (encrypted)
            return std::unexpected(LoadError{"the workbook holds more than one encryption record (FILEPASS)"});
          if (read_encrypted)
            return std::unexpected(LoadError{"the encryption record (FILEPASS) comes after records it encrypts"});
          // The records from here on are read as they are decrypted in place (same size).
          auto opened = decrypt_biff_stream(stream_, std::string(rec.parts.front()), biff5_);
          if (!opened) return std::unexpected(LoadError{opened.error().text, opened.error().password});
          encrypted = true;
          break;
        }
        case kDateMode:
          date1904_ = r.u16() == 1;
          break;
        case kCodePage:
          code_page = r.u16();
          break;
        case kFormat: {
          std::uint32_t id = r.u16();
          std::string code = biff5_ ? r.bytes(r.u8()) : r.unicode_string();
          if (r.ok) formats.emplace_back(id, std::move(code));
          break;
        }
        case kXf: {
          r.u16();  // font
          std::uint32_t format = r.u16();
          styles_.xf_format_ids.push_back(r.ok ? format : 0);
          break;
        }
        case kSst: {
          if (biff5_) break;
          r.u32();  // total references
          r.u32();  // unique strings (a claim: the strings themselves are counted)
          while (r.ok && r.left() > 0) {
            std::string s = r.rich_extended_string();
            if (r.ok && !shared_.add(s)) return std::unexpected(LoadError{shared_.too_large()});
          }
          if (!r.ok) return std::unexpected(LoadError{"damaged shared string table"});
          break;
        }
        case kBoundSheet: {
          SheetEntry sheet;
          sheet.offset = r.u32();
          std::uint32_t state = r.u8(), type = r.u8();
          sheet.info.name = biff5_ ? r.bytes(r.u8()) : r.short_unicode_string();
          if (!r.ok) return std::unexpected(LoadError{"damaged sheet entry"});
          if (type != 0) break;  // charts, macro sheets and modules hold no cells
          state &= 3;
          sheet.info.visibility = state == 1   ? Visibility::Hidden
                                  : state == 2 ? Visibility::VeryHidden
                                               : Visibility::Visible;
          entries_.push_back(std::move(sheet));
          break;
        }
        default:
          break;
      }
    }
    text_ = CodePageText::open(code_page);
    if (biff5_ && !text_) return std::unexpected(LoadError{text_.error()});
    for (auto& [id, code] : formats) {
      auto decoded = biff5_ ? text_->decode(code) : std::move(code);
      if (!decoded) return std::unexpected(LoadError{"the workbook holds a number format that " + text_->not_mapped()});
      styles_.custom_codes[id] = std::move(*decoded);
    }
    for (auto& e : entries_) {
      if (biff5_) {
        auto decoded = text_->decode(e.info.name);
        if (!decoded) return std::unexpected(LoadError{"the workbook holds a sheet name that " + text_->not_mapped()});
        e.info.name = std::move(*decoded);
      }
      sheets_.push_back(e.info);
    }
    styles_.finish();
    return {};
  }

  const std::vector<SheetInfo>& sheets() const override { return sheets_; }
  bool uses_1904_dates() const override { return date1904_; }

  std::expected<std::unique_ptr<SheetRows>, std::string> open_rows(std::string_view sheet_name,
                                                                   const SheetOpen& head) override;

  // Where the sheet's records start, past its BOF.
  std::expected<std::size_t, std::string> sheet_start(std::size_t index, std::string_view sheet_name) const {
    BiffRecords records(stream_, entries_[index].offset);
    BiffRecord rec;
    if (!records.next(rec) || rec.type != kBof)
      return std::unexpected("Worksheet '" + std::string(sheet_name) + "' has no data at its recorded position");
    return records.position();
  }

  // Walks a sheet's records in `stream` from `from` (past its BOF, or where a row starts) to its
  // EOF or the stream's end, calling cell(row, col, cell, begin, end) for every cell that holds
  // something with where its records begin and end (a formula's text result: from its FORMULA
  // record to the STRING record after it, so that a walk started at `begin` reads the cell
  // again); `cell` returns false to stop. The error names the cell record that could not be read.
  template <class F>
  std::expected<void, std::string> walk_cells(std::string_view stream, std::size_t from, std::string_view sheet_name,
                                              F&& cell) const {
    BiffRecords records(stream, from);
    BiffRecord rec;
    int depth = 1;
    bool pending_text = false;  // a formula whose text result follows in a STRING record
    std::uint32_t pending_row = 0, pending_col = 0;
    std::size_t pending_begin = 0;  // where that formula's record begins
    while (depth > 0 && records.next(rec)) {
      if (rec.type == kBof) ++depth;
      if (rec.type == kEof) --depth;
      if (depth != 1) continue;  // embedded charts carry their own substreams
      const std::size_t end = records.position();
      BiffReader r(rec);
      if (rec.type == kString) {
        if (!pending_text) continue;
        pending_text = false;
        auto text = string_of(r);
        if (!r.ok) return std::unexpected(damaged(sheet_name, "STRING record (0x0207)", pending_row, pending_col));
        if (!text) return std::unexpected(not_mapped(sheet_name, pending_row, pending_col));
        if (!text->empty() && !cell(pending_row, pending_col, text_cell(std::move(*text)), pending_begin, end))
          return {};
        continue;
      }
      const CellRecordKind* kind = cell_record(rec.type);
      if (!kind) continue;
      pending_text = false;
      const std::uint32_t row = r.u16(), col = r.u16();
      if (!r.ok) return std::unexpected(damaged(sheet_name, record_name(*kind), std::nullopt, std::nullopt));
      std::uint32_t xf = 0;
      switch (kind->layout) {
        case CellLayout::Blank2:
        case CellLayout::Integer2:
        case CellLayout::Number2:
        case CellLayout::Label2:
        case CellLayout::BoolErr2:
          xf = r.u8() & 0x3F;
          r.skip(2);
          break;
        default:
          xf = r.u16();
          break;
      }
      Cell value;
      switch (kind->layout) {
        case CellLayout::Blank2:
        case CellLayout::Blank:
          break;
        case CellLayout::MulBlank:
          // Cell styles for the columns from `col` on, then the last column.
          if (r.ok && r.left() < 2) r.ok = false;
          break;
        case CellLayout::MulRk: {
          // Pairs of cell style and RK value for the columns from `col` on, then the last column.
          if (r.ok && r.left() < 4 + 2) r.ok = false;
          for (std::uint32_t c = col; r.ok && r.left() >= (c == col ? 4u : 6u) + 2; ++c) {
            const std::uint32_t style = c == col ? xf : r.u16();
            const double number = rk_number(r.u32());
            if (r.ok && !cell(row, c, number_cell(number, style), rec.offset, end)) return {};
          }
          break;
        }
        case CellLayout::Integer2:
          value = number_cell(r.u16(), xf);
          break;
        case CellLayout::Number2:
        case CellLayout::Number:
          value = number_cell(r.f64(), xf);
          break;
        case CellLayout::Rk:
          value = number_cell(rk_number(r.u32()), xf);
          break;
        case CellLayout::Label2: {
          std::string bytes = r.bytes(r.u8());
          if (!r.ok) break;
          if (!text_) return std::unexpected(text_.error());
          auto text = text_->decode(bytes);
          if (!text) return std::unexpected(not_mapped(sheet_name, row, col));
          value = text_cell(std::move(*text));
          break;
        }
        case CellLayout::Label:
        case CellLayout::RString: {
          auto text = string_of(r);
          if (r.ok && !text) return std::unexpected(not_mapped(sheet_name, row, col));
          if (text) value = text_cell(std::move(*text));
          break;
        }
        case CellLayout::LabelSst: {
          const std::uint32_t i = r.u32();
          if (r.ok && i >= shared_.size())
            return std::unexpected("shared string index " + std::to_string(i) + " out of range");
          if (r.ok) value = text_cell(std::string(shared_[i]));
          break;
        }
        case CellLayout::BoolErr2:
        case CellLayout::BoolErr: {
          const std::uint32_t v = r.u8(), is_error = r.u8();
          value = is_error ? Cell::make_error(cell_error_text(v)) : Cell::make_bool(v != 0);
          break;
        }
        case CellLayout::Formula: {
          // The cached result: a double, or a tagged value marked by 0xFFFF in its top bytes.
          std::uint32_t b[8];
          for (auto& v : b) v = r.u8();
          if (!r.ok) break;
          if (b[6] == 0xFF && b[7] == 0xFF) {
            if (b[0] == 0) {
              pending_text = true;
              pending_row = row;
              pending_col = col;
              pending_begin = rec.offset;
            } else if (b[0] == 1) {
              value = Cell::make_bool(b[2] != 0);
            } else if (b[0] == 2) {
              value = Cell::make_error(cell_error_text(b[2]));
            }  // 3: an empty text, which holds nothing
          } else {
            std::uint64_t bits = 0;
            for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
            double d;
            std::memcpy(&d, &bits, sizeof d);
            value = number_cell(d, xf);
          }
          break;
        }
      }
      if (!r.ok) return std::unexpected(damaged(sheet_name, record_name(*kind), row, col));
      if (value.is_empty()) continue;
      if (!cell(row, col, std::move(value), rec.offset, end)) return {};
    }
    return {};
  }

 private:
  static std::string damaged(std::string_view sheet_name, const std::string& record, std::optional<std::uint32_t> row,
                             std::optional<std::uint32_t> col) {
    const std::string where = row ? " at row " + std::to_string(*row + 1) + ", column " + std::to_string(*col + 1) : "";
    return "worksheet '" + std::string(sheet_name) + "' holds a damaged " + record + where;
  }

  std::string not_mapped(std::string_view sheet_name, std::uint32_t row, std::uint32_t col) const {
    return "worksheet '" + std::string(sheet_name) + "' holds a text at row " + std::to_string(row + 1) + ", column " +
           std::to_string(col + 1) + " that " + text_->not_mapped();
  }

  // An empty text holds nothing: it neither shows nor widens the used range.
  static Cell text_cell(std::string s) { return s.empty() ? Cell::empty() : Cell::make_text(std::move(s)); }

  // The text of a LABEL, RSTRING or STRING record: 16-bit count, then the characters (BIFF8 with
  // a flags byte, which an empty text may leave out; BIFF5 as bytes of the code page, none when
  // they hold a byte the code page does not map).
  std::optional<std::string> string_of(BiffReader& r) const {
    if (!biff5_) return r.unicode_string();
    const std::uint32_t count = r.u16();
    std::string bytes = r.bytes(count);
    return r.ok ? text_->decode(bytes) : std::string();
  }

  Cell number_cell(double v, std::uint32_t xf) const { return styles_.number_cell(v, xf, date1904_); }

  std::string stream_;
  std::vector<SheetInfo> sheets_;
  std::vector<SheetEntry> entries_;
  StringPool shared_;
  StyleTable styles_;
  bool date1904_ = false;
  bool biff5_ = false;
  // The workbook's 8-bit texts; an Excel 97 workbook needs it only for the one-byte LABEL form.
  std::expected<CodePageText, std::string> text_;
};

// The workbook stream is held in memory: the segments' bytes are copied from it.
class StreamBytes final : public SegmentBytes {
 public:
  explicit StreamBytes(std::string_view stream) : stream_(stream) {}
  bool append(std::uint64_t from, std::size_t size, std::string& out) override {
    if (from > stream_.size() || stream_.size() - from < size) return false;
    out.append(stream_.substr(from, size));
    return true;
  }

 private:
  std::string_view stream_;
};

// The rows of an xls sheet, mapped by a first pass over its records.
class XlsRows final : public SegmentedRows {
 public:
  XlsRows(const XlsWorkbook& book, std::string_view stream, std::string sheet, std::vector<RowSegment> segments,
          std::uint64_t rows_end)
      : SegmentedRows(std::make_unique<StreamBytes>(stream), "worksheet '" + sheet + "'", kPrefix, std::move(segments),
                      rows_end),
        book_(book),
        sheet_(std::move(sheet)) {}

  std::expected<void, std::string> parse(const SheetChunk& chunk, CellSink& sink) const override {
    if (chunk.bytes.empty()) return {};
    const std::uint64_t want_first = extent_.first_row + chunk.first_row, want_end = extent_.first_row + chunk.end_row;
    const std::uint64_t col_first = window_first_col(), col_end = window_end_col();
    std::optional<std::uint32_t> first, last;
    auto r = book_.walk_cells(
        chunk.bytes, 0, sheet_, [&](std::uint32_t row, std::uint32_t col, Cell cell, std::size_t, std::size_t) {
          if (!first) first = row;
          last = row;
          if (row >= want_first && row < want_end && col >= col_first && col < col_end && !cell.is_empty())
            sink.cell(row - extent_.first_row, col - extent_.first_col, CellView::of(cell));
          return true;
        });
    if (!r || first != chunk.first_number || last != chunk.last_number) return std::unexpected(changed());
    return {};
  }

 private:
  const XlsWorkbook& book_;
  std::string sheet_;
};

std::expected<std::unique_ptr<SheetRows>, std::string> XlsWorkbook::open_rows(std::string_view sheet_name,
                                                                              const SheetOpen& head) {
  std::size_t index = sheet_position(sheet_name);
  if (index == sheets_.size()) return fail("Worksheet '" + std::string(sheet_name) + "' not found");
  auto from = sheet_start(index, sheet_name);
  if (!from) return fail(from.error());
  // The first pass: the used range and the map of the rows. Rows come upwards in every file
  // a spreadsheet program writes; the cells of one that does otherwise are collected whole.
  ExtentTally tally(head);
  SegmentMapper map;
  map.set_base(stream_.data(), 0);
  std::optional<std::uint32_t> row_now;
  std::size_t last_end = 0;
  bool odd = false;
  std::string refused;
  auto r = walk_cells(stream_, *from, sheet_name,
                      [&](std::uint32_t row, std::uint32_t col, Cell cell, std::size_t begin, std::size_t end) {
                        if (row != row_now) {
                          if (row_now && (row < *row_now || row >= kSheetRows)) return !(odd = true);
                          if (row_now) map.row_end(begin);
                          map.row_start(begin, row, true);
                          row_now = row;
                        }
                        last_end = end;
                        if (!cell.is_empty() && !tally.take(row, col, CellView::of(cell), [&] { return cell; })) {
                          if (!tally.refusal().empty())
                            refused = tally.refusal();
                          else
                            odd = true;
                          return false;
                        }
                        return true;
                      });
  if (!r) return fail(r.error());
  if (!refused.empty()) return fail(refused);
  if (odd) {
    RangeBuilder builder;
    auto all = walk_cells(stream_, *from, sheet_name,
                          [&](std::uint32_t row, std::uint32_t col, Cell cell, std::size_t, std::size_t) {
                            builder.add(row, col, std::move(cell));
                            return true;
                          });
    if (!all) return fail(all.error());
    auto range = builder.finish();
    if (!range) return fail(range.error());
    return rows_of_range(std::move(*range));
  }
  SheetExtent extent;
  Range head_rows;
  if (!tally.finish(extent, head_rows)) return fail(tally.refusal());
  if (row_now) map.row_end(last_end);
  std::uint64_t rows_end = 0;
  auto segments = map.finish(rows_end);
  auto rows = std::make_unique<XlsRows>(*this, stream_, std::string(sheet_name), std::move(segments), rows_end);
  rows->set_result(extent, std::move(head_rows));
  return rows;
}

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_xls(const std::filesystem::path& path, env::Env& env,
                                                               const ReadLimits& limits) {
  return open_xls_document(CompoundFile::read(path, env), limits);
}

std::expected<std::unique_ptr<Workbook>, std::string> open_xls_document(
    const std::expected<CompoundFile, std::string>& document, const ReadLimits& limits) {
  if (!document) return fail(document.error());
  auto wb = std::make_unique<XlsWorkbook>(limits);
  if (auto r = wb->load(*document); !r) {
    if (r.error().password) return std::unexpected(password_protected_text());
    return fail(r.error().text);
  }
  return wb;
}

}  // namespace kv::workbook
