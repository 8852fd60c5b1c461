// How file previews and counts meet the row filter: whether a filter is in force, the filter
// context from inferred columns, the derived period columns, the coverage values of one preview
// row, and the row adapters the filter reads cells through. Pure; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "filter/row_filter.h"
#include "records/csv_import_records.h"
#include "records/row_filter.h"
#include "sources/csv_reader.h"
#include "sources/row_map.h"

namespace kv::sources {

// Appends the columns a period filter derives (coverage, daily), skipping names already present.
void add_period_columns(std::vector<records::CsvColumn>& columns, const records::RowFilter& filter);


// A CSV record seen by the filter through its header positions (exact names).
class CsvRecordRow final : public filter::FilterRow {
 public:
  CsvRecordRow(const filter::ColumnIndex& index, const CsvRecord& record) : index_(index), record_(record) {}
  std::optional<std::string_view> cell_text(std::string_view column, std::string& scratch) const override;

 private:
  const filter::ColumnIndex& index_;
  const CsvRecord& record_;
};

}  // namespace kv::sources
