// The data-row count of a CSV file for progress reports: line feeds of the decoded text (plus a
// last line without one), less the header line. Streams the file; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace kv::sources {

std::expected<std::uint64_t, std::string> count_csv_export_rows(const std::string& path, bool has_headers);

}  // namespace kv::sources
