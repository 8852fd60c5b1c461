/*
 * Each command turns its wire record into the engine's request with `export_request`, then hands
 * it to `run_export` together with the caller's key services, progress sink, services and tuning.
 * The commands check and catch nothing themselves, so the engine's result, success or failure,
 * reaches the caller unchanged.
 */
#include "export/file_export.h"

namespace kv::exporter {

records::ExportResult export_csv_file(const records::StreamingExportConfig& config, const KeyServices& keys,
                                      const ProgressSink& progress, const services::View& services,
                                      const ExportTuning& tuning) {
  return run_export(export_request(config), keys, progress, services, tuning);
}

records::ExportResult export_ndjson_file(const records::NdjsonExportConfig& config, const KeyServices& keys,
                                         const ProgressSink& progress, const services::View& services,
                                         const ExportTuning& tuning) {
  return run_export(export_request(config), keys, progress, services, tuning);
}

records::ExportResult export_excel_sheet(const records::ExcelStreamingExportConfig& config, const KeyServices& keys,
                                         const ProgressSink& progress, const services::View& services,
                                         const ExportTuning& tuning) {
  return run_export(export_request(config), keys, progress, services, tuning);
}

}  // namespace kv::exporter
