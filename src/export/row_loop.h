// The row loop shared by the file exports: read a source row, apply the row filter, build the
// output cells, add the injected and derived period cells, write, and report progress every 100
// rows. Read and write failures drop the row and go on; a protection failure ends the loop.
// Rows are read in blocks on the ordered block pipeline: blocks are filtered, protected and
// formatted on `threads` threads (rows of one block on one thread), then written, counted and
// reported in row order, so the bytes, counts, events and failures do not depend on the number of
// threads. The source, the writer and the progress sink are called by one thread at a time (not
// always the caller's); the call blocks until the export has ended.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "export/row_source.h"
#include "export/row_writers.h"
#include "crypto/cell_cipher.h"
#include "protect/pseudonymiser.h"
#include "records/column_config.h"
#include "records/export_config.h"
#include "records/progress_events.h"
#include "records/row_filter.h"

namespace kv::exporter {

using ProgressSink = std::function<void(const records::ExportProgress&)>;

// Source rows per block of the file exports: small enough that a block per core stays a few
// megabytes, large enough that handing blocks between threads costs nothing measurable.
inline constexpr std::size_t kExportBlockRows = 2048;

struct ExportRowContext {
  RowSource& source;
  RowWriter& writer;
  std::span<const records::ColumnConfig> columns;
  bool include_headers = false;
  const std::optional<records::RowFilter>& filter;
  const protect::Pseudonymiser& pseudonymiser;
  const crypto::CellCipher* cipher = nullptr;
  const std::optional<std::string>& date_locale;
  const std::optional<std::vector<records::InjectedColumn>>& injected_columns;
  std::uint64_t total_rows = 0;
  ProgressSink progress;
  unsigned threads = 1;                  // 0: every core
  std::size_t block_rows = kExportBlockRows;
  OutputKind kind = OutputKind::Csv;     // what `writer` writes
};

struct RowLoopCounts {
  std::uint64_t rows_processed = 0;  // read, passed the filter and got output values
  std::uint64_t rows_written = 0;    // output rows written
  std::uint64_t rows_dropped = 0;    // source rows lost to a read or write failure
};

inline constexpr std::uint64_t kProgressEveryRows = 100;

std::expected<RowLoopCounts, std::string> stream_export_rows(ExportRowContext& ctx);

}  // namespace kv::exporter
