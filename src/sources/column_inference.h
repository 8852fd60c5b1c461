// Column type inference: from sample rows (row maps, any source kind) to one type per column —
// "string", "integer", "decimal", "boolean", "date" or "datetime" — with the date format for date
// columns. An optional map of spreadsheet cell types settles columns a workbook has already
// typed. Pure and stateless; any thread.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sources/date_format.h"
#include "sources/row_map.h"

namespace kv::sources {

using ExcelCellTypes = std::map<std::string, std::string, std::less<>>;

// Type and format of one column.
struct ColumnType {
  std::string type;
  std::optional<std::string> format;
};

// What the value scan of one column found.
struct ValueFlags {
  bool has_string = false, has_integer = false, has_decimal = false, has_boolean = false, has_date = false;
  std::uint64_t total_non_null = 0, date_count = 0;
  std::vector<std::string_view> texts;  // text values in row order (views into the rows)
};

// Whether the name alone makes the column a text column (identifiers, codes, labels).
bool name_forces_string(std::string_view header);
// Whether a column of numbers keeps its text, by the name rule above and the import's rule
// (identifier_columns.h: a leading zero, or an identifier the detection recognises): what
// `infer_column_type` decides for numbers, for a column a database typed as numbers itself.
bool numbers_keep_text(std::string_view header, std::span<const RowMap> rows);
ValueFlags scan_column_values(std::string_view header, std::span<const RowMap> rows);

// The decision when a cell-type map is given but does not settle the column.
ColumnType decide_column_type(const ValueFlags& f, std::string_view column,
                              const std::optional<std::string>& date_locale);

// The type of one column (the whole rule: name, cell-type map, values). A column whose numbers
// are codes is "string", by the import's rule (identifier_columns.h: a leading zero, or an
// identifier the detection recognises), so that a preview shows them as the export writes them.
ColumnType infer_column_type(std::string_view header, std::span<const RowMap> rows, const ExcelCellTypes* excel_types,
                             const std::optional<std::string>& date_locale);

}  // namespace kv::sources
