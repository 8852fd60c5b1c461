// Derived period columns of an export row: the part of the row's own interval inside the
// reporting period (coverage pair) and, with daily expansion, one output row per calendar day.
// Also whether a row filter counts at all. Pure functions over their arguments; any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protect/row_filter.h"
#include "records/row_filter.h"

namespace kv::exporter {

// (column name, text value) pairs added to one output row.
using ExtraValues = std::vector<std::pair<std::string, std::string>>;

// A filter counts when it is enabled with at least one condition or subgroup in its root, or when
// its period has a mode other than none. An inactive filter is treated as absent everywhere.
bool filter_is_active(const std::optional<records::RowFilter>& filter);

// Names of the derived columns in output order (coverage pair, then the three day columns), for a
// period in mode "range"; otherwise none.
std::vector<std::string> period_derived_column_names(const records::RowFilter& filter);

// One set per output row, never empty; a single empty set writes the row once, unchanged.
std::vector<ExtraValues> expand_row_with_period_columns(const records::RowFilter& filter,
                                                        const protect::FilterContext& ctx,
                                                        const protect::FilterRow& row);

// Rows longer than this many days after their first day get empty day columns.
inline constexpr long kMaxDailyExpansionDays = 100'000;

}  // namespace kv::exporter
