/*
 * Builds the WHERE text of a row filter for one SQL dialect. A tree of condition groups is
 * rendered recursively, a period filter becomes date bounds, and the two are joined with AND.
 * Column names are quoted as identifiers and values are written as literals, both by the dialect's
 * rules. Parts that restrict nothing yield no text instead of an empty pair of brackets, while an
 * unknown column or a missing value stops the whole build with an error.
 */
#include "database/where_sql.h"

#include <algorithm>
#include <vector>

#include "core/text.h"

namespace kv::database {

using records::FilterOperator;

// A quick look at the top level only: a root holding nothing but an empty group counts as in force
// although it yields no SQL, which where_clause handles. The period counts even when enabled is
// false.
bool filter_in_force(const std::optional<records::RowFilter>& filter) {
  if (!filter) return false;
  if (filter->enabled && filter->root && (!filter->root->conditions.empty() || !filter->root->groups.empty()))
    return true;
  return filter->period && filter->period->mode != records::PeriodMode::None;
}

namespace {

using Result = std::expected<std::optional<std::string>, std::string>;

// An empty known list turns the name check off; the name is quoted either way. The comparison is
// exact, including case.
std::expected<std::string, std::string> column_sql(const std::string& column, const SqlDialect& dialect,
                                                   std::span<const std::string> known) {
  if (!known.empty() && std::find(known.begin(), known.end(), column) == known.end())
    return std::unexpected("Unknown filter column '" + column + "'");
  return quote_sql_identifier(column, dialect);
}

// The column is resolved first, so the helpers below can use its quoted name. In SQL a NULL cell
// satisfies neither = nor <>, nor NOT IN, so rows with NULL need the IS NULL operator.
std::expected<std::string, std::string> condition_sql(const records::FilterCondition& cond, const SqlDialect& dialect,
                                                      std::span<const std::string> known) {
  auto c = column_sql(cond.column, dialect, known);
  if (!c) return c;
  auto need_value = [&]() -> std::expected<std::string, std::string> {
    // An empty string counts as missing, so equality with an empty text cannot be asked for this
    // way.
    if (!cond.value || cond.value->empty()) return std::unexpected("Filter on '" + cond.column + "' needs a value");
    return *cond.value;
  };
  auto compare = [&](std::string_view op) -> std::expected<std::string, std::string> {
    auto v = need_value();
    if (!v) return v;
    return *c + " " + std::string(op) + " " + sql_string_literal(*v, dialect);
  };
  auto like = [&](bool negated) -> std::expected<std::string, std::string> {
    auto v = need_value();
    if (!v) return v;
    if (!dialect.writing) return std::string();
    return *c + (negated ? " NOT " : " ") + dialect.writing->contains(*v, dialect.backslash_escapes);
  };
  auto in_list = [&](std::string_view op) -> std::expected<std::string, std::string> {
    // An empty list is refused here, since "IN ()" is not valid standard SQL.
    if (!cond.values || cond.values->empty())
      return std::unexpected("Filter on '" + cond.column + "' needs a value list");
    std::vector<std::string> literals;
    for (const auto& v : *cond.values) literals.push_back(sql_string_literal(v, dialect));
    return *c + " " + std::string(op) + " (" + text::join(literals, ", ") + ")";
  };
  switch (cond.op) {
    case FilterOperator::Eq:
      return compare("=");
    case FilterOperator::Neq:
      return compare("<>");
    case FilterOperator::Gt:
      return compare(">");
    case FilterOperator::Gte:
      return compare(">=");
    case FilterOperator::Lt:
      return compare("<");
    case FilterOperator::Lte:
      return compare("<=");
    case FilterOperator::Contains:
      return like(false);
    case FilterOperator::NotContains:
      return like(true);
    case FilterOperator::In:
      return in_list("IN");
    case FilterOperator::NotIn:
      return in_list("NOT IN");
    case FilterOperator::IsNull:
      return *c + " IS NULL";
    case FilterOperator::IsNotNull:
      return *c + " IS NOT NULL";
  }
  // Reached only when the operator holds a value that none of the cases names.
  return std::unexpected(std::string("Unknown filter operator"));
}

// A period bound: every capital T becomes a blank, then a literal.
std::string datetime_literal(std::string text, const SqlDialect& dialect) {
  std::replace(text.begin(), text.end(), 'T', ' ');
  return sql_string_literal(text, dialect);
}

// Single tests one date column against both bounds, which are inclusive. Range keeps rows whose
// own start-to-end span overlaps the period: started by the period's end and not ended before its
// start. No value means the period restricts nothing.
Result period_sql(const records::PeriodFilter& p, const SqlDialect& dialect, std::span<const std::string> known) {
  using records::PeriodMode;
  if (p.mode == PeriodMode::None) return std::nullopt;
  if (p.mode == PeriodMode::Single) {
    if (!p.date_column) return std::nullopt;
    auto c = column_sql(*p.date_column, dialect, known);
    if (!c) return std::unexpected(c.error());
    std::vector<std::string> bounds;
    if (p.period_start) bounds.push_back(*c + " >= " + datetime_literal(*p.period_start, dialect));
    if (p.period_end) bounds.push_back(*c + " <= " + datetime_literal(*p.period_end, dialect));
    if (bounds.empty()) {
      // Without bounds, only the treatment of NULL is left: allowing it means no restriction,
      // otherwise the column must have a date.
      if (p.allow_null) return std::nullopt;
      return *c + " IS NOT NULL";
    }
    std::string enclosed = "(" + text::join(bounds, " AND ") + ")";
    // The outer brackets keep the OR together when the caller joins this with AND. Column d gives
    // ((d >= '2024-01-01' AND d <= '2024-01-31') OR d IS NULL).
    if (p.allow_null) return "(" + enclosed + " OR " + *c + " IS NULL)";
    return enclosed;
  }
  // Range: checks follow the order the columns are used in.
  std::optional<std::string> s, e;
  if (p.end_column) {
    auto q = column_sql(*p.end_column, dialect, known);
    if (!q) return std::unexpected(q.error());
    e = *q;
  }
  // The start column matters only with a period end to compare it with; without one it is not even
  // checked against the known names.
  if (p.start_column && p.period_end) {
    auto q = column_sql(*p.start_column, dialect, known);
    if (!q) return std::unexpected(q.error());
    s = *q;
  }
  std::vector<std::string> parts;
  // s is set only when period_end is, so the dereference holds. A row without a start date passes.
  if (s) parts.push_back("(" + *s + " <= " + datetime_literal(*p.period_end, dialect) + " OR " + *s + " IS NULL)");
  if (!e) {
    // With no end column no row can be shown to have ended, so leaving out unfinished rows leaves
    // out all of them; 1 = 0 matches nothing.
    if (!p.include_wip) parts.push_back("1 = 0");
  } else if (!p.period_start) {
    if (!p.include_wip) parts.push_back(*e + " IS NOT NULL");
  } else if (p.include_wip) {
    // A NULL end date stands for a row still open, which include_wip keeps. In the branch below,
    // the bare comparison drops such rows, because NULL >= x is not true.
    parts.push_back("(" + *e + " >= " + datetime_literal(*p.period_start, dialect) + " OR " + *e + " IS NULL)");
  } else {
    parts.push_back(*e + " >= " + datetime_literal(*p.period_start, dialect));
  }
  if (parts.empty()) return std::nullopt;
  return "(" + text::join(parts, " AND ") + ")";
}

}  // namespace

// Conditions come first, then subgroups, each bracketed by its own call, so mixed logic keeps its
// grouping: a = '1' under And with an Or subgroup gives (a = '1' AND (b = '2' OR c = '3')). A
// group without parts is left out by its parent.
Result filter_group_to_sql(const records::FilterGroup& group, const SqlDialect& dialect,
                           std::span<const std::string> known_columns) {
  std::vector<std::string> parts;
  for (const auto& cond : group.conditions) {
    auto c = condition_sql(cond, dialect, known_columns);
    if (!c) return std::unexpected(c.error());
    parts.push_back(std::move(*c));
  }
  for (const auto& g : group.groups) {
    auto sub = filter_group_to_sql(g, dialect, known_columns);
    if (!sub) return sub;
    if (*sub) parts.push_back(std::move(**sub));
  }
  if (parts.empty()) return std::nullopt;
  return "(" + text::join(parts, group.logic == records::Logic::And ? " AND " : " OR ") + ")";
}

// The group and the period are always joined with AND, whatever the root's logic. The result has
// no outer brackets, so a caller adding an OR must supply them.
Result filter_to_sql_where(const records::RowFilter& filter, const SqlDialect& dialect,
                           std::span<const std::string> known_columns) {
  std::vector<std::string> parts;
  if (filter.enabled && filter.root) {
    auto g = filter_group_to_sql(*filter.root, dialect, known_columns);
    if (!g) return g;
    if (*g) parts.push_back(std::move(**g));
  }
  if (filter.period) {
    auto p = period_sql(*filter.period, dialect, known_columns);
    if (!p) return p;
    if (*p) parts.push_back(std::move(**p));
  }
  if (parts.empty()) return std::nullopt;
  return text::join(parts, " AND ");
}

// Returns the keyword with a leading blank, ready to append to a statement, or an empty string
// when nothing is restricted. That includes a filter in force that yields no SQL, such as a Single
// period without a date column.
std::expected<std::string, std::string> where_clause(const std::optional<records::RowFilter>& filter,
                                                     const SqlDialect& dialect) {
  if (!filter_in_force(filter)) return std::string();
  auto w = filter_to_sql_where(*filter, dialect);
  if (!w) return std::unexpected(std::move(w).error());
  return *w ? " WHERE " + **w : std::string();
}

}  // namespace kv::database
