/*
 * Builds the column descriptions of a sheet preview and works out the coverage dates of one row.
 * Sheet columns come first, typed by inference over the sample rows; the columns a period filter
 * derives are then appended to the same list. Coverage is the row's own date span clipped to the
 * filter's period.
 */
#include "sources/workbook/preview_columns.h"

#include <algorithm>

#include "protect/period_columns.h"
#include "sources/flexible_datetime.h"

namespace kv::workbook {

std::vector<records::CsvColumn> analyse_sheet_columns(const std::vector<std::string>& headers,
                                                      const std::vector<sources::RowMap>& rows,
                                                      const sources::ExcelCellTypes& cell_types) {
  std::vector<records::CsvColumn> out;
  out.reserve(headers.size());
  for (const auto& h : headers) {
    auto t = sources::infer_column_type(h, rows, &cell_types, std::nullopt);
    records::CsvColumn c;
    c.name = h;
    c.type = std::move(t.type);
    c.format = std::move(t.format);
    c.nullable = true;
    out.push_back(std::move(c));
  }
  return out;
}

void append_period_columns(std::vector<records::CsvColumn>& columns, const records::RowFilter& filter) {
  const auto coverage = protect::coverage_column_names(filter);
  for (const auto& d : protect::period_derived_column_names(filter)) {
    // The search covers columns appended earlier in this loop too, so a name derived twice is
    // added once.
    if (std::any_of(columns.begin(), columns.end(), [&](const auto& c) { return c.name == d.name; })) continue;
    records::CsvColumn c;
    c.name = d.name;
    c.type = d.integer ? "integer" : "datetime";
    c.nullable = true;
    c.derived = std::find(coverage.begin(), coverage.end(), d.name) != coverage.end() ? "coverage" : "daily";
    columns.push_back(std::move(c));
  }
}

std::vector<std::pair<std::string, std::string>> coverage_pair(const records::RowFilter& filter,
                                                               const protect::FilterContext& ctx,
                                                               const protect::FilterRow& row) {
  if (!filter.period || filter.period->mode != records::PeriodMode::Range || !filter.period->emit_coverage_columns)
    return {};
  const auto& p = *filter.period;
  std::string start_name = p.coverage_start_name.value_or("coverage_start");
  std::string end_name = p.coverage_end_name.value_or("coverage_end");
  // A bound already resolved in the context wins. Otherwise the filter's own text is parsed with
  // the context's date locale, and an absent text gives no bound.
  auto bound = [&](const std::optional<sources::DateTime>& resolved, const std::optional<std::string>& text) {
    if (resolved) return resolved;
    return text ? sources::parse_flexible_datetime(*text, std::nullopt, ctx.date_locale) : std::nullopt;
  };
  auto ps = bound(ctx.period_start, p.period_start);
  auto pe = bound(ctx.period_end, p.period_end);
  // Without both bounds the names still come back, with empty texts, so the pair keeps its shape.
  if (!ps || !pe) return {{start_name, ""}, {end_name, ""}};
  std::optional<sources::DateTime> s, e;
  if (p.start_column) s = protect::row_cell_datetime(ctx, row, *p.start_column);
  if (p.end_column) e = protect::row_cell_datetime(ctx, row, *p.end_column);
  // A row from 3 January to 20 February in a January period gives 3 to 31 January. A missing row
  // date falls back to the period's bound.
  sources::DateTime c1 = s ? std::max(*s, *ps) : *ps;
  sources::DateTime c2 = e ? std::min(*e, *pe) : *pe;
  // A row wholly outside the period would end before it starts: for 5 to 10 February against
  // January, the end is raised from 31 January to 5 February.
  return {{start_name, sources::format_iso(c1)}, {end_name, sources::format_iso(std::max(c1, c2))}};
}

}  // namespace kv::workbook
