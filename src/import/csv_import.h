// The two CSV import commands: `import_csv_to_sqlserver` (each file's rows written through the
// parallel OPENJSON pipeline) and `streamlined_csv_import` (in transactional bulk loads). One body
// serves both: it checks the connection, takes the handed-in file list or scans the folder,
// imports the files one after another into tables of their own, each through the one row loop
// (row_loop.h), and answers a result in every case. Blocking; call from a worker thread.
#pragma once

#include <functional>

#include "database/connect.h"
#include "import/import_pipeline.h"
#include "records/csv_import_records.h"
#include "records/task_results.h"

namespace kv::import {

struct ImportEnv {
  // What the import opens its sessions through (the program's services' own; a test's).
  database::Connector& connector;
  // What the files are scanned and read on (the program's services' own; a test's).
  env::Env& files;
  ProgressSink progress;
  std::optional<std::size_t> rows_per_chunk;  // tests: smaller pipeline chunks
};

records::CsvImportResult import_csv_to_sqlserver(const records::CsvImportConfig& config, const ImportEnv& env);
records::CsvImportResult streamlined_csv_import(const records::CsvImportConfig& config, const ImportEnv& env);

}  // namespace kv::import
