// What differs between the kinds of export (a CSV file, a worksheet, a database; to CSV or
// NDJSON), as data the one engine reads: the order of the key set-up, when progress is reported
// and how it reads, what a failed write or a failed row does to the export, and the texts of the
// end. One table (export_kind.cpp); pure values, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "database/engine_operations.h"
#include "database/session.h"
#include "export/export_request.h"

namespace kv::exporter {

// How an "export-progress" event is cut and what it reads.
struct ProgressRule {
  // Reported after a row written on its own (ByRow) when this many rows have been processed (rows
  // that passed the filter), or after a block written whole (ByBlock) when this many more source
  // rows have been read.
  enum class Every { ProcessedRows, SourceRows } every = Every::ProcessedRows;
  std::uint64_t rows = 100;
  // The event of the counts so far; none: "Processing row {processed} of {total}" at the rows
  // processed.
  std::function<records::ExportProgress(const database::ExportCounts&)> event;
};

// The rules of the engine's row stage.
struct RowRules {
  // ByRow: each output row is written on its own; a row whose write fails is dropped and
  // counted, and a row that cannot be protected ends the export after the rows before it.
  // ByBlock: a block's rows are written at once, and any failure in a block ends the export with
  // the counts as they stood before it (with progress by source rows: at the last progress point,
  // so that they do not depend on how the blocks were cut).
  enum class Commit { ByRow, ByBlock } commit = Commit::ByRow;
  bool filter_rows = true;  // the rows are matched against the filter here (else the source did it)
  ProgressRule progress;
  std::string_view headers_written_debug;  // logged (with the header's length) after the header line
  bool flush_at_end = true;                // the writer is flushed before the output is committed
  std::string_view block_write_failed;     // ByBlock: the prefix of a failed block write
};

struct ExportKind {
  std::string source_type;  // of the telemetry records: "csv", "excel", "database:{db_type}"
  enum class Keys { EncryptionFirst, PseudonymiserFirst } keys = Keys::EncryptionFirst;
  std::size_t block_rows = 0;  // source rows per block unless tuned
  std::size_t output_buffer_bytes = 0;
  RowRules rows;
  // The output is created and its header line written before the source is opened (a database
  // export writes it before it connects); otherwise after, by the row stage.
  bool header_before_source = false;
  std::string_view failure_prefix;         // a failed row stage
  std::string_view header_failure_prefix;  // a failed header line
  bool failures_carry_counts = false;      // failed results give the rows read and written so far
  std::string_view commit_failed;
  // The end event, its debug line and "export_write_completed" come before the output is
  // committed (and before rows dropped make the export incomplete), or after the commit.
  bool announce_before_commit = true;
  bool end_total_is_written = false;  // the end event's total is the rows written
  std::string_view end_status;
  std::string_view end_debug, end_debug_rows;                    // "{end_debug}{rows}{end_debug_rows}"
  std::string (*commit_debug)(std::uint64_t written) = nullptr;  // logged before the commit
  std::string_view success_suffix;                               // "Successfully exported {rows} rows{suffix}"
  std::string_view incomplete_cause;                             // "... row(s) dropped due to {cause}; ..."
};

ExportKind csv_file_kind(OutputFormat format);
ExportKind sheet_kind();
// `progress_rows`: the cadence of the progress events in source rows.
ExportKind database_kind(database::Engine engine, OutputFormat format, const std::string& db_type,
                         std::uint64_t progress_rows);

}  // namespace kv::exporter
