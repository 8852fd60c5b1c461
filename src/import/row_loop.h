// The one row loop of a file's import, whichever way its rows are written: the CSV file's records
// read in order from its text as the scan's preview decodes it (UTF-8, UTF-16 with a byte-order
// mark, windows-1252), its header record passed over, each cut to the file's columns, collected into
// batches and handed to the way of writing (the OPENJSON pipeline's insert workers, or bulk loads
// in the file's own session) through its steps. A record that cannot be read ends the reading: the
// rows before it are still handed over. Runs on the calling thread (the encoding pass over the
// file on the CPU pool); the writer's steps are called on that thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "env/env.h"
#include "records/progress_events.h"

namespace kv::import {

// Where the ways of writing send their "csv-import-progress" events; called from several threads.
using ProgressSink = std::function<void(const records::CsvImportProgress&)>;

// A record's fields by position, at most one per column of the file's list (fields beyond the
// list are not imported).
using RawRow = std::vector<std::string>;
using RawBatch = std::vector<RawRow>;

// The steps of one way of writing.
class BatchWriter {
 public:
  virtual ~BatchWriter() = default;
  // The file is open; its header record is read next.
  virtual void opened() {}
  // A full batch, read up to record `rows_read`: true to read on, false when the writer takes no
  // more rows (the reading stops, and what `batch` still holds goes to `last`), or a failure that
  // ends the file.
  virtual std::expected<bool, std::string> full(RawBatch& batch, std::uint64_t rows_read) = 0;
  // The rows read after the last full batch (perhaps none), once the reading has ended.
  virtual std::expected<void, std::string> last(RawBatch& batch) = 0;
};

struct RowLoopInput {
  env::Env& files;  // what the file is read on
  std::string path;
  std::string name;  // how the reader's errors name the file
  char delimiter = ',';
  std::size_t columns = 0;  // the file's columns: fields beyond them are not kept
  std::size_t batch_rows = 1;
  // A record that ends the reading is also logged as a warning.
  bool warn_unreadable = false;
  // Counts the records read as they are read, for writers that report them from other threads.
  std::atomic<std::uint64_t>* rows_counter = nullptr;
  std::stop_token stop;  // stops the reading; what was read is still handed over
};

struct RowLoopEnd {
  std::uint64_t rows_read = 0;
  // The header or a record could not be read: "Error reading row {n}: {why}" for a record, n
  // counting the data records from 1.
  std::optional<std::string> read_error;
};

// Reads the file through `writer`. Fails with "Failed to open CSV file: {}" when the file cannot
// be opened (nothing is handed over), or with the failure of a writer's step.
std::expected<RowLoopEnd, std::string> read_import_rows(const RowLoopInput& input, BatchWriter& writer);

}  // namespace kv::import
