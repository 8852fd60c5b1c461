#include "export/row_loop.h"

#include "export/header_index.h"
#include "export/period_columns.h"
#include "protect/export_report.h"
#include "protect/row_filter.h"
#include "telemetry/log.h"

namespace kv::exporter {
namespace {

std::string join(std::span<const std::string> items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

void debug(std::string_view prefix, const std::string& detail) {
  if (telemetry::enhanced_logging_active()) telemetry::log_debug_message(std::string(prefix) + detail);
}

}  // namespace

std::expected<RowLoopCounts, std::string> stream_export_rows(ExportRowContext& ctx) {
  const bool filter_active = filter_is_active(ctx.filter);
  const auto headers = ctx.source.header_texts();
  const protect::ColumnIndex index = source_header_names(headers);
  const ColumnPlan plan = plan_columns(ctx.columns, index, ctx.filter, filter_active, ctx.injected_columns);

  if (ctx.include_headers)
    if (auto r = ctx.writer.write_headers(plan.header); !r) return std::unexpected(r.error());

  if (!plan.missing.empty()) {
    telemetry::log_event(telemetry::Level::Warn, "export_columns_unresolved",
                         {{"missing", std::to_string(plan.missing.size())},
                          {"source_columns", std::to_string(headers.size())}});
    telemetry::log_warning_message(std::to_string(plan.missing.size()) +
                                   " configured column(s) are not in the source and will export empty: " +
                                   join(plan.missing) + ". Source has: " + join(headers));
  }

  protect::FilterContext fctx = protect::build_filter_context(ctx.columns, ctx.date_locale);
  if (filter_active) protect::resolve_period_bounds(fctx, *ctx.filter);

  RowLoopCounts counts;
  std::vector<ExtraValues> sets(1);
  std::vector<std::string> fields;
  OutputRow cells;
  for (;;) {
    auto got = ctx.source.next_row(fields);
    if (!got) {
      const std::uint64_t at = counts.rows_processed + counts.rows_dropped + 1;
      debug("⚠️ Error reading row: ", got.error());
      protect::export_row_error_event("read", at, counts.rows_dropped, got.error());
      if (!ctx.source.errors_skip_one_record())
        return std::unexpected("Error reading row " + std::to_string(at) + ": " + got.error());
      ++counts.rows_dropped;
      continue;
    }
    if (!*got) break;

    const protect::TextRow row(index, fields);
    if (filter_active && !protect::row_matches_filter(*ctx.filter, fctx, row)) continue;

    if (auto r = build_output_row_values(plan, fields, ctx.pseudonymiser, ctx.cipher, ctx.date_locale, cells); !r)
      return std::unexpected(r.error());
    for (std::size_t i = 0; i < plan.injected_names.size(); ++i)
      cells.push_back({plan.injected_names[i], Text{plan.injected_values[i]}});

    // Without an active filter every row is written once, with no derived cells.
    if (filter_active) sets = expand_row_with_period_columns(*ctx.filter, fctx, row);
    ++counts.rows_processed;

    const std::size_t base = cells.size();
    bool all_written = true;
    for (auto& set : sets) {
      // Derived cells take the names the header gave them, so they never shadow a source column.
      for (std::size_t i = 0; i < set.size(); ++i)
        cells.push_back({i < plan.period_names.size() ? std::string_view(plan.period_names[i]) : std::string_view{},
                         Text{std::move(set[i].second)}});
      auto w = ctx.writer.write_row(cells);
      cells.resize(base);
      if (!w) {
        debug("⚠️ Error writing row: ", w.error());
        protect::export_row_error_event("write", counts.rows_processed, counts.rows_dropped, w.error());
        ++counts.rows_dropped;
        all_written = false;
        break;
      }
      ++counts.rows_written;
    }

    if (all_written && counts.rows_processed % kProgressEveryRows == 0 && ctx.progress) {
      records::ExportProgress p;
      p.current_row = counts.rows_processed;
      p.total_rows = ctx.total_rows;
      p.status = "Processing row " + std::to_string(counts.rows_processed) + " of " + std::to_string(ctx.total_rows);
      p.percentage = ctx.total_rows == 0 ? 0.0
                                         : static_cast<double>(counts.rows_processed) /
                                               static_cast<double>(ctx.total_rows) * 100.0;
      ctx.progress(p);
    }
  }
  if (auto r = ctx.writer.finish(); !r) return std::unexpected(r.error());
  return counts;
}

}  // namespace kv::exporter
