// Derived period columns of a row: the names a range period adds (coverage pair, day columns), the
// part of the row's own interval inside the reporting period (coverage pair) and, with daily
// expansion, one output row per calendar day. Also whether a row filter counts at all.
// Pure functions over their arguments; any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filter/row_filter.h"
#include "records/filter_config.h"
#include "sources/row_map.h"

namespace kv::filter {

// (column name, text value) pairs added to one output row.
using ExtraValues = std::vector<std::pair<std::string, std::string>>;

// A filter counts when it is enabled with at least one condition or subgroup in its root, or when
// its period has a mode other than none. An inactive filter is treated as absent everywhere.
bool filter_is_active(const std::optional<records::RowFilter>& filter);

struct DerivedColumn {
  std::string name;
  bool integer = false;  // the day index; the others hold date-times
};

// Zero or two names: the coverage start and end of a range period that emits them.
std::vector<std::string> coverage_column_names(const records::RowFilter& filter);
// Coverage start, coverage end, day start, day end, day index, as far as a range period adds them.
std::vector<DerivedColumn> period_derived_column_names(const records::RowFilter& filter);

// The coverage start and end of one row for a range period that emits them (each empty when it
// cannot be worked out); none otherwise.
ExtraValues period_coverage_columns(const records::RowFilter& filter, const FilterContext& ctx, const FilterRow& row);
ExtraValues period_coverage_columns(const records::RowFilter& filter, const FilterContext& ctx,
                                    const sources::RowMap& row);

// One set per output row, never empty; a single empty set writes the row once, unchanged.
std::vector<ExtraValues> expand_row_with_period_columns(const records::RowFilter& filter, const FilterContext& ctx,
                                                        const FilterRow& row);

// Rows longer than this many days after their first day get empty day columns.
inline constexpr long kMaxDailyExpansionDays = 100'000;

}  // namespace kv::filter
