/*
 * Decides whether one row passes a stored filter: its tree of conditions first, then its reporting
 * period. A row type hands out a cell's text by column name; a condition compares that text with
 * the stored value as the column's type says, then as numbers, then as lower-cased text. The
 * context carries types, formats, locale and bounds, and can be prepared before the rows are read;
 * bounds resolved in it are not parsed again for each row.
 */
#include "filter/row_filter.h"

#include <charconv>
#include <cmath>

#include "core/number.h"
#include "core/text.h"
#include "sources/flexible_datetime.h"

namespace kv::filter {

using records::FilterOperator;

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

Order order_of(double a, double b) {
  // NaN is neither less nor greater, and without this test it would come out as equal to every
  // number.
  if (std::isnan(a) || std::isnan(b)) return Order::Unordered;
  return a < b ? Order::Less : (a > b ? Order::Greater : Order::Equal);
}

template <class T>
Order order_of_values(const T& a, const T& b) {
  return a < b ? Order::Less : (b < a ? Order::Greater : Order::Equal);
}

const std::string* lookup(const TextMap<std::string>& m, std::string_view k) {
  auto it = m.find(k);
  return it == m.end() ? nullptr : &it->second;
}

bool is_numeric_type(std::string_view t) { return t == "float" || t == "number" || t == "integer" || t == "decimal"; }
bool is_date_type(std::string_view t) { return t == "timestamp" || t == "datetime" || t == "date" || t == "time"; }

// A present cell: its untrimmed text; nothing when there is no cell or it is blank.
std::optional<std::string_view> present_cell(const FilterRow& row, std::string_view column, std::string& scratch) {
  // The result may point into `scratch`, so the caller must keep that string alive and unchanged
  // while it uses the text.
  auto t = row.cell_text(column, scratch);
  if (!t || text::trim(*t).empty()) return std::nullopt;
  return t;
}

std::optional<DateTime> parse_bound(const std::optional<DateTime>& resolved, const std::optional<std::string>& text,
                                    const FilterContext& ctx) {
  if (resolved) return resolved;
  if (!text) return std::nullopt;
  return sources::parse_flexible_datetime(*text, std::nullopt, ctx.date_locale);
}

std::optional<std::string> format_of(const FilterContext& ctx, std::string_view column) {
  if (const auto* f = lookup(ctx.column_formats, column)) return *f;
  return std::nullopt;
}

}  // namespace

std::string format_iso_datetime(const DateTime& d) { return sources::format_iso(d); }

std::optional<std::string_view> JsonMapRow::cell_text(std::string_view column, std::string& scratch) const {
  if (!object_.is_object()) return std::nullopt;
  const json::Value* v = object_.find(column);
  if (!v) return std::nullopt;
  // Null becomes empty text, which `present_cell` then treats like an absent column.
  if (v->is_null()) return std::string_view();
  if (v->is_string()) return std::string_view(v->as_string());
  scratch = json::to_string(*v);
  return std::string_view(scratch);
}

std::optional<std::string_view> RowMapRow::cell_text(std::string_view column, std::string& scratch) const {
  auto it = row_.find(column);
  if (it == row_.end()) return std::nullopt;
  const json::Value& v = it->second;
  if (v.is_null()) return std::string_view();
  if (v.is_string()) return std::string_view(v.as_string());
  scratch = json::to_string(v);
  return std::string_view(scratch);
}

std::optional<std::string_view> TextRow::cell_text(std::string_view column, std::string&) const {
  std::optional<std::size_t> at;
  // By name, the lookup may fall back to a lower-case key; otherwise the key must match exactly.
  if (by_name_) {
    at = column_index_by_name(index_, column);
  } else if (auto it = index_.find(column); it != index_.end()) {
    at = it->second;
  }
  if (!at || *at >= cells_.size()) return std::nullopt;
  return std::string_view(cells_[*at]);
}

std::optional<std::size_t> column_index_by_name(const ColumnIndex& index, std::string_view name) {
  if (auto it = index.find(name); it != index.end()) return it->second;
  // The leading U+0000 keeps lower-case keys apart from ordinary names: "AMOUNT" is tried as it
  // stands, then as U+0000 followed by "amount".
  std::string key(1, '\0');
  key += text::to_lower(name);
  if (auto it = index.find(key); it != index.end()) return it->second;
  return std::nullopt;
}

Order compare_filter_values(std::string_view cell, std::string_view value, const FilterContext& ctx,
                            std::string_view column) {
  std::string_view tc = text::trim(cell), tv = text::trim(value);
  if (const std::string* type = lookup(ctx.column_types, column)) {
    // A pair that does not parse as the column's type falls through to the untyped comparison, so
    // an odd cell still gets an order.
    if (is_numeric_type(*type)) {
      auto a = number::parse_float_literal(tc), b = number::parse_float_literal(tv);
      if (a && b) return order_of(*a, *b);
    } else if (is_date_type(*type)) {
      // The column's format applies to the cell alone; the filter's value is parsed without one.
      auto a = sources::parse_flexible_datetime(cell, format_of(ctx, column), ctx.date_locale);
      if (a) {
        auto b = sources::parse_flexible_datetime(value, std::nullopt, ctx.date_locale);
        if (b) return order_of_values(*a, *b);
      }
    }
  }
  // Numbers are tried for text columns too: "10" is greater than "9" here, where text order would
  // put it first.
  auto a = number::parse_float_literal(tc);
  if (a) {
    if (auto b = number::parse_float_literal(tv)) return order_of(*a, *b);
  }
  std::string la = text::to_lower(tc), lb = text::to_lower(tv);
  int c = la.compare(lb);  // byte order of the UTF-8 forms; a prefix comes first
  return c < 0 ? Order::Less : (c > 0 ? Order::Greater : Order::Equal);
}

bool filter_values_equal(std::string_view cell, std::string_view value, const FilterContext& ctx,
                         std::string_view column) {
  switch (compare_filter_values(cell, value, ctx, column)) {
    case Order::Equal:
      return true;
    case Order::Less:
    case Order::Greater:
      return false;
    case Order::Unordered:
      break;
  }
  // Reached only when a number is NaN, which equals nothing as a number; the trimmed texts then
  // decide, so that two equal spellings still match.
  return ascii_iequal(text::trim(cell), text::trim(value));
}

// An empty list matches nothing, so a NotIn condition with an empty list accepts every cell that
// is not blank.
bool any_filter_value_matches(std::span<const std::string> values, std::string_view cell, const FilterContext& ctx,
                              std::string_view column) {
  for (const auto& v : values)
    if (filter_values_equal(cell, v, ctx, column)) return true;
  return false;
}

bool row_filter_condition_matches(const records::FilterCondition& c, const FilterContext& ctx, const FilterRow& row) {
  std::string scratch;
  auto cell = present_cell(row, c.column, scratch);
  // Blank and absent cells are settled here: they pass IsNull and nothing else, so even Neq, NotIn
  // and NotContains reject them.
  if (c.op == FilterOperator::IsNull) return !cell;
  if (!cell) return false;
  if (c.op == FilterOperator::IsNotNull) return true;
  if (c.op == FilterOperator::In || c.op == FilterOperator::NotIn) {
    // A list operator without its list rejects the row, NotIn included; the operators below do the
    // same without a value.
    if (!c.values) return false;
    bool any = any_filter_value_matches(*c.values, *cell, ctx, c.column);
    return c.op == FilterOperator::In ? any : !any;
  }
  if (!c.value) return false;
  const std::string& v = *c.value;
  switch (c.op) {
    case FilterOperator::Eq:
      return filter_values_equal(*cell, v, ctx, c.column);
    case FilterOperator::Neq:
      return !filter_values_equal(*cell, v, ctx, c.column);
    case FilterOperator::Contains:
    case FilterOperator::NotContains: {
      // Unlike the comparisons, this keeps surrounding spaces: a value of " a" needs the space in
      // the cell. An empty value is found in every cell.
      bool has = text::to_lower(*cell).find(text::to_lower(v)) != std::string::npos;
      return c.op == FilterOperator::Contains ? has : !has;
    }
    default:
      break;
  }
  Order o = compare_filter_values(*cell, v, ctx, c.column);
  if (o == Order::Unordered) return false;
  switch (c.op) {
    case FilterOperator::Gt:
      return o == Order::Greater;
    case FilterOperator::Gte:
      return o == Order::Greater || o == Order::Equal;
    case FilterOperator::Lt:
      return o == Order::Less;
    case FilterOperator::Lte:
      return o == Order::Less || o == Order::Equal;
    default:
      return false;
  }
}

bool row_filter_group_matches(const records::FilterGroup& g, const FilterContext& ctx, const FilterRow& row) {
  // An empty group accepts the row whatever its logic; without this line an empty Or group would
  // reach the end and reject it. As a subgroup of an Or group it therefore makes that group true.
  if (g.conditions.empty() && g.groups.empty()) return true;
  const bool all = g.logic == records::Logic::And;
  for (const auto& c : g.conditions) {
    bool r = row_filter_condition_matches(c, ctx, row);
    if (all && !r) return false;
    if (!all && r) return true;
  }
  for (const auto& sub : g.groups) {
    bool r = row_filter_group_matches(sub, ctx, row);
    if (all && !r) return false;
    if (!all && r) return true;
  }
  // Getting here means no member settled the result: for And none failed, for Or none passed.
  return all;
}

std::optional<DateTime> row_cell_datetime(const FilterContext& ctx, const FilterRow& row, std::string_view column) {
  std::string scratch;
  auto cell = present_cell(row, column, scratch);
  if (!cell) return std::nullopt;
  return sources::parse_flexible_datetime(*cell, format_of(ctx, column), ctx.date_locale);
}

CellDate row_cell_datetime_checked(const FilterContext& ctx, const FilterRow& row,
                                   const std::optional<std::string>& column) {
  if (!column) return {};
  std::string scratch;
  auto cell = present_cell(row, *column, scratch);
  if (!cell) return {};
  auto d = sources::parse_flexible_datetime(*cell, format_of(ctx, *column), ctx.date_locale);
  // Kept apart from the empty result so that the daily expansion can refuse a bad date rather than
  // fill it in.
  if (!d) return {CellDate::Unparseable, {}};
  return {CellDate::Value, *d};
}

bool row_matches_filter(const records::RowFilter& f, const FilterContext& ctx, const FilterRow& row) {
  // Switching the filter off skips only the conditions; the period below still applies.
  if (f.enabled && f.root && !row_filter_group_matches(*f.root, ctx, row)) return false;
  if (!f.period) return true;
  const records::PeriodFilter& p = *f.period;
  auto start = parse_bound(ctx.period_start, p.period_start, ctx);
  auto end = parse_bound(ctx.period_end, p.period_end, ctx);
  switch (p.mode) {
    case records::PeriodMode::None:
      return true;
    case records::PeriodMode::Single: {
      if (!p.date_column) return true;
      auto d = row_cell_datetime(ctx, row, *p.date_column);
      // Blank and unreadable dates are both treated as null.
      if (!d) return p.allow_null;
      // Both ends are included, and a missing bound leaves its side open.
      return (!start || !(*d < *start)) && (!end || !(*end < *d));
    }
    case records::PeriodMode::Range: {
      std::optional<DateTime> s, e;
      if (p.start_column) s = row_cell_datetime(ctx, row, *p.start_column);
      if (p.end_column) e = row_cell_datetime(ctx, row, *p.end_column);
      // An overlap test: the row must not start after the period ends nor end before it starts.
      // For January, 20 December to 3 January passes, and 1 to 5 February fails on its start. A
      // missing or unreadable start passes; such an end passes only with `include_wip`.
      bool start_ok = !s || !end || !(*end < *s);
      bool end_ok = e ? (!start || !(*e < *start)) : p.include_wip;
      return start_ok && end_ok;
    }
  }
  return true;
}

FilterContext build_filter_context(std::span<const records::ColumnConfig> columns,
                                   const std::optional<std::string>& date_locale) {
  FilterContext ctx;
  ctx.date_locale = date_locale;
  using records::ColumnType;
  for (const auto& c : columns) {
    std::string t;
    switch (c.column_type) {
      case ColumnType::Integer:
        t = "integer";
        break;
      case ColumnType::Decimal:
        t = "decimal";
        break;
      case ColumnType::Date:
        t = "date";
        break;
      case ColumnType::Datetime:
        t = "datetime";
        break;
      case ColumnType::Time:
        t = "time";
        break;
      default:
        // Neither type test matches this name, so such columns are compared as numbers when both
        // sides parse, else as text.
        t = "string";
        break;
    }
    ctx.column_types.insert_or_assign(c.name, std::move(t));
  }
  return ctx;
}

FilterContext build_preview_filter_context(std::span<const records::CsvColumn> columns,
                                           const std::optional<std::string>& date_locale) {
  FilterContext ctx;
  ctx.date_locale = date_locale;
  for (const auto& c : columns) {
    ctx.column_types.insert_or_assign(c.name, c.type);
    if (c.format) ctx.column_formats.insert_or_assign(c.name, *c.format);
  }
  return ctx;
}

void resolve_period_bounds(FilterContext& ctx, const records::RowFilter& filter) {
  if (!filter.period) return;
  // Cleared first so that a reused context keeps no bounds of an earlier filter; a filter without
  // a period leaves the context untouched.
  ctx.period_start.reset();
  ctx.period_end.reset();
  if (filter.period->period_start)
    ctx.period_start = sources::parse_flexible_datetime(*filter.period->period_start, std::nullopt, ctx.date_locale);
  if (filter.period->period_end)
    ctx.period_end = sources::parse_flexible_datetime(*filter.period->period_end, std::nullopt, ctx.date_locale);
}

}  // namespace kv::filter
