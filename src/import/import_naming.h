// Names of the tables the CSV import creates: table names from file names, column names from
// inferred column names, and the engine whose statements the import sends. Pure text work; any
// thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/engine_operations.h"
#include "records/csv_import_records.h"

namespace kv::import {

// The 70 words neither table nor column names may equal (compared with the lower-cased name).
std::span<const std::string_view> reserved_sql_words();

std::string sanitize_table_name_part(std::string_view text);
// The table a CSV file goes into: its stem, sanitised, "tbl_" before a reserved word.
std::string table_name_for_csv_path(std::string_view path);
std::string sanitize_column_name(std::string_view text);
// Each column's name in the import table (`sanitize_column_name`), in order.
std::vector<std::string> stored_names(std::span<const records::CsvColumn> columns);

// The statements the import sends, as the engine it imports into writes them: SQL Server's
// (its table of operations).
const database::ImportOperations& import_statements();

}  // namespace kv::import
