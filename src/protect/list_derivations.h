// Small list derivations that neighbouring subsystems take before they go on: names of columns,
// first lines of a text, pieces of a line or of a SQL name, failed checks, telemetry batches.
// Each keeps its input's order, keeps no state and never fails; any thread. Results marked
// "view" hold references into the input and must not outlive it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "records/csv_import_records.h"
#include "records/database_results.h"
#include "records/network_views.h"
#include "records/update_records.h"
#include "sources/row_map.h"

struct addrinfo;

namespace kv::protect {

// Database sources and previews.
std::vector<sources::RowMap> json_objects_to_row_maps(std::span<const json::Value> rows);  // objects only
std::vector<std::string> column_info_names(std::span<const records::ColumnInfo> columns);
std::vector<records::ColumnInfo> analysed_columns_to_infos(std::span<const records::CsvColumn> columns);
std::vector<std::string> string_typed_columns(std::span<const records::ColumnInfo> columns);  // type exactly "string"
// Cut at ".", each part trimmed and quoted for the dialect ("mysql" `x`, "sqlserver" [x], else "x").
std::vector<std::string> quoted_identifier_parts(std::string_view name, std::string_view db_type);

// CSV and Excel sources, CSV import.
std::vector<std::string_view> first_lines(std::string_view text, std::size_t n);  // view
std::vector<std::string_view> split_on_char(std::string_view line, char delimiter);  // view
std::vector<std::string_view> alphanumeric_runs(std::string_view text);  // view; cut at every non letter/digit
std::vector<std::string_view> non_empty_trimmed_values(std::span<const std::string> values);  // view
std::vector<std::string_view> sample_date_like_values(std::span<const std::string_view> values, std::size_t n,
                                                      const std::function<bool(std::string_view)>& looks_like_date);
bool is_slash_date_format(std::string_view format);
std::vector<std::pair<std::size_t, std::string_view>> slash_format_positions(std::span<const std::string> formats);
std::vector<std::string> csv_column_names(std::span<const records::CsvColumn> columns);
std::vector<std::string> bracketed_column_names(std::span<const records::CsvColumn> columns);
// A relative folder path read by Windows rules ("\" and "/" separate).
std::vector<std::string> path_components(std::string_view path);

// Logging, telemetry, connection test.
template <class Record>
std::vector<Record> take_log_batch(std::deque<Record>& queue, std::size_t n) {
  n = std::min(n, queue.size());
  std::vector<Record> out(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.begin() + static_cast<std::ptrdiff_t>(n)));
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}
// The first `n` fields in key byte order, each through `sanitize`; the rest are dropped unread.
std::vector<std::pair<std::string, std::string>> first_sanitised_fields(
    std::map<std::string, std::string> fields, std::size_t n,
    const std::function<std::pair<std::string, std::string>(std::string, std::string)>& sanitize);
std::vector<const records::EndpointCheck*> failed_endpoint_results(std::span<const records::EndpointCheck> checks);
std::vector<std::string> collect_resolved_addresses(const addrinfo* list);  // ports dropped, duplicates kept
std::vector<std::uint16_t> encode_utf16(std::string_view text);  // followed by one unit 0

// Self-update.
std::vector<std::string_view> failed_check_ids(std::span<const records::PreflightCheck> checks);  // view
std::vector<std::string> failed_check_names(std::span<const records::PreflightCheck> checks);

}  // namespace kv::protect
