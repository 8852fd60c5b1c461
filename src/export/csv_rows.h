// A CSV file's records as the engine's row source, read in blocks by the one CSV reader
// (sources/csv/csv_block_reader.h): on one thread straight off the stream, or cut into blocks by the
// pipeline's producer, parsed on the pool and mended in order by its consumer. What the CSV
// exports read, and the decryption. Opened (its header record read) on the calling thread; then
// used by the pipeline's stages as row_source.h says.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "export/row_source.h"
#include "sources/text_decoding.h"

namespace kv::exporter {

struct CsvRowsOptions {
  char delimiter = ',';
  bool has_headers = true;
  // White space trimmed around data fields, as the exports read a file; off, every byte of every
  // field is kept. The header's texts are never trimmed: they are the names the preview shows.
  bool trim = true;
  std::size_t block_bytes = 0;  // the most text of a block read on several threads; 0: the source's own
  bool one_thread = false;      // read straight off the stream by the producer
};

// The rows of the CSV text `source` gives (named by `path` in the reader's errors), positioned at
// the first data record. Header texts: the header record, or column_0, column_1, ... as wide as
// the first record of a file without one. A header that cannot be read fails with "Failed to read
// headers: {}".
std::expected<std::unique_ptr<RowSource>, std::string> open_csv_rows(std::unique_ptr<sources::ByteReader> source,
                                                                     const std::string& path,
                                                                     const CsvRowsOptions& options);

// Whether a block pipeline run with `threads` (0: the whole pool) converts on one thread only, so
// that its rows are best read straight off the stream.
bool pipeline_on_one_thread(unsigned threads);

}  // namespace kv::exporter
