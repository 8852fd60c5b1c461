/*
 * Works out column names for file sources in two independent ways. One walks the header texts and
 * gives each repeat a free numbered name, while the other reads a row filter and lists the columns
 * its range period adds. The period names come without a check against the headers.
 */
#include "sources/header_names.h"

#include <unordered_set>

namespace kv::sources {

UniqueHeaders unique_header_names(std::span<const std::string> headers) {
  UniqueHeaders out;
  std::unordered_set<std::string> taken;
  for (const auto& h : headers) {
    if (taken.insert(h).second) {
      out.names.push_back(h);
      out.renamed_from.emplace_back();
      continue;
    }
    // Generated names are claimed too, so a later header cannot collide with them: "a", "a", "a_1"
    // becomes "a", "a_1", "a_1_1".
    for (std::size_t n = 1;; ++n) {
      std::string candidate = h + "_" + std::to_string(n);
      if (taken.insert(candidate).second) {
        out.names.push_back(std::move(candidate));
        out.renamed_from.push_back(h);
        break;
      }
    }
  }
  return out;
}

namespace {
// The result points into the filter and is valid only as long as it.
const records::PeriodFilter* range_period(const records::RowFilter& f) {
  return f.period && f.period->mode == records::PeriodMode::Range ? &*f.period : nullptr;
}
}  // namespace

// Gives either no names or exactly two, the start before the end.
std::vector<std::string> coverage_column_names(const records::RowFilter& filter) {
  const auto* p = range_period(filter);
  if (!p || !p->emit_coverage_columns) return {};
  return {p->coverage_start_name.value_or("coverage_start"), p->coverage_end_name.value_or("coverage_end")};
}

std::vector<std::pair<std::string, bool>> period_derived_column_names(const records::RowFilter& filter) {
  std::vector<std::pair<std::string, bool>> out;
  for (auto& n : coverage_column_names(filter)) out.emplace_back(std::move(n), false);
  const auto* p = range_period(filter);
  // Daily names do not depend on the coverage switch; with both on, five names come out.
  if (p && p->expand_daily) {
    out.emplace_back(p->day_start_name.value_or("day_start"), false);
    out.emplace_back(p->day_end_name.value_or("day_end"), false);
    out.emplace_back(p->day_index_name.value_or("day_index"), true);
  }
  return out;
}

}  // namespace kv::sources
