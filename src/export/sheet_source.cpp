// The worksheet source of the exports: the workbook opened, the sheet chosen and its range read,
// the column window and the rows fixed before the keys; then the range's rows as texts.

#include "export/export_report.h"
#include "export/export_setup.h"
#include "export/output_cells.h"
#include "export/source_setup.h"
#include "filter/header_index.h"
#include "sources/workbook/column_window.h"
#include "sources/workbook/workbook.h"
#include "telemetry/log.h"

namespace kv::exporter {

namespace {

using namespace steps;

// The texts of a chunk's rows in the window's columns, as the export writes them, from the range
// row `first_row` on, up to the end of the row at which they passed `budget` bytes.
class ChunkTexts final : public workbook::CellSink {
 public:
  ChunkTexts(std::vector<std::vector<std::string>>& rows, std::size_t columns, std::uint64_t first_row, std::uint64_t first_col,
             std::size_t budget)
      : rows_(rows), columns_(columns), first_row_(first_row), first_col_(first_col), budget_(budget) {}

  void cell(std::uint64_t row, std::uint64_t col, const workbook::CellView& v) override {
    if (row < first_row_ || row >= stop_) return;
    const std::size_t at = row - first_row_;
    if (at >= cleared_ && taken_ && bytes_ >= budget_) {
      // A new row once the budget is spent: the part ends before it.
      stop_ = row;
      return;
    }
    taken_ = true;
    clear_to(at + 1);
    std::string& field = rows_[at][col - first_col_];
    switch (v.kind) {
      case workbook::CellKind::Text:
      case workbook::CellKind::DateTimeIso:
      case workbook::CellKind::DurationIso: field.assign(v.text); break;
      default: {
        workbook::CellView plain = v;
        plain.text = {};  // only text kinds carry their text into the export
        field = excel_cell_text(plain.to_cell());
      }
    }
    bytes_ += field.size();
  }
  bool full() const override { return stop_ != UINT64_MAX; }

  // The range row the part ends before (`end` when the budget held to the chunk's end), with
  // every row of the part cleared of earlier texts.
  std::uint64_t finish(std::uint64_t end) {
    const std::uint64_t stop = std::min(stop_, end);
    clear_to(stop - first_row_);
    return stop;
  }

 private:
  // Rows are cleared as the cells reach them, so that a part clears only its own rows.
  void clear_to(std::size_t n) {
    if (rows_.size() < n) rows_.resize(n);
    for (; cleared_ < n; ++cleared_) {
      rows_[cleared_].resize(columns_);
      for (auto& f : rows_[cleared_]) f.clear();
    }
  }

  std::vector<std::vector<std::string>>& rows_;
  std::size_t columns_;
  std::uint64_t first_row_, first_col_;
  std::size_t budget_;
  std::size_t cleared_ = 0;
  std::uint64_t bytes_ = 0;
  bool taken_ = false;  // a row of the part holds a cell
  std::uint64_t stop_ = UINT64_MAX;
};

// A block of the export: one chunk of the sheet's rows, inflated by the read and parsed into
// texts by the decode, one part at a time from `next_row` on.
struct SheetBlock final : SourceBlock {
  workbook::SheetChunk chunk;
  std::uint64_t next_row = 0;
};

// The window's rows of a sheet, streamed chunk by chunk through the engine's pipeline: the read
// takes the next chunk off the part (in order), the decode parses it on the pool.
class SheetRowSource final : public RowSource {
 public:
  SheetRowSource(std::unique_ptr<workbook::Workbook> book, std::unique_ptr<workbook::SheetRows> rows,
                 workbook::ColumnWindow window, std::size_t text_budget)
      : book_(std::move(book)), rows_(std::move(rows)), window_(std::move(window)), text_budget_(text_budget) {}
  std::span<const std::string> header_texts() const override { return window_.headers; }
  std::unique_ptr<SourceBlock> new_block() const override { return std::make_unique<SheetBlock>(); }

  std::expected<bool, std::string> read(SourceBlock& block, std::size_t max_rows) override {
    auto& b = static_cast<SheetBlock&>(block);
    b.rows.clear();
    b.next_row = UINT64_MAX;  // nothing to decode unless a chunk is read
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
    b.rows.more = false;
    b.rows.fields.clear();
    b.rows.starts.clear();
    if (b.next_row >= b.chunk.end_row) {
      b.rows.count = 0;
      return;
    }
    ChunkTexts texts(b.rows.rows, window_.columns.size(), b.next_row, window_.columns.empty() ? 0 : window_.columns.front(),
                     text_budget_);
    if (auto r = rows_->parse(b.chunk, texts); !r) {
      // None of the part's rows is written; the export ends with the failure.
      b.rows.count = 0;
      b.rows.failure = std::move(r.error());
      return;
    }
    const std::uint64_t stop = texts.finish(b.chunk.end_row);
    b.rows.count = stop - b.next_row;
    b.next_row = stop;
    b.rows.more = stop < b.chunk.end_row;
  }

 private:
  std::unique_ptr<workbook::Workbook> book_;
  std::unique_ptr<workbook::SheetRows> rows_;
  workbook::ColumnWindow window_;
  std::size_t text_budget_;
  bool done_ = false;
};

class SheetSetup final : public SourceSetupOf<SheetSource> {
 public:
  SheetSetup(const SheetSource& source, const ExportRequest& request, const ExportTuning& tuning, const ProgressSink& progress)
      : SourceSetupOf(source, request, tuning, progress) {
    kind_ = sheet_kind();
  }

  std::expected<void, ExportFailure> prepare() override {
    const std::string& out = request_.output.path;
    const auto& protection = request_.protection;
    telemetry::debug_log([] { return std::string("🚀 Starting streaming Excel export"); });
    telemetry::debug_log([&] { return "📁 Input: " + source_.path; });
    telemetry::debug_log([&] { return "📁 Output: " + out; });
    telemetry::debug_log([&] { return "📊 Sheet: " + source_.sheet_name.value_or("not set"); });
    column_debug_lines(protection.columns);
    telemetry::debug_log([&] { return "🔐 Encryption enabled: " + flag_text(protection.encryption_enabled); });
    password_debug_lines(protection.password_hash);

    if (!env::Env::posix().stat(source_.path)) return std::unexpected(failure("Input Excel file not found", "Input Excel file not found"));
    if (auto refused = refuse_input(source_.path, out, *tuning_.env, false); !refused) return refused;
    emit(progress_, 0, 0, "Opening Excel file...", 0.0);

    auto book = workbook::open_workbook(source_.path);
    if (!book) return std::unexpected(prefixed("Failed to open Excel file: ", book.error()));
    const auto names = (*book)->sheet_names();
    std::string sheet;
    if (source_.sheet_name) {
      sheet = *source_.sheet_name;
    } else if (source_.sheet_index) {
      if (*source_.sheet_index >= names.size()) return std::unexpected(failure("Sheet index out of range", "Sheet index out of range"));
      sheet = names[*source_.sheet_index];
    } else {
      if (names.empty()) return std::unexpected(failure("No worksheets found in Excel file", "No worksheets found in Excel file"));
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
    if (!rows) return std::unexpected(failure("Failed to read worksheet '" + sheet + "': " + rows.error(), rows.error()));
    const workbook::Range& range = (*rows)->head();

    window_ = workbook::excel_column_window(range, source_.has_headers, start_row, source_.start_column, source_.end_column, a1);
    for (auto& h : window_.headers)
      if (h.size() > filter::kHeaderNameBytes) h = filter::header_name_text(h);
    sheet_rows_ = range.empty() ? 0 : workbook::excel_row_end(range, source_.end_row, a1);
    data_rows_ = sheet_rows_ > window_.data_start ? sheet_rows_ - window_.data_start : 0;
    if (window_.columns.empty()) (*rows)->set_window(window_.data_start, sheet_rows_, 0, 0);
    else (*rows)->set_window(window_.data_start, sheet_rows_, window_.columns.front(), window_.columns.back() + 1);
    book_ = std::move(*book);
    rows_ = std::move(*rows);
    telemetry::debug_log([&] {
      return "📊 Total rows in sheet: " + std::to_string(sheet_rows_) + ", Data rows: " + std::to_string(data_rows_);
    });
    export_read_started_event("excel", data_rows_,
                              {{"sheet_index", source_.sheet_index ? std::to_string(*source_.sheet_index) : ""},
                               {"has_headers", source_.has_headers ? "true" : "false"},
                               {"start_row", std::to_string(start_row)},
                               {"end_row", source_.end_row ? std::to_string(*source_.end_row) : ""},
                               {"source_columns", std::to_string(window_.columns.size())},
                               {"columns", std::to_string(protection.columns.size())},
                               {"filter", request_.filter ? "true" : "false"},
                               {"format", request_.output.format_name}});
    return {};
  }

  std::expected<OpenedSource, ExportFailure> open() override {
    return OpenedSource{sheet_row_source(std::move(book_), std::move(rows_), std::move(window_)), data_rows_};
  }

 private:
  std::unique_ptr<workbook::Workbook> book_;
  std::unique_ptr<workbook::SheetRows> rows_;
  workbook::ColumnWindow window_;
  std::uint64_t sheet_rows_ = 0, data_rows_ = 0;
};

}  // namespace

std::unique_ptr<RowSource> sheet_row_source(std::unique_ptr<workbook::Workbook> book, std::unique_ptr<workbook::SheetRows> rows,
                                            workbook::ColumnWindow window, std::size_t text_budget) {
  return std::make_unique<SheetRowSource>(std::move(book), std::move(rows), std::move(window), text_budget);
}

std::unique_ptr<SourceSetup> sheet_setup(const SheetSource& source, const ExportRequest& request, const ExportTuning& tuning,
                                         const ProgressSink& progress) {
  return std::make_unique<SheetSetup>(source, request, tuning, progress);
}

}  // namespace kv::exporter
