// The worksheet source of the exports: the workbook opened, the sheet chosen and its range read,
// the column window and the rows fixed before the keys; then the range's rows as texts.
#include <sys/stat.h>

#include "export/export_report.h"
#include "export/export_setup.h"
#include "export/output_cells.h"
#include "export/source_setup.h"
#include "sources/workbook/column_window.h"
#include "sources/workbook/workbook.h"
#include "telemetry/log.h"

namespace kv::exporter {

namespace {

using namespace frame;

class SheetRowSource final : public RecordSource {
 public:
  SheetRowSource(workbook::Range range, workbook::ColumnWindow window, std::uint64_t row_end)
      : range_(std::move(range)), window_(std::move(window)), next_(window_.data_start), end_(row_end) {}
  std::span<const std::string> header_texts() const override { return window_.headers; }

 protected:
  std::expected<bool, std::string> next_row(std::vector<std::string>& fields) override {
    if (next_ >= end_) return false;
    const std::uint64_t r = next_++;
    fields.resize(window_.columns.size());
    for (std::size_t i = 0; i < window_.columns.size(); ++i) {
      const workbook::Cell* cell = range_.at(r, window_.columns[i]);
      fields[i] = cell ? excel_cell_text(*cell) : std::string();
    }
    return true;
  }

 private:
  workbook::Range range_;
  workbook::ColumnWindow window_;
  std::uint64_t next_;
  std::uint64_t end_;  // range row just past the last one read
};

class SheetSetup final : public SourceSetupOf<SheetSource> {
 public:
  SheetSetup(const SheetSource& source, const ExportRequest& request, const ExportTuning& tuning, const ProgressSink& progress)
      : SourceSetupOf(source, request, tuning, progress) {
    kind_ = sheet_kind();
  }

  std::optional<records::ExportResult> prepare() override {
    const std::string& out = request_.output.path;
    const auto& protection = request_.protection;
    telemetry::debug_log([] { return std::string("🚀 Starting streaming Excel export"); });
    telemetry::debug_log([&] { return "📁 Input: " + source_.path; });
    telemetry::debug_log([&] { return "📁 Output: " + out; });
    telemetry::debug_log([&] { return "📊 Sheet: " + source_.sheet_name.value_or("not set"); });
    column_debug_lines(protection.columns);
    telemetry::debug_log([&] { return "🔐 Encryption enabled: " + flag_text(protection.encryption_enabled); });
    password_debug_lines(protection.password_hash);

    struct stat st {};
    if (::stat(source_.path.c_str(), &st) != 0) return failure(out, "Input Excel file not found", "Input Excel file not found");
    if (auto refused = refuse_input(source_.path, out, *tuning_.env, false)) return refused;
    emit(progress_, 0, 0, "Opening Excel file...", 0.0);

    auto book = workbook::open_workbook(source_.path);
    if (!book) return prefixed(out, "Failed to open Excel file: ", book.error());
    const auto names = (*book)->sheet_names();
    std::string sheet;
    if (source_.sheet_name) {
      sheet = *source_.sheet_name;
    } else if (source_.sheet_index) {
      if (*source_.sheet_index >= names.size()) return failure(out, "Sheet index out of range", "Sheet index out of range");
      sheet = names[*source_.sheet_index];
    } else {
      if (names.empty()) return failure(out, "No worksheets found in Excel file", "No worksheets found in Excel file");
      sheet = names.front();
    }
    telemetry::debug_log([&] { return "📋 Using sheet: " + sheet; });
    auto range = (*book)->read_range(sheet);
    if (!range) return failure(out, "Failed to read worksheet '" + sheet + "': " + range.error(), range.error());

    const bool a1 = source_.range_origin == records::RangeOrigin::A1;
    const std::uint64_t start_row = source_.start_row.value_or(1);
    window_ = workbook::excel_column_window(*range, source_.has_headers, start_row, source_.start_column, source_.end_column, a1);
    sheet_rows_ = range->empty() ? 0 : workbook::excel_row_end(*range, source_.end_row, a1);
    data_rows_ = sheet_rows_ > window_.data_start ? sheet_rows_ - window_.data_start : 0;
    range_ = std::move(*range);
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
    return std::nullopt;
  }

  std::expected<OpenedSource, records::ExportResult> open() override {
    return OpenedSource{std::make_unique<SheetRowSource>(std::move(range_), std::move(window_), sheet_rows_), data_rows_};
  }

 private:
  workbook::Range range_;
  workbook::ColumnWindow window_;
  std::uint64_t sheet_rows_ = 0, data_rows_ = 0;
};

}  // namespace

std::unique_ptr<SourceSetup> sheet_setup(const SheetSource& source, const ExportRequest& request, const ExportTuning& tuning,
                                         const ProgressSink& progress) {
  return std::make_unique<SheetSetup>(source, request, tuning, progress);
}

}  // namespace kv::exporter
