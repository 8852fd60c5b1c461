// The previews' and counts' side of the row filter: the derived period columns added to a
// preview's column list and the CSV record the filter reads cells through. The filter context and
// the coverage values come from src/filter. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "filter/row_filter.h"
#include "records/csv_import_records.h"
#include "records/filter_config.h"
#include "sources/csv/csv_block_reader.h"
#include "sources/row_map.h"

namespace kv::preview {

// Appends the columns a period filter derives (coverage, daily), skipping names already present.
void add_period_columns(std::vector<records::CsvColumn>& columns, const records::RowFilter& filter);

// A CSV record seen by the filter through its header positions (exact names).
class CsvRecordRow final : public filter::FilterRow {
 public:
  CsvRecordRow(const filter::ColumnIndex& index, sources::CsvFields record) : index_(index), record_(record) {}
  std::optional<std::string_view> cell_text(std::string_view column, std::string& scratch) const override;

 private:
  const filter::ColumnIndex& index_;
  sources::CsvFields record_;
};

}  // namespace kv::preview
