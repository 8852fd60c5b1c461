// The column steps of the sheet preview: type inference over the sample with
// the spreadsheet cell-type map, the columns a period filter derives, and the
// coverage pair of one kept row. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protect/row_filter.h"
#include "records/csv_import_records.h"
#include "records/row_filter.h"
#include "sources/column_inference.h"
#include "sources/row_map.h"

namespace kv::workbook {

std::vector<records::CsvColumn> analyse_sheet_columns(const std::vector<std::string>& headers,
                                                      const std::vector<sources::RowMap>& rows,
                                                      const sources::ExcelCellTypes& cell_types);

// Appends the coverage and daily columns of a period filter in mode "range", skipping names already present.
void append_period_columns(std::vector<records::CsvColumn>& columns, const records::RowFilter& filter);

// The coverage start and end of one kept row as (name, text) pairs; none unless the filter emits them.
std::vector<std::pair<std::string, std::string>> coverage_pair(const records::RowFilter& filter,
                                                               const protect::FilterContext& ctx,
                                                               const protect::FilterRow& row);

}  // namespace kv::workbook
