/*
 * Works out the extra columns a range period adds to an output row, and how many rows it becomes.
 * Bounds come from the context when resolved there, else from the filter's own text; the row's
 * dates come through the row filter's cell readers. The coverage pair is computed once per row and
 * copied into each daily set. The name lists use the same defaults and order as the values, so the
 * two must be changed together.
 */
#include "filter/period_columns.h"

#include "core/civil_date.h"
#include "sources/flexible_datetime.h"

namespace kv::filter {
namespace {

using sources::DateTime;

// The fallback covers only an unset name; a stored empty one is kept.
std::string name_or(const std::optional<std::string>& n, const char* fallback) { return n ? *n : fallback; }

bool is_range(const records::RowFilter& f) { return f.period && f.period->mode == records::PeriodMode::Range; }

// A day number's date at the given time of day.
DateTime datetime_of_day(long day, unsigned hour, unsigned minute, unsigned second) {
  const civil::Date d = civil::date_from_days(day);
  DateTime t;
  t.year = d.year;
  t.month = d.month;
  t.day = d.day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

long day_number(const DateTime& t) { return civil::days_from_date(t.year, t.month, t.day); }

std::optional<DateTime> bound(const std::optional<DateTime>& resolved, const std::optional<std::string>& text,
                              const FilterContext& ctx) {
  if (resolved) return resolved;
  if (!text) return std::nullopt;
  return sources::parse_flexible_datetime(*text, std::nullopt, ctx.date_locale);
}

std::optional<DateTime> cell(const FilterContext& ctx, const FilterRow& row, const std::optional<std::string>& column) {
  if (!column) return std::nullopt;
  return row_cell_datetime(ctx, row, *column);
}

}  // namespace

bool filter_is_active(const std::optional<records::RowFilter>& filter) {
  if (!filter) return false;
  // `enabled` governs only the conditions: a period with a mode counts even when it is off.
  if (filter->enabled && filter->root && (!filter->root->conditions.empty() || !filter->root->groups.empty()))
    return true;
  return filter->period && filter->period->mode != records::PeriodMode::None;
}

std::vector<std::string> coverage_column_names(const records::RowFilter& f) {
  if (!is_range(f) || !f.period->emit_coverage_columns) return {};
  return {name_or(f.period->coverage_start_name, "coverage_start"),
          name_or(f.period->coverage_end_name, "coverage_end")};
}

std::vector<DerivedColumn> period_derived_column_names(const records::RowFilter& f) {
  std::vector<DerivedColumn> out;
  for (auto& n : coverage_column_names(f)) out.push_back({std::move(n), false});
  if (is_range(f) && f.period->expand_daily) {
    out.push_back({name_or(f.period->day_start_name, "day_start"), false});
    out.push_back({name_or(f.period->day_end_name, "day_end"), false});
    out.push_back({name_or(f.period->day_index_name, "day_index"), true});
  }
  return out;
}

ExtraValues period_coverage_columns(const records::RowFilter& filter, const FilterContext& ctx, const FilterRow& row) {
  auto names = coverage_column_names(filter);
  if (names.empty()) return {};
  const auto& p = *filter.period;
  const auto start = bound(ctx.period_start, p.period_start, ctx);
  const auto end = bound(ctx.period_end, p.period_end, ctx);
  // Without both bounds there is nothing to cut against, but the pair is still returned, so the
  // row keeps its columns.
  if (!start || !end) return {{std::move(names[0]), ""}, {std::move(names[1]), ""}};
  const auto s = cell(ctx, row, p.start_column);
  const auto e = cell(ctx, row, p.end_column);
  // A missing or unreadable date takes the period's bound. With a period of 1 to 31 January, a row
  // from 10 January to 5 February covers 10 to 31 January.
  const DateTime c1 = s ? std::max(*s, *start) : *start;
  const DateTime c2 = e ? std::min(*e, *end) : *end;
  // The end is never before the start: for that same period, a row from 1 to 5 March gets c1 = 1
  // March and c2 = 31 January, and so 1 March twice.
  return {{std::move(names[0]), format_iso_datetime(c1)}, {std::move(names[1]), format_iso_datetime(std::max(c1, c2))}};
}

ExtraValues period_coverage_columns(const records::RowFilter& filter, const FilterContext& ctx,
                                    const sources::RowMap& row) {
  return period_coverage_columns(filter, ctx, RowMapRow(row));
}

std::vector<ExtraValues> expand_row_with_period_columns(const records::RowFilter& filter, const FilterContext& ctx,
                                                        const FilterRow& row) {
  std::vector<ExtraValues> sets;
  if (!filter.period || filter.period->mode != records::PeriodMode::Range ||
      (!filter.period->emit_coverage_columns && !filter.period->expand_daily)) {
    sets.emplace_back();
    return sets;
  }
  const auto& p = *filter.period;
  const auto period_start = bound(ctx.period_start, p.period_start, ctx);
  const auto period_end = bound(ctx.period_end, p.period_end, ctx);

  ExtraValues coverage = period_coverage_columns(filter, ctx, row);
  if (!p.expand_daily) {
    sets.push_back(std::move(coverage));
    return sets;
  }

  const std::string start_name = name_or(p.day_start_name, "day_start");
  const std::string end_name = name_or(p.day_end_name, "day_end");
  const std::string index_name = name_or(p.day_index_name, "day_index");
  auto fallback = [&] {
    ExtraValues set = coverage;
    set.emplace_back(start_name, "");
    set.emplace_back(end_name, "");
    set.emplace_back(index_name, "");
    sets.clear();
    sets.push_back(std::move(set));
    return sets;
  };

  // The checked reader tells a missing date from an unreadable one: a missing one may be filled
  // from the period below, an unreadable one leaves the day columns empty.
  const auto s = row_cell_datetime_checked(ctx, row, p.start_column);
  const auto e = row_cell_datetime_checked(ctx, row, p.end_column);
  using K = CellDate::Kind;
  if (s.kind == K::Unparseable || e.kind == K::Unparseable) return fallback();

  DateTime first, last;
  if (s.kind == K::Value) {
    first = (p.clamp_daily_to_period && period_start) ? std::max(s.value, *period_start) : s.value;
  } else if (period_start) {
    first = *period_start;
  } else {
    return fallback();
  }
  // A missing end is filled from the period only when `include_wip` is set; a missing start needs
  // just the period's own start.
  if (e.kind == K::Value) {
    last = (p.clamp_daily_to_period && period_end) ? std::min(e.value, *period_end) : e.value;
  } else if (p.include_wip && period_end) {
    last = *period_end;
  } else {
    return fallback();
  }
  const long first_day = day_number(first), last_day = day_number(last);
  if (first_day > last_day) return fallback();
  if (last_day - first_day > kMaxDailyExpansionDays) return fallback();
  // Days count from the row's own start even when clamping cut it: a start of 29 January clamped
  // to 1 February gives 3 + 1 = 4 for the first row.
  long index = s.kind == K::Value ? first_day - day_number(s.value) + 1 : 1;

  sets.reserve(static_cast<std::size_t>(last_day - first_day + 1));
  for (long d = first_day; d <= last_day; ++d, ++index) {
    ExtraValues set = coverage;
    // Only the outer days keep their times: 1 January 10:00 to 3 January 08:00 gives 10:00 to
    // 23:59:59, 00:00 to 23:59:59, and 00:00 to 08:00.
    set.emplace_back(start_name, format_iso_datetime(d == first_day ? first : datetime_of_day(d, 0, 0, 0)));
    set.emplace_back(end_name, format_iso_datetime(d == last_day ? last : datetime_of_day(d, 23, 59, 59)));
    set.emplace_back(index_name, std::to_string(index));
    sets.push_back(std::move(set));
  }
  return sets;
}

}  // namespace kv::filter
