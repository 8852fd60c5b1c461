// The bodies of the file export commands: a CSV file to a CSV or NDJSON file, and a worksheet
// range to a CSV or NDJSON file, each run by the one export engine from its wire record. Every
// failure is a result with `success` false. Blocking (key requests, file work); run on the
// export's task thread.
#pragma once

#include "export/export_engine.h"
#include "records/export_config.h"
#include "records/task_results.h"

namespace kv::exporter {

records::ExportResult export_csv_file(const records::StreamingExportConfig& config, const KeyServices& keys,
                                      const ProgressSink& progress, const services::View& services,
                                      const ExportTuning& tuning = {});
records::ExportResult export_ndjson_file(const records::NdjsonExportConfig& config, const KeyServices& keys,
                                         const ProgressSink& progress, const services::View& services,
                                         const ExportTuning& tuning = {});
records::ExportResult export_excel_sheet(const records::ExcelStreamingExportConfig& config, const KeyServices& keys,
                                         const ProgressSink& progress, const services::View& services,
                                         const ExportTuning& tuning = {});

}  // namespace kv::exporter
