// Transactional bulk loads of the streamlined import.
#include "import/bulk_load.h"

#include <thread>

#include "import/import_values.h"
#include "telemetry/log.h"

namespace kv::import {

std::expected<std::uint64_t, std::string> direct_bulk_insert(database::Session& session, std::string_view table,
                                                             std::span<const records::CsvColumn> columns, const ColumnSlots& slots,
                                                             std::span<const TextRow> rows, const DateFormatMap& formats) {
  (void)session.execute("SET QUERY_GOVERNOR_COST_LIMIT 0");
  if (columns.size() > 15 || rows.size() > 5'000) (void)session.execute("SET LOCK_TIMEOUT 300000");
  auto load = session.begin_bulk_load(table);
  if (!load) return std::unexpected("Failed to create bulk insert request for table '" + std::string(table) + "': " + load.error());
  std::vector<const std::string*> format_of(columns.size(), nullptr);
  for (std::size_t j = 0; j < columns.size(); ++j)
    if (auto it = formats.find(columns[j].name); it != formats.end()) format_of[j] = &it->second;
  static const std::string empty;
  std::vector<database::BulkValue> values(columns.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const TextRow& row = rows[r];
    for (std::size_t j = 0; j < columns.size(); ++j) {
      const std::size_t slot = slots.slot_of[j];
      values[j] = bulk_value(slot < row.size() ? row[slot] : empty, columns[j].type, format_of[j]);
    }
    if (auto sent = (*load)->send_row(values); !sent) {
      const std::string err = "Failed to send row " + std::to_string(r + 1) + ": " + sent.error();
      if (err.find("ASYNC_NETWORK_IO") != std::string::npos || err.find("network") != std::string::npos)
        telemetry::log_warning_message("ASYNC_NETWORK_IO detected at row " + std::to_string(r + 1) +
                                       " - this usually indicates SQL Server network buffer overflow");
      return std::unexpected(err);
    }
  }
  if (auto done = (*load)->finish(); !done) return std::unexpected("Failed to finalize bulk insert: " + done.error());
  return rows.size();
}

std::expected<std::uint64_t, std::string> bulk_insert_in_transaction(database::Session& session, std::string_view table,
                                                                     std::span<const records::CsvColumn> columns, const ColumnSlots& slots,
                                                                     std::span<const TextRow> rows, const DateFormatMap& formats,
                                                                     const BulkPacing& pacing) {
  if (rows.empty()) return 0;
  telemetry::debug_log([&] {
    return "DIRECT BULK INSERT for table '" + std::string(table) + "' with " + std::to_string(rows.size()) + " rows × " + std::to_string(columns.size()) +
           " columns = " + std::to_string(rows.size() * columns.size()) + " cells";
  });
  if (auto r = session.execute("SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"); !r) return std::unexpected("Failed to set isolation level: " + r.error());
  if (auto r = session.execute("BEGIN TRANSACTION"); !r) return std::unexpected("Failed to begin transaction: " + r.error());
  std::expected<std::uint64_t, std::string> loaded = 0;
  if (columns.size() > 20) {
    constexpr std::size_t kChunk = 1'500;
    const std::size_t chunks = (rows.size() + kChunk - 1) / kChunk;
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < chunks && loaded; ++k) {
      auto part = rows.subspan(k * kChunk, std::min(kChunk, rows.size() - k * kChunk));
      telemetry::debug_log([&] {
        return "Processing wide table chunk " + std::to_string(k + 1) + "/" + std::to_string(chunks) + " (" + std::to_string(part.size()) + " rows) - preventing network timeout";
      });
      auto n = direct_bulk_insert(session, table, columns, slots, part, formats);
      if (!n) {
        loaded = std::unexpected(n.error());
        break;
      }
      total += *n;
      std::this_thread::sleep_for(pacing.chunk_pause);
      loaded = total;
    }
  } else {
    loaded = direct_bulk_insert(session, table, columns, slots, rows, formats);
  }
  if (!loaded) {
    (void)session.execute("ROLLBACK TRANSACTION");
    telemetry::log_warning_message("DIRECT BULK INSERT FAILED for table '" + std::string(table) + "': " + loaded.error());
    return loaded;
  }
  if (auto r = session.execute("COMMIT TRANSACTION"); !r) return std::unexpected("Failed to commit transaction: " + r.error());
  telemetry::debug_log([&] { return "DIRECT BULK INSERT SUCCESS for table '" + std::string(table) + "': " + std::to_string(*loaded) + " rows inserted"; });
  return loaded;
}

}  // namespace kv::import
