// The bulk-load way of writing a file's rows: the row loop's batches loaded one after another into
// the import table in the file's own session, each inside one transaction through the server's
// bulk-load facility: cells typed for their columns, wide tables in chunks of 1,500 rows, and a
// rollback of the whole batch on any failure. Uses the caller's session alone, on the calling
// thread; blocking.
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
#include "import/row_loop.h"
#include "records/csv_import_records.h"

namespace kv::import {

struct BulkPacing {
  std::chrono::milliseconds chunk_pause{50};
};

std::expected<std::uint64_t, std::string> direct_bulk_insert(database::Session& session, std::string_view table,
                                                             std::span<const records::CsvColumn> columns,
                                                             const ColumnSlots& slots, std::span<const RawRow> rows,
                                                             const DateFormatMap& formats);
std::expected<std::uint64_t, std::string> bulk_insert_in_transaction(database::Session& session, std::string_view table,
                                                                     std::span<const records::CsvColumn> columns,
                                                                     const ColumnSlots& slots,
                                                                     std::span<const RawRow> rows,
                                                                     const DateFormatMap& formats,
                                                                     const BulkPacing& pacing = {});

// One file into its table, whose session is open: its rows through the row loop in batches of
// 5,000, 3,500 or 2,500 rows (by the table's width), each loaded as above, with the progress
// events of its reading and batches; the file is read on `env`. The rows imported (every row read), or the failure that
// ended the file (the batches before it stay loaded).
std::expected<std::uint64_t, std::string> bulk_load_file(database::Session& session, const records::CsvFileInfo& file,
                                                         env::Env& env, const std::string& table, char delimiter,
                                                         std::uint32_t position, std::uint32_t total_files,
                                                         const ProgressSink& progress);

}  // namespace kv::import
