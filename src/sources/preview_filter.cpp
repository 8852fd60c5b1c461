/*
 * Connects previews with the row filter. Inferred columns become the context that the filter reads
 * types and formats from, and a period's derived columns are appended to the column list. For each
 * row, the coverage values are the row's own dates clipped to the period. Rows reach the filter
 * through adapters, one over a JSON row map and one over a CSV record.
 */
#include "sources/preview_filter.h"

#include <algorithm>

#include "sources/flexible_datetime.h"
#include "protect/output_columns.h"
#include "protect/period_columns.h"

namespace kv::sources {

bool filter_in_force(const std::optional<records::RowFilter>& filter) {
  if (!filter) return false;
  // An enabled filter whose root has neither conditions nor groups restricts nothing. The period
  // below counts on its own, even where the enabled flag is off.
  if (filter->enabled && filter->root && (!filter->root->conditions.empty() || !filter->root->groups.empty())) return true;
  return filter->period && filter->period->mode != records::PeriodMode::None;
}

protect::FilterContext build_preview_filter_context(std::span<const records::CsvColumn> columns,
                                                    const std::optional<std::string>& date_locale) {
  protect::FilterContext ctx;
  for (const auto& c : columns) {
    // If a name occurs twice, the later column's type wins.
    ctx.column_types.insert_or_assign(c.name, c.type);
    if (c.format) ctx.column_formats.insert_or_assign(c.name, *c.format);
  }
  ctx.date_locale = date_locale;
  return ctx;
}

// Calling it again with the same filter adds nothing, as the names are then present.
void add_period_columns(std::vector<records::CsvColumn>& columns, const records::RowFilter& filter) {
  const auto coverage = protect::coverage_column_names(filter);
  for (auto& [name, is_integer] : protect::period_derived_column_names(filter)) {
    bool present = std::any_of(columns.begin(), columns.end(), [&](const records::CsvColumn& c) { return c.name == name; });
    if (present) continue;
    records::CsvColumn c;
    c.type = is_integer ? "integer" : "datetime";
    c.nullable = true;
    // Must run before the name is moved away below, since it looks the name up.
    c.derived = std::find(coverage.begin(), coverage.end(), name) != coverage.end() ? "coverage" : "daily";
    c.name = std::move(name);
    columns.push_back(std::move(c));
  }
}

std::vector<std::pair<std::string, std::string>> period_coverage_columns(const records::RowFilter& filter,
                                                                        const protect::FilterContext& ctx,
                                                                        const RowMap& row) {
  return period_coverage_columns(filter, ctx, protect::RowMapRow(row));
}

std::vector<std::pair<std::string, std::string>> period_coverage_columns(const records::RowFilter& filter,
                                                                        const protect::FilterContext& ctx,
                                                                        const protect::FilterRow& r) {
  auto names = protect::coverage_column_names(filter);
  if (names.empty()) return {};
  // Relies on coverage names being returned only for a filter that has a period.
  const auto& p = *filter.period;
  // A bound already resolved in the context wins over the filter's own text, which is parsed
  // without an explicit format.
  auto bound = [&](const std::optional<DateTime>& resolved, const std::optional<std::string>& text) {
    if (resolved) return resolved;
    if (!text) return std::optional<DateTime>{};
    return parse_flexible_datetime(*text, std::nullopt, ctx.date_locale);
  };
  auto start = bound(ctx.period_start, p.period_start);
  auto end = bound(ctx.period_end, p.period_end);
  // Without both bounds nothing can be clipped; the two columns still appear, with empty values.
  if (!start || !end) return {{names[0], ""}, {names[1], ""}};
  auto s = p.start_column ? protect::row_cell_datetime(ctx, r, *p.start_column) : std::nullopt;
  auto e = p.end_column ? protect::row_cell_datetime(ctx, r, *p.end_column) : std::nullopt;
  // A missing cell leaves that side at the period's bound. For a period of 1 to 31 March, a row
  // from 20 February to 10 March covers 1 to 10 March.
  DateTime c1 = s ? std::max(*s, *start) : *start;
  DateTime c2 = e ? std::min(*e, *end) : *end;
  // The end is never put before the start: a row from 1 to 10 February gives 1 March for both.
  return {{names[0], protect::format_iso_datetime(c1)}, {names[1], protect::format_iso_datetime(std::max(c1, c2))}};
}

// A record shorter than the header has no cell there, which gives none rather than empty text. The
// scratch string is not needed, as the view points into the record.
std::optional<std::string_view> CsvRecordRow::cell_text(std::string_view column, std::string&) const {
  auto it = index_.find(column);
  if (it == index_.end() || it->second >= record_.size()) return std::nullopt;
  return record_[it->second];
}

}  // namespace kv::sources
