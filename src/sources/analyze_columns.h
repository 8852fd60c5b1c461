// One described column per header from sample rows: the record every source kind reports its
// columns with. Used by the CSV preview and count, the workbook preview and the database preview.
// Pure; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/csv_import_records.h"
#include "sources/column_inference.h"

namespace kv::sources {

// One `CsvColumn` per header, in header order (repeated headers each analysed by themselves);
// `nullable` is always true.
std::vector<records::CsvColumn> analyze_columns(std::span<const std::string> headers, std::span<const RowMap> rows,
                                                const ExcelCellTypes* excel_types,
                                                const std::optional<std::string>& date_locale);

}  // namespace kv::sources
