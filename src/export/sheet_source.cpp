// The worksheet source of the exports: the workbook opened, the sheet chosen and its range read,
// the column window and the rows fixed before the keys; then the range's rows as texts.

#include <atomic>
#include <unordered_map>

#include "export/export_report.h"
#include "export/export_setup.h"
#include "export/output_cells.h"
#include "export/sheet_source.h"
#include "filter/header_index.h"
#include "sources/workbook/column_window.h"
#include "sources/workbook/workbook.h"
#include "telemetry/log.h"

namespace kv::exporter {

namespace {

using namespace steps;

// A text at least this long that a part already holds (the same bytes where the reader handed
// them before: one shared string named by many cells, one repeated cell) is viewed again rather
// than copied.
constexpr std::size_t kViewAgainBytes = std::size_t{64} << 10;

// The texts of one part of a block, kept once in the block: `arena` holds their bytes, `spans`
// where each field's text lies in it (offset, size; row by row, the window's columns each).
struct PartTexts {
  std::string arena;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // The long texts the arena holds, by where the reader handed them: (pointer, size) to offset.
  struct Where {
    const char* data;
    std::size_t size;
    bool operator==(const Where&) const = default;
  };
  struct WhereHash {
    std::size_t operator()(const Where& w) const noexcept {
      return std::hash<const void*>()(w.data) ^ (std::hash<std::size_t>()(w.size) * 0x9e3779b97f4a7c15ull);
    }
  };
  std::unordered_map<Where, std::size_t, WhereHash> long_texts;

  void clear() {
    arena.clear();
    spans.clear();
    long_texts.clear();
  }
  // Where `text` lies in the arena: appended, or found there from an earlier cell.
  std::size_t keep(std::string_view text) {
    if (text.size() >= kViewAgainBytes) {
      const Where w{text.data(), text.size()};
      if (auto it = long_texts.find(w);
          it != long_texts.end() && std::string_view(arena).substr(it->second, text.size()) == text)
        return it->second;
      long_texts.insert_or_assign(w, arena.size());
    }
    const std::size_t at = arena.size();
    arena.append(text);
    return at;
  }
  // Back to the arena as it was at `size` bytes: what came later is forgotten.
  void truncate(std::size_t size) {
    arena.resize(size);
    std::erase_if(long_texts, [&](const auto& e) { return e.second >= size; });
  }
};

// The texts of a part of a chunk's rows in the window's columns, as the export writes them, from
// the range row `first_row` on. Every text taken is counted in `in_flight` (the texts of every
// block's part not yet released) as the cells come; a row that would take that count past
// `budget` is given back whole and the part ends before it, unless the part is `in_turn` (its
// block's turn in the order has come) and has no row yet: such a part always takes a row.
class ChunkTexts final : public workbook::CellSink {
 public:
  // `slots`: where each range column from `first_col` on stands among the window's `columns`
  // (-1: a column between them that the window leaves out).
  ChunkTexts(PartTexts& texts, std::size_t columns, const std::vector<std::int64_t>& slots, std::uint64_t first_row,
             std::uint64_t first_col, std::size_t budget, std::atomic<std::uint64_t>& in_flight, bool in_turn)
      : texts_(texts),
        columns_(columns),
        slots_(slots),
        first_row_(first_row),
        first_col_(first_col),
        budget_(budget),
        in_flight_(in_flight),
        in_turn_(in_turn) {
    texts_.clear();
  }

  void cell(std::uint64_t row, std::uint64_t col, const workbook::CellView& v) override {
    if (row < first_row_ || row >= stop_) return;
    const std::uint64_t at_col = col - first_col_;
    if (at_col >= slots_.size() || slots_[at_col] < 0) return;
    const auto slot = static_cast<std::size_t>(slots_[at_col]);
    if (row != row_) {
      // A new row: the one before it is the part's.
      taken_ += row_bytes_;
      had_row_ = had_row_ || row_ != UINT64_MAX;
      row_ = row;
      row_bytes_ = 0;
      row_arena_ = texts_.arena.size();
    }
    std::string made;
    std::string_view text;
    switch (v.kind) {
      case workbook::CellKind::Text:
      case workbook::CellKind::DateTimeIso:
      case workbook::CellKind::DurationIso:
        text = v.text;
        break;
      default: {
        workbook::CellView plain = v;
        plain.text = {};  // only text kinds carry their text into the export
        made = excel_cell_text(plain.to_cell());
        text = made;
      }
    }
    const std::size_t at = row - first_row_;
    row_bytes_ += text.size();
    if (row_bytes_ > kSheetRowTextBytes) {
      // No part may take the row: the rows before it are the part's, and the export ends at it.
      too_large_ = true;
      give_back(row, at);
      return;
    }
    if (taken_ + row_bytes_ > reserved_ && !reserve(taken_ + row_bytes_ - reserved_)) {
      // The row would take the texts in flight past the budget: the part ends before it.
      give_back(row, at);
      return;
    }
    if (texts_.spans.size() < (at + 1) * columns_) texts_.spans.resize((at + 1) * columns_, {0, 0});
    texts_.spans[at * columns_ + slot] = {texts_.keep(text), text.size()};
  }
  bool full() const override { return stop_ != UINT64_MAX; }
  // The part ended before a row that holds more text than a row may (`kSheetRowTextBytes`).
  bool row_too_large() const { return too_large_; }

  // The range row the part ends before (`end` when it took every row to the chunk's end), with
  // the part's fields viewed in `rows`; the bytes the part counts in flight go to `held`.
  std::uint64_t finish(std::uint64_t end, SourceRows& rows, std::uint64_t& held) {
    const std::uint64_t stop = std::min(stop_, end);
    const std::size_t count = stop - first_row_;
    held = taken_ + row_bytes_;
    in_flight_.fetch_sub(reserved_ - held, std::memory_order_relaxed);  // what was counted and not used
    texts_.spans.resize(count * columns_, {0, 0});
    rows.fields.resize(texts_.spans.size());
    for (std::size_t i = 0; i < texts_.spans.size(); ++i)
      rows.fields[i] = std::string_view(texts_.arena).substr(texts_.spans[i].first, texts_.spans[i].second);
    rows.starts.resize(count + 1);
    for (std::size_t i = 0; i <= count; ++i) rows.starts[i] = i * columns_;
    return stop;
  }

 private:
  // Counts `need` more bytes in flight, in steps so that the decodes on other threads seldom meet
  // at the count: false (and nothing counted) when they would pass the budget, unless the part
  // may take them.
  bool reserve(std::uint64_t need) {
    const std::uint64_t step = std::max(need, kCountStep);
    std::uint64_t now = in_flight_.fetch_add(step, std::memory_order_relaxed) + step;
    if (now > budget_ && step > need)
      now = in_flight_.fetch_sub(step - need, std::memory_order_relaxed) - (step - need);
    else
      need = step;
    const bool fits = now <= budget_ || (!had_row_ && in_turn_);
    if (fits)
      reserved_ += need;
    else
      in_flight_.fetch_sub(need, std::memory_order_relaxed);
    return fits;
  }
  static constexpr std::uint64_t kCountStep = 64 << 10;

  // The row the cells are at (`at` in the part) is given back whole, and the part ends before it.
  void give_back(std::uint64_t row, std::size_t at) {
    in_flight_.fetch_sub(reserved_ - taken_, std::memory_order_relaxed);
    reserved_ = taken_;
    row_bytes_ = 0;
    texts_.truncate(row_arena_);
    texts_.spans.resize(std::min(texts_.spans.size(), at * columns_));
    stop_ = row;
  }

  PartTexts& texts_;
  std::size_t columns_;
  const std::vector<std::int64_t>& slots_;
  std::uint64_t first_row_, first_col_;
  std::size_t budget_;
  std::atomic<std::uint64_t>& in_flight_;
  bool in_turn_;
  std::uint64_t row_ = UINT64_MAX;  // the row the cells are at
  std::size_t row_arena_ = 0;       // the arena's size where that row began
  std::uint64_t row_bytes_ = 0;     // its texts so far
  std::uint64_t taken_ = 0;         // the texts of the part's rows before it
  std::uint64_t reserved_ = 0;      // what the part counts in flight: at least its texts
  bool had_row_ = false;            // a row before it holds a cell
  bool too_large_ = false;
  std::uint64_t stop_ = UINT64_MAX;
};

// A block of the export: one chunk of the sheet's rows, inflated by the read and parsed into
// texts by the decode, one part at a time from `next_row` on.
struct SheetBlock final : SourceBlock {
  workbook::SheetChunk chunk;
  std::uint64_t next_row = 0;
  std::uint64_t order = 0;  // the chunk's place among the sheet's chunks
  bool decoded = false;     // a part of the chunk was decoded: the next is decoded in the block's turn
  std::uint64_t held = 0;   // what the last part counts in the source's texts in flight
  PartTexts texts;
};

// The window's rows of a sheet, streamed chunk by chunk through the engine's pipeline: the read
// takes the next chunk off the part (in order), the decode parses it on the pool. The texts of
// every block in flight share one budget: a block whose turn has not come takes only what fits in
// it (maybe no row: its rows then follow in a later part, in its turn); the block whose turn has
// come takes at least one row, so the export always goes on and never waits.
class SheetRowSource final : public RowSource {
 public:
  SheetRowSource(std::unique_ptr<workbook::Workbook> book, std::unique_ptr<workbook::SheetRows> rows,
                 workbook::ColumnWindow window, std::size_t text_budget)
      : book_(std::move(book)),
        rows_(std::move(rows)),
        window_(std::move(window)),
        slots_(window_.slots()),
        shown_(filter::unique_header_names(window_.headers).names),
        text_budget_(text_budget) {}
  // The columns earlier versions listed (a header, or a value in the top rows); the window's
  // columns after them hold values further down and are past the header: an export that leaves
  // them out counts their values in its warning.
  std::span<const std::string> header_texts() const override {
    return std::span<const std::string>(window_.headers).first(window_.named);
  }
  // The columns after them, which hold values further down, are past the header.
  std::optional<std::size_t> position_past_header(std::string_view name) const override {
    for (std::size_t p = window_.named; p < shown_.size(); ++p)
      if (shown_[p] == name) return p;
    return std::nullopt;
  }
  std::optional<std::string> name_past_header(std::size_t position) const override {
    if (position < window_.named || position >= shown_.size()) return std::nullopt;
    return shown_[position];
  }
  std::size_t listed_columns() const override { return shown_.size(); }
  PastHeaderWording past_header_wording() const override {
    return {"the sheet's",
            "Earlier versions did not list the columns whose values lie below a sheet's first rows; the source's "
            "editor lists them now: tick them there, then export again."};
  }
  std::unique_ptr<SourceBlock> new_block() const override { return std::make_unique<SheetBlock>(); }

  std::expected<bool, std::string> read(SourceBlock& block, std::size_t max_rows) override {
    auto& b = static_cast<SheetBlock&>(block);
    release(b);
    b.rows.clear();
    b.texts.clear();
    // An arena grown far past the budget (by rows the block took in its turn) is not kept for the
    // slot's next block.
    if (b.texts.arena.capacity() > 2 * std::max(text_budget_, kSheetBlockTextBytes)) std::string().swap(b.texts.arena);
    b.next_row = UINT64_MAX;  // nothing to decode unless a chunk is read
    b.order = read_++;
    b.decoded = false;
    if (done_) return false;
    workbook::ChunkLimits limits;
    limits.rows = max_rows;
    auto more = rows_->next_chunk(b.chunk, limits);
    if (!more) {
      // A sheet that cannot be read on as it was first read ends the export after the rows before.
      b.rows.failure = std::move(more.error());
      done_ = true;
      return true;
    }
    if (!*more) {
      done_ = true;
      return false;
    }
    b.rows.count = b.chunk.end_row - b.chunk.first_row;
    b.next_row = b.chunk.first_row;
    return true;
  }

  void decode(SourceBlock& block) const override {
    auto& b = static_cast<SheetBlock&>(block);
    release(b);
    b.rows.more = false;
    b.rows.fields.clear();
    b.rows.starts.clear();
    if (b.next_row >= b.chunk.end_row) {
      b.rows.count = 0;
      b.rows.starts.push_back(0);
      return;
    }
    // A later part is decoded only once the part before it is written: the block's turn has come.
    const bool in_turn = b.decoded || b.order == written_.load(std::memory_order_acquire);
    b.decoded = true;
    ChunkTexts texts(b.texts, window_.columns.size(), slots_, b.next_row,
                     window_.columns.empty() ? 0 : window_.columns.front(), text_budget_, in_flight_, in_turn);
    if (auto r = rows_->parse(b.chunk, texts); !r) {
      // None of the part's rows is written; the export ends with the failure.
      texts.finish(b.next_row, b.rows, b.held);
      b.rows.count = 0;
      b.rows.failure = std::move(r.error());
      return;
    }
    const std::uint64_t stop = texts.finish(b.chunk.end_row, b.rows, b.held);
    b.rows.count = stop - b.next_row;
    b.next_row = stop;
    b.rows.more = stop < b.chunk.end_row;
    if (texts.row_too_large()) {
      // The rows before it are written; the export ends at the row, naming the bound.
      b.rows.failure = "the row holds more than " + std::to_string(kSheetRowTextBytes >> 20) +
                       " MiB of text in the exported columns, more than one row of an export may hold";
      b.rows.more = false;
      b.next_row = b.chunk.end_row;
    }
  }

  void written(const SourceBlock& block) override {
    const auto& b = static_cast<const SheetBlock&>(block);
    if (!b.rows.more) written_.store(b.order + 1, std::memory_order_release);
  }

 private:
  // The block's last part no longer counts in flight: its texts are being replaced.
  void release(SheetBlock& b) const {
    in_flight_.fetch_sub(b.held, std::memory_order_relaxed);
    b.held = 0;
  }

  std::unique_ptr<workbook::Workbook> book_;
  std::unique_ptr<workbook::SheetRows> rows_;
  workbook::ColumnWindow window_;
  std::vector<std::int64_t> slots_;  // the window's columns by range column (ColumnWindow::slots)
  std::vector<std::string> shown_;   // the window's headers as the preview names them
  std::size_t text_budget_;
  bool done_ = false;
  std::uint64_t read_ = 0;  // chunks read (producer only)
  // Shared by the decodes of every block: the texts of the parts not yet released, and how many
  // blocks have been written whole (the next block's turn).
  mutable std::atomic<std::uint64_t> in_flight_{0};
  std::atomic<std::uint64_t> written_{0};
};

class SheetSetup final : public SourceSetupOf<SheetSource> {
 public:
  SheetSetup(const SheetSource& source, const ExportRequest& request, const services::View& services,
             const ExportTuning& tuning, const ProgressSink& progress)
      : SourceSetupOf(source, request, services, tuning, progress) {
    kind_ = sheet_kind();
  }

  std::expected<void, ExportError> prepare() override {
    const std::string& out = request_.output.path;
    const auto& protection = request_.protection;
    telemetry::debug_log([] { return std::string("🚀 Starting streaming Excel export"); });
    telemetry::debug_log([&] { return "📁 Input: " + source_.path; });
    telemetry::debug_log([&] { return "📁 Output: " + out; });
    telemetry::debug_log([&] { return "📊 Sheet: " + source_.sheet_name.value_or("not set"); });
    column_debug_lines(protection.columns);
    telemetry::debug_log([&] { return "🔐 Encryption enabled: " + flag_text(protection.encryption_enabled); });
    password_debug_lines(protection.password_hash);

    if (!services_.env.stat(source_.path))
      return std::unexpected(failure("Input Excel file not found", "Input Excel file not found"));
    if (auto refused = refuse_input(source_.path, out, services_.env, false); !refused) return refused;
    emit(progress_, 0, 0, "Opening Excel file...", 0.0);

    auto book = workbook::open_workbook(source_.path, services_.env);
    if (!book) return std::unexpected(prefixed("Failed to open Excel file: ", book.error()));
    const auto names = (*book)->sheet_names();
    std::string sheet;
    if (source_.sheet_name) {
      sheet = *source_.sheet_name;
    } else if (source_.sheet_index) {
      if (*source_.sheet_index >= names.size())
        return std::unexpected(failure("Sheet index out of range", "Sheet index out of range"));
      sheet = names[*source_.sheet_index];
    } else {
      if (names.empty())
        return std::unexpected(failure("No worksheets found in Excel file", "No worksheets found in Excel file"));
      sheet = names.front();
    }
    telemetry::debug_log([&] { return "📋 Using sheet: " + sheet; });
    const bool a1 = source_.range_origin == records::RangeOrigin::A1;
    const std::uint64_t start_row = source_.start_row.value_or(1);
    workbook::SheetOpen how;
    how.start_row = start_row;
    how.origin_a1 = a1;
    how.threads = tuning_.threads;
    how.header_text_bytes = filter::kHeaderNameBytes;  // a longer header is named by its first bytes
    auto rows = (*book)->open_rows(sheet, how);
    if (!rows)
      return std::unexpected(failure("Failed to read worksheet '" + sheet + "': " + rows.error(), rows.error()));
    const workbook::Range& range = (*rows)->head();

    window_ = workbook::excel_column_window(range, source_.has_headers, start_row, source_.start_column,
                                            source_.end_column, a1);
    for (auto& h : window_.headers)
      if (h.size() > filter::kHeaderNameBytes) h = filter::header_name_text(h);
    sheet_rows_ = range.empty() ? 0 : workbook::excel_row_end(range, source_.end_row, a1);
    data_rows_ = sheet_rows_ > window_.data_start ? sheet_rows_ - window_.data_start : 0;
    if (window_.columns.empty())
      (*rows)->set_window(window_.data_start, sheet_rows_, 0, 0);
    else
      (*rows)->set_window(window_.data_start, sheet_rows_, window_.columns.front(), window_.columns.back() + 1);
    book_ = std::move(*book);
    rows_ = std::move(*rows);
    telemetry::debug_log([&] {
      return "📊 Total rows in sheet: " + std::to_string(sheet_rows_) + ", Data rows: " + std::to_string(data_rows_);
    });
    export_read_started_event("excel", data_rows_,
                              {{"sheet_index", source_.sheet_index ? std::to_string(*source_.sheet_index) : ""},
                               {"has_headers", source_.has_headers ? "true" : "false"},
                               {"start_row", std::to_string(start_row)},
                               {"source_columns", std::to_string(window_.columns.size())},
                               {"columns", std::to_string(protection.columns.size())},
                               {"filter", request_.filter ? "true" : "false"},
                               {"format", request_.output.format_name}});
    return {};
  }

  std::expected<OpenedSource, ExportError> open() override {
    return OpenedSource{sheet_row_source(std::move(book_), std::move(rows_), std::move(window_)), data_rows_};
  }

 private:
  std::unique_ptr<workbook::Workbook> book_;
  std::unique_ptr<workbook::SheetRows> rows_;
  workbook::ColumnWindow window_;
  std::uint64_t sheet_rows_ = 0, data_rows_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> sheet_row_source(std::unique_ptr<workbook::Workbook> book,
                                            std::unique_ptr<workbook::SheetRows> rows, workbook::ColumnWindow window,
                                            std::size_t text_budget) {
  return std::make_unique<SheetRowSource>(std::move(book), std::move(rows), std::move(window), text_budget);
}

std::unique_ptr<SourceSetup> sheet_setup(const SheetSource& source, const ExportRequest& request,
                                         const services::View& services, const ExportTuning& tuning,
                                         const ProgressSink& progress) {
  return std::make_unique<SheetSetup>(source, request, services, tuning, progress);
}

}  // namespace kv::exporter
