// The OPENJSON way of writing a file's rows into an existing SQL Server table: the row loop, on
// the calling thread, cuts the file into chunks of raw rows, the CPU pool types them, and up to
// three insert workers (each with its own connection, on blocking threads) write them as OPENJSON
// batches. Free-worker tokens bound the chunks in flight. Failed batches are counted, and when
// every insert worker has ended the other stages stop instead of waiting for ever. Call from a
// thread that is none of the CPU pool's; it returns once all of its work has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "database/connect.h"
#include "import/row_loop.h"
#include "records/csv_import_records.h"

namespace kv::import {

struct PipelineSizing {
  std::size_t worker_count = 1;
  std::size_t rows_per_chunk = 30'000;
  std::size_t insert_worker_count = 1;
};
PipelineSizing pipeline_sizing(std::uint64_t total_rows, std::size_t columns);
// Rows between the insert workers' progress events.
std::uint64_t insert_progress_interval(std::uint64_t total_rows);

struct PipelineInput {
  env::Env& files;  // what the file is read on
  std::string file_path;
  std::string table_name;
  std::vector<records::CsvColumn> columns;
  std::string file_name;
  std::uint64_t total_rows = 0;
  records::DatabaseConfig database_config;
  std::uint32_t files_processed = 0, total_files = 0;
  char delimiter = ',';
  std::optional<std::size_t> rows_per_chunk;  // tests: smaller chunks than the sizing gives
  std::stop_token stop;                       // stops reading; what was read is still written
};

struct PipelineOutcome {
  std::uint64_t rows_imported = 0;
  std::uint64_t rows_read = 0;
  std::uint64_t failed_batches = 0;
  std::uint64_t failed_rows = 0;  // rows of failed batches and chunks no stage could take
  std::optional<std::string>
      error;  // the file could not be read through (the row that ended it), or no insert worker could run
  std::optional<std::string> first_batch_error;
};

PipelineOutcome parallel_openjson_import(const PipelineInput& input, database::Connector& connector,
                                         const ProgressSink& progress);

}  // namespace kv::import
