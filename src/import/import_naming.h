// Names and DDL of the tables the CSV import creates: table names from file names, column names
// from inferred column names, SQL types, the CREATE TABLE text, and the bracket quoting every
// identifier takes in the statements the import sends. Pure text work; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/csv_import_records.h"

namespace kv::import {

// The 70 words neither table nor column names may equal (compared with the lower-cased name).
std::span<const std::string_view> reserved_sql_words();

std::string sanitize_table_name_part(std::string_view text);
// The table a CSV file goes into: its stem, sanitised, "tbl_" before a reserved word.
std::string table_name_for_csv_path(std::string_view path);
std::string sanitize_column_name(std::string_view text);
// "DATE", "DATETIME", "BIGINT", "FLOAT", "BIT"; text columns are NVARCHAR(255) so that any
// character survives whatever the server's code page.
std::string sql_type_for_column_type(std::string_view type);
std::vector<std::string> column_definition_lines(std::span<const records::CsvColumn> columns);
std::string build_create_table_sql(std::string_view table, std::span<const records::CsvColumn> columns, bool overwrite);

// "[name]" with every "]" doubled: an identifier no text can break out of.
std::string bracket(std::string_view name);
// A T-SQL string literal body: every "'" doubled.
std::string sql_string_body(std::string_view text);

}  // namespace kv::import
