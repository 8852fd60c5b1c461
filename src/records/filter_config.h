// The row filter of previews, row counts and exports: an on/off switch, a tree of conditions
// (groups joined by and/or) and an optional date period. Plain read-only values once decoded;
// any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/record.h"

namespace kv::records {

// Each enumerator pairs by position with a text in this enum's EnumTraits below, so a change of
// order or a new entry has to be made in both places.
enum class Logic { And, Or };

enum class FilterOperator { Eq, Neq, Contains, NotContains, Gt, Gte, Lt, Lte, In, NotIn, IsNull, IsNotNull };

enum class PeriodMode { None, Single, Range };

// Nothing here ties `op` to its operands: a condition using `In` can decode with `values` absent,
// so whoever applies it has to check which operand is there.
struct FilterCondition {
  std::string column;
  FilterOperator op = FilterOperator::Eq;
  std::optional<std::string> value;
  std::optional<std::vector<std::string>> values;
};

// A group holds its own kind through a vector, which may name a type that is still incomplete; a
// plain or optional member would not compile. For example, a and (b or c) is an `And` group with
// condition a and one subgroup, `Or`, holding b and c.
struct FilterGroup {
  Logic logic = Logic::And;
  std::vector<FilterCondition> conditions;
  std::vector<FilterGroup> groups;
};

struct PeriodFilter {
  PeriodMode mode = PeriodMode::None;
  std::optional<std::string> date_column;
  bool allow_null = false;
  std::optional<std::string> start_column;
  std::optional<std::string> end_column;
  bool include_wip = false;
  bool emit_coverage_columns = false;
  std::optional<std::string> coverage_start_name;
  std::optional<std::string> coverage_end_name;
  bool expand_daily = false;
  bool clamp_daily_to_period = false;
  std::optional<std::string> day_index_name;
  std::optional<std::string> day_start_name;
  std::optional<std::string> day_end_name;
  std::optional<std::string> period_start;
  std::optional<std::string> period_end;
};

// An absent `root` or `period` stays distinct from one that is present but empty, and `enabled` is
// a separate switch that neither of them sets.
struct RowFilter {
  bool enabled = false;
  std::optional<FilterGroup> root;
  std::optional<PeriodFilter> period;
};

}  // namespace kv::records

template <>
struct kv::rec::EnumTraits<kv::records::Logic> {
  static constexpr std::array<std::string_view, 2> names{"and", "or"};
};
template <>
struct kv::rec::EnumTraits<kv::records::FilterOperator> {
  // Listed in enumerator order: `NotContains` has value 3 and names[3] is "notContains". The size
  // 12 rejects a surplus name, but a missing one still compiles and leaves an empty text at the
  // end.
  static constexpr std::array<std::string_view, 12> names{
      "eq", "neq", "contains", "notContains", "gt", "gte", "lt", "lte", "in", "notIn", "isNull", "isNotNull"};
};
template <>
struct kv::rec::EnumTraits<kv::records::PeriodMode> {
  static constexpr std::array<std::string_view, 3> names{"none", "single", "range"};
};

template <>
struct kv::rec::RecordTraits<kv::records::FilterCondition> {
  using R = kv::records::FilterCondition;
  static constexpr std::string_view name = "FilterCondition";
  // The key is "operator", a reserved word in C++, hence the member name `op`.
  static constexpr auto fields = std::make_tuple(req("column", &R::column), req("operator", &R::op),
                                                 opt("value", &R::value, true), opt("values", &R::values, true));
};

template <>
struct kv::rec::RecordTraits<kv::records::FilterGroup> {
  using R = kv::records::FilterGroup;
  static constexpr std::string_view name = "FilterGroup";
  // `logic` has to be given although the member has a default; {"logic":"or"} alone yields a group
  // with two empty lists.
  static constexpr auto fields =
      std::make_tuple(req("logic", &R::logic), def("conditions", &R::conditions), def("groups", &R::groups));
};

template <>
struct kv::rec::RecordTraits<kv::records::PeriodFilter> {
  using R = kv::records::PeriodFilter;
  static constexpr std::string_view name = "PeriodFilter";
  // Only `mode` is required; a flag left out keeps the member's false. The order of this tuple is
  // also the order of the positional form, so moving an entry changes how such records read.
  static constexpr auto fields = std::make_tuple(
      req("mode", &R::mode), opt("dateColumn", &R::date_column, true), def("allowNull", &R::allow_null),
      opt("startColumn", &R::start_column, true), opt("endColumn", &R::end_column, true),
      def("includeWip", &R::include_wip), def("emitCoverageColumns", &R::emit_coverage_columns),
      opt("coverageStartName", &R::coverage_start_name, true), opt("coverageEndName", &R::coverage_end_name, true),
      def("expandDaily", &R::expand_daily), def("clampDailyToPeriod", &R::clamp_daily_to_period),
      opt("dayIndexName", &R::day_index_name, true), opt("dayStartName", &R::day_start_name, true),
      opt("dayEndName", &R::day_end_name, true), opt("periodStart", &R::period_start, true),
      opt("periodEnd", &R::period_end, true));
};

template <>
struct kv::rec::RecordTraits<kv::records::RowFilter> {
  using R = kv::records::RowFilter;
  static constexpr std::string_view name = "RowFilter";
  // No field is required, so {} decodes to a disabled filter without conditions or period.
  static constexpr auto fields =
      std::make_tuple(def("enabled", &R::enabled), opt("root", &R::root, true), opt("period", &R::period, true));
};
