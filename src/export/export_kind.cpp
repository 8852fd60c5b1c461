#include "export/export_kind.h"

#include "database/engine_operations.h"

namespace kv::exporter {

namespace {

using database::Engine;
using database::EngineOperations;

// Reads and writes of the file exports go through buffers of this size: few system calls per
// megabyte, and memory that stays flat however long the file.
constexpr std::size_t kFileBufferBytes = 1 << 20;
constexpr std::size_t kDatabaseBufferBytes = 4 << 20;

// Source rows per block: small enough that a block per core stays a few megabytes (a protected
// NDJSON block of 2,048 database rows holds about 2 MB of cells and text, and every core has one
// in flight, so the export stays well under 64 MB on 8 cores), large enough that handing blocks
// between threads costs nothing measurable.
constexpr std::size_t kFileBlockRows = 2048;
constexpr std::size_t kDatabaseBlockRows = 2048;

// The file exports: rows read and converted in blocks, but counted row by row (a row whose write
// fails is dropped alone), progress every 100 processed rows.
ExportKind file_kind(std::string source_type, ExportKind::Keys keys) {
  ExportKind k;
  k.source_type = std::move(source_type);
  k.keys = keys;
  k.block_rows = kFileBlockRows;
  k.output_buffer_bytes = kFileBufferBytes;
  k.failure_prefix = k.header_failure_prefix = "Export failed: ";
  k.commit_failed = "Failed to write output file: ";
  k.end_debug_rows = " rows processed";
  return k;
}

}  // namespace

ExportKind csv_file_kind(OutputFormat format) {
  const bool ndjson = format == OutputFormat::Ndjson;
  ExportKind k = file_kind("csv", ExportKind::Keys::EncryptionFirst);
  k.end_status = ndjson ? "NDJSON export completed" : "Export completed";
  k.end_debug = ndjson ? "✅ Streaming NDJSON export completed: " : "✅ Streaming export completed: ";
  k.success_suffix = ndjson ? " to NDJSON" : "";
  k.incomplete_cause = ndjson ? "read/serialise/write errors" : "read/write errors";
  return k;
}

ExportKind sheet_kind() {
  ExportKind k = file_kind("excel", ExportKind::Keys::PseudonymiserFirst);
  k.end_status = "Export completed";
  k.end_debug = "✅ Streaming Excel export completed: ";
  k.success_suffix = " from Excel";
  k.incomplete_cause = "write errors";
  return k;
}

ExportKind database_kind(Engine engine_id, OutputFormat format, const std::string& db_type,
                         std::uint64_t progress_rows) {
  const EngineOperations& engine = database::engine_operations(engine_id);
  const bool ndjson = format == OutputFormat::Ndjson;
  ExportKind k;
  k.source_type = "database:" + db_type;
  k.keys = ExportKind::Keys::EncryptionFirst;
  k.block_rows = kDatabaseBlockRows;
  k.output_buffer_bytes = kDatabaseBufferBytes;
  k.rows.commit = RowRules::Commit::ByBlock;
  k.rows.filter_rows = false;  // the filter is the statement's WHERE part
  k.rows.progress = {.every = ProgressRule::Every::SourceRows,
                     .rows = progress_rows,
                     .event = [progress = engine.exports.progress, ndjson](const database::ExportCounts& c) {
                       return progress(ndjson, c);
                     }};
  k.rows.headers_written_debug = ndjson ? "" : "📝 CSV Headers written: ";
  k.header_before_source = true;
  k.rows.flush_at_end = false;
  k.rows.block_write_failed = ndjson ? "Failed to write batch: " : "Failed to write record: ";
  k.failure_prefix = "Database streaming failed: ";
  k.header_failure_prefix = "Failed to write CSV headers: ";
  k.failures_carry_counts = true;
  k.commit_failed = "Failed to flush output file: ";
  k.announce_before_commit = false;
  k.end_total_is_written = true;
  k.end_status = "Export completed";
  k.end_debug = ndjson ? "✅ NDJSON export completed: " : "✅ CSV export completed: ";
  k.end_debug_rows = " rows";
  if (!ndjson) k.commit_debug = engine.exports.csv_commit_line;
  k.success_suffix = ndjson ? " in NDJSON format" : " in CSV format";
  return k;
}

}  // namespace kv::exporter
