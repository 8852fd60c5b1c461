#include "preview/excel_preview.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <system_error>

#include "core/number.h"
#include "core/text.h"
#include "env/env.h"
#include "filter/header_index.h"
#include "filter/period_columns.h"
#include "preview/preview_bounds.h"
#include "preview/preview_filter.h"
#include "sources/analyze_columns.h"
#include "sources/workbook/cell_text.h"
#include "sources/workbook/workbook.h"

namespace kv::preview {
namespace {

constexpr std::uint64_t kMaxPreviewRows = 50;
constexpr std::uint64_t kDefaultPreviewRows = 10;
constexpr double kDateBandLow = 25567, kDateBandHigh = 47482;

bool in_date_band(double v) { return v >= kDateBandLow && v <= kDateBandHigh; }

// A float in the date band as a date text: whole days as "%Y-%m-%d", others
// with the time of day (seconds truncated).
std::string band_date_text(double v) {
  using namespace std::chrono;
  double whole = std::trunc(v);
  year_month_day ymd(sys_days(year{1900} / January / 1) + days(static_cast<long long>(whole) - 2));
  char buf[64];
  if (v == whole) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  } else {
    auto s = static_cast<std::uint64_t>((v - whole) * 86400.0);
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), unsigned(s / 3600), unsigned(s % 3600 / 60), unsigned(s % 60));
  }
  return buf;
}

json::Value to_object(sources::RowMap&& row) {
  json::Object o;
  o.reserve(row.size());
  for (auto& [k, v] : row) o.push_back({k, std::move(v)});
  row.clear();
  return json::Value(std::move(o));
}

// The row of one cell per window column as the preview shows it; an empty cell counts as text.
sources::RowMap row_map(const std::vector<std::string>& headers, const std::vector<workbook::Cell>& cells,
                        sources::ExcelCellTypes* types) {
  sources::RowMap row;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (types) merge_cell_type(*types, headers[i], worksheet_cell_type(cells[i]));
    row.insert_or_assign(headers[i], worksheet_cell_value(cells[i]));
  }
  return row;
}

// Reads the window's rows of a sheet in order, one vector of cells (one per window column) at a
// time, each handed to `f` as soon as its cells are read, so that one row is held at a time; `f`
// returns false to stop. The texts of rows before `kept_end` (the rows the preview keeps) are
// spent from `budget`; the texts of later rows (tested by a filter) are cut while tested.
class WindowRows final : public workbook::CellSink {
 public:
  WindowRows(workbook::SheetRows& rows, const workbook::ColumnWindow& window, std::uint64_t kept_end,
             PreviewTextBudget& budget)
      : rows_(rows), window_(window), kept_end_(kept_end), budget_(budget) {}

  template <class F>
  std::expected<void, std::string> each(std::uint64_t first, std::uint64_t end, F&& f) {
    const std::uint64_t col0 = window_.columns.empty() ? 0 : window_.columns.front();
    rows_.set_window(first, end, col0, window_.columns.empty() ? 0 : window_.columns.back() + 1);
    col0_ = col0;
    slots_ = window_.slots();
    cells_.assign(window_.columns.size(), workbook::Cell());
    emit_ = [&](std::uint64_t r, const std::vector<workbook::Cell>& cells) { return f(r, cells); };
    stopped_ = false;
    workbook::SheetChunk chunk;
    for (;;) {
      auto more = rows_.next_chunk(chunk, {});
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      row_ = chunk.first_row;
      if (auto r = rows_.parse(chunk, *this); !r) return std::unexpected(r.error());
      flush_to(chunk.end_row);
      if (stopped_) return {};
    }
  }
  // A text is kept as the preview shows it: one long shared string named by many cells costs a
  // cut copy per cell, never a whole one.
  void cell(std::uint64_t row, std::uint64_t col, const workbook::CellView& v) override {
    const std::uint64_t at = col - col0_;
    if (at >= slots_.size() || slots_[at] < 0) return;  // between the window's columns
    flush_to(row);
    workbook::Cell& to = cells_[static_cast<std::size_t>(slots_[at])];
    if (v.text.empty() || (row >= kept_end_ && !preview_cuts(v.text))) {
      to = v.to_cell();
      return;
    }
    const std::string cut = row < kept_end_ ? budget_.show(v.text) : preview_cell_text(v.text);
    workbook::CellView shown = v;
    shown.text = cut;
    to = shown.to_cell();
  }
  // A text is shown at most this long (a longer one cut with the mark), kept or tested.
  std::size_t text_bytes() const override { return kPreviewCellBytes; }

 private:
  // Hands out every row before `end` that is still held (rows the parse said nothing of hold
  // nothing).
  void flush_to(std::uint64_t end) {
    for (; row_ < end; ++row_) {
      if (!stopped_) stopped_ = !emit_(row_, cells_);
      for (auto& c : cells_) c = workbook::Cell();
    }
  }

  workbook::SheetRows& rows_;
  const workbook::ColumnWindow& window_;
  std::vector<workbook::Cell> cells_;
  std::function<bool(std::uint64_t, const std::vector<workbook::Cell>&)> emit_;
  std::uint64_t row_ = 0, col0_ = 0;
  std::vector<std::int64_t> slots_;  // the window's columns by range column (ColumnWindow::slots)
  bool stopped_ = false;
  const std::uint64_t kept_end_;
  PreviewTextBudget& budget_;
};

void resolve_potential_dates(sources::ExcelCellTypes& types, const std::vector<sources::RowMap>& sample) {
  for (auto& [column, type] : types) {
    if (type != "potential_datetime") continue;
    std::uint64_t non_null = 0, date_like = 0, numeric = 0;
    for (const auto& row : sample) {
      auto it = row.find(column);
      if (it == row.end()) continue;
      const json::Value& v = it->second;
      if (v.is_string()) {
        ++non_null;
        const std::string& t = v.as_string();
        if (t.find_first_of("-/T") != std::string::npos)
          ++date_like;
        else if (number::is_float_literal(t))
          ++numeric;
      } else if (v.is_number()) {
        ++non_null;
        ++numeric;
      }
    }
    if (non_null >= 1 && numeric > date_like)
      type = "decimal";
    else if (date_like >= 1)
      type = "datetime";
    else
      type = "decimal";
  }
}

// The size of a regular file; 0 for anything else.
std::uint64_t file_size_or_zero(const std::filesystem::path& p, env::Env& env) {
  auto st = env.stat(p);
  return st && st->regular ? st->size : 0;
}

bool metadata_readable(const std::filesystem::path& p, env::Env& env) { return env.stat(p).has_value(); }

}  // namespace

json::Value worksheet_cell_value(const workbook::Cell& cell) {
  switch (cell.kind) {
    case workbook::CellKind::Float:
      if (in_date_band(cell.number)) return json::Value(band_date_text(cell.number));
      return json::Value(cell.number);
    case workbook::CellKind::Text:
    case workbook::CellKind::DateTimeIso:
    case workbook::CellKind::DurationIso:
      return json::Value(cell.text);
    case workbook::CellKind::Bool:
      return json::Value(cell.as_bool());
    case workbook::CellKind::DateTime:
      return json::Value(workbook::excel_serial_datetime_text(cell, workbook::DateForm::Preview));
    case workbook::CellKind::Error:
      return json::Value("Error");
    case workbook::CellKind::Empty:
      break;
  }
  return json::Value();
}

std::string worksheet_cell_type(const workbook::Cell& cell) {
  switch (cell.kind) {
    case workbook::CellKind::Float:
      return in_date_band(cell.number) ? "potential_datetime" : "decimal";
    case workbook::CellKind::Text:
      return number::is_float_literal(text::trim(cell.text)) ? "decimal" : "string";
    case workbook::CellKind::Bool:
      return "boolean";
    case workbook::CellKind::DateTime:  // a day no date text is written for is shown as its number
      return workbook::written_as_date(cell) ? "datetime" : "decimal";
    case workbook::CellKind::DateTimeIso:
      return "datetime";
    default:
      return "string";
  }
}

void merge_cell_type(sources::ExcelCellTypes& types, const std::string& column, const std::string& next) {
  auto it = types.find(column);
  if (it == types.end()) {
    types.emplace(column, next);
    return;
  }
  const std::string& now = it->second;
  bool replace = false;
  if (now == "string")
    replace = next != "string";
  else if (now == "decimal" || now == "boolean")
    replace = next == "datetime";
  else if (now == "potential_datetime")
    replace = next == "decimal" || next == "datetime";
  if (replace) it->second = next;
}

std::expected<std::vector<std::string>, std::string> get_excel_sheets(const std::filesystem::path& path,
                                                                      env::Env& env) {
  auto wb = workbook::open_workbook(path, env);
  if (!wb) return std::unexpected("Failed to open Excel file: " + wb.error());
  return (*wb)->sheet_names();
}

records::FileValidationResult validate_excel_file(const std::filesystem::path& path, env::Env& env) {
  records::FileValidationResult r;
  if (!metadata_readable(path, env)) {
    r.error = "File does not exist";
    return r;
  }
  auto wb = workbook::open_workbook(path, env);
  if (!wb) {
    r.error = "Failed to open Excel file: " + wb.error();
    return r;
  }
  const auto& sheets = (*wb)->sheets();
  if (sheets.empty()) {
    r.error = "No worksheets found in Excel file";
    return r;
  }
  auto rows = (*wb)->open_rows(sheets.front().name, {});
  if (!rows) {
    r.error = "Failed to read worksheet data";
    return r;
  }
  r.is_valid = true;
  r.detected_encoding = "Excel";
  r.estimated_rows = (*rows)->extent().height;
  r.has_header = true;
  return r;
}

std::expected<records::CsvPreviewResult, std::string> preview_excel_data(const ExcelPreviewRequest& req,
                                                                         env::Env& env) {
  const std::uint64_t preview_count =
      req.preview_rows ? std::min(*req.preview_rows, kMaxPreviewRows) : kDefaultPreviewRows;
  if (!metadata_readable(req.file_path, env)) return std::unexpected("File does not exist");
  auto wb = workbook::open_workbook(req.file_path, env);
  if (!wb) return std::unexpected("Failed to open Excel file: " + wb.error());

  std::string sheet;
  const auto& sheets = (*wb)->sheets();
  if (req.sheet_name) {
    sheet = *req.sheet_name;
  } else if (req.sheet_index) {
    if (*req.sheet_index >= sheets.size()) return std::unexpected("Sheet index out of range");
    sheet = sheets[*req.sheet_index].name;
  } else if (sheets.empty()) {
    return std::unexpected("No worksheets found in Excel file");
  } else {
    sheet = sheets.front().name;
  }
  // The header texts are shown cut as the cells are: the head keeps no more of them.
  workbook::SheetOpen how{req.start_row, req.origin_a1};
  how.header_text_bytes = filter::kHeaderNameBytes;
  static_assert(filter::kHeaderNameBytes == kPreviewCellBytes, "headers are shown as far as cells are");
  auto streamed = (*wb)->open_rows(sheet, how);
  auto failed = [&](const std::string& why) {
    return std::unexpected("Failed to read worksheet '" + sheet + "': " + why);
  };
  if (!streamed) return failed(streamed.error());
  workbook::SheetRows& sheet_rows = **streamed;
  const workbook::Range& range = sheet_rows.head();

  const workbook::ColumnWindow window = workbook::excel_column_window(range, req.has_headers, req.start_row,
                                                                      req.start_column, req.end_column, req.origin_a1);
  std::vector<std::string> window_headers;
  window_headers.reserve(window.headers.size());
  for (const auto& h : window.headers) window_headers.push_back(filter::header_name_text(h));
  const std::vector<std::string> headers = filter::unique_header_names(window_headers).names;

  const std::uint64_t row_end = workbook::excel_row_end(range, req.end_row, req.origin_a1);
  // Every row of the used range from the data start on, as the sample reads and the export
  // writes them: rows holding only empty or blank texts count like any other.
  std::uint64_t total = row_end > window.data_start ? row_end - window.data_start : 0;

  // One pass over the rows: the sample first; with a filter, every row after it through the
  // filter, which needs the columns the sample settles.
  const bool filtering = filter::filter_is_active(req.filter);
  // The filter names its columns as the page shows them, found as the export finds them.
  const records::RowFilter shown_filter =
      filtering ? filter::filter_on_shown_names(*req.filter, filter::source_header_names(window_headers), headers)
                : records::RowFilter{};
  const std::uint64_t sample_end =
      std::min(window.data_start + preview_sample_rows(headers.size(), preview_count), row_end);
  records::CsvPreviewResult result;
  // The rows shown are the sample's first ones, unless a filter picks them.
  std::vector<sources::RowMap> sample, rows;
  sources::ExcelCellTypes types;
  std::optional<filter::FilterContext> ctx;
  PreviewTextBudget budget;
  std::uint64_t matches = 0;
  auto settle_columns = [&] {
    resolve_potential_dates(types, sample);
    result.columns = sources::analyze_columns(headers, sample, &types, std::nullopt);
  };
  // A row past the sample was tested with its texts cut; kept, they are spent from the budget.
  auto filter_row = [&](sources::RowMap row, bool spent) {
    json::Value object = to_object(sources::RowMap(row));
    if (!filter::row_matches_filter(shown_filter, *ctx, filter::JsonMapRow(object))) return;
    ++matches;
    if (rows.size() < preview_count) {
      for (auto& [name, value] : filter::period_coverage_columns(shown_filter, *ctx, filter::JsonMapRow(object)))
        row.insert_or_assign(name, json::Value(std::move(value)));
      if (!spent) budget.spend(row);
      rows.push_back(std::move(row));
    }
  };
  auto start_filter = [&] {
    settle_columns();
    ctx = filter::build_preview_filter_context(result.columns, std::nullopt);
    preview::add_period_columns(result.columns, shown_filter);
    filter::resolve_period_bounds(*ctx, shown_filter);
    for (const auto& row : sample) filter_row(row, true);
  };
  if (!range.empty()) {
    WindowRows reader(sheet_rows, window, sample_end, budget);
    auto read = reader.each(window.data_start, filtering ? row_end : sample_end,
                            [&](std::uint64_t r, const std::vector<workbook::Cell>& cells) {
                              if (r < sample_end) {
                                sample.push_back(row_map(headers, cells, &types));
                                if (filtering && r + 1 == sample_end) start_filter();
                                return true;
                              }
                              filter_row(row_map(headers, cells, nullptr), false);
                              return true;
                            });
    if (!read) return failed(read.error());
  }
  if (!ctx) {
    if (filtering)
      start_filter();
    else
      settle_columns();
  }
  if (filtering) {
    total = matches;
  } else {
    if (sample.size() > preview_count) sample.resize(static_cast<std::size_t>(preview_count));
    rows = std::move(sample);
  }
  result.rows.reserve(rows.size());
  for (auto& row : rows) result.rows.push_back(to_object(std::move(row)));
  result.total_rows = total;
  result.file_size = file_size_or_zero(req.file_path, env);
  result.encoding = "Excel";
  result.total_rows_is_estimate = false;
  return result;
}

}  // namespace kv::preview
