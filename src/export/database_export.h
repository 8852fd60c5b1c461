// The body of `streaming_database_export`: one database table or custom query to a CSV or NDJSON
// file (`export_format` "csv" or "ndjson"; absent: "ndjson"), run by the one export engine from its
// wire record. A failed export (bad query, lost connection, a row that cannot be protected)
// leaves nothing under the output name; every outcome is an `ExportResult`. Blocking
// (connections, key requests, file work): run on the export's task thread.
#pragma once

#include "export/export_engine.h"
#include "records/export_config.h"
#include "records/task_results.h"

namespace kv::exporter {

// Its sessions are opened through the connector of `services`.
records::ExportResult export_database(const records::DatabaseStreamingExportConfig& config, const KeyServices& keys,
                                      const ProgressSink& progress, const services::View& services,
                                      const ExportTuning& tuning = {});

}  // namespace kv::exporter
