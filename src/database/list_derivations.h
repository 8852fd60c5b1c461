// Small list derivations the database sources and previews will take: preview rows as row maps,
// column names and infos, and the dialect-quoted parts of a dotted SQL name. Each keeps its
// input's order, keeps no state and never fails; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "records/csv_import_records.h"
#include "records/database_results.h"
#include "sources/row_map.h"

namespace kv::database {

std::vector<sources::RowMap> json_objects_to_row_maps(std::span<const json::Value> rows);  // objects only
std::vector<std::string> column_info_names(std::span<const records::ColumnInfo> columns);
std::vector<records::ColumnInfo> analysed_columns_to_infos(std::span<const records::CsvColumn> columns);
std::vector<std::string> string_typed_columns(std::span<const records::ColumnInfo> columns);  // type exactly "string"
// Cut at ".", each part trimmed and quoted for the dialect ("mysql" `x`, "sqlserver" [x], else "x").
std::vector<std::string> quoted_identifier_parts(std::string_view name, std::string_view db_type);

}  // namespace kv::database
