#include "sources/workbook/preview_columns.h"

#include <algorithm>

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

protect::FilterContext preview_filter_context(const std::vector<records::CsvColumn>& columns,
                                              const std::optional<std::string>& date_locale) {
  protect::FilterContext ctx;
  for (const auto& c : columns) {
    ctx.column_types.insert_or_assign(c.name, c.type);
    if (c.format) ctx.column_formats.insert_or_assign(c.name, *c.format);
  }
  ctx.date_locale = date_locale;
  return ctx;
}

namespace {
struct Derived {
  std::string name;
  bool integer;
  bool coverage;
};
std::vector<Derived> derived_names(const records::RowFilter& f) {
  std::vector<Derived> out;
  if (!f.period || f.period->mode != records::PeriodMode::Range) return out;
  const auto& p = *f.period;
  if (p.emit_coverage_columns) {
    out.push_back({p.coverage_start_name.value_or("coverage_start"), false, true});
    out.push_back({p.coverage_end_name.value_or("coverage_end"), false, true});
  }
  if (p.expand_daily) {
    out.push_back({p.day_start_name.value_or("day_start"), false, false});
    out.push_back({p.day_end_name.value_or("day_end"), false, false});
    out.push_back({p.day_index_name.value_or("day_index"), true, false});
  }
  return out;
}
}  // namespace

void append_period_columns(std::vector<records::CsvColumn>& columns, const records::RowFilter& filter) {
  auto derived = derived_names(filter);
  for (const auto& d : derived) {
    if (std::any_of(columns.begin(), columns.end(), [&](const auto& c) { return c.name == d.name; })) continue;
    bool is_coverage = std::any_of(derived.begin(), derived.end(),
                                   [&](const Derived& x) { return x.coverage && x.name == d.name; });
    records::CsvColumn c;
    c.name = d.name;
    c.type = d.integer ? "integer" : "datetime";
    c.nullable = true;
    c.derived = is_coverage ? "coverage" : "daily";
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
  auto bound = [&](const std::optional<sources::DateTime>& resolved, const std::optional<std::string>& text) {
    if (resolved) return resolved;
    return text ? sources::parse_flexible_datetime(*text, std::nullopt, ctx.date_locale) : std::nullopt;
  };
  auto ps = bound(ctx.period_start, p.period_start);
  auto pe = bound(ctx.period_end, p.period_end);
  if (!ps || !pe) return {{start_name, ""}, {end_name, ""}};
  std::optional<sources::DateTime> s, e;
  if (p.start_column) s = protect::row_cell_datetime(ctx, row, *p.start_column);
  if (p.end_column) e = protect::row_cell_datetime(ctx, row, *p.end_column);
  sources::DateTime c1 = s ? std::max(*s, *ps) : *ps;
  sources::DateTime c2 = e ? std::min(*e, *pe) : *pe;
  return {{start_name, sources::format_iso(c1)}, {end_name, sources::format_iso(std::max(c1, c2))}};
}

}  // namespace kv::workbook
