// Small list derivations the CSV import into SQL Server will take: the column names of an import
// file, bracketed for T-SQL, and the components of a relative folder path read by Windows rules.
// Each keeps its input's order, keeps no state and never fails; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/csv_import_records.h"

namespace kv::import {

std::vector<std::string> csv_column_names(std::span<const records::CsvColumn> columns);
std::vector<std::string> bracketed_column_names(std::span<const records::CsvColumn> columns);
// A relative folder path read by Windows rules ("\" and "/" separate).
std::vector<std::string> path_components(std::string_view path);

}  // namespace kv::import
