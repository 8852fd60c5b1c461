// Legacy binary workbooks (xls, xla) through FreeXL. FreeXL hands dates out as
// text already adjusted for the workbook's date system; they are turned back
// into 1900-system serials here.
#include <freexl.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "sources/workbook/biff_scan.h"
#include "sources/workbook/workbook.h"

namespace kv::workbook {
namespace {

constexpr const char* kPrefix = "Xls error: ";

std::unexpected<std::string> fail(std::string msg) { return std::unexpected(kPrefix + std::move(msg)); }

std::string describe(int rc) {
  switch (rc) {
    case FREEXL_FILE_NOT_FOUND: return "file not found";
    case FREEXL_INSUFFICIENT_MEMORY: return "out of memory";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE: return "not a compound document (invalid header)";
    case FREEXL_CFBF_READ_ERROR:
    case FREEXL_CFBF_SEEK_ERROR: return "read error";
    case FREEXL_CFBF_INVALID_SECTOR_SIZE:
    case FREEXL_CFBF_EMPTY_FAT_CHAIN:
    case FREEXL_CFBF_ILLEGAL_FAT_ENTRY:
    case FREEXL_INVALID_MINI_STREAM:
    case FREEXL_CFBF_ILLEGAL_MINI_FAT_ENTRY: return "damaged compound document";
    case FREEXL_BIFF_INVALID_BOF: return "invalid BOF record";
    case FREEXL_BIFF_INVALID_SST:
    case FREEXL_BIFF_ILLEGAL_SST_INDEX: return "invalid shared string table";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "no workbook stream";
    case FREEXL_BIFF_ILLEGAL_SHEET_INDEX: return "no such worksheet";
    case FREEXL_INVALID_CHARACTER:
    case FREEXL_UNSUPPORTED_CHARSET: return "unsupported text encoding";
    case FREEXL_CRAFTED_FILE: return "damaged or crafted file";
    default: return "error code " + std::to_string(rc);
  }
}

// "YYYY-MM-DD", "YYYY-MM-DD hh:mm:ss" or "hh:mm:ss" → 1900-system serial.
std::optional<double> text_to_serial(const char* s, int type) {
  int y = 1899, mo = 12, d = 30, h = 0, mi = 0, se = 0;
  int n = 0;
  if (type == FREEXL_CELL_DATE) n = std::sscanf(s, "%d-%d-%d", &y, &mo, &d) == 3;
  else if (type == FREEXL_CELL_DATETIME) n = std::sscanf(s, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se) == 6;
  else n = std::sscanf(s, "%d:%d:%d", &h, &mi, &se) == 3;
  if (!n) return std::nullopt;
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  auto days = (sys_days(ymd) - sys_days(year{1899} / 12 / 30)).count();
  return static_cast<double>(days) + (h * 3600.0 + mi * 60.0 + se) / 86400.0;
}

class XlsWorkbook final : public Workbook {
 public:
  ~XlsWorkbook() override {
    if (handle_) freexl_close(handle_);
  }

  std::expected<void, std::string> load(const std::filesystem::path& path) {
    int rc = freexl_open(path.c_str(), &handle_);
    if (rc != FREEXL_OK) {
      handle_ = nullptr;
      return std::unexpected(describe(rc));
    }
    unsigned int count = 0, mode = 0;
    if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) count = 0;
    if (freexl_get_info(handle_, FREEXL_BIFF_DATEMODE, &mode) == FREEXL_OK) date1904_ = mode == FREEXL_BIFF_DATEMODE_1904;
    for (unsigned short i = 0; i < count; ++i) {
      const char* name = nullptr;
      if ((rc = freexl_get_worksheet_name(handle_, i, &name)) != FREEXL_OK) return std::unexpected(describe(rc));
      sheets_.push_back({name ? name : "", Visibility::Visible});
    }
    // Visibility and boolean/error cells come from our own pass over the records;
    // when that pass cannot read the file, FreeXL's view stands.
    if (auto scan = scan_biff_workbook(path)) {
      std::vector<BiffSheet> worksheets;
      for (auto& b : *scan)
        if (b.type == 0) worksheets.push_back(std::move(b));
      if (worksheets.size() == sheets_.size()) {
        for (std::size_t i = 0; i < sheets_.size(); ++i) {
          if (worksheets[i].name != sheets_[i].name) continue;
          sheets_[i].visibility = worksheets[i].visibility == 1   ? Visibility::Hidden
                                  : worksheets[i].visibility == 2 ? Visibility::VeryHidden
                                                                  : Visibility::Visible;
        }
        typed_.resize(sheets_.size());
        for (std::size_t i = 0; i < sheets_.size(); ++i)
          if (worksheets[i].name == sheets_[i].name) typed_[i] = std::move(worksheets[i].typed_cells);
      }
    }
    return {};
  }

  const std::vector<SheetInfo>& sheets() const override { return sheets_; }
  bool uses_1904_dates() const override { return date1904_; }

  std::expected<Range, std::string> read_range(std::string_view sheet_name) override {
    std::size_t index = sheet_position(sheet_name);
    if (index == sheets_.size()) return fail("Worksheet '" + std::string(sheet_name) + "' not found");
    int rc = freexl_select_active_worksheet(handle_, static_cast<unsigned short>(index));
    if (rc != FREEXL_OK) return fail(describe(rc));
    unsigned int rows = 0;
    unsigned short cols = 0;
    if ((rc = freexl_worksheet_dimensions(handle_, &rows, &cols)) != FREEXL_OK) return fail(describe(rc));
    RangeBuilder builder;
    const auto* typed = index < typed_.size() ? &typed_[index] : nullptr;
    for (unsigned int r = 0; r < rows; ++r) {
      for (unsigned short c = 0; c < cols; ++c) {
        FreeXL_CellValue v;
        if ((rc = freexl_get_cell_value(handle_, r, c, &v)) != FREEXL_OK) return fail(describe(rc));
        Cell cell;
        switch (v.type) {
          case FREEXL_CELL_INT: cell = Cell::make_float(static_cast<double>(v.value.int_value)); break;
          case FREEXL_CELL_DOUBLE: cell = Cell::make_float(v.value.double_value); break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT: cell = Cell::make_text(v.value.text_value ? v.value.text_value : ""); break;
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME: {
            auto serial = v.value.text_value ? text_to_serial(v.value.text_value, v.type) : std::nullopt;
            cell = serial ? Cell::make_datetime(*serial, date1904_, false)
                          : Cell::make_text(v.value.text_value ? v.value.text_value : "");
            break;
          }
          default: break;
        }
        if (typed && !typed->empty()) {
          auto it = typed->find({r, c});
          if (it != typed->end()) cell = it->second;
        }
        builder.add(r, c, std::move(cell));
      }
    }
    auto range = builder.finish();
    if (!range) return fail(range.error());
    return range;
  }

 private:
  const void* handle_ = nullptr;
  std::vector<SheetInfo> sheets_;
  std::vector<std::map<std::pair<std::uint32_t, std::uint32_t>, Cell>> typed_;
  bool date1904_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_xls(const std::filesystem::path& path) {
  auto wb = std::make_unique<XlsWorkbook>();
  if (auto r = wb->load(path); !r) return fail(r.error());
  return wb;
}

}  // namespace kv::workbook
