// The two CSV import commands: `import_csv_to_sqlserver` (each file's rows written through the
// parallel OPENJSON pipeline) and `streamlined_csv_import` (in transactional bulk loads). One body
// serves both: it checks the connection, takes the handed-in file list or scans the folder,
// imports the files one after another into tables of their own, each through the one row loop
// (row_loop.h), and answers a result in every case. Blocking; call from a worker thread.
#pragma once

#include <functional>

#include "import/import_pipeline.h"
#include "records/csv_import_records.h"
#include "records/task_results.h"
#include "services/view.h"

namespace kv::import {

// What a caller may set besides the services: where progress goes, and (tests) smaller pipeline
// chunks.
struct ImportOptions {
  ProgressSink progress;
  std::optional<std::size_t> rows_per_chunk;
};

// Sessions are opened through the connector of `services`, the files scanned and read on its file
// system.
records::CsvImportResult import_csv_to_sqlserver(const records::CsvImportConfig& config, const services::View& services,
                                                 const ImportOptions& options = {});
records::CsvImportResult streamlined_csv_import(const records::CsvImportConfig& config, const services::View& services,
                                                const ImportOptions& options = {});

}  // namespace kv::import
