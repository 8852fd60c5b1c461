/*
 * Lists the column names a range period adds, each taken from the filter or from a fixed default.
 * A filter with no period, or with another mode, gives an empty list.
 */
#include "protect/period_columns.h"

namespace kv::protect {

namespace {

bool is_range(const records::RowFilter& f) { return f.period && f.period->mode == records::PeriodMode::Range; }

}  // namespace

std::vector<std::string> coverage_column_names(const records::RowFilter& f) {
  if (!is_range(f) || !f.period->emit_coverage_columns) return {};
  return {f.period->coverage_start_name.value_or("coverage_start"), f.period->coverage_end_name.value_or("coverage_end")};
}

// Coverage and daily columns are switched on separately, so the result has 0, 2, 3 or 5 entries.
std::vector<DerivedColumn> period_derived_column_names(const records::RowFilter& f) {
  std::vector<DerivedColumn> out;
  for (auto& n : coverage_column_names(f)) out.push_back({std::move(n), false});
  if (is_range(f) && f.period->expand_daily) {
    out.push_back({f.period->day_start_name.value_or("day_start"), false});
    out.push_back({f.period->day_end_name.value_or("day_end"), false});
    out.push_back({f.period->day_index_name.value_or("day_index"), true});
  }
  return out;
}

}  // namespace kv::protect
