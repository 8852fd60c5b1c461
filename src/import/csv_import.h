// The two CSV import commands: `import_csv_to_sqlserver` (each file through the parallel OPENJSON
// pipeline) and `streamlined_csv_import` (each file in transactional bulk loads). Both check the
// connection, take the handed-in file list or scan the folder, import the files one after
// another into tables of their own and answer a result in every case. Blocking; call from a
// worker thread.
#pragma once

#include <functional>

#include "database/connect.h"
#include "import/import_pipeline.h"
#include "records/csv_import_records.h"
#include "records/task_results.h"

namespace kv::import {

struct ImportEnv {
  database::Connector* connector = &database::real_connector();
  ProgressSink progress;
  std::optional<std::size_t> rows_per_chunk;  // tests: smaller pipeline chunks
};

records::CsvImportResult import_csv_to_sqlserver(const records::CsvImportConfig& config, const ImportEnv& env);
records::CsvImportResult streamlined_csv_import(const records::CsvImportConfig& config, const ImportEnv& env);

}  // namespace kv::import
