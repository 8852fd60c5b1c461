// Legacy binary workbooks (xls, xla; Excel 97 and later, BIFF8): the compound
// document's workbook stream, its global records (sheets, shared strings,
// number formats, cell styles, date system) and each worksheet's cell records.
// Numbers take the date judgement of their cell style as in the other readers.
#include <cstring>
#include <fstream>
#include <iterator>

#include "sources/workbook/biff_records.h"
#include "sources/workbook/cell_text.h"
#include "sources/workbook/compound_file.h"
#include "sources/workbook/number_formats.h"
#include "sources/workbook/string_pool.h"
#include "sources/workbook/workbook.h"

namespace kv::workbook {
namespace {

constexpr const char* kPrefix = "Xls error: ";
std::unexpected<std::string> fail(std::string msg) { return std::unexpected(kPrefix + std::move(msg)); }

enum : std::uint16_t {
  kFormula = 0x0006, kEof = 0x000A, kDateMode = 0x0022, kFilePass = 0x002F, kBoundSheet = 0x0085,
  kMulRk = 0x00BD, kRString = 0x00D6, kXf = 0x00E0, kSst = 0x00FC, kLabelSst = 0x00FD, kNumber = 0x0203,
  kLabel = 0x0204, kBoolErr = 0x0205, kString = 0x0207, kRk = 0x027E, kFormat = 0x041E, kBof = 0x0809,
};
constexpr std::uint32_t kBiff8 = 0x0600;
constexpr std::uint32_t kGlobals = 0x0005;

struct SheetEntry {
  SheetInfo info;
  std::uint32_t offset = 0;  // where the sheet's records begin in the stream
};

class XlsWorkbook final : public Workbook {
 public:
  std::expected<void, std::string> load(std::string bytes) {
    auto cf = CompoundFile::open(std::move(bytes));
    if (!cf) return std::unexpected(cf.error());
    auto stream = cf->stream({"Workbook", "Book"});
    if (!stream) return std::unexpected(stream.error());
    stream_ = std::move(*stream);

    BiffRecords records(stream_);
    BiffRecord rec;
    if (!records.next(rec) || rec.type != kBof) return std::unexpected("invalid BOF record");
    {
      BiffReader r(rec);
      std::uint32_t version = r.u16(), kind = r.u16();
      if (version != kBiff8) {
        return std::unexpected("only Excel 97 and later workbooks (BIFF8) can be read; this one is an older version");
      }
      if (kind != kGlobals) return std::unexpected("invalid BOF record");
    }
    while (records.next(rec) && rec.type != kEof) {
      BiffReader r(rec);
      switch (rec.type) {
        case kFilePass: return std::unexpected("the workbook is encrypted");
        case kDateMode: date1904_ = r.u16() == 1; break;
        case kFormat: {
          std::uint32_t id = r.u16();
          std::string code = r.unicode_string();
          if (r.ok) styles_.custom_codes[id] = std::move(code);
          break;
        }
        case kXf: {
          r.u16();  // font
          std::uint32_t format = r.u16();
          styles_.xf_format_ids.push_back(r.ok ? format : 0);
          break;
        }
        case kSst: {
          r.u32();  // total references
          r.u32();  // unique strings (a claim: the strings themselves are counted)
          while (r.ok && r.left() > 0) {
            std::string s = r.rich_extended_string();
            if (r.ok) shared_.add(s);
          }
          if (!r.ok) return std::unexpected("damaged shared string table");
          break;
        }
        case kBoundSheet: {
          SheetEntry sheet;
          sheet.offset = r.u32();
          std::uint32_t state = r.u8(), type = r.u8();
          sheet.info.name = r.short_unicode_string();
          if (!r.ok) return std::unexpected("damaged sheet entry");
          if (type != 0) break;  // charts, macro sheets and modules hold no cells
          state &= 3;
          sheet.info.visibility = state == 1 ? Visibility::Hidden : state == 2 ? Visibility::VeryHidden : Visibility::Visible;
          sheets_.push_back(sheet.info);
          entries_.push_back(std::move(sheet));
          break;
        }
        default: break;
      }
    }
    styles_.finish();
    return {};
  }

  const std::vector<SheetInfo>& sheets() const override { return sheets_; }
  bool uses_1904_dates() const override { return date1904_; }

  std::expected<Range, std::string> read_range(std::string_view sheet_name) override {
    std::size_t index = sheet_position(sheet_name);
    if (index == sheets_.size()) return fail("Worksheet '" + std::string(sheet_name) + "' not found");
    BiffRecords records(stream_, entries_[index].offset);
    BiffRecord rec;
    if (!records.next(rec) || rec.type != kBof)
      return fail("Worksheet '" + std::string(sheet_name) + "' has no data at its recorded position");
    RangeBuilder builder;
    int depth = 1;
    bool pending_text = false;  // a formula whose text result follows in a STRING record
    std::uint32_t pending_row = 0, pending_col = 0;
    std::string bad;
    while (depth > 0 && records.next(rec)) {
      if (rec.type == kBof) ++depth;
      if (rec.type == kEof) --depth;
      if (depth != 1) continue;  // embedded charts carry their own substreams
      BiffReader r(rec);
      if (rec.type == kString) {
        std::string text = r.unicode_string();
        if (pending_text && r.ok) builder.add(pending_row, pending_col, text_cell(std::move(text)));
        pending_text = false;
        continue;
      }
      if (rec.type == kMulRk) {
        std::uint32_t row = r.u16(), col = r.u16();
        while (r.ok && r.left() >= 8) {
          std::uint32_t xf = r.u16();
          builder.add(row, col++, number_cell(rk_number(r.u32()), xf));
        }
        pending_text = false;
        continue;
      }
      if (rec.type != kLabelSst && rec.type != kLabel && rec.type != kRString && rec.type != kRk &&
          rec.type != kNumber && rec.type != kBoolErr && rec.type != kFormula)
        continue;
      pending_text = false;
      std::uint32_t row = r.u16(), col = r.u16(), xf = r.u16();
      Cell cell;
      switch (rec.type) {
        case kLabelSst: {
          std::uint32_t i = r.u32();
          if (r.ok && i >= shared_.size()) {
            bad = "shared string index " + std::to_string(i) + " out of range";
            break;
          }
          if (r.ok) cell = text_cell(std::string(shared_[i]));
          break;
        }
        case kLabel:
        case kRString: cell = text_cell(r.unicode_string()); break;
        case kRk: cell = number_cell(rk_number(r.u32()), xf); break;
        case kNumber: cell = number_cell(r.f64(), xf); break;
        case kBoolErr: {
          std::uint32_t value = r.u8(), is_error = r.u8();
          cell = is_error ? Cell::make_error(cell_error_text(value)) : Cell::make_bool(value != 0);
          break;
        }
        case kFormula: {
          // The cached result: a double, or a tagged value marked by 0xFFFF in its top bytes.
          std::uint32_t b[8];
          for (auto& v : b) v = r.u8();
          if (!r.ok) break;
          if (b[6] == 0xFF && b[7] == 0xFF) {
            if (b[0] == 0) {
              pending_text = true;
              pending_row = row;
              pending_col = col;
            } else if (b[0] == 1) {
              cell = Cell::make_bool(b[2] != 0);
            } else if (b[0] == 2) {
              cell = Cell::make_error(cell_error_text(b[2]));
            }  // 3: an empty text, which holds nothing
          } else {
            std::uint64_t bits = 0;
            for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
            double d;
            std::memcpy(&d, &bits, sizeof d);
            cell = number_cell(d, xf);
          }
          break;
        }
        default: break;
      }
      if (!bad.empty()) return fail(bad);
      if (!r.ok) return fail("damaged cell record in worksheet '" + std::string(sheet_name) + "'");
      builder.add(row, col, std::move(cell));
    }
    auto range = builder.finish();
    if (!range) return fail(range.error());
    return range;
  }

 private:
  // An empty text holds nothing: it neither shows nor widens the used range.
  static Cell text_cell(std::string s) { return s.empty() ? Cell::empty() : Cell::make_text(std::move(s)); }

  Cell number_cell(double v, std::uint32_t xf) const { return styles_.number_cell(v, xf, date1904_); }

  std::string stream_;
  std::vector<SheetInfo> sheets_;
  std::vector<SheetEntry> entries_;
  StringPool shared_;
  StyleTable styles_;
  bool date1904_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_xls(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read the file");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read the file");
  auto wb = std::make_unique<XlsWorkbook>();
  if (auto r = wb->load(std::move(bytes)); !r) return fail(r.error());
  return wb;
}

}  // namespace kv::workbook
