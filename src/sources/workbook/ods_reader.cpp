// OpenDocument spreadsheets (ods): the sheet list and each sheet's cells from
// content.xml, streamed; repeated rows and columns expanded only where they hold values.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "sources/workbook/workbook.h"
#include "sources/workbook/xml_stream.h"
#include "sources/workbook/zip_archive.h"

namespace kv::workbook {
namespace {

constexpr const char* kPrefix = "Ods error: ";
constexpr const char* kContent = "content.xml";

std::unexpected<std::string> fail(std::string msg) { return std::unexpected(kPrefix + std::move(msg)); }

const char* raw_attr(const XmlAttrs& a, std::string_view qualified) {
  for (const char** p = a.raw; p && *p; p += 2)
    if (qualified == p[0]) return p[1];
  return nullptr;
}

// Repeat counts beyond any sheet's size are held at a bound that keeps sums from wrapping.
std::uint64_t repeat_count(const char* v) {
  if (!v) return 1;
  std::uint64_t n = std::strtoull(v, nullptr, 10);
  return n == 0 ? 1 : std::min<std::uint64_t>(n, std::uint64_t{1} << 32);
}

// Copies of a repeated cell or row that hold a value cost memory without costing bytes in
// the file; one sheet may have this many of them.
constexpr std::uint64_t kMaxRepeatedCells = std::uint64_t{1} << 22;

std::string repeat_error(const std::string& sheet) {
  return std::string(kContent) + ": sheet '" + sheet + "' repeats cells holding values more than " +
         std::to_string(kMaxRepeatedCells) + " times";
}

// Walks content.xml. With `wanted` null only the sheet list is gathered;
// otherwise the cells of the named sheet go into `builder`.
struct ContentWalker {
  const std::string* wanted = nullptr;
  RangeBuilder* builder = nullptr;
  std::vector<SheetInfo> sheets;
  bool found = false;

  std::expected<void, std::string> run(const ZipArchive& zip) {
    XmlStream xml;
    std::set<std::string> hidden_styles;
    std::string style_name;
    int spreadsheet = 0, table_depth = 0, annotation = 0;
    bool in_wanted = false;
    std::uint64_t row = 0, col = 0, row_repeat = 1, repeated = 0;
    std::vector<std::pair<std::uint64_t, Cell>> row_cells;
    // Cell being read
    bool in_cell = false, cell_is_text = false, cell_is_error = false, para_seen = false;
    std::uint64_t col_repeat = 1;
    Cell cell;
    std::string text;
    std::string error;

    auto start = [&](std::string_view qname, const XmlAttrs& a) {
      if (qname == "style:style") {
        const char* n = raw_attr(a, "style:name");
        style_name = n ? n : "";
      } else if (qname == "style:table-properties") {
        const char* d = raw_attr(a, "table:display");
        if (d && std::string_view(d) == "false") hidden_styles.insert(style_name);
      } else if (qname == "office:spreadsheet") {
        ++spreadsheet;
      } else if (qname == "table:table" && spreadsheet > 0) {
        if (++table_depth != 1) return;
        SheetInfo info;
        if (const char* n = raw_attr(a, "table:name")) info.name = n;
        const char* st = raw_attr(a, "table:style-name");
        if (st && hidden_styles.contains(st)) info.visibility = Visibility::Hidden;
        in_wanted = wanted && !found && info.name == *wanted;
        if (in_wanted) found = true;
        sheets.push_back(std::move(info));
        row = 0;
      } else if (!in_wanted || table_depth != 1) {
        return;
      } else if (qname == "table:table-row") {
        row_repeat = repeat_count(raw_attr(a, "table:number-rows-repeated"));
        row_cells.clear();
        col = 0;
      } else if (qname == "table:table-cell" || qname == "table:covered-table-cell") {
        in_cell = true;
        col_repeat = repeat_count(raw_attr(a, "table:number-columns-repeated"));
        cell = Cell::empty();
        cell_is_text = cell_is_error = para_seen = false;
        text.clear();
        const char* vt = raw_attr(a, "office:value-type");
        const char* calc_vt = raw_attr(a, "calcext:value-type");
        std::string_view type = vt ? vt : "";
        if (calc_vt && std::string_view(calc_vt) == "error") {
          cell_is_error = true;
        } else if (type == "float" || type == "percentage" || type == "currency") {
          const char* v = raw_attr(a, "office:value");
          cell = Cell::make_float(v ? std::strtod(v, nullptr) : 0.0);
        } else if (type == "date") {
          const char* v = raw_attr(a, "office:date-value");
          cell = Cell::make_iso_datetime(v ? v : "");
        } else if (type == "time") {
          const char* v = raw_attr(a, "office:time-value");
          cell = Cell::make_iso_duration(v ? v : "");
        } else if (type == "boolean") {
          const char* v = raw_attr(a, "office:boolean-value");
          cell = Cell::make_bool(v && (std::string_view(v) == "true" || std::string_view(v) == "1"));
        } else if (type == "string") {
          if (const char* v = raw_attr(a, "office:string-value")) {
            cell = Cell::make_text(v);
          } else {
            cell_is_text = true;
          }
        }
      } else if (in_cell && qname == "office:annotation") {
        ++annotation;
      } else if (in_cell && annotation == 0 && (cell_is_text || cell_is_error)) {
        if (qname == "text:p" || qname == "text:h") {
          if (para_seen) text += '\n';
          para_seen = true;
          xml.text_wanted = true;
        } else if (qname == "text:s") {
          std::uint64_t n = repeat_count(raw_attr(a, "text:c"));
          text.append(static_cast<std::size_t>(std::min<std::uint64_t>(n, 65536)), ' ');
        } else if (qname == "text:tab") {
          text += '\t';
        } else if (qname == "text:line-break") {
          text += '\n';
        }
      }
    };
    auto end = [&](std::string_view qname) {
      if (qname == "office:spreadsheet") {
        --spreadsheet;
      } else if (qname == "table:table" && spreadsheet > 0) {
        if (table_depth-- == 1) {
          if (in_wanted) xml.stop();  // the wanted sheet is complete
          in_wanted = false;
        }
      } else if (!in_wanted || table_depth != 1) {
        return;
      } else if (qname == "office:annotation") {
        --annotation;
      } else if (qname == "text:p" || qname == "text:h") {
        xml.text_wanted = false;
      } else if (qname == "table:table-cell" || qname == "table:covered-table-cell") {
        in_cell = false;
        xml.text_wanted = false;
        if (cell_is_error) cell = Cell::make_error(text);
        else if (cell_is_text) cell = Cell::make_text(text);
        if (!cell.is_empty()) {
          repeated += col_repeat - 1;
          if (repeated > kMaxRepeatedCells) {
            error = repeat_error(*wanted);
            xml.stop();
            return;
          }
          // Columns past the sheet's last one are left for the builder to refuse.
          const std::uint64_t n = std::min<std::uint64_t>(col_repeat, col < kSheetColumns ? kSheetColumns - col + 1 : 1);
          for (std::uint64_t k = 0; k < n; ++k) row_cells.emplace_back(col + k, cell);
        }
        col += col_repeat;
      } else if (qname == "table:table-row") {
        if (!row_cells.empty()) {
          repeated += (row_repeat - 1) * row_cells.size();
          if (repeated > kMaxRepeatedCells) {
            error = repeat_error(*wanted);
            xml.stop();
            return;
          }
          for (std::uint64_t k = 0; k < row_repeat && !builder->failed(); ++k) {
            // Positions past the sheet's bounds reach the builder as its largest index, which it refuses.
            const auto clamp = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); };
            for (auto& [c, v] : row_cells) builder->add(clamp(row + k), clamp(c), v);
          }
          if (builder->failed()) {
            xml.stop();
            return;
          }
        }
        row += row_repeat;
      }
    };
    xml.qualified_names = true;  // ODS elements are told apart by their prefixes
    xml.on_start = start;
    xml.on_end = end;
    xml.on_text = [&](std::string_view t) { text.append(t); };

    std::string parse_error;
    auto r = zip.stream(kContent, [&](std::string_view chunk) {
      if (auto f = xml.feed(chunk, false); !f) {
        parse_error = f.error();
        return false;
      }
      return !xml.stopped();
    });
    if (!r) return std::unexpected(r.error());
    if (!parse_error.empty()) return std::unexpected(std::string(kContent) + ": " + parse_error);
    if (auto f = xml.feed({}, true); !f) return std::unexpected(std::string(kContent) + ": " + f.error());
    if (!error.empty()) return std::unexpected(error);
    return {};
  }
};

class OdsWorkbook final : public Workbook {
 public:
  explicit OdsWorkbook(ZipArchive zip) : zip_(std::move(zip)) {}

  std::expected<void, std::string> load() {
    if (!zip_.has(kContent)) return std::unexpected("no content.xml in the package");
    if (zip_.has("mimetype")) {
      auto mt = zip_.read("mimetype");
      if (mt && !mt->starts_with("application/vnd.oasis.opendocument.spreadsheet"))
        return std::unexpected("not a spreadsheet document (" + *mt + ")");
    }
    ContentWalker walker;
    if (auto r = walker.run(zip_); !r) return r;
    sheets_ = std::move(walker.sheets);
    return {};
  }

  const std::vector<SheetInfo>& sheets() const override { return sheets_; }
  bool uses_1904_dates() const override { return false; }

  std::expected<Range, std::string> read_range(std::string_view sheet_name) override {
    std::string wanted(sheet_name);
    RangeBuilder builder;
    ContentWalker walker;
    walker.wanted = &wanted;
    walker.builder = &builder;
    if (auto r = walker.run(zip_); !r) return fail(r.error());
    if (!walker.found) return fail("Worksheet '" + wanted + "' not found");
    auto range = builder.finish();
    if (!range) return fail(range.error());
    return range;
  }

 private:
  ZipArchive zip_;
  std::vector<SheetInfo> sheets_;
};

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_ods(const std::filesystem::path& path) {
  auto zip = ZipArchive::open(path);
  if (!zip) return fail(zip.error());
  auto wb = std::make_unique<OdsWorkbook>(std::move(*zip));
  if (auto r = wb->load(); !r) return fail(r.error());
  return wb;
}

}  // namespace kv::workbook
