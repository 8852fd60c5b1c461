// How file previews and counts meet the row filter: whether a filter is in force, the filter
// context from inferred columns, the derived period columns, the coverage values of one preview
// row, and the row adapters the filter reads cells through. Pure; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "protect/row_filter.h"
#include "records/csv_import_records.h"
#include "records/row_filter.h"
#include "sources/csv_reader.h"
#include "sources/row_map.h"

namespace kv::sources {

// A present filter acts when it is enabled with a non-empty root group, or has a period whose
// mode is not "none".
bool filter_in_force(const std::optional<records::RowFilter>& filter);

protect::FilterContext build_preview_filter_context(std::span<const records::CsvColumn> columns,
                                                    const std::optional<std::string>& date_locale);

// Appends the columns a period filter derives (coverage, daily), skipping names already present.
void add_period_columns(std::vector<records::CsvColumn>& columns, const records::RowFilter& filter);

// The coverage start and end of one preview row for a "range" period that emits them.
std::vector<std::pair<std::string, std::string>> period_coverage_columns(const records::RowFilter& filter,
                                                                        const protect::FilterContext& ctx,
                                                                        const protect::FilterRow& row);
std::vector<std::pair<std::string, std::string>> period_coverage_columns(const records::RowFilter& filter,
                                                                        const protect::FilterContext& ctx,
                                                                        const RowMap& row);

// A CSV record seen by the filter through its header positions (exact names).
class CsvRecordRow final : public protect::FilterRow {
 public:
  CsvRecordRow(const protect::ColumnIndex& index, const CsvRecord& record) : index_(index), record_(record) {}
  std::optional<std::string_view> cell_text(std::string_view column, std::string& scratch) const override;

 private:
  const protect::ColumnIndex& index_;
  const CsvRecord& record_;
};

}  // namespace kv::sources
