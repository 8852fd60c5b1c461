/*
 * Gives a preview's column list the extra columns a period filter produces, and lets the filter
 * look up cells of a CSV record by header name.
 */
#include "preview/preview_filter.h"

#include <algorithm>

#include "filter/period_columns.h"

namespace kv::preview {

void add_period_columns(std::vector<records::CsvColumn>& columns, const records::RowFilter& filter) {
  const auto coverage = filter::coverage_column_names(filter);
  for (auto& [name, is_integer] : filter::period_derived_column_names(filter)) {
    bool present =
        std::any_of(columns.begin(), columns.end(), [&](const records::CsvColumn& c) { return c.name == name; });
    // Columns appended earlier in this loop are checked too, so a repeated derived name is added
    // once.
    if (present) continue;
    records::CsvColumn c;
    c.type = is_integer ? "integer" : "datetime";
    c.nullable = true;
    // Reads `name`, so it must run before the move below.
    c.derived = std::find(coverage.begin(), coverage.end(), name) != coverage.end() ? "coverage" : "daily";
    c.name = std::move(name);
    columns.push_back(std::move(c));
  }
}

std::optional<std::string_view> CsvRecordRow::cell_text(std::string_view column, std::string&) const {
  auto it = index_.find(column);
  // A record shorter than its header has no cell here.
  if (it == index_.end() || it->second >= record_.size()) return std::nullopt;
  return record_[it->second];
}

}  // namespace kv::preview
