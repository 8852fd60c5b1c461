// The one export engine: every export, from a CSV file, a worksheet or a database, to CSV or
// NDJSON, runs through `run_export`. It runs the source's checks, sets up the keys, opens the row
// source and the staged output, streams the rows through the ordered block pipeline (blocks read
// by one producer, filtered, protected and formatted on the pool, written in order), and builds
// the one result. What differs between the kinds of export is data (export_kind.h), not code.
// The output replaces the target (or extends it, appending) only when the export finishes
// cleanly. Below `run_export` a failure is an `ExportError`; `run_export` answers with the
// result record, failed or not, as the commands give it to the page. Blocking (key requests,
// connections, file work): run on the export's task thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/byte_sink.h"
#include "crypto/cell_cipher.h"
#include "export/export_kind.h"
#include "export/export_request.h"
#include "export/export_types.h"
#include "export/row_source.h"
#include "export/row_writers.h"
#include "protect/key_setup.h"
#include "protect/pseudonymiser.h"
#include "records/column_config.h"
#include "records/filter_config.h"
#include "records/progress_events.h"
#include "records/task_results.h"
#include "services/view.h"

namespace kv::exporter {

// The real key services, reading the key-service settings through `load_config`, the pseudonymiser's
// placeholder lists from `placeholders` (which must outlive them).
KeyServices key_services(protect::ConfigLoader load_config, const protect::IdentifierPlaceholderStore& placeholders);

// The one outcome of an export, as the page receives it. Its files, output and sessions are those
// of `services`.
records::ExportResult run_export(const ExportRequest& request, const KeyServices& keys, const ProgressSink& progress,
                                 const services::View& services, const ExportTuning& tuning = {});

// ---- The row stage, on its own for tests ----
// Reads the source's rows, applies the row filter, builds the output cells, adds the injected and
// derived period cells, writes, counts and reports progress, under the kind's row rules (by
// default those of the file exports). The bytes, counts, events and failures do not depend on the
// number of threads. The source, the writer and the progress sink are called by one thread at a
// time (not always the caller's); the call blocks until the rows have ended.

// Source rows per block of the file exports.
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
  unsigned threads = 1;  // 0: every core
  std::size_t block_rows = kExportBlockRows;
  OutputKind kind = OutputKind::Csv;  // what `writer` writes
  RowRules rules{};
  ByteSink* out = nullptr;          // where `writer` writes; needed by ByBlock rules, which write blocks there whole
  LateTotal* late_total = nullptr;  // `total_rows` is set from it once it has settled
};

// Fields of exported rows that the export left out although they held text: fields past the
// header of a source whose rows may reach past it (a CSV file's records wider than its header row),
// in columns that were not among those exported. The preview lists only the columns of the records
// it read, so such a column may never have been offered, or it was offered and left unticked.
struct LeftOutFields {
  std::uint64_t fields = 0;   // non-empty fields left out
  std::uint64_t records = 0;  // exported rows that held one
  std::size_t first = 0;      // the 0-based positions of the first and last such field's column
  std::size_t last = 0;
  // By position, the columns that held such a field, below the first an editor cannot list.
  std::vector<bool> columns;
  // The width of the widest of the records whose columns the source's editor lists
  // (`PastHeaderWording::listed_records`, the first records of the source, exported or not): the
  // columns left out below it were offered there. Counted over the whole source, not by `add`.
  std::size_t listed_width = 0;
  void add(const LeftOutFields& o);
};

struct RowLoopCounts {
  std::uint64_t rows_read = 0;       // source rows read
  std::uint64_t rows_processed = 0;  // read, passed the filter and got output values
  std::uint64_t rows_written = 0;    // output rows written
  std::uint64_t rows_dropped = 0;    // source rows lost to a read or write failure
  std::string write_failure;         // why the first dropped row could not be written (a full disk)
  LeftOutFields left_out;
  std::string left_out_warning;  // what the result says of `left_out` (none when nothing was left out)
};

struct RowLoopError {
  std::string text;
  bool at_headers = false;  // the header line could not be written
  RowLoopCounts counts;     // as they stood when the rows ended
  bool output = false;      // the output could not take the rows (a block's write, the last flush)
};

std::expected<RowLoopCounts, RowLoopError> stream_export_rows(ExportRowContext& ctx);

}  // namespace kv::exporter
