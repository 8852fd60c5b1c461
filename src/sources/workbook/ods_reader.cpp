// OpenDocument spreadsheets (ods): the sheet list and each sheet's cells from
// content.xml, streamed; repeated rows and columns expanded only where they hold values.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "sources/workbook/cell_text.h"
#include "sources/workbook/ooxml_package.h"
#include "sources/workbook/segmented_rows.h"
#include "sources/workbook/workbook.h"
#include "sources/workbook/xml_part.h"
#include "sources/workbook/xml_scan.h"
#include "sources/workbook/zip_archive.h"

namespace kv::workbook {
namespace {

constexpr const char* kPrefix = "Ods error: ";
constexpr const char* kContent = "content.xml";

std::unexpected<std::string> fail(std::string msg) { return std::unexpected(kPrefix + std::move(msg)); }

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

// An attribute by its exact qualified name.
using AttrLookup = std::function<std::optional<std::string_view>(std::string_view qualified)>;

// The cells of one finished row of the wanted sheet, columns upwards: a cell repeated over
// columns is one run, held once.
struct CellRun {
  std::uint64_t col = 0, count = 1;
  Cell cell;
};
using RowCells = std::vector<CellRun>;

// A cell's text may grow far past the bytes that make it (a space element stands for up to
// 65,536 spaces): this much is the most one cell may hold.
constexpr std::size_t kMaxCellText = std::size_t{64} << 20;

// The elements of content.xml, in order. With `wanted` null
// only the sheet list is gathered; otherwise every finished row of the named sheet that holds
// values goes to `on_row` (sheet row, times repeated, cells), which answers false to stop.
// Each event answers false when the walk is to stop (the wanted sheet complete, or an error).
class ContentMachine {
 public:
  const std::string* wanted = nullptr;
  std::function<bool(std::uint64_t row, std::uint64_t repeat, const RowCells& cells)> on_row;
  std::vector<SheetInfo> sheets;
  EntryLimit* limit = nullptr;  // what the sheet list may hold
  // The most bytes of a cell's text that are built: a longer text is counted against the cell's
  // bound as it grows, but only its first `text_cap` bytes are made.
  std::size_t text_cap = SIZE_MAX;
  bool found = false;
  bool done = false;  // the wanted sheet is complete
  std::string error;

  bool text_wanted() const { return in_cell_ && collect_ && paragraph_ > 0 && skipped_ == 0; }
  bool in_wanted_table() const { return in_wanted_ && table_depth_ == 1; }
  // Between cells of the wanted table: a row may start a run of rows there.
  bool clean() const { return !in_cell_; }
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
    if (qname == "office:spreadsheet") {
      ++spreadsheet_;
    } else if (qname == "table:dde-links" && spreadsheet_ > 0 && table_depth_ == 0) {
      ++dde_links_;  // the tables inside are copies of other documents' data, not sheets
    } else if (dde_links_ > 0) {
      return true;
    } else if (qname == "table:table" && spreadsheet_ > 0) {
      if (++table_depth_ != 1) return true;
      SheetInfo info;
      if (auto n = attr("table:name")) info.name = std::string(*n);
      auto st = attr("table:style-name");
      if (st && hidden_styles_.contains(std::string(*st))) info.visibility = Visibility::Hidden;
      in_wanted_ = wanted && !found && info.name == *wanted;
      if (in_wanted_) found = true;
      if (limit && !limit->add(info.name.size())) return false;
      sheets.push_back(std::move(info));
      row_ = 0;
    } else if (in_cell_ && in_wanted_table()) {
      return cell_start(qname, a);
    } else if (qname == "style:style") {
      style_name_ = std::string(attr("style:name").value_or(""));
    } else if (qname == "style:table-properties") {
      auto d = attr("table:display");
      if (d && *d == "false") {
        if (limit && !limit->add(style_name_.size())) return false;
        hidden_styles_.insert(style_name_);
      }
    } else if (!in_wanted_ || table_depth_ != 1) {
      return true;
    } else if (qname == "table:table-row") {
      row_repeat_ = repeat_count(attr("table:number-rows-repeated"));
      row_cells_.clear();
      row_copies_ = 0;
      col_ = 0;
    } else if (qname == "table:table-cell" || qname == "table:covered-table-cell") {
      in_cell_ = true;
      containers_ = paragraph_ = skipped_ = 0;
      col_repeat_ = repeat_count(attr("table:number-columns-repeated"));
      cell_ = Cell::empty();
      cell_is_text_ = cell_is_error_ = shown_text_ = para_seen_ = false;
      text_.clear();
      text_size_ = 0;
      auto vt = attr("office:value-type");
      auto calc_vt = attr("calcext:value-type");
      std::string_view type = vt ? *vt : "";
      // A cell's value is its typed value; a cell without one (no value type, or a type whose
      // value is missing) is the text it shows, and empty when it shows none.
      std::optional<std::string_view> v;
      if (calc_vt && *calc_vt == "error") {
        cell_is_error_ = true;
      } else if ((type == "float" || type == "percentage" || type == "currency") && (v = attr("office:value"))) {
        double d = 0.0;
        if (!read_number(*v, d)) d = 0.0;
        cell_ = Cell::make_float(d);
      } else if (type == "date" && (v = attr("office:date-value"))) {
        cell_ = Cell::make_iso_datetime(std::string(*v));
      } else if (type == "time" && (v = attr("office:time-value"))) {
        cell_ = Cell::make_iso_duration(std::string(*v));
      } else if (type == "boolean" && (v = attr("office:boolean-value"))) {
        cell_ = Cell::make_bool(*v == "true" || *v == "1");
      } else if (type == "string") {
        if (auto given = attr("office:string-value")) {
          cell_ = Cell::make_text(std::string(*given));
        } else {
          cell_is_text_ = true;
        }
      } else {
        shown_text_ = true;
      }
      collect_ = cell_is_text_ || cell_is_error_ || shown_text_;
    }
    return true;
  }

  bool end(std::string_view qname) {
    if (qname == "office:spreadsheet") {
      --spreadsheet_;
    } else if (dde_links_ > 0) {
      if (qname == "table:dde-links") --dde_links_;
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
    } else if (in_cell_ && (skipped_ > 0 || paragraph_ > 0 || containers_ > 0)) {
      // An element inside the cell ends: one left out, one of a paragraph, or a text container.
      if (skipped_ > 0)
        --skipped_;
      else if (paragraph_ > 0)
        --paragraph_;
      else
        --containers_;
    } else if (qname == "table:table-cell" || qname == "table:covered-table-cell") {
      in_cell_ = false;
      if (cell_is_error_)
        cell_ = Cell::make_error(text_);
      else if (cell_is_text_ || (shown_text_ && text_size_ > 0))
        cell_ = Cell::make_text(text_);
      if (!cell_.is_empty()) {
        repeated_ += col_repeat_ - 1;
        if (repeated_ > kMaxRepeatedCells) {
          error = repeat_error(*wanted);
          return false;
        }
        // Columns past the sheet's last one are left for the reader to refuse.
        const std::uint64_t n =
            std::min<std::uint64_t>(col_repeat_, col_ < kSheetColumns ? kSheetColumns - col_ + 1 : 1);
        row_cells_.push_back({col_, n, std::move(cell_)});
        row_copies_ += n;
      }
      col_ += col_repeat_;
    } else if (qname == "table:table-row") {
      if (!row_cells_.empty()) {
        repeated_ += (row_repeat_ - 1) * row_copies_;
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

  bool text(std::string_view t) { return append(t); }

 private:
  // An element inside a cell. The cell's text is its own paragraphs (text:p, text:h), standing in
  // the cell or in the text containers a cell may hold (lists, sections), with what their text
  // elements hold (spans, links, fields, spaces, tabs, line breaks); paragraphs follow each other
  // on lines of their own. Everything else in a cell is left out with all it holds: annotations
  // (office:annotation), drawing shapes and frames anchored in the cell or in its text (draw:*,
  // with their own paragraphs), and any other element that is not text.
  bool cell_start(std::string_view qname, const AttrLookup& attr) {
    if (skipped_ > 0) {
      ++skipped_;
    } else if (paragraph_ > 0) {
      // Inside a paragraph only the text elements hold its text; a note's body is no part of it.
      if (!qname.starts_with("text:") || qname == "text:note-body") {
        skipped_ = 1;
        return true;
      }
      ++paragraph_;
      if (!collect_) return true;
      if (qname == "text:s")
        return append_spaces(static_cast<std::size_t>(std::min<std::uint64_t>(repeat_count(attr("text:c")), 65536)));
      if (qname == "text:tab") return append("\t");
      if (qname == "text:line-break") return append("\n");
    } else if (qname == "text:p" || qname == "text:h") {
      paragraph_ = 1;
      if (collect_ && para_seen_ && !append("\n")) return false;
      para_seen_ = true;
    } else if (qname == "text:list" || qname == "text:list-item" || qname == "text:list-header" ||
               qname == "text:section" || qname == "text:numbered-paragraph") {
      ++containers_;
    } else {
      skipped_ = 1;
    }
    return true;
  }

  // The cell's text grows by `t`: counted whole, built up to the cap.
  bool append(std::string_view t) {
    text_size_ += t.size();
    if (text_size_ > kMaxCellText) return too_long();
    if (text_.size() < text_cap) text_.append(t.substr(0, text_cap - text_.size()));
    return true;
  }
  bool append_spaces(std::size_t n) {
    text_size_ += n;
    if (text_size_ > kMaxCellText) return too_long();
    if (text_.size() < text_cap) text_.append(std::min(n, text_cap - text_.size()), ' ');
    return true;
  }

  bool too_long() {
    error = std::string(kContent) + ": sheet '" + (wanted ? *wanted : std::string()) +
            "' holds a cell text longer than " + std::to_string(kMaxCellText >> 20) + " MiB";
    return false;
  }

  std::set<std::string> hidden_styles_;
  std::string style_name_;
  int spreadsheet_ = 0, table_depth_ = 0, dde_links_ = 0;
  bool in_wanted_ = false;
  std::uint64_t row_ = 0, col_ = 0, row_repeat_ = 1, repeated_ = 0, row_copies_ = 0;
  RowCells row_cells_;
  // Cell being read
  bool in_cell_ = false, cell_is_text_ = false, cell_is_error_ = false, para_seen_ = false;
  bool shown_text_ = false;  // a cell without a typed value: its text, when it shows one
  bool collect_ = false;     // the cell's value is its text
  // Elements open inside the cell: text containers around its paragraphs, elements of the
  // paragraph being read (itself included), and elements being left out (the outermost included).
  std::uint64_t containers_ = 0, paragraph_ = 0, skipped_ = 0;
  std::uint64_t col_repeat_ = 1;
  Cell cell_;
  std::string text_;
  std::uint64_t text_size_ = 0;  // the text's whole size, of which text_ holds the first bytes
};

// Positions past the sheet's bounds reach the reader as its largest index, which it refuses.
std::uint32_t clamp32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); }

// Feeds the XML reader's events to the content machine; `around` sees each row start and end of
// the wanted table first (for the map of its rows).
template <class Around>
struct ScannedContent {
  ContentMachine& m;
  xmlscan::Scanner& scanner;
  Around& around;
  std::string scratch;
  xmlscan::Go start(std::string_view qname, std::span<const xmlscan::Attr> attrs, bool) {
    // A row inside a cell is no row of the table: the cell leaves it out.
    const bool row = qname == "table:table-row" && m.in_wanted_table() && m.clean();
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
    const bool row = qname == "table:table-row" && m.in_wanted_table() && m.clean();
    const bool table = qname == "table:table" && m.in_wanted_table();
    if (table) around.table_end(m);
    const bool go = m.end(qname);
    if (row) around.row_end(m);
    return go ? xmlscan::Go::On : xmlscan::Go::Stop;
  }
  xmlscan::Go text(std::string_view raw, bool plain) {
    if (!m.text_wanted()) return xmlscan::Go::On;
    if (plain) return m.text(raw) ? xmlscan::Go::On : xmlscan::Go::Stop;
    scratch.clear();
    xmlscan::append_text(raw, scratch);
    return m.text(scratch) ? xmlscan::Go::On : xmlscan::Go::Stop;
  }
};

// The sheet list and nothing else: the whole of content.xml read through the machine.
struct NoMap {
  bool table_start(const ContentMachine&) { return true; }
  bool row_start(const ContentMachine&) { return true; }
  void row_end(const ContentMachine&) {}
  void table_end(const ContentMachine&) {}
};

// Whether the package's manifest says its files are encrypted (a password-protected document).
bool encrypted_package(const ZipArchive& zip) {
  constexpr const char* kManifest = "META-INF/manifest.xml";
  if (!zip.has(kManifest)) return false;
  struct Manifest {
    bool encrypted = false;
    xmlscan::Go start(std::string_view name, std::span<const xmlscan::Attr>, bool) {
      if (local_of(name) != "encryption-data") return xmlscan::Go::On;
      encrypted = true;
      return xmlscan::Go::Stop;
    }
    xmlscan::Go end(std::string_view) { return xmlscan::Go::On; }
    xmlscan::Go text(std::string_view, bool) { return xmlscan::Go::On; }
  } manifest;
  (void)scan_part(zip, kManifest, manifest);  // a manifest that cannot be read says nothing
  return manifest.encrypted;
}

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
    SheetList limit(kContent);
    m.limit = &limit;
    xmlscan::Scanner scanner;  // not used by NoMap
    NoMap none;
    ScannedContent<NoMap> events{m, scanner, none, {}};
    if (auto r = scan_part(zip_, kContent, events); !r) return r;
    if (limit.failed()) return std::unexpected(limit.error());
    sheets_ = std::move(m.sheets);
    return {};
  }

  const std::vector<SheetInfo>& sheets() const override { return sheets_; }
  bool uses_1904_dates() const override { return false; }

  std::expected<std::unique_ptr<SheetRows>, std::string> open_rows(std::string_view sheet_name,
                                                                   const SheetOpen& head) override;

 private:
  ZipArchive zip_;
  std::vector<SheetInfo> sheets_;
};

// The rows of the wanted table of content.xml, mapped by a first pass.
class OdsRows final : public SegmentedRows {
 public:
  OdsRows(const ZipArchive& zip, std::string sheet, std::vector<RowSegment> segments, std::uint64_t rows_end,
          std::vector<std::string> open)
      : SegmentedRows(std::make_unique<ZipSegmentBytes>(zip, kContent, true), kContent, kPrefix, std::move(segments),
                      rows_end),
        sheet_(std::move(sheet)),
        open_(std::move(open)) {}

  std::expected<void, std::string> parse(const SheetChunk& chunk, CellSink& sink) const override {
    if (chunk.bytes.empty()) return {};
    const std::uint64_t want_first = extent_.first_row + chunk.first_row, want_end = extent_.first_row + chunk.end_row;
    const std::uint64_t col_first = window_first_col(), col_end = window_end_col();
    xmlscan::Scanner scanner(open_);
    ContentMachine m;
    m.wanted = &sheet_;
    if (sink.text_bytes() < SIZE_MAX) m.text_cap = sink.text_bytes() + 1;
    m.resume_in_table(chunk.first_number);
    m.on_row = [&](std::uint64_t row, std::uint64_t repeat, const RowCells& cells) {
      // Only the copies of a repeated row that fall in the chunk are handed on: a chunk's work
      // never grows with the repeat count.
      const std::uint64_t k_end = std::min(repeat, want_end > row ? want_end - row : 0);
      for (std::uint64_t k = want_first > row ? want_first - row : 0; k < k_end; ++k) {
        const std::uint64_t r = row + k;
        for (const auto& run : cells) {
          const CellView v = CellView::of(run.cell);
          const std::uint64_t from = std::max(run.col, col_first), to = std::min(run.col + run.count, col_end);
          for (std::uint64_t c = from; c < to; ++c) sink.cell(r - extent_.first_row, c - extent_.first_col, v);
        }
        if (sink.full()) return false;
      }
      // A row's texts may cost far more than its bytes (space elements): a sink that is full
      // ends the parse here.
      return !sink.full();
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
    if (status == xmlscan::Status::Stopped && m.error.empty() && sink.full()) return {};
    if (status != xmlscan::Status::Done || numbers.first != chunk.first_number || numbers.last != chunk.last_number)
      return std::unexpected(changed());
    return {};
  }

 private:
  std::string sheet_;
  std::vector<std::string> open_;  // the elements the rows stand in, the table innermost
};

// The first pass over content.xml up to the end of the wanted table (the rest is inflated only,
// to check the part whole): the used range, the map of the table's rows, or the first fault.
std::expected<std::unique_ptr<SheetRows>, std::string> OdsWorkbook::open_rows(std::string_view sheet_name,
                                                                              const SheetOpen& head) {
  const std::string wanted(sheet_name);
  auto inflated = zip_.inflate(kContent);
  if (!inflated) return fail(inflated.error());
  XmlPartReader inflater(std::move(*inflated));
  xmlscan::Scanner scanner;
  ContentMachine m;
  m.wanted = &wanted;
  struct Around {
    xmlscan::Scanner& scanner;
    ExtentTally tally;
    SegmentMapper map;
    std::vector<std::string> open;
    std::uint64_t base = 0;
    bool refused = false;
    // The wanted table's start tag was read: its rows' map starts right after it.
    bool table_start(const ContentMachine&) {
      open = scanner.open_elements();
      map.row_start(base + scanner.token_end(), 0, true);
      return true;
    }
    // A run of rows may start only at a row directly in the table, between cells.
    bool row_start(const ContentMachine& m) {
      map.row_start(base + scanner.token_begin(), clamp32(m.row()), scanner.depth() == open.size() + 1);
      return true;
    }
    void row_end(const ContentMachine& m) { map.row_end(base + scanner.token_end(), clamp32(m.row() - 1)); }
    void table_end(const ContentMachine& m) {
      map.row_end(base + scanner.token_begin(), clamp32(m.row() ? m.row() - 1 : 0));
    }
  } around{scanner, ExtentTally(head), {}, {}, 0, false};
  m.on_row = [&](std::uint64_t row, std::uint64_t repeat, const RowCells& cells) {
    for (std::uint64_t k = 0; k < repeat; ++k) {
      for (const auto& run : cells) {
        const CellView v = CellView::of(run.cell);
        for (std::uint64_t c = run.col; c < run.col + run.count; ++c) {
          // Cells come in sheet order here: a refusal is a bound.
          if (!around.tally.take(clamp32(row + k), clamp32(c), v, [&] { return run.cell; })) {
            around.refused = true;
            return false;
          }
        }
      }
    }
    return true;
  };
  ScannedContent<Around> events{m, scanner, around, {}};
  xmlscan::Status status = xmlscan::Status::More;
  std::uint64_t error_at = 0;
  const ReadEnd end =
      read_through(inflater, &around.map,
                   [&](const char* data, std::size_t len, bool final, std::uint64_t base, std::size_t& consumed) {
                     around.base = base;
                     status = scanner.feed(data, len, final, consumed, events);
                     if (status == xmlscan::Status::Error) error_at = base + scanner.error_at();
                     if (status == xmlscan::Status::More) return FeedStep::More;
                     if (status == xmlscan::Status::Stopped && m.done) return FeedStep::Done;
                     return status == xmlscan::Status::Done ? FeedStep::Done : FeedStep::Abandon;
                   });
  switch (end.how) {
    case ReadEnd::How::Failed:
      return fail(end.error);
    case ReadEnd::How::UnitTooLong:
      return fail(long_unit_in_part(zip_, kContent, end.at));
    case ReadEnd::How::Abandoned:
      if (around.refused) return fail(around.tally.refusal());
      if (!m.error.empty()) return fail(m.error);
      return fail(xml_error_in_part(zip_, kContent, scanner.error(), error_at));
    case ReadEnd::How::Done:
      break;
  }
  if (!m.found) return fail("Worksheet '" + wanted + "' not found");
  SheetExtent extent;
  Range head_rows;
  if (!around.tally.finish(extent, head_rows)) return fail(around.tally.refusal());
  std::uint64_t rows_end = 0;
  auto segments = around.map.finish(rows_end);
  auto rows = std::make_unique<OdsRows>(zip_, wanted, std::move(segments), rows_end, std::move(around.open));
  rows->set_result(extent, std::move(head_rows));
  return rows;
}

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_ods(const std::filesystem::path& path, env::Env& env,
                                                               const ReadLimits& limits) {
  auto zip = ZipArchive::open(path, env);
  if (!zip) return fail(zip.error());
  zip->cap_parts(limits.part_bytes);
  if (encrypted_package(*zip)) return std::unexpected(password_protected_text());
  auto wb = std::make_unique<OdsWorkbook>(std::move(*zip));
  if (auto r = wb->load(); !r) return fail(r.error());
  return wb;
}

}  // namespace kv::workbook
