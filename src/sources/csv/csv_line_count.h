// The data-row count of a CSV file for progress reports: its records as the reader will read them
// (`CsvRecordTally`: line breaks inside quoted fields and blank lines end no record), less the
// header record. Streams the file; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "sources/text_decoding.h"

namespace kv::sources {

std::expected<std::uint64_t, std::string> count_csv_export_rows(const std::string& path, bool has_headers,
                                                                env::Env& env);

// The text lines of the decoded file, as a validation estimates its rows: its line feeds, plus a
// last line without one (line breaks inside quoted fields count too).
std::expected<std::uint64_t, std::string> count_csv_lines(const std::string& path, env::Env& env);

// A CSV file opened for an export, with its data-row count as `count_csv_export_rows` gives it.
// The count comes from the pass that decides the file's encoding (which reads the whole of a file
// without a byte-order mark anyway), so such a file is read once before the export, not twice.
struct CountedCsvFile {
  std::unique_ptr<TranscodingReader> reader;
  std::uint64_t rows = 0;
};
// The pass runs on up to `threads` threads (0: as many as the process may use).
std::expected<CountedCsvFile, std::string> open_counted_csv_file(const std::string& path, bool has_headers,
                                                                 unsigned threads, env::Env& env);

}  // namespace kv::sources
