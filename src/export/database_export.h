// The streaming export of one database table or custom query to a CSV or NDJSON file: format
// choice, telemetry, key set-up, the source and count statements per engine, then the rows
// streamed from the server in blocks that are converted on the data-parallel pool and written in
// order, through the same cell model and row writers as the file exports. The output is staged:
// a failed export (bad query, lost connection, a row that cannot be protected) leaves nothing
// under the output name. Every outcome is an `ExportResult`.
// Blocking (connections, key requests, file work): run on the export's task thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "database/connect.h"
#include "export/block_pipeline.h"
#include "export/file_export.h"
#include "files/env/env.h"
#include "records/export_config.h"
#include "records/task_results.h"

namespace kv::exporter {

struct DatabaseExportOptions {
  std::shared_ptr<database::Connector> connector = database::shared_real_connector();
  // How long the SQL Server row count may take before the export goes on without a total.
  std::chrono::milliseconds sqlserver_count_limit{30'000};
  // Source rows per converted block.
  std::size_t block_rows = 20'000;
  BlockPipelineOptions pipeline;
  files::Env* env = &files::Env::posix();
};

// The body of `streaming_database_export`: `export_format` "csv" or "ndjson" (absent: "ndjson").
records::ExportResult export_database(const records::DatabaseStreamingExportConfig& config, const KeyServices& keys,
                                      const ProgressSink& progress, const DatabaseExportOptions& options = {});

}  // namespace kv::exporter
