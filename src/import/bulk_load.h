// Loading one batch of CSV rows into an import table inside one transaction through the server's
// bulk-load facility: cells typed for their columns, wide tables in chunks of 1,500 rows, and a
// rollback of the whole batch on any failure. Uses the caller's session alone; blocking.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "database/session.h"
#include "import/openjson_insert.h"
#include "records/csv_import_records.h"

namespace kv::import {

// A row of the streamlined import: a cell text per slot of the file's columns (absent: empty).
using TextRow = std::vector<std::string>;

struct BulkPacing {
  std::chrono::milliseconds chunk_pause{50};
};

std::expected<std::uint64_t, std::string> direct_bulk_insert(database::Session& session, std::string_view table,
                                                             std::span<const records::CsvColumn> columns, const ColumnSlots& slots,
                                                             std::span<const TextRow> rows, const DateFormatMap& formats);
std::expected<std::uint64_t, std::string> bulk_insert_in_transaction(database::Session& session, std::string_view table,
                                                                     std::span<const records::CsvColumn> columns, const ColumnSlots& slots,
                                                                     std::span<const TextRow> rows, const DateFormatMap& formats,
                                                                     const BulkPacing& pacing = {});

}  // namespace kv::import
