// OpenDocument spreadsheets (ods): the sheet list and each sheet's cells from
// content.xml, streamed; repeated rows and columns expanded only where they hold values.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <cstdlib>
#include <map>
#include <set>

#include "sources/workbook/segmented_rows.h"
#include "sources/workbook/workbook.h"
#include "sources/workbook/xml_scan.h"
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
std::uint64_t repeat_count(std::optional<std::string_view> v) {
  if (!v) return 1;
  std::uint64_t n = std::strtoull(std::string(*v).c_str(), nullptr, 10);
  return n == 0 ? 1 : std::min<std::uint64_t>(n, std::uint64_t{1} << 32);
}

// Copies of a repeated cell or row that hold a value cost memory without costing bytes in
// the file; one sheet may have this many of them.
constexpr std::uint64_t kMaxRepeatedCells = std::uint64_t{1} << 22;

std::string repeat_error(const std::string& sheet) {
  return std::string(kContent) + ": sheet '" + sheet + "' repeats cells holding values more than " +
         std::to_string(kMaxRepeatedCells) + " times";
}

// An attribute by its exact qualified name, whichever XML reader read the element.
using AttrLookup = std::function<std::optional<std::string_view>(std::string_view qualified)>;

// The cells of one finished row of the wanted sheet: column and cell, columns upwards.
using RowCells = std::vector<std::pair<std::uint64_t, Cell>>;

// The elements of content.xml, in order, whichever XML reader reads them. With `wanted` null
// only the sheet list is gathered; otherwise every finished row of the named sheet that holds
// values goes to `on_row` (sheet row, times repeated, cells), which answers false to stop.
// Each event answers false when the walk is to stop (the wanted sheet complete, or an error).
class ContentMachine {
 public:
  const std::string* wanted = nullptr;
  std::function<bool(std::uint64_t row, std::uint64_t repeat, const RowCells& cells)> on_row;
  std::vector<SheetInfo> sheets;
  bool found = false;
  bool done = false;  // the wanted sheet is complete
  std::string error;

  bool text_wanted() const { return text_wanted_; }
  bool in_wanted_table() const { return in_wanted_ && table_depth_ == 1; }
  // Between cells of the wanted table: a row may start a run of rows there.
  bool clean() const { return !in_cell_ && annotation_ == 0 && !text_wanted_; }
  std::uint64_t row() const { return row_; }
  // A walk that starts inside the wanted table, at its row `row`.
  void resume_in_table(std::uint64_t row) {
    spreadsheet_ = 1;
    table_depth_ = 1;
    in_wanted_ = found = true;
    row_ = row;
  }

  bool start(std::string_view qname, const AttrLookup& a) {
    auto attr = [&](std::string_view q) { return a(q); };
    if (qname == "style:style") {
      style_name_ = std::string(attr("style:name").value_or(""));
    } else if (qname == "style:table-properties") {
      auto d = attr("table:display");
      if (d && *d == "false") hidden_styles_.insert(style_name_);
    } else if (qname == "office:spreadsheet") {
      ++spreadsheet_;
    } else if (qname == "table:table" && spreadsheet_ > 0) {
      if (++table_depth_ != 1) return true;
      SheetInfo info;
      if (auto n = attr("table:name")) info.name = std::string(*n);
      auto st = attr("table:style-name");
      if (st && hidden_styles_.contains(std::string(*st))) info.visibility = Visibility::Hidden;
      in_wanted_ = wanted && !found && info.name == *wanted;
      if (in_wanted_) found = true;
      sheets.push_back(std::move(info));
      row_ = 0;
    } else if (!in_wanted_ || table_depth_ != 1) {
      return true;
    } else if (qname == "table:table-row") {
      row_repeat_ = repeat_count(attr("table:number-rows-repeated"));
      row_cells_.clear();
      col_ = 0;
    } else if (qname == "table:table-cell" || qname == "table:covered-table-cell") {
      in_cell_ = true;
      col_repeat_ = repeat_count(attr("table:number-columns-repeated"));
      cell_ = Cell::empty();
      cell_is_text_ = cell_is_error_ = para_seen_ = false;
      text_.clear();
      auto vt = attr("office:value-type");
      auto calc_vt = attr("calcext:value-type");
      std::string_view type = vt ? *vt : "";
      if (calc_vt && *calc_vt == "error") {
        cell_is_error_ = true;
      } else if (type == "float" || type == "percentage" || type == "currency") {
        auto v = attr("office:value");
        cell_ = Cell::make_float(v ? std::strtod(std::string(*v).c_str(), nullptr) : 0.0);
      } else if (type == "date") {
        cell_ = Cell::make_iso_datetime(std::string(attr("office:date-value").value_or("")));
      } else if (type == "time") {
        cell_ = Cell::make_iso_duration(std::string(attr("office:time-value").value_or("")));
      } else if (type == "boolean") {
        auto v = attr("office:boolean-value");
        cell_ = Cell::make_bool(v && (*v == "true" || *v == "1"));
      } else if (type == "string") {
        if (auto v = attr("office:string-value")) {
          cell_ = Cell::make_text(std::string(*v));
        } else {
          cell_is_text_ = true;
        }
      }
    } else if (in_cell_ && qname == "office:annotation") {
      ++annotation_;
    } else if (in_cell_ && annotation_ == 0 && (cell_is_text_ || cell_is_error_)) {
      if (qname == "text:p" || qname == "text:h") {
        if (para_seen_) text_ += '\n';
        para_seen_ = true;
        text_wanted_ = true;
      } else if (qname == "text:s") {
        std::uint64_t n = repeat_count(attr("text:c"));
        text_.append(static_cast<std::size_t>(std::min<std::uint64_t>(n, 65536)), ' ');
      } else if (qname == "text:tab") {
        text_ += '\t';
      } else if (qname == "text:line-break") {
        text_ += '\n';
      }
    }
    return true;
  }

  bool end(std::string_view qname) {
    if (qname == "office:spreadsheet") {
      --spreadsheet_;
    } else if (qname == "table:table" && spreadsheet_ > 0) {
      if (table_depth_-- == 1) {
        const bool was_wanted = in_wanted_;
        in_wanted_ = false;
        if (was_wanted) {
          done = true;  // the wanted sheet is complete
          return false;
        }
      }
    } else if (!in_wanted_ || table_depth_ != 1) {
      return true;
    } else if (qname == "office:annotation") {
      --annotation_;
    } else if (qname == "text:p" || qname == "text:h") {
      text_wanted_ = false;
    } else if (qname == "table:table-cell" || qname == "table:covered-table-cell") {
      in_cell_ = false;
      text_wanted_ = false;
      if (cell_is_error_) cell_ = Cell::make_error(text_);
      else if (cell_is_text_) cell_ = Cell::make_text(text_);
      if (!cell_.is_empty()) {
        repeated_ += col_repeat_ - 1;
        if (repeated_ > kMaxRepeatedCells) {
          error = repeat_error(*wanted);
          return false;
        }
        // Columns past the sheet's last one are left for the reader to refuse.
        const std::uint64_t n = std::min<std::uint64_t>(col_repeat_, col_ < kSheetColumns ? kSheetColumns - col_ + 1 : 1);
        for (std::uint64_t k = 0; k < n; ++k) row_cells_.emplace_back(col_ + k, cell_);
      }
      col_ += col_repeat_;
    } else if (qname == "table:table-row") {
      if (!row_cells_.empty()) {
        repeated_ += (row_repeat_ - 1) * row_cells_.size();
        if (repeated_ > kMaxRepeatedCells) {
          error = repeat_error(*wanted);
          return false;
        }
        if (!on_row(row_, row_repeat_, row_cells_)) return false;
      }
      row_ += row_repeat_;
    }
    return true;
  }

  void text(std::string_view t) { text_.append(t); }

 private:
  std::set<std::string> hidden_styles_;
  std::string style_name_;
  int spreadsheet_ = 0, table_depth_ = 0, annotation_ = 0;
  bool in_wanted_ = false;
  std::uint64_t row_ = 0, col_ = 0, row_repeat_ = 1, repeated_ = 0;
  RowCells row_cells_;
  // Cell being read
  bool in_cell_ = false, cell_is_text_ = false, cell_is_error_ = false, para_seen_ = false, text_wanted_ = false;
  std::uint64_t col_repeat_ = 1;
  Cell cell_;
  std::string text_;
};

// Positions past the sheet's bounds reach the reader as its largest index, which it refuses.
std::uint32_t clamp32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); }

// Walks content.xml with expat, as the whole read and the sheet list do.
std::expected<void, std::string> walk_content(const ZipArchive& zip, ContentMachine& m) {
  XmlStream xml;
  xml.qualified_names = true;  // ODS elements are told apart by their prefixes
  xml.on_start = [&](std::string_view qname, const XmlAttrs& a) {
    const AttrLookup lookup = [&](std::string_view q) -> std::optional<std::string_view> {
      if (const char* v = raw_attr(a, q)) return std::string_view(v);
      return std::nullopt;
    };
    if (!m.start(qname, lookup)) xml.stop();
    xml.text_wanted = m.text_wanted();
  };
  xml.on_end = [&](std::string_view qname) {
    if (!m.end(qname)) xml.stop();
    xml.text_wanted = m.text_wanted();
  };
  xml.on_text = [&](std::string_view t) { m.text(t); };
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
  if (!m.error.empty()) return std::unexpected(m.error);
  return {};
}

// Feeds the strict scanner's events to the content machine; `around` sees each row start and end
// of the wanted table first (for the map of its rows).
template <class Around>
struct ScannedContent {
  ContentMachine& m;
  xmlscan::Scanner& scanner;
  Around& around;
  std::string scratch;
  xmlscan::Go start(std::string_view qname, std::span<const xmlscan::Attr> attrs, bool) {
    const bool row = qname == "table:table-row" && m.in_wanted_table();
    if (row && !around.row_start(m)) return xmlscan::Go::Odd;
    const AttrLookup lookup = [&](std::string_view q) -> std::optional<std::string_view> {
      for (const auto& a : attrs) {
        if (a.name != q) continue;
        if (a.plain) return a.value;
        scratch.clear();
        xmlscan::append_attr_value(a, scratch);
        return std::string_view(scratch);
      }
      return std::nullopt;
    };
    const bool table = qname == "table:table";
    const bool go = m.start(qname, lookup);
    if (table && m.in_wanted_table() && !around.table_start(m)) return xmlscan::Go::Odd;
    return go ? xmlscan::Go::On : xmlscan::Go::Stop;
  }
  xmlscan::Go end(std::string_view qname) {
    const bool row = qname == "table:table-row" && m.in_wanted_table();
    const bool table = qname == "table:table" && m.in_wanted_table();
    if (table) around.table_end(m);
    const bool go = m.end(qname);
    if (row) around.row_end(m);
    return go ? xmlscan::Go::On : xmlscan::Go::Stop;
  }
  xmlscan::Go text(std::string_view raw, bool plain) {
    if (!m.text_wanted()) return xmlscan::Go::On;
    if (plain) {
      m.text(raw);
    } else {
      scratch.clear();
      xmlscan::append_text(raw, scratch);
      m.text(scratch);
    }
    return xmlscan::Go::On;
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
    ContentMachine m;
    if (auto r = walk_content(zip_, m); !r) return r;
    sheets_ = std::move(m.sheets);
    return {};
  }

  const std::vector<SheetInfo>& sheets() const override { return sheets_; }
  bool uses_1904_dates() const override { return false; }

  std::expected<Range, std::string> read_range(std::string_view sheet_name) override {
    std::string wanted(sheet_name);
    RangeBuilder builder;
    ContentMachine m;
    m.wanted = &wanted;
    m.on_row = [&](std::uint64_t row, std::uint64_t repeat, const RowCells& cells) {
      for (std::uint64_t k = 0; k < repeat && !builder.failed(); ++k)
        for (const auto& [c, v] : cells) builder.add(clamp32(row + k), clamp32(c), v);
      return !builder.failed();
    };
    if (auto r = walk_content(zip_, m); !r) return fail(r.error());
    if (!m.found) return fail("Worksheet '" + wanted + "' not found");
    auto range = builder.finish();
    if (!range) return fail(range.error());
    return range;
  }

  std::expected<std::unique_ptr<SheetRows>, std::string> open_rows(std::string_view sheet_name,
                                                                   const SheetOpen& head) override;

 private:
  std::unique_ptr<SheetRows> stream_rows(const std::string& wanted, const SheetOpen& head) const;

  ZipArchive zip_;
  std::vector<SheetInfo> sheets_;
};

// The rows of the wanted table of content.xml, mapped by a first pass.
class OdsRows final : public SegmentedRows {
 public:
  OdsRows(const ZipArchive& zip, std::string sheet, std::vector<RowSegment> segments, std::uint64_t rows_end,
          std::vector<std::string> open)
      : SegmentedRows(std::make_unique<ZipSegmentBytes>(zip, kContent), kContent, kPrefix, std::move(segments), rows_end),
        sheet_(std::move(sheet)),
        open_(std::move(open)) {}

  std::expected<void, std::string> parse(const SheetChunk& chunk, CellSink& sink) const override {
    if (chunk.bytes.empty()) return {};
    const std::uint64_t want_first = extent_.first_row + chunk.first_row, want_end = extent_.first_row + chunk.end_row;
    const std::uint64_t col_first = window_first_col(), col_end = window_end_col();
    xmlscan::Scanner scanner(open_);
    ContentMachine m;
    m.wanted = &sheet_;
    m.resume_in_table(chunk.first_number);
    m.on_row = [&](std::uint64_t row, std::uint64_t repeat, const RowCells& cells) {
      for (std::uint64_t k = 0; k < repeat; ++k) {
        const std::uint64_t r = row + k;
        if (r < want_first) continue;
        if (r >= want_end) break;
        for (const auto& [c, v] : cells)
          if (c >= col_first && c < col_end) sink.cell(r - extent_.first_row, c - extent_.first_col, CellView::of(v));
      }
      return true;
    };
    struct Numbers {
      std::optional<std::uint32_t> first, last;
      bool table_start(const ContentMachine&) { return false; }
      bool row_start(const ContentMachine& m) {
        if (!first) first = clamp32(m.row());
        return true;
      }
      void row_end(const ContentMachine& m) { last = clamp32(m.row() - 1); }
      void table_end(const ContentMachine&) {}
    } numbers;
    ScannedContent<Numbers> events{m, scanner, numbers, {}};
    std::size_t consumed = 0;
    const auto status = scanner.feed(chunk.bytes.data(), chunk.bytes.size(), true, consumed, events);
    if (status != xmlscan::Status::Done || numbers.first != chunk.first_number || numbers.last != chunk.last_number)
      return std::unexpected(changed());
    return {};
  }

 private:
  std::string sheet_;
  std::vector<std::string> open_;  // the elements the rows stand in, the table innermost
};

std::expected<std::unique_ptr<SheetRows>, std::string> OdsWorkbook::open_rows(std::string_view sheet_name,
                                                                             const SheetOpen& head) {
  return streamed_or_whole(stream_rows(std::string(sheet_name), head), sheet_name);
}

// The first pass over content.xml up to the end of the wanted table: every check of the whole
// read, the used range and the map of the table's rows; null for anything the stream does not
// take (and every error).
std::unique_ptr<SheetRows> OdsWorkbook::stream_rows(const std::string& wanted, const SheetOpen& head) const {
  auto inflater = zip_.inflate(kContent);
  if (!inflater) return nullptr;
  xmlscan::Scanner scanner;
  ContentMachine m;
  m.wanted = &wanted;
  struct Around {
    xmlscan::Scanner& scanner;
    ExtentTally tally;
    SegmentMapper map;
    std::vector<std::string> open;
    std::uint64_t base = 0;
    bool odd = false;
    // The wanted table's start tag was read: its rows' map starts right after it.
    bool table_start(const ContentMachine&) {
      open = scanner.open_elements();
      map.row_start(base + scanner.token_end(), 0, true);
      return true;
    }
    // A run of rows may start only at a row directly in the table, between cells.
    bool row_start(const ContentMachine& m) {
      map.row_start(base + scanner.token_begin(), clamp32(m.row()), m.clean() && scanner.depth() == open.size() + 1);
      return true;
    }
    void row_end(const ContentMachine& m) { map.row_end(base + scanner.token_end(), clamp32(m.row() - 1)); }
    void table_end(const ContentMachine& m) { map.row_end(base + scanner.token_begin(), clamp32(m.row() ? m.row() - 1 : 0)); }
  } around{scanner, ExtentTally(head), {}, {}, 0, false};
  m.on_row = [&](std::uint64_t row, std::uint64_t repeat, const RowCells& cells) {
    for (std::uint64_t k = 0; k < repeat; ++k) {
      for (const auto& [c, v] : cells) {
        if (!around.tally.take(clamp32(row + k), clamp32(c), CellView::of(v), [&] { return v; })) {
          around.odd = true;
          return false;
        }
      }
    }
    return true;
  };
  ScannedContent<Around> events{m, scanner, around, {}};
  const bool read = read_through(*inflater, around.map, [&](const char* data, std::size_t len, bool final,
                                                            std::uint64_t base, std::size_t& consumed) {
    around.base = base;
    const auto status = scanner.feed(data, len, final, consumed, events);
    if (status == xmlscan::Status::Stopped && m.done && !around.odd) return FeedStep::Done;
    return status == xmlscan::Status::More ? FeedStep::More : FeedStep::Abandon;  // every other end: read whole
  });
  if (!read) return nullptr;
  SheetExtent extent;
  Range head_rows;
  if (!around.tally.finish(extent, head_rows)) return nullptr;  // a used range too large: the whole reader words it
  std::uint64_t rows_end = 0;
  auto segments = around.map.finish(rows_end);
  auto rows = std::make_unique<OdsRows>(zip_, wanted, std::move(segments), rows_end, std::move(around.open));
  rows->set_result(extent, std::move(head_rows));
  return rows;
}

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_ods(const std::filesystem::path& path) {
  auto zip = ZipArchive::open(path);
  if (!zip) return fail(zip.error());
  auto wb = std::make_unique<OdsWorkbook>(std::move(*zip));
  if (auto r = wb->load(); !r) return fail(r.error());
  return wb;
}

}  // namespace kv::workbook
