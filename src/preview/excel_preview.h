// The workbook side of the data-source editor: sheet lists, file validation
// and the preview of one sheet (column window, sample rows, spreadsheet cell
// types, data row total, optional row filter). Blocking file reads; call from
// a task thread. No shared state: calls may run at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "env/env.h"
#include "filter/row_filter.h"
#include "records/file_results.h"
#include "records/filter_config.h"
#include "sources/column_inference.h"
#include "sources/row_map.h"
#include "sources/workbook/cell.h"
#include "sources/workbook/column_window.h"

namespace kv::preview {

struct ExcelPreviewRequest {
  std::filesystem::path file_path;
  std::optional<std::string> sheet_name;
  std::optional<std::uint64_t> sheet_index;
  bool has_headers = true;
  std::uint64_t start_row = 1;
  std::optional<std::string> start_column;
  std::optional<std::string> end_column;
  std::optional<std::uint64_t> end_row;  // one-based, inclusive; counted like start_row
  std::optional<std::uint64_t> preview_rows;
  std::optional<records::RowFilter> filter;
  bool origin_a1 = false;
};

// Each reads the workbook on `env`.
// Sheet names in workbook order, hidden sheets included.
std::expected<std::vector<std::string>, std::string> get_excel_sheets(const std::filesystem::path& path, env::Env& env);
// Problems with the file are reported inside the record.
records::FileValidationResult validate_excel_file(const std::filesystem::path& path, env::Env& env);
std::expected<records::CsvPreviewResult, std::string> preview_excel_data(const ExcelPreviewRequest& request,
                                                                         env::Env& env);

// JSON value of one cell: floats from 25,567 to 47,482 become date texts.
json::Value worksheet_cell_value(const workbook::Cell& cell);
// "decimal", "potential_datetime", "string", "boolean" or "datetime".
std::string worksheet_cell_type(const workbook::Cell& cell);
// Applies one more cell's type to a column's entry in the cell-type map.
void merge_cell_type(sources::ExcelCellTypes& types, const std::string& column, const std::string& cell_type);

}  // namespace kv::preview
