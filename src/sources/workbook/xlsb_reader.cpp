// Binary Office Open XML workbooks (xlsb): the same zip package as xlsx, with
// workbook, shared strings, styles and sheets stored as binary records
// (a 1–2 byte type and a 1–4 byte size, each seven bits a byte).
#include <cstring>
#include <optional>
#include <unordered_map>

#include "sources/workbook/biff_records.h"
#include "sources/workbook/cell_text.h"
#include "sources/workbook/number_formats.h"
#include "sources/workbook/ooxml_package.h"
#include "sources/workbook/ooxml_text.h"
#include "sources/workbook/segmented_rows.h"
#include "sources/workbook/string_pool.h"
#include "sources/workbook/workbook.h"
#include "sources/workbook/zip_archive.h"

namespace kv::workbook {
namespace {

// Inner helpers return bare messages. The prefix goes on once, through fail() in open_rows,
// open_xlsb and open_xlsb_package, and is handed to the SegmentedRows base for the rows. Calling
// fail() further in would print it twice.
constexpr const char* kPrefix = "Xlsb error: ";
std::unexpected<std::string> fail(std::string msg) { return std::unexpected(kPrefix + std::move(msg)); }

// The values 0 to 11 have no gap, and is_cell_record relies on that with a single comparison. A
// new record type in that range would be taken for a cell.
enum Rec : std::uint32_t {
  kRowHdr = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellSt = 6,
  kCellIsst = 7,
  kFmlaString = 8,
  kFmlaNum = 9,
  kFmlaBool = 10,
  kFmlaError = 11,
  kSstItem = 19,
  kFmt = 44,
  kXf = 47,
  kCellRString = 62,
  kBeginSheetData = 145,
  kEndSheetData = 146,
  kWbProp = 153,
  kBundleSh = 156,
  kBeginCellXfs = 617,
  kEndCellXfs = 618,
};

// Bounds-checked reading of one record's payload.
struct Payload {
  std::string_view data;
  // Stays at or below data.size(), because it moves only after need() has agreed. That keeps the
  // subtraction in need() from wrapping.
  std::size_t pos = 0;
  // Once false it stays false, so callers can read several fields in a row and test it once at the
  // end.
  bool ok = true;

  // Answers `ok` rather than the result of this one test, so after one failed read the later ones
  // fail too. With 3 bytes left, u32() yields 0 without moving, and a following u8() also yields 0
  // although a byte is there.
  bool need(std::size_t n) {
    if (data.size() - pos < n) ok = false;
    return ok;
  }
  std::uint32_t u8() { return need(1) ? static_cast<unsigned char>(data[pos++]) : 0; }
  std::uint32_t u16() {
    if (!need(2)) return 0;
    std::uint32_t v = static_cast<unsigned char>(data[pos]) | (static_cast<unsigned char>(data[pos + 1]) << 8);
    pos += 2;
    return v;
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    std::uint32_t v = 0;
    // Goes from the highest byte down, so the first byte ends up lowest: 91 01 00 00 in hex gives
    // 0x191.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[pos + i]);
    pos += 4;
    return v;
  }
  double f64() {
    if (!need(8)) return 0;
    double d;
    // Copying the bytes avoids reading a double through a pointer that may not be aligned, since a
    // payload can start at any offset.
    std::memcpy(&d, data.data() + pos, 8);  // little-endian host
    pos += 8;
    return d;
  }
  // XLWideString: a 32-bit count of UTF-16 code units, then the units.
  std::string wide() {
    std::uint32_t n = u32();
    // A count of all ones stands for an absent string: the result is empty and `ok` stays true,
    // unlike a count that runs past the payload.
    if (!ok || n == 0xFFFFFFFFu) return {};
    // The count is widened before doubling, because in 32 bits 0x80000001 * 2 would wrap to 2 and
    // pass. Testing before the reserve below also keeps a false count from asking for more memory
    // than the payload justifies.
    if (!need(std::size_t{n} * 2)) return {};
    std::string out;
    out.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t u = u16();
      // The second unit is only peeked at, and pos moves past it only when it completes a pair.
      // The need() above already covers all n units, so the peek stays in bounds while i + 1 < n.
      // A unit without its partner goes to append_utf8 as it is.
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
        std::uint32_t lo = static_cast<unsigned char>(data[pos]) | (static_cast<unsigned char>(data[pos + 1]) << 8);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          pos += 2;
          ++i;
          // For the units D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        }
      }
      append_utf8(out, u);
    }
    return out;
  }
};

// Reads up to `max_bytes` seven-bit groups at p; false when the bytes end first.
bool record_varint(std::string_view buf, std::size_t& p, std::uint32_t& out, int max_bytes) {
  // Each byte gives its low seven bits, lowest group first, and a set high bit asks for another
  // byte. The bytes 91 01 in hex give 0x11 + (1 << 7) = 145, which is kBeginSheetData.
  out = 0;
  for (int i = 0; i < max_bytes; ++i) {
    if (p >= buf.size()) return false;
    auto b = static_cast<unsigned char>(buf[p++]);
    out |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return true;
  }
  // The last permitted byte ends the number even if its high bit is set. Four bytes therefore give
  // at most 28 bits, which fits a 32-bit size.
  return true;
}

// Calls on_record(type, payload, begin, end) for each whole record of `buf` until it returns
// false; answers where the records read end (a record cut short by the end of `buf` is left).
template <class F>
std::size_t each_record(std::string_view buf, bool& stopped, F&& on_record) {
  std::size_t pos = 0;
  stopped = false;
  for (;;) {
    // The header is read through a copy of pos. If the header or payload is incomplete, pos still
    // marks the start of that record, and the caller can take it up again from there.
    std::size_t p = pos;
    std::uint32_t type = 0, size = 0;
    if (!record_varint(buf, p, type, 2) || !record_varint(buf, p, size, 4)) break;
    // Written as a subtraction because p never passes buf.size(), so nothing can wrap, whatever
    // size the record claims.
    if (buf.size() - p < size) break;
    if (!on_record(type, Payload{buf.substr(p, size)}, pos, p + size)) {
      // pos is not moved here, so the answer is the start of the refused record, not its end.
      // `stopped` lets the caller tell this from running out of bytes.
      stopped = true;
      break;
    }
    pos = p + size;
  }
  return pos;
}

// "xl/worksheets/sheet1.bin: a record longer than 64 MiB, ...".
std::string long_record(const std::string& part) {
  // The shift by 20 turns the byte limit into MiB for the message.
  return part + ": a record longer than " + std::to_string(kMaxUnitBytes >> 20) + " MiB, more than any workbook holds";
}

// Walks every record of a part: `on_record(type, payload, begin, end)` (offsets in the part)
// answers false to take no more (the rest is still inflated and checked). `map`, when given, is
// told where the bytes stand. A part that ends inside a record is "truncated".
template <class F>
std::expected<void, std::string> walk_records(const ZipArchive& zip, const std::string& part, SegmentMapper* map,
                                              F&& on_record) {
  auto in = zip.inflate(part);
  if (!in) return std::unexpected(in.error());
  bool truncated = false;
  const ReadEnd end =
      read_through(*in, map, [&](const char* data, std::size_t len, bool final, std::uint64_t base, std::size_t& used) {
        bool stopped = false;
        used = each_record(std::string_view(data, len), stopped,
                           [&](std::uint32_t type, Payload p, std::size_t b, std::size_t e) {
                             // Offsets from each_record count from the start of the current
                             // buffer. Adding base makes them offsets in the whole part, which is
                             // what the row map needs.
                             return on_record(type, p, base + b, base + e);
                           });
        // Has to come before the truncation test: a refused record leaves `used` short of `len`,
        // which would otherwise look like a part cut off in the middle. A handler that stops
        // therefore counts as success here, and callers must check their own error variables
        // afterwards.
        if (stopped) return FeedStep::Done;
        if (!final) return FeedStep::More;
        // On the final buffer no more bytes can complete a record, so anything left over is a
        // record cut short.
        truncated = used != len;
        return truncated ? FeedStep::Abandon : FeedStep::Done;
      });
  switch (end.how) {
    case ReadEnd::How::Done:
      return {};
    case ReadEnd::How::Failed:
      return std::unexpected(end.error);
    case ReadEnd::How::UnitTooLong:
      return std::unexpected(long_record(part));
    case ReadEnd::How::Abandoned:
      // The callback answers Abandon for truncation only, so this case leads to the message below
      // the switch.
      break;
  }
  return std::unexpected(part + ": truncated record");
}

// The relationships of a part; a relationships part that cannot be read names nothing.
std::unordered_map<std::string, Relationship> read_rels(const ZipArchive& zip, const std::string& part) {
  // Since a failure becomes an empty map, load() falls back to the usual workbook path when the
  // package's own relationships are unreadable. If the workbook's are, it ends up listing no
  // sheets.
  auto rels = read_relationships(zip, part);
  return rels ? std::move(*rels) : std::unordered_map<std::string, Relationship>{};
}

class XlsbWorkbook final : public Workbook {
 public:
  XlsbWorkbook(ZipArchive zip, const ReadLimits& limits) : zip_(std::move(zip)), shared_(limits.shared_strings_bytes) {
    // The cap is set before load() inflates the first part.
    zip_.cap_parts(limits.part_bytes);
  }

  std::expected<void, std::string> load() {
    workbook_part_ = "xl/workbook.bin";
    for (const auto& [id, rel] : read_rels(zip_, ""))
      if (rel.type.ends_with("/officeDocument")) workbook_part_ = rel.target;
    if (!workbook_part_.ends_with(".bin") || !zip_.has(workbook_part_))
      return std::unexpected("no binary workbook part in the package");
    auto rels = read_rels(zip_, workbook_part_);
    std::string bad;
    SheetList list(workbook_part_);
    auto r =
        walk_records(zip_, workbook_part_, nullptr, [&](std::uint32_t type, Payload p, std::uint64_t, std::uint64_t) {
          if (type == kWbProp) {
            // A payload too short for the flags reads as 0 and leaves the 1904 date system off.
            date1904_ = (p.u32() & 1) != 0;
          } else if (type == kBundleSh) {
            std::uint32_t state = p.u32();
            p.u32();  // tab id
            std::string rel_id = p.wide();
            std::string name = p.wide();
            // One test covers all four reads above. It precedes the use of rel_id and name, which
            // may be empty or partial when a read failed.
            if (!p.ok) {
              bad = "damaged sheet entry";
              return false;
            }
            auto it = rels.find(rel_id);
            SheetInfo info{std::move(name), state == 1   ? Visibility::Hidden
                                            : state == 2 ? Visibility::VeryHidden
                                                         : Visibility::Visible};
            // Counted before the filter below, so sheets that end up unlisted also count towards
            // the limit. It must precede the move of `info` further down.
            if (!list.add(info, rel_id.size())) return false;
            // A sheet without a part of its own (no relationship, or one to a part the package
            // lacks) holds no cells: it is not listed.
            if (rel_id.empty() || it == rels.end() || it->second.target.empty() || !zip_.has(it->second.target))
              return true;
            // Pushed together with the part name, so one index serves both vectors. open_rows
            // depends on this pairing.
            sheets_.push_back(std::move(info));
            sheet_parts_.push_back(it->second.target);
          }
          return true;
        });
    if (!r) return std::unexpected(r.error());
    // A handler that stops the walk still gives a successful result, so its reason is picked up
    // from `bad` and `list` here.
    if (!bad.empty()) return std::unexpected(bad);
    if (list.failed()) return std::unexpected(list.error());
    // Only the part names are noted. The parts are read on the first open_rows, so listing the
    // sheets does not pay for them.
    for (const auto& [id, rel] : rels) {
      if (rel.type.ends_with("/sharedStrings")) shared_part_ = rel.target;
      if (rel.type.ends_with("/styles")) styles_part_ = rel.target;
    }
    return {};
  }

  const std::vector<SheetInfo>& sheets() const override { return sheets_; }
  bool uses_1904_dates() const override { return date1904_; }

  std::expected<std::unique_ptr<SheetRows>, std::string> open_rows(std::string_view sheet_name,
                                                                   const SheetOpen& head) override;

  // Row headers have type 0 and pass this test as well, so callers must deal with kRowHdr first.
  static bool is_cell_record(std::uint32_t type) { return type <= kFmlaError || type == kCellRString; }

  // The cell of a cell record (not a row header) and its column; false with `bad` set on the
  // faults the reader words. Text goes into `text` unless it is a shared string.
  bool cell_of_record(std::uint32_t type, Payload& p, const std::string& part, std::uint32_t& col, CellView& cell,
                      std::string& text, std::string& bad) const {
    // Cell records open with the column and then a 32-bit word whose low 24 bits are the style.
    // The mask drops the top byte: 0x01000005 gives style 5.
    col = p.u32();
    std::uint32_t style = p.u32() & 0xFFFFFFu;
    cell = CellView{};
    auto text_cell = [&](std::string s) {
      // The string is moved into the caller's buffer before cell.text is set from it, since `s`
      // ends with this call. The caller must use the cell before decoding the next one into the
      // same buffer.
      text = std::move(s);
      cell.kind = CellKind::Text;
      cell.text = text;
    };
    switch (type) {
      case kCellRk:
        cell = CellView::of(number_cell(rk_number(p.u32()), style));
        break;
      case kCellReal:
      // A formula record holds its cached result where a plain cell holds its value, so both share
      // one branch. The formula bytes after it are not read.
      case kFmlaNum:
        cell = CellView::of(number_cell(p.f64(), style));
        break;
      case kCellError:
      case kFmlaError: {
        text = cell_error_text(p.u8());
        cell.kind = CellKind::Error;
        cell.text = text;
        break;
      }
      case kCellBool:
      case kFmlaBool:
        cell.kind = CellKind::Bool;
        cell.integer = p.u8() != 0 ? 1 : 0;
        break;
      case kCellSt:
      case kFmlaString:
        text_cell(p.wide());
        break;
      case kCellRString:
        p.u8();  // rich-text flags
        text_cell(p.wide());
        break;
      case kCellIsst: {
        std::uint32_t i = p.u32();
        // The index is tested only after a good read. A short payload reads as 0 and must be
        // reported as damage, not as string 0 or as an index out of range.
        if (p.ok && i >= shared_.size()) {
          bad = "shared string index " + std::to_string(i) + " out of range";
          return false;
        }
        if (p.ok) {
          cell.kind = CellKind::Text;
          cell.text = shared_[i];
        }
        break;
      }
      default:
        break;  // blank
    }
    // Covers the column, the style and the value at once, as a failed read anywhere above leaves
    // `ok` false.
    if (!p.ok) {
      bad = "damaged cell record in " + part;
      return false;
    }
    return true;
  }

 private:
  Cell number_cell(double v, std::uint32_t style) const { return styles_.number_cell(v, style, date1904_); }

  // Loaded once; a failure is kept and answered again.
  std::expected<void, std::string> load_shared() {
    // load_shared_parts appends to shared_ and to the format list, so a second run would add every
    // entry again. Keeping the result, good or bad, rules that out.
    if (!shared_loaded_) shared_loaded_ = load_shared_parts();
    return *shared_loaded_;
  }

  std::expected<void, std::string> load_shared_parts() {
    // A workbook without this part is accepted and leaves the pool empty. A shared string cell
    // then fails the range check in cell_of_record.
    if (!shared_part_.empty() && zip_.has(shared_part_)) {
      shared_.expect(zip_.stated_size(shared_part_));
      std::string bad;
      auto r =
          walk_records(zip_, shared_part_, nullptr, [&](std::uint32_t type, Payload p, std::uint64_t, std::uint64_t) {
            if (type != kSstItem) return true;
            p.u8();  // rich-text and phonetic flags
            // Items are added in file order, and their position in the pool is the index that
            // kCellIsst cells carry. Skipping one would shift the text of all later cells.
            std::string text = p.wide();
            if (!p.ok)
              bad = "damaged shared string";
            else if (!shared_.add(text))
              bad = shared_part_ + ": " + shared_.too_large();
            return bad.empty();
          });
      if (!r) return r;
      if (!bad.empty()) return std::unexpected(bad);
    }
    if (!styles_part_.empty() && zip_.has(styles_part_)) {
      bool in_xfs = false;
      StyleLimit limit(styles_part_);
      auto r =
          walk_records(zip_, styles_part_, nullptr, [&](std::uint32_t type, Payload p, std::uint64_t, std::uint64_t) {
            if (type == kFmt) {
              std::uint32_t id = p.u16();
              std::string code = p.wide();
              if (!limit.add(code.size())) return false;
              // A damaged format record is passed over without failing the load. If an id comes
              // twice, the later code replaces the earlier one.
              if (p.ok) styles_.custom_codes[id] = code;
            } else if (type == kBeginCellXfs) {
              in_xfs = true;
            } else if (type == kEndCellXfs) {
              in_xfs = false;
            } else if (type == kXf && in_xfs) {
              if (!limit.add(0)) return false;
              // Read only to step over its two bytes to the number format id.
              p.u16();  // parent
              styles_.xf_format_ids.push_back(p.u16());
            }
            return true;
          });
      if (!r) return r;
      if (limit.failed()) return std::unexpected(limit.error());
      // Reached only once the whole styles part has been read within its limit.
      styles_.finish();
    }
    return {};
  }

  // Every cell of a part whose cells are not in sheet order (or stand before any row), held in
  // memory.
  std::expected<Range, std::string> collect(const std::string& part) const {
    RangeBuilder builder;
    bool in_data = false;
    // Cells standing before any row header are placed in row 0.
    std::uint32_t row = 0;
    std::string bad, text;
    auto r = walk_records(zip_, part, nullptr, [&](std::uint32_t type, Payload p, std::uint64_t, std::uint64_t) {
      if (type == kBeginSheetData)
        in_data = true;
      else if (type == kEndSheetData)
        return false;
      if (!in_data) return true;
      // Must precede the cell test below, which would also accept a row header.
      if (type == kRowHdr) {
        row = p.u32();
        return true;
      }
      if (!is_cell_record(type)) return true;
      std::uint32_t col = 0;
      CellView cell;
      if (!cell_of_record(type, p, part, col, cell, text, bad)) return false;
      builder.add(row, col, cell.to_cell());
      return true;
    });
    if (!r) return std::unexpected(r.error());
    if (!bad.empty()) return std::unexpected(bad);
    return builder.finish();
  }

  ZipArchive zip_;
  std::string workbook_part_, shared_part_, styles_part_;
  std::vector<SheetInfo> sheets_;
  // Entry i is the part of sheets_[i].
  std::vector<std::string> sheet_parts_;
  bool date1904_ = false;
  // Empty until the first load, after which it holds either success or the error to repeat.
  std::optional<std::expected<void, std::string>> shared_loaded_;
  StringPool shared_;
  StyleTable styles_;
};

// The rows of an xlsb sheet part, mapped by a first pass over its records.
class XlsbRows final : public SegmentedRows {
 public:
  XlsbRows(const XlsbWorkbook& book, const ZipArchive& zip, const std::string& part, std::vector<RowSegment> segments,
           std::uint64_t rows_end)
      : SegmentedRows(std::make_unique<ZipSegmentBytes>(zip, part), part, kPrefix, std::move(segments), rows_end),
        book_(book),
        part_(part) {}

  std::expected<void, std::string> parse(const SheetChunk& chunk, CellSink& sink) const override {
    if (chunk.bytes.empty()) return {};
    // Chunk rows count from the first used row, while record rows count from the top of the sheet.
    // With first_row 2, chunk rows 10 to 20 become sheet rows 12 to 22, the end not included.
    const std::uint64_t want_first = extent_.first_row + chunk.first_row, want_end = extent_.first_row + chunk.end_row;
    const std::uint64_t col_first = window_first_col(), col_end = window_end_col();
    std::uint32_t row = 0;
    std::optional<std::uint32_t> first, last;
    std::string text, bad;
    bool fault = false, stopped = false;
    const std::size_t used =
        each_record(chunk.bytes, stopped, [&](std::uint32_t type, Payload p, std::size_t, std::size_t) {
          if (type == kRowHdr) {
            row = p.u32();
            // The first and last row numbers met are kept for the comparison with the chunk's own
            // numbers at the end.
            if (!first) first = row;
            last = row;
            return true;
          }
          // Rows outside the wanted range are dropped before decoding, although their headers
          // still count for first and last.
          if (!XlsbWorkbook::is_cell_record(type) || row < want_first || row >= want_end) return true;
          std::uint32_t col = 0;
          CellView cell;
          // The assignment inside the negation records the fault and answers false, which stops
          // the walk.
          if (!first || !book_.cell_of_record(type, p, part_, col, cell, text, bad)) return !(fault = true);
          if (col >= col_first && col < col_end && cell.kind != CellKind::Empty)
            sink.cell(row - extent_.first_row, col - extent_.first_col, cell);
          return true;
        });
    // The first pass accepted these same bytes. A decoding fault, leftover bytes or different
    // first or last row numbers therefore mean the data no longer matches the map, and `bad` is
    // not reported.
    if (fault || stopped || used != chunk.bytes.size() || first != chunk.first_number || last != chunk.last_number)
      return std::unexpected(changed());
    return {};
  }

 private:
  const XlsbWorkbook& book_;
  std::string part_;
};

// The first pass over a sheet part's records: the checks, the used range and the map of its
// rows; a part whose cells are not in sheet order is collected instead.
std::expected<std::unique_ptr<SheetRows>, std::string> XlsbWorkbook::open_rows(std::string_view sheet_name,
                                                                               const SheetOpen& head) {
  std::size_t index = sheet_position(sheet_name);
  if (index == sheets_.size()) return fail("Worksheet '" + std::string(sheet_name) + "' not found");
  const std::string& part = sheet_parts_[index];
  if (part.empty() || !zip_.has(part)) return fail("Worksheet '" + std::string(sheet_name) + "' has no data part");
  // Has to come before the walk, since decoding cells checks shared string indexes and looks up
  // number formats.
  if (auto r = load_shared(); !r) return fail(r.error());
  ExtentTally tally(head);
  SegmentMapper map;
  // `odd` is not an error: it marks a part that cannot be mapped row by row and sends it to
  // collect().
  bool in_data = false, have_row = false, odd = false;
  std::uint32_t row = 0;
  // End of the last record seen inside the sheet data. It goes back to 0 when the data is closed
  // properly, so the last row is not ended a second time after the walk.
  std::uint64_t last_end = 0;
  std::string text, bad;
  auto r = walk_records(zip_, part, &map, [&](std::uint32_t type, Payload p, std::uint64_t b, std::uint64_t e) {
    if (type == kBeginSheetData) {
      in_data = true;
    } else if (type == kEndSheetData) {
      if (have_row) map.row_end(b);
      last_end = 0;
      return false;
    }
    if (!in_data) return true;
    last_end = e;
    if (type == kRowHdr) {
      const std::uint32_t number = p.u32();
      // Rows numbered upwards within the sheet's bounds, as every writer writes them.
      if (number >= kSheetRows || (have_row && number <= row)) return !(odd = true);
      // A row runs up to the start of the next header. With headers at offsets 100 and 180, the
      // first row covers bytes 100 to 180, including any non-cell records between them.
      if (have_row) map.row_end(b);
      map.row_start(b, number, true);
      row = number;
      have_row = true;
      return true;
    }
    if (!is_cell_record(type)) return true;
    if (!have_row) return !(odd = true);
    std::uint32_t col = 0;
    CellView cell;
    if (!cell_of_record(type, p, part, col, cell, text, bad)) return false;
    // Blank cells that carry only a style do not reach the tally, so they cannot widen the used
    // range.
    if (cell.kind == CellKind::Empty) return true;
    if (!tally.take(row, col, cell, [&] { return cell.to_cell(); })) {
      // The tally refuses in two ways: with a message, which is an error for the user, or without
      // one, in which case the part is collected instead.
      if (!tally.refusal().empty())
        bad = tally.refusal();
      else
        odd = true;
      return false;
    }
    return true;
  });
  if (!r) return fail(r.error());
  if (!bad.empty()) return fail(bad);
  if (odd) {
    // Reads the part again from its start, as the walk above stopped at the first cell or row out
    // of order.
    auto range = collect(part);
    if (!range) return fail(range.error());
    return rows_of_range(std::move(*range));
  }
  if (have_row && last_end) map.row_end(last_end);  // the part ended without closing its sheet data
  SheetExtent extent;
  Range head_rows;
  if (!tally.finish(extent, head_rows)) return fail(tally.refusal());
  std::uint64_t rows_end = 0;
  auto segments = map.finish(rows_end);
  // The rows keep a reference to this workbook, so the caller must hold on to it while reading
  // them.
  auto rows = std::make_unique<XlsbRows>(*this, zip_, part, std::move(segments), rows_end);
  rows->set_result(extent, std::move(head_rows));
  return rows;
}

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_xlsb(const std::filesystem::path& path, env::Env& env,
                                                                const ReadLimits& limits) {
  auto zip = ZipArchive::open(path, env);
  if (!zip) return fail(zip.error());
  return open_xlsb_package(std::move(*zip), limits);
}

std::expected<std::unique_ptr<Workbook>, std::string> open_xlsb_package(ZipArchive zip, const ReadLimits& limits) {
  // Built on the heap and handed out by pointer, so its address stays fixed for the rows that
  // refer to it.
  auto wb = std::make_unique<XlsbWorkbook>(std::move(zip), limits);
  if (auto r = wb->load(); !r) return fail(r.error());
  return wb;
}

}  // namespace kv::workbook
